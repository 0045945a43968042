"""The service started as systemd starts a unit of Type=notify: its reports arrive
as datagrams on the NOTIFY_SOCKET that this test owns, in the order systemd needs
them (progress with a time extension while starting, READY=1 only once it
serves, STOPPING=1 when asked to stop)."""

import os
import socket
import subprocess
import time

import pytest

from conftest import SERVICE_PROGRAM, STARTED_LINE, TIMEOUT, configure, read_log

EXTEND = "EXTEND_TIMEOUT_USEC=1000000"


@pytest.fixture
def notify_socket(tmp_path):
    path = tmp_path / "notify"
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(str(path))
    sock.settimeout(TIMEOUT)
    yield path, sock
    sock.close()


def start(folder, socket_path):
    env = dict(os.environ, NOTIFY_SOCKET=str(socket_path))
    return subprocess.Popen([str(folder / SERVICE_PROGRAM)], cwd="/", env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def messages_until(sock, last):
    """The datagrams up to and including the one that contains `last`."""
    messages = []
    while not messages or last not in messages[-1]:
        messages.append(sock.recv(4096).decode())
    return messages


def start_counts(messages):
    return [int(m.split("STATUS=Start ")[1].split("\n")[0]) for m in messages
            if "STATUS=Start " in m]


def test_start_reports_progress_then_ready_and_stop_reports_stopping(
        program_folder, data_roots, notify_socket):
    path, sock = notify_socket
    configure(program_folder, data_roots)
    process = start(program_folder, path)
    try:
        starting = messages_until(sock, "READY=1")
        # Ready only once the servers serve: the start's last log line is written.
        assert STARTED_LINE in read_log(program_folder)
        assert starting[-1] == "READY=1\nSTATUS=Running"
        pending = starting[:-1]
        assert pending and all(m.endswith("\n" + EXTEND) for m in pending)
        counts = start_counts(pending)
        assert counts == sorted(counts) and counts[0] == 1 and len(set(counts)) == len(counts)

        process.terminate()
        stopping = messages_until(sock, "STATUS=Stopped")
        assert stopping[0].startswith("STOPPING=1\nSTATUS=Stop 1\n")
        assert all(m.startswith("STOPPING=1\n") for m in stopping[:-1])
        assert process.wait(TIMEOUT) == 0
    finally:
        process.kill()
        process.wait()


def test_start_that_ends_the_service_never_reports_ready(program_folder, notify_socket):
    """systemd marks the unit failed: the process ends with status 6 (not configured,
    which the unit does not restart) before READY=1."""
    path, sock = notify_socket
    process = start(program_folder, path)  # no configuration: no data roots
    try:
        messages = messages_until(sock, "STATUS=Stopped")
        assert process.wait(TIMEOUT) == 6
    finally:
        process.kill()
        process.wait()
    assert not any("READY=1" in m or "STOPPING=1" in m for m in messages)
    assert start_counts(messages)[0] == 1


def test_without_notify_socket_the_builtin_manager_keeps_the_status(program_folder,
                                                                   data_roots):
    """Started by hand, the service reports into the program folder instead."""
    configure(program_folder, data_roots)
    env = {k: v for k, v in os.environ.items() if k != "NOTIFY_SOCKET"}
    process = subprocess.Popen([str(program_folder / SERVICE_PROGRAM)], cwd="/", env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    status_file = program_folder / "SkribolantiumService.status"
    try:
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline and not (
                status_file.is_file() and "State=4" in status_file.read_text()):
            time.sleep(0.02)
        assert "State=4" in status_file.read_text()
    finally:
        process.terminate()
        process.wait(TIMEOUT)
