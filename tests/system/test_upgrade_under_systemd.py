"""An installation of the first package (files beside the programs in /opt/skribolantium)
upgraded with apt to the package of this checkout under a real systemd: the service runs
as before with its tenants, files, backups, settings, certificate, key data, log and the
drop-in konf wrote. Then a downgrade back to the first package and an upgrade again keep
them too. The steps share one booted system and run in file order.

fixtures/skribolantium_1.0.0_amd64.deb is that first package: fixtures/README.md says
how it was made."""

import hashlib
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from test_package_under_systemd import (ROOTS, STATE, UNIT, USER,
                                        booted_system, command, config_file, curl, ftps,
                                        main_pid, package_of_checkout, read_ini, set_tenants,
                                        skip_without_normal_build, tenant_status, wait_active,
                                        wait_for)
import test_package_under_systemd as packaged

pytestmark = packaged.pytestmark  # booting a container needs root

FIRST = Path(__file__).parent / "fixtures" / "skribolantium_1.0.0_amd64.deb"
FOLDER = Path("/opt/skribolantium")
DROPIN = Path(f"/etc/systemd/system/{UNIT}.service.d/folders.conf")
CERT = Path("/etc/skribolantium/Zertifikate/skribolantium.crt")
KEYDATA = b"PK\x05\x06" + bytes(18)  # an empty archive stands in for the key data


@pytest.fixture(scope="module")
def system():
    """The first package and the package of this checkout, in a booted system."""
    skip_without_normal_build()
    work = Path(tempfile.mkdtemp(prefix="skr-upgrade-"))
    try:
        with booted_system(work, [FIRST, package_of_checkout(work)]) as container:
            container.first, container.current = container.debs
            container.before = {}
            yield container
    finally:
        shutil.rmtree(work, ignore_errors=True)


def installed_version(system):
    return system.sh("dpkg-query -W -f '${Version}' skribolantium", check=True).stdout


def digest(system, inside):
    return hashlib.sha256(system.path(inside).read_bytes()).hexdigest()


def service_user(system):
    return system.sh(f"ps -o user= -p {main_pid(system)}", check=True).stdout.strip()


def test_the_checkout_is_newer_for_dpkg(system):
    current = subprocess.run(["dpkg-deb", "-f", str(system.path(system.current)), "Version"],
                             check=True, capture_output=True, text=True).stdout.strip()
    assert re.fullmatch(r"1\.0\.0\+[0-9]+", current), current
    assert system.sh(f"dpkg --compare-versions {current} gt 1.0.0").returncode == 0
    system.current_version = current


def test_first_package_in_use(system):
    system.sh(f"apt-get install -y -qq {system.first}", check=True)
    assert installed_version(system) == "1.0.0"
    wait_active(system, 30)
    assert config_file(system) == system.path(FOLDER / "skribolantiumserver.ini")

    set_tenants(system, {1: "Kanzlei Mitte", 2: "Kanzlei Ost"}, folder=FOLDER)
    wait_active(system, 30)
    tenant = ROOTS / "DATA" / "Sk00002"
    system.sh(f"mkdir -p {tenant} && printf 'tenant two' > {tenant}/Skribolantium.abs && "
              f"head -c 50000 /dev/urandom > /root/upload.bin && chown -R {USER}: {tenant}",
              check=True)
    curl(system, f"-T /root/upload.bin {ftps(system, 8036, 'Sk00002/upload.bin')}")
    command(system, "/autobackup?nr=2@newstatus=2@user=PC1")
    wait_for(lambda: tenant_status(system, 2) == 2, 60, "the backup did not end")
    [backup] = system.path(ROOTS / "BACKUPS" / "00002").glob("*.ZIP")
    system.before["backup"] = backup.name

    # A setting and a new root, saved by the first package's configuration program: the
    # root change writes the unit's drop-in.
    system.sh(f"install -d -o {USER} -g {USER} /srv/isos2", check=True)
    result = system.sh("skribolantium-konf --set-keep=6 --set-iso=/srv/isos2 "
                       "--set-relocate=yes --overwrite=no")
    assert result.returncode == 0, result.stdout + result.stderr
    wait_active(system, 30)
    assert "/srv/isos2" in system.path(DROPIN).read_text()

    # The key data where the first package's link in the program folder pointed, and
    # a rotated log as the service leaves it.
    system.path(STATE / "SkribolantiumDATA.ZIP").write_bytes(KEYDATA)
    system.sh(f"printf 'eine frühere Zeile\\n' > {FOLDER}/skribolantium_srvc.logold && "
              f"chown {USER}: {FOLDER}/skribolantium_srvc.logold", check=True)
    system.before.update(
        log=system.path(FOLDER / "skribolantium_srvc.log").read_bytes(),
        cert=digest(system, CERT), dropin=system.path(DROPIN).read_text(),
        upload=digest(system, "/root/upload.bin"), status=tenant_status(system, 2))


def carried_over(system, folder):
    """Everything the first package's user made is there and in use, the service's files
    in folder."""
    wait_active(system, 30)
    assert service_user(system) == USER
    assert config_file(system) == system.path(folder / "skribolantiumserver.ini")
    sections = read_ini(config_file(system))
    assert sections["2"]["Bezeichnung"] == "Kanzlei Ost"
    assert int(sections["Sicherungen"]["Modus"]) & 4  # keep the 6 newest
    assert sections["Ordner"]["isovz"].rstrip("/") == "/srv/isos2"
    assert tenant_status(system, 2) == system.before["status"]
    log = system.path(folder / "skribolantium_srvc.log").read_bytes()
    assert log.startswith(system.before["log"]) and len(log) > len(system.before["log"])
    assert system.path(folder / "skribolantium_srvc.logold").read_bytes() == \
        "eine frühere Zeile\n".encode()
    assert system.path(STATE / "SkribolantiumDATA.ZIP").read_bytes() == KEYDATA
    assert digest(system, CERT) == system.before["cert"]
    assert system.path(DROPIN).read_text() == system.before["dropin"]
    assert [p.name for p in system.path(ROOTS / "BACKUPS" / "00002").glob("*.ZIP")] == \
        [system.before["backup"]]
    curl(system, f"-o /root/download.bin {ftps(system, 8036, 'Sk00002/upload.bin')}")
    assert digest(system, "/root/download.bin") == system.before["upload"]
    owners = system.sh(f"stat -c '%U %n' {ROOTS}/DATA/Sk00002 {ROOTS}/DATA/Sk00002/upload.bin "
                       f"/srv/isos2 {folder}/skribolantiumserver.ini", check=True).stdout
    assert all(line.startswith(USER + " ") for line in owners.splitlines()), owners


def test_upgrade_with_apt_carries_everything_over(system):
    result = system.sh(f"apt-get install -y -qq {system.current}")
    assert result.returncode == 0, result.stdout + result.stderr
    assert installed_version(system) == system.current_version
    said = system.sh(f"{FOLDER}/skribolantium-srvc --version", check=True).stdout.strip()
    assert said == system.current_version
    carried_over(system, STATE)
    # The program folder is root's again and holds none of the service's files.
    assert system.sh(f"stat -c %U {FOLDER}", check=True).stdout.strip() == "root"
    leftovers = system.sh(f"find {FOLDER} -maxdepth 1 -type f ! -name 'skribolantium-*'",
                          check=True).stdout
    assert leftovers == ""
    assert system.sh(f"runuser -u {USER} -- test -w {FOLDER}").returncode != 0


def test_downgrade_and_upgrade_again_keep_everything(system):
    result = system.sh(f"apt-get install -y -qq --allow-downgrades {system.first}")
    assert result.returncode == 0, result.stdout + result.stderr
    assert installed_version(system) == "1.0.0"
    carried_over(system, FOLDER)

    result = system.sh(f"apt-get install -y -qq {system.current}")
    assert result.returncode == 0, result.stdout + result.stderr
    carried_over(system, STATE)
    assert not list(system.path(STATE).glob("*.dpkg-old"))
