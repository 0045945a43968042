"""The service program as a whole: start and stop with their log lines, the
ports written back, the end when not configured, and the registration with the
built-in service manager."""

import os
import re
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

from conftest import (CONFIG_FILE, SERVICE_NAME, SERVICE_PROGRAM, STARTED_LINE,
                      STOPPED_LINE, TIMEOUT, configure, free_ports, log_messages, query,
                      read_ini, servicectl, write_ini)

START_LINES = [
    "Service wird gestartet",
    "Zertifikate wurden zugewiesen",
    "Initialisierungsdatei wurde gelesen",
    "Initialisierungsdatei wurde geschrieben",
]
HTTP_STARTED = "Http gestartet"
ERROR_BANNER = "******************* Fehler *********************"
NOT_CONFIGURED = "Der Skribolantium-Service ist nicht konfiguriert. Der Service wird beendet"
PORT_KEYS = ("Http", "Ftp1", "Ftp2", "Ftp3", "Ftp4")
def ports_in_file(folder):
    ports = read_ini(Path(folder) / CONFIG_FILE)["Ports"]
    return [int(ports[key]) for key in PORT_KEYS]


ROOT_KEYS = ("mandantendatenlokal", "backuplokal", "benutzerdatenlokal", "isovz")


def assert_not_configured_end(service, folder, unusable=None):
    """The start ends; the log keeps its error block and names each root at fault
    ({key: root}; by default all four, empty) after it, and standard error (the journal
    under systemd) says the same."""
    assert service.wait() == 6  # not configured: a service manager does not retry
    messages = log_messages(folder)
    assert messages[:4] == START_LINES
    unusable = unusable or dict.fromkeys(ROOT_KEYS, "")
    named = [f"Ordner fehlt oder ist nicht beschreibbar: {key}={root or '(leer)'}"
             for key, root in unusable.items()]
    assert messages[4:] == [ERROR_BANNER, NOT_CONFIGURED] + named
    assert STARTED_LINE not in messages and STOPPED_LINE not in messages
    assert service.stderr().splitlines() == [f"Fehler: {NOT_CONFIGURED}"] + named


def test_version_names_the_build_and_starts_nothing(program_folder):
    before = sorted(path.name for path in program_folder.iterdir())
    result = subprocess.run([str(program_folder / SERVICE_PROGRAM), "--version"],
                            capture_output=True, text=True, timeout=TIMEOUT)
    assert result.returncode == 0, result.stderr
    # The project's version and the build number, as the package is called.
    assert re.fullmatch(r"1\.0\.0\+[0-9]+\n", result.stdout), result.stdout
    assert sorted(path.name for path in program_folder.iterdir()) == before  # no log


@pytest.mark.parametrize("stop_signal", [signal.SIGTERM, signal.SIGINT])
def test_start_and_stop_log_their_steps_in_order(service, program_folder, data_roots,
                                                  stop_signal):
    ports = configure(program_folder, data_roots)["Ports"]
    service.start()
    assert service.running(), service.stderr()
    assert log_messages(program_folder) == START_LINES + [HTTP_STARTED, STARTED_LINE]
    # Whoever started it in the foreground, or reads the journal, sees where it answers.
    ready = (f"Skribolantium Service bereit: Http {ports['Http']}, Ftp {ports['Ftp1']} "
             f"{ports['Ftp2']} {ports['Ftp3']} {ports['Ftp4']}")
    deadline = time.monotonic() + TIMEOUT
    while ready not in service.stderr() and time.monotonic() < deadline:
        time.sleep(0.02)
    assert service.stderr().splitlines() == [ready]

    assert service.stop(stop_signal) == 0
    assert log_messages(program_folder) == START_LINES + [HTTP_STARTED, STARTED_LINE, STOPPED_LINE]
    saved = read_ini(program_folder / CONFIG_FILE)
    assert saved["Anzahl"] == {"Datensätze": "1"}
    assert saved["Sicherungen"] == {"Modus": "1"}
    assert saved["1"] == {"Nummer": "1", "Status": "0", "Bezeichnung": "unbenutzt", "PW": "",
                          "User": ""}


def test_saving_trims_values_and_keeps_lines_without_equals(service, program_folder,
                                                            data_roots):
    configure(program_folder, data_roots, extra={"Notizen": {"Hinweis ": " nicht ändern "}})
    path = program_folder / CONFIG_FILE
    text = path.read_bytes().replace(b"[Notizen]\r\n", b"[Notizen]\r\n  nur ein Text \r\n")
    path.write_bytes(text.replace(b"isovz=", b"isovz = "))
    service.start()
    assert service.running(), service.stderr()
    assert service.stop() == 0
    lines = path.read_bytes().decode("cp1252").split("\r\n")
    notes = lines.index("[Notizen]")
    assert lines[notes:notes + 4] == ["[Notizen]", "nur ein Text", "Hinweis=nicht ändern", ""]
    assert f"isovz={data_roots['isovz']}" in lines


def test_configuration_file_is_found_without_regard_to_case(service, program_folder,
                                                           data_roots):
    configure(program_folder, data_roots)
    spelled = program_folder / "Skribolantiumserver.ini"
    (program_folder / CONFIG_FILE).rename(spelled)
    service.start()
    assert service.stop() == 0
    assert not (program_folder / CONFIG_FILE).exists()
    assert read_ini(spelled)["Anzahl"]["Datensätze"] == "1"


@pytest.mark.parametrize("ports, expected", [
    (None, [8035, 8036, 8037, 8038, 8039]),
    ({"Http": 0, "Ftp1": 9001, "Ftp2": 9002, "Ftp3": 9003, "Ftp4": 9004},
     [8079, 9001, 9002, 9003, 9004]),
    ({"Http": 32768, "Ftp1": 9001, "Ftp2": 9002, "Ftp3": 9003, "Ftp4": 9004},
     [8079, 9001, 9002, 9003, 9004]),
    ({"Http": 32767, "Ftp1": 1, "Ftp2": 9002, "Ftp3": 9003, "Ftp4": 9004},
     [32767, 1, 9002, 9003, 9004]),
    ({"Http": 9000, "Ftp1": 9001, "Ftp2": 9002, "Ftp3": 9001, "Ftp4": 9004},
     [8079, 8021, 8022, 8023, 8024]),
    ({"Http": 9000, "Ftp1": "x", "Ftp2": 9002}, [9000, 8036, 9002, 8038, 8039]),
], ids=["no section", "http 0", "http above 32767", "bounds", "ftp3 equals ftp1",
        "invalid and missing keys"])
def test_ports_are_validated_and_written_before_the_configuration_check(
        service, program_folder, ports, expected):
    if ports is not None:
        write_ini(program_folder / CONFIG_FILE, {"Ports": ports})
    service.start()
    assert_not_configured_end(service, program_folder)
    assert ports_in_file(program_folder) == expected


def test_first_start_without_file_writes_only_the_ports(service, program_folder):
    service.start()
    assert_not_configured_end(service, program_folder)
    assert read_ini(program_folder / CONFIG_FILE) == {
        "Ports": {"Http": "8035", "Ftp1": "8036", "Ftp2": "8037", "Ftp3": "8038",
                  "Ftp4": "8039"}}


@pytest.mark.parametrize("missing", ["mandantendatenlokal", "backuplokal", "benutzerdatenlokal",
                                     "isovz"])
def test_missing_root_ends_the_service(service, program_folder, data_roots, missing):
    roots = dict(data_roots)
    roots[missing] = ""
    configure(program_folder, roots)
    service.start()
    assert_not_configured_end(service, program_folder, {missing: ""})


def test_root_that_does_not_exist_ends_the_service(service, program_folder, data_roots,
                                                   tmp_path):
    roots = dict(data_roots, isovz=tmp_path / "nowhere")
    configure(program_folder, roots)
    service.start()
    assert_not_configured_end(service, program_folder, {"isovz": tmp_path / "nowhere"})


@pytest.fixture
def read_only_folder(tmp_path):
    """A folder on a read-only medium; root bypasses permission bits, so mount
    a read-only file system there."""
    folder = tmp_path / "readonly"
    folder.mkdir()
    if os.geteuid() != 0:
        folder.chmod(0o555)
        yield folder
        folder.chmod(0o755)
        return
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", str(folder)],
                             stderr=subprocess.DEVNULL).returncode == 0
    if not mounted:
        pytest.skip("cannot mount a read-only file system here")
    yield folder
    subprocess.run(["umount", str(folder)], check=True)


def test_read_only_root_is_cleared_and_ends_the_service(service, program_folder, data_roots,
                                                        read_only_folder):
    configure(program_folder, dict(data_roots, backuplokal=read_only_folder),
              ports={"Http": 9000})
    service.start()
    assert_not_configured_end(service, program_folder, {"backuplokal": read_only_folder})
    assert ports_in_file(program_folder) == [9000, 8036, 8037, 8038, 8039]


def test_leftover_test_folder_fails_one_start_and_is_removed(service, program_folder,
                                                             data_roots):
    configure(program_folder, data_roots)
    leftover = data_roots["mandantendatenlokal"] / "test.fff"
    leftover.mkdir()
    service.start()
    assert_not_configured_end(service, program_folder,
                              {"mandantendatenlokal": data_roots["mandantendatenlokal"]})
    assert not leftover.exists()

    service.start()
    assert service.running()
    assert service.stop() == 0


def tenant(number, status, name="Kanzlei", user=""):
    return {"Nummer": number, "Status": status, "Bezeichnung": name, "PW": "", "User": user}


def test_restart_reads_busy_statuses_back_as_in_use(service, program_folder, data_roots):
    statuses = {1: 0, 2: 1, 3: 2, 4: 3, 5: 4, 6: 7}
    extra = {"Anzahl": {"Datensätze": 6}}
    extra.update({str(n): tenant(n, s, user="PC1") for n, s in statuses.items()})
    configure(program_folder, data_roots, extra=extra)
    service.start()
    assert service.running()
    # The table goes back to memory only; the file keeps the old statuses meanwhile.
    running = read_ini(program_folder / CONFIG_FILE)
    assert [running[str(n)]["Status"] for n in statuses] == ["0", "1", "2", "3", "4", "7"]
    assert service.stop() == 0

    saved = read_ini(program_folder / CONFIG_FILE)
    assert [saved[str(n)]["Status"] for n in statuses] == ["0", "1", "1", "1", "4", "7"]
    assert all(saved[str(n)]["User"] == "" for n in statuses)
    assert all(saved[str(n)]["Bezeichnung"] == "Kanzlei" for n in statuses)


def test_negative_tenant_count_means_no_tenants(service, program_folder, data_roots):
    configure(program_folder, data_roots,
              extra={"Anzahl": {"Datensätze": -3}, "1": tenant(1, 1)})
    service.start()
    assert service.running()
    assert service.stop() == 0
    saved = read_ini(program_folder / CONFIG_FILE)
    assert saved["Anzahl"]["Datensätze"] == "0"
    assert saved["1"]["Status"] == "1"  # not a tenant any more, left as it was


def test_tenant_count_beyond_the_table_ends_the_start_with_its_error_block(
        service, program_folder, data_roots):
    ports = dict(zip(PORT_KEYS, [0] + free_ports(4)))
    configure(program_folder, data_roots, ports=ports,
              extra={"Anzahl": {"Datensätze": 1000001}, "1": tenant(1, 1)})
    service.start()
    assert service.wait() != 0
    assert log_messages(program_folder) == START_LINES + [
        ERROR_BANNER, "Der Skribolantium-Service konnte nicht gestartet werden. Fehler: "
        "Die Anzahl der Mandanten 1000001 ist größer als 1000000"]
    # The ports as made usable are written back; the tenants stay as they were.
    assert ports_in_file(program_folder) == [8079] + [ports[key] for key in PORT_KEYS[1:]]
    saved = read_ini(program_folder / CONFIG_FILE)
    assert saved["Anzahl"]["Datensätze"] == "1000001"
    assert saved["1"] == {key: str(value) for key, value in tenant(1, 1).items()}


def test_log_that_cannot_be_written_ends_the_start(service, program_folder):
    (program_folder / "skribolantium_srvc.log").mkdir()
    service.start()
    assert service.wait() != 0
    assert not (program_folder / CONFIG_FILE).exists()  # ended at the first step


def test_unknown_argument_prints_the_usage(program_folder):
    result = subprocess.run([str(program_folder / SERVICE_PROGRAM), "start"],
                            capture_output=True, text=True)
    assert result.returncode == 2
    assert "install" in result.stderr and "uninstall" in result.stderr


# --- the built-in service manager ---------------------------------------------------------

def wait_for_state(folder, wanted):
    """Polls as the configuration program does: while the state is pending the
    check point must not fall. Returns the states seen."""
    seen = []
    last_check_point = 0
    state = None
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        state, check_point, wait_hint = query(folder)
        if not seen or seen[-1] != state:
            last_check_point = 0
            seen.append(state)
        if state == wanted:
            return seen
        assert check_point >= last_check_point, seen
        last_check_point = check_point
        time.sleep(min(wait_hint, 100) / 1000)
    raise AssertionError(f"state {wanted} not reached, saw {seen}")


def test_install_registers_with_the_description(installed_service):
    registration = (installed_service / f"{SERVICE_NAME}.reg").read_text("utf-8")
    assert "DisplayName=Skribolantium Service\n" in registration
    assert ("Description=Der Service verwaltet die Adressbestände für \"Skribolantium\" "
            "(Rechte, Kopieren, Verschieben, Backups).\n") in registration
    assert f"ExecStart={installed_service / SERVICE_PROGRAM}\n" in registration
    assert query(installed_service) == (1, 0, 0)


def test_uninstall_removes_the_registration(installed_service):
    subprocess.run([str(installed_service / SERVICE_PROGRAM), "uninstall"], check=True)
    assert not (installed_service / f"{SERVICE_NAME}.reg").exists()
    assert query(installed_service)[0] == 0
    assert servicectl("start", installed_service).returncode != 0


def test_not_installed_service_cannot_be_controlled(program_folder):
    assert query(program_folder) == (0, 0, 0)
    assert servicectl("start", program_folder).returncode != 0
    assert servicectl("stop", program_folder).returncode != 0


def test_start_and_stop_through_the_service_control(installed_service, data_roots, tmp_path):
    configure(installed_service, data_roots)
    other = tmp_path / "other"
    shutil.copytree(installed_service, other, symlinks=True,
                    ignore=shutil.ignore_patterns(f"{SERVICE_NAME}.*", "*.log", "*.ini"))
    subprocess.run([str(other / SERVICE_PROGRAM), "install"], check=True)

    assert servicectl("start", installed_service).returncode == 0
    seen = wait_for_state(installed_service, 4)
    assert set(seen) <= {2, 4}  # never stopped while it starts
    assert servicectl("start", installed_service).returncode != 0  # already running
    assert log_messages(installed_service) == START_LINES + [HTTP_STARTED, STARTED_LINE]
    assert query(other)[0] == 1  # another program folder is another service

    assert servicectl("stop", installed_service).returncode == 0
    seen = wait_for_state(installed_service, 1)
    assert set(seen) <= {3, 1}  # never running once asked to stop
    assert log_messages(installed_service)[-1] == STOPPED_LINE
    assert servicectl("stop", installed_service).returncode != 0  # already stopped
    subprocess.run([str(other / SERVICE_PROGRAM), "uninstall"], check=True)


def test_service_that_ends_at_start_reads_as_stopped(installed_service):
    assert servicectl("start", installed_service).returncode == 0
    assert wait_for_state(installed_service, 1)
    assert NOT_CONFIGURED in log_messages(installed_service)
