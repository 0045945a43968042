"""Independent readers of finished disc images: pycdlib through the ISO 9660, Joliet and
UDF trees, isoinfo, 7z, udfinfo and blkid. Shared by the tests that check images."""

import io
import subprocess

LABEL = "Skribolantium Backup"


def source_files(root):
    """{relative path: bytes} of every file below root."""
    return {p.relative_to(root).as_posix(): p.read_bytes() for p in root.rglob("*") if p.is_file()}


def source_folders(root):
    return {p.relative_to(root).as_posix() for p in root.rglob("*") if p.is_dir()}


def read_through(iso, **path):
    out = io.BytesIO()
    iso.get_file_from_iso_fp(out, **path)
    return out.getvalue()


def walk_files(iso, facade):
    """{path: bytes} of every file in one tree of an open pycdlib image; facade is
    "iso_path", "joliet_path" or "udf_path"."""
    found = {}
    for folder, _, files in iso.walk(**{facade: "/"}):
        for name in files:
            path = folder.rstrip("/") + "/" + name
            found[path.lstrip("/")] = read_through(iso, **{facade: path})
    return found


def joliet_name(relative):
    """Joliet keeps 64 characters of a name, the extension included."""
    parts = relative.split("/")
    stem, dot, ext = parts[-1].rpartition(".")
    if len(parts[-1]) > 64:
        parts[-1] = stem[: 64 - len(ext) - 1] + dot + ext
    return "/".join(parts)


def run_text(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def udfinfo(image):
    """udfinfo's report as {key: value}."""
    return dict(line.split("=", 1) for line in run_text("udfinfo", str(image)).splitlines()
                if "=" in line)


def blkid(image):
    """blkid's probe of the image as lines KEY=value, escaped blanks restored."""
    return run_text("blkid", "-p", "-o", "export", str(image)).replace("\\ ", " ").splitlines()


def isoinfo_description(image):
    return run_text("isoinfo", "-d", "-i", str(image))


def isoinfo_joliet_listing(image):
    return subprocess.run(["isoinfo", "-J", "-j", "iso8859-1", "-l", "-i", str(image)],
                          capture_output=True, check=True).stdout.decode("latin-1")


def sevenzip_extract(image, out, handler=()):
    """7z's listing of the image, after extracting it into out; handler ["-tiso"] reads
    the Joliet tree, none the UDF tree."""
    listing = run_text("7z", "l", *handler, str(image))
    subprocess.run(["7z", "x", *handler, f"-o{out}", str(image)], capture_output=True, check=True)
    return listing
