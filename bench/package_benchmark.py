#!/usr/bin/python3
"""Holds the Python package against the C++ classes on one table: a full
scan and random lookups, run interleaved (C++ scan, Python scan, C++
lookups, Python lookups, round after round), reported as wall-clock and CPU
times per entry and per lookup and as Python / C++ ratios, with the
machine's load (on a loaded machine the CPU times are the steadier figure).

    bench/package_benchmark.py [--build-dir build/release] [--entries 1000000]
                               [--rounds 3] [--lookups 200000]

The C++ side is the package_benchmark program of the build directory; the
package loads that directory's libsstable.so.
"""

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def key_of(i):
    return b"key%010d" % i


def value_of(i):
    return (b"%010d" % ((i * 2654435761) % (1 << 32))) * 10


def load():
    with open("/proc/loadavg", encoding="ascii") as f:
        return " ".join(f.read().split()[:3])


UNITS = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}


def cpp(program, table, entries, name):
    """Runs one C++ benchmark; returns (wall-clock, CPU) nanoseconds per
    item."""
    env = dict(os.environ, SSTABLE_BENCH_TABLE=table, SSTABLE_BENCH_ENTRIES=str(entries),
               SSTABLE_MIN_LOG_LEVEL="WARNING")
    out = subprocess.run([program, "--benchmark_filter=^BM_%s/" % name,
                          "--benchmark_format=json", "--benchmark_min_time=2"],
                         capture_output=True, text=True, env=env, check=True).stdout
    result = json.loads(out)["benchmarks"][0]
    per_iteration = entries if name == "Scan" else 1
    unit = UNITS[result["time_unit"]] / per_iteration
    return result["real_time"] * unit, result["cpu_time"] * unit


def timed(function, items):
    """Runs |function|; returns its (wall-clock, CPU) nanoseconds per item."""
    wall, cpu = time.perf_counter(), time.process_time()
    function()
    return ((time.perf_counter() - wall) * 1e9 / items,
            (time.process_time() - cpu) * 1e9 / items)


def python_scan(sstable, table_path, entries):
    def scan():
        count = 0
        for _key, _value in table:
            count += 1
        assert count == entries

    with sstable.open(table_path) as table:
        return timed(scan, entries)


def python_lookups(sstable, table_path, entries, lookups):
    rng = random.Random(42)
    keys = [key_of(rng.randrange(entries)) for _ in range(lookups)]

    def look_up():
        get = table.__getitem__
        for key in keys:
            get(key)

    with sstable.open(table_path) as table:
        return timed(look_up, lookups)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--entries", type=int, default=1000000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--lookups", type=int, default=200000)
    args = parser.parse_args()

    program = os.path.join(args.build_dir, "package_benchmark")
    os.environ["SSTABLE_LIBRARY"] = os.path.join(args.build_dir, "libsstable.so")
    sys.path.insert(0, os.path.join(ROOT, "python"))
    import sstable  # pylint: disable=import-outside-toplevel

    directory = tempfile.mkdtemp(prefix="sstable_package_bench.")
    try:
        table = os.path.join(directory, "bench.sst")
        sstable.build(table, ((key_of(i), value_of(i)) for i in range(args.entries)))
        print("table: %d entries, %.1f MB, snappy, 4096-byte blocks; load before: %s" %
              (args.entries, os.path.getsize(table) / 1e6, load()))
        times = {name: [] for name in ("cpp scan", "py scan", "cpp lookup", "py lookup")}
        for _ in range(args.rounds):
            times["cpp scan"].append(cpp(program, table, args.entries, "Scan"))
            times["py scan"].append(python_scan(sstable, table, args.entries))
            times["cpp lookup"].append(cpp(program, table, args.entries, "Lookup"))
            times["py lookup"].append(python_lookups(sstable, table, args.entries,
                                                     args.lookups))
        print("%-10s %12s %12s   (rounds, wall / CPU)" % ("", "wall", "CPU"))
        median = {}
        for name, values in times.items():
            median[name] = [statistics.median(v[i] for v in values) for i in (0, 1)]
            print("%-10s %9.1f ns %9.1f ns   (%s)" %
                  (name, median[name][0], median[name][1],
                   ", ".join("%.0f / %.0f" % v for v in values)))
        for what in ("scan", "lookup"):
            print("%s ratio (Python / C++): wall %.2f, CPU %.2f" %
                  (what, median["py " + what][0] / median["cpp " + what][0],
                   median["py " + what][1] / median["cpp " + what][1]))
        print("load after: %s" % load())
    finally:
        shutil.rmtree(directory)


if __name__ == "__main__":
    main()
