"""The configuration program as an administrator runs it, on a real X server,
against the real service under the built-in service manager: opening the
window stops the running service, closing it starts the service again."""

import os
import subprocess
import time
from pathlib import Path

import pytest

from conftest import CONFIG_FILE, STARTED_LINE, STOPPED_LINE, configure, log_messages, query, read_ini

KONF_PROGRAM = "skribolantium-konf"
WINDOW_TITLE = "Skribolantium-Service Konfiguration"
STOPPED, RUNNING = 1, 4
TIMEOUT = 30

pytestmark = pytest.mark.skipif(Path("/run/systemd/system").exists(),
                                reason="the machine's systemd would take the service")


@pytest.fixture(scope="module")
def display():
    """A private X server; the programs run on it with Qt's X11 platform."""
    server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24",
                               "-nolisten", "tcp"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    number = server.stdout.readline().decode().strip()
    assert number, "Xvfb did not start"
    yield f":{number}"
    server.terminate()
    server.wait(TIMEOUT)


class KonfWindow:
    """The configuration program of a program folder, driven with xdotool."""

    def __init__(self, folder, display, *args):
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
        self.env = env
        self.process = subprocess.Popen([str(folder / KONF_PROGRAM), *args], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True,
                              text=True, timeout=TIMEOUT)

    def wait_until_shown(self):
        """The window is mapped once its opening steps (stopping the service,
        loading the settings) are done. Returns its window id."""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            found = self.xdotool("search", "--onlyvisible", "--name", WINDOW_TITLE)
            if found.stdout.split():
                return found.stdout.split()[0]
            assert self.process.poll() is None, self.process.stderr.read().decode()
            time.sleep(0.1)
        raise AssertionError("the configuration window did not appear")

    def click_speichern(self, window):
        # "Speichern" sits at the bottom right of the 539 x 580 client area,
        # below the menu bar.
        # A click that lands before the freshly mapped window takes input is lost, so
        # click again until the program has ended.
        deadline = time.monotonic() + TIMEOUT
        while True:
            self.xdotool("mousemove", "--window", window, "466", "571", "click", "1")
            try:
                return self.process.wait(3)
            except subprocess.TimeoutExpired:
                if time.monotonic() > deadline:
                    raise

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


@pytest.fixture
def konf(display):
    windows = []

    def run(folder, *args):
        windows.append(KonfWindow(folder, display, *args))
        return windows[-1]

    yield run
    for window in windows:
        window.kill()


def test_window_stops_the_service_and_starts_it_again(installed_service, data_roots, konf):
    folder = installed_service
    configure(folder, data_roots)

    # A stopped service is started when the window closes.
    first = konf(folder)
    window = first.wait_until_shown()
    assert query(folder)[0] == STOPPED
    assert first.click_speichern(window) == 0
    assert query(folder)[0] == RUNNING
    assert log_messages(folder).count(STARTED_LINE) == 1

    # A running service is stopped while the window is open.
    second = konf(folder)
    window = second.wait_until_shown()
    assert query(folder)[0] == STOPPED
    assert log_messages(folder)[-1] == STOPPED_LINE
    assert second.click_speichern(window) == 0
    assert query(folder)[0] == RUNNING
    assert log_messages(folder).count(STARTED_LINE) == 2

    saved = read_ini(folder / CONFIG_FILE)
    assert saved["Ordner"] == {key: str(path) for key, path in data_roots.items()}
    assert saved["Sicherungen"] == {"Modus": "1"}


def test_with_an_argument_the_service_stays_stopped(installed_service, data_roots, konf):
    folder = installed_service
    configure(folder, data_roots)
    first = konf(folder)
    assert first.click_speichern(first.wait_until_shown()) == 0
    assert query(folder)[0] == RUNNING

    keep_stopped = konf(folder, "nicht-starten")  # a plain word, not an option
    window = keep_stopped.wait_until_shown()
    assert query(folder)[0] == STOPPED
    assert keep_stopped.click_speichern(window) == 0
    assert query(folder)[0] == STOPPED
    assert log_messages(folder)[-1] == STOPPED_LINE
