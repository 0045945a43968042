"""End-to-end tests of the service's four FTPS servers: the installed service runs on
four data roots, and real clients (Python's ftplib, curl, lftp) work with it as the
workstations do."""

import ftplib
import io
import os
import shutil
import socket
import ssl
import subprocess
import threading

import pytest

from conftest import (ServiceProcess, configure, free_ports, lftp, log_messages, random_tree,
                      tree_digest)

USER, PASSWORD = "aziletsgyyahnuwsdqw", "PqRs58"
ROOT_KEYS = ("mandantendatenlokal", "backuplokal", "benutzerdatenlokal", "isovz")
PORT_KEYS = ("Ftp1", "Ftp2", "Ftp3", "Ftp4")
SERVERS = (1, 2, 3, 4)
PEER = "127.0.0.1"


class RunningService:
    def __init__(self, folder, roots, ports):
        self.folder = folder
        self.roots = [roots[key] for key in ROOT_KEYS]  # server n serves roots[n - 1]
        self.ports = [ports[key] for key in PORT_KEYS]
        self.process = ServiceProcess(folder)

    def root(self, server):
        return self.roots[server - 1]

    def port(self, server):
        return self.ports[server - 1]


def prepared_service(installed_template, base):
    """A program folder below `base` configured with four fresh roots and free ports."""
    folder = base / "program"
    shutil.copytree(installed_template, folder, symlinks=True)
    roots = {}
    for key in ROOT_KEYS:
        roots[key] = base / key
        roots[key].mkdir()
    ports = dict(zip(("Http",) + PORT_KEYS, free_ports(5)))
    configure(folder, roots, ports)
    return RunningService(folder, roots, ports)


@pytest.fixture(scope="module")
def ftp_service(installed_template, tmp_path_factory):
    """The service on four fresh roots, started once for the module."""
    running = prepared_service(installed_template, tmp_path_factory.mktemp("ftpservice"))
    running.process.start()
    assert running.process.running(), running.process.stderr()
    yield running
    assert running.process.stop() == 0


@pytest.fixture
def service(ftp_service):
    """The running service with its four roots emptied."""
    for root in ftp_service.roots:
        for entry in root.iterdir():
            if entry.is_dir() and not entry.is_symlink():
                shutil.rmtree(entry)
            else:
                entry.unlink()
    return ftp_service


def client_context():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def connect(service, server=1, tls=True):
    """A logged-in client of server 1 to 4, with protected data connections under TLS."""
    ftp = ftplib.FTP_TLS(context=client_context(), timeout=30) if tls else ftplib.FTP(timeout=30)
    ftp.connect(PEER, service.port(server))
    ftp.login(USER, PASSWORD)
    if tls:
        ftp.prot_p()
    return ftp


def download(ftp, name):
    out = io.BytesIO()
    ftp.retrbinary("RETR " + name, out.write)
    return out.getvalue()


def upload(ftp, name, data, command="STOR"):
    return ftp.storbinary(f"{command} {name}", io.BytesIO(data))


def retrieve_in_current_type(ftp, name):
    """RETR without the TYPE I that ftplib's retrbinary sends first."""
    with ftp.transfercmd("RETR " + name) as conn:
        received = bytearray()
        while chunk := conn.recv(65536):
            received += chunk
        conn.unwrap()
    ftp.voidresp()
    return bytes(received)


def store_in_current_type(ftp, name, data):
    """STOR without the TYPE I that ftplib's storbinary sends first."""
    with ftp.transfercmd("STOR " + name) as conn:
        conn.sendall(data)
        conn.unwrap()
    ftp.voidresp()


def error_of(call, *args):
    with pytest.raises(ftplib.Error) as caught:
        call(*args)
    return str(caught.value)


def new_log_lines(service, call):
    """The log texts that `call()` adds."""
    before = len(log_messages(service.folder))
    call()
    return log_messages(service.folder)[before:]


def test_login_rules_on_each_server(service):
    for server in SERVERS:
        ftp = ftplib.FTP_TLS(context=client_context(), timeout=30)
        ftp.connect(PEER, service.port(server))
        assert ftp.welcome == "220 Indy FTP Server ready."
        assert ftp.sendcmd("SYST") == "215 Windows_NT"
        ftp.auth()
        assert error_of(ftp.sendcmd, "PASS " + PASSWORD).startswith("503")
        for user, password in [(USER.upper(), PASSWORD), (USER, PASSWORD.lower()),
                               ("anonymous", "guest@")]:
            assert error_of(ftp.login, user, password).startswith("530"), (server, user)
        assert ftp.login(USER, PASSWORD).startswith("230")
        ftp.quit()

    plain = ftplib.FTP(timeout=30)
    plain.connect(PEER, service.port(1))
    assert error_of(plain.login, USER, PASSWORD).startswith("421")
    with pytest.raises((EOFError, OSError)):
        plain.sendcmd("NOOP")
    plain.close()
    for server in (2, 3, 4):
        plain = connect(service, server, tls=False)
        assert plain.pwd() == "/"
        plain.quit()


def test_cwd_creates_tenant_folders_and_each_server_serves_its_root(service):
    for server in SERVERS:
        ftp = connect(service, server)
        assert ftp.cwd("/Sk00042") == '250 "/Sk00042" is the current directory.'
        upload(ftp, "x.txt", f"server {server}".encode())
        assert ftp.cwd("/") .startswith("250")
        ftp.quit()
    for server in SERVERS:
        assert (service.root(server) / "Sk00042" / "x.txt").read_bytes() == \
            f"server {server}".encode()

    ftp = connect(service, 1)
    # Existing names match in any case; the missing rest is created.
    assert ftp.cwd("/sk00042/Neu/Tiefer").startswith("250")
    assert (service.root(1) / "Sk00042" / "Neu" / "Tiefer").is_dir()
    assert not (service.root(1) / "sk00042").exists()
    assert ftp.pwd() == "/sk00042/Neu/Tiefer"
    assert ftp.sendcmd("CDUP") == '250 "/sk00042/Neu" is the current directory.'
    assert download(ftp, "../X.TXT") == b"server 1"
    # A folder that cannot be made still answers 250; the commands there fail.
    assert ftp.cwd("/Sk00042/x.txt/unter").startswith("250")
    assert error_of(upload, ftp, "f.bin", b"x").startswith("550")
    ftp.quit()


def test_store_append_retrieve_and_their_log_lines(service):
    root = service.root(1)
    (root / "Sk00007").mkdir()
    data = os.urandom(2 * 1024 * 1024 + 3) + b"\r\n\n\r"
    ftp = connect(service, 1)
    ftp.cwd("/Sk00007")
    local = f"{root}/Sk00007/daten.bin"
    lines = new_log_lines(service, lambda: upload(ftp, "daten.bin", data))
    assert lines == [f"Empfange {local} von {PEER}"]
    lines = new_log_lines(service, lambda: upload(ftp, "DATEN.BIN", b"tail", "APPE"))
    assert lines == [f"Empfange {local} von {PEER}"]
    assert (root / "Sk00007" / "daten.bin").read_bytes() == data + b"tail"
    lines = new_log_lines(service, lambda: download(ftp, "/Sk00007/daten.bin"))
    assert lines == [f"Liefere {local} an {PEER}"]
    assert download(ftp, "daten.bin") == data + b"tail"
    assert ftp.size("daten.bin") == len(data) + 4

    def failures():
        assert error_of(upload, ftp, "fehlt.bin", b"x", "APPE").startswith("550")
        assert error_of(download, ftp, "fehlt.bin").startswith("550")
        assert error_of(upload, ftp, "/kein/ordner.bin", b"x").startswith("550")
    assert new_log_lines(service, failures) == []
    assert not (root / "Sk00007" / "fehlt.bin").exists()
    assert not (root / "kein").exists()
    ftp.quit()


def test_log_lines_keep_a_tab_and_break_no_line(service):
    """A name the service did not make (a client cannot) reaches the log as given, but a
    line break or escape in it cannot forge a line."""
    root = service.root(1)
    names = {"tab\tname.txt": "tab\tname.txt", "zeile\x1bneu.txt": "zeile?neu.txt"}
    for name in names:
        (root / name).write_bytes(b"x")
    ftp = connect(service, 1)
    for name, logged in names.items():
        lines = new_log_lines(service, lambda name=name: download(ftp, name))
        assert lines == [f"Liefere {root}/{logged} an {PEER}"]
    ftp.quit()


def test_listings(service):
    folder = service.root(1) / "Sk00007"
    (folder / "Unterordner").mkdir(parents=True)
    (folder / "daten.dat").write_bytes(b"12345")
    (folder / ".versteckt").write_bytes(b"x")
    (folder / ".versteckter_ordner").mkdir()
    ftp = connect(service, 1)
    lines = []
    ftp.retrlines("LIST /Sk00007/", lines.append)
    entries = {line.split()[-1]: line for line in lines}
    assert sorted(entries) == [".", "..", "Unterordner", "daten.dat"]
    for name in (".", "..", "Unterordner"):
        assert entries[name].startswith("d"), entries[name]
    assert entries["daten.dat"].startswith("-") and entries["daten.dat"].split()[4] == "5"
    assert sorted(ftp.nlst("/sk00007")) == ["Unterordner", "daten.dat"]
    facts = dict(ftp.mlsd("/Sk00007"))
    assert facts["daten.dat"]["type"] == "file" and facts["daten.dat"]["size"] == "5"
    assert facts["Unterordner"]["type"] == "dir"
    assert facts["."]["type"] == "cdir" and facts[".."]["type"] == "pdir"
    lines = []
    assert ftp.retrlines("LIST /gibt/es/nicht", lines.append).startswith("226")
    assert lines == []
    ftp.quit()


def test_listings_come_in_the_clients_folder_order(service):
    """"." and ".." first, then the names without regard to case: workstations skip the
    first two lines of a listing."""
    root = service.root(1)
    for name in ("Sk00042", "Sk00003", "sk00010", "Sk99999"):
        (root / name).mkdir()
    for name in ("b.txt", "A.txt", "_x.dat", "\u00e4nderung.txt", "\u00c4pfel.txt"):
        (root / name).write_bytes(b"x")
    expected = ["A.txt", "b.txt", "Sk00003", "sk00010", "Sk00042", "Sk99999", "_x.dat",
                "\u00e4nderung.txt", "\u00c4pfel.txt"]
    ftp = connect(service, 1)
    ftp.encoding = "utf-8"
    lines = []
    ftp.retrlines("LIST /", lines.append)
    assert [line.split(None, 8)[-1] for line in lines] == [".", ".."] + expected
    assert [name for name, _ in ftp.mlsd("/")] == [".", ".."] + expected
    ftp.quit()
    listing = curl(service, 1, f"ftp://{PEER}:{service.port(1)}/").decode().splitlines()
    assert [line.split(None, 8)[-1] for line in listing] == [".", ".."] + expected


def test_windows_name_rules(service, tmp_path):
    """Trailing blanks and dots of a name are dropped; names the clients' file system
    cannot hold are refused where they would be created."""
    root = service.root(1)
    ftp = connect(service, 1)
    assert ftp.cwd("/Sk00042 ").startswith("250")
    assert ftp.pwd() == "/Sk00042"
    upload(ftp, "a.txt. ", b"0123456789abcdef")
    assert ftp.sendcmd("SIZE /Sk00042/a.txt.") == "213 16"
    assert download(ftp, "/Sk00042 ./A.TXT") == b"0123456789abcdef"
    assert ftp.mkd("/Sk00043. /neu ").startswith("/Sk00043. /neu")
    assert sorted(p.name for p in root.iterdir()) == ["Sk00042", "Sk00043"]
    assert [p.name for p in (root / "Sk00042").iterdir()] == ["a.txt"]
    assert [p.name for p in (root / "Sk00043").iterdir()] == ["neu"]

    refusals = [
        (lambda: upload(ftp, "/Sk00042/a<b.txt", b"x"), "550 Die Syntax f"),
        (lambda: upload(ftp, "/Sk00042/w*.txt", b"x", "APPE"), "550 Die Syntax f"),
        (lambda: ftp.mkd("/Sk00042/x|y"), "550 Verzeichnis kann nicht erzeugt werden"),
        (lambda: ftp.cwd('/Sk0004"2'), "550 Verzeichnis kann nicht erzeugt werden"),
        (lambda: ftp.cwd("/wer?/da"), "550 Verzeichnis kann nicht erzeugt werden"),
        (lambda: ftp.mkd("/tab\tname"), "550 Verzeichnis kann nicht erzeugt werden"),
    ]
    for call, reply in refusals:
        assert error_of(call).startswith(reply)
    assert ftp.pwd() == "/Sk00042"
    assert sorted(p.name for p in root.iterdir()) == ["Sk00042", "Sk00043"]
    assert [p.name for p in (root / "Sk00042").iterdir()] == ["a.txt"]
    ftp.quit()

    sent = tmp_path / "up.txt"
    sent.write_bytes(b"from curl")
    base = f"ftp://{PEER}:{service.port(1)}/Sk00042/"
    curl(service, 1, "-T", str(sent), base + "curl.txt..")
    assert (root / "Sk00042" / "curl.txt").read_bytes() == b"from curl"
    refused = subprocess.run(["curl", "-sS", "--ssl-reqd", "-k", "--user", f"{USER}:{PASSWORD}",
                              "-T", str(sent), base + "a%3Ab.txt"], capture_output=True)
    assert refused.returncode != 0
    lftp(service.port(1), USER, PASSWORD, f'put {sent} -o "/Sk00042/lftp.txt "')
    assert sorted(p.name for p in (root / "Sk00042").iterdir()) == ["a.txt", "curl.txt",
                                                                    "lftp.txt"]


def test_size_and_delete(service):
    root = service.root(2)
    (root / "00007").mkdir()
    (root / "00007" / "backup.zip").write_bytes(b"z" * 1000)
    ftp = connect(service, 2)
    assert ftp.sendcmd("SIZE /00007/backup.zip") == "213 1000"
    assert ftp.sendcmd("SIZE /00007/fehlt.zip") == "213 0"
    assert ftp.sendcmd("SIZE /00007") == "213 0"
    assert ftp.delete("/00007/BACKUP.zip").startswith("250")
    assert not (root / "00007" / "backup.zip").exists()
    assert ftp.delete("/00007/backup.zip").startswith("250")
    ftp.quit()


def test_make_and_remove_folders(service):
    root = service.root(3)
    ftp = connect(service, 3)
    assert ftp.mkd("/a/b/c") == "/a/b/c"
    assert (root / "a" / "b" / "c").is_dir()
    assert ftp.mkd("/a/b/c") == "/a/b/c"  # already there
    (root / "datei").write_bytes(b"x")
    assert error_of(ftp.mkd, "/datei/sub") == "550 Verzeichnis kann nicht erzeugt werden"
    assert error_of(ftp.sendcmd, "XMKD /datei/sub") == "551 Verzeichnis kann nicht erzeugt werden"
    assert error_of(ftp.rmd, "/a") == "550 Verzeichnis kann nicht entfernt werden"
    assert error_of(ftp.sendcmd, "XRMD /a") == "551 Verzeichnis kann nicht entfernt werden"
    assert error_of(ftp.rmd, "/fehlt") == "550 Verzeichnis kann nicht entfernt werden"
    assert error_of(ftp.rmd, "/") == "550 Verzeichnis kann nicht entfernt werden"
    assert (root / "a" / "b").is_dir() and root.is_dir()
    for folder in ("/A/B/C", "/a/b", "/a"):
        assert ftp.rmd(folder).startswith("250")
    assert not (root / "a").exists()
    ftp.quit()


def test_paths_never_lead_out_of_the_root(service, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "secret.txt").write_bytes(b"secret")
    root = service.root(1)
    os.symlink(outside, root / "Ausgang")
    (root / "innen.txt").write_bytes(b"innen")
    ftp = connect(service, 1)
    assert ftp.cwd("../../..") == '250 "/" is the current directory.'
    assert download(ftp, "/../../innen.txt") == b"innen"
    assert error_of(download, ftp, "/../../etc/passwd").startswith("550")
    assert error_of(download, ftp, "..\\..\\etc\\passwd").startswith("550")
    for path in ("/Ausgang/secret.txt", "/ausgang/SECRET.TXT"):
        assert error_of(download, ftp, path).startswith("550")
        assert error_of(upload, ftp, path, b"x").startswith("550")
        assert error_of(ftp.delete, path).startswith("550")
        assert ftp.sendcmd("SIZE " + path) == "213 0"
    for call in (ftp.cwd, ftp.mkd):
        assert error_of(call, "/ausgang/neu").startswith("550")
    assert error_of(ftp.rmd, "/Ausgang").startswith("550")
    assert error_of(ftp.nlst, "/Ausgang").startswith("550")
    assert os.listdir(outside) == ["secret.txt"]
    assert (outside / "secret.txt").read_bytes() == b"secret"
    ftp.quit()


def start_download(service, server, name):
    """A new 32 MiB file below the server's root, and a client whose RETR of it has taken
    only the first bytes: the server holds the file until the rest is read. Returns the
    client, its data connection, the bytes received and the file's content."""
    data = os.urandom(32 * 1024 * 1024)
    (service.root(server) / name).write_bytes(data)
    ftp = connect(service, server)
    conn = ftp.transfercmd("RETR " + name)
    received = bytearray()
    while len(received) < 65536:
        received += conn.recv(65536 - len(received))
    return ftp, conn, received, data


def finish_download(ftp, conn, received):
    while chunk := conn.recv(1 << 20):
        received += chunk
    conn.unwrap()
    conn.close()
    assert ftp.voidresp().startswith("226")
    return received


def test_a_file_in_transfer_is_held_exclusively(service):
    root = service.root(4)
    first, conn, received, data = start_download(service, 4, "bild.iso")
    second = connect(service, 4)
    assert error_of(download, second, "bild.iso").startswith("550")
    assert error_of(second.sendcmd, "SIZE bild.iso").startswith("550")
    assert error_of(upload, second, "bild.iso", b"x").startswith("550")
    assert second.delete("bild.iso").startswith("250")
    assert (root / "bild.iso").exists()
    assert finish_download(first, conn, received) == data
    assert second.sendcmd("SIZE bild.iso") == f"213 {len(data)}"
    first.quit()
    second.quit()


def reset(conn):
    """Closes a data connection without the TLS close, as a crashed client would."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    conn.close()


def test_broken_transfers_leave_the_file_closed_and_the_connection_usable(service):
    root = service.root(1)
    ftp, conn, _, data = start_download(service, 1, "gross.bin")
    reset(conn)
    assert error_of(ftp.voidresp).startswith("426")
    assert ftp.sendcmd("SIZE gross.bin") == f"213 {len(data)}"
    assert download(ftp, "gross.bin") == data

    conn = ftp.transfercmd("STOR neu.bin")
    conn.sendall(b"x" * 8 * 1024 * 1024)
    reset(conn)
    assert error_of(ftp.voidresp).startswith("426")
    assert ftp.sendcmd("SIZE neu.bin").startswith("213")
    assert upload(ftp, "neu.bin", b"ganz").startswith("226")
    assert (root / "neu.bin").read_bytes() == b"ganz"
    ftp.quit()

    # A download the client breaks off with ABOR while the server waits on it.
    ftp, conn, _, data = start_download(service, 1, "abgebrochen.bin")
    ftp.putcmd("ABOR")
    assert ftp.getmultiline().startswith("426")
    assert ftp.getmultiline().startswith("226")
    conn.close()
    assert ftp.sendcmd("SIZE abgebrochen.bin") == f"213 {len(data)}"
    assert download(ftp, "abgebrochen.bin") == data
    ftp.quit()


def test_binary_without_a_type_command(service):
    """Workstations that never send TYPE get their ZIP and data files unchanged."""
    data = b"PK\x03\x04\r\n\n\r\x1a" * 5000
    (service.root(2) / "alt.zip").write_bytes(data)
    ftp = connect(service, 2)  # sends no TYPE; the transfers below neither
    received = retrieve_in_current_type(ftp, "alt.zip")
    store_in_current_type(ftp, "neu.zip", data)
    assert received == data
    assert (service.root(2) / "neu.zip").read_bytes() == data
    ftp.quit()


def test_ascii_mode_keeps_the_clients_crlf_text(service, tmp_path):
    """TYPE A stores what the workstation sends and sends CR LF files back unchanged."""
    text = b"a\r\nb\r\nc\n"
    folder = service.root(1) / "Sk00003"
    folder.mkdir()
    ftp = connect(service, 1)
    ftp.sendcmd("TYPE A")
    store_in_current_type(ftp, "/Sk00003/ftplib.txt", text)
    assert (folder / "ftplib.txt").read_bytes() == text
    # CR LF unchanged, the bare LF as CR LF
    assert retrieve_in_current_type(ftp, "/Sk00003/ftplib.txt") == b"a\r\nb\r\nc\r\n"
    ftp.sendcmd("TYPE I")
    assert ftp.sendcmd("SIZE /Sk00003/ftplib.txt") == "213 8"
    assert download(ftp, "/Sk00003/ftplib.txt") == text
    ftp.quit()

    sent = tmp_path / "curl.txt"
    sent.write_bytes(b"x\ny\n")  # curl sends each line end of a local file as CR LF
    base = f"ftp://{PEER}:{service.port(1)}/Sk00003/"
    curl(service, 1, "--use-ascii", "-T", str(sent), base)
    assert (folder / "curl.txt").read_bytes() == b"x\r\ny\r\n"
    # curl turns each CR LF it receives into its local LF: one CR LF per line came.
    (folder / "crlf.txt").write_bytes(b"x\r\ny\r\n")
    assert curl(service, 1, "--use-ascii", base + "crlf.txt") == b"x\ny\n"

    lftp(service.port(1), USER, PASSWORD, f"put -a {sent} -o /Sk00003/lftp.txt")
    assert (folder / "lftp.txt").read_bytes() == b"x\r\ny\r\n"


def test_concurrent_transfers_on_all_servers(service):
    payloads = {(server, f"c{i}.bin"): os.urandom(1024 * 1024 + i)
                for server in SERVERS for i in range(3)}
    errors = []

    def round_trip(server, name, data):
        try:
            ftp = connect(service, server)
            ftp.cwd("/Sk00001")
            upload(ftp, name, data)
            assert download(ftp, name) == data
            ftp.quit()
        except Exception as error:  # reported below
            errors.append(f"{server} {name}: {error!r}")

    threads = [threading.Thread(target=round_trip, args=(server, name, data))
               for (server, name), data in payloads.items()]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(120)
    assert errors == []
    for (server, name), data in payloads.items():
        assert (service.root(server) / "Sk00001" / name).read_bytes() == data


def curl(service, server, *args):
    return subprocess.run(["curl", "-sS", "--ssl-reqd", "-k", "--user", f"{USER}:{PASSWORD}",
                           "--max-time", "60", *args], check=True, capture_output=True).stdout


def test_curl_as_a_workstation(service, tmp_path):
    sent = tmp_path / "up.bin"
    sent.write_bytes(os.urandom(3 * 1024 * 1024))
    for server in (1, 4):
        base = f"ftp://{PEER}:{service.port(server)}"
        curl(service, server, "-T", str(sent), base + "/Sk00005/", "--ftp-create-dirs")
        assert (service.root(server) / "Sk00005" / "up.bin").read_bytes() == sent.read_bytes()
        curl(service, server, "-T", str(sent), base + "/Sk00005/up.bin", "--append")
        assert (service.root(server) / "Sk00005" / "up.bin").read_bytes() == \
            sent.read_bytes() * 2
        assert curl(service, server, base + "/sk00005/UP.bin") == sent.read_bytes() * 2
        listing = curl(service, server, base + "/Sk00005/").decode().splitlines()
        assert [line.split()[-1] for line in listing if line.startswith("-")] == ["up.bin"]
        assert curl(service, server, "--list-only", base + "/Sk00005/").split() == [b"up.bin"]
        curl(service, server, base + "/", "-Q", "DELE /Sk00005/up.bin")
        assert not (service.root(server) / "Sk00005" / "up.bin").exists()


def test_lftp_as_a_workstation(service, tmp_path):
    source = tmp_path / "quelle"
    random_tree(source, 100000)
    back = tmp_path / "zurueck"
    lftp(service.port(1), USER, PASSWORD,
         f"mirror -R {source} /Sk00009; mirror /Sk00009 {back}; rm /Sk00009/file0.bin")
    assert tree_digest(back) == tree_digest(source)
    assert tree_digest(service.root(1) / "Sk00009") == tree_digest(source, skip=("file0.bin",))


def test_stop_ends_open_sessions(installed_template, tmp_path):
    running = prepared_service(installed_template, tmp_path)
    running.process.start()
    _, conn, _, _ = start_download(running, 4, "bild.iso")
    idle = connect(running, 2)
    assert running.process.stop() == 0
    assert log_messages(running.folder)[-1] == "Skribolantium Service wird beendet"
    with pytest.raises((EOFError, OSError, ftplib.Error)):
        idle.sendcmd("NOOP")
    conn.close()


def test_a_busy_ftp_port_ends_the_start(installed_template, tmp_path):
    prepared = prepared_service(installed_template, tmp_path)
    with socket.socket(socket.AF_INET6) as busy:
        busy.bind(("::", prepared.port(2)))
        busy.listen()
        assert prepared.process.start().wait() != 0
    assert "Skribolantium Service gestartet" not in log_messages(prepared.folder)
