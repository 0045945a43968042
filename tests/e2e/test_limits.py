"""End-to-end tests of what keeps one client from shutting out the others: the installed
service runs with the descriptor limit a service manager gives by default (1,024), and
hostile clients hold connections, drip requests, stay silent or guess passwords."""

import ftplib
import io
import resource
import selectors
import socket
import ssl
import threading
import time

import pytest

from conftest import (CONFIG_FILE, https_command, log_messages, read_ini, read_log,
                      request_bytes, tls_connect)
from test_ftp_service import PASSWORD, USER, prepared_service

DESCRIPTOR_LIMIT = 1024
HOSTILE = 2000            # connections the hostile address holds
PER_ADDRESS = 64          # what one address may hold on one port
ATTACKER = "127.0.0.2"    # the other client comes from 127.0.0.1
FTP_SERVER = 2            # accepts logins on a plain connection


@pytest.fixture(scope="module")
def limited_service(installed_template, tmp_path_factory):
    # This test process holds the hostile connections itself.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 3 * HOSTILE)), hard))
    if resource.getrlimit(resource.RLIMIT_NOFILE)[0] < HOSTILE + 100:
        pytest.skip("this process may not open enough descriptors")
    running = prepared_service(installed_template, tmp_path_factory.mktemp("limits"))
    running.http_port = int(read_ini(running.folder / CONFIG_FILE)["Ports"]["Http"])
    running.process.start(descriptor_limit=DESCRIPTOR_LIMIT)
    assert running.process.running(), running.process.stderr()
    yield running
    assert running.process.stop() == 0


def hold_connections(port, count):
    sockets = []
    for _ in range(count):
        sock = socket.socket()
        sock.settimeout(10)
        sock.bind((ATTACKER, 0))
        sock.connect(("127.0.0.1", port))
        sockets.append(sock)
    return sockets


def first_bytes(sockets, wait=5.0):
    """What each socket has received within `wait` (b"" once closed, None if nothing)."""
    received = {sock: None for sock in sockets}
    with selectors.DefaultSelector() as selector:
        for sock in sockets:
            selector.register(sock, selectors.EVENT_READ)
        deadline = time.monotonic() + wait
        while selector.get_map() and time.monotonic() < deadline:
            for key, _ in selector.select(timeout=max(0, deadline - time.monotonic())):
                try:
                    received[key.fileobj] = key.fileobj.recv(100)
                except ConnectionResetError:
                    received[key.fileobj] = b""
                selector.unregister(key.fileobj)
    return list(received.values())


def close_all(sockets):
    for sock in sockets:
        sock.close()


def test_one_address_holding_https_connections_does_not_shut_out_another(limited_service):
    hostile = hold_connections(limited_service.http_port, HOSTILE)
    try:
        started = time.monotonic()
        status, body = https_command(limited_service.http_port, "/")
        assert (status, body) == (200, b"Status=0")
        assert time.monotonic() - started < 1.0
        # Those beyond the limit were closed at once, without a byte.
        assert first_bytes(hostile).count(b"") >= HOSTILE - PER_ADDRESS
    finally:
        close_all(hostile)


def test_one_address_holding_ftp_connections_does_not_shut_out_another(limited_service):
    port = limited_service.port(FTP_SERVER)
    hostile = hold_connections(port, HOSTILE)
    try:
        started = time.monotonic()
        ftp = ftplib.FTP(timeout=30)
        ftp.connect("127.0.0.1", port)
        ftp.login(USER, PASSWORD)
        assert time.monotonic() - started < 1.0
        ftp.quit()
        replies = first_bytes(hostile)
        assert sum(1 for reply in replies if reply and reply.startswith(b"220")) == PER_ADDRESS
        refused = [reply for reply in replies if reply and reply.startswith(b"421")]
        assert len(refused) == HOSTILE - PER_ADDRESS
    finally:
        close_all(hostile)


def closed_by_server(sock):
    sock.setblocking(False)
    try:
        return sock.recv(1) == b""
    except (ssl.SSLWantReadError, BlockingIOError):
        return False
    except (ConnectionError, ssl.SSLError):
        return True
    finally:
        sock.setblocking(True)


DRIP_HEAD = request_bytes("/")
DRIP_BODY = request_bytes("/", method="POST", body=b"x" * 1000)


@pytest.mark.parametrize("sent_at_once, dripped", [
    (DRIP_HEAD[:20], DRIP_HEAD[20:-2] * 10),        # a head that never ends
    (DRIP_BODY[:-1000], DRIP_BODY[-1000:]),         # a body far below the minimum rate
], ids=["head", "body"])
def test_a_dripping_request_is_cut_off(limited_service, sent_at_once, dripped):
    sock = tls_connect(limited_service.http_port)
    started = time.monotonic()
    sock.sendall(sent_at_once)
    closed = False
    for byte in dripped[:40]:  # one byte a second: longer than any deadline allows
        time.sleep(1)
        if closed_by_server(sock):
            closed = True
            break
        try:
            sock.sendall(bytes([byte]))
        except (ConnectionError, ssl.SSLError):
            closed = True
            break
    elapsed = time.monotonic() - started
    sock.close()
    assert closed
    assert elapsed < 30  # the idle time-out alone would allow 60 s for every byte


def test_a_session_without_login_is_closed_after_a_minute(limited_service):
    port = limited_service.port(FTP_SERVER)
    silent = socket.create_connection(("127.0.0.1", port), timeout=120)
    chatty = socket.create_connection(("127.0.0.1", port), timeout=120)
    started = time.monotonic()
    assert silent.recv(100).startswith(b"220")
    assert chatty.recv(100).startswith(b"220")

    def keep_talking():  # activity does not extend the time to log in
        try:
            while True:
                chatty.sendall(b"NOOP\r\n")
                if b"421" in chatty.recv(100):
                    return time.monotonic() - started
                time.sleep(5)
        except OSError:
            return None
    results = {}
    talker = threading.Thread(target=lambda: results.update(chatty=keep_talking()))
    talker.start()
    assert silent.recv(100).startswith(b"421")
    silent_elapsed = time.monotonic() - started
    talker.join()
    assert 50 < silent_elapsed < 90
    assert results["chatty"] is not None and 50 < results["chatty"] < 90
    silent.close()
    chatty.close()


def test_failed_logins_wait_and_the_right_password_still_works(limited_service):
    port = limited_service.port(FTP_SERVER)

    def timed_login(password, source="127.0.0.3"):
        ftp = ftplib.FTP(timeout=30, source_address=(source, 0))
        ftp.connect("127.0.0.1", port)
        started = time.monotonic()
        try:
            ftp.login(USER, password)
            return True, time.monotonic() - started
        except ftplib.error_perm as error:
            assert str(error).startswith("530")
            return False, time.monotonic() - started
        finally:
            ftp.close()

    accepted, elapsed = timed_login("wrong")
    assert not accepted and elapsed >= 0.9
    # Ten more failures within the minute, side by side: the address now waits longer.
    threads = [threading.Thread(target=timed_login, args=("wrong",)) for _ in range(10)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    accepted, elapsed = timed_login("wrong")
    assert not accepted and elapsed >= 4
    assert timed_login(PASSWORD)[0]
    # Another address is not held up by that one.
    accepted, elapsed = timed_login("wrong", source="127.0.0.4")
    assert not accepted and elapsed < 4


def test_restart_past_the_end_is_refused(limited_service):
    root = limited_service.root(FTP_SERVER)
    ftp = ftplib.FTP(timeout=30)
    ftp.connect("127.0.0.1", limited_service.port(FTP_SERVER))
    ftp.login(USER, PASSWORD)
    ftp.storbinary("STOR klein.bin", io.BytesIO(b"abc"))
    for transfer in [lambda: ftp.storbinary("STOR klein.bin", io.BytesIO(b"xyz"),
                                            rest=10995116277760),
                     lambda: ftp.retrbinary("RETR klein.bin", io.BytesIO().write, rest=4)]:
        with pytest.raises(ftplib.error_perm, match="^550"):
            transfer()
    assert (root / "klein.bin").read_bytes() == b"abc"
    ftp.quit()


def test_a_cr_in_a_name_does_not_reach_the_log(limited_service):
    # Uploads refuse a name with a control character; a file that a local account put
    # into the root can still carry one, and its download names it in the log.
    name = "crlog\rFAKE LOG LINE"
    (limited_service.root(FTP_SERVER) / name).write_bytes(b"x")
    ftp = ftplib.FTP(timeout=30)
    ftp.connect("127.0.0.1", limited_service.port(FTP_SERVER))
    ftp.login(USER, PASSWORD)
    # ftplib refuses to send a CR inside a command; a hostile client does not.
    ftp.sock.sendall(b"STOR crlog\rFAKE LOG LINE\r\n")
    with pytest.raises(ftplib.error_perm, match="^550"):
        ftp.getresp()
    host, data_port = ftp.makepasv()
    data = socket.create_connection((host, data_port), timeout=30)
    ftp.sock.sendall(b"RETR crlog\rFAKE LOG LINE\r\n")
    assert ftp.getresp().startswith("150")
    assert data.recv(16) == b"x"
    data.close()
    assert ftp.voidresp().startswith("226")
    ftp.quit()
    log = read_log(limited_service.folder)
    assert "\rFAKE LOG LINE" not in log
    assert any(line.startswith("Liefere ") and "crlog?FAKE LOG LINE an " in line
               for line in log_messages(limited_service.folder))
