"""Background jobs ordered over HTTPS against the running service: move, copy,
delete and backup with their files on disk and log lines, the completion notices
they post to the service's own port, backup retention, the key-data unpack at
start, and refused tenant numbers."""

import concurrent.futures
import os
import re
import signal
import subprocess
import threading
import time
import zipfile
from pathlib import Path

import pytest

from conftest import (CONFIG_FILE, TIMEOUT, configure, https_command, log_messages,
                      read_ini)

NAMES = {1: "Kanzlei Mitte", 2: "Praxis Nord", 3: "Büro: Süd/West", 4: "Lager", 5: "Archiv"}
BACKUP_NAME = re.compile(r"^Sk00003_\d{4}_\d\d_\d\d_\d\dh\d\dm\d\ds\(Büro  Süd West\)\.ZIP$")


def command(port, target, method="POST"):
    """One request on its own TLS connection; returns (status, body as text)."""
    status, reply = https_command(port, target, method)
    return status, reply.decode("cp1252")


def tenants(reply):
    """{n: (status, name, password, holder)} of a tenant list reply."""
    listed = {}
    for line in reply.split("\r"):
        if line.startswith("Mandant="):
            n, status, name, pw, user = line[len("Mandant="):].split(";")
            listed[int(n)] = (int(status), name, pw, user)
    return listed


def write(path, content):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(content)


class JobService:
    """A running service with the tenants of `names` (five by default), tenant n holding a
    data file in Sk0000n."""

    def __init__(self, service, folder, roots, modus=1, statuses=None, names=NAMES):
        self.service, self.folder = service, folder
        self.daten = roots["mandantendatenlokal"]
        self.backup = roots["backuplokal"]
        statuses = statuses or {}
        extra = {"Anzahl": {"Datensätze": len(names)}, "Sicherungen": {"Modus": modus}}
        for n, name in names.items():
            extra[str(n)] = {"Nummer": n, "Status": statuses.get(n, 1), "Bezeichnung": name,
                             "PW": "", "User": ""}
        self.port = int(configure(folder, roots, extra=extra)["Ports"]["Http"])

    def start(self):
        self.service.start()
        assert self.service.running(), self.service.stderr()
        return self

    def tenantfolder(self, n):
        return self.daten / f"Sk{n:05d}"

    def order(self, target):
        status, reply = command(self.port, target)
        assert status == 200, reply
        return tenants(reply)

    def listed(self):
        status, reply = command(self.port, "/global", "GET")
        assert status == 200, reply
        return tenants(reply)

    def await_status(self, n, status):
        """Polls "global" until tenant n shows status; returns the listing."""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            listed = self.listed()
            if listed[n][0] == status:
                return listed
            time.sleep(0.05)
        raise AssertionError(f"tenant {n} never reached status {status}: {listed}")

    def saved(self):
        return read_ini(self.folder / CONFIG_FILE)

    def messages(self):
        return log_messages(self.folder)


@pytest.fixture
def jobs(service, program_folder, data_roots):
    """Makes the test's JobService; a service left running must stop cleanly."""
    def make(**options):
        return JobService(service, program_folder, data_roots, **options)
    yield make
    if service.running():
        assert service.stop() == 0, service.stderr()


def test_move_moves_files_and_its_notice_frees_the_source(jobs):
    js = jobs()
    source, target = js.tenantfolder(2), js.tenantfolder(5)
    write(source / "Skribolantium.abs", b"tenant two")
    write(source / "sub" / "notes.txt", b"notes")
    write(source / ".hidden", b"stays")
    write(target / "Skribolantium.abs", b"old five")
    js.start()

    listed = js.order("/verschieben?quelle=2@ziel=5@user=PC1")
    assert listed[2] == (3, "Praxis Nord", "", "PC1")
    assert listed[5] == (3, "Praxis Nord", "", "PC1")
    listed = js.await_status(2, 0)
    assert listed[2] == (0, "unbenutzt", "", "")
    assert listed[5] == (1, "Praxis Nord", "", "")
    saved = js.saved()
    assert (saved["2"]["Status"], saved["2"]["Bezeichnung"]) == ("0", "unbenutzt")
    assert (saved["5"]["Status"], saved["5"]["Bezeichnung"]) == ("1", "Praxis Nord")

    assert (target / "Skribolantium.abs").read_bytes() == b"tenant two"
    assert (target / "sub" / "notes.txt").read_bytes() == b"notes"
    assert sorted(p.name for p in source.rglob("*")) == [".hidden", "sub"]
    messages = js.messages()
    for line in (f"Kopiere {source}/ nach {target}/",
                 f"{source}/Skribolantium.abs --> {target}/Skribolantium.abs",
                 f"{source}/sub/notes.txt --> {target}/sub/notes.txt", "Abgeschlossen"):
        assert line in messages


def test_copy_copies_files_and_its_notice_sets_both_in_use(jobs):
    js = jobs()
    source, target = js.tenantfolder(5), js.tenantfolder(2)
    write(source / "Skribolantium.abs", b"tenant five" * 10000)
    write(target / "Skribolantium.abs", b"old two")
    js.start()

    listed = js.order("/kopieren?quelle=5@ziel=2@user=PC3")
    assert listed[2] == listed[5] == (3, "Archiv", "", "PC3")
    listed = js.await_status(2, 1)
    assert listed[2] == listed[5] == (1, "Archiv", "", "")
    saved = js.saved()
    assert [saved[n]["Status"] for n in "2345"] == ["1", "1", "1", "1"]
    assert (target / "Skribolantium.abs").read_bytes() == b"tenant five" * 10000
    assert (source / "Skribolantium.abs").read_bytes() == b"tenant five" * 10000
    assert f"{source}/Skribolantium.abs +-> {target}/Skribolantium.abs" in js.messages()


def test_job_on_a_missing_folder_does_an_empty_run_and_still_notifies(jobs):
    js = jobs().start()
    js.order("/kopieren?quelle=4@ziel=1@user=PC3")
    assert js.await_status(4, 1)[1] == (1, "Lager", "", "")
    assert js.tenantfolder(1).is_dir()
    messages = js.messages()
    assert f"Kopiere {js.tenantfolder(4)}/ nach {js.tenantfolder(1)}/" in messages
    assert "Abgeschlossen" in messages


@pytest.mark.parametrize("target, n, count", [
    ("/dateienloeschen?quelle=4@user=PC7", 4, 5),
    ("/letztenloeschen", 5, 4),  # the last tenant, marked for deletion
])
def test_delete_removes_the_tenant_folder(jobs, target, n, count):
    js = jobs(statuses={5: 4})
    folder = js.tenantfolder(n)
    write(folder / "Skribolantium.abs", b"gone")
    write(folder / "sub" / "x.txt", b"gone")
    write(js.tenantfolder(3) / "Skribolantium.abs", b"kept")
    js.start()

    listed = js.order(target)
    assert len(listed) == count
    last = f"Lösche Verzeichnis {folder}"  # logged once the folder is gone
    deadline = time.monotonic() + TIMEOUT
    while last not in js.messages() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not folder.exists()
    assert (js.tenantfolder(3) / "Skribolantium.abs").exists()
    assert [m for m in js.messages() if m.startswith("Lösche")] == [
        f"Lösche Verzeichnis {folder}/sub", last]
    if n == 4:  # no notice: the tenant stays busy until a client changes it
        assert listed[4] == (3, "Lager", "", "PC7")
        assert js.listed()[4] == (3, "Lager", "", "PC7")


def backups(folder):
    return sorted(p.name for p in folder.iterdir()) if folder.is_dir() else []


def test_backup_writes_a_sound_archive_and_its_notice_sets_the_new_status(jobs):
    js = jobs()
    # Over 3 MiB: deflated in several chunks on all cores, joined into one entry.
    data = (bytes(range(256)) * 4000 + b"Skribolantium" * 5000) * 3
    write(js.tenantfolder(3) / "Skribolantium.ABS", data)
    js.start()

    listed = js.order("/autobackup?nr=3@newstatus=2@user=PC1")
    assert listed[3] == (3, "Büro: Süd/West", "", "PC1")
    assert js.await_status(3, 2)[3] == (2, "Büro: Süd/West", "", "PC1")
    assert js.saved()["3"]["Status"] == "2"

    folder = js.backup / "00003"
    [name] = backups(folder)
    assert BACKUP_NAME.match(name), name
    archive = folder / name
    stamped = name[:name.index("(")]
    # The job logs its end once its notice has been answered.
    deadline = time.monotonic() + TIMEOUT
    while js.messages()[-1] != "Abgeschlossen" and time.monotonic() < deadline:
        time.sleep(0.02)
    assert js.messages()[-2:] == [f"Sichere {js.tenantfolder(3)} in {folder}/{stamped}.ZIP",
                                  "Abgeschlossen"]

    with zipfile.ZipFile(archive) as opened:
        assert opened.testzip() is None
        assert opened.namelist() == ["Skribolantium.ABS"]
        assert opened.read("Skribolantium.ABS") == data
    for checker in (["unzip", "-t", str(archive)], ["7z", "t", str(archive)]):
        result = subprocess.run(checker, capture_output=True, text=True)
        assert result.returncode == 0, result.stdout + result.stderr


def test_backup_for_a_sender_not_holding_the_tenant_clears_the_holder(jobs):
    js = jobs()
    write(js.tenantfolder(3) / "skribolantium.abs", b"three")
    js.start()
    assert js.order("/autobackup?nr=3@newstatus=1@user=PC1")[3] == (3, "Büro: Süd/West", "", "")
    assert js.await_status(3, 1)[3] == (1, "Büro: Süd/West", "", "")


@pytest.mark.parametrize("modus, kept", [(2, 3), (4, 6), (6, 3)])
def test_backup_notice_keeps_the_newest_backups(jobs, modus, kept):
    js = jobs(modus=modus)
    write(js.tenantfolder(3) / "Skribolantium.abs", b"three")
    folder = js.backup / "00003"
    # Older backups whose names in parentheses run against their age.
    old = [f"Sk00003_2019_0{month}_01_09h00m00s({chr(ord('Z') - month)}).ZIP"
           for month in range(1, 8)]
    for name in old:
        write(folder / name, b"old")
    write(folder / "notes.txt", b"no backup")
    js.start()

    js.order("/autobackup?nr=3@newstatus=1")
    js.await_status(3, 1)
    remaining = backups(folder)
    assert "notes.txt" in remaining
    remaining.remove("notes.txt")
    [new] = [name for name in remaining if BACKUP_NAME.match(name)]
    assert sorted(remaining) == sorted(old[len(old) - kept + 1:] + [new])


def test_backup_without_data_file_writes_nothing_and_keeps_the_tenant_busy(jobs):
    js = jobs(modus=2)
    folder = js.backup / "00004"
    for day in range(1, 4):
        write(folder / f"Sk00004_2019_01_0{day}_09h00m00s(Lager).ZIP", b"old")
    js.tenantfolder(4).mkdir()
    js.start()
    js.order("/autobackup?nr=4@newstatus=1")
    time.sleep(1)
    assert len(backups(folder)) == 3
    assert js.listed()[4][0] == 3
    assert "Abgeschlossen" not in js.messages()


@pytest.mark.parametrize("target", [
    "/verschieben?quelle=2@ziel=500@user=PC1",
    "/kopieren?quelle=-1@ziel=2",
    "/dateienloeschen?quelle=120",
    "/autobackup?nr=99999@newstatus=1",
    "/istverschoben?quelle=1@ziel=1000",
    "/istkopiert?quelle=1000@ziel=1",
    "/backupfertig?nr=-5@newstatus=1",
])
def test_tenant_numbers_outside_the_table_are_refused(jobs, target):
    js = jobs()
    write(js.tenantfolder(2) / "Skribolantium.abs", b"two")
    js.start()
    before = (js.listed(), js.saved())
    status, reply = command(js.port, target)
    assert status == 500
    assert "existiert nicht" in reply
    time.sleep(0.3)
    assert (js.listed(), js.saved()) == before
    assert sorted(p.name for p in js.daten.iterdir()) == ["Sk00002", "Sk99999"]
    assert backups(js.backup) == []


def test_lost_notice_leaves_status_3_that_reads_back_as_1(jobs):
    js = jobs()
    source = js.tenantfolder(2)
    for i in range(5000):  # long enough to be running when the service dies
        write(source / f"d{i % 10}" / f"f{i}.txt", b"x")
    js.start()
    js.order("/kopieren?quelle=2@ziel=4@user=PC1")
    js.service.stop(signal.SIGKILL)
    saved = js.saved()
    assert (saved["2"]["Status"], saved["4"]["Status"]) == ("3", "3")

    js.service.start()
    listed = js.listed()
    assert listed[2] == (1, "Praxis Nord", "", "")
    assert listed[4] == (1, "Praxis Nord", "", "")


def make_zip(path, entries):
    with zipfile.ZipFile(path, "w") as archive:
        for name, content in entries:
            if content is None:
                archive.writestr(zipfile.ZipInfo(name), b"")
            else:
                archive.writestr(name, content)


def await_file(path):
    deadline = time.monotonic() + TIMEOUT
    while not path.exists() and time.monotonic() < deadline:
        time.sleep(0.02)
    return path.exists()


def test_start_unpacks_the_key_data_flat_replacing_files(jobs, program_folder):
    js = jobs()
    make_zip(program_folder / "skribolantiumdata.zip",
             [("eck.txt", b"new"), ("TOP.TXT", b"top"), ("tabellen/", None),
              ("tabellen/plz.dat", b"plz"), ("a/dup.txt", b"first"), ("b/dup.txt", b"last")])
    key = js.tenantfolder(99999)
    write(key / "eck.txt", b"old")
    write(key / "top.txt", b"old top")  # one file to the clients, in another spelling
    write(key / "eigen.txt", b"stays")
    js.start()
    assert await_file(key / "plz.dat")
    assert await_file(key / "dup.txt")  # unpacked after plz.dat
    deadline = time.monotonic() + TIMEOUT
    while (key / "dup.txt").read_bytes() != b"last" and time.monotonic() < deadline:
        time.sleep(0.02)
    assert sorted(p.name for p in key.iterdir()) == ["TOP.TXT", "dup.txt", "eck.txt",
                                                     "eigen.txt", "plz.dat"]
    assert [(key / n).read_bytes() for n in ("eck.txt", "eigen.txt", "dup.txt", "TOP.TXT")] == \
        [b"new", b"stays", b"last", b"top"]


def test_start_without_key_data_archive_makes_an_empty_folder_silently(jobs):
    js = jobs()
    js.start()
    key = js.tenantfolder(99999)
    assert await_file(key)
    assert list(key.iterdir()) == []
    assert not any("Fehler" in m for m in js.messages())


@pytest.mark.parametrize("target", ["/anforderung:cdbackup", "/anforderung:cdbackup?nr=3"])
def test_cd_backup_request_answers_ready_and_changes_no_tenant(jobs, target):
    js = jobs().start()
    before = js.listed()
    assert command(js.port, target) == (200, "Ready")
    assert js.listed() == before


JOB_THREAD_BOUND = 4


def job_threads(pid):
    """(the job runner's threads, every thread of the jobs and the compression pool) of the
    process. Each job thread has a name "skr-job<number>" of its own, which the threads a
    job starts (name resolution) inherit; the pool's threads are named "skr-deflate"."""
    names, count = set(), 0
    for comm in Path(f"/proc/{pid}/task").glob("*/comm"):
        try:
            name = comm.read_text().strip()
        except OSError:
            continue  # the thread ended meanwhile
        if name.startswith("skr-job"):
            names.add(name)
        if name.startswith("skr-job") or name == "skr-deflate":
            count += 1
    return len(names), count


def test_twenty_backups_ordered_at_once_run_on_at_most_the_bound_of_job_threads(jobs):
    # One backup per tenant: two at once of one data file would meet its exclusive hold.
    names = {n: f"Mandant {n}" for n in range(1, 21)}
    js = jobs(names=names)
    for n in names:
        write(js.tenantfolder(n) / "Skribolantium.ABS", os.urandom(6 << 20))
    js.start()
    pid = js.service.process.pid
    most, most_with_pool, done = 0, 0, threading.Event()

    def watch():
        nonlocal most, most_with_pool
        while not done.is_set():
            runner, every = job_threads(pid)
            most, most_with_pool = max(most, runner), max(most_with_pool, every)
            time.sleep(0.002)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        with concurrent.futures.ThreadPoolExecutor(20) as pool:
            orders = [pool.submit(js.order, f"/autobackup?nr={n}@newstatus=1")
                      for n in names]
            for order in orders:
                order.result()
        deadline = time.monotonic() + 4 * TIMEOUT
        while js.messages().count("Abgeschlossen") < 20 and time.monotonic() < deadline:
            time.sleep(0.05)
    finally:
        done.set()
        watcher.join()
    assert js.messages().count("Abgeschlossen") == 20
    assert len([m for m in js.messages() if m.startswith("Sichere ")]) == 20
    assert 2 <= most <= JOB_THREAD_BOUND
    # One compression pool for all jobs: at most one thread per core on top.
    assert most_with_pool <= JOB_THREAD_BOUND + os.cpu_count()
