"""Tables as read-only mappings: reverse iteration, the keys/values/items
views over key ranges, equality, repeated keys, empty tables and
DataFrames."""

import collections
import collections.abc
import os
import shutil
import tempfile
import unittest

import support  # noqa: F401

import sstable

# Binary keys, some proper prefixes of others, some not UTF-8.
PAIRS = sorted([(b"", b"empty key"), (b"\x00", b"\x00"), (b"\x00\x00", b""),
                (b"a", b"1"), (b"ab", b"\xff\xfe"), (b"abc", b"3"), (b"b", b"4"),
                (b"\x80", b"high"), (b"\xff", b"top"), (b"\xff\xff", b"topmost")])
KEYS = [key for key, _ in PAIRS]
# Every stored key, a key just above each, and keys outside them all.
BOUNDS = [None, b"\x01", b"zz", b"\xff\xff\xff"] + KEYS + [key + b"\x00" for key in KEYS]


def empty_table(directory):
    """The path of a table without entries: a shard that received none."""
    base = os.path.join(directory, "empty")
    with sstable.ShardBuilder(base, 0, 1, sstable.make_set_id(base)) as shard:
        pass
    return shard.path


def within(start, stop):
    return [(k, v) for k, v in PAIRS
            if (start is None or k >= start) and (stop is None or k < stop)]


class PairsTableCase(unittest.TestCase):
    """PAIRS as a table at cls.path, in cls.dir, built once per class."""
    PREFIX = "sstable_py_pairs_test."

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix=cls.PREFIX)
        cls.path = os.path.join(cls.dir, "t.sst")
        # Blocks of a pair or two: ranges start and end on block edges.
        sstable.build(cls.path, PAIRS, codec="none", block_size=16)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)


class MappingTest(PairsTableCase):
    PREFIX = "sstable_py_mapping_test."

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.empty = empty_table(cls.dir)

    def setUp(self):
        self.table = sstable.open(self.path)
        self.addCleanup(self.table.close)

    def test_reverse_iteration_over_ranges_and_prefixes(self):
        table = self.table
        self.assertEqual(PAIRS[::-1], list(reversed(table)))
        self.assertEqual(PAIRS, list(reversed(table.items(reverse=True))))
        for start in BOUNDS:
            for stop in BOUNDS:
                expected = within(start, stop)
                with self.subTest(start=start, stop=stop):
                    self.assertEqual(expected[::-1],
                                     list(table.items(start, stop, reverse=True)))
                    self.assertEqual(expected[::-1], list(reversed(table.items(start, stop))))
                    self.assertEqual([k for k, _ in expected][::-1],
                                     list(table.keys(start, stop, reverse=True)))
                    self.assertEqual([v for _, v in expected][::-1],
                                     list(table.values(start, stop, reverse=True)))
        for prefix in (b"", b"a", b"ab", b"\x00", b"\xff", b"\xff\xff", b"c"):
            with self.subTest(prefix=prefix):
                expected = [(k, v) for k, v in PAIRS if k.startswith(prefix)]
                self.assertEqual(expected[::-1], list(table.prefix(prefix, reverse=True)))
                self.assertEqual(expected, list(table.prefix(prefix)))

    def test_views_behave_as_those_of_a_dict(self):
        table, expected = self.table, dict(PAIRS)
        self.assertIsInstance(table, collections.abc.Mapping)
        self.assertIsInstance(table.keys(), collections.abc.KeysView)
        self.assertIsInstance(table.values(), collections.abc.ValuesView)
        self.assertIsInstance(table.items(), collections.abc.ItemsView)
        self.assertEqual(list(expected.keys()), list(table.keys()))
        self.assertEqual(list(expected.values()), list(table.values()))
        self.assertEqual(list(expected.items()), list(table.items()))
        self.assertEqual(list(reversed(expected)), list(table.keys(reverse=True)))
        for view in (table.keys(), table.values(), table.items()):
            self.assertEqual(len(PAIRS), len(view))
        # Membership, within the view's range only.
        self.assertIn(b"ab", table.keys())
        self.assertNotIn(b"ab", table.keys(start=b"b"))
        self.assertNotIn(b"abcd", table.keys())
        self.assertIn((b"ab", b"\xff\xfe"), table.items())
        self.assertIn((bytearray(b"ab"), b"\xff\xfe"), table.items(stop=b"b"))
        self.assertNotIn((b"ab", b"other"), table.items())
        self.assertNotIn((b"ab", b"\xff\xfe"), table.items(start=b"abc"))
        self.assertIn(b"top", table.values())
        self.assertNotIn(b"top", table.values(stop=b"\xff"))
        # A view holds no str or other object; the table refuses them
        # outright, since a str key is a mistake.
        for absent in ("ab", 5, None, (b"ab",), (b"ab", b"\xff\xfe", b"")):
            self.assertNotIn(absent, table.keys())
            self.assertNotIn(absent, table.items())
        with self.assertRaisesRegex(TypeError, "must be bytes, not str"):
            "ab" in table  # pylint: disable=pointless-statement
        # Views are set-like, and read the table anew each time.
        self.assertEqual({b"a", b"b"}, table.keys() & {b"a", b"b", b"c"})
        self.assertEqual(table.keys(start=b"b"), set(KEYS[KEYS.index(b"b"):]))
        self.assertEqual(3, len(table.items(b"a", b"b")))
        items = table.items(b"a", b"b")
        self.assertEqual(list(items), list(items))
        # Code written for mappings.
        self.assertEqual(expected, dict(table))
        self.assertEqual(expected, {**table})
        self.assertEqual(b"4", collections.ChainMap({}, table)[b"b"])
        self.assertEqual(b"none", table.get(b"c", b"none"))

    def test_equality(self):
        table = self.table
        self.assertEqual(table, dict(PAIRS))
        self.assertEqual(dict(PAIRS), table)
        changed = dict(PAIRS)
        changed[b"b"] = b"changed"
        fewer = dict(PAIRS[1:])
        for other in (changed, fewer, dict(PAIRS, c=b"")):
            self.assertNotEqual(table, other)
        self.assertNotEqual(table, PAIRS)
        with sstable.open(self.path) as again:
            self.assertEqual(table, again)
        other_path = os.path.join(self.dir, "other.sst")
        sstable.build(other_path, changed)
        with sstable.open(other_path) as other:
            self.assertNotEqual(table, other)
        with self.assertRaises(TypeError):
            hash(table)

    def test_repeated_keys(self):
        path = os.path.join(self.dir, "repeated.sst")
        pairs = [(b"k", b"first"), (b"k", b"second"), (b"l", b"")]
        sstable.build(path, pairs)
        with sstable.open(path) as table:
            self.assertEqual(b"first", table[b"k"])
            self.assertEqual(3, len(table))
            self.assertEqual([b"k", b"k", b"l"], list(table.keys()))
            self.assertEqual(pairs[::-1], list(reversed(table)))
            self.assertIn((b"k", b"second"), table.items())
            self.assertNotIn((b"k", b"third"), table.items())
            self.assertNotIn((b"k", b"second"), table.items(start=b"k\x00"))
            # No dict holds a key twice.
            self.assertNotEqual(table, {b"k": b"first", b"l": b""})
            self.assertNotEqual(table, {b"k": b"first", b"l": b"", b"m": b""})

    def test_empty_table(self):
        with sstable.open(self.empty) as table:
            self.assertEqual(0, len(table))
            self.assertEqual([], list(reversed(table)))
            self.assertEqual([], list(table.items(b"a", b"b", reverse=True)))
            self.assertEqual([], list(table.keys()))
            self.assertEqual(table, {})
            self.assertNotIn(b"", table.keys())
            frame = table.to_pandas()
            self.assertEqual(["key", "value"], list(frame.columns))
            self.assertEqual(0, len(frame))

    def test_closed_table(self):
        table = sstable.open(self.path)
        keys = table.keys()
        table.close()
        for call in (lambda: table.items(), lambda: reversed(table), lambda: list(keys),
                     lambda: table.values(reverse=True), lambda: table.to_pandas()):
            with self.assertRaisesRegex(ValueError, "closed"):
                call()

    def test_str_bounds_are_refused(self):
        for call in (lambda: self.table.keys(start="a"), lambda: self.table.values(stop="b"),
                     lambda: self.table.items("a", reverse=True),
                     lambda: self.table.prefix("a", reverse=True),
                     lambda: self.table.to_pandas(prefix="a")):
            with self.assertRaisesRegex(TypeError, "must be bytes, not str"):
                call()


class DataFrameTest(PairsTableCase):
    PREFIX = "sstable_py_frame_test."

    def test_ranges_and_prefixes(self):
        cases = [
            # start, stop, prefix
            (None, None, None),
            (b"a", None, None),
            (None, b"b", None),
            (b"a", b"b", None),
            (b"b", b"a", None),
            (None, None, b"a"),
            (None, None, b"\xff"),
            (None, None, b"\xff\xff"),
            (None, None, b"c"),
            (b"ab", None, b"a"),
            (None, b"abc", b"a"),
            (b"\x00", b"b", b"ab"),
            (b"b", None, b"a"),
        ]
        with sstable.open(self.path) as table:
            for start, stop, prefix in cases:
                with self.subTest(start=start, stop=stop, prefix=prefix):
                    expected = [(k, v) for k, v in within(start, stop)
                                if prefix is None or k.startswith(prefix)]
                    frame = table.to_pandas(start=start, stop=stop, prefix=prefix)
                    self.assertEqual(["key", "value"], list(frame.columns))
                    self.assertEqual([object, object], list(frame.dtypes))
                    self.assertEqual(expected, list(zip(frame.key, frame.value)))

    def test_bytes_stay_bytes_and_decode_on_request(self):
        with sstable.open(self.path) as table:
            frame = table.to_pandas()
            # Not UTF-8: kept as the bytes stored.
            self.assertEqual(b"\xff\xfe", frame.value[frame.key == b"ab"].item())
            self.assertTrue(all(type(key) is bytes for key in frame.key))
            words = table.to_pandas(prefix=b"a")
            self.assertEqual(["a", "ab", "abc"], list(words.key.str.decode("utf-8")))
            # Bytes that are not UTF-8 need an error handler to decode.
            with self.assertRaises(UnicodeDecodeError):
                frame.value.str.decode("utf-8")
            decoded = frame.value.str.decode("utf-8", errors="backslashreplace")
            self.assertEqual("\\xff\\xfe", decoded[frame.key == b"ab"].item())


if __name__ == "__main__":
    unittest.main()
