"""Many keys per call (get_many) and split points, on single and merged
tables."""

import os
import random
import shutil
import tempfile
import unittest

import support  # noqa: F401  (makes the package of the source tree importable)
from support import captured_fd

import sstable


class GetManyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="sstable_py_batch_test.")
        cls.pairs = [(b"key%04d" % i, b"value %d" % i) for i in range(0, 2000, 2)]
        cls.pairs += [(b"\x00", b""), (b"\xff\x00", b"\x00\xff")]
        cls.path = os.path.join(cls.dir, "t.sst")
        sstable.build(cls.path, cls.pairs, codec="snappy", block_size=256)
        cls.stored = dict(cls.pairs)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_answers_as_lookups_do_in_the_order_given(self):
        rng = random.Random(5)
        keys = [b"key%04d" % rng.randrange(2100) for _ in range(3000)]
        keys += [b"", b"\x00", b"\xff\x00", b"\xff\xff", b"key0002", b"key0002"]
        rng.shuffle(keys)
        with sstable.open(self.path) as table:
            expected = [table.get(key, b"-") for key in keys]
            self.assertEqual(expected, table.get_many(keys, default=b"-"))
            self.assertEqual([self.stored.get(key) for key in keys], table.get_many(keys))
            self.assertEqual([], table.get_many([]))
            # Any iterable of bytes-like keys; one whose len() is not its
            # number of bytes (two dimensions here) is taken as its bytes.
            self.assertEqual([b"", b"value 4", b"value 4"],
                             table.get_many(iter([bytearray(b"\x00"), memoryview(b"key0004"),
                                                  memoryview(b"key0004").cast("B", [1, 7])])))
            with self.assertRaises(TypeError):
                table.get_many([b"key0002", "key0004"])
        with self.assertRaises(ValueError):
            table.get_many([b"key0002"])

    def test_large_values_grow_the_buffer(self):
        path = os.path.join(self.dir, "large.sst")
        pairs = [(b"k%d" % i, bytes([i]) * (100000 + i)) for i in range(20)]
        sstable.build(path, pairs)
        with sstable.open(path) as table:
            keys = [key for key, _ in reversed(pairs)]
            self.assertEqual([value for _, value in reversed(pairs)], table.get_many(keys))

    def test_merged_tables(self):
        first = os.path.join(self.dir, "first.sst")
        second = os.path.join(self.dir, "second.sst")
        sstable.build(first, {b"a": b"2", b"b": b"", b"c": b"x"})
        sstable.build(second, {b"a": b"1", b"b": b"y", b"d": b"z"})
        with sstable.open_merged([first, second]) as table:
            keys = [b"d", b"a", b"b", b"c", b"e", b"a"]
            self.assertEqual([table.get(key) for key in keys], table.get_many(keys))
            self.assertEqual([b"z", b"1", b"y", b"x", None, b"1"], table.get_many(keys))

    def test_damage_raises(self):
        path = os.path.join(self.dir, "damaged.sst")
        pairs = [(b"key%03d" % i, b"value %03d" % i) for i in range(60)]
        sstable.build(path, pairs, codec="none", block_size=64, checksums=False)
        with open(path, "r+b") as f:
            data = f.read()
            f.seek(data.index(b"DATABLK*", 1))
            f.write(b"X")
        with sstable.open(path) as table:
            with captured_fd(2):
                with self.assertRaisesRegex(sstable.CorruptionError, "data block 1"):
                    table.get_many([b"key000", b"key005"])
            self.assertEqual([b"value 000", None], table.get_many([b"key000", b"zzz"]))


class SplitPointsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sstable_py_split_test.")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_ranges_cover_the_table_in_about_equal_parts(self):
        path = os.path.join(self.dir, "t.sst")
        pairs = [(b"key%05d" % i, b"v" * 40) for i in range(5000)]
        sstable.build(path, pairs, codec="none", block_size=1024)
        with sstable.open(path) as table:
            cuts = table.split_points(4)
            self.assertEqual(3, len(cuts))
            self.assertEqual(sorted(cuts), cuts)
            bounds = [None] + cuts + [None]
            parts = [list(table.items(bounds[i], bounds[i + 1])) for i in range(4)]
            self.assertEqual(pairs, [pair for part in parts for pair in part])
            sizes = [len(part) for part in parts]
            # Blocks hold about 20 pairs: parts differ by about one block.
            self.assertLessEqual(max(sizes) - min(sizes), 25)
            self.assertEqual([], table.split_points(1))
            self.assertEqual([], table.split_points(0))
            with self.assertRaises(TypeError):
                table.split_points(2.5)

    def test_one_block_gives_none(self):
        path = os.path.join(self.dir, "small.sst")
        sstable.build(path, {b"a": b"1", b"b": b"2"})
        with sstable.open(path) as table:
            self.assertEqual([], table.split_points(8))


if __name__ == "__main__":
    unittest.main()
