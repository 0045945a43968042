"""SLOW (about a minute): a crowd of addresses against the HTTPS port. 200 loopback
addresses hold 64 connections each, most of them silent, some left idle after one
request, and open a new one for each the service closes. Meanwhile a new client must be
served within a second, and the service must stay small in memory and threads."""

import selectors
import socket
import ssl
import threading
import time
from pathlib import Path

import pytest

from conftest import https_command, request_bytes, resident_bytes, read_response
from test_https_commands import start_with_tenant_count

ADDRESSES = [f"127.1.0.{n}" for n in range(1, 201)]
PER_ADDRESS = 64
IDLE_PER_ADDRESS = 2      # of the 64: keep-alive connections left idle after one request
ATTACK_SECONDS = 20
MAX_RESIDENT = 500 * 1024 * 1024
MAX_THREADS = 64


def thread_count(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("Threads:"):
            return int(line.split()[1])
    raise AssertionError(f"no thread count for process {pid}")


class Crowd:
    """The attacking connections, watched on one thread; whichever the service closes
    is opened again, silent, from the same address."""

    def __init__(self, port):
        self.port = port
        self.selector = selectors.DefaultSelector()
        self.stopping = threading.Event()
        self.reopened = 0
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        for address in ADDRESSES:
            for _ in range(IDLE_PER_ADDRESS):
                self.watch(self.idle_connection(context, address), address)
            for _ in range(PER_ADDRESS - IDLE_PER_ADDRESS):
                self.watch(self.silent_connection(address), address)
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def silent_connection(self, address):
        sock = socket.socket()
        sock.setblocking(False)
        sock.bind((address, 0))
        sock.connect_ex(("127.0.0.1", self.port))
        return sock

    def idle_connection(self, context, address):
        raw = socket.create_connection(("127.0.0.1", self.port), timeout=10,
                                       source_address=(address, 0))
        sock = context.wrap_socket(raw)
        sock.sendall(request_bytes("/serverstatus"))
        assert read_response(sock.makefile("rb"))[0] == 200
        sock.setblocking(False)
        return sock

    def watch(self, sock, address):
        self.selector.register(sock, selectors.EVENT_READ, address)

    def run(self):
        while not self.stopping.is_set():
            for key, _ in self.selector.select(timeout=0.2):
                try:
                    if key.fileobj.recv(4096):
                        continue
                except (BlockingIOError, ssl.SSLWantReadError):
                    continue
                except (OSError, ssl.SSLError):
                    pass
                self.selector.unregister(key.fileobj)
                key.fileobj.close()
                self.watch(self.silent_connection(key.data), key.data)
                self.reopened += 1

    def stop(self):
        self.stopping.set()
        self.thread.join()
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()
        self.selector.close()


def test_slow_a_crowd_of_addresses_does_not_lock_out_a_new_client(service, program_folder,
                                                                  data_roots):
    running = start_with_tenant_count(service, program_folder, data_roots, 1)
    pid = service.process.pid
    crowd = Crowd(running.port)
    try:
        waits, residents, threads = [], [], []
        deadline = time.monotonic() + ATTACK_SECONDS
        while time.monotonic() < deadline:
            started = time.monotonic()
            assert https_command(running.port, "/serverstatus") == (200, b"Status=0")
            waits.append(time.monotonic() - started)
            residents.append(resident_bytes(pid))
            threads.append(thread_count(pid))
            time.sleep(1)
    finally:
        crowd.stop()
    assert crowd.reopened > 0  # the port was full: the service made room
    assert max(waits) < 1.0, waits
    assert max(residents) < MAX_RESIDENT, residents
    assert max(threads) < MAX_THREADS, threads
    assert service.running()
