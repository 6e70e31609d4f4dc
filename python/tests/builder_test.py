"""Building tables through the Python package: the Builder's context
manager, sstable.build, and what a failed build leaves behind."""

import gc
import os
import shutil
import tempfile
import unittest
import warnings

import support
from support import captured_fd

import sstable


class BuilderTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sstable_py_builder_test.")
        self.path = os.path.join(self.dir, "t.sst")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def listing(self):
        return sorted(os.listdir(self.dir))

    def read(self, path=None):
        with sstable.open(path or self.path) as table:
            return list(table), dict(table.metadata)

    def test_with_block_builds_on_clean_exit(self):
        with sstable.Builder(self.path, codec="zlib") as builder:
            # Any order; equal keys are all kept, in the order added.
            for key, value in [(b"b", b"1"), (b"a\x00", b"2"), (b"b", b"3"), (b"\x80", b"")]:
                builder.add(key, value)
            builder.add_metadata(b"k", b"first")
            builder.add_metadata(b"k", b"second")
            builder.add_metadata(b"\x00", b"\xff")
            self.assertEqual([], self.listing())
        self.assertEqual(([(b"a\x00", b"2"), (b"b", b"1"), (b"b", b"3"), (b"\x80", b"")],
                          {b"k": b"first", b"\x00": b"\xff"}), self.read())
        with self.assertRaisesRegex(ValueError, "already built"):
            builder.add(b"c", b"4")
        with self.assertRaisesRegex(ValueError, "already built"):
            builder.build()

    def test_exception_in_with_block_writes_nothing(self):
        # An older table at the path stays as it was.
        sstable.build(self.path, [(b"old", b"1")])
        with self.assertRaisesRegex(RuntimeError, "stop"):
            with sstable.Builder(self.path) as builder:
                builder.add(b"new", b"2")
                raise RuntimeError("stop")
        self.assertEqual(["t.sst"], self.listing())
        self.assertEqual(([(b"old", b"1")], {}), self.read())
        # A refused argument inside the block counts as an exception too.
        other = os.path.join(self.dir, "u.sst")
        with self.assertRaises(TypeError):
            with sstable.Builder(other) as builder:
                builder.add(b"k", b"v")
                builder.add("k", b"v")
        self.assertEqual(["t.sst"], self.listing())

    def test_dropped_builder_writes_nothing_and_warns(self):
        # Like an unclosed file: a ResourceWarning that names the path, only
        # for a builder that was neither built nor discarded.
        cases = [
            # what, make, finish, warns
            ("dropped", lambda: sstable.Builder(self.path), None, True),
            ("dropped shard", lambda: sstable.ShardBuilder(os.path.join(self.dir, "set"), 0, 1, 7),
             None, True),
            ("discarded", lambda: sstable.Builder(self.path), "discard", False),
            ("built", lambda: sstable.Builder(self.path), "build", False),
            ("built shard", lambda: sstable.ShardBuilder(os.path.join(self.dir, "set"), 0, 1, 7),
             "build", False),
        ]
        for what, make, finish, warns in cases:
            with self.subTest(what):
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    builder = make()
                    path = builder.path
                    builder.add(b"k", b"v")
                    if finish:
                        getattr(builder, finish)()
                    del builder
                    gc.collect()
                resources = [str(w.message) for w in caught
                             if issubclass(w.category, ResourceWarning)]
                if warns:
                    self.assertEqual(1, len(resources), resources)
                    self.assertIn(repr(path), resources[0])
                    self.assertIn("nothing was written", resources[0])
                else:
                    self.assertEqual([], resources)
                self.assertEqual(finish == "build", os.path.exists(path))
                for name in self.listing():
                    os.remove(os.path.join(self.dir, name))

    def test_no_pairs_build_a_table_without_entries(self):
        # Empty partitions are normal input: every way of building one
        # writes a table that opens with no entries and keeps its metadata.
        builds = [
            ("mapping", lambda path: sstable.build(path, {}, metadata={b"m": b"v"})),
            ("list", lambda path: sstable.build(path, [], metadata={b"m": b"v"})),
            ("iterable", lambda path: sstable.build(path, iter([]), codec="none",
                                                    metadata={b"m": b"v"})),
            ("builder", self.build_empty_with_builder),
        ]
        for what, make in builds:
            with self.subTest(what):
                path = os.path.join(self.dir, what + ".sst")
                make(path)
                with sstable.open(path) as table:
                    self.assertEqual(0, len(table))
                    self.assertEqual([], list(table))
                    self.assertEqual([], list(table.items(start=b"a")))
                    self.assertIsNone(table.get(b""))
                    self.assertEqual({b"m": b"v"}, dict(table.metadata))

    @staticmethod
    def build_empty_with_builder(path):
        with sstable.Builder(path, checksums=False) as builder:
            builder.add_metadata(b"m", b"v")

    def test_build_function(self):
        sstable.build(self.path, {b"b": b"2", b"a": b"1"}, codec="gzip",
                      metadata={b"m": b"v"})
        self.assertEqual(([(b"a", b"1"), (b"b", b"2")], {b"m": b"v"}), self.read())
        sstable.build(self.path, iter([(bytearray(b"x"), memoryview(b"y"))]), codec="lzo")
        self.assertEqual(([(b"x", b"y")], {}), self.read())

    def test_sections_are_written_by_default_and_switched_off(self):
        # Values no codec shrinks, so that stored-form blocks show in the size.
        pairs = [(b"key%06d" % i, os.urandom(100)) for i in range(2000)]
        off = os.path.join(self.dir, "off.sst")
        shard = os.path.join(self.dir, "shard")
        sstable.build(self.path, pairs)
        sstable.build(off, pairs, entry_index_interval=0, key_filter_bits_per_key=0,
                      stored_form_blocks=False)
        with sstable.ShardBuilder(shard, 0, 1, 1, entry_index_interval=8) as builder:
            builder.add_many(pairs)
        with open(self.path, "rb") as f:
            default = f.read()
        with open(off, "rb") as f:
            plain = f.read()
        with open(sstable._shards.shard_path(shard, 0, 1), "rb") as f:
            sharded = f.read()
        for name in (b"entry-index", b"key-filter.bloom512", b"crc32c"):
            self.assertIn(name, default)
            self.assertIn(name, sharded)
        self.assertNotIn(b"entry-index", plain)
        self.assertNotIn(b"key-filter.bloom512", plain)
        self.assertEqual(self.read(), self.read(off))
        self.assertEqual(sorted(pairs), self.read()[0])

    def test_failed_builds_raise_with_the_reason(self):
        cases = [
            ("missing directory", os.path.join(self.dir, "no", "t.sst"), [(b"k", b"v")],
             "open file error"),
            ("missing directory, no pairs", os.path.join(self.dir, "no", "t.sst"), [],
             "open file error"),
        ]
        for what, path, pairs, reason in cases:
            with self.subTest(what):
                with captured_fd(2):
                    with self.assertRaises(sstable.Error) as raised:
                        sstable.build(path, pairs)
                self.assertIn(reason, str(raised.exception))
                self.assertFalse(os.path.exists(path))
        self.assertEqual([], self.listing())

    def test_arguments_are_checked(self):
        cases = [
            (lambda: sstable.Builder(self.path, codec="kSnappy"), ValueError, "unknown codec"),
            (lambda: sstable.Builder(self.path, block_size=0), ValueError, "block_size"),
            (lambda: sstable.Builder(self.path, block_size=2.5), ValueError, "block_size"),
            (lambda: sstable.build(self.path, [("k", b"v")]), TypeError,
             "key must be bytes, not str"),
            (lambda: sstable.build(self.path, [(b"k", "v")]), TypeError,
             "value must be bytes, not str"),
            (lambda: sstable.build(self.path, [(b"k", b"v")], metadata={"m": b"v"}), TypeError,
             "metadata key must be bytes, not str"),
            (lambda: sstable.build(self.path, [(b"k", None)]), TypeError,
             "value must be bytes, not NoneType"),
            (lambda: sstable.Builder(self.path, entry_index_interval=-1), ValueError,
             "entry_index_interval"),
            (lambda: sstable.Builder(self.path, key_filter_bits_per_key=65), ValueError,
             "key_filter_bits_per_key"),
            (lambda: sstable.build(self.path, [], key_filter_bits_per_key=1.5), TypeError,
             "key_filter_bits_per_key must be an int"),
            (lambda: sstable.ShardBuilder(self.path, 0, 1, 1, entry_index_interval=-1),
             ValueError, "entry_index_interval"),
        ]
        for call, error, text in cases:
            with self.subTest(text):
                with self.assertRaisesRegex(error, text):
                    call()
        self.assertEqual([], self.listing())


if __name__ == "__main__":
    unittest.main()
