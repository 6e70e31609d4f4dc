#!/usr/bin/python3
"""Shard sets through Dask against one process, interleaved in one run:
writing a set (the single-process sharding builder, the shard_set_tool
program of the build directory reading the pairs from a file, against
sstable.dask.write_shards on local clusters of 1, 2, 4 and 8 worker
processes of one thread each, where each partition reads its pairs from
its own file as packed batches), scanning it (one process iterating every shard in Python, against
sstable.dask.read_bag(...).count() and read_dataframe on each cluster) and
looking keys up (one process's batched lookups, Table.get_many, against
sstable.dask.lookup on each cluster). Reports wall-clock seconds, the
ratios of one process to each cluster, each worker's peak resident memory
and the machine's load.

    taskset -c 0-7 bench/dask_shards_benchmark.py [--build-dir build/release]
        [--pairs 20000000] [--shards 16] [--workers 1,2,4,8]
        [--lookups 1000000] [--rounds 1] [--memory BYTES]

Each Dask shard task builds with the batch budget the sharding builder
gives each of its shards by default (512 MiB; --memory sets another, such
as the package's default sstable.DEFAULT_SHARD_MEMORY), so that both sides
sort a shard in the same batches; each worker's peak resident memory is
reported against that budget plus 256 MiB.

The input is made (with numpy) and written to files before anything is
timed: the sharding builder reads its file of records, each Dask partition
its file of packed pairs, so that neither writer is timed making pairs.
Clusters larger than the cores the process may run on are left out. Both
writers write the same pairs with the same set id, codec and options; the
benchmark checks that the sets are byte for byte the same, that the scans
count every pair and that the lookups find every key.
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
VALUE_SIZE = 100
LOOKUP_BATCH = 10000
# The batch budget of each shard of the sharding builder by default.
SHARDING_BUILDER_BUDGET = 512 << 20


def key(i):
    """16 bytes: a scrambled prefix spreads the keys, the index keeps them
    distinct."""
    return ((i * 0x9E3779B97F4A7C15) % (1 << 64)).to_bytes(8, "big") + i.to_bytes(8, "big")


def rows(lo, hi):
    """Pairs lo .. hi - 1 as rows of numpy bytes: key(i), then the value,
    i in 20 decimal digits repeated to VALUE_SIZE bytes."""
    import numpy
    i = numpy.arange(lo, hi, dtype=numpy.uint64)
    out = numpy.empty((len(i), 16 + VALUE_SIZE), dtype=numpy.uint8)
    out[:, 0:8] = (i * numpy.uint64(0x9E3779B97F4A7C15)).astype(">u8").view(
        numpy.uint8).reshape(-1, 8)
    out[:, 8:16] = i.astype(">u8").view(numpy.uint8).reshape(-1, 8)
    rest = i.copy()
    for group in range(4):  # five digits at a time
        low = (rest % numpy.uint64(100000)).astype(numpy.uint32)
        rest //= numpy.uint64(100000)
        for digit in range(5):
            out[:, 35 - 5 * group - digit] = low % 10 + ord("0")
            low //= 10
    for at in range(36, 16 + VALUE_SIZE, 20):
        out[:, at:at + 20] = out[:, 16:36]
    return out


def bounds(count):
    step = -(-count // PARTITIONS)
    return [(lo, min(lo + step, count)) for lo in range(0, count, step)]


def load():
    with open("/proc/loadavg", encoding="ascii") as f:
        return " ".join(f.read().split()[:3])


def write_inputs(directory, count):
    """The input of both writers, made before either is timed: one file of
    records for the sharding builder (key length, key, value length, value),
    and for each Dask partition its pairs as ShardBuilder.add_packed takes
    them, a file of bytes and one of offsets. Returns the records file and
    the partitions' (data, offsets) files."""
    import numpy
    records = os.path.join(directory, "pairs")
    parts = []
    with open(records, "wb") as f:
        for number, (lo, hi) in enumerate(bounds(count)):
            pairs = rows(lo, hi)
            n = len(pairs)
            record = numpy.empty((n, 8 + 16 + VALUE_SIZE), dtype=numpy.uint8)
            record[:, 0:4] = numpy.frombuffer(struct.pack("<I", 16), dtype=numpy.uint8)
            record[:, 4:20] = pairs[:, :16]
            record[:, 20:24] = numpy.frombuffer(struct.pack("<I", VALUE_SIZE), dtype=numpy.uint8)
            record[:, 24:] = pairs[:, 16:]
            f.write(record.tobytes())
            offsets = numpy.empty(2 * n + 1, dtype=numpy.uint64)
            ends = numpy.arange(1, n + 1, dtype=numpy.uint64) * numpy.uint64(16 + VALUE_SIZE)
            offsets[0] = 0
            offsets[2::2] = ends
            offsets[1::2] = ends - numpy.uint64(VALUE_SIZE)
            part = os.path.join(directory, "part-%05d" % number)
            pairs.tofile(part + ".data")
            offsets.tofile(part + ".offsets")
            parts.append((part + ".data", part + ".offsets"))
    return records, parts


def read_part(files):
    """One partition's pairs from its files, as a packed batch."""
    from array import array
    data_path, offsets_path = files
    with open(data_path, "rb") as f:
        data = f.read()
    offsets = array("Q")
    with open(offsets_path, "rb") as f:
        offsets.frombytes(f.read())
    return data, offsets


def lookup_keys(count, pairs):
    """|count| keys of the set, spread over it."""
    step = max(1, pairs // count)
    return [key((i * step) % pairs) for i in range(count)]


def settled():
    """Writes back what earlier steps left in the page cache (and the
    discards of files they removed), so that each timed write starts from
    the same state of the disk."""
    os.sync()


def timed(function, *args):
    start = time.monotonic()
    result = function(*args)
    return time.monotonic() - start, result


def single_write(tool, pairs_file, base, shards, set_id, block_size):
    """Seconds and peak resident KiB of one sharding-builder run."""
    start = time.monotonic()
    import sstable
    # The builder's own batch budget ("-"), and the sections the package's
    # shard builders write by default, so that both sides write one set.
    process = subprocess.Popen([tool, "build", pairs_file, base, str(shards),
                                "FingerprintSharding", str(set_id), str(SNAPPY),
                                str(block_size), "1", "-",
                                str(sstable.DEFAULT_ENTRY_INDEX_INTERVAL),
                                str(sstable.DEFAULT_KEY_FILTER_BITS_PER_KEY), "1"],
                               stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - start
    if status != 0:
        sys.exit("shard_set_tool build failed")
    return seconds, usage.ru_maxrss


def single_scan(paths):
    import sstable
    count = 0
    for path in paths:
        with sstable.open(path) as table:
            for _ in table.items():
                count += 1
    return count


def single_lookup(paths, keys):
    import sstable
    found = 0
    with sstable.open_merged(paths) as table:
        for at in range(0, len(keys), LOOKUP_BATCH):
            found += sum(value is not None
                         for value in table.get_many(keys[at:at + LOOKUP_BATCH]))
    return found


def worker_peak():
    """Peak resident KiB of the calling process. Not ru_maxrss, which a
    spawned worker inherits from the driver across exec."""
    with open("/proc/self/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def on_cluster(workers, parts, base, shards, set_id, keys, memory):
    """Seconds of the write, the bag scan, the dataframe scan and the lookup
    job on a fresh cluster of |workers| processes, with what each found and
    the workers' peak resident KiB."""
    import dask.bag
    import distributed
    import sstable.dask
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=40) as cluster, \
            distributed.Client(cluster) as client:
        batches = dask.bag.from_sequence(parts, npartitions=len(parts)).map(read_part)
        settled()
        write, paths = timed(lambda: sstable.dask.write_shards(
            batches, base, shards, codec="snappy", set_id=set_id, memory=memory, packed=True))
        peaks = sorted(client.run(worker_peak).values())
        bag, bag_count = timed(lambda: sstable.dask.read_bag(paths).count().compute())
        frame, frame_count = timed(lambda: len(sstable.dask.read_dataframe(paths)))
        keys_bag = dask.bag.from_sequence(keys, npartitions=4 * workers)
        keys_bag = client.persist(keys_bag)
        distributed.wait(keys_bag)
        lookup, found = timed(lambda: sstable.dask.lookup(keys_bag, paths).filter(
            lambda pair: pair[1] is not None).count().compute())
    return dict(write=write, bag=bag, frame=frame, lookup=lookup, counts=(bag_count, frame_count),
                found=found, peaks=peaks)


def same_files(a, b, shards):
    for shard in range(shards):
        suffix = "-%05d-of-%05d" % (shard, shards)
        with open(a + suffix, "rb") as fa, open(b + suffix, "rb") as fb:
            if fa.read() != fb.read():
                return False
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--pairs", type=int, default=20000000)
    parser.add_argument("--shards", type=int, default=16)
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--lookups", type=int, default=1000000)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--memory", type=int, default=SHARDING_BUILDER_BUDGET,
                        help="bytes of pairs a Dask shard task holds before it writes a sorted "
                        "batch (default: the sharding builder's budget for each shard, 512 MiB)")
    args = parser.parse_args()

    build_dir = os.path.abspath(args.build_dir)
    os.environ["SSTABLE_LIBRARY"] = os.path.join(build_dir, "libsstable.so")
    os.environ["SSTABLE_MIN_LOG_LEVEL"] = "WARNING"
    python = os.path.join(ROOT, "python")
    os.environ["PYTHONPATH"] = os.pathsep.join(
        [python] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
    sys.path.insert(0, python)
    import sstable
    memory = args.memory
    tool = os.path.join(build_dir, "testing", "shard_set_tool")
    cores = len(os.sched_getaffinity(0))
    clusters = [n for n in map(int, args.workers.split(",")) if n <= cores]

    work = tempfile.mkdtemp(prefix="sstable_dask_bench.")
    try:
        made, (pairs_file, parts) = timed(write_inputs, work, args.pairs)
        keys = lookup_keys(args.lookups, args.pairs)
        set_id = sstable.make_set_id(os.path.join(work, "set"))
        print("%d pairs (16-byte keys, %d-byte values) into %d shards, %d lookups; clusters "
              "of %s worker processes on %d cores; input made in %.1f s, untimed; Dask shard "
              "budget %d MiB; load before: %s" %
              (args.pairs, VALUE_SIZE, args.shards, len(keys),
               ", ".join(map(str, clusters)), cores, made, memory >> 20, load()))
        for round_ in range(args.rounds):
            single_base = os.path.join(work, "single")
            settled()
            write, peak = single_write(tool, pairs_file, single_base, args.shards, set_id,
                                       sstable.DEFAULT_BLOCK_SIZE)
            paths = ["%s-%05d-of-%05d" % (single_base, i, args.shards)
                     for i in range(args.shards)]
            scan, scanned = timed(single_scan, paths)
            lookup, found = timed(single_lookup, paths, keys)
            print("round %d, one process: write %.1f s (peak %.0f MiB), Python scan %.1f s "
                  "(%d pairs), batched lookups %.1f s (%d found); load %s" %
                  (round_ + 1, write, peak / 1024, scan, scanned, lookup, found, load()))
            for workers in clusters:
                dask_base = os.path.join(work, "dask")
                result = on_cluster(workers, parts, dask_base, args.shards, set_id, keys, memory)
                same = same_files(single_base, dask_base, args.shards)
                limit = (memory >> 20) + 256
                print("  %d workers: write %.1f s (%.2fx; set %s; peak per worker %s MiB, %s "
                      "budget + 256 = %d MiB), "
                      "bag count %.1f s (%.2fx), dataframe %.1f s (%.2fx), lookup %.1f s "
                      "(%.2fx)%s; load %s" %
                      (workers, result["write"], write / result["write"],
                       "identical" if same else "DIFFERS",
                       ", ".join("%.0f" % (p / 1024) for p in result["peaks"]),
                       "within" if max(result["peaks"]) / 1024 <= limit else "OVER", limit,
                       result["bag"], scan / result["bag"], result["frame"],
                       scan / result["frame"], result["lookup"], lookup / result["lookup"],
                       "" if result["counts"] == (scanned, scanned) and result["found"] == found
                       else " COUNTS DIFFER %r %r" % (result["counts"], result["found"]),
                       load()))
                for shard in range(args.shards):
                    os.remove("%s-%05d-of-%05d" % (dask_base, shard, args.shards))
            for path in paths:
                os.remove(path)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
