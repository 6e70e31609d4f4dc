"""Shard sets through the Python package: a key's shard, shards written one
by one with ShardBuilder, and many files read as one with open_merged."""

import os
import re
import shutil
import tempfile
import unittest

import support  # noqa: F401

import sstable

POLICIES = ["FingerprintSharding", "DocIDSharding", "DocIDRangeSharding", "TavroWordIDSharding"]


def keys_for(count):
    # Binary keys with zero bytes and bytes >= 0x80, and hexadecimal ids
    # for the id-based policies.
    keys = [b"", b"\x00", b"\xff\x00\x80", b"key"]
    keys += [b"%016x" % (i * 0x9E3779B97F4A7C15 % (1 << 64)) for i in range(count)]
    return keys


class ShardOfTest(unittest.TestCase):
    def test_one_key_and_many_keys_agree(self):
        keys = keys_for(200)
        for policy in POLICIES:
            for num in (1, 3, 16):
                many = sstable.shards_of(keys, num, policy)
                self.assertEqual([sstable.shard_of(key, num, policy) for key in keys],
                                 list(many), (policy, num))
                self.assertTrue(all(0 <= shard < num for shard in many))
        # The ids spread over every shard.
        self.assertEqual(set(range(8)), set(sstable.shards_of(keys, 8)))
        # DocIDSharding reads the key as a hexadecimal id.
        self.assertEqual(2, sstable.shard_of(b"000000000000000a", 4, "DocIDSharding"))
        self.assertEqual(0, sstable.shard_of(b"anything", 1))
        self.assertEqual(0, len(sstable.shards_of([], 4)))

    def test_bad_arguments(self):
        with self.assertRaisesRegex(ValueError, "sharding policy is invalid: NoSuch"):
            sstable.shard_of(b"k", 4, "NoSuch")
        with self.assertRaisesRegex(ValueError, "sharding policy is invalid: NoSuch"):
            sstable.shards_of([b"k"], 4, "NoSuch")
        for num in (0, -1, 2.0):
            with self.assertRaises(ValueError):
                sstable.shard_of(b"k", num)
        with self.assertRaisesRegex(TypeError, "key must be bytes, not str"):
            sstable.shard_of("k", 4)
        with self.assertRaisesRegex(TypeError, "key must be bytes, not str"):
            sstable.shards_of([b"a", "k"], 4)


class ShardSetTest(unittest.TestCase):
    NUM = 4

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sstable_py_shards_test.")
        self.base = os.path.join(self.dir, "set")
        self.set_id = sstable.make_set_id(self.base)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def builder(self, shard, **options):
        chosen = dict(codec="zlib", memory=2000)
        chosen.update(options)
        return sstable.ShardBuilder(self.base, shard, self.NUM, self.set_id, **chosen)

    @staticmethod
    def entries(path):
        with sstable.open(path) as table:
            return len(table)

    def write_set(self, pairs):
        """Writes |pairs| as a set of NUM shards, shard 1 through add_many
        and the others pair by pair; returns the paths."""
        shards = sstable.shards_of([key for key, _ in pairs], self.NUM)
        paths = []
        for shard in range(self.NUM):
            mine = [pair for pair, s in zip(pairs, shards) if s == shard]
            with self.builder(shard) as builder:
                if shard == 1:
                    builder.add_many(iter(mine))
                else:
                    for key, value in mine:
                        builder.add(key, value)
                builder.add_metadata(b"ShardID", b"mine")
                builder.add_metadata(b"job", b"first")
                builder.add_metadata(b"job", b"\x00last")
            paths.append(builder.path)
        return paths

    def test_set_written_shard_by_shard_reads_as_one(self):
        # 3 keys leave at least one of the 4 shards empty; 3000 keys make
        # several batches per shard.
        for count in (3, 3000):
            pairs = [(b"\x80k\x00%d" % i, b"v%d" % (i * 7)) for i in range(count)]
            for name in os.listdir(self.dir):
                os.remove(os.path.join(self.dir, name))
            paths = self.write_set(pairs)
            self.assertEqual(["set-%05d-of-00004" % i for i in range(4)], sorted(os.listdir(self.dir)))
            self.assertEqual([os.path.join(self.dir, name) for name in sorted(os.listdir(self.dir))],
                             paths)
            shards = sstable.shards_of([key for key, _ in pairs], self.NUM)
            for shard, path in enumerate(paths):
                with sstable.open(path) as table:
                    self.assertEqual(b"%d" % shard, table.metadata[b"ShardID"])
                    self.assertEqual(b"4", table.metadata[b"NumShard"])
                    self.assertEqual(b"FingerprintSharding", table.metadata[b"ShardingPolicy"])
                    self.assertEqual(b"%d" % self.set_id, table.metadata[b"SSTableSetID"])
                    self.assertEqual(b"\x00last", table.metadata[b"job"])
                    self.assertEqual(sorted(p for p, s in zip(pairs, shards) if s == shard),
                                     list(table))
            if count == 3:
                self.assertIn(0, [self.entries(path) for path in paths])
            for merged in (sstable.open_merged(paths), sstable.open_merged(self.base + "-*"),
                           sstable.open_merged([paths[0], os.path.join(self.dir, "set-0000[123]*")])):
                with merged:
                    self.assertEqual(count, len(merged))
                    self.assertEqual(sorted(pairs), list(merged))
                    for key, value in pairs:
                        self.assertEqual(value, merged[key])
                    self.assertNotIn(b"absent", merged)
                    ordered = sorted(pairs)
                    self.assertEqual(ordered[1:-1], list(merged.items(start=ordered[1][0],
                                                                      stop=ordered[-1][0])))
                    self.assertEqual(b"\x00last", merged.metadata[b"job"])

    def test_written_shard_is_put_in_place_by_build(self):
        # One batch, and several batches merged (memory 2000).
        for memory in (1 << 20, 2000):
            pairs = [(self.key_of(2) + b"%d" % i, b"v%d" % i) for i in range(3000)]
            pairs = [pair for pair in pairs if sstable.shard_of(pair[0], self.NUM) == 2]
            with self.builder(2, memory=memory) as builder:
                builder.add_many(pairs)
                builder.add_metadata(b"job", b"x")
            with open(builder.path, "rb") as f:
                reference = f.read()
            os.remove(builder.path)

            builder = self.builder(2, memory=memory)
            builder.add_many(pairs)
            builder.add_metadata(b"job", b"x")
            builder.write()
            # Written whole, not yet in place; nothing more goes in.
            self.assertEqual([os.path.basename(builder.path) + ".sstmp"], os.listdir(self.dir))
            with self.assertRaisesRegex(sstable.Error, "refused"):
                builder.add(pairs[0][0], b"late")
            with self.assertRaisesRegex(ValueError, "already written"):
                builder.add_metadata(b"late", b"x")
            with self.assertRaisesRegex(ValueError, "already written"):
                builder.write()
            self.assertEqual(builder.path, builder.build())
            with open(builder.path, "rb") as f:
                self.assertTrue(f.read() == reference, memory)
            os.remove(builder.path)

        # A written shard dropped is not put in place.
        builder = self.builder(2)
        builder.add(self.key_of(2), b"v")
        builder.write()
        builder.discard()
        self.assertEqual([], os.listdir(self.dir))

    def test_refusals_leave_no_file(self):
        key = b"some key"
        mine = sstable.shard_of(key, self.NUM)
        other = (mine + 1) % self.NUM
        with self.builder(other) as builder:
            with self.assertRaisesRegex(sstable.Error, "routes its key .* to shard %d, not %d" %
                                        (mine, other)):
                builder.add(key, b"v")
            with self.assertRaisesRegex(sstable.Error, "routes its key"):
                builder.add_many([(self.key_of(other), b"1"), (key, b"2")])
        # The refused pairs are left out; the others are written.
        with sstable.open(builder.path) as table:
            self.assertEqual(1, len(table))
        os.remove(builder.path)

        # A with-block that raises writes nothing.
        with self.assertRaises(RuntimeError):
            with self.builder(mine) as builder:
                builder.add(key, b"v")
                raise RuntimeError("task failed")
        self.assertEqual([], os.listdir(self.dir))

        bad = [dict(shard=self.NUM), dict(shard=-1), dict(codec="brotli"),
               dict(policy="NoSuch"), dict(memory=0), dict(block_size=0)]
        for options in bad:
            shard = options.pop("shard", 0)
            with self.assertRaises(ValueError, msg=options):
                self.builder(shard, **options)
        self.assertEqual([], os.listdir(self.dir))

    def key_of(self, shard):
        for i in range(1000):
            if sstable.shard_of(b"k%d" % i, self.NUM) == shard:
                return b"k%d" % i
        raise AssertionError("no key for shard %d" % shard)

    def test_relative_patterns_match_in_the_current_directory(self):
        pairs = [(b"k%d" % i, b"v") for i in range(50)]
        self.write_set(pairs)
        old = os.getcwd()
        try:
            os.chdir(self.dir)
            for items in ("set-*", ["set-0000[01]*", "./set-00002*", b"set-00003-of-00004"],
                          "set-00000*,set-0000[123]*"):
                with sstable.open_merged(items) as merged:
                    self.assertEqual(sorted(pairs), list(merged), items)
            os.chdir(os.path.dirname(self.dir))
            with self.assertRaisesRegex(sstable.NotFoundError, "no file matches set-"):
                sstable.open_merged("set-*")
        finally:
            os.chdir(old)

    def test_open_merged_failures(self):
        paths = self.write_set([(b"k%d" % i, b"v") for i in range(100)])
        cases = [
            (paths[:3], sstable.Error,
             "shard set %d has 3 of its 4 shards, missing shard 3" % self.set_id),
            ([os.path.join(self.dir, "missing")], sstable.NotFoundError,
             re.escape(os.path.join(self.dir, "missing") + ": No such file")),
            ([os.path.join(self.dir, "nothing*")], sstable.NotFoundError, "no file matches"),
            ([], ValueError, "needs a path"),
        ]
        with open(os.path.join(self.dir, "damaged"), "wb") as f:
            f.write(b"not a table" * 10)
        cases.append((paths + [os.path.join(self.dir, "damaged")], sstable.CorruptionError,
                      re.escape(os.path.join(self.dir, "damaged") + ": ")))
        for items, error, text in cases:
            with self.assertRaisesRegex(error, text, msg=items):
                sstable.open_merged(items)


if __name__ == "__main__":
    unittest.main()
