"""get_many against the one library call it makes, on the same table, keys
and thread, interleaved: what the Python side (packing the keys, cutting
the values out) adds to the C++ batched lookup behind SSTableLookupBatch.

    SSTABLE_LIBRARY=build/release/libsstable.so \
      taskset -c 6 /usr/bin/python3 bench/get_many_overhead_benchmark.py

Builds a table of 1M pairs (16-byte keys, 100-byte values) in $TMPDIR once;
prints the median of 7 rounds of 10,000 random present keys each."""
import array
import itertools
import os
import random
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import sstable
path = os.path.join(tempfile.gettempdir(), "get_many_overhead.sst")
rng = random.Random(1)
if not os.path.exists(path):
    keys = sorted(b"%016d" % i for i in range(0, 2000000, 2))
    sstable.build(path, ((k, bytes(rng.getrandbits(8) for _ in range(10)) * 10) for k in keys))
t = sstable.open(path)
batch = [b"%016d" % (2 * rng.randrange(1000000)) for _ in range(10000)]
handle = t._live()
many = sstable._many_buffer
def packed():
    offsets = array.array("Q", itertools.accumulate(map(len, batch), initial=0))
    lengths = array.array("q", bytes(8 * len(batch)))
    data = b"".join(batch)
    return offsets, lengths, data
o, l, d = packed()
def c_only():
    return sstable._lib.SSTableLookupBatch(handle, d, o.buffer_info()[0], len(batch), many.buffer, many.size, l.buffer_info()[0])
t.get_many(batch); c_only()
res = {"py": [], "c": []}
for r in range(7):
    s = time.perf_counter(); t.get_many(batch); res["py"].append(time.perf_counter() - s)
    s = time.perf_counter(); c_only(); res["c"].append(time.perf_counter() - s)
py = sorted(res["py"])[3]; c = sorted(res["c"])[3]
print("get_many %.2f ms, one C batch call %.2f ms, ratio %.2f" % (py * 1e3, c * 1e3, py / c))
