"""A configuration save that fails on a full file system changes nothing: the command
answers its error and the tenant table, its statuses and its jobs stay as they were;
the stop says why its final save failed and exits non-zero."""

import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import (CONFIG_FILE, ServiceProcess, configure, https_command, read_ini)

TENANTS = {"Anzahl": {"Datensätze": 3}, "Sicherungen": {"Modus": 1}}
for n in (1, 2, 3):
    TENANTS[str(n)] = {"Nummer": n, "Status": 1, "Bezeichnung": f"Mandant {n}", "PW": "",
                       "User": ""}


@pytest.fixture
def small_disk(tmp_path, program_folder):
    """A tmpfs a little bigger than the program folder, unmounted afterwards."""
    mount = tmp_path / "small"
    mount.mkdir()
    size = sum(p.stat().st_size for p in program_folder.rglob("*") if p.is_file()) + (8 << 20)
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(mount)],
                   check=True)
    yield mount
    subprocess.run(["umount", "-l", str(mount)], check=False)


def fill(folder):
    """Writes a file until the file system holding folder has no byte left."""
    with open(folder / "filler", "wb", buffering=0) as filler:
        for size in (1 << 20, 4096, 1):
            block = b"\0" * size
            try:
                while True:
                    filler.write(block)
            except OSError:
                pass


@pytest.fixture
def full(program_folder, data_roots, small_disk):
    """The service started from a program folder on the small disk, which is then full."""
    folder = small_disk / "program"
    shutil.copytree(program_folder, folder, symlinks=True)
    port = int(configure(folder, data_roots, extra=TENANTS)["Ports"]["Http"])
    service = ServiceProcess(folder)
    service.start()
    assert service.running(), service.stderr()
    fill(small_disk)
    yield service, port, data_roots["mandantendatenlokal"]
    service.kill()


def command(port, target):
    status, reply = https_command(port, target, "POST")
    return status, reply.decode("cp1252")


def global_reply(port):
    status, reply = command(port, "/global")
    assert status == 200
    return reply


@pytest.mark.parametrize("target", [
    "/setmandant?nr=2@status=1@bez=Neu@pw=x@user=PC1",
    "/kopieren?quelle=1@ziel=3@user=PC1",
    "/verschieben?quelle=1@ziel=3@user=PC1",
    "/dateienloeschen?quelle=2@user=PC1",
    "/neuereintrag",
    "/backupfertig?nr=2@newstatus=2",
])
def test_a_command_whose_save_fails_answers_500_and_changes_nothing(full, target):
    service, port, daten = full
    before = global_reply(port)
    saved = (service.folder / CONFIG_FILE).read_bytes()

    status, reply = command(port, target)
    assert status == 500
    assert "No space left on device" in reply

    assert global_reply(port) == before
    assert (service.folder / CONFIG_FILE).read_bytes() == saved
    # No job started: none made a tenant folder (the start's key-data job makes its own).
    assert [p.name for p in daten.iterdir()] == ["Sk99999"]


def test_letztenloeschen_whose_save_fails_keeps_the_last_tenant(
        program_folder, data_roots, small_disk):
    folder = small_disk / "program"
    shutil.copytree(program_folder, folder, symlinks=True)
    tenants = dict(TENANTS)
    tenants["3"] = dict(TENANTS["3"], Status=4)
    port = int(configure(folder, data_roots, extra=tenants)["Ports"]["Http"])
    data = data_roots["mandantendatenlokal"] / "Sk00003"
    data.mkdir()
    (data / "Skribolantium.ABS").write_bytes(b"three")
    service = ServiceProcess(folder)
    try:
        service.start()
        fill(small_disk)
        before = global_reply(port)
        saved = (folder / CONFIG_FILE).read_bytes()
        assert command(port, "/letztenloeschen")[0] == 500
        # The tenant stays, marked for deletion, in memory and in the file. Its delete job
        # started before the save, as it must, so that a job that cannot start leaves the
        # tenant in place; a later letztenloeschen removes the tenant.
        assert global_reply(port) == before
        assert (folder / CONFIG_FILE).read_bytes() == saved
    finally:
        service.kill()


def test_a_stop_whose_save_fails_exits_non_zero_and_says_why(full):
    service, port, _ = full
    # A change in memory only, which the final save would have written.
    assert command(port, "/changestatus4M2")[0] == 200
    assert service.stop() != 0
    error = service.stderr()
    assert "Die Konfiguration wurde nicht gespeichert" in error
    assert "No space left on device" in error
    assert read_ini(service.folder / CONFIG_FILE)["2"]["Status"] == "1"
