"""The Debian package as an administrator meets it: installed with apt, the
service started as its own user (by hand: systemd is not this machine's init)
and answering "global" over HTTPS, then removed and purged, which keeps the data."""

import os
import pwd
import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from conftest import (REPO, STARTED_LINE, TIMEOUT, build_dir, free_ports, read_response,
                      request_bytes, tls_connect)

FOLDER = Path("/opt/skribolantium")
UNIT = Path("/lib/systemd/system/SkribolantiumService.service")
ROOTS = Path("/srv/SkribolantiumServer")
USER = "skribolantium"
APT = ["apt-get", "-y", "-qq", "-o", "DPkg::Lock::Timeout=300"]


def sanitizer_build():
    cache = (build_dir() / "CMakeCache.txt").read_text()
    return "SKR_SANITIZE:BOOL=ON" in cache


pytestmark = [
    pytest.mark.skipif(os.geteuid() != 0, reason="installing a package needs root"),
    pytest.mark.skipif(Path("/run/systemd/system").is_dir(),
                       reason="systemd runs here: the package would start the service itself"),
]


def apt(*args, cwd=None):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return subprocess.run(APT + list(args), cwd=cwd, env=env, check=True,
                          capture_output=True, text=True)


def owner(path):
    return pwd.getpwuid(os.lstat(path).st_uid).pw_name


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    if sanitizer_build():
        pytest.skip("the package is made from the normal build")
    if subprocess.run(["dpkg", "-s", "skribolantium"], capture_output=True).returncode == 0:
        pytest.skip("skribolantium is installed on this machine already")
    out = tmp_path_factory.mktemp("deb")
    deb = subprocess.run([str(REPO / "scripts" / "package"), str(build_dir()), str(out)],
                         check=True, capture_output=True, text=True).stdout.strip()
    assert re.fullmatch(r".*/skribolantium_\d+\.\d+\.\d+_amd64\.deb", deb)
    roots_existed = ROOTS.exists()
    yield Path(deb)
    subprocess.run(APT[:1] + ["purge"] + APT[1:] + ["skribolantium"], capture_output=True)
    if not roots_existed:
        shutil.rmtree(ROOTS, ignore_errors=True)


def set_free_ports():
    """The fixed ports of the ready configuration may be taken on a test machine.
    Set by root with the configuration program, as an administrator would."""
    ports = free_ports(5)
    options = [f"--set-{key}={port}"
               for key, port in zip(("http", "ftp1", "ftp2", "ftp3", "ftp4"), ports)]
    subprocess.run(["skribolantium-konf", *options, "--no-start"], check=True,
                   capture_output=True)
    return ports[0]


def global_reply(port):
    with tls_connect(port) as sock:
        sock.sendall(request_bytes("/global"))
        return read_response(sock.makefile("rb"))


def test_install_run_as_its_user_remove_and_purge(package):
    installed = apt("install", f"./{package.name}", cwd=package.parent)
    assert "runuser -u skribolantium" in installed.stdout + installed.stderr

    # The user, the program folder and the links into /etc and /var.
    account = pwd.getpwnam(USER)
    assert account.pw_uid < 1000
    assert owner(FOLDER) == USER
    for program in ("skribolantium-srvc", "skribolantium-konf"):
        assert owner(FOLDER / program) == "root"
    assert os.readlink(FOLDER / "Zertifikate") == "/etc/skribolantium/Zertifikate"
    assert Path("/etc/skribolantium/skribolantiumserver.ini").resolve() == \
        FOLDER / "skribolantiumserver.ini"
    assert (Path("/var/log/skribolantium/skribolantium_srvc.log").readlink()
            == FOLDER / "skribolantium_srvc.log")
    key = Path("/etc/skribolantium/Zertifikate/skribolantium.key")
    assert key.stat().st_mode & 0o777 == 0o640 and key.group() == USER
    assert Path("/etc/skribolantium/Zertifikate/skribolantium.crt").is_file()
    ini = (FOLDER / "skribolantiumserver.ini").read_bytes().decode("cp1252")
    for root in ("DATA", "BACKUPS", "USERS", "ISOS"):
        assert f"={ROOTS / root}\r\n" in ini
        assert owner(ROOTS / root) == USER

    # The unit: hardened, run as the user, checked by systemd's own tools.
    unit = UNIT.read_text()
    for line in ("Type=notify", "User=skribolantium", "Group=skribolantium",
                 "LimitNOFILE=65536", "ExecStart=\"/opt/skribolantium/skribolantium-srvc\""):
        assert f"\n{line}\n" in unit
    verify = subprocess.run(["systemd-analyze", "verify", str(UNIT)], capture_output=True,
                            text=True)
    assert verify.returncode == 0, verify.stderr
    security = subprocess.run(["systemd-analyze", "security", "--offline=true", str(UNIT)],
                              capture_output=True, text=True).stdout
    exposure = float(re.search(r"Overall exposure level for \S+: (\d+\.\d+)", security)[1])
    assert exposure <= 2.5, security

    # Started by hand as its user, it serves; apt remove stops it.
    port = set_free_ports()
    assert owner(FOLDER / "skribolantiumserver.ini") == USER
    service = subprocess.Popen(["runuser", "-u", USER, "--", str(FOLDER / "skribolantium-srvc")],
                               cwd="/", stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        log = FOLDER / "skribolantium_srvc.log"
        deadline = time.monotonic() + TIMEOUT
        while service.poll() is None and time.monotonic() < deadline and not (
                log.exists() and STARTED_LINE in log.read_bytes().decode("cp1252")):
            time.sleep(0.05)
        assert service.poll() is None, service.stderr.read().decode()
        status, _, body = global_reply(port)
        assert status == 200 and body
        (ROOTS / "DATA" / "Sk00001").mkdir(exist_ok=True)
        (ROOTS / "DATA" / "Sk00001" / "Skribolantium.ABS").write_bytes(b"Kundendaten")

        apt("remove", "skribolantium")
        assert service.wait(TIMEOUT) == 0
    finally:
        if service.poll() is None:
            service.kill()
            service.wait()
    assert not (FOLDER / "skribolantium-srvc").exists()
    assert Path("/etc/skribolantium/Zertifikate/skribolantium.key").exists()

    apt("purge", "skribolantium")
    for gone in (FOLDER, Path("/etc/skribolantium"), Path("/var/log/skribolantium")):
        assert not gone.exists(), gone
    assert (ROOTS / "DATA" / "Sk00001" / "Skribolantium.ABS").read_bytes() == b"Kundendaten"
    assert all((ROOTS / root).is_dir() for root in ("DATA", "BACKUPS", "USERS", "ISOS"))
