"""Reading tables through the Python package: lookups, ranges and prefixes
over binary keys, metadata, every codec, and the errors of open."""

import os
import random
import shutil
import tempfile
import unittest

import support
from support import captured_fd

import sstable

CODECS = ["snappy", "zlib", "gzip", "lzo", "none"]


def binary_pairs(count, seed):
    """Distinct keys of 0 to 5 bytes drawn from zero, low and high bytes (so
    that some keys are proper prefixes of others), with values that hold the
    same kinds of bytes, some empty."""
    rng = random.Random(seed)
    alphabet = [0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff]
    keys = set()
    while len(keys) < count:
        keys.add(bytes(rng.choice(alphabet) for _ in range(rng.randint(0, 5))))
    return [(key, bytes(rng.choice(alphabet) for _ in range(rng.randint(0, 12))))
            for key in sorted(keys)]


class TableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="sstable_py_table_test.")
        cls.pairs = binary_pairs(60, seed=7)
        cls.path = os.path.join(cls.dir, "binary.sst")
        # 32-byte blocks hold two or three pairs each, so every range below
        # starts and stops on and around block boundaries.
        sstable.build(cls.path, reversed(cls.pairs), codec="none", block_size=32,
                      metadata={b"m\x00": b"\xff\x00", b"plain": b"text"})

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def setUp(self):
        self.table = sstable.open(self.path)

    def tearDown(self):
        self.table.close()

    def test_lookups(self):
        table = self.table
        self.assertEqual(len(self.pairs), len(table))
        for key, value in self.pairs:
            self.assertEqual(value, table[key])
            self.assertEqual(value, table.get(key, b"default"))
            self.assertIn(key, table)
        stored = {key for key, _ in self.pairs}
        for missing in (b"\x00" * 6, b"\x02", b"\xff" * 6, b"z"):
            self.assertNotIn(missing, stored)
            self.assertNotIn(missing, table)
            self.assertIsNone(table.get(missing))
            self.assertEqual(b"d", table.get(missing, b"d"))
            with self.assertRaises(KeyError):
                table[missing]  # pylint: disable=pointless-statement
        # Any bytes-like key serves.
        key, value = self.pairs[10]
        self.assertEqual(value, table[bytearray(key)])
        self.assertEqual(value, table[memoryview(key)])

    def test_may_contain(self):
        # Never False for a stored key. The package writes a key filter by
        # default, which rules out nearly every absent key; a table without
        # one rules nothing out.
        for key, _ in self.pairs:
            self.assertTrue(self.table.may_contain(key))
            self.assertTrue(self.table.may_contain(bytearray(key)))
        absent = [b"absent%d" % i for i in range(200)]
        self.assertLess(sum(self.table.may_contain(k) for k in absent), 20)
        plain = os.path.join(self.dir, "no_filter.sst")
        sstable.build(plain, self.pairs, codec="none", key_filter_bits_per_key=0)
        with sstable.open(plain) as table:
            self.assertTrue(all(table.may_contain(k) for k in absent))
        with self.assertRaises(TypeError):
            self.table.may_contain("str")

    def test_iteration_ranges_and_prefixes(self):
        table = self.table
        self.assertEqual(self.pairs, list(table))
        keys = [key for key, _ in self.pairs]
        # Every stored key, and a key just above each, as start and as stop.
        bounds = [None] + sorted(set(keys + [key + b"\x00" for key in keys]))
        for start in bounds:
            for stop in bounds:
                expected = [(k, v) for k, v in self.pairs
                            if (start is None or k >= start) and (stop is None or k < stop)]
                self.assertEqual(expected, list(table.items(start=start, stop=stop)),
                                 (start, stop))
        prefixes = set(key[:n] for key in keys for n in range(len(key) + 1))
        prefixes |= {b"\x02", b"\xff" * 6, b"\x80\x00\x00\x00\x00\x00"}
        for prefix in prefixes:
            expected = [(k, v) for k, v in self.pairs if k.startswith(prefix)]
            self.assertEqual(expected, list(table.prefix(prefix)), prefix)

    def test_metadata_is_a_read_only_mapping(self):
        metadata = self.table.metadata
        self.assertEqual({b"m\x00": b"\xff\x00", b"plain": b"text"}, dict(metadata))
        with self.assertRaises(TypeError):
            metadata[b"plain"] = b"changed"

    def test_str_and_other_types_are_refused(self):
        for call in (lambda: self.table["key"], lambda: self.table.get("key"),
                     lambda: "key" in self.table, lambda: self.table.items(start="a"),
                     lambda: self.table.items(stop="b"), lambda: self.table.prefix("a")):
            with self.assertRaisesRegex(TypeError, "must be bytes, not str"):
                call()
        with self.assertRaisesRegex(TypeError, "must be bytes, not int"):
            self.table.get(5)

    def test_closed_table(self):
        with sstable.open(self.path) as table:
            iterator = iter(table)
            self.assertEqual(self.pairs[0], next(iterator))
        self.assertTrue(table.closed)
        for call in (lambda: table[b"a"], lambda: len(table), lambda: list(table),
                     lambda: table.metadata):
            with self.assertRaisesRegex(ValueError, "closed"):
                call()
        # The open iteration ends with the table instead of reading freed
        # memory.
        with self.assertRaisesRegex(ValueError, "closed"):
            list(iterator)
        table.close()


class LargeTableTest(unittest.TestCase):
    """Iteration in many batches, and entries larger than the buffers the
    package starts with."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sstable_py_large_test.")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_every_codec(self):
        pairs = [(b"key%06d" % i, b"value %d " % i * (i % 17)) for i in range(5000)]
        # Larger than one batch buffer and than the lookup buffer.
        pairs[1234] = (pairs[1234][0], bytes(range(256)) * 2000)
        pairs[1235] = (pairs[1235][0], b"\x00" * 700000)
        for codec in CODECS:
            with self.subTest(codec=codec):
                path = os.path.join(self.dir, codec + ".sst")
                sstable.build(path, dict(pairs), codec=codec,
                              metadata={b"codec": codec.encode()})
                with sstable.open(path) as table:
                    self.assertEqual(pairs, list(table))
                    self.assertEqual({b"codec": codec.encode()}, dict(table.metadata))
                    for i in (0, 1234, 1235, 4999):
                        self.assertEqual(pairs[i][1], table[pairs[i][0]])
                    self.assertEqual(pairs[1230:1240],
                                     list(table.items(pairs[1230][0], pairs[1240][0])))
                    self.assertEqual(pairs[1230:1240], list(table.prefix(b"key00123")))


class OpenErrorTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sstable_py_open_test.")
        self.good = os.path.join(self.dir, "good.sst")
        sstable.build(self.good, [(b"k%03d" % i, b"v" * 50) for i in range(100)])
        with open(self.good, "rb") as f:
            self.bytes = f.read()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_failures_raise_with_the_reason(self):
        trailer = len(self.bytes) - 60
        info = int.from_bytes(self.bytes[trailer + 8:trailer + 16], "big")
        cases = [
            # what, path, exception, reason
            ("missing", os.path.join(self.dir, "absent.sst"), sstable.NotFoundError,
             "No such file or directory"),
            ("a directory", self.dir, sstable.Error, "Is a directory"),
            ("shorter than a trailer", self.write("short.sst", self.bytes[-30:]),
             sstable.CorruptionError, "not a table: the file holds 30 bytes"),
            ("damaged trailer magic",
             self.write("magic.sst", self.bytes[:trailer] + b"X" + self.bytes[trailer + 1:]),
             sstable.CorruptionError, "do not begin with the trailer magic"),
            ("damaged file info",
             self.write("info.sst", self.bytes[:info + 4] + b"\xff" * 20 +
                        self.bytes[info + 24:]), sstable.CorruptionError, "file info"),
        ]
        for what, path, exception, reason in cases:
            with self.subTest(what):
                with captured_fd(2):
                    with self.assertRaises(exception) as raised:
                        sstable.open(path)
                self.assertIn(reason, str(raised.exception))
                self.assertIn(path, str(raised.exception))
        # A missing file is also what Python calls one.
        with captured_fd(2):
            with self.assertRaises(FileNotFoundError):
                sstable.open(os.path.join(self.dir, "absent.sst"))


    def test_impossible_entry_count_is_corruption(self):
        # Without checksums nothing vouches for the trailer's entry count (a
        # big-endian int32 48 bytes into it). A count no table can hold is
        # damage, reported at open or by len(), never a ValueError from len()
        # or a number handed on as the table's size.
        path = os.path.join(self.dir, "plain.sst")
        sstable.build(path, [(b"k%02d" % i, b"v") for i in range(40)], checksums=False)
        with open(path, "rb") as f:
            data = f.read()
        at = len(data) - 60 + 48
        self.assertEqual(40, int.from_bytes(data[at:at + 4], "big", signed=True))
        for count in (-5, -1, -(1 << 31), (1 << 31) - 1):
            with self.subTest(count=count):
                damaged = self.write("count.sst", data[:at] + count.to_bytes(4, "big", signed=True)
                                     + data[at + 4:])
                with captured_fd(2):
                    with self.assertRaises(sstable.CorruptionError) as raised:
                        with sstable.open(damaged) as table:
                            len(table)
                self.assertIn(damaged, str(raised.exception))


class DamageTest(unittest.TestCase):
    """Damage inside a table raises where it is met, instead of ending an
    iteration early or coming back as data."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sstable_py_damage_test.")
        self.pairs = [(b"key%03d" % i, b"value %03d" % i) for i in range(60)]

    def tearDown(self):
        shutil.rmtree(self.dir)

    def damaged(self, name, checksums, find, replace):
        """A table of uncompressed 64-byte blocks, its bytes at |find|
        replaced."""
        path = os.path.join(self.dir, name)
        sstable.build(path, self.pairs, codec="none", block_size=64, checksums=checksums)
        with open(path, "rb") as f:
            data = f.read()
        at = data.index(find, 1)
        with open(path, "wb") as f:
            f.write(data[:at] + replace + data[at + len(replace):])
        return path

    def test_damaged_block_raises_in_iteration_and_lookup(self):
        # The magic of the second data block.
        path = self.damaged("magic.sst", False, b"DATABLK*", b"X")
        with sstable.open(path) as table:
            seen = []
            with captured_fd(2):
                with self.assertRaisesRegex(sstable.CorruptionError, "data block 1"):
                    for pair in table:
                        seen.append(pair)
                self.assertEqual(self.pairs[:len(seen)], seen)
                self.assertTrue(0 < len(seen) < len(self.pairs))
                damaged_key = self.pairs[len(seen)][0]
                for call in (lambda: table[damaged_key], lambda: table.get(damaged_key),
                             lambda: damaged_key in table,
                             lambda: list(table.prefix(damaged_key))):
                    with self.assertRaises(sstable.CorruptionError):
                        call()
            # Keys elsewhere still answer.
            self.assertEqual(self.pairs[0][1], table[self.pairs[0][0]])

    def test_checksums_are_written_by_default(self):
        # A changed value byte reads back as data without checksums, and
        # raises with them.
        plain = self.damaged("plain.sst", False, b"value 005", b"valuE")
        with sstable.open(plain) as table:
            self.assertEqual(b"valuE 005", table[b"key005"])
        summed = self.damaged("summed.sst", True, b"value 005", b"valuE")
        with sstable.open(summed) as table:
            with captured_fd(2):
                with self.assertRaisesRegex(sstable.CorruptionError, "summed.sst"):
                    table[b"key005"]  # pylint: disable=pointless-statement
                with self.assertRaises(sstable.CorruptionError):
                    list(table)

    def test_checksums_can_be_required(self):
        plain = self.damaged("plain.sst", False, b"value 005", b"value")
        summed = self.damaged("summed.sst", True, b"value 005", b"value")
        with sstable.open(summed, require_checksums=True) as table:
            self.assertEqual(b"value 005", table[b"key005"])
        with captured_fd(2):
            with self.assertRaisesRegex(sstable.Error, "checksums required, the table has none"):
                sstable.open(plain, require_checksums=True)
        with sstable.open(plain) as table:
            self.assertEqual(b"value 005", table[b"key005"])


if __name__ == "__main__":
    unittest.main()
