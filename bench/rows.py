"""Rows for the one table of bench/run.

When BENCH_ROWS names a file, each benchmark appends one line per measurement to it:
key, operation, ours, peer, ratio ours/peer, separated by tabs. bench/run holds the goals
by key and prints the table.
"""
import os


def emit(key, operation, ours, peer, ratio):
    path = os.environ.get("BENCH_ROWS")
    if not path:
        return
    with open(path, "a", encoding="utf-8") as out:
        out.write("\t".join((key, operation, ours, peer, f"{ratio:.3f}")) + "\n")
