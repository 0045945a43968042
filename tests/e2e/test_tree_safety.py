"""End-to-end tests of what a local user can plant in the roots: a tree far deeper than any
path can name neither crashes nor stalls the service, a copy or move into a file where a
folder must go fails those files and still ends with its notice, STOR never writes through
a hard link, and the files holding the service's state stay private under any umask."""

import ftplib
import io
import os
import stat
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from conftest import CONFIG_FILE, LOG_FILE, TIMEOUT
from test_ftp_service import PEER, USER, PASSWORD
from test_jobs import jobs, write  # noqa: F401 (jobs is a fixture)

DEEP = 100000


@pytest.fixture
def data_roots(tmp_path):
    """The four roots, in memory where there is a tmpfs: a tree 100,000 levels deep takes a
    minute to remove from a disk. rm removes it, as it walks any depth."""
    shm = Path("/dev/shm")
    base = Path(tempfile.mkdtemp(dir=shm)) if shm.is_dir() else tmp_path / "roots"
    roots = {}
    for key, name in (("mandantendatenlokal", "daten"), ("backuplokal", "backup"),
                      ("benutzerdatenlokal", "users"), ("isovz", "iso")):
        roots[key] = base / name
        roots[key].mkdir(parents=True)
    yield roots
    subprocess.run(["rm", "-rf", str(base)], check=True)


def chain(folder, levels):
    """folder/d/d/.../d, made by descriptor: no path can name its bottom."""
    folder.mkdir(parents=True, exist_ok=True)
    fd = os.open(folder, os.O_RDONLY)
    for _ in range(levels):
        os.mkdir("d", dir_fd=fd)
        inner = os.open("d", os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = inner
    os.close(fd)


def await_gone(js, path):
    deadline = time.monotonic() + TIMEOUT * 4
    while os.path.lexists(path) and time.monotonic() < deadline:
        assert js.listed()  # the service keeps answering
        time.sleep(0.1)
    assert not os.path.lexists(path)


def test_copy_delete_and_start_with_a_tree_100000_levels_deep(jobs):
    js = jobs()
    source, target = js.tenantfolder(1), js.tenantfolder(2)
    write(source / "Skribolantium.abs", b"one")
    chain(source / "tief", DEEP)
    js.start()  # the start walks no root: it is done as soon as with an empty one

    js.order("/kopieren?quelle=1@ziel=2@user=PC1")
    js.await_status(2, 1)
    assert (target / "Skribolantium.abs").read_bytes() == b"one"
    messages = js.messages()
    # The folder no path can name fails as one entry; the walk ends as usual.
    errors = [m for m in messages if m.startswith("Fehler beim Kopieren von ")]
    assert len(errors) == 1 and errors[0].startswith(f"Fehler beim Kopieren von {source}/tief/d/")
    assert messages[-1] == "Abgeschlossen"

    js.order("/dateienloeschen?quelle=1@user=PC7")
    await_gone(js, source)

    assert js.service.stop() == 0
    chain(js.daten / "Sk00003", DEEP)
    js.start()
    assert js.listed()[3][0] == 1


def test_move_and_copy_into_a_file_where_a_folder_must_go_fail_its_files_and_end(jobs):
    js = jobs()
    for n in (1, 4):
        write(js.tenantfolder(n) / "Skribolantium.abs", b"data %d" % n)
        write(js.tenantfolder(n) / "sub" / "a.txt", b"a")
    write(js.tenantfolder(2) / "sub", b"a file where the copy needs a folder")
    write(js.tenantfolder(3) / "sub", b"a file where the move needs a folder")
    js.start()

    js.order("/kopieren?quelle=1@ziel=2@user=PC1")
    listed = js.await_status(2, 1)
    assert listed[1][0] == 1
    js.order("/verschieben?quelle=4@ziel=3@user=PC1")
    listed = js.await_status(4, 0)
    assert listed[3][0] == 1

    s1, t2, s4, t3 = (js.tenantfolder(n) for n in (1, 2, 4, 3))
    messages = js.messages()
    for line in (f"Kopiere {s1}/sub/ nach {t2}/sub/",
                 f"Fehler beim Kopieren von {s1}/sub/a.txt nach {t2}/sub/a.txt",
                 f"Kopiere {s4}/sub/ nach {t3}/sub/",
                 f"Fehler beim Verschieben von {s4}/sub/a.txt nach {t3}/sub/a.txt"):
        assert line in messages
    assert messages.count("Abgeschlossen") == 4  # two folders in each run
    assert (t2 / "Skribolantium.abs").read_bytes() == b"data 1"
    assert (t3 / "Skribolantium.abs").read_bytes() == b"data 4"
    assert (s4 / "sub" / "a.txt").read_bytes() == b"a"
    assert (t2 / "sub").is_file() and (t3 / "sub").is_file()


def test_stor_replaces_a_hard_linked_file_and_never_writes_the_other_name(jobs):
    js = jobs()
    outside = js.backup.parent / "outside.txt"  # outside every root, same file system
    outside.write_bytes(b"outside")
    os.link(outside, js.backup / "linked.txt")
    os.link(outside, js.backup / "appended.txt")
    js.start()
    ftp = ftplib.FTP(timeout=30)  # the backup root's server takes clients without TLS
    ftp.connect(PEER, int(js.saved()["Ports"]["Ftp2"]))
    ftp.login(USER, PASSWORD)
    ftp.storbinary("STOR /linked.txt", io.BytesIO(b"stored"))
    with pytest.raises(ftplib.error_perm):
        ftp.storbinary("APPE /appended.txt", io.BytesIO(b" appended"))
    ftp.quit()
    assert outside.read_bytes() == b"outside"
    assert (js.backup / "linked.txt").read_bytes() == b"stored"
    assert (js.backup / "linked.txt").stat().st_nlink == 1
    assert (js.backup / "appended.txt").read_bytes() == b"outside"


def test_configuration_and_log_are_private_under_umask_000(jobs, program_folder):
    js = jobs()
    (program_folder / LOG_FILE).unlink(missing_ok=True)
    earlier = os.umask(0)
    try:
        js.start()
    finally:
        os.umask(earlier)
    js.order("/kopieren?quelle=1@ziel=2@user=PC1")
    js.await_status(2, 1)
    for name in (CONFIG_FILE, LOG_FILE):
        assert stat.S_IMODE((program_folder / name).stat().st_mode) == 0o600, name
