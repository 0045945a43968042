"""End-to-end tests of the FTP engine: a small program serves a folder through it, and
real clients (Python's ftplib, curl, lftp) talk to it over TLS."""

import io
import os
import shutil
import socket
import ssl
import subprocess
import threading
import time
import ftplib
from pathlib import Path

import pytest

from conftest import FTPS, lftp, random_tree, tree_digest

BUILD_DIR = Path(os.environ.get("SKR_BUILD_DIR", "build")).resolve()
SERVER_PROGRAM = BUILD_DIR / "tests" / "ftp-folder-server"
REPO = Path(__file__).resolve().parents[2]
PASS_PHRASE = "m3+q8W"
USER, PASSWORD = "tester", "secret"


class FolderServer:
    def __init__(self, root, certs, require_tls, data_timeout=None):
        self.root = root
        extra = [] if data_timeout is None else [str(data_timeout)]
        self.process = subprocess.Popen(
            [str(SERVER_PROGRAM), "0", str(root), str(certs / "skribolantium.crt"),
             str(certs / "skribolantium.key"), PASS_PHRASE, "1" if require_tls else "0"]
            + extra, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert line.startswith("listening "), line
        self.port = int(line.split()[1])

    def stop(self):
        self.process.terminate()
        assert self.process.wait(timeout=10) == 0


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("ftpcerts")
    subprocess.run([str(REPO / "scripts" / "make-certs"), str(folder)], check=True)
    return folder / "Zertifikate"


@pytest.fixture(scope="module")
def server(tmp_path_factory, certs):
    root = tmp_path_factory.mktemp("ftproot")
    folder_server = FolderServer(root, certs, require_tls=True)
    yield folder_server
    folder_server.stop()


@pytest.fixture
def root(server):
    """The served folder, emptied for each test."""
    for entry in server.root.iterdir():
        if entry.is_dir() and not entry.is_symlink():
            shutil.rmtree(entry)
        else:
            entry.unlink()
    return server.root


def client_context():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def connect(server, host="127.0.0.1", login=True):
    ftp = FTPS(context=client_context(), timeout=20)
    ftp.connect(host, server.port)
    if login:
        ftp.login(USER, PASSWORD)
        ftp.prot_p()
    return ftp


@pytest.fixture
def ftp(server, root):
    client = connect(server)
    yield client
    client.close()


def download(ftp, name):
    out = io.BytesIO()
    ftp.retrbinary("RETR " + name, out.write)
    return out.getvalue()


def error_of(call, *args):
    with pytest.raises(ftplib.Error) as caught:
        call(*args)
    return str(caught.value)


def test_binary_upload_and_download_round_trip(ftp, root):
    data = os.urandom(3 * 1024 * 1024 + 17)
    assert ftp.storbinary("STOR big.bin", io.BytesIO(data)).startswith("226")
    assert (root / "big.bin").read_bytes() == data
    assert download(ftp, "big.bin") == data
    assert ftp.size("big.bin") == len(data)


def test_ascii_type_keeps_crlf_and_sends_bare_lf_as_crlf(ftp, root):
    ftp.storlines("STOR text.txt", io.BytesIO(b"one\r\ntwo\n"))  # sends CR LF lines
    assert (root / "text.txt").read_bytes() == b"one\r\ntwo\r\n"
    (root / "mixed.txt").write_bytes(b"a\nb\r\nc\rd\n")
    out = io.BytesIO()
    ftp.sendcmd("TYPE A")
    with ftp.transfercmd("RETR mixed.txt") as conn:
        while chunk := conn.recv(8192):
            out.write(chunk)
        conn.unwrap()
    ftp.voidresp()
    assert out.getvalue() == b"a\r\nb\r\nc\rd\r\n"


def test_append_and_restart(ftp, root):
    ftp.storbinary("STOR log.txt", io.BytesIO(b"first,"))
    ftp.storbinary("APPE log.txt", io.BytesIO(b"second"))
    assert (root / "log.txt").read_bytes() == b"first,second"

    out = io.BytesIO()
    ftp.retrbinary("RETR log.txt", out.write, rest=6)
    assert out.getvalue() == b"second"

    ftp.storbinary("STOR log.txt", io.BytesIO(b"SECOND"), rest=6)
    assert (root / "log.txt").read_bytes() == b"first,SECOND"

    # At the end is a plain append; past it would leave a hole, and is refused.
    ftp.storbinary("STOR log.txt", io.BytesIO(b"!"), rest=12)
    assert (root / "log.txt").read_bytes() == b"first,SECOND!"
    past_end = [lambda: ftp.retrbinary("RETR log.txt", io.BytesIO().write, rest=10995116277760),
                lambda: ftp.storbinary("STOR log.txt", io.BytesIO(b"abc"), rest=14)]
    for transfer in past_end:
        with pytest.raises(ftplib.error_perm, match="^550 .*beyond the end"):
            transfer()
    assert (root / "log.txt").read_bytes() == b"first,SECOND!"
    ftp.voidcmd("NOOP")


def test_folders_files_and_their_errors(ftp, root):
    assert ftp.mkd("a") == "/a"
    assert ftp.sendcmd("XMKD a/b").startswith('257 "/a/b"')
    assert error_of(ftp.mkd, "missing/x").startswith("550 Cannot create folder")
    assert error_of(ftp.sendcmd, "XMKD missing/x").startswith("551 Cannot create folder")
    assert ftp.cwd("a") == '250 "/a" is the current directory.'
    assert ftp.pwd() == "/a"
    ftp.storbinary("STOR b/f.txt", io.BytesIO(b"x"))
    assert (root / "a" / "b" / "f.txt").read_bytes() == b"x"
    assert error_of(ftp.rmd, "b").startswith("550 Cannot remove folder")
    assert error_of(ftp.sendcmd, "XRMD b").startswith("551 Cannot remove folder")
    assert ftp.delete("b/f.txt").startswith("250")
    assert error_of(ftp.delete, "b/f.txt").startswith("550 Cannot delete")
    assert ftp.rmd("/a/b").startswith("250")
    assert ftp.sendcmd("CDUP") == '250 "/" is the current directory.'
    assert error_of(ftp.cwd, "nothing").startswith("550")
    assert ftp.pwd() == "/"
    assert error_of(ftp.size, "nothing") == "550 File size not available."
    assert error_of(ftp.retrbinary, "RETR nothing", print).startswith("550 Cannot open /nothing")
    assert error_of(ftp.storbinary, "STOR no/such/file", io.BytesIO(b"x")).startswith("550")
    assert error_of(ftp.storbinary, "APPE absent", io.BytesIO(b"x")).startswith("550")
    assert not (root / "absent").exists()


def test_listings(ftp, root):
    (root / "folder").mkdir()
    (root / "file.txt").write_bytes(b"12345")
    assert sorted(ftp.nlst()) == ["file.txt", "folder"]
    lines = []
    ftp.retrlines("LIST -la", lines.append)
    assert sorted(line[0] for line in lines) == ["-", "d"]
    file_line = next(line for line in lines if line.endswith(" file.txt"))
    assert file_line.split()[4] == "5"
    facts = dict(ftp.mlsd())
    assert facts["file.txt"]["type"] == "file" and facts["file.txt"]["size"] == "5"
    assert facts["folder"]["type"] == "dir"
    assert len(facts["file.txt"]["modify"]) == 14
    assert ftp.sendcmd("MLST file.txt").splitlines()[1].startswith(" type=file;size=5;")
    assert error_of(ftp.sendcmd, "MLST nothing").startswith("550")
    assert ftp.nlst("folder") == []


def test_names_that_are_not_utf8_are_read_as_windows_1252(ftp, root):
    ftp.encoding = "latin-1"  # sends the bytes of "Müller" as Windows-1252
    ftp.storbinary("STOR M\u00fcller.txt", io.BytesIO(b"x"))
    assert (root / "M\u00fcller.txt").exists()
    ftp.encoding = "utf-8"
    assert ftp.nlst() == ["M\u00fcller.txt"]


def test_unique_store_announces_its_name(ftp, root):
    (root / "sub").mkdir()
    ftp.cwd("sub")
    host, port = ftplib.parse227(ftp.sendcmd("PASV"))
    raw = socket.create_connection((host, port), timeout=20)
    ftp.putcmd("STOU")
    announcement = ftp.getresp()
    conn = ftp.context.wrap_socket(raw, server_hostname=host, session=ftp.sock.session)
    conn.sendall(b"unique")
    conn.unwrap()
    conn.close()
    assert ftp.voidresp().startswith("226")
    names = os.listdir(root / "sub")
    assert len(names) == 1 and len(names[0]) == 12 and names[0].startswith("Temp")
    int(names[0][4:], 16)
    assert announcement == "150 FILE: /sub/" + names[0]
    assert (root / "sub" / names[0]).read_bytes() == b"unique"


def test_protocol_texts(ftp):
    assert ftp.welcome == "220 Indy FTP Server ready."
    assert ftp.sendcmd("SYST") == "215 Windows_NT"
    feat = ftp.sendcmd("FEAT")
    for feature in ["UTF8", "SIZE", "MLST type*;size*;modify*;", "REST STREAM", "AUTH TLS",
                    "PBSZ", "PROT", "EPSV", "EPRT"]:
        assert "\n " + feature + "\n" in feat
    assert error_of(ftp.sendcmd, "FOO bar") == "500 Syntax error, command unrecognized."
    assert error_of(ftp.sendcmd, "SITE CHMOD 777 x") == "500 Invalid SITE command."
    assert ftp.sendcmd("HELP").startswith("214-Help follows")
    for verb in ["RNFR a", "RNTO b", "MDTM a", "MFMT 20200101000000 a", "XCRC a", "XMD5 a",
                 "XSHA1 a", "HASH a"]:
        assert error_of(ftp.sendcmd, verb).startswith("550"), verb
    for command in ["OPTS UTF8 ON", "TYPE I", "MODE S", "STRU F", "NOOP", "ALLO 10"]:
        assert ftp.sendcmd(command)[0] == "2", command
    assert error_of(ftp.sendcmd, "TYPE E").startswith("504")
    assert error_of(ftp.sendcmd, "REST x").startswith("501")
    assert ftp.sendcmd("ABOR").startswith("225")


def test_login_rules(server, root):
    ftp = connect(server, login=False)
    ftp.auth()
    assert error_of(ftp.sendcmd, "PASS " + PASSWORD).startswith("503")
    assert error_of(ftp.sendcmd, "CWD /").startswith("530")
    assert error_of(ftp.login, USER, "SECRET").startswith("530")
    assert ftp.login(USER, PASSWORD).startswith("230")
    ftp.close()


def test_plain_login_is_refused_when_tls_is_required(server):
    plain = ftplib.FTP(timeout=20)
    plain.connect("127.0.0.1", server.port)
    assert error_of(plain.sendcmd, "USER " + USER).startswith("421")
    with pytest.raises((EOFError, OSError)):
        plain.sendcmd("NOOP")
    plain.close()


def test_failed_tls_handshake_ends_only_its_session(server, root):
    with socket.create_connection(("127.0.0.1", server.port), timeout=20) as raw:
        assert raw.recv(100).startswith(b"220")
        raw.sendall(b"AUTH TLS\r\n")
        assert raw.recv(100).startswith(b"234")
        raw.sendall(b"this is not a client hello\r\n" * 4)
        assert raw.recv(100) == b""
    ftp = connect(server)
    assert ftp.sendcmd("NOOP").startswith("200")
    ftp.quit()


def test_paths_stay_inside_the_served_folder(ftp, root, tmp_path):
    (tmp_path / "secret.txt").write_bytes(b"secret")
    os.symlink(tmp_path, root / "escape")
    assert ftp.cwd("../../..") == '250 "/" is the current directory.'
    assert error_of(ftp.retrbinary, "RETR /../../etc/passwd", print).startswith("550")
    assert error_of(ftp.retrbinary, "RETR ..\\..\\etc\\passwd", print).startswith("550")
    assert error_of(ftp.retrbinary, "RETR /escape/secret.txt", print).startswith("550 Access denied")
    assert error_of(ftp.storbinary, "STOR /escape/new.txt", io.BytesIO(b"x")).startswith("550")
    assert not (tmp_path / "new.txt").exists()
    (root / "inside.txt").write_bytes(b"in")
    assert download(ftp, "/../inside.txt") == b"in"


def test_passive_extended_and_active_modes(ftp, root):
    (root / "f.bin").write_bytes(b"data" * 1000)
    assert ftp.sendcmd("PASV").startswith("227 Entering Passive Mode (127,0,0,1,")
    ftp.af = socket.AF_INET6  # makes ftplib use EPSV on this IPv4 connection
    assert download(ftp, "f.bin") == b"data" * 1000
    ftp.af = socket.AF_INET
    ftp.set_pasv(False)  # PORT
    assert download(ftp, "f.bin") == b"data" * 1000
    ftp.set_pasv(True)
    # No connections to third parties (FTP bounce).
    assert error_of(ftp.sendcmd, "PORT 192,0,2,7,0,21").startswith("500")
    assert error_of(ftp.sendcmd, "EPRT |1|192.0.2.7|21|").startswith("500")
    # Nor to the client's own system services.
    assert error_of(ftp.sendcmd, "PORT 127,0,0,1,0,25").startswith("500")
    assert error_of(ftp.sendcmd, "EPRT |1|127.0.0.1|443|").startswith("500")
    assert error_of(ftp.sendcmd, "PORT 127,0,0,1,3,255").startswith("500")  # 1023
    assert ftp.sendcmd("EPRT |1|127.0.0.1|2121|").startswith("200")


def test_plain_connections_where_tls_is_optional(tmp_path, certs):
    (tmp_path / "plain.txt").write_bytes(b"plain")
    optional = FolderServer(tmp_path, certs, require_tls=False)
    try:
        plain = ftplib.FTP(timeout=20)
        plain.connect("127.0.0.1", optional.port)
        plain.login(USER, PASSWORD)
        assert download(plain, "plain.txt") == b"plain"
        assert error_of(plain.sendcmd, "PROT P").startswith("503")
        # A session still open when the server stops is ended, and the program exits.
        plain.sendcmd("PASV")
    finally:
        optional.stop()
    with pytest.raises((EOFError, OSError)):
        plain.sendcmd("NOOP")


def test_ipv6(server, root):
    if not socket.has_ipv6:
        pytest.skip("no IPv6")
    (root / "six.txt").write_bytes(b"six")
    ftp = connect(server, host="::1")
    assert error_of(ftp.sendcmd, "PASV").startswith("500")
    assert download(ftp, "six.txt") == b"six"  # EPSV, as ftplib uses on IPv6
    ftp.set_pasv(False)  # EPRT
    assert download(ftp, "six.txt") == b"six"
    ftp.quit()


def test_data_connections_resume_the_control_tls_session(ftp, root):
    (root / "r.txt").write_bytes(b"resumed")
    ftp.sendcmd("NOOP")  # lets TLS 1.3 session tickets arrive on the control connection
    session = ftp.sock.session
    host, port = ftplib.parse227(ftp.sendcmd("PASV"))
    raw = socket.create_connection((host, port), timeout=20)
    ftp.putcmd("RETR r.txt")
    assert ftp.getresp().startswith("150")
    conn = ftp.context.wrap_socket(raw, session=session)
    data = b""
    while chunk := conn.recv(100):
        data += chunk
    reused = conn.session_reused
    conn.close()
    assert ftp.voidresp().startswith("226")
    assert data == b"resumed"
    assert reused


def steal_data_connection(thief, host, port, upload):
    """Another logged-in client of the same address takes the data port first, with a TLS
    session of its own; returns what it received."""
    received = []

    def take():
        raw = socket.create_connection((host, port), timeout=20)
        try:
            conn = thief.context.wrap_socket(raw, session=thief.sock.session)
            if upload:
                conn.sendall(b"forged")
            while chunk := conn.recv(100):
                received.append(chunk)
        except (OSError, ssl.SSLError):
            pass
        finally:
            raw.close()

    worker = threading.Thread(target=take)
    worker.start()
    return worker, received


@pytest.mark.parametrize("command", ["RETR secret.txt", "STOR secret.txt"])
def test_a_data_connection_of_another_client_is_refused(server, ftp, root, command):
    (root / "secret.txt").write_bytes(b"secret")
    thief = connect(server)
    try:
        thief.sendcmd("NOOP")  # its session tickets arrive
        host, port = ftplib.parse227(ftp.sendcmd("PASV"))
        worker, received = steal_data_connection(thief, host, port, command.startswith("STOR"))
        time.sleep(0.3)  # the thief is first in the port's queue
        ftp.putcmd(command)
        assert ftp.getresp().startswith("150")
        with pytest.raises(ftplib.error_temp, match="^425"):
            ftp.voidresp()
        worker.join(timeout=20)
        assert b"".join(received) == b""
        # STOR empties the file before its data connection opens; the forged bytes never
        # reach it.
        left = b"secret" if command.startswith("RETR") else b""
        assert (root / "secret.txt").read_bytes() == left
        # The rightful client goes on with a new data connection.
        assert download(ftp, "secret.txt") == left
    finally:
        thief.close()


def test_a_passive_port_takes_one_connection_and_closes_unused(tmp_path, certs):
    (tmp_path / "f.txt").write_bytes(b"f")
    quick = FolderServer(tmp_path, certs, require_tls=True, data_timeout=2)
    try:
        ftp = connect(quick)
        conn = ftp.transfercmd("RETR f.txt")
        host, port = conn.getpeername()[:2]
        assert conn.recv(10) == b"f"
        conn.close()
        assert ftp.voidresp().startswith("226")
        with pytest.raises(ConnectionRefusedError):  # used once: closed
            socket.create_connection((host, port), timeout=5)
        host, port = ftplib.parse227(ftp.sendcmd("PASV"))
        time.sleep(3.5)
        with pytest.raises(ConnectionRefusedError):  # never used: closed in time
            socket.create_connection((host, port), timeout=5)
        assert ftp.sendcmd("NOOP").startswith("200")
        assert download(ftp, "f.txt") == b"f"
        ftp.quit()
    finally:
        quick.stop()


def test_failed_upload_leaves_the_connection_usable(ftp, root):
    conn, _ = ftp.ntransfercmd("STOR broken.bin")
    # More than the socket buffers hold, so the server is reading when the cut comes.
    conn.sendall(b"x" * 8 * 1024 * 1024)
    # Cut the data connection without the TLS close: the server must not call it complete.
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    conn.close()
    assert error_of(ftp.voidresp).startswith("426")
    assert ftp.sendcmd("NOOP").startswith("200")
    assert ftp.storbinary("STOR ok.bin", io.BytesIO(b"ok")).startswith("226")
    assert (root / "ok.bin").read_bytes() == b"ok"
    # The half-written file was closed: it can be replaced.
    assert ftp.storbinary("STOR broken.bin", io.BytesIO(b"whole")).startswith("226")
    assert (root / "broken.bin").read_bytes() == b"whole"


def drain_slowly(conn):
    """Reads a download as a slow client would, until the server breaks it off."""
    try:
        while conn.recv(64 * 1024):
            time.sleep(0.005)
    except (OSError, ValueError):
        pass


@pytest.mark.parametrize("command,client", [
    ("RETR big.bin", "stops reading"),
    ("RETR big.bin", "keeps reading"),
    ("STOR part.bin", "stops sending"),
])
def test_abort_breaks_off_a_running_transfer(ftp, root, command, client):
    with open(root / "big.bin", "wb") as big:
        big.truncate(1 << 30)  # far more than a transfer moves before the ABOR
    (root / "small.txt").write_bytes(b"small")
    conn, _ = ftp.ntransfercmd(command)
    if command.startswith("STOR"):
        conn.sendall(b"x" * 100_000)
    else:
        assert conn.recv(64 * 1024)
    reader = threading.Thread(target=drain_slowly, args=(conn,))
    if client == "keeps reading":
        reader.start()
    ftp.putcmd("ABOR")
    # RFC 959: the transfer is answered 426, then the ABOR 226.
    assert ftp.getmultiline().startswith("426")
    assert ftp.getmultiline().startswith("226")
    if reader.is_alive():
        reader.join(20)
    conn.close()
    assert ftp.sendcmd("NOOP").startswith("200")
    assert download(ftp, "small.txt") == b"small"
    assert ftp.sendcmd("ABOR").startswith("225")  # nothing left to abort


def test_abort_sent_as_urgent_data_on_a_plain_connection(tmp_path, certs):
    with open(tmp_path / "big.bin", "wb") as big:
        big.truncate(1 << 30)
    optional = FolderServer(tmp_path, certs, require_tls=False)
    try:
        plain = ftplib.FTP(timeout=20)
        plain.connect("127.0.0.1", optional.port)
        plain.login(USER, PASSWORD)
        conn, _ = plain.ntransfercmd("RETR big.bin")
        assert conn.recv(64 * 1024)
        assert plain.abort().startswith("426")  # "ABOR\r\n" with its last byte urgent
        assert plain.getmultiline().startswith("226")
        conn.close()
        assert plain.sendcmd("NOOP").startswith("200")
        plain.quit()
    finally:
        optional.stop()


def test_concurrent_transfers(server, root):
    payloads = {f"c{i}.bin": os.urandom(512 * 1024 + i) for i in range(6)}
    errors = []

    def round_trip(name, data):
        try:
            client = connect(server)
            client.storbinary("STOR " + name, io.BytesIO(data))
            assert download(client, name) == data
            client.quit()
        except Exception as error:  # reported below
            errors.append(f"{name}: {error!r}")

    threads = [threading.Thread(target=round_trip, args=item) for item in payloads.items()]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert errors == []
    for name, data in payloads.items():
        assert (root / name).read_bytes() == data


def curl(server, *args):
    return subprocess.run(["curl", "-sS", "--ssl-reqd", "-k", "--user", f"{USER}:{PASSWORD}",
                           "--max-time", "30", *args], check=True, capture_output=True).stdout


def test_curl(server, root, tmp_path):
    upload = tmp_path / "up.bin"
    upload.write_bytes(os.urandom(200000))
    base = f"ftp://127.0.0.1:{server.port}"
    curl(server, "-T", str(upload), base + "/dir/", "--ftp-create-dirs")
    assert (root / "dir" / "up.bin").read_bytes() == upload.read_bytes()
    assert curl(server, base + "/dir/up.bin") == upload.read_bytes()
    listing = curl(server, base + "/dir/").decode()
    assert listing.rstrip().endswith(" up.bin")
    assert curl(server, "--list-only", base + "/dir/").split() == [b"up.bin"]


def test_lftp_mirror(server, root, tmp_path):
    source = tmp_path / "source"
    random_tree(source, 10000)
    back = tmp_path / "back"
    lftp(server.port, USER, PASSWORD, f"mirror -R {source} /copy; mirror /copy {back}")
    assert tree_digest(root / "copy") == tree_digest(source)
    assert tree_digest(back) == tree_digest(source)
