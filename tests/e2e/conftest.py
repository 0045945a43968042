"""Fixtures shared by all end-to-end tests: a fresh program folder with the
installed programs and a certificate, configuration files as the Windows
clients write them, data roots, free ports, and the service as a process."""

import ftplib
import hashlib
import os
import random
import re
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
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


def sanitizer_build():
    """True for the AddressSanitizer build, whose quarantine keeps freed memory resident."""
    return "SKR_SANITIZE:BOOL=ON" in (build_dir() / "CMakeCache.txt").read_text()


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


def configure(folder, roots, ports=None, extra=None):
    """Writes a complete configuration: the four roots ({key: path}), free ports
    (or `ports`, {key: value} for the section "Ports"), and `extra` sections."""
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

    def start(self, cwd=None, descriptor_limit=None, user=None):
        """Starts the service; returns when it logged its start or ended. A
        descriptor_limit sets its soft and hard limit, as a service manager would;
        a user runs it as that user."""
        # A restart finds the line of the earlier start in the log already.
        earlier = read_log(self.folder).count(STARTED_LINE)
        prefix = [] if descriptor_limit is None else [
            "prlimit", f"--nofile={descriptor_limit}:{descriptor_limit}", "--"]
        if user is not None:
            prefix = ["runuser", "-u", user, "--"] + prefix
        # A file, not a pipe: the service writes every error block to standard error too,
        # and a pipe nobody reads would stop it once full.
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen(prefix + [str(self.folder / SERVICE_PROGRAM)],
                                        cwd=cwd or "/", stdout=subprocess.DEVNULL,
                                        stderr=self.errors)
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if (read_log(self.folder).count(STARTED_LINE) > earlier
                    or self.process.poll() is not None):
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
        if not self.process:
            return ""
        self.errors.seek(0)
        return self.errors.read().decode(errors="replace")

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


def resident_bytes(pid):
    """The resident memory of a process."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    raise AssertionError(f"no VmRSS for process {pid}")


def random_tree(folder, file_size):
    """Three nested folders below `folder`, each with one file of random bytes (of
    file_size, twice that and three times that)."""
    (folder / "deep" / "er").mkdir(parents=True)
    for index, sub in enumerate([folder, folder / "deep", folder / "deep" / "er"]):
        (sub / f"file{index}.bin").write_bytes(os.urandom(file_size * (index + 1)))


def tree_digest(folder, skip=()):
    """{relative path: SHA-256} of every file below `folder` whose name is not in skip."""
    return {str(p.relative_to(folder)): hashlib.sha256(p.read_bytes()).hexdigest()
            for p in folder.rglob("*") if p.is_file() and p.name not in skip}


def lftp(port, user, password, commands):
    """Runs lftp `commands` against the FTPS server on the loopback port, with TLS on
    control and data connections, as a workstation set up for it would."""
    script = (f"set ftp:ssl-force true; set ftp:ssl-protect-data true; "
              f"set ssl:verify-certificate no; set net:max-retries 1; "
              f"open -u {user},{password} -p {port} 127.0.0.1; {commands}; bye")
    subprocess.run(["lftp", "-c", script], check=True, timeout=120, capture_output=True)


class FTPS(ftplib.FTP_TLS):
    """ftplib's FTPS client, but protected data connections resume the control
    connection's TLS session, as curl, lftp and the workstations do; the servers refuse
    a data connection that does not."""

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host,
                                            session=self.sock.session)
        return conn, size


# Raw HTTPS on a socket: the command protocol sends bytes (127, above 127) in the
# request target that ordinary HTTP clients refuse to send.

def tls_connect(port, host="127.0.0.1"):
    """A TLS socket to a local server; the test certificate is not verified."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context.wrap_socket(socket.create_connection((host, port), timeout=TIMEOUT))


def request_bytes(target, method="GET", body=b"", headers=None):
    """One HTTP/1.1 request; target and body are bytes or str (Windows-1252)."""
    if isinstance(target, str):
        target = target.encode("cp1252")
    if isinstance(body, str):
        body = body.encode("cp1252")
    lines = [method.encode() + b" " + target + b" HTTP/1.1", b"Host: localhost"]
    fields = dict(headers or {})
    if body or method == "POST":
        fields.setdefault("Content-Length", str(len(body)))
    lines.extend(f"{name}: {value}".encode() for name, value in fields.items())
    return b"\r\n".join(lines) + b"\r\n\r\n" + body


def read_response(reader, method="GET"):
    """(status, {lower-case header: value}, body bytes) from a binary file object;
    the answer to HEAD has no body."""
    status_line = reader.readline()
    if not status_line:
        raise ConnectionError("connection closed before a response")
    status = int(status_line.split()[1])
    headers = {}
    while (line := reader.readline()) not in (b"\r\n", b""):
        name, value = line.decode("latin-1").split(":", 1)
        headers[name.strip().lower()] = value.strip()
    length = 0 if method == "HEAD" else int(headers.get("content-length", "0"))
    body = reader.read(length)
    return status, headers, body


def https_command(port, target, method="GET", body=b"", headers=None):
    """Sends one request on its own connection; returns (status, body bytes)."""
    with tls_connect(port) as sock:
        sock.sendall(request_bytes(target, method, body, headers))
        status, _, reply = read_response(sock.makefile("rb"), method)
        return status, reply


# The service registered with the built-in service manager, and its control tool.
SERVICE_NAME = "SkribolantiumService"


def servicectl(command, folder):
    tool = build_dir() / "tests" / "servicectl"
    return subprocess.run([str(tool), command, str(folder), SERVICE_NAME],
                          capture_output=True, text=True)


def query(folder):
    state, check_point, wait_hint = map(int, servicectl("query", folder).stdout.split())
    return state, check_point, wait_hint


@pytest.fixture
def installed_service(program_folder):
    """The service of the program folder installed with the built-in manager;
    stopped and uninstalled again at the end."""
    subprocess.run([str(program_folder / SERVICE_PROGRAM), "install"], check=True)
    yield program_folder
    status = program_folder / f"{SERVICE_NAME}.status"
    if status.exists() and query(program_folder)[0] != 1:
        pid = int(dict(line.split("=") for line in status.read_text().split())["Pid"])
        os.kill(pid, 9)
    subprocess.run([str(program_folder / SERVICE_PROGRAM), "uninstall"])
