"""The HTTPS command interface of the running service, spoken over raw TLS: the
status and tenant commands with their reply bytes and their effect on the
configuration file, the parameter syntax, keep-alive, pipelining, concurrent
clients, a restart, and a start whose HTTPS server cannot be activated."""

import socket
import ssl
import threading
import time
from pathlib import Path

import pytest

from conftest import (CONFIG_FILE, STARTED_LINE, configure, free_ports, https_command,
                      log_messages, read_ini, read_response, request_bytes, resident_bytes,
                      sanitizer_build, tls_connect)

ESC = b"\x7f"
ERROR_BANNER = "******************* Fehler *********************"
START_FAILED = "Der Skribolantium-Service konnte nicht gestartet werden. Fehler: "


def tenant_sections(tenants):
    """Configuration sections for tenants [(status, name, user)], numbered from 1."""
    sections = {"Anzahl": {"Datensätze": len(tenants)}}
    for n, (status, name, user) in enumerate(tenants, start=1):
        sections[str(n)] = {"Nummer": n, "Status": status, "Bezeichnung": name, "PW": "",
                            "User": user}
    return sections


class Running:
    """A started service with its command port."""

    def __init__(self, service, folder, ports):
        self.service = service
        self.folder = Path(folder)
        self.port = ports["Http"]
        self.ports = ports

    def command(self, target, **kwargs):
        return https_command(self.port, target, **kwargs)

    def ok(self, target, **kwargs):
        status, body = self.command(target, **kwargs)
        assert status == 200, body
        return body

    def ini(self):
        return read_ini(self.folder / CONFIG_FILE)

    def file_bytes(self):
        return (self.folder / CONFIG_FILE).read_bytes()


@pytest.fixture
def start(service, program_folder, data_roots):
    """start(tenants) configures the tenant table and starts the service."""

    def starter(tenants=((0, "unbenutzt", ""),)):
        ports = dict(zip(("Http", "Ftp1", "Ftp2", "Ftp3", "Ftp4"), free_ports(5)))
        configure(program_folder, data_roots, ports=ports, extra=tenant_sections(tenants))
        service.start()
        assert service.running(), service.stderr()
        return Running(service, program_folder, ports)

    return starter


def listing(tenants, status=0):
    """The expected tenant list reply for [(status, name, pw, user)]."""
    lines = [f"Status={status}", f"Mandanten={len(tenants)}"]
    lines += [f"Mandant={n};{s};{name};{pw};{user}"
              for n, (s, name, pw, user) in enumerate(tenants, start=1)]
    return "".join(line + "\r" for line in lines).encode("cp1252")


def test_replies_without_effect(start):
    svc = start([(1, "Büro; Nord", "PC1"), (0, "unbenutzt", "")])
    ports = svc.ports
    expected_ports = (f"Ftp1={ports['Ftp1']} Ftp2={ports['Ftp2']} Ftp3={ports['Ftp3']} "
                      f"Ftp4={ports['Ftp4']}").encode()
    global_reply = (b"Status=0\rVersion=1.0.0.0\rMandanten=2\r"
                    b"Mandant=1;1;B\xfcro; Nord;;\rMandant=2;0;unbenutzt;;\r")
    before = svc.file_bytes()
    cases = [
        ("/", b"Status=0"),
        ("/Global", b"Status=0"),
        ("/unbekannt?nr=3", b"Status=0"),
        ("/global", global_reply),
        ("/x/globalx?user=egal", global_reply),
        ("/anforderung:konfiguration", b"Ready"),
        ("/anforderung:beenden", b"Ready"),
        ("/serverstatus", b"Status=0"),
        ("/ports", expected_ports),
        ("/ports/global", global_reply),  # "global" is tested first
    ]
    for target, reply in cases:
        assert svc.ok(target) == reply, target
    assert svc.file_bytes() == before


def test_methods_and_form_body(start):
    svc = start([(0, "unbenutzt", ""), (0, "unbenutzt", "")])
    status, body = svc.command("/serverstatus", method="HEAD")
    assert (status, body) == (200, b"")
    form = {"Content-Type": "application/x-www-form-urlencoded"}
    # The body, "&", then the query: here the items ..., "&" and "user=Q".
    body = svc.ok("/setmandant?@user=Q", method="POST", body="nr=2@bez=Form@status=1@",
                  headers=form)
    assert b"Mandant=2;1;Form;;Q\r" in body
    # A body of another type is not read as parameters.
    body = svc.ok("/setmandant?nr=2", method="POST", body="bez=Nein",
                  headers={"Content-Type": "text/plain"})
    assert b"Mandant=2;0;;;\r" in body


def test_neuereintrag_appends_and_saves(start):
    svc = start([(1, "A", "")] * 3)
    svc.ok("/neuereintrag")
    body = svc.ok("/neuereintrag")
    assert body == listing([(1, "A", "", "")] * 3 + [(0, "unbenutzt", "", "")] * 2)
    ini = svc.ini()
    assert ini["Anzahl"]["Datensätze"] == "5"
    for n in ("4", "5"):
        assert ini[n] == {"Nummer": n, "Status": "0", "Bezeichnung": "unbenutzt", "PW": "",
                          "User": ""}


def scrambled(pw):
    return bytes(255 - b for b in pw.encode("cp1252")).decode("cp1252")


def test_setmandant_sets_every_field_and_saves(start):
    svc = start([(0, "unbenutzt", ""), (0, "unbenutzt", "")])
    target = b"/setmandant?nr=2@status=1@bez=B" + ESC + b"FCro" + ESC + b"40Nord@pw=geh\xe9im@user=PC1"
    body = svc.ok(target)
    assert body == listing([(0, "unbenutzt", "", ""), (1, "Büro", "gehéim", "PC1")])
    # The escaped "@" split the name: "Nord" was an item of its own.
    assert svc.ini()["2"] == {"Nummer": "2", "Status": "1", "Bezeichnung": "Büro",
                              "PW": scrambled("gehéim"), "User": "PC1"}

    # Without parameters: tenant 0 is written, not listed.
    body = svc.ok("/setmandant")
    assert body.startswith(b"Status=0\rMandanten=2\r")
    assert svc.ini()["0"] == {"Nummer": "0", "Status": "0", "Bezeichnung": "", "PW": "",
                              "User": ""}


@pytest.mark.parametrize("target, message", [
    (b"/setmandant?nr=abc", b"'abc' is not a valid integer value"),
    (b"/setmandant?nr=2@status=", b"'' is not a valid integer value"),
    (b"/setmandant?nr=99999999", b"Mandant 99999999 existiert nicht"),
    (b"/setmandant?nr=-1", b"Mandant -1 existiert nicht"),
    (b"/setmandant?nr=2@pw=a\xf5b", b"Das Kennwort enth\xe4lt Zeichen"),
    (b"/changestatus1M99999999", b"Mandant 99999999 existiert nicht"),
    (b"/changestatusM2", b"'' is not a valid integer value"),
    (b"/changestatus1", b"'' is not a valid integer value"),
    (b"/changestatus1Mx", b"'x' is not a valid integer value"),
    (b"/changestatus1M2?nr=2x", b"'2x' is not a valid integer value"),
])
def test_bad_input_is_refused_without_change(start, target, message):
    svc = start([(0, "unbenutzt", ""), (1, "Zwei", "")])
    before = svc.file_bytes()
    status, body = svc.command(target)
    assert status == 500
    assert body.startswith(message)
    assert svc.ok("/global").endswith(b"Mandant=2;1;Zwei;;\r")
    assert svc.file_bytes() == before


def test_line_breaks_and_nuls_in_tenant_texts_become_blanks(start):
    svc = start([(0, "unbenutzt", "")])
    svc.ok(b"/setmandant?nr=1@status=1@bez=A" + ESC + b"0DMandant=7;0;X;;@user=PC" + ESC +
           b"0A1@pw=k" + ESC + b"00w")
    svc.ok("/changestatus2M1?user=PC" + "\x7f0D2")
    assert svc.ok("/global").endswith(b"Mandanten=1\rMandant=1;2;A Mandant=7;0;X;;;k w;PC 2\r")
    assert svc.ini()["1"]["Bezeichnung"] == "A Mandant=7;0;X;;"


def start_with_tenant_count(service, program_folder, data_roots, count):
    ports = dict(zip(("Http", "Ftp1", "Ftp2", "Ftp3", "Ftp4"), free_ports(5)))
    configure(program_folder, data_roots, ports=ports, extra={"Anzahl": {"Datensätze": count}})
    service.start()
    assert service.running(), service.stderr()
    return Running(service, program_folder, ports)


def test_the_tenant_count_stops_below_the_key_data_folder(service, program_folder,
                                                           data_roots):
    svc = start_with_tenant_count(service, program_folder, data_roots, 99997)
    assert b"Mandanten=99998\r" in svc.ok("/neuereintrag")
    before = svc.file_bytes()
    assert svc.command("/neuereintrag") == (500, b"Es gibt schon 99998 Mandanten")
    assert svc.file_bytes() == before
    assert b"Mandanten=99998\r" in svc.ok("/global")


def test_unread_global_replies_share_one_copy(service, program_folder, data_roots):
    if sanitizer_build():
        pytest.skip("the sanitizer's quarantine keeps freed memory resident")
    svc = start_with_tenant_count(service, program_folder, data_roots, 99998)
    size = len(svc.ok("/global"))
    assert size > 2_000_000
    before = resident_bytes(service.process.pid)
    readers = []
    try:
        for _ in range(30):
            sock = tls_connect(svc.port)
            sock.sendall(request_bytes("/global"))
            readers.append(sock)
        time.sleep(2)  # each reply is sent as far as its reader's socket takes it
        assert resident_bytes(service.process.pid) - before < 8 * size
    finally:
        for sock in readers:
            sock.close()


@pytest.mark.parametrize("tenants, removed", [
    ([(1, "A", ""), (0, "B", "")], True),
    ([(1, "A", ""), (4, "B", "")], True),
    ([(1, "A", ""), (1, "B", "")], False),
    ([(1, "A", ""), (2, "B", "PC")], False),
    ([(0, "A", "")], False),
    ([(4, "A", "")], False),
])
def test_letztenloeschen(start, tenants, removed):
    svc = start(tenants)
    before = svc.file_bytes()
    body = svc.ok("/letztenloeschen")
    kept = tenants[:-1] if removed else tenants
    # Stored statuses 2 and 3 read back as 1.
    expected = [(1 if s in (2, 3) else s, name, "", "") for s, name, _ in kept]
    assert body == listing(expected)
    if removed:
        ini = svc.ini()
        assert ini["Anzahl"]["Datensätze"] == str(len(kept))
        assert str(len(tenants)) not in ini
    else:
        assert svc.file_bytes() == before


def test_changestatus_changes_memory_until_the_next_save(start):
    svc = start([(0, "A", ""), (0, "B", "")])
    before = svc.file_bytes()
    body = svc.ok("/changestatus3M2?user=PC7")
    assert body == listing([(0, "A", "", ""), (3, "B", "", "PC7")])
    body = svc.ok("/changestatus1M1?user=PC8")
    assert body == listing([(1, "A", "", ""), (3, "B", "", "PC7")])
    assert svc.file_bytes() == before
    svc.service.stop()
    ini = svc.ini()
    assert (ini["1"]["Status"], ini["1"]["User"]) == ("1", "")
    assert (ini["2"]["Status"], ini["2"]["User"]) == ("3", "PC7")


@pytest.mark.parametrize("params, expected", [
    (b"nr=1@nr=2@status=1", b"Mandant=2;1;;;\r"),  # the last occurrence wins
    (b"user=PC1@@nr=2@", b"Mandant=2;0;;;PC1\r"),  # empty items are ignored
    (b"nr=2\xffbez=Y\xffstatus=$1F", b"Mandant=2;31;Y;;\r"),  # byte 255 splits, hex
    (b"nr=2" + ESC + b"FFstatus=0x10@bez=a" + ESC, b"Mandant=2;16;a;;\r"),  # escaped 255
    (b"nr=+2@bez=b" + ESC + b"4", b"Mandant=2;0;b;;\r"),  # incomplete escape dropped
    (b"nr=2@bez=" + ESC + b"e4" + ESC + b"80" + ESC + b"zz!", b"Mandant=2;0;\xe4?!;;\r"),
    (b"nr=2@bez=%41@Bez=x@foo=1", b"Mandant=2;0;%41;;\r"),  # not percent-decoded
])
def test_parameter_syntax(start, params, expected):
    svc = start([(0, "unbenutzt", ""), (1, "Zwei", "")])
    body = svc.ok(b"/setmandant?" + params)
    assert body.endswith(expected), body


def test_keep_alive_and_pipelining(start):
    svc = start()
    targets = ["/neuereintrag", "/serverstatus", "/ports", "/global"]
    with tls_connect(svc.port) as sock:
        reader = sock.makefile("rb")
        # One after another on the same connection ...
        for target in targets:
            sock.sendall(request_bytes(target))
            status, headers, _ = read_response(reader)
            assert status == 200 and headers.get("connection", "").lower() != "close"
        # ... and all at once, answered in order.
        sock.sendall(b"".join(request_bytes(t) for t in targets))
        replies = [read_response(reader)[2] for _ in targets]
    assert replies[0].startswith(b"Status=0\rMandanten=3\r")
    assert replies[1] == b"Status=0"
    assert replies[2].startswith(b"Ftp1=")
    assert replies[3].startswith(b"Status=0\rVersion=")


def test_concurrent_clients_see_whole_changes(start):
    svc = start()
    clients, rounds = 8, 15
    failures = []

    def client(index):
        try:
            with tls_connect(svc.port) as sock:
                reader = sock.makefile("rb")
                for r in range(rounds):
                    target = "/neuereintrag" if r % 2 == 0 else f"/setmandant?nr=1@bez=c{index}"
                    sock.sendall(request_bytes(target))
                    status, _, body = read_response(reader)
                    lines = body.split(b"\r")
                    count = int(lines[1].split(b"=")[1])
                    # A reply lists exactly as many tenants as it counts.
                    if status != 200 or len(lines) != count + 3:
                        failures.append(body)
        except Exception as error:  # noqa: BLE001 - reported below
            failures.append(repr(error))

    threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    added = clients * ((rounds + 1) // 2)
    assert svc.ini()["Anzahl"]["Datensätze"] == str(1 + added)
    assert svc.ok("/global").count(b"Mandant=") == 1 + added


def test_restart_keeps_the_table(start, service):
    svc = start()
    svc.ok("/neuereintrag")
    svc.ok("/setmandant?nr=2@status=1@bez=Zweig" + "\x7fE4" + "rtner@user=PC2")
    svc.ok("/changestatus4M1")
    reply = svc.ok("/global")
    assert service.stop() == 0
    service.start()
    assert service.running(), service.stderr()
    assert b"Mandant=1;4;unbenutzt;;\r" in reply
    assert b"Mandant=2;1;Zweig\xe4rtner;;PC2\r" in reply
    # A start forgets the holders.
    assert svc.ok("/global") == reply.replace(b";PC2\r", b";\r")


def assert_start_failed(service, folder, reason, rest_of_start):
    assert service.wait() != 0
    messages = log_messages(folder)
    at = messages.index(ERROR_BANNER)
    assert messages[at + 1].startswith(START_FAILED)
    assert reason in messages[at + 1]
    assert "Http gestartet" not in messages
    assert messages[at + 2:] == rest_of_start


def test_start_fails_when_the_port_is_in_use(service, program_folder, data_roots):
    ports = dict(zip(("Http", "Ftp1", "Ftp2", "Ftp3", "Ftp4"), free_ports(5)))
    configure(program_folder, data_roots, ports=ports)
    with socket.socket() as blocker:
        blocker.bind(("0.0.0.0", ports["Http"]))
        blocker.listen()
        service.start()
        # The start goes on after the error block: the FTP servers come up.
        assert_start_failed(service, program_folder, "ddress", [STARTED_LINE])


def test_start_fails_with_an_unusable_key(service, program_folder, data_roots):
    configure(program_folder, data_roots)
    (program_folder / "Zertifikate" / "skribolantium.key").write_text("kein Schlüssel\n")
    service.start()
    # The FTP servers still come up, without TLS, and the start runs to its end.
    assert_start_failed(service, program_folder, "skribolantium.key", [STARTED_LINE])


@pytest.mark.parametrize("version, ciphers, accepted", [
    (ssl.TLSVersion.TLSv1_3, None, True),
    (ssl.TLSVersion.TLSv1_2, "ECDHE-RSA-AES128-GCM-SHA256", True),
    (ssl.TLSVersion.TLSv1_2, "ECDHE-RSA-AES256-SHA", True),
    # RSA key exchange: no forward secrecy.
    (ssl.TLSVersion.TLSv1_2, "AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA", False),
])
def test_tls_with_forward_secrecy_only(start, version, ciphers, accepted):
    running = start()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.minimum_version = context.maximum_version = version
    if ciphers:
        context.set_ciphers(ciphers + ":@SECLEVEL=0")
    raw = socket.create_connection(("127.0.0.1", running.port), timeout=10)
    try:
        if not accepted:
            with pytest.raises(ssl.SSLError):
                context.wrap_socket(raw)
            return
        with context.wrap_socket(raw) as conn:
            conn.sendall(request_bytes("/serverstatus"))
            assert read_response(conn.makefile("rb"))[0] == 200
    finally:
        raw.close()
