"""The Debian package on a Debian 12 system booted with systemd in a container, as an
administrator meets it: installed with apt, running as its own user, serving HTTPS and
FTPS, running jobs, back after a crash, stopping within its bound, saying in the journal
why a start failed, following a root change made with skribolantium-konf, and removed
and purged with the data kept.

The container (systemd-nspawn, private network, not registered with any manager) boots
an overlay over a cached Debian root (tests/system/debian-root), so nothing of this
machine's own init or services is touched. The steps share one booted system and run in
file order."""

import contextlib
import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import uuid
import zipfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from conftest import REPO, read_ini, write_ini  # noqa: E402

UNIT = "SkribolantiumService"
USER = "skribolantium"
STATE = Path("/var/lib/skribolantium")
ROOTS = Path("/srv/SkribolantiumServer")
FTP_USER, FTP_PASSWORD = "aziletsgyyahnuwsdqw", "PqRs58"
# What the unit gives a stop (TimeoutStopSec) and a generous bound for a restart.
STOP_BOUND = 30
RESTART_BOUND = 30
BOOT_BOUND = 120

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="booting a container needs root")


def build_dir():
    return Path(os.environ.get("SKR_BUILD_DIR", REPO / "build"))


def runtime_packages(deb):
    """The package names of the .deb's dependencies and recommendations (first of each
    alternative): apt installs both, and the container has no network to fetch them."""
    depends = ",".join(subprocess.run(["dpkg-deb", "-f", str(deb), field], check=True,
                                      capture_output=True, text=True).stdout
                       for field in ("Depends", "Recommends"))
    return sorted({re.split(r"[\s(]", item.split("|")[0].strip())[0]
                   for item in depends.split(",") if item.strip()})


class Container:
    """A booted Debian system: commands run inside with nsenter, files are reached
    through the overlay's merged folder."""

    def __init__(self, base, work):
        self.work = work
        self.name = "skr" + uuid.uuid4().hex[:10]
        self.root = work / "merged"
        for part in ("upper", "work", "merged"):
            (work / part).mkdir()
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        f"lowerdir={base},upperdir={work / 'upper'},workdir={work / 'work'}",
                        str(self.root)], check=True)
        (self.root / "etc" / "hostname").write_text(self.name + "\n")
        self.console = open(work / "console.log", "wb")
        self.nspawn = subprocess.Popen(
            ["systemd-nspawn", "-q", "-D", str(self.root), "-b", "--register=no", "--keep-unit",
             "--private-network", "--console=read-only", f"--machine={self.name}"],
            stdin=subprocess.DEVNULL, stdout=self.console, stderr=subprocess.STDOUT)
        self.pid = None

    def find_init(self):
        """The container's PID 1 as this machine sees it."""
        deadline = time.monotonic() + BOOT_BOUND
        while time.monotonic() < deadline:
            assert self.nspawn.poll() is None, self.console_text()
            for status in Path("/proc").glob("[0-9]*/status"):
                try:
                    nspid = re.search(r"^NSpid:\s+(\d+)\s+(\d+)\s*$", status.read_text(), re.M)
                    hostname = (status.parent / "root" / "etc" / "hostname").read_text()
                except OSError:
                    continue
                if nspid and nspid[2] == "1" and hostname.strip() == self.name:
                    self.pid = int(nspid[1])
                    return
            time.sleep(0.2)
        raise AssertionError("the container did not boot:\n" + self.console_text())

    def wait_booted(self):
        self.find_init()
        deadline = time.monotonic() + BOOT_BOUND
        state = ""
        while time.monotonic() < deadline:
            # Empty until systemd answers on its bus; "starting" until the boot is done.
            state = self.sh("systemctl is-system-running", timeout=BOOT_BOUND).stdout.strip()
            if state in ("running", "degraded"):
                return
            time.sleep(0.5)
        raise AssertionError(f"the boot did not end: {state}\n" + self.console_text())

    def console_text(self):
        return (self.work / "console.log").read_bytes().decode(errors="replace")[-4000:]

    def sh(self, script, check=False, timeout=STOP_BOUND + 60):
        result = subprocess.run(
            ["nsenter", "-t", str(self.pid), "-m", "-u", "-i", "-n", "-p", "--", "sh", "-c",
             script], capture_output=True, text=True, timeout=timeout)
        if check:
            assert result.returncode == 0, f"{script}\n{result.stdout}\n{result.stderr}"
        return result

    def path(self, inside):
        return self.root / Path(inside).relative_to("/")

    def uid(self, user):
        return int(self.sh(f"id -u {user}", check=True).stdout)

    def shut_down(self):
        """Powers the system off; kills it when it does not go in time."""
        try:
            if self.pid and self.nspawn.poll() is None:
                self.sh("systemctl poweroff", timeout=30)
            elif self.nspawn.poll() is None:
                self.nspawn.terminate()  # systemd-nspawn asks the container to halt
            self.nspawn.wait(timeout=60)
        except subprocess.TimeoutExpired:
            if self.pid:
                os.kill(self.pid, 9)  # ends every process of its pid namespace
            self.nspawn.kill()
            self.nspawn.wait(timeout=30)
        finally:
            self.console.close()
            if subprocess.run(["umount", str(self.root)]).returncode != 0:
                subprocess.run(["umount", "-l", str(self.root)])


def package_of_checkout(folder):
    """The package built from this checkout into folder."""
    return Path(subprocess.run([str(REPO / "scripts" / "package"), str(build_dir()),
                                str(folder)], check=True, capture_output=True,
                               text=True).stdout.strip())


@contextlib.contextmanager
def booted_system(work, debs):
    """A booted system with the packages copied to /root, installed nowhere yet; each
    one's container path in container.debs."""
    container = in_use = None
    try:
        base = subprocess.run([str(REPO / "tests" / "system" / "debian-root"),
                               *sorted({name for deb in debs for name in runtime_packages(deb)})],
                              check=True, capture_output=True, text=True).stdout.strip()
        # Another run may bring the cached root up to date only when no container uses it.
        in_use = open(Path(base).parent / "lock")
        fcntl.flock(in_use, fcntl.LOCK_SH)
        container = Container(base, work)
        container.debs = []
        for deb in debs:
            shutil.copy(deb, container.path("/root") / deb.name)
            container.debs.append(f"/root/{deb.name}")
        container.wait_booted()
        yield container
    finally:
        if container:
            container.shut_down()
        if in_use:
            in_use.close()


def skip_without_normal_build():
    if "SKR_SANITIZE:BOOL=ON" in (build_dir() / "CMakeCache.txt").read_text():
        pytest.skip("the package is made from the normal build")


@pytest.fixture(scope="module")
def system():
    """The package built from this checkout, installed nowhere yet, in a booted system."""
    skip_without_normal_build()
    work = Path(tempfile.mkdtemp(prefix="skr-systemd-"))
    try:
        with booted_system(work, [package_of_checkout(work)]) as container:
            container.deb = container.debs[0]
            yield container
    finally:
        shutil.rmtree(work, ignore_errors=True)


def active_state(system):
    return system.sh(f"systemctl show -P ActiveState {UNIT}").stdout.strip()


def main_pid(system):
    return int(system.sh(f"systemctl show -P MainPID {UNIT}").stdout)


def wait_active(system, bound):
    """Seconds until the unit is active again."""
    began = time.monotonic()
    while time.monotonic() - began < bound:
        if active_state(system) == "active":
            return time.monotonic() - began
        time.sleep(0.1)
    raise AssertionError(system.sh(f"systemctl status {UNIT}").stdout)


def curl(system, arguments):
    return system.sh("curl -sS -k --max-time 60 " + arguments, check=True).stdout


def ftps(system, port, path):
    return f"--ssl-reqd 'ftp://{FTP_USER}:{FTP_PASSWORD}@127.0.0.1:{port}/{path}'"


def config_file(system):
    """The configuration file the package's link in /etc names."""
    return system.path(system.sh("readlink -f /etc/skribolantium/skribolantiumserver.ini",
                                 check=True).stdout.strip())


def ports(system):
    return {key: int(value) for key, value in read_ini(config_file(system))["Ports"].items()}


def command(system, target):
    return curl(system, f"-X POST 'https://127.0.0.1:{ports(system)['Http']}{target}'")


def tenant_status(system, n):
    reply = curl(system, f"'https://127.0.0.1:{ports(system)['Http']}/global'")
    for line in reply.splitlines():
        if line.startswith(f"Mandant={n};"):
            return int(line.split(";")[1])
    raise AssertionError(reply)


def wait_for(condition, bound, what):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.2)
    raise AssertionError(what)


def set_tenants(system, names, roots=None, folder=STATE):
    """Stops the service, gives it tenants (each with a data file) and starts it: the
    administrator's edit of the configuration file in folder."""
    system.sh(f"systemctl stop {UNIT}", check=True)
    ini = system.path(folder / "skribolantiumserver.ini")
    sections = read_ini(ini)
    if roots:
        sections["Ordner"].update(roots)
    sections["Anzahl"] = {"Datensätze": len(names)}
    for n, name in names.items():
        sections[str(n)] = {"Nummer": n, "Status": 1, "Bezeichnung": name, "PW": "", "User": ""}
    write_ini(ini, sections)
    os.chown(ini, system.uid(USER), system.uid(USER))
    system.sh(f"systemctl start {UNIT}", check=True)


def test_installs_enabled_and_running_as_its_user(system):
    system.sh(f"apt-get install -y -qq {system.deb}", check=True)
    assert system.sh(f"systemctl is-enabled {UNIT}").stdout.strip() == "enabled"
    wait_active(system, 30)
    user = system.sh(f"ps -o user= -p {main_pid(system)}", check=True).stdout.strip()
    assert user == USER
    journal = system.sh(f"journalctl -u {UNIT} --no-pager -o cat").stdout
    assert "bereit: Http 8035, Ftp 8036 8037 8038 8039" in journal
    reply = curl(system, "-w '\\n%{http_code}' https://127.0.0.1:8035/global")
    body, code = reply.rsplit("\n", 1)
    assert code == "200" and body


def test_nothing_root_runs_is_writable_by_the_service_user(system):
    # Programs, the package's scripts and every folder above them.
    paths = ["/", "/opt", "/opt/skribolantium", "/opt/skribolantium/skribolantium-srvc",
             "/opt/skribolantium/skribolantium-konf", "/usr", "/usr/bin",
             "/usr/share/skribolantium", "/usr/share/skribolantium/make-certs",
             "/var/lib/dpkg/info", "/lib/systemd/system",
             f"/lib/systemd/system/{UNIT}.service"]
    paths += system.sh("ls /var/lib/dpkg/info/skribolantium.*", check=True).stdout.split()
    writable = system.sh(
        f"runuser -u {USER} -- find {' '.join(paths)} -maxdepth 0 ! -type l -writable").stdout
    assert writable == ""
    # What the service writes lies in its state folder, which the program folder names.
    assert system.sh("readlink /opt/skribolantium/state").stdout.strip() == str(STATE)
    owners = system.sh(f"stat -c '%U %n' {STATE} {STATE}/skribolantiumserver.ini "
                       f"{STATE}/skribolantium_srvc.log", check=True).stdout.split("\n")
    assert all(line.startswith(USER + " ") for line in owners if line)
    assert system.sh("readlink -f /etc/skribolantium/skribolantiumserver.ini").stdout.strip() \
        == f"{STATE}/skribolantiumserver.ini"


def test_https_ftps_and_jobs(system):
    set_tenants(system, {1: "Kanzlei Mitte", 2: "Praxis Nord"})
    wait_active(system, 30)
    tenant = system.path(ROOTS / "DATA" / "Sk00002")
    tenant.mkdir(exist_ok=True)
    (tenant / "Skribolantium.abs").write_bytes(b"tenant two")
    os.chown(tenant, system.uid(USER), system.uid(USER))
    os.chown(tenant / "Skribolantium.abs", system.uid(USER), system.uid(USER))

    system.sh("head -c 100000 /dev/urandom > /root/upload.bin", check=True)
    ftp1 = ports(system)["Ftp1"]
    curl(system, f"-T /root/upload.bin {ftps(system, ftp1, 'Sk00002/upload.bin')}")
    curl(system, f"-o /root/download.bin {ftps(system, ftp1, 'Sk00002/upload.bin')}")
    system.sh("cmp /root/upload.bin /root/download.bin", check=True)

    command(system, "/autobackup?nr=2@newstatus=2@user=PC1")
    wait_for(lambda: tenant_status(system, 2) == 2, 60, "the backup did not end")
    [backup] = list(system.path(ROOTS / "BACKUPS" / "00002").glob("*.ZIP"))
    with zipfile.ZipFile(backup) as archive:
        assert archive.testzip() is None
        assert archive.read("Skribolantium.abs") == b"tenant two"

    assert command(system, "/anforderung:cdbackup?nr=2") == "Ready"
    images = system.path(ROOTS / "ISOS")
    wait_for(lambda: list(images.glob("SkArchiv00002_*.iso")), 60, "no image was made")
    image = next(images.glob("SkArchiv00002_*.iso"))
    wait_for(lambda: command(system, "/serverstatus") == "Status=0", 60, "the image job ran on")
    assert image.stat().st_size > 0


def test_back_after_kill_9(system):
    before = main_pid(system)
    system.sh(f"systemctl kill -s KILL {UNIT}", check=True)
    wait_for(lambda: main_pid(system) != before, RESTART_BOUND, "never restarted")
    seconds = wait_active(system, RESTART_BOUND)
    print(f"restart after kill -9: {seconds:.1f} s")
    curl(system, "https://127.0.0.1:8035/global")


def whole_archives_only(folder):
    """Every file in the folder is a whole archive under its final name."""
    for entry in (folder.iterdir() if folder.exists() else []):
        assert entry.suffix == ".ZIP", entry
        with zipfile.ZipFile(entry) as archive:
            assert archive.testzip() is None


def test_stop_during_a_long_backup_within_the_bound_leaves_nothing_partial(system):
    system.sh(f"mkdir -p {ROOTS}/DATA/Sk00001 && "
              f"head -c 400000000 /dev/urandom > {ROOTS}/DATA/Sk00001/Skribolantium.abs && "
              f"chown -R {USER}: {ROOTS}/DATA/Sk00001", check=True)
    command(system, "/autobackup?nr=1@newstatus=2@user=PC1")
    time.sleep(1)  # the job has begun its archive
    began = time.monotonic()
    system.sh(f"systemctl stop {UNIT}", check=True)
    seconds = time.monotonic() - began
    result = system.sh(f"systemctl show -P Result {UNIT}").stdout.strip()
    print(f"stop during a backup of 400 MB: {seconds:.1f} s, result {result}")
    # The service cancels the job and ends by itself, long before systemd would kill it.
    assert seconds < STOP_BOUND
    assert result == "success"
    folder = system.path(ROOTS / "BACKUPS" / "00001")
    whole_archives_only(folder)
    # A start removes whatever temporary a stopped job left behind.
    system.sh(f"systemctl start {UNIT}", check=True)
    wait_active(system, 30)
    whole_archives_only(folder)


def test_failed_start_says_why_in_the_journal_and_is_not_repeated(system):
    system.sh(f"systemctl stop {UNIT}", check=True)
    ini = system.path(STATE / "skribolantiumserver.ini")
    good = ini.read_bytes()
    sections = read_ini(ini)
    sections["Ordner"]["mandantendatenlokal"] = "/srv/fehlt"
    write_ini(ini, sections)
    system.sh(f"systemctl start {UNIT}")
    wait_for(lambda: active_state(system) == "failed", 60, "the failing start kept looping")
    # Not configured: starting it again cannot help, so systemd does not.
    assert system.sh(f"systemctl show -P NRestarts {UNIT}").stdout.strip() == "0"
    journal = system.sh(f"journalctl -u {UNIT} --no-pager -o cat -n 40").stdout
    assert "Fehler: Der Skribolantium-Service ist nicht konfiguriert" in journal, journal
    assert "nicht beschreibbar: mandantendatenlokal=/srv/fehlt" in journal, journal
    status = system.sh(f"systemctl status --no-pager -l -n 20 {UNIT}").stdout
    assert "status=6/NOTCONFIGURED" in status, status
    assert "mandantendatenlokal=/srv/fehlt" in status, status
    ini.write_bytes(good)
    system.sh(f"systemctl reset-failed {UNIT} && systemctl start {UNIT}", check=True)
    wait_active(system, 30)


def test_root_change_with_konf_keeps_the_service_writing(system):
    result = system.sh("skribolantium-konf --set-data=/srv/neu --set-relocate=yes "
                       "--overwrite=no")
    assert result.returncode == 0, result.stdout + result.stderr
    wait_active(system, 30)
    owners = system.sh("stat -c '%U %n' /srv/neu /srv/neu/Sk00001 /srv/neu/Sk00002 "
                       "/srv/neu/Sk00002/upload.bin /srv/neu/Sk00002/Skribolantium.abs",
                       check=True).stdout
    assert all(line.startswith(USER + " ") for line in owners.splitlines()), owners
    ftp1 = ports(system)["Ftp1"]
    curl(system, f"-T /root/upload.bin {ftps(system, ftp1, 'Sk00002/neu.bin')}")
    assert system.sh("stat -c %U /srv/neu/Sk00002/neu.bin", check=True).stdout.strip() == USER
    assert read_ini(system.path(STATE / "skribolantiumserver.ini"))["Ordner"][
        "mandantendatenlokal"].rstrip("/") == "/srv/neu"


def test_konf_as_root_controls_a_built_in_registration_not_systemd(system):
    """A program folder's owner registered its own service with the built-in manager;
    root runs that folder's configuration program on this systemd machine."""
    folder = "/srv/eigen/prog"
    system.sh("adduser --system --group --quiet eigen && "
              "mkdir -p /srv/eigen/prog /srv/eigen/daten /srv/eigen/backup /srv/eigen/users "
              "/srv/eigen/iso && cp /opt/skribolantium/skribolantium-srvc "
              f"/opt/skribolantium/skribolantium-konf {folder}/ && "
              f"/usr/share/skribolantium/make-certs {folder}", check=True)
    write_ini(system.path(f"{folder}/skribolantiumserver.ini"), {
        "Ordner": {"mandantendatenlokal": "/srv/eigen/daten", "backuplokal": "/srv/eigen/backup",
                   "benutzerdatenlokal": "/srv/eigen/users", "isovz": "/srv/eigen/iso"},
        "Ports": {"Http": 9035, "Ftp1": 9036, "Ftp2": 9037, "Ftp3": 9038, "Ftp4": 9039}})
    system.sh("chown -R eigen: /srv/eigen && "
              f"runuser -u eigen -- {folder}/skribolantium-srvc install", check=True)
    packaged = main_pid(system)

    def own_pid():
        status = system.path(f"{folder}/SkribolantiumService.status").read_text()
        return int(re.search(r"^Pid=(\d+)$", status, re.M)[1])

    for option, bit in (("--set-keep=3", 2), ("--set-keep=6", 4)):
        before = own_pid() if system.path(f"{folder}/SkribolantiumService.status").exists() \
            else None
        result = system.sh(f"{folder}/skribolantium-konf {option}")
        assert result.returncode == 0, result.stdout + result.stderr
        pid = own_pid()
        assert pid != before
        assert system.sh(f"ps -o user= -p {pid}", check=True).stdout.strip() == "eigen"
        curl(system, "https://127.0.0.1:9035/global")
        modus = read_ini(system.path(f"{folder}/skribolantiumserver.ini"))["Sicherungen"]["Modus"]
        assert int(modus) & bit
    # The packaged service under systemd was not touched.
    assert main_pid(system) == packaged and active_state(system) == "active"
    system.sh(f"kill {own_pid()}; sleep 1; runuser -u eigen -- {folder}/skribolantium-srvc "
              "uninstall", check=True)


def test_remove_and_purge_keep_the_data(system):
    system.sh("apt-get remove -y -qq skribolantium", check=True)
    assert active_state(system) == "inactive"
    assert not system.path("/opt/skribolantium/skribolantium-srvc").exists()
    assert system.path(STATE / "skribolantiumserver.ini").exists()
    system.sh("apt-get purge -y -qq skribolantium", check=True)
    for gone in ("/opt/skribolantium", "/etc/skribolantium", str(STATE),
                 f"/etc/systemd/system/{UNIT}.service.d"):
        assert not system.path(gone).exists(), gone
    assert system.path("/srv/neu/Sk00002/neu.bin").exists()
    assert (system.path(ROOTS / "BACKUPS" / "00002")).is_dir()
