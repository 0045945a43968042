"""An unprivileged owner of the program folder runs everything without root:
install registers the service with the built-in manager, the configuration
program's command line starts and stops it, and it serves as that user."""

import ftplib
import os
import pwd
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import (CONFIG_FILE, SERVICE_PROGRAM, ServiceProcess, configure, free_ports, query,
                      read_ini, read_response, request_bytes, tls_connect)
from test_ftp_service import PASSWORD, USER, client_context

OWNER = "nobody"
RUNNING, STOPPED = 4, 1

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="needs root to become another user")


@pytest.fixture
def owned_folder(installed_template):
    """A program folder and data roots that belong to OWNER, where OWNER can reach them."""
    top = Path(tempfile.mkdtemp(prefix="skr-owner-"))
    top.chmod(0o755)
    folder = top / "program"
    shutil.copytree(installed_template, folder, symlinks=True)
    roots = {}
    for key in ("mandantendatenlokal", "backuplokal", "benutzerdatenlokal", "isovz"):
        roots[key] = top / key
        roots[key].mkdir()
    configure(folder, roots)
    subprocess.run(["chown", "-R", f"{OWNER}:", str(top)], check=True)
    yield folder
    status = folder / "SkribolantiumService.status"
    if status.exists() and query(folder)[0] != STOPPED:
        pid = int(dict(line.split("=") for line in status.read_text().split())["Pid"])
        os.kill(pid, 9)
    shutil.rmtree(top)


def as_owner(*command):
    return subprocess.run(["runuser", "-u", OWNER, "--", *map(str, command)], cwd="/",
                          capture_output=True, text=True, timeout=120)


def test_owner_installs_starts_and_stops_without_root(owned_folder):
    folder = owned_folder
    assert as_owner(folder / SERVICE_PROGRAM, "install").returncode == 0
    assert query(folder)[0] == STOPPED

    port = free_ports(1)[0]
    started = as_owner(folder / "skribolantium-konf", f"--set-http={port}")
    assert started.returncode == 0, started.stderr
    assert query(folder)[0] == RUNNING
    pid = dict(line.split("=") for line in
               (folder / "SkribolantiumService.status").read_text().split())["Pid"]
    assert Path(f"/proc/{pid}").stat().st_uid == pwd.getpwnam(OWNER).pw_uid
    with tls_connect(port) as sock:
        sock.sendall(request_bytes("/global"))
        assert read_response(sock.makefile("rb"))[0] == 200

    stopped = as_owner(folder / "skribolantium-konf", f"--set-http={port}", "--no-start")
    assert stopped.returncode == 0, stopped.stderr
    assert query(folder)[0] == STOPPED
    assert as_owner(folder / SERVICE_PROGRAM, "uninstall").returncode == 0
    assert query(folder)[0] == 0


def test_size_and_delete_of_a_file_the_service_cannot_read(owned_folder):
    """SIZE of a file that is there but cannot be opened fails; DELE removes it all the
    same, as the folder allows, rather than reporting success for a file that stays."""
    folder = owned_folder
    ports = read_ini(folder / CONFIG_FILE)["Ports"]
    tenant = folder.parent / "mandantendatenlokal" / "Sk00001"
    tenant.mkdir()
    secret = tenant / "geheim.abs"
    secret.write_bytes(b"x" * 100)
    subprocess.run(["chown", "-R", f"{OWNER}:", str(tenant)], check=True)
    secret.chmod(0)
    service = ServiceProcess(folder)
    try:
        service.start(user=OWNER)
        assert service.running(), service.stderr()
        ftp = ftplib.FTP_TLS(context=client_context(), timeout=30)
        ftp.connect("127.0.0.1", int(ports["Ftp1"]))
        ftp.login(USER, PASSWORD)
        with pytest.raises(ftplib.error_perm, match="^550"):
            ftp.sendcmd("SIZE /Sk00001/geheim.abs")
        assert ftp.sendcmd("SIZE /Sk00001/fehlt.abs") == "213 0"
        assert ftp.delete("/Sk00001/geheim.abs").startswith("250")
        assert not secret.exists()
        ftp.quit()
    finally:
        service.kill()
