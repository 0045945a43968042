"""Backups against the running service where a local user or the disk works against them:
links planted in the data or backup root, a disc image made while a backup is being
written, and a backup root with room for one archive only."""

import os
import random
import subprocess
import time
import zipfile
from pathlib import Path

import pycdlib
import pytest

from conftest import TIMEOUT
from test_jobs import backups, command, jobs, write  # noqa: F401 (jobs is a fixture)

MIB = 1 << 20


def await_line(js, line, count=1):
    deadline = time.monotonic() + 4 * TIMEOUT
    while js.messages().count(line) < count:
        assert time.monotonic() < deadline, js.messages()
        time.sleep(0.05)


def await_start(js, n):
    """Waits for the "Sichere" line of tenant n's backup."""
    folder = f"Sk{n:05d}"
    deadline = time.monotonic() + TIMEOUT
    while not any(m.startswith("Sichere ") and folder in m for m in js.messages()):
        assert time.monotonic() < deadline, js.messages()
        time.sleep(0.02)


def tree(folder):
    """{relative path: bytes or "link"} of everything below folder."""
    found = {}
    for path in sorted(Path(folder).rglob("*")):
        if path.is_symlink():
            found[path.relative_to(folder).as_posix()] = "link"
        elif path.is_file():
            found[path.relative_to(folder).as_posix()] = path.read_bytes()
    return found


def test_backup_refuses_links_in_either_root_and_touches_nothing_outside(jobs, tmp_path):
    js = jobs()
    outside = tmp_path / "outside"
    write(outside / "Skribolantium.abs", b"outside data")
    (outside / "target").mkdir()
    # Tenant 2: its backup folder a link to an outside folder.
    write(js.tenantfolder(2) / "Skribolantium.abs", b"tenant two")
    js.backup.mkdir(exist_ok=True)
    (js.backup / "00002").symlink_to(outside / "target")
    # Tenant 5: its data folder a link to an outside folder holding a data file.
    js.tenantfolder(5).symlink_to(outside)
    # Tenant 4: its data file a link to an outside file.
    js.tenantfolder(4).mkdir(parents=True)
    (js.tenantfolder(4) / "Skribolantium.abs").symlink_to(outside / "Skribolantium.abs")
    # Tenant 1 shows that the backups ran.
    write(js.tenantfolder(1) / "Skribolantium.abs", b"tenant one")
    before = tree(outside)
    js.start()

    for n in (2, 5, 4, 1):
        js.order(f"/autobackup?nr={n}@newstatus=2")
    for n in (2, 5, 4):
        await_start(js, n)
    await_line(js, "Abgeschlossen")
    # A followed link would have had the archive long written by now.
    time.sleep(1)
    assert js.service.stop() == 0, js.service.stderr()

    assert tree(outside) == before
    assert backups(js.backup / "00005") == backups(js.backup / "00004") == []
    [done] = backups(js.backup / "00001")
    with zipfile.ZipFile(js.backup / "00001" / done) as archive:
        assert archive.read("Skribolantium.abs") == b"tenant one"
    assert js.messages().count("Abgeschlossen") == 1
    statuses = js.saved()
    assert [statuses[str(n)]["Status"] for n in (1, 2, 4, 5)] == ["2", "3", "3", "3"]


def mixed_bytes(size, seed):
    """Half random, half text-like: slow enough to deflate that a backup takes a while."""
    rng = random.Random(seed)
    words = b" ".join(rng.choice([b"Mandant", b"Praxis", b"Nord", b"Konto"]) for _ in range(MIB))
    out = bytearray()
    while len(out) < size:
        out += rng.randbytes(MIB // 2) + words[: MIB // 2]
    return bytes(out[:size])


def image_names(image):
    """Every path in the image's UDF and Joliet trees."""
    iso = pycdlib.PyCdlib()
    iso.open(str(image))
    try:
        names = set()
        for facade in ("udf_path", "joliet_path"):
            for folder, dirs, files in iso.walk(**{facade: "/"}):
                names.update(f"{folder.rstrip('/')}/{name}" for name in dirs + files)
        return names
    finally:
        iso.close()


def test_image_during_a_backup_leaves_out_the_temporary_files(jobs, data_roots):
    js = jobs()
    data = mixed_bytes(160 * MIB, 3)
    write(js.tenantfolder(3) / "Skribolantium.abs", data)
    folder = js.backup / "00003"
    write(folder / "Sk00003_2026_01_05_10h00m00s(Kanzlei).ZIP", b"older backup")
    # What a job still writing leaves in the folder: a hidden file and a hidden folder.
    write(folder / ".skrtmp-planted", b"half written")
    write(folder / ".tmp" / "inner.ZIP", b"half written")
    js.start()

    js.order("/autobackup?nr=3@newstatus=2")
    await_start(js, 3)
    assert command(js.port, "/anforderung:cdbackup?nr=3") == (200, "Ready")
    await_line(js, "ISO-Datei erstellt")
    await_line(js, "Abgeschlossen", 2)

    [image] = list(data_roots["isovz"].glob("SkArchiv00003_*.iso"))
    names = image_names(image)
    assert "/Sk00003_2026_01_05_10h00m00s(Kanzlei).ZIP" in names
    assert not [name for name in names if "/." in name], names
    archives = [name for name in backups(folder) if not name.startswith(".")]
    assert len(archives) == 2
    with zipfile.ZipFile(folder / max(archives)) as archive:
        assert archive.read("Skribolantium.abs") == data


@pytest.fixture
def small_backup_root(data_roots):
    """The backup root on a tmpfs of 12.6 MiB plus a little room, unmounted afterwards."""
    if os.geteuid() != 0:
        pytest.skip("mounting a file system needs root")
    root = data_roots["backuplokal"]
    size = int(12.6 * MIB) + 256 * 1024
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", str(root)],
                   check=True)
    yield root
    subprocess.run(["umount", "-l", str(root)], check=False)


def test_backup_fits_in_the_free_space_of_one_archive(jobs, small_backup_root):
    js = jobs()
    # Random bytes do not deflate: the archive is about the data's size and written twice,
    # deflated and then stored.
    data = random.Random(4).randbytes(int(12.6 * MIB))
    write(js.tenantfolder(3) / "Skribolantium.abs", data)
    js.start()

    js.order("/autobackup?nr=3@newstatus=2")
    assert js.await_status(3, 2)[3][0] == 2
    [name] = backups(small_backup_root / "00003")
    with zipfile.ZipFile(small_backup_root / "00003" / name) as archive:
        assert archive.getinfo("Skribolantium.abs").compress_type == zipfile.ZIP_STORED
        assert archive.read("Skribolantium.abs") == data
