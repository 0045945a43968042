"""End-to-end tests of how the installed service's jobs treat files: links in tenant and
backup folders stay out, a delete never reaches through a link, a file held by an upload
fails the one operation, an unreadable source fails a move that still ends with its notice,
and a start removes what a killed run left behind in the temporary folders."""

import ftplib
import os
import ssl
import time
import zipfile

import pycdlib
import pytest

from conftest import FTPS, TIMEOUT
from test_jobs import JobService, command, jobs, write  # noqa: F401 (jobs is a fixture)

USER, PASSWORD = "aziletsgyyahnuwsdqw", "PqRs58"


def await_log(js, text):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        found = [m for m in js.messages() if text in m]
        if found:
            return found
        time.sleep(0.05)
    raise AssertionError(f"never logged: {text}")


def settle():
    """What a job would have done by now it has done (the tests show it did nothing)."""
    time.sleep(1)


@pytest.fixture
def outside(tmp_path):
    folder = tmp_path / "outside"
    write(folder / "geheim.txt", b"outside data")
    write(folder / "tief" / "mehr.txt", b"more outside data")
    return folder


def plant_links(folder, outside):
    folder.mkdir(parents=True, exist_ok=True)
    os.symlink(outside / "geheim.txt", folder / "geheim.txt")
    os.symlink(outside / "tief", folder / "extern")


def test_copy_leaves_links_out(jobs, outside):
    js = jobs()
    source, target = js.tenantfolder(5), js.tenantfolder(2)
    write(source / "Skribolantium.abs", b"five")
    plant_links(source, outside)
    js.start()
    js.order("/kopieren?quelle=5@ziel=2@user=PC1")
    js.await_status(2, 1)
    assert sorted(p.name for p in target.iterdir()) == ["Skribolantium.abs"]
    assert f"Fehler beim Kopieren von {source}/geheim.txt nach {target}/geheim.txt" in \
        "\n".join(js.messages())


def test_backup_of_a_linked_data_file_makes_no_archive_and_no_notice(jobs, outside):
    js = jobs()
    js.tenantfolder(3).mkdir()
    os.symlink(outside / "geheim.txt", js.tenantfolder(3) / "Skribolantium.abs")
    js.start()
    js.order("/autobackup?nr=3@newstatus=1@user=PC1")
    settle()
    assert not (js.backup / "00003").exists() or not list((js.backup / "00003").iterdir())
    assert js.listed()[3][0] == 3


def test_image_leaves_links_in_the_backup_folder_out(jobs, outside, data_roots):
    js = jobs()
    write(js.backup / "00003" / "Sk00003_2019_01_01_09h00m00s(x).ZIP", b"backup")
    plant_links(js.backup / "00003", outside)
    js.start()
    assert command(js.port, "/anforderung:cdbackup?nr=3") == (200, "Ready")
    await_log(js, "ISO-Datei erstellt")
    [image] = list(data_roots["isovz"].glob("*.iso"))
    iso = pycdlib.PyCdlib()
    iso.open(str(image))
    try:
        names = [name for _, _, files in iso.walk(udf_path="/") for name in files]
        folders = [name for _, dirs, _ in iso.walk(udf_path="/") for name in dirs]
    finally:
        iso.close()
    assert names == ["Sk00003_2019_01_01_09h00m00s(x).ZIP"]
    assert "extern" not in folders


def test_delete_removes_links_never_what_they_point_to(jobs, outside):
    js = jobs()
    folder = js.tenantfolder(4)
    write(folder / "sub" / "a.txt", b"a")
    plant_links(folder / "sub", outside)
    js.start()
    js.order("/dateienloeschen?quelle=4@user=PC7")
    deadline = time.monotonic() + TIMEOUT
    while folder.exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not os.path.lexists(folder)
    assert (outside / "geheim.txt").read_bytes() == b"outside data"
    assert (outside / "tief" / "mehr.txt").read_bytes() == b"more outside data"


def test_delete_of_a_2000_level_chain_removes_it_and_the_service_answers(jobs):
    js = jobs()
    top = js.tenantfolder(4)
    top.mkdir()
    fd = os.open(top, os.O_RDONLY)
    for _ in range(2000):  # deeper than a path may be long: built by descriptor
        os.mkdir("a", dir_fd=fd)
        inner = os.open("a", os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = inner
    with open(os.open("bottom.txt", os.O_WRONLY | os.O_CREAT, dir_fd=fd), "wb") as bottom:
        bottom.write(b"deep")
    os.close(fd)
    js.start()
    js.order("/dateienloeschen?quelle=4@user=PC7")
    deadline = time.monotonic() + TIMEOUT
    while top.exists() and time.monotonic() < deadline:
        assert js.listed()  # the service keeps answering
        time.sleep(0.05)
    assert not top.exists()


class HeldUpload:
    """An FTP upload (of a tenant's data file on the first server by default) that has sent
    its first bytes and holds the file until finish()."""

    def __init__(self, js, n, head, server="Ftp1", path=None, local=None):
        path = path or f"/Sk{n:05d}/Skribolantium.abs"
        local = local or f"{js.tenantfolder(n)}/Skribolantium.abs"
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        ftp = FTPS(context=context, timeout=30)
        ftp.connect("127.0.0.1", int(js.saved()["Ports"][server]))
        ftp.login(USER, PASSWORD)
        ftp.prot_p()
        self.ftp = ftp
        self.conn = ftp.transfercmd(f"STOR {path}")
        self.conn.sendall(head)
        await_log(js, f"Empfange {local}")

    def finish(self, tail):
        self.conn.sendall(tail)
        self.conn.unwrap()
        self.conn.close()
        assert self.ftp.voidresp().startswith("226")
        self.ftp.quit()


def test_backup_during_a_held_upload_makes_nothing_and_one_after_it_holds_the_whole_file(jobs):
    js = jobs()
    js.tenantfolder(3).mkdir()
    js.start()
    head, tail = b"first half " * 1000, b"second half" * 1000
    upload = HeldUpload(js, 3, head)
    js.order("/autobackup?nr=3@newstatus=2@user=PC1")
    settle()
    folder = js.backup / "00003"
    assert not folder.exists() or not list(folder.iterdir())
    assert js.listed()[3][0] == 3
    upload.finish(tail)

    js.order("/autobackup?nr=3@newstatus=2@user=PC1")
    js.await_status(3, 2)
    [archive] = list(folder.iterdir())
    with zipfile.ZipFile(archive) as opened:
        assert opened.read("Skribolantium.abs") == head + tail


def test_copy_during_a_held_upload_logs_that_files_error(jobs):
    js = jobs()
    write(js.tenantfolder(5) / "notes.txt", b"notes")
    js.start()
    upload = HeldUpload(js, 5, b"partial")
    js.order("/kopieren?quelle=5@ziel=2@user=PC1")
    await_log(js, f"Fehler beim Kopieren von {js.tenantfolder(5)}/Skribolantium.abs")
    upload.finish(b" rest")
    js.await_status(2, 1)
    assert (js.tenantfolder(2) / "notes.txt").read_bytes() == b"notes"
    assert not (js.tenantfolder(2) / "Skribolantium.abs").exists()


def test_move_from_an_unreadable_source_logs_its_error_moves_nothing_and_ends(jobs, tmp_path):
    js = jobs()
    real = tmp_path / "elsewhere"
    write(real / "Skribolantium.abs", b"two")
    os.symlink(real, js.tenantfolder(2))  # a tenant folder that is no folder of the root
    js.start()
    js.order("/verschieben?quelle=2@ziel=5@user=PC1")
    js.await_status(2, 0)  # the notice came: nobody stays busy
    source, target = js.tenantfolder(2), js.tenantfolder(5)
    assert f"Fehler beim Verschieben von {source}/ nach {target}/" in "\n".join(js.messages())
    assert (real / "Skribolantium.abs").read_bytes() == b"two"
    assert not (js.tenantfolder(5) / "Skribolantium.abs").exists()


def test_start_removes_what_a_killed_run_left_behind_and_no_client_file(jobs, program_folder):
    js = jobs()
    leftovers = [program_folder / ".skrtmp" / ".skrtmp-0123456789abcdef",
                 js.backup / ".skrtmp" / ".skrtmp-00000000000000aa",
                 js.backup / ".skrtmp" / ".skrtmp-00000000000000bb.XyZ123",
                 js.daten / ".skrtmp" / ".skrtmp-00000000000000cc"]
    for path in leftovers:
        write(path, b"half written")
    # Named like temporary files, but where clients put files: they stay.
    clients = [js.backup / "00003" / ".skrtmp-00000000000000aa",
               js.tenantfolder(1) / "sub" / ".skrtmp-00000000000000cc",
               js.tenantfolder(1) / "sub" / ".skrtmp"]
    for path in clients:
        write(path, b"a client's file")
    js.start()
    assert not [p for p in leftovers if p.exists()]
    assert [p.read_bytes() for p in clients] == [b"a client's file"] * len(clients)


@pytest.mark.parametrize("head", [b"half", b""], ids=["written", "still-empty"])
def test_image_of_a_folder_with_a_held_file_fails_with_its_error_entry(jobs, data_roots, head):
    js = jobs()
    write(js.backup / "00003" / "Sk00003_2019_01_01_09h00m00s(x).ZIP", b"backup")
    js.start()
    name = "Sk00003_2019_02_01_09h00m00s(x).ZIP"
    held = js.backup / "00003" / name
    upload = HeldUpload(js, 3, head, server="Ftp2", path=f"/00003/{name}", local=str(held))
    # An empty file and one with data take different ways into the image: wait for the head.
    deadline = time.monotonic() + TIMEOUT
    while held.stat().st_size < len(head) and time.monotonic() < deadline:
        time.sleep(0.02)
    assert command(js.port, "/anforderung:cdbackup?nr=3") == (200, "Ready")
    await_log(js, "ISO-Datei nicht erstellt")
    upload.finish(b" rest")
    iso = data_roots["isovz"]
    assert [p.name for p in iso.iterdir()] == [".skrtmp"]  # no image
    assert not list((iso / ".skrtmp").iterdir())  # and no temporary
