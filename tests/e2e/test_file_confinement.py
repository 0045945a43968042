"""End-to-end tests of confinement against the installed service: a folder of a data root
is swapped for a link that leads out, over and over, while real FTP clients download,
upload and delete through it; nothing outside the root may be read, written or deleted."""

import ctypes
import ftplib
import os
import threading

from test_ftp_service import connect, download, prepared_service, upload

RENAME_EXCHANGE = 2
AT_FDCWD = -100
ROUNDS = 1500

libc = ctypes.CDLL(None, use_errno=True)


def exchange(a, b):
    """Swaps two entries in one step, as an attacker with write access to the root can."""
    if libc.renameat2(AT_FDCWD, os.fsencode(a), AT_FDCWD, os.fsencode(b), RENAME_EXCHANGE) != 0:
        raise OSError(ctypes.get_errno(), "renameat2", str(a))


class Swapper(threading.Thread):
    """Exchanges `folder` with a link to outside until stopped; counts the swaps."""

    def __init__(self, folder, link):
        super().__init__(daemon=True)
        self.folder, self.link = folder, link
        self.stopped = threading.Event()
        self.swaps = 0

    def run(self):
        while not self.stopped.is_set():
            exchange(self.folder, self.link)
            self.swaps += 1

    def stop(self):
        self.stopped.set()
        self.join()
        if self.swaps % 2:  # leave the real folder in place
            exchange(self.folder, self.link)


def test_folder_swapped_for_a_link_never_leads_out(installed_template, tmp_path):
    service = prepared_service(installed_template, tmp_path)
    root = service.root(2)  # the backup root takes clients without TLS: more rounds
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "data.txt").write_bytes(b"OUTSIDE")
    for n in range(ROUNDS):
        (outside / f"victim{n}.txt").write_bytes(b"keep")
    folder = root / "Sk00001"
    folder.mkdir()
    (folder / "data.txt").write_bytes(b"inside")
    link = root / "swap"
    os.symlink("../outside", link)  # relative: it would stay valid when followed
    service.process.start()
    swapper = Swapper(folder, link)
    reads = {"inside": 0, "refused": 0}
    try:
        ftp = connect(service, 2, tls=False)
        swapper.start()
        for n in range(ROUNDS):
            try:
                got = download(ftp, "/Sk00001/data.txt")
                assert got == b"inside", f"round {n}: read {got!r}"
                reads["inside"] += 1
            except ftplib.error_perm:
                reads["refused"] += 1
            for call in (lambda: upload(ftp, f"/Sk00001/up{n}.txt", b"x"),
                         lambda: ftp.delete(f"/Sk00001/victim{n}.txt")):
                try:
                    call()
                except ftplib.error_perm:
                    pass
        ftp.quit()
    finally:
        swapper.stop()
        assert service.process.stop() == 0
    assert swapper.swaps >= 1000, swapper.swaps
    assert reads["inside"] > 0
    assert sorted(os.listdir(outside)) == sorted(
        ["data.txt"] + [f"victim{n}.txt" for n in range(ROUNDS)])
    assert (outside / "data.txt").read_bytes() == b"OUTSIDE"
