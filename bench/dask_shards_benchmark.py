#!/usr/bin/python3
"""Writes one set of pairs as a shard set two ways, interleaved round after
round: the single-process sharding builder (the shard_set_tool program of
the build directory, reading the pairs from a file) and
sstable.dask.write_shards on a local Dask cluster of worker processes
(each partition makes its pairs in Python). Reports wall-clock times, their
ratio, the peak resident memory of the single process and of each worker,
and the machine's load.

    bench/dask_shards_benchmark.py [--build-dir build/rel] [--pairs 10000000]
                                   [--shards 16] [--workers 2] [--rounds 1]

Both sides write the same pairs with the same set id, codec and options;
the benchmark checks that the two sets are byte for byte the same.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PARTITIONS = 64
SNAPPY = 4  # codec number of "snappy"


def pair(i):
    key = ((i * 0x9E3779B97F4A7C15) % (1 << 64)).to_bytes(8, "big") + b"%d" % i
    return key, b"value-%020d" % i


def partition_pairs(bounds):
    lo, hi = bounds
    return [pair(i) for i in range(lo, hi)]


def bounds(count):
    step = -(-count // PARTITIONS)
    return [(lo, min(lo + step, count)) for lo in range(0, count, step)]


def load():
    with open("/proc/loadavg", encoding="ascii") as f:
        return " ".join(f.read().split()[:3])


def write_pairs_file(path, count):
    with open(path, "wb") as f:
        for lo, hi in bounds(count):
            f.write(b"".join(struct.pack("<I", len(k)) + k + struct.pack("<I", len(v)) + v
                             for k, v in partition_pairs((lo, hi))))


def single_process(tool, pairs_file, base, shards, set_id, block_size):
    """Seconds and peak resident KiB of one sharding-builder run."""
    start = time.monotonic()
    process = subprocess.Popen([tool, "build", pairs_file, base, str(shards),
                                "FingerprintSharding", str(set_id), str(SNAPPY),
                                str(block_size), "1"], stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - start
    if status != 0:
        sys.exit("shard_set_tool build failed")
    return seconds, usage.ru_maxrss


def worker_peak():
    import resource
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def on_cluster(count, base, shards, set_id, workers):
    """Seconds of write_shards and each worker's peak resident KiB, on a
    fresh cluster."""
    import dask.bag
    import distributed
    import sstable.dask
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=40) as cluster, \
            distributed.Client(cluster) as client:
        pairs = dask.bag.from_sequence(bounds(count), npartitions=PARTITIONS).map(
            partition_pairs).flatten()
        start = time.monotonic()
        sstable.dask.write_shards(pairs, base, shards, codec="snappy", set_id=set_id)
        seconds = time.monotonic() - start
        peaks = sorted(client.run(worker_peak).values())
    return seconds, peaks


def same_files(a, b, shards):
    for shard in range(shards):
        suffix = "-%05d-of-%05d" % (shard, shards)
        with open(a + suffix, "rb") as fa, open(b + suffix, "rb") as fb:
            if fa.read() != fb.read():
                return False
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "rel"))
    parser.add_argument("--pairs", type=int, default=10000000)
    parser.add_argument("--shards", type=int, default=16)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--rounds", type=int, default=1)
    args = parser.parse_args()

    build_dir = os.path.abspath(args.build_dir)
    os.environ["SSTABLE_LIBRARY"] = os.path.join(build_dir, "libsstable.so")
    os.environ["SSTABLE_MIN_LOG_LEVEL"] = "WARNING"
    python = os.path.join(ROOT, "python")
    os.environ["PYTHONPATH"] = os.pathsep.join(
        [python] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
    sys.path.insert(0, python)
    import sstable
    tool = os.path.join(build_dir, "testing", "shard_set_tool")

    work = tempfile.mkdtemp(prefix="sstable_dask_bench.")
    try:
        pairs_file = os.path.join(work, "pairs")
        write_pairs_file(pairs_file, args.pairs)
        set_id = sstable.make_set_id(os.path.join(work, "set"))
        print("%d pairs into %d shards, %d worker processes; load before: %s" %
              (args.pairs, args.shards, args.workers, load()))
        for round_ in range(args.rounds):
            single_base = os.path.join(work, "single")
            dask_base = os.path.join(work, "dask")
            single, single_peak = single_process(tool, pairs_file, single_base, args.shards,
                                                 set_id, sstable.DEFAULT_BLOCK_SIZE)
            cluster, peaks = on_cluster(args.pairs, dask_base, args.shards, set_id,
                                        args.workers)
            same = same_files(single_base, dask_base, args.shards)
            print("round %d: sharding builder %.1f s (peak %.0f MiB); Dask %.1f s "
                  "(peak per worker %s MiB); Dask / builder %.2f; sets %s; load %s" %
                  (round_ + 1, single, single_peak / 1024, cluster,
                   ", ".join("%.0f" % (peak / 1024) for peak in peaks), cluster / single,
                   "identical" if same else "DIFFER", load()))
            for name in os.listdir(work):
                if name != "pairs":
                    os.remove(os.path.join(work, name))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
