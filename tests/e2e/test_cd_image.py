"""CD images of the backups, ordered over HTTPS from the running service ("anforderung:cdbackup")
or made after a backup notice ("backupfertig") that pushes a tenant's backups over 600 MiB,
and read back by independent readers: pycdlib through ISO 9660, Joliet and UDF, isoinfo, 7z,
udfinfo and blkid."""

import ftplib
import hashlib
import random
import time
from pathlib import Path

import pycdlib
import pytest

from conftest import (CONFIG_FILE, FTPS, TIMEOUT, configure, free_ports, https_command,
                      log_messages, read_ini)
from isoreaders import (LABEL, blkid, isoinfo_description, isoinfo_joliet_listing, joliet_name,
                        read_through, sevenzip_extract, source_files, source_folders, udfinfo,
                        walk_files)
from test_ftp_service import PASSWORD, USER, client_context, download

MIB = 1024 * 1024
ERROR_BANNER = "******************* Fehler *********************"
TOO_LARGE = "Der Inhalt ist zu groß für den gewählten Datenträger"
LONG_NAME = "Sicherung der Überweisungen für Mandant Grüße und Änderungen " + "ö" * 12 + ".zip"


class Running:
    """A started service: its command port, its folders and its log."""

    def __init__(self, folder, roots, ports):
        self.folder = Path(folder)
        self.backup = Path(roots["backuplokal"])
        self.iso = Path(roots["isovz"])
        self.port = ports["Http"]
        self.ftp_port = ports["Ftp4"]

    def command(self, target):
        status, body = https_command(self.port, target)
        assert status == 200, body
        return body

    def status(self):
        return self.command("/serverstatus")

    def log(self):
        return log_messages(self.folder)

    def wait_for_jobs(self, count):
        """Waits until count image jobs have logged their end and the status is 0."""
        deadline = time.monotonic() + 4 * TIMEOUT
        while time.monotonic() < deadline:
            if self.log().count("Abgeschlossen") >= count and self.status() == b"Status=0":
                return
            time.sleep(0.05)
        raise AssertionError("image job did not end:\n" + "\n".join(self.log()))

    def wait_until_building(self):
        deadline = time.monotonic() + TIMEOUT
        while self.status() != b"Status=10":
            assert time.monotonic() < deadline, self.log()

    def images(self):
        """The files of the CD-image root; its temporary folder holds none once a job ends."""
        temporaries = self.iso / ".skrtmp"
        assert not temporaries.exists() or not list(temporaries.iterdir())
        return sorted(p.name for p in self.iso.iterdir() if p != temporaries)

    def fourth_ftp_server(self):
        """A logged-in FTPS client of the server that offers the CD-image root."""
        ftp = FTPS(context=client_context(), timeout=TIMEOUT)
        ftp.connect("127.0.0.1", self.ftp_port)
        ftp.login(USER, PASSWORD)
        ftp.prot_p()
        return ftp


@pytest.fixture
def running(service, program_folder, data_roots):
    """The service with ten tenants in use and the backup mode "CD image above 600 MiB"."""
    ports = dict(zip(("Http", "Ftp1", "Ftp2", "Ftp3", "Ftp4"), free_ports(5)))
    tenants = {"Anzahl": {"Datensätze": 10}, "Sicherungen": {"Modus": 1}}
    for n in range(1, 11):
        tenants[str(n)] = {"Nummer": n, "Status": 1, "Bezeichnung": f"Kanzlei {n}", "PW": "",
                           "User": ""}
    configure(program_folder, data_roots, ports=ports, extra=tenants)
    service.start()
    assert service.running(), service.stderr()
    yield Running(program_folder, data_roots, ports)
    service.stop()
    for image in Path(data_roots["isovz"]).glob("*.iso"):  # large images are not kept
        if image.is_file():
            image.unlink()


def write_backups(folder, files):
    """Writes {relative path: bytes or a size in bytes}; a size makes a sparse file."""
    for relative, content in files.items():
        path = folder / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, int):
            with open(path, "wb") as f:
                f.truncate(content)
        else:
            path.write_bytes(content)


@pytest.fixture
def tenant_backups(running):
    """Tenant 7's backups: umlauts, a name longer than Joliet keeps, a subfolder, an empty
    file and a file across many sectors."""
    rng = random.Random(7)
    files = {
        "Sk00007_2026-01-05_10-00-00 (Kanzlei 7).ZIP": rng.randbytes(3 * MIB + 17),
        "Sk00007_2026-01-06_10-00-00 (Grüße & Söhne).ZIP": rng.randbytes(70000),
        LONG_NAME: rng.randbytes(4096),
        "leer.zip": b"",
        "Archiv 2025/Sk00007_2025-12-31_23-59-59 (Kanzlei 7).ZIP": rng.randbytes(2049),
    }
    write_backups(running.backup / "00007", files)
    return running.backup / "00007"


def check_with_every_reader(image, source, tmp_path):
    """Every reader sees the source's files by their full names with identical bytes under
    the volume label."""
    expected = source_files(source)
    iso = pycdlib.PyCdlib()
    iso.open(str(image))
    try:
        assert walk_files(iso, "udf_path") == expected
        assert walk_files(iso, "joliet_path") == {joliet_name(k): v for k, v in expected.items()}
        digest = lambda blobs: sorted(hashlib.sha256(b).hexdigest() for b in blobs)  # noqa: E731
        assert digest(walk_files(iso, "iso_path").values()) == digest(expected.values())
        assert iso.pvd.volume_identifier.decode().rstrip() == "SKRIBOLANTIUM_BACKUP"
        assert iso.joliet_vd.volume_identifier.decode("utf-16_be").rstrip() == LABEL[:16]
    finally:
        iso.close()

    assert "Volume id: SKRIBOLANTIUM_BACKUP" in isoinfo_description(image)
    listing = isoinfo_joliet_listing(image)
    for name in expected:
        assert Path(joliet_name(name)).name in listing, name
    for handler in ([], ["-tiso"]):
        out = tmp_path / f"7z{len(handler)}"
        sevenzip_extract(image, out, handler)
        names = expected if not handler else {joliet_name(k): v for k, v in expected.items()}
        assert source_files(out) == names
        assert source_folders(out) == source_folders(source)
    info = udfinfo(image)
    assert info["label"] == LABEL
    assert int(info["numfiles"]) == len(expected)
    assert f"LABEL={LABEL}" in blkid(image)


def test_requested_archive_images_are_numbered_and_readable(running, tenant_backups, tmp_path):
    (running.iso / "skarchiv00007_004.ISO").write_bytes(b"older archive")
    (running.iso / "SkArchiv00007_abc.iso").write_bytes(b"no number")
    (running.iso / "SkArchiv00007_009.iso").mkdir()  # a folder is no archive
    before = source_files(tenant_backups)

    assert running.command("/anforderung:cdbackup?nr=7") == b"Ready"
    running.wait_for_jobs(1)
    assert running.command("/x/anforderung:cdbackup?nr=7@user=PC1") == b"Ready"
    running.wait_for_jobs(2)

    assert running.images() == ["SkArchiv00007_005.iso", "SkArchiv00007_006.iso",
                                "SkArchiv00007_009.iso", "SkArchiv00007_abc.iso",
                                "skarchiv00007_004.ISO"]
    check_with_every_reader(running.iso / "SkArchiv00007_005.iso", tenant_backups, tmp_path)
    assert source_files(tenant_backups) == before  # a requested image deletes nothing
    assert running.log()[-6:] == ["Erstelle ISO-Datei für Mandat 7", "ISO-Datei erstellt",
                                  "Abgeschlossen"] * 2

    ftp = running.fourth_ftp_server()
    assert sorted(ftp.nlst()) == sorted([".", ".."] + running.images())
    image = running.iso / "SkArchiv00007_006.iso"
    assert download(ftp, image.name) == image.read_bytes()
    ftp.quit()


@pytest.mark.parametrize("nr, first_error", [
    # The image file cannot be made: named as the job calls it, never its temporary file.
    (7, "{image}: Das System kann den angegebenen Pfad nicht finden"),
    # No backups either: the image is built before its file is made, so the source is named.
    (9, "Der Quellordner wurde nicht gefunden"),
])
def test_an_image_whose_root_is_gone_is_logged_in_german(running, tenant_backups, nr,
                                                         first_error):
    away = running.iso.with_name("isovz-weg")
    running.iso.rename(away)  # the CD-image root goes while the service runs
    try:
        assert running.command(f"/anforderung:cdbackup?nr={nr}") == b"Ready"
        running.wait_for_jobs(1)
    finally:
        away.rename(running.iso)
    image = running.iso / f"SkArchiv0000{nr}_001.iso"
    source = running.backup / f"0000{nr}"
    assert running.log()[-6:] == [
        f"Erstelle ISO-Datei für Mandat {nr}",
        ERROR_BANNER, first_error.format(image=image),
        ERROR_BANNER, f"ISO-Datei nicht erstellt: source {source} filename {image}",
        "Abgeschlossen"]
    assert running.images() == []


def test_without_a_free_image_number_the_job_says_what_it_did_not_make(running, tenant_backups):
    (running.iso / "SkArchiv00007_999.iso").write_bytes(b"old")
    assert running.command("/anforderung:cdbackup?nr=7") == b"Ready"
    running.wait_for_jobs(1)
    assert running.log()[-6:] == [
        "Erstelle ISO-Datei für Mandat 7",
        ERROR_BANNER, f"Keine freie Nummer für SkArchiv00007_???.iso in {running.iso}",
        ERROR_BANNER, f"ISO-Datei nicht erstellt: source {tenant_backups} filename ",
        "Abgeschlossen"]
    assert running.images() == ["SkArchiv00007_999.iso"]


def test_request_without_number_images_every_backup_into_the_current_image(running, tmp_path):
    write_backups(running.backup, {"00007/a.zip": b"seven", "00008/b.zip": b"eight"})
    assert running.command("/anforderung:cdbackup") == b"Ready"
    running.wait_for_jobs(1)
    write_backups(running.backup, {"00009/c.zip": b"nine"})
    assert running.command("/anforderung:cdbackup") == b"Ready"
    running.wait_for_jobs(2)

    assert running.images() == ["Skaktuell.iso"]
    check_with_every_reader(running.iso / "Skaktuell.iso", running.backup, tmp_path)
    assert running.log()[-3:] == ["Erstelle ISO-Datei", "ISO-Datei erstellt", "Abgeschlossen"]


def test_status_reads_10_while_building_and_a_second_request_is_ignored(running):
    # About 690 MiB to write: long enough to be seen building, still within a CD.
    write_backups(running.backup / "00007", {f"Sk00007_{i}.zip": 115 * MIB for i in range(6)})
    assert running.command("/anforderung:cdbackup?nr=7") == b"Ready"
    running.wait_until_building()
    # Clients never see an image before it is complete.
    ftp = running.fourth_ftp_server()
    assert ftp.nlst() == [".", ".."]
    with pytest.raises(ftplib.error_perm, match="^550"):
        download(ftp, "SkArchiv00007_001.iso")
    ftp.quit()
    assert running.command("/anforderung:cdbackup?nr=8") == b"Ready"
    assert running.command("/anforderung:cdbackup") == b"Ready"
    assert running.command("/global").startswith(b"Status=10\r")
    running.wait_for_jobs(1)

    assert running.images() == ["SkArchiv00007_001.iso"]
    assert [m for m in running.log() if m.startswith("Erstelle ISO-Datei")] == [
        "Erstelle ISO-Datei für Mandat 7"]
    info = udfinfo(running.iso / "SkArchiv00007_001.iso")
    assert int(info["numfiles"]) == 6


def test_stop_ends_a_running_image_job_and_leaves_no_image(running, service):
    write_backups(running.backup / "00007", {f"Sk00007_{i}.zip": 115 * MIB for i in range(6)})
    assert running.command("/anforderung:cdbackup?nr=7") == b"Ready"
    running.wait_until_building()
    reply = running.command("/changestatus2M7")  # reaches the file with the final save
    assert service.stop() == 0
    log = running.log()
    stopped = (f"ISO-Datei nicht erstellt: source {running.backup / '00007'} "
               f"filename {running.iso / 'SkArchiv00007_001.iso'}")
    assert log[log.index("Erstelle ISO-Datei für Mandat 7") + 1:] == [
        ERROR_BANNER, stopped, "Abgeschlossen", "Skribolantium Service wird beendet"]
    assert running.images() == []  # neither the image nor its temporary file
    assert b"Mandant=7;2;Kanzlei 7;;\r" in reply
    assert read_ini(running.folder / CONFIG_FILE)["7"]["Status"] == "2"
    assert len(list((running.backup / "00007").iterdir())) == 6


def backup_notice(running, nr):
    reply = running.command(f"/backupfertig?nr={nr}@newstatus=1")
    assert reply.startswith(b"Status=0\r")
    assert f"Mandant={nr};1;Kanzlei {nr};;\r".encode() in reply


def test_backups_over_600_mib_are_imaged_and_pruned_to_the_last_three(running):
    large = {f"Sk00007_2026-01-0{i}_10-00-00 (Kanzlei 7).ZIP": 125 * MIB for i in range(1, 6)}
    small = {f"Sk00007_2025-0{i}-01_10-00-00 (Kanzlei 7).ZIP": bytes([i]) * 3000
             for i in range(1, 5)}
    write_backups(running.backup / "00007", large)
    write_backups(running.backup / "00007" / "alt", small)
    write_backups(running.backup / "00008", {f"Sk00008_{i}.zip": b"x" for i in range(5)})

    backup_notice(running, 7)
    running.wait_for_jobs(1)

    image = running.iso / "SkArchiv00007_001.iso"
    assert running.images() == [image.name]
    iso = pycdlib.PyCdlib()
    iso.open(str(image))
    try:
        for name in large:
            assert iso.get_record(udf_path="/" + name).get_data_length() == 125 * MIB
        for name, content in small.items():
            assert read_through(iso, udf_path="/alt/" + name) == content
    finally:
        iso.close()
    assert sorted(p.name for p in (running.backup / "00007").iterdir()) == sorted(
        [f"Sk00007_2026-01-0{i}_10-00-00 (Kanzlei 7).ZIP" for i in (3, 4, 5)] + ["alt"])
    assert sorted(p.name for p in (running.backup / "00007" / "alt").iterdir()) == sorted(
        f"Sk00007_2025-0{i}-01_10-00-00 (Kanzlei 7).ZIP" for i in (2, 3, 4))
    assert len(list((running.backup / "00008").iterdir())) == 5
    assert running.log()[-3:] == ["Erstelle ISO-Datei für Mandat 7", "ISO-Datei erstellt",
                                  "Abgeschlossen"]


def test_an_image_beyond_the_cd_prunes_nothing(running):
    backups = {f"Sk00007_2026-01-0{i}.ZIP": 120 * MIB for i in range(1, 7)}  # 720 MiB
    write_backups(running.backup / "00007", backups)

    backup_notice(running, 7)
    running.wait_for_jobs(1)

    assert running.images() == []
    assert sorted(p.name for p in (running.backup / "00007").iterdir()) == sorted(backups)
    source = running.backup / "00007"
    assert running.log()[-6:] == [
        "Erstelle ISO-Datei für Mandat 7",
        ERROR_BANNER, TOO_LARGE,
        ERROR_BANNER,
        f"ISO-Datei nicht erstellt: source {source} filename {running.iso}/SkArchiv00007_001.iso",
        "Abgeschlossen"]
