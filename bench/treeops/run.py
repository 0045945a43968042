#!/usr/bin/env -S /usr/bin/python3 -u
"""Tree operations and backups side by side with peer tools, in one run.

Builds bench_treeops, generates the data below --work and prints one table:
  copytree (copy, verified)   vs  cp -r followed by diff -r   (2 GiB, 5,000 files)
  treesizemb                  vs  du -s --apparent-size       (100,000 files, best of 3)
  countfiles                  vs  find -type f | wc -l        (100,000 files, best of 3)
  prunetree                   vs  find | sort | awk | xargs rm (same tree, same result)
  writebackupzip              vs  zip -6                       (512 MiB mixed file)
--scale shrinks every size and count (0.1 for a quick run). The many-files tree lives in
--walk-work (tmpfs by default): both sides walk cached metadata either way, and deleting
100,000 files on a disk mounted with "discard" would take many minutes for either tool.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import rows as table_rows  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MIB = 1 << 20


def build(build_dir):
    if not os.path.exists(os.path.join(build_dir, "build.ninja")):
        subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja"], check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "bench_treeops", "-j2"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "bench", "bench_treeops")


def ours(helper, *args):
    """Runs the helper after a sync; gives (seconds, result) as it measured them."""
    subprocess.run(["sync"], check=True)
    out = subprocess.run([helper, *args], check=True, capture_output=True, text=True).stdout
    seconds, result = out.split()
    return float(seconds), int(result)


def peer(command):
    """Runs a shell command after a sync; gives (seconds, stdout)."""
    subprocess.run(["sync"], check=True)
    start = time.monotonic()
    done = subprocess.run(command, shell=True, capture_output=True, text=True)
    elapsed = time.monotonic() - start
    if done.returncode != 0:
        sys.exit(f"peer failed: {command}\n{done.stderr}")
    return elapsed, done.stdout


def best_of(runs, measure, *args):
    """The fastest of several runs of a measurement that changes nothing."""
    return min((measure(*args) for _ in range(runs)), key=lambda result: result[0])


def make_big_tree(folder, files, total_bytes):
    """Files of varied sizes (random bytes) in 50 folders, adding up to total_bytes."""
    rng = random.Random(1)
    weights = [rng.uniform(0.1, 1.9) for _ in range(files)]
    scale = total_bytes / sum(weights)
    chunk = os.urandom(8 * MIB)
    for i, weight in enumerate(weights):
        sub = os.path.join(folder, f"d{i % 50:02d}")
        os.makedirs(sub, exist_ok=True)
        size = int(weight * scale)
        offset = rng.randrange(0, len(chunk) - 1)
        data = (chunk[offset:] + chunk)[:size] if size <= len(chunk) else os.urandom(size)
        with open(os.path.join(sub, f"f{i:05d}.dat"), "wb") as out:
            out.write(data)


def make_many_files(folder, files, per_folder=100):
    rng = random.Random(2)
    for i in range(files):
        sub = os.path.join(folder, f"d{i // per_folder:04d}")
        if i % per_folder == 0:
            os.makedirs(sub)
        with open(os.path.join(sub, f"f{i:06d}"), "wb") as out:
            out.write(b"x" * rng.randrange(0, 4096))


def make_mixed_file(path, size):
    """1 MiB blocks in turn: text-like, random, text-like, zeros."""
    rng = random.Random(3)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randrange(2, 10)))
             for _ in range(3000)]
    with open(path, "wb") as out:
        for block in range(size // MIB):
            kind = block % 4
            if kind == 1:
                out.write(os.urandom(MIB))
            elif kind == 3:
                out.write(bytes(MIB))
            else:
                text = b" ".join(rng.choices(words, k=MIB // 5))
                out.write((text + b"\n" * MIB)[:MIB])


def tree_bytes(folder):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(folder) for f in fs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--work", default="/tmp/bench_treeops")
    parser.add_argument("--walk-work", default="/dev/shm/bench_treeops_walk")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    args = parser.parse_args()
    helper = build(args.build)

    for folder in (args.work, args.walk_work):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    w = lambda *p: os.path.join(args.work, *p)
    m = lambda *p: os.path.join(args.walk_work, *p)
    rows = []

    # Copy with verification.
    files, total = max(10, int(5000 * args.scale)), int(2048 * MIB * args.scale)
    print(f"generating {files} files, {total // MIB} MiB ...")
    make_big_tree(w("src"), files, total)
    t_ours, errors = ours(helper, "copy", w("src"), w("copy_ours"))
    assert errors == 0, f"{errors} copy errors"
    t_peer, _ = peer(f"cp -r {w('src')} {w('copy_peer')} && diff -r {w('src')} {w('copy_peer')}")
    rows.append(("copy", f"copy+verify {files} files {total // MIB} MiB", t_ours,
                 "cp -r; diff -r", t_peer,
                 f"{tree_bytes(w('copy_ours')) // MIB} MiB each"))
    for name in ("src", "copy_ours", "copy_peer"):
        shutil.rmtree(w(name))

    # Walks over many small files.
    many = max(1000, int(100000 * args.scale))
    print(f"generating {many} small files ...")
    make_many_files(m("many"), many)
    subprocess.run(["cp", "-r", m("many"), m("many_peer")], check=True)
    t_size, mib = best_of(3, ours, helper, "size", m("many"))
    t_du, du_out = best_of(3, peer, f"du -s --apparent-size --block-size=1M {m('many')}")
    rows.append(("treesize", f"treesizemb {many} files", t_size, "du -s --apparent-size",
                 t_du,
                 f"{mib} MiB vs du {du_out.split()[0]} MiB"))
    t_count, count = best_of(3, ours, helper, "count", m("many"))
    t_find, find_out = best_of(3, peer, f"find {m('many')} -type f | wc -l")
    rows.append(("countfiles", f"countfiles {many} files", t_count, "find -type f | wc -l",
                 t_find,
                 f"{count} vs {find_out.strip()}"))
    keep = 50
    t_prune, _ = ours(helper, "prune", m("many"), str(keep))
    awk = ("awk -v k=%d -F/ '{d=$0; sub(/\\/[^\\/]*$/, \"\", d); n[d]++; f[d, n[d]]=$0} "
           "END {for (d in n) for (i=1; i<=n[d]-k; i++) print f[d, i]}'" % keep)
    t_prune_peer, _ = peer(f"find {m('many_peer')} -type f | LC_ALL=C sort | {awk} | xargs -r rm")
    left_ours = sum(len(fs) for _, _, fs in os.walk(m("many")))
    left_peer = sum(len(fs) for _, _, fs in os.walk(m("many_peer")))
    rows.append(("prunetree", f"prunetree keep {keep}/folder", t_prune,
                 "find|sort|awk|xargs rm", t_prune_peer,
                 f"{left_ours} vs {left_peer} files left"))
    shutil.rmtree(m("many"))
    shutil.rmtree(m("many_peer"))

    # Backups: a time row each, and a size row to follow it in bench/run's table.
    size_rows = {}
    for label, size, maker in (("mixed", int(512 * MIB * args.scale), make_mixed_file),
                               ("random", int(128 * MIB * args.scale),
                                lambda p, n: open(p, "wb").write(os.urandom(n)))):
        size = max(MIB, size // MIB * MIB)
        data = w(f"{label}.abs")
        maker(data, size)
        t_zip, _ = ours(helper, "backup", data, w(f"{label}_ours.ZIP"))
        t_zip_peer, _ = peer(f"zip -q -6 -j {w(label + '_peer.zip')} {data}")
        s_ours = os.path.getsize(w(f"{label}_ours.ZIP"))
        s_peer = os.path.getsize(w(f"{label}_peer.zip"))
        size_rows[f"backup-{label}-time"] = (
            f"backup-{label}-size", f"backup {size // MIB} MiB {label}: size",
            f"{s_ours / MIB:.1f} MiB", f"zip -6 {s_peer / MIB:.1f} MiB", s_ours / s_peer)
        rows.append((f"backup-{label}-time", f"backup {size // MIB} MiB {label}", t_zip,
                     "zip -6", t_zip_peer,
                     f"{s_ours / MIB:.1f} vs {s_peer / MIB:.1f} MiB ({s_ours / s_peer:.3f})"))
    shutil.rmtree(args.work)
    shutil.rmtree(args.walk_work)

    for key, operation, t_ours, peer_name, t_peer, _ in rows:
        table_rows.emit(key, operation, f"{t_ours:.2f} s", f"{peer_name} {t_peer:.2f} s",
                        t_ours / t_peer)
        if key in size_rows:
            table_rows.emit(*size_rows[key])
    head = ("operation", "ours s", "peer", "peer s", "ours/peer", "result")
    table = [head] + [(r[1], f"{r[2]:.2f}", r[3], f"{r[4]:.2f}", f"{r[2] / r[4]:.2f}", r[5])
                      for r in rows]
    widths = [max(len(row[i]) for row in table) for i in range(len(head))]
    for row in table:
        print("  ".join(cell.ljust(widths[i]) for i, cell in enumerate(row)))


if __name__ == "__main__":
    main()
