"""Disc images written through TDiscImage, read back by independent readers: pycdlib
(ISO 9660, Joliet and UDF), isoinfo, 7z, udfinfo and blkid."""

import errno
import hashlib
import os
import random
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import pycdlib
import pytest

from isoreaders import (LABEL, blkid, isoinfo_description, isoinfo_joliet_listing, joliet_name,
                        read_through, sevenzip_extract, source_files, source_folders, udfinfo,
                        walk_files)

LONG_NAME = "Überweisungsübersicht für Mandant Grüße und Änderungen " + "ä" * 20 + ".zip"
CD_CAPACITY_BLOCKS = 359846


@pytest.fixture(scope="module")
def tool():
    build = Path(os.environ.get("SKR_BUILD_DIR", "build")).resolve()
    path = build / "tests" / "make-disc-image"
    assert path.exists(), f"{path} is missing: cmake --build {build} --target make-disc-image"
    return path


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    """Nested folders, umlauts, a name longer than Joliet keeps, empty files and folders, a
    file larger than 4 MiB and enough files to fill several directory sectors."""
    root = tmp_path_factory.mktemp("disc") / "00007"
    rng = random.Random(42)
    files = {
        "Sk00007_2026-01-01.zip": rng.randbytes(5 * 1024 * 1024 + 123),
        "leer.txt": b"",
        "Grüße an Jürgen.txt": "Grüße".encode(),
        LONG_NAME: rng.randbytes(3000),
        "Ebene 1/Ebene 2/Ebene 3/tief.dat": b"deep" * 1000,
        "Ebene 1/Ebene 2/leer.bin": b"",
        "Ebene 1/Öl & Wasser (Kopie).txt": b"x" * 2048,
    }
    for i in range(120):
        files[f"viele/Sicherung Nummer {i:04d} vom Januar.zip"] = rng.randbytes(rng.randint(1, 5000))
    for relative, content in files.items():
        path = root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
    (root / "leerer Ordner").mkdir()
    (root / "Ebene 1" / "auch leer").mkdir()
    return root


def make_image(tool, source, target, *options):
    return subprocess.run([tool, *options, str(source), LABEL, str(target)],
                          capture_output=True, text=True, check=False)


@pytest.fixture(scope="module")
def image(tool, source, tmp_path_factory):
    target = tmp_path_factory.mktemp("image") / "SkArchiv00007_001.iso"
    run = make_image(tool, source, target)
    assert run.returncode == 0, run.stderr
    assert int(run.stdout) == target.stat().st_size
    return target


@pytest.fixture
def pycd(image):
    iso = pycdlib.PyCdlib()
    iso.open(str(image))
    yield iso
    iso.close()


def test_udf_and_joliet_give_every_file_by_its_name(pycd, source):
    expected = source_files(source)
    assert pycd.has_udf() and pycd.has_joliet()
    assert walk_files(pycd, "udf_path") == expected
    assert walk_files(pycd, "joliet_path") == {joliet_name(k): v for k, v in expected.items()}


def test_iso9660_tree_holds_the_same_bytes(pycd, source):
    iso_files = walk_files(pycd, "iso_path")
    digest = lambda blobs: sorted(hashlib.sha256(b).hexdigest() for b in blobs)  # noqa: E731
    assert digest(iso_files.values()) == digest(source_files(source).values())
    assert all(re.fullmatch(r"[A-Z0-9_/]+\.[A-Z0-9_]*;1", name) for name in iso_files)
    assert "EBENE_1/EBENE_2/EBENE_3/TIEF.DAT;1" in iso_files


def test_the_three_trees_share_one_copy_of_each_file(pycd, image, source):
    size = sum(len(b) for b in source_files(source).values())
    # One copy of the data plus metadata, far below two copies.
    assert image.stat().st_size < size + 2 * 1024 * 1024
    udf = pycd.get_record(udf_path="/Sk00007_2026-01-01.zip")
    joliet = pycd.get_record(joliet_path="/Sk00007_2026-01-01.zip")
    iso = pycd.get_record(iso_path="/SK00007_2026_01_01.ZIP;1")
    assert iso.extent_location() == joliet.extent_location()
    assert udf.get_data_length() == iso.get_data_length() == 5 * 1024 * 1024 + 123


def test_volume_labels(pycd, image):
    assert pycd.pvd.volume_identifier.decode().rstrip() == "SKRIBOLANTIUM_BACKUP"
    assert pycd.joliet_vd.volume_identifier.decode("utf-16_be").rstrip() == LABEL[:16]
    info = udfinfo(image)
    for key in ("label", "lvid", "vid", "fsid"):
        assert info[key] == LABEL, key
    probe = blkid(image)
    assert "TYPE=udf" in probe
    assert f"LABEL={LABEL}" in probe


def test_udfinfo_counts_files_and_folders(image, source):
    info = udfinfo(image)
    assert int(info["numfiles"]) == len(source_files(source))
    assert int(info["numdirs"]) == len(source_folders(source)) + 1  # with the root
    assert info["udfrev"] == "1.02"
    assert info["integrity"] == "closed"
    assert int(info["blocks"]) * 2048 == image.stat().st_size


def test_isoinfo_reads_descriptor_and_joliet_listing(image, source):
    described = isoinfo_description(image)
    assert "Volume id: SKRIBOLANTIUM_BACKUP" in described
    assert "Joliet with UCS level 3 found" in described
    assert f"Volume size is: {image.stat().st_size // 2048}" in described
    listing = isoinfo_joliet_listing(image)
    for name in ("Grüße an Jürgen.txt", "Öl & Wasser (Kopie).txt", "leerer Ordner",
                 "Sicherung Nummer 0119 vom Januar.zip", joliet_name(LONG_NAME)):
        assert name in listing, name


@pytest.mark.parametrize("handler", [[], ["-tiso"]], ids=["udf", "joliet"])
def test_7z_lists_and_extracts_identical_bytes(image, source, tmp_path, handler):
    out = tmp_path / "x"
    assert "Grüße an Jürgen.txt" in sevenzip_extract(image, out, handler)
    expected = source_files(source)
    if handler:
        expected = {joliet_name(k): v for k, v in expected.items()}
    assert source_files(out) == expected
    assert source_folders(out) == source_folders(source)


def test_include_base_folder_and_empty_source(tool, source, tmp_path):
    with_base = tmp_path / "base.iso"
    assert make_image(tool, source, with_base, "--include-base").returncode == 0
    iso = pycdlib.PyCdlib()
    iso.open(str(with_base))
    assert read_through(iso, udf_path="/00007/Ebene 1/Ebene 2/Ebene 3/tief.dat") == b"deep" * 1000
    iso.close()

    empty = tmp_path / "empty"
    empty.mkdir()
    target = tmp_path / "empty.iso"
    assert make_image(tool, empty, target).returncode == 0
    iso.open(str(target))
    assert walk_files(iso, "udf_path") == walk_files(iso, "iso_path") == {}
    iso.close()


def test_image_beyond_the_cd_fails_and_leaves_no_file(tool, tmp_path):
    big = tmp_path / "big"
    big.mkdir()
    for i in range(4):  # sparse: 800 MiB that take no room
        with open(big / f"part{i}.zip", "wb") as f:
            f.truncate(200 * 1024 * 1024)
    target = tmp_path / "out" / "Skaktuell.iso"
    target.parent.mkdir()
    run = make_image(tool, big, target)
    assert run.returncode == 1
    assert run.stderr.strip() == "Der Inhalt ist zu groß für den gewählten Datenträger"
    # No image and no temporary file: at most the empty temporary folder of the image's
    # folder (the size is known before the image's file is made).
    assert [p for p in target.parent.rglob("*") if p.name != ".skrtmp"] == []

    # The same content fits a DVD (media type 4).
    dvd = make_image(tool, big, target, "--media", "4")
    assert dvd.returncode == 0, dvd.stderr
    assert target.stat().st_size // 2048 > CD_CAPACITY_BLOCKS


def test_failed_write_keeps_the_previous_image(tool, source, tmp_path):
    target = tmp_path / "Skaktuell.iso"
    target.write_bytes(b"previous image")
    run = make_image(tool, tmp_path / "missing", target)
    assert run.returncode == 1
    assert run.stderr.strip() == "Der Quellordner wurde nicht gefunden"
    assert target.read_bytes() == b"previous image"


def kernel_refuses_copy(source_file, target_folder):
    probe = target_folder / "probe"
    with open(source_file, "rb") as source, open(probe, "wb") as target:
        try:
            os.copy_file_range(source.fileno(), target.fileno(), 1)
            return False
        except OSError as error:
            return error.errno in (errno.EXDEV, errno.EINVAL, errno.EOPNOTSUPP, errno.ENOSYS)
        finally:
            probe.unlink()


def test_file_data_the_kernel_will_not_copy_is_read_and_written(tool, tmp_path):
    """Between tmpfs and the image's file system the kernel refuses to copy file data
    itself; the image holds the same bytes all the same."""
    if not os.path.isdir("/dev/shm"):
        pytest.skip("no tmpfs at /dev/shm")
    holder = Path(tempfile.mkdtemp(dir="/dev/shm", prefix="disc-source."))
    try:
        source = holder / "00003"
        rng = random.Random(3)
        # Larger than one gathered copy range (8 MiB), and not a whole number of sectors.
        files = {"Sk00003_gross.zip": rng.randbytes(9 * 1024 * 1024 + 5), "klein.txt": b"abc",
                 "Ordner/mitte.bin": rng.randbytes(2048)}
        for relative, content in files.items():
            (source / relative).parent.mkdir(parents=True, exist_ok=True)
            (source / relative).write_bytes(content)
        if not kernel_refuses_copy(source / "klein.txt", tmp_path):
            pytest.skip("the kernel copies between these file systems")
        target = tmp_path / "Skaktuell.iso"
        run = make_image(tool, source, target)
        assert run.returncode == 0, run.stderr
        iso = pycdlib.PyCdlib()
        iso.open(str(target))
        assert walk_files(iso, "udf_path") == source_files(source)
        iso.close()
    finally:
        shutil.rmtree(holder)
