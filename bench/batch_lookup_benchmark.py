#!/usr/bin/python3
"""Table.get_many against a Python loop of t[k] over the same keys, on
tables of 1M entries in 4 KiB and 64 KiB blocks: batches of 1, 16, 256 and
10,000 random keys (all stored, or 10% stored; a missing key is looked up
with get in the loop), with the file in the page cache and evicted from it
before each repetition (posix_fadvise DONTNEED). The two run interleaved,
repetition by repetition; reported as median wall-clock time per batch and
the loop's time over get_many's, with the machine's load.

    taskset -c 2 bench/batch_lookup_benchmark.py [--build-dir build/release]
                                                 [--entries 1000000] [--reps 5]

The package loads the build directory's libsstable.so.
"""

import argparse
import os
import random
import shutil
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def key_of(n):
    return b"user%012d" % n


def load():
    with open("/proc/loadavg", encoding="ascii") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--entries", type=int, default=1000000)
    parser.add_argument("--reps", type=int, default=5)
    args = parser.parse_args()
    os.environ["SSTABLE_LIBRARY"] = os.path.join(args.build_dir, "libsstable.so")
    sys.path.insert(0, os.path.join(ROOT, "python"))
    import sstable  # pylint: disable=import-outside-toplevel

    load_before = load()
    directory = tempfile.mkdtemp(prefix="sstable_batch_py_bench.")
    rng = random.Random(1)
    letters = b"abcdefghijklmnopqrstuvwxyz"
    try:
        rows = []
        for block_size in (4 << 10, 64 << 10):
            path = os.path.join(directory, "t%d.sst" % block_size)
            with sstable.Builder(path, codec="snappy", block_size=block_size,
                                 checksums=False) as builder:
                for i in range(args.entries):
                    builder.add(key_of(i * 7), bytes(rng.choice(letters) for _ in range(8)) * 12)
            fd = os.open(path, os.O_RDONLY)
            os.fsync(fd)
            with sstable.open(path) as table:
                for evicted in (False, True):
                    for present in (100, 10):
                        for size in (1, 16, 256, 10000):
                            # About as many keys per repetition in every cell.
                            batches = max(1, (2000 if evicted else 20000) // size)
                            drawn = [[key_of(rng.randrange(args.entries) * 7 +
                                             (0 if rng.randrange(100) < present else 3))
                                      for _ in range(size)] for _ in range(batches)]
                            times = {"loop": [], "get_many": []}
                            for _ in range(args.reps):
                                for name in ("loop", "get_many"):
                                    if evicted:
                                        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
                                    start = time.perf_counter()
                                    if name == "loop":
                                        get = table.get
                                        for keys in drawn:
                                            values = [get(k) for k in keys]
                                    else:
                                        for keys in drawn:
                                            values = table.get_many(keys)
                                    times[name].append((time.perf_counter() - start) / batches)
                                    del values
                            loop = statistics.median(times["loop"])
                            many = statistics.median(times["get_many"])
                            cell = "%dKiB/%s/present%d/batch%d" % (
                                block_size >> 10, "evicted" if evicted else "cached", present,
                                size)
                            rows.append((cell, many, loop))
                            print("%-34s get_many %10.1fus  loop %10.1fus  ratio %6.2f" %
                                  (cell, many * 1e6, loop * 1e6, loop / many), flush=True)
            os.close(fd)
        print("\n| %-34s | %12s | %12s | %6s |" % ("cell", "get_many", "loop of get", "ratio"))
        for cell, many, loop in rows:
            print("| %-34s | %10.1fus | %10.1fus | %6.2f |" % (cell, many * 1e6, loop * 1e6,
                                                            loop / many))
        print("goal: 10000 present keys >= 5; load average before: %s, after: %s" %
              (load_before, load()))
    finally:
        shutil.rmtree(directory)


if __name__ == "__main__":
    main()
