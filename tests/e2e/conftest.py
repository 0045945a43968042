"""Fixtures shared by all end-to-end tests: a fresh program folder with the
installed programs and a certificate, configuration files as the Windows
clients write them, data roots, free ports, and the service as a process."""

import os
import random
import re
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
SERVICE_PROGRAM = "skribolantium-srvc"
CONFIG_FILE = "skribolantiumserver.ini"
LOG_FILE = "skribolantium_srvc.log"
STARTED_LINE = "Skribolantium Service gestartet"
STOPPED_LINE = "Skribolantium Service wird beendet"
TIMEOUT = 30


def build_dir():
    value = os.environ.get("SKR_BUILD_DIR")
    if not value:
        pytest.fail("SKR_BUILD_DIR must name the build folder")
    return Path(value)


@pytest.fixture(scope="session")
def installed_template(tmp_path_factory):
    """The programs installed once, with a certificate, copied for every test."""
    folder = tmp_path_factory.mktemp("installed")
    subprocess.run(["cmake", "--install", str(build_dir()), "--prefix", str(folder)],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run([str(REPO / "scripts" / "make-certs"), str(folder)], check=True)
    return folder


@pytest.fixture
def program_folder(installed_template, tmp_path):
    """A fresh program folder holding the installed programs and Zertifikate/."""
    folder = tmp_path / "program"
    shutil.copytree(installed_template, folder, symlinks=True)
    return folder


@pytest.fixture
def data_roots(tmp_path):
    """The four data roots as configured in the section "Ordner"."""
    roots = {}
    for key, name in (("mandantendatenlokal", "daten"), ("backuplokal", "backup"),
                      ("benutzerdatenlokal", "users"), ("isovz", "iso")):
        roots[key] = tmp_path / name
        roots[key].mkdir()
    return roots


def free_ports(count):
    """Distinct free TCP ports at or below 32767, the highest the service accepts."""
    ports = []
    while len(ports) < count:
        port = random.randint(10000, 32767)
        if port in ports:
            continue
        with socket.socket() as probe:
            try:
                probe.bind(("0.0.0.0", port))
            except OSError:
                continue
        ports.append(port)
    return ports


def write_ini(path, sections, bom=b""):
    """Writes sections {name: {key: value}} as Windows-1252 with CR LF, as the
    clients' platform does. Values may be str or int."""
    lines = []
    for section, keys in sections.items():
        lines.append(f"[{section}]")
        lines.extend(f"{key}={value}" for key, value in keys.items())
        lines.append("")
    Path(path).write_bytes(bom + "\r\n".join(lines).encode("cp1252") + b"\r\n")


def read_ini(path):
    """{section: {key: value}} of a Windows-1252 INI file, names as written."""
    sections = {}
    current = None
    for line in Path(path).read_bytes().decode("cp1252").splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = sections.setdefault(line[1:-1], {})
        elif current is not None and "=" in line:
            key, value = line.split("=", 1)
            current[key.strip()] = value.strip()
    return sections


def configure(folder, roots=None, ports=None, extra=None):
    """Writes a complete configuration: the four roots, free ports (or `ports`,
    a dict of key -> value for the section "Ports"), and `extra` sections."""
    if roots is None:
        raise ValueError("roots needed")
    sections = {"Ordner": {key: str(path) for key, path in roots.items()}}
    if ports is None:
        ports = dict(zip(("Http", "Ftp1", "Ftp2", "Ftp3", "Ftp4"), free_ports(5)))
    sections["Ports"] = ports
    sections.update(extra or {})
    write_ini(Path(folder) / CONFIG_FILE, sections)
    return sections


def read_log(folder):
    """The whole log as text."""
    path = Path(folder) / LOG_FILE
    return path.read_bytes().decode("cp1252") if path.is_file() else ""


TIMESTAMP = re.compile(r"^\d\d\.\d\d\.\d{4}(?: \d\d:\d\d:\d\d)?(?: (.*))?$")


def log_messages(folder):
    """The log's texts without time stamps: a line entry gives its text, an error
    block its banner and its text."""
    messages = []
    for line in read_log(folder).split("\r\n"):
        match = TIMESTAMP.match(line)
        messages.append(match.group(1) if match else line)
    return [m for m in messages if m]


class ServiceProcess:
    """The service program of a program folder, run in the foreground."""

    def __init__(self, folder):
        self.folder = Path(folder)
        self.process = None

    def start(self, cwd=None):
        """Starts the service; returns when it logged its start or ended."""
        self.process = subprocess.Popen([str(self.folder / SERVICE_PROGRAM)],
                                        cwd=cwd or "/", stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if STARTED_LINE in read_log(self.folder) or self.process.poll() is not None:
                return self
            time.sleep(0.02)
        raise AssertionError("service neither started nor ended:\n" + read_log(self.folder))

    def running(self):
        return self.process is not None and self.process.poll() is None

    def wait(self):
        """Waits for the service to end on its own; returns its exit status."""
        return self.process.wait(TIMEOUT)

    def stop(self, sig=signal.SIGTERM):
        """Sends the stop signal and returns the exit status."""
        if self.running():
            self.process.send_signal(sig)
        return self.wait()

    def stderr(self):
        return self.process.stderr.read().decode(errors="replace") if self.process else ""

    def kill(self):
        if self.running():
            self.process.kill()
            self.process.wait()


@pytest.fixture
def service(program_folder):
    """The service of the test's program folder; killed if a test leaves it running."""
    runner = ServiceProcess(program_folder)
    yield runner
    runner.kill()
