"""Splitting pairs by shard in one call into the library
(sstable.group_by_shard), the step with which a distributed job
partitions its pairs, and listing the files of a merged table
(sstable.merged_paths)."""

import ctypes
import os
import shutil
import tempfile
import unittest

import support  # noqa: F401

import sstable
from array import array

POLICIES = ["FingerprintSharding", "DocIDSharding", "DocIDRangeSharding", "TavroWordIDSharding"]


def unpack(data, offsets):
    return [(data[offsets[2 * i]:offsets[2 * i + 1]], data[offsets[2 * i + 1]:offsets[2 * i + 2]])
            for i in range((len(offsets) - 1) // 2)]


class GroupByShardTest(unittest.TestCase):
    def test_each_shard_gets_its_pairs_in_their_order(self):
        # Empty keys and values, zero bytes, equal keys (their order must
        # survive), hexadecimal ids for the id-based policies.
        keys = [b"", b"\x00", b"\xff\x00\x80", b"key", b"key"]
        keys += [b"%016x" % (i * 0x9E3779B97F4A7C15 % (1 << 64)) for i in range(300)]
        values = [b"v%d" % i if i % 4 else b"" for i in range(len(keys))]
        for policy in POLICIES:
            for num in (1, 3, 16):
                with self.subTest(policy=policy, shards=num):
                    pieces = sstable.group_by_shard(keys, values, num, policy)
                    self.assertEqual(num, len(pieces))
                    routed = sstable.shards_of(keys, num, policy)
                    for shard, (data, offsets) in enumerate(pieces):
                        self.assertEqual("Q", offsets.typecode)
                        self.assertEqual(len(data), offsets[-1])
                        mine = [(k, v) for k, v, s in zip(keys, values, routed) if s == shard]
                        self.assertEqual(mine, unpack(data, offsets))

    def test_packed_pairs_split_as_columns_do(self):
        keys = [b"", b"\x00", b"key", b"key"] + [b"%016x" % (i * 0x9E3779B97F4A7C15 % (1 << 64))
                                               for i in range(200)]
        values = [b"v%d" % i if i % 3 else b"" for i in range(len(keys))]
        data, offsets = sstable.pack_pairs(zip(keys, values))
        for policy in POLICIES:
            for num in (1, 5):
                with self.subTest(policy=policy, shards=num):
                    self.assertEqual(sstable.group_by_shard(keys, values, num, policy),
                                     sstable.group_packed_by_shard(data, offsets, num, policy))
        # A range of the pairs: what the columns of those pairs give.
        grouped = sstable._shards.group_packed(data, offsets, 4, first=7, count=50)
        self.assertEqual(sstable.group_by_shard(keys[7:57], values[7:57], 4),
                         sstable._shards.pieces(grouped))
        self.assertEqual([(b"", array("Q", [0]))] * 2,
                         sstable.group_packed_by_shard(b"", array("Q", [0]), 2))

    def test_packed_layouts_that_are_refused(self):
        data, offsets = sstable.pack_pairs([(b"ab", b"cd"), (b"ef", b"gh")])
        cases = [
            ("offsets not an array('Q')", data, list(offsets), "array\\('Q'\\)"),
            ("offsets of signed ints", data, array("q", offsets), "array\\('Q'\\)"),
            ("an even number of offsets", data, offsets[:-1], "2 \\* pairs \\+ 1"),
            ("offsets past the data", data[:-1], offsets, "within the data"),
        ]
        for name, pairs, layout, reason in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(ValueError, reason):
                    sstable.group_packed_by_shard(pairs, layout, 2)
        with self.assertRaisesRegex(ValueError, "pairs 1 .. 3 of 2"):
            sstable._shards.group_packed(data, offsets, 2, first=1, count=2)
        # The library itself refuses offsets that go back, even where the
        # last one lies within the data.
        lib = sstable._native.lib
        out = array("Q", [0]) * 6
        counts = array("Q", [0]) * 2
        room = (ctypes.c_char * 8)()
        backwards = array("Q", [0, 3, 2, 6, 8])
        self.assertFalse(lib.SSTableGroupPackedByShard(
            b"FingerprintSharding", 2, data, backwards.buffer_info()[0], 2, room,
            out.buffer_info()[0], counts.buffer_info()[0]))
        self.assertEqual(sstable._native.INVALID_ARGUMENT, lib.SSTableLastErrorCode())
        self.assertIn("offsets decrease at pair 0", lib.SSTableLastError().decode())
        self.assertFalse(lib.SSTableGroupPackedByShard(
            b"FingerprintSharding", 2, data, offsets.buffer_info()[0], 2, None,
            out.buffer_info()[0], counts.buffer_info()[0]))
        self.assertIn("null data", lib.SSTableLastError().decode())

    def test_pieces_build_the_shards(self):
        directory = tempfile.mkdtemp(prefix="sstable_py_group_test.")
        try:
            keys = [b"k%d" % i for i in range(500)]
            values = [b"v%d" % i for i in range(500)]
            base = os.path.join(directory, "t")
            set_id = sstable.make_set_id(base)
            # The data as bytes, as a writable buffer with room past the
            # pairs (used where it lies), and as a read-only view.
            forms = [bytes, lambda data: bytearray(data) + b"room past the pairs",
                     lambda data: memoryview(data).toreadonly(), bytes]
            for shard, (data, offsets) in enumerate(sstable.group_by_shard(keys, values, 4)):
                with sstable.ShardBuilder(base, shard, 4, set_id) as builder:
                    builder.add_packed(forms[shard](data), offsets)
            with sstable.open_merged(base + "-*") as table:
                self.assertEqual(sorted(zip(keys, values)), list(table))
                self.assertEqual([base + "-%05d-of-00004" % i for i in range(4)],
                                 sorted(sstable.merged_paths(table)))
            with sstable.open(base + "-00000-of-00004") as table:
                with self.assertRaisesRegex(ValueError, "not a table of OpenMergedSSTable"):
                    sstable.merged_paths(table)
        finally:
            shutil.rmtree(directory)

    def test_no_pairs_and_bad_arguments(self):
        self.assertEqual([(b"", array("Q", [0]))] * 3,
                         sstable.group_by_shard([], [], 3))
        with self.assertRaisesRegex(ValueError, "2 keys but 1 values"):
            sstable.group_by_shard([b"a", b"b"], [b"x"], 2)
        with self.assertRaisesRegex(ValueError, "sharding policy is invalid"):
            sstable.group_by_shard([b"a"], [b"x"], 2, "NoSuchPolicy")
        with self.assertRaisesRegex(ValueError, "num_shards"):
            sstable.group_by_shard([b"a"], [b"x"], 0)
        with self.assertRaises(TypeError):
            sstable.group_by_shard(["a"], [b"x"], 2)

    def test_library_refuses_bad_layouts(self):
        lib = sstable._native.lib
        offsets = array("Q", [0, 2, 1])  # key 1 would end before it starts
        values = array("Q", [0, 1, 2])
        out = array("Q", [0]) * 6
        counts = array("Q", [0]) * 2
        data = (ctypes.c_char * 8)()
        cases = [
            ("decreasing offsets", b"ab", offsets, data, "offsets decrease at pair 1"),
            ("no room for the pairs", b"ab", array("Q", [0, 1, 2]), None, "null data"),
        ]
        for name, keys, key_offsets, target, reason in cases:
            with self.subTest(name):
                self.assertFalse(lib.SSTableGroupByShard(
                    b"FingerprintSharding", 2, keys, key_offsets.buffer_info()[0], b"xy",
                    values.buffer_info()[0], 2, target, out.buffer_info()[0],
                    counts.buffer_info()[0]))
                self.assertEqual(sstable._native.INVALID_ARGUMENT, lib.SSTableLastErrorCode())
                self.assertIn(reason, lib.SSTableLastError().decode())
        self.assertEqual(-1, lib.SSTableMergedPaths(None, sstable._native.PATH_CALLBACK(
            lambda *_: True), None))


if __name__ == "__main__":
    unittest.main()
