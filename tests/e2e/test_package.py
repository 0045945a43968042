"""The Debian package as an administrator meets it where systemd does not run:
installed with apt, registered with the built-in service manager, started as its own
user by the configuration program, which stops and starts it around a change, and
answering "global" over HTTPS; then removed and purged, which keeps the data. Under a
real systemd: tests/system."""

import os
import pwd
import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from conftest import (REPO, STARTED_LINE, TIMEOUT, build_dir, free_ports, read_response,
                      request_bytes, sanitizer_build, tls_connect)

FOLDER = Path("/opt/skribolantium")
STATE = Path("/var/lib/skribolantium")
UNIT = Path("/lib/systemd/system/SkribolantiumService.service")
ROOTS = Path("/srv/SkribolantiumServer")
USER = "skribolantium"
APT = ["apt-get", "-y", "-qq", "-o", "DPkg::Lock::Timeout=300"]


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
    assert re.fullmatch(r".*/skribolantium_\d+\.\d+\.\d+\+\d+_amd64\.deb", deb)
    roots_existed = ROOTS.exists()
    yield Path(deb)
    subprocess.run(APT[:1] + ["purge"] + APT[1:] + ["skribolantium"], capture_output=True)
    if not roots_existed:
        shutil.rmtree(ROOTS, ignore_errors=True)


def konf(*options):
    """The configuration program run by root, as an administrator would."""
    result = subprocess.run(["skribolantium-konf", *options], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    return result


def running_pid():
    """The pid in the built-in manager's status file while that process runs."""
    status = dict(line.split("=", 1) for line in
                  (STATE / "SkribolantiumService.status").read_text().split())
    pid = int(status.get("Pid", "0"))
    return pid if pid > 0 and Path(f"/proc/{pid}").exists() else None


def ended(pid):
    """The process is gone, or has ended and waits only for its parent to reap it."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        try:
            if Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z":
                return True
        except (OSError, IndexError):
            return True
        time.sleep(0.05)
    return False


def wait_started(port):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        log = STATE / "skribolantium_srvc.log"
        if log.exists() and STARTED_LINE in log.read_bytes().decode("cp1252"):
            try:
                return global_reply(port)
            except OSError:
                pass
        time.sleep(0.05)
    raise AssertionError("the service did not start")


def global_reply(port):
    with tls_connect(port) as sock:
        sock.sendall(request_bytes("/global"))
        return read_response(sock.makefile("rb"))


def test_install_run_as_its_user_remove_and_purge(package):
    installed = apt("install", f"./{package.name}", cwd=package.parent)
    assert "runuser -u skribolantium" in installed.stdout + installed.stderr

    # The user; the programs and their folder are root's, what the service writes lies
    # in its state folder, linked from the program folder, /etc and /var/log.
    account = pwd.getpwnam(USER)
    assert account.pw_uid < 1000
    for path in (FOLDER, FOLDER / "skribolantium-srvc", FOLDER / "skribolantium-konf"):
        assert owner(path) == "root" and os.stat(path).st_mode & 0o022 == 0, path
    assert os.readlink(FOLDER / "state") == str(STATE)
    assert owner(STATE) == USER
    assert os.readlink(STATE / "Zertifikate") == "/etc/skribolantium/Zertifikate"
    assert Path("/etc/skribolantium/skribolantiumserver.ini").resolve() == \
        STATE / "skribolantiumserver.ini"
    assert (Path("/var/log/skribolantium/skribolantium_srvc.log").readlink()
            == STATE / "skribolantium_srvc.log")
    key = Path("/etc/skribolantium/Zertifikate/skribolantium.key")
    assert key.stat().st_mode & 0o777 == 0o640 and key.group() == USER
    assert Path("/etc/skribolantium/Zertifikate/skribolantium.crt").is_file()
    ini = (STATE / "skribolantiumserver.ini").read_bytes().decode("cp1252")
    for root in ("DATA", "BACKUPS", "USERS", "ISOS"):
        assert f"={ROOTS / root}\r\n" in ini
        assert owner(ROOTS / root) == USER

    # The unit: hardened, run as the user, restarted after a crash, a bounded stop,
    # checked by systemd's own tools.
    unit = UNIT.read_text()
    for line in ("Type=notify", "User=skribolantium", "Group=skribolantium",
                 "LimitNOFILE=65536", "ExecStart=\"/opt/skribolantium/skribolantium-srvc\"",
                 f"WorkingDirectory={STATE}", "Restart=on-failure", "TimeoutStopSec=30"):
        assert f"\n{line}\n" in unit
    verify = subprocess.run(["systemd-analyze", "verify", str(UNIT)], capture_output=True,
                            text=True)
    assert verify.returncode == 0, verify.stderr
    security = subprocess.run(["systemd-analyze", "security", "--offline=true", str(UNIT)],
                              capture_output=True, text=True).stdout
    exposure = float(re.search(r"Overall exposure level for \S+: (\d+\.\d+)", security)[1])
    assert exposure <= 2.5, security

    # Registered with the built-in manager, the configuration program run by root
    # starts it as its user, and stops it, saves and starts it again at a change.
    assert (STATE / "SkribolantiumService.reg").is_file()
    ports = free_ports(5)
    konf(*(f"--set-{key}={port}"
           for key, port in zip(("http", "ftp1", "ftp2", "ftp3", "ftp4"), ports)))
    status, _, body = wait_started(ports[0])
    assert status == 200 and body
    first = running_pid()
    assert first and owner(f"/proc/{first}") == USER
    konf("--set-keep=3")
    second = running_pid()
    assert second and second != first and ended(first)
    wait_started(ports[0])
    (ROOTS / "DATA" / "Sk00001").mkdir(exist_ok=True)
    (ROOTS / "DATA" / "Sk00001" / "Skribolantium.ABS").write_bytes(b"Kundendaten")

    # apt remove stops it; its own save at the stop keeps the administrator's change.
    apt("remove", "skribolantium")
    assert ended(second)
    modus = int(re.search(r"Modus=(\d+)", (STATE / "skribolantiumserver.ini")
                          .read_bytes().decode("cp1252"))[1])
    assert modus & 2
    assert not (FOLDER / "skribolantium-srvc").exists()
    assert not (STATE / "SkribolantiumService.reg").exists()
    assert Path("/etc/skribolantium/Zertifikate/skribolantium.key").exists()

    apt("purge", "skribolantium")
    for gone in (FOLDER, STATE, Path("/etc/skribolantium"), Path("/var/log/skribolantium")):
        assert not gone.exists(), gone
    assert (ROOTS / "DATA" / "Sk00001" / "Skribolantium.ABS").read_bytes() == b"Kundendaten"
    assert all((ROOTS / root).is_dir() for root in ("DATA", "BACKUPS", "USERS", "ISOS"))
