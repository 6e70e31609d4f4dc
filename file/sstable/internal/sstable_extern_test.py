"""Tests of the flat C interface, called the way foreign callers call it:
from Python through ctypes, with the built library named by SSTABLE_LIBRARY."""

import contextlib
import ctypes
import itertools
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing"))
from python_support import captured_fd, preload_sanitizer_runtime  # noqa: E402

preload_sanitizer_runtime()


class ByteArray(ctypes.Structure):
    # data stays a raw pointer so that null and non-null stay apart.
    _fields_ = [("data", ctypes.c_void_p), ("length", ctypes.c_size_t)]


METADATA_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_bool, ctypes.c_void_p, ctypes.c_void_p,
                                     ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t)

# Failure kinds of SSTableLastErrorCode.
NOT_FOUND = 2
CORRUPTION = 3
UNSUPPORTED = 4
INVALID_ARGUMENT = 5
FAILED = 6

# Builder option flags.
SSTABLE_BUILD_CHECKSUMS = 1
SSTABLE_OPEN_REQUIRE_CHECKSUMS = 1


def load_library():
    lib = ctypes.CDLL(os.environ["SSTABLE_LIBRARY"])
    handle = ctypes.c_void_p
    signatures = {
        "OpenSSTable": (handle, [ctypes.c_char_p]),
        "OpenSSTableWithOptions": (handle, [ctypes.c_char_p, ctypes.c_uint]),
        "CloseSSTable": (None, [handle]),
        "SSTableGetValue": (ByteArray, [handle, ctypes.c_char_p]),
        "GetMetaData": (ByteArray, [handle, ctypes.c_char_p]),
        "GetEntryCount": (ctypes.c_int, [handle]),
        "CreateIterator": (handle, [handle, ctypes.c_char_p]),
        "IteratorGetKey": (ByteArray, [handle]),
        "IteratorGetValue": (ByteArray, [handle]),
        "IteratorHasNext": (ctypes.c_bool, [handle]),
        "IteratorNext": (None, [handle]),
        "IteratorGetStatus": (ctypes.c_int, [handle]),
        "IteratorGetError": (ByteArray, [handle]),
        "SSTableGetStatus": (ctypes.c_int, [handle]),
        "SSTableGetError": (ByteArray, [handle]),
        "DeleteIterator": (None, [handle]),
        "FreeByteArray": (None, [ByteArray]),
        "print_bytes": (None, [ctypes.c_char_p, ctypes.c_size_t]),
        "StringToCodec": (ctypes.c_int, [ctypes.c_char_p]),
        "CreateSSTableBuilder": (handle, [ctypes.c_char_p, ctypes.c_char_p]),
        "SetKV": (None, [handle, ByteArray, ByteArray]),
        "SetMetaData": (None, [handle, ctypes.c_char_p, ctypes.c_char_p]),
        "BuildSSTable": (None, [handle]),
        "SSTableLastError": (ctypes.c_char_p, []),
        "SSTableLastErrorCode": (ctypes.c_int, []),
        "SSTableSetMinLogLevel": (ctypes.c_bool, [ctypes.c_int]),
        "SSTableGetMinLogLevel": (ctypes.c_int, []),
        "SSTableGetValueN": (ByteArray, [handle, ctypes.c_char_p, ctypes.c_size_t]),
        "SSTableLookupN": (ctypes.c_int64, [handle, ctypes.c_char_p, ctypes.c_size_t,
                                            ctypes.c_void_p, ctypes.c_size_t]),
        "GetMetaDataN": (ByteArray, [handle, ctypes.c_char_p, ctypes.c_size_t]),
        "SSTableIterMetaData": (None, [handle, METADATA_CALLBACK, ctypes.c_void_p]),
        "CreateIteratorN": (handle, [handle, ctypes.c_char_p, ctypes.c_size_t]),
        "IteratorNextBatch": (ctypes.c_int64, [handle, ctypes.c_char_p, ctypes.c_size_t,
                                               ctypes.c_void_p, ctypes.c_size_t,
                                               ctypes.c_void_p, ctypes.c_size_t]),
        "IteratorNextBatchLayout": (ctypes.c_int64, [handle, ctypes.c_char_p, ctypes.c_size_t,
                                                     ctypes.c_void_p, ctypes.c_size_t,
                                                     ctypes.c_void_p, ctypes.c_size_t,
                                                     ctypes.c_size_t]),
        "CreateSSTableBuilderWithOptions": (handle, [ctypes.c_char_p, ctypes.c_char_p,
                                                     ctypes.c_int64, ctypes.c_uint]),
        "SetKVN": (ctypes.c_bool, [handle, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                                   ctypes.c_size_t]),
        "SetMetaDataN": (None, [handle, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                                ctypes.c_size_t]),
        "FinishSSTableBuilder": (ctypes.c_bool, [handle]),
        "DiscardSSTableBuilder": (None, [handle]),
        "CreateStreamingSSTableBuilder": (handle, [ctypes.c_char_p, ctypes.c_char_p,
                                                   ctypes.c_int64, ctypes.c_uint]),
        "StreamingSetKVN": (ctypes.c_bool, [handle, ctypes.c_char_p, ctypes.c_size_t,
                                            ctypes.c_char_p, ctypes.c_size_t]),
        "StreamingSetMetaDataN": (None, [handle, ctypes.c_char_p, ctypes.c_size_t,
                                         ctypes.c_char_p, ctypes.c_size_t]),
        "FinishStreamingSSTableBuilder": (ctypes.c_bool, [handle]),
        "DiscardStreamingSSTableBuilder": (None, [handle]),
        "SSTableMakeSetId": (ctypes.c_int64, [ctypes.c_char_p]),
        "SSTableShardOf": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                          ctypes.c_size_t]),
        "SSTableShardOfBatch": (ctypes.c_bool, [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                                ctypes.c_void_p, ctypes.c_size_t,
                                                ctypes.c_void_p]),
        "CreateShardSSTableBuilder": (handle, [ctypes.c_char_p, ctypes.c_int, ctypes.c_int,
                                               ctypes.c_char_p, ctypes.c_int64, ctypes.c_char_p,
                                               ctypes.c_int64, ctypes.c_uint, ctypes.c_int64]),
        "ShardSetKVN": (ctypes.c_bool, [handle, ctypes.c_char_p, ctypes.c_size_t,
                                        ctypes.c_char_p, ctypes.c_size_t]),
        "ShardSetKVBatch": (ctypes.c_int64, [handle, ctypes.c_char_p, ctypes.c_void_p,
                                             ctypes.c_size_t]),
        "ShardSetMetaDataN": (None, [handle, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                                     ctypes.c_size_t]),
        "FinishShardSSTableBuilder": (ctypes.c_bool, [handle]),
        "DiscardShardSSTableBuilder": (None, [handle]),
        "OpenMergedSSTable": (handle, [ctypes.POINTER(ctypes.c_char_p), ctypes.c_size_t]),
        "CreateSSTableBuilderWithSections": (handle, [ctypes.c_char_p, ctypes.c_char_p,
                                                      ctypes.c_int64, ctypes.c_uint, ctypes.c_int,
                                                      ctypes.c_int]),
        "SSTableMayContainN": (ctypes.c_int, [handle, ctypes.c_char_p, ctypes.c_size_t]),
        "SSTableGetValuesBatchN": (ctypes.c_int64, [handle, ctypes.c_void_p, ctypes.c_void_p,
                                                    ctypes.c_size_t, ctypes.c_void_p]),
        "SSTableLookupBatch": (ctypes.c_int64, [handle, ctypes.c_char_p, ctypes.c_void_p,
                                                ctypes.c_size_t, ctypes.c_void_p,
                                                ctypes.c_size_t, ctypes.c_void_p]),
        "SSTableSplitPoints": (ctypes.c_int64, [handle, ctypes.c_int, ctypes.c_void_p]),
        "FreeByteArrays": (None, [ctypes.c_void_p, ctypes.c_size_t]),
        "CreateReverseIteratorN": (handle, [handle, ctypes.c_char_p, ctypes.c_size_t]),
        "ReverseIteratorNextBatch": (ctypes.c_int64, [handle, ctypes.c_char_p, ctypes.c_size_t,
                                                      ctypes.c_char_p, ctypes.c_size_t,
                                                      ctypes.POINTER(ctypes.c_uint64),
                                                      ctypes.c_size_t]),
        "ReverseIteratorNextBatchLayout": (ctypes.c_int64, [handle, ctypes.c_char_p,
                                                            ctypes.c_size_t, ctypes.c_char_p,
                                                            ctypes.c_size_t, ctypes.c_char_p,
                                                            ctypes.c_size_t, ctypes.c_size_t]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


LIB = load_library()
CODECS = ["kLzo", "kZlib", "kUnCompress", "kGzip", "kSnappy"]


def take(array):
    """Returns the bytes of a returned ByteArray (None for a null one) and
    releases it."""
    if array.data is None:
        assert array.length == 0
        LIB.FreeByteArray(array)
        return None
    result = ctypes.string_at(array.data, array.length)
    LIB.FreeByteArray(array)
    return result


def arg(data):
    # The buffer must outlive the call; keep it on the structure.
    buffer = ctypes.create_string_buffer(data, len(data))
    array = ByteArray(ctypes.cast(buffer, ctypes.c_void_p), len(data))
    array._keep = buffer
    return array


def build(path, pairs, meta=(), codec="kUnCompress"):
    builder = LIB.CreateSSTableBuilder(path.encode(), codec.encode())
    assert builder
    for key, value in pairs:
        LIB.SetKV(builder, arg(key), arg(value))
    for key, value in meta:
        LIB.SetMetaData(builder, key, value)
    LIB.BuildSSTable(builder)


def scan(table, start=b""):
    it = LIB.CreateIterator(table, start)
    assert it
    result = []
    while LIB.IteratorHasNext(it):
        result.append((take(LIB.IteratorGetKey(it)), take(LIB.IteratorGetValue(it))))
        LIB.IteratorNext(it)
    LIB.DeleteIterator(it)
    return result


class CInterfaceTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sstable_extern_test.")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_string_to_codec(self):
        cases = [(b"kLzo", 0), (b"kZlib", 1), (b"kUnCompress", 2), (b"kGzip", 3),
                 (b"kSnappy", 4), (b"ksnappy", -1), (b"KSNAPPY", -1), (b"Snappy", -1),
                 (b"kSnappy ", -1), (b"", -1), (None, -1)]
        for name, codec in cases:
            self.assertEqual(codec, LIB.StringToCodec(name), name)

    def test_build_and_read_every_codec(self):
        pairs = [(b"key%05d" % i, (b"value %d " % i) * (i % 13)) for i in range(3000)]
        for codec in CODECS:
            path = self.path(codec + ".sst")
            # Added in reverse: the builder sorts.
            build(path, reversed(pairs), meta=[(b"codec", codec.encode())], codec=codec)
            table = LIB.OpenSSTable(path.encode())
            self.assertTrue(table, codec)
            self.assertEqual(3000, LIB.GetEntryCount(table))
            self.assertEqual(codec.encode(), take(LIB.GetMetaData(table, b"codec")))
            self.assertEqual(pairs, scan(table), codec)
            self.assertEqual(pairs[1234][1], take(LIB.SSTableGetValue(table, pairs[1234][0])))
            LIB.CloseSSTable(table)

    def test_lookups_metadata_and_seeks(self):
        path = self.path("t.sst")
        pairs = [(b"a\x00b", b"zero inside"), (b"b", b""), (b"c", b"\x00\xff"), (b"e", b"5")]
        build(path, pairs, meta=[(b"k", b"1"), (b"k", b"2"), (b"empty", b"")])
        table = LIB.OpenSSTable(path.encode())
        self.assertTrue(table)

        # An empty value is present: non-null data, length 0.
        value = LIB.SSTableGetValue(table, b"b")
        self.assertIsNotNone(value.data)
        self.assertEqual(b"", take(value))
        self.assertEqual(b"\x00\xff", take(LIB.SSTableGetValue(table, b"c")))
        # Missing keys: null data. A key with a zero byte is stored whole but
        # cannot be named through a zero-terminated key.
        self.assertIsNone(take(LIB.SSTableGetValue(table, b"d")))
        self.assertIsNone(take(LIB.SSTableGetValue(table, b"a")))
        self.assertEqual(pairs, scan(table))

        # Metadata: the first value stays; absent keys give an empty copy.
        self.assertEqual(b"1", take(LIB.GetMetaData(table, b"k")))
        absent = LIB.GetMetaData(table, b"nope")
        self.assertIsNotNone(absent.data)
        self.assertEqual(b"", take(absent))

        # Seeks: the first key not less than the one given.
        self.assertEqual(pairs[2:], scan(table, b"bb"))
        self.assertEqual(pairs[3:], scan(table, b"e"))
        it = LIB.CreateIterator(table, b"f")
        self.assertFalse(LIB.IteratorHasNext(it))
        LIB.DeleteIterator(it)
        LIB.CloseSSTable(table)

    def test_iteration_stopped_by_damage_is_an_error(self):
        path = self.path("damaged.sst")
        pairs = [(b"key%05d" % i, b"v" * 100) for i in range(200)]
        build(path, pairs)
        table = LIB.OpenSSTable(path.encode())
        it = LIB.CreateIterator(table, b"")
        while LIB.IteratorHasNext(it):
            LIB.IteratorNext(it)
        # Ran off the end: not an error.
        self.assertEqual(0, LIB.IteratorGetStatus(it))
        self.assertEqual(b"OK", take(LIB.IteratorGetError(it)))
        LIB.DeleteIterator(it)
        LIB.CloseSSTable(table)

        # Spoil the magic of the second data block (stored uncompressed).
        with open(path, "r+b") as f:
            data = f.read()
            second = data.index(b"DATABLK*", 1)
            f.seek(second)
            f.write(b"X")
        table = LIB.OpenSSTable(path.encode())
        self.assertTrue(table)
        self.assertEqual(0, LIB.SSTableGetStatus(table))
        with captured_fd(2) as err:
            seen = scan(table)
            it = LIB.CreateIterator(table, b"")
            while LIB.IteratorHasNext(it):
                LIB.IteratorNext(it)
            code = LIB.IteratorGetStatus(it)
            error = take(LIB.IteratorGetError(it)).decode()
            LIB.DeleteIterator(it)
        self.assertTrue(0 < len(seen) < len(pairs))
        self.assertEqual(pairs[:len(seen)], seen)
        self.assertEqual(3, code)  # corruption
        self.assertIn("data block 1 at offset %d of %s" % (second, path), error)
        self.assertIn(b":ERROR:", err[0])
        self.assertEqual(3, LIB.SSTableGetStatus(table))
        self.assertIn("data block 1", take(LIB.SSTableGetError(table)).decode())
        LIB.CloseSSTable(table)

        with captured_fd(2) as err:
            self.assertEqual(-1, LIB.IteratorGetStatus(None))
            self.assertEqual(-1, LIB.SSTableGetStatus(None))
            self.assertIsNone(take(LIB.IteratorGetError(None)))
            self.assertIsNone(take(LIB.SSTableGetError(None)))
        self.assertEqual(4, err[0].count(b":ERROR:"))

    def test_print_bytes(self):
        with captured_fd(1) as out:
            LIB.print_bytes(b"\x00\xab\x7f", 3)
            LIB.print_bytes(b"", 0)
        self.assertEqual(b"00 AB 7F \n\n", out[0])

    def test_empty_builder_writes_the_streaming_builders_empty_table(self):
        path = self.path("empty.sst")
        builder = LIB.CreateSSTableBuilder(path.encode(), b"kLzo")
        self.assertTrue(builder)
        LIB.SetMetaData(builder, b"m", b"v")
        LIB.BuildSSTable(builder)
        reference = self.path("reference.sst")
        streaming = LIB.CreateStreamingSSTableBuilder(reference.encode(), b"kLzo", 4096, 0)
        LIB.StreamingSetMetaDataN(streaming, b"m", 1, b"v", 1)
        self.assertTrue(LIB.FinishStreamingSSTableBuilder(streaming))
        with open(path, "rb") as built, open(reference, "rb") as expected:
            self.assertEqual(expected.read(), built.read())
        table = LIB.OpenSSTable(path.encode())
        self.assertTrue(table)
        self.assertEqual(0, LIB.GetEntryCount(table))
        LIB.CloseSSTable(table)

    def test_bad_arguments_do_not_stop_the_caller(self):
        path = self.path("bad.sst").encode()
        with captured_fd(2) as err:
            self.assertIsNone(LIB.CreateSSTableBuilder(b"", b"kLzo"))
            self.assertIsNone(LIB.CreateSSTableBuilder(path, b"lzo"))
            self.assertIsNone(LIB.CreateSSTableBuilder(None, b"kLzo"))
            self.assertIsNone(LIB.CreateSSTableBuilder(path, None))
            self.assertIsNone(LIB.OpenSSTable(None))
            for array in (LIB.SSTableGetValue(None, b"k"), LIB.GetMetaData(None, b"k"),
                          LIB.IteratorGetKey(None), LIB.IteratorGetValue(None)):
                self.assertIsNone(array.data)
                self.assertEqual(0, array.length)
            self.assertEqual(0, LIB.GetEntryCount(None))
            self.assertIsNone(LIB.CreateIterator(None, b""))
            self.assertFalse(LIB.IteratorHasNext(None))
            LIB.IteratorNext(None)
            LIB.SetKV(None, arg(b"k"), arg(b"v"))
            LIB.SetMetaData(None, b"k", b"v")
            LIB.BuildSSTable(None)
            LIB.CloseSSTable(None)
            LIB.DeleteIterator(None)
            LIB.FreeByteArray(ByteArray(None, 0))
        log = err[0].decode(errors="replace")
        self.assertEqual(16, log.count(":ERROR:"), log)
        self.assertIn("unknown codec name: lzo", log)
        self.assertIn("empty path", log)
        self.assertFalse(os.path.exists(path))

        # A null key inside a live table handle is refused the same way.
        build(self.path("ok.sst"), [(b"k", b"v")])
        table = LIB.OpenSSTable(self.path("ok.sst").encode())
        with captured_fd(2) as err:
            self.assertIsNone(take(LIB.SSTableGetValue(table, None)))
            self.assertIsNone(LIB.CreateIterator(table, None))
        self.assertEqual(2, err[0].count(b":ERROR:"))
        LIB.CloseSSTable(table)


def build_n(path, pairs, meta=(), codec=b"kUnCompress", block_size=4096, flags=0):
    """Builds through the binary-safe functions; returns FinishSSTableBuilder's
    answer."""
    builder = LIB.CreateSSTableBuilderWithOptions(path.encode(), codec, block_size, flags)
    assert builder
    for key, value in pairs:
        assert LIB.SetKVN(builder, key, len(key), value, len(value))
    for key, value in meta:
        LIB.SetMetaDataN(builder, key, len(key), value, len(value))
    return LIB.FinishSSTableBuilder(builder)


def last_error():
    return LIB.SSTableLastErrorCode(), LIB.SSTableLastError().decode()


@contextlib.contextmanager
def every_record_logged():
    """Lets every record through while the block runs, whatever minimum
    level the environment chose, so that a test can see what is logged."""
    saved = LIB.SSTableGetMinLogLevel()
    LIB.SSTableSetMinLogLevel(0)
    try:
        yield
    finally:
        LIB.SSTableSetMinLogLevel(saved)


class BatchReader:
    """Drains an iterator through IteratorNextBatch, or with |layout| through
    IteratorNextBatchLayout, with the given limits; with |reverse| through
    their ReverseIterator counterparts, the bound being a start key."""

    def __init__(self, capacity, max_entries, layout=False, reverse=False):
        self.reverse = reverse
        self.capacity = capacity
        self.max_entries = max_entries
        self.buffer = ctypes.create_string_buffer(max(capacity, 1))
        self.offsets = (ctypes.c_uint64 * (2 * max_entries + 1))()
        self.layout = ctypes.create_string_buffer(b"#", 42 * max_entries + 1) if layout else None

    def call(self, it, stop=None):
        stop_length = len(stop or b"")
        if self.layout is None:
            batch = LIB.ReverseIteratorNextBatch if self.reverse else LIB.IteratorNextBatch
            count = batch(it, stop, stop_length, self.buffer, self.capacity, self.offsets,
                          self.max_entries)
            bounds = list(self.offsets[:2 * max(count, 0) + 1])
        else:
            batch = (LIB.ReverseIteratorNextBatchLayout if self.reverse
                     else LIB.IteratorNextBatchLayout)
            count = batch(it, stop, stop_length, self.buffer, self.capacity, self.layout,
                          len(self.layout), self.max_entries)
            if count < 0:
                return count, []
            # "3s5s...": the lengths, one after the other.
            lengths = [int(n) for n in self.layout.value.split(b"s")[:-1]]
            bounds = [0]
            for length in lengths:
                bounds.append(bounds[-1] + length)
            assert len(lengths) == 2 * count, (lengths, count)
        data = self.buffer.raw
        pairs = [(data[bounds[2 * i]:bounds[2 * i + 1]], data[bounds[2 * i + 1]:bounds[2 * i + 2]])
                 for i in range(max(count, 0))]
        if count > 0:
            self.used = bounds[2 * count]
            assert bounds[0] == 0
        return count, pairs


class BinarySafeInterfaceTest(unittest.TestCase):
    """The functions that take explicit lengths, the batch iteration, the
    build result and the per-thread failure reason."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sstable_extern_n_test.")
        # Keys that the zero-terminated functions cannot name, and bytes that
        # sort above ASCII.
        self.pairs = sorted([(b"a", b"plain"), (b"a\x00", b"zero at the end"),
                             (b"a\x00b", b"\x00\x01\x02"), (b"\x80", b"high"),
                             (b"\xff\xff", b""), (b"\x00", b"zero key")])
        self.path = os.path.join(self.dir, "n.sst")
        meta = [(b"k\x00", b"v\x00\xff"), (b"k", b"first"), (b"k", b"second"), (b"", b"e")]
        # Added shuffled: the builder sorts.
        self.assertTrue(build_n(self.path, reversed(self.pairs), meta=meta))
        self.table = LIB.OpenSSTable(self.path.encode())
        self.assertTrue(self.table)

    def tearDown(self):
        LIB.CloseSSTable(self.table)
        shutil.rmtree(self.dir)

    def test_lookups_and_seeks_take_any_bytes(self):
        for key, value in self.pairs:
            self.assertEqual(value, take(LIB.SSTableGetValueN(self.table, key, len(key))), key)
        for missing in (b"", b"a\x00a", b"\x7f", b"\xff"):
            self.assertIsNone(take(LIB.SSTableGetValueN(self.table, missing, len(missing))))
        # Seeks land on the first key not less than the one given.
        for start, expected in ((b"", self.pairs), (b"a\x00", self.pairs[2:]),
                                (b"a\x00a", self.pairs[3:]), (b"\xff\xff\x00", [])):
            it = LIB.CreateIteratorN(self.table, start, len(start))
            self.assertEqual(expected, BatchReader(1024, 100).call(it)[1], start)
            LIB.DeleteIterator(it)
        # A null key with length 0 is the empty key.
        self.assertIsNone(take(LIB.SSTableGetValueN(self.table, None, 0)))

    def test_bad_arguments_are_reported_under_the_function_called(self):
        # The functions of a pair share their body; each must still name
        # itself, whether it is called with or without an explicit length.
        buffer = ctypes.create_string_buffer(4)
        cases = [
            ("SSTableGetValue: null sstable", lambda: take(LIB.SSTableGetValue(None, b"k"))),
            ("SSTableGetValueN: null sstable",
             lambda: take(LIB.SSTableGetValueN(None, b"k", 1))),
            ("SSTableGetValueN: null key", lambda: take(LIB.SSTableGetValueN(self.table, None, 1))),
            ("SSTableLookupN: null sstable", lambda: LIB.SSTableLookupN(None, b"k", 1, buffer, 4)),
            ("GetMetaData: null sstable", lambda: take(LIB.GetMetaData(None, b"k"))),
            ("GetMetaDataN: null sstable", lambda: take(LIB.GetMetaDataN(None, b"k", 1))),
            ("CreateIterator: null sstable", lambda: LIB.CreateIterator(None, b"")),
            ("CreateIteratorN: null sstable", lambda: LIB.CreateIteratorN(None, b"", 0)),
            ("CreateIteratorN: null key", lambda: LIB.CreateIteratorN(self.table, None, 2)),
            ("SetKV: null builder", lambda: LIB.SetKV(None, arg(b"k"), arg(b"v"))),
            ("SetKVN: null builder", lambda: LIB.SetKVN(None, b"k", 1, b"v", 1)),
            ("SetMetaData: null builder", lambda: LIB.SetMetaData(None, b"k", b"v")),
            ("SetMetaDataN: null builder", lambda: LIB.SetMetaDataN(None, b"k", 1, b"v", 1)),
            ("StreamingSetMetaDataN: null builder",
             lambda: LIB.StreamingSetMetaDataN(None, b"k", 1, b"v", 1)),
        ]
        for reason, call in cases:
            with self.subTest(reason):
                with every_record_logged(), captured_fd(2) as err:
                    call()
                self.assertEqual((INVALID_ARGUMENT, reason), last_error())
                self.assertIn(":ERROR:", err[0].decode())
                self.assertIn(reason, err[0].decode())

    def test_lookup_into_caller_buffer(self):
        buffer = ctypes.create_string_buffer(b"#" * 16, 16)
        key = b"a\x00b"
        self.assertEqual(3, LIB.SSTableLookupN(self.table, key, len(key), buffer, 16))
        self.assertEqual(b"\x00\x01\x02" + b"#" * 13, buffer.raw)
        # Too small: the length comes back and nothing is written.
        buffer = ctypes.create_string_buffer(b"#" * 4, 4)
        self.assertEqual(5, LIB.SSTableLookupN(self.table, b"a", 1, buffer, 4))
        self.assertEqual(b"####", buffer.raw)
        self.assertEqual(5, LIB.SSTableLookupN(self.table, b"a", 1, None, 0))
        self.assertEqual(0, LIB.SSTableLookupN(self.table, b"\xff\xff", 2, None, 0))
        self.assertEqual(-1, LIB.SSTableLookupN(self.table, b"a\x00a", 3, buffer, 4))

    def test_metadata_by_length_and_enumeration(self):
        self.assertEqual(b"v\x00\xff", take(LIB.GetMetaDataN(self.table, b"k\x00", 2)))
        self.assertEqual(b"first", take(LIB.GetMetaDataN(self.table, b"k", 1)))
        self.assertEqual(b"e", take(LIB.GetMetaDataN(self.table, b"", 0)))
        seen = []

        def collect(context, key, key_length, value, value_length):
            self.assertEqual(1234, context)
            seen.append((ctypes.string_at(key, key_length),
                         ctypes.string_at(value, value_length)))
            return len(seen) < limit

        callback = METADATA_CALLBACK(collect)
        for limit in (100, 2):
            seen = []
            LIB.SSTableIterMetaData(self.table, callback, 1234)
            self.assertEqual([(b"", b"e"), (b"k", b"first"), (b"k\x00", b"v\x00\xff")][:limit],
                             seen)

    def test_batches_split_by_count_bytes_and_stop_key(self):
        # 300 pairs over many 4096-byte blocks, values of varying size.
        pairs = [(b"key%04d\x00" % i, bytes([i % 256]) * (i * 7 % 300)) for i in range(300)]
        path = os.path.join(self.dir, "batches.sst")
        self.assertTrue(build_n(path, pairs))
        table = LIB.OpenSSTable(path.encode())
        cases = [
            # capacity, max entries, start, stop, expected pairs
            (1 << 20, 1000, b"", None, pairs),
            (1 << 20, 7, b"", None, pairs),
            (700, 1000, b"", None, pairs),
            (1 << 20, 1000, pairs[10][0], pairs[200][0], pairs[10:200]),
            (1 << 20, 1000, b"key0010", b"key0200", pairs[10:200]),
            (1 << 20, 1000, pairs[5][0], pairs[5][0], []),
            (1 << 20, 1000, pairs[6][0], pairs[5][0], []),
            (1 << 20, 1000, b"", b"", []),
            (1 << 20, 1000, b"key0299\x00\x00", None, []),
        ]
        for (capacity, max_entries, start, stop, expected), layout in itertools.product(
                cases, (False, True)):
            with self.subTest(capacity=capacity, max_entries=max_entries, start=start,
                              stop=stop, layout=layout):
                reader = BatchReader(capacity, max_entries, layout)
                it = LIB.CreateIteratorN(table, start, len(start))
                got = []
                while True:
                    count, batch = reader.call(it, stop)
                    self.assertGreaterEqual(count, 0)
                    if count == 0:
                        break
                    self.assertLessEqual(count, max_entries)
                    self.assertLessEqual(reader.used, capacity)
                    got += batch
                self.assertEqual(expected, got)
                # Stopped before the stop key: the iterator stands on it.
                if stop is not None and expected:
                    self.assertTrue(LIB.IteratorHasNext(it))
                    self.assertLessEqual(stop, take(LIB.IteratorGetKey(it)))
                LIB.DeleteIterator(it)
        LIB.CloseSSTable(table)

    def test_batch_refuses_an_entry_larger_than_the_buffer(self):
        for layout in (False, True):
            it = LIB.CreateIteratorN(self.table, b"a", 1)
            # "a" + "plain" needs 6 bytes.
            reader = BatchReader(5, 10, layout)
            self.assertEqual(-2, reader.call(it)[0])
            if layout:
                self.assertEqual(b"#", reader.layout.value)
            self.assertEqual(b"a", take(LIB.IteratorGetKey(it)))
            self.assertEqual((1, [(b"a", b"plain")]), BatchReader(6, 10, layout).call(it))
            LIB.DeleteIterator(it)
        # No room for any entry, or for its layout, is a bad argument.
        it = LIB.CreateIteratorN(self.table, b"", 0)
        buffer = ctypes.create_string_buffer(100)
        layout = ctypes.create_string_buffer(42 * 2)
        with captured_fd(2):
            self.assertEqual(-1, BatchReader(100, 0).call(it)[0])
            self.assertEqual(INVALID_ARGUMENT, last_error()[0])
            self.assertEqual(-1, LIB.IteratorNextBatchLayout(it, None, 0, buffer, 100, layout,
                                                             42 * 2, 2))
            self.assertIn("layout too small", last_error()[1])
        self.assertEqual(1, LIB.IteratorNextBatchLayout(it, None, 0, buffer, 100, layout,
                                                        42 * 2, 1))
        self.assertEqual(b"1s8s", layout.value)
        LIB.DeleteIterator(it)

    def test_finish_reports_whether_the_table_was_written(self):
        old = os.path.join(self.dir, "old.sst")
        self.assertTrue(build_n(old, [(b"old", b"1")]))
        cases = [
            # what, path, pairs, expected reason
            ("missing directory", os.path.join(self.dir, "no", "such.sst"), [(b"k", b"v")],
             "open file error"),
        ]
        for what, path, pairs, reason in cases:
            with self.subTest(what):
                with captured_fd(2):
                    self.assertFalse(build_n(path, pairs))
                code, text = last_error()
                self.assertEqual(FAILED, code)
                self.assertIn(reason, text)
                self.assertFalse(os.path.exists(path))
        # A failed build leaves an older table at the path as it was, and says
        # so: the caller must not take the old table for the new one.
        os.mkdir(old + ".sstmp")
        with captured_fd(2):
            self.assertFalse(build_n(old, [(b"new", b"2")]))
        table = LIB.OpenSSTable(old.encode())
        self.assertEqual(b"1", take(LIB.SSTableGetValueN(table, b"old", 3)))
        LIB.CloseSSTable(table)

    def test_discarded_builder_writes_nothing(self):
        path = os.path.join(self.dir, "discarded.sst")
        builder = LIB.CreateSSTableBuilderWithOptions(path.encode(), b"kSnappy", 4096, 0)
        self.assertTrue(LIB.SetKVN(builder, b"k", 1, b"v", 1))
        with every_record_logged(), captured_fd(2) as err:
            LIB.DiscardSSTableBuilder(builder)
            LIB.DiscardSSTableBuilder(None)
        # Dropping the pairs is what the caller asked for: no warning.
        self.assertEqual(b"", err[0], err[0])
        self.assertEqual([], [name for name in os.listdir(self.dir) if "discarded" in name])

    def test_builder_options_are_checked(self):
        path = os.path.join(self.dir, "o.sst").encode()
        cases = [(b"kSnappy", 0, 0, "block size out of range: 0"),
                 (b"kSnappy", (1 << 30) + 1, 0, "block size out of range"),
                 (b"kSnappy", 4096, 2, "unknown flags: 2"),
                 (b"snappy", 4096, 0, "unknown codec name: snappy")]
        for codec, block_size, flags, reason in cases:
            with self.subTest(reason):
                with captured_fd(2):
                    self.assertIsNone(
                        LIB.CreateSSTableBuilderWithOptions(path, codec, block_size, flags))
                self.assertEqual(INVALID_ARGUMENT, last_error()[0])
                self.assertIn(reason, last_error()[1])
        # The block size takes effect: one pair per block makes a larger file.
        pairs = [(b"%05d" % i, b"v") for i in range(200)]
        sizes = []
        for block_size in (1, 1 << 20):
            self.assertTrue(build_n(os.path.join(self.dir, "b%d.sst" % block_size), pairs,
                                    block_size=block_size))
            sizes.append(os.path.getsize(os.path.join(self.dir, "b%d.sst" % block_size)))
        self.assertGreater(sizes[0], sizes[1] + 200 * 8)

    def test_last_error_belongs_to_the_failing_thread(self):
        import threading
        results = {}

        def fail():
            with captured_fd(2):
                LIB.OpenSSTable(os.path.join(self.dir, "absent.sst").encode())
            results["failing"] = last_error()

        def other():
            results["other"] = last_error()

        for target in (fail, other):
            thread = threading.Thread(target=target)
            thread.start()
            thread.join()
        self.assertIn("absent.sst", results["failing"][1])
        self.assertNotEqual(0, results["failing"][0])
        self.assertEqual((0, ""), results["other"])

    def test_damage_is_an_error_of_batches_lookups_and_open(self):
        # 64-byte uncompressed blocks of four pairs each.
        pairs = [(b"key%03d" % i, b"value") for i in range(40)]
        path = os.path.join(self.dir, "damaged.sst")
        self.assertTrue(build_n(path, pairs, block_size=64))
        with open(path, "r+b") as f:
            data = f.read()
            second = data.index(b"DATABLK*", 1)
            f.seek(second)
            f.write(b"X")
        table = LIB.OpenSSTable(path.encode())
        for layout in (False, True):
            with self.subTest(layout=layout):
                # The entries before the damage come first, then the failure;
                # never a silent end.
                reader = BatchReader(1 << 16, 100, layout)
                it = LIB.CreateIteratorN(table, b"", 0)
                with captured_fd(2):
                    count, batch = reader.call(it)
                    self.assertEqual(pairs[:len(batch)], batch)
                    self.assertTrue(0 < count < len(pairs))
                    self.assertEqual(-1, reader.call(it)[0])
                code, reason = last_error()
                self.assertEqual(CORRUPTION, code)
                self.assertIn("data block 1 at offset %d of %s" % (second, path), reason)
                LIB.DeleteIterator(it)
        # A lookup in the damaged block fails; one elsewhere still answers.
        with captured_fd(2):
            self.assertEqual(-2, LIB.SSTableLookupN(table, pairs[5][0], 6, None, 0))
        self.assertEqual(CORRUPTION, last_error()[0])
        self.assertEqual(5, LIB.SSTableLookupN(table, pairs[0][0], 6, None, 0))
        self.assertEqual(-1, LIB.SSTableLookupN(table, b"key0000", 7, None, 0))
        LIB.CloseSSTable(table)

        with captured_fd(2):
            self.assertIsNone(LIB.OpenSSTable(self.dir.encode() + b"/absent.sst"))
            self.assertEqual(NOT_FOUND, last_error()[0])
            with open(os.path.join(self.dir, "short.sst"), "wb") as f:
                f.write(data[-70:])
            self.assertIsNone(LIB.OpenSSTable(self.dir.encode() + b"/short.sst"))
            self.assertEqual(CORRUPTION, last_error()[0])

    def test_checksums_turn_a_changed_value_into_an_error(self):
        pairs = [(b"key%03d" % i, b"value %03d" % i) for i in range(40)]
        for flags, expected in ((0, b"valuE 005"), (1, None)):
            with self.subTest(flags=flags):
                path = os.path.join(self.dir, "sum%d.sst" % flags)
                self.assertTrue(build_n(path, pairs, block_size=64, flags=flags))
                with open(path, "r+b") as f:
                    data = f.read()
                    f.seek(data.index(b"value 005") + 4)
                    f.write(b"E")
                table = LIB.OpenSSTable(path.encode())
                with captured_fd(2):
                    value = take(LIB.SSTableGetValueN(table, b"key005", 6))
                self.assertEqual(expected, value)
                if expected is None:
                    self.assertEqual(CORRUPTION, last_error()[0])
                    self.assertIn(path, last_error()[1])
                LIB.CloseSSTable(table)

    def test_required_checksums_refuse_a_table_without_them(self):
        pairs = [(b"k", b"v")]
        for flags in (0, SSTABLE_BUILD_CHECKSUMS):
            with self.subTest(flags=flags):
                path = os.path.join(self.dir, "req%d.sst" % flags)
                self.assertTrue(build_n(path, pairs, flags=flags))
                with captured_fd(2):
                    table = LIB.OpenSSTableWithOptions(path.encode(),
                                                       SSTABLE_OPEN_REQUIRE_CHECKSUMS)
                if flags:
                    self.assertTrue(table)
                    self.assertEqual(b"v", take(LIB.SSTableGetValueN(table, b"k", 1)))
                    LIB.CloseSSTable(table)
                else:
                    self.assertIsNone(table)
                    self.assertEqual((UNSUPPORTED, "Not supported : %s: checksums required, "
                                      "the table has none" % path), last_error())
                table = LIB.OpenSSTableWithOptions(path.encode(), 0)
                self.assertTrue(table)
                LIB.CloseSSTable(table)
        with captured_fd(2):
            self.assertIsNone(LIB.OpenSSTableWithOptions(self.path.encode(), 2))
            self.assertEqual(INVALID_ARGUMENT, last_error()[0])
            self.assertIn("OpenSSTableWithOptions: unknown flags: 2", last_error()[1])
            self.assertIsNone(LIB.OpenSSTableWithOptions(None, 0))
            self.assertEqual(INVALID_ARGUMENT, last_error()[0])

    def test_reasons_are_kept_below_the_minimum_log_level(self):
        self.assertFalse(LIB.SSTableSetMinLogLevel(-1))
        self.assertFalse(LIB.SSTableSetMinLogLevel(5))
        self.assertEqual(INVALID_ARGUMENT, last_error()[0])
        saved = LIB.SSTableGetMinLogLevel()
        self.assertTrue(LIB.SSTableSetMinLogLevel(4))
        try:
            self.assertEqual(4, LIB.SSTableGetMinLogLevel())
            with captured_fd(2) as err:
                self.assertFalse(build_n(os.path.join(self.dir, "no", "quiet.sst"),
                                         [(b"k", b"v")]))
                self.assertIsNone(LIB.OpenSSTable(os.path.join(self.dir, "x").encode()))
            self.assertEqual(b"", err[0], err[0])
            self.assertEqual((NOT_FOUND, "Not Found : %s: No such file or directory" %
                              os.path.join(self.dir, "x")), last_error())
        finally:
            LIB.SSTableSetMinLogLevel(saved)


def get_values_batch(table, keys):
    """SSTableGetValuesBatchN of |keys|: (result, values with None for a
    null one); the arrays are released with one FreeByteArrays."""
    count = len(keys)
    buffers = [ctypes.create_string_buffer(key, len(key)) for key in keys]
    pointers = (ctypes.c_void_p * count)(*[ctypes.cast(b, ctypes.c_void_p).value for b in buffers])
    lengths = (ctypes.c_size_t * count)(*[len(key) for key in keys])
    values = (ByteArray * count)()
    result = LIB.SSTableGetValuesBatchN(table, pointers, lengths, count, values)
    out = [None if v.data is None else ctypes.string_at(v.data, v.length) for v in values]
    LIB.FreeByteArrays(values, count)
    assert all(v.data is None for v in values)
    return result, out


def lookup_batch(table, keys, capacity):
    """SSTableLookupBatch of |keys| into a buffer of |capacity| bytes: (result,
    lengths, the buffer's bytes)."""
    data, offsets = offsets_of(keys)
    buffer = ctypes.create_string_buffer(max(capacity, 1))
    lengths = (ctypes.c_int64 * max(len(keys), 1))()
    result = LIB.SSTableLookupBatch(table, data, offsets, len(keys), buffer, capacity, lengths)
    return result, list(lengths[:len(keys)]), buffer.raw[:capacity]


class BatchLookupInterfaceTest(unittest.TestCase):
    """Many keys per call, and split points."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sstable_extern_batch_test.")
        self.pairs = [(b"key%03d" % i, b"value %d" % i) for i in range(0, 200, 2)]
        self.pairs += [(b"a\x00b", b"\x00"), (b"empty", b"")]
        self.pairs.sort()
        self.path = os.path.join(self.dir, "t.sst")
        self.assertTrue(build_n(self.path, self.pairs, block_size=64))
        self.table = LIB.OpenSSTable(self.path.encode())
        self.assertTrue(self.table)
        stored = dict(self.pairs)
        self.keys = [b"key151", b"a\x00b", b"key150", b"", b"empty", b"key150", b"zzz", b"a"]
        self.expected = [stored.get(key) for key in self.keys]

    def tearDown(self):
        LIB.CloseSSTable(self.table)
        shutil.rmtree(self.dir)

    def test_values_in_key_order_as_arrays(self):
        self.assertEqual((4, self.expected), get_values_batch(self.table, self.keys))
        self.assertEqual((0, []), get_values_batch(self.table, []))

    def test_values_into_the_callers_buffer(self):
        found = [v for v in self.expected if v is not None]
        total = sum(len(v) for v in found)
        expected_lengths = [-1 if v is None else len(v) for v in self.expected]
        result, lengths, data = lookup_batch(self.table, self.keys, 1 << 12)
        self.assertEqual(total, result)
        self.assertEqual(expected_lengths, lengths)
        self.assertEqual(b"".join(found), data[:total])
        # Too small: the lengths and the size needed, nothing copied.
        result, lengths, data = lookup_batch(self.table, self.keys, total - 1)
        self.assertEqual(total, result)
        self.assertEqual(expected_lengths, lengths)
        self.assertEqual(b"\x00" * (total - 1), data)

    def test_damage_fails_the_keys_in_the_damaged_block(self):
        with open(self.path, "r+b") as f:
            data = f.read()
            f.seek(data.rindex(b"DATABLK*", 0, data.index(b"key102")))
            f.write(b"X")
        table = LIB.OpenSSTable(self.path.encode())
        keys = [b"key000", b"key102", b"zzz"]
        with captured_fd(2):
            result, values = get_values_batch(table, keys)
        self.assertEqual(-2, result)
        self.assertEqual([b"value 0", None, None], values)
        self.assertEqual(CORRUPTION, last_error()[0])
        with captured_fd(2):
            result, lengths, _ = lookup_batch(table, keys, 100)
        self.assertEqual(-2, result)
        self.assertEqual([7, -2, -1], lengths)
        self.assertIn(self.path, last_error()[1])
        LIB.CloseSSTable(table)

    def test_bad_arguments(self):
        values = (ByteArray * 1)()
        with captured_fd(2):
            self.assertEqual(-1, LIB.SSTableGetValuesBatchN(None, None, None, 0, None))
            self.assertEqual(INVALID_ARGUMENT, last_error()[0])
            self.assertEqual(-1, LIB.SSTableGetValuesBatchN(self.table, None, None, 1, values))
            offsets = (ctypes.c_uint64 * 3)(0, 2, 1)
            lengths = (ctypes.c_int64 * 2)()
            self.assertEqual(-1, LIB.SSTableLookupBatch(self.table, b"ab", offsets, 2, None, 0,
                                                        lengths))
            self.assertIn("SSTableLookupBatch", last_error()[1])
            self.assertEqual(-1, LIB.SSTableSplitPoints(None, 2, None))
        LIB.FreeByteArrays(None, 3)

    def test_split_points(self):
        keys = (ByteArray * 7)()
        count = LIB.SSTableSplitPoints(self.table, 8, keys)
        self.assertEqual(7, count)
        cuts = [ctypes.string_at(k.data, k.length) for k in keys[:count]]
        LIB.FreeByteArrays(keys, count)
        self.assertEqual(sorted(cuts), cuts)
        self.assertTrue(all(cut in dict(self.pairs) for cut in cuts))
        self.assertEqual(0, LIB.SSTableSplitPoints(self.table, 1, None))


class StreamingBuildTest(unittest.TestCase):
    """The builder for input already in key order."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sstable_extern_stream_test.")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def read(self, path):
        table = LIB.OpenSSTable(path.encode())
        self.assertTrue(table, path)
        pairs = scan(table)
        meta = take(LIB.GetMetaDataN(table, b"m\x00", 2))
        LIB.CloseSSTable(table)
        return pairs, meta

    def test_pairs_in_order_are_written_as_added(self):
        # Zero and high bytes, a key that is a prefix of the next, equal keys
        # (kept in the order added), an empty value; small blocks so that
        # the table has many.
        pairs = [(b"\x00", b"zero key"), (b"a", b"1"), (b"a", b"2"), (b"a\x00", b""),
                 (b"a\x00b", b"\x00\xff")]
        pairs += [(b"k%05d" % i, b"v" * (i % 40)) for i in range(2000)]
        pairs += [(b"\xff", b"last")]
        for codec in CODECS:
            with self.subTest(codec):
                path = os.path.join(self.dir, codec + ".sst")
                builder = LIB.CreateStreamingSSTableBuilder(path.encode(), codec.encode(), 256, 0)
                self.assertTrue(builder)
                # Not yet at the path: built beside it and moved at the end.
                self.assertFalse(os.path.exists(path))
                for key, value in pairs:
                    self.assertTrue(LIB.StreamingSetKVN(builder, key, len(key), value,
                                                        len(value)))
                LIB.StreamingSetMetaDataN(builder, b"m\x00", 2, b"first", 5)
                LIB.StreamingSetMetaDataN(builder, b"m\x00", 2, b"second", 6)
                self.assertTrue(LIB.FinishStreamingSSTableBuilder(builder))
                self.assertEqual((pairs, b"first"), self.read(path))

    def test_key_out_of_order_is_refused_and_the_build_goes_on(self):
        path = os.path.join(self.dir, "t.sst")
        builder = LIB.CreateStreamingSSTableBuilder(path.encode(), b"kSnappy", 4096,
                                                    SSTABLE_BUILD_CHECKSUMS)
        self.assertTrue(builder)
        self.assertTrue(LIB.StreamingSetKVN(builder, b"b", 1, b"1", 1))
        with captured_fd(2):
            self.assertFalse(LIB.StreamingSetKVN(builder, b"a", 1, b"2", 1))
        code, text = last_error()
        self.assertEqual(FAILED, code)
        self.assertIn("pair 2 refused for %s: its key sorts before the key of pair 1" % path,
                      text)
        self.assertTrue(LIB.StreamingSetKVN(builder, b"c", 1, b"3", 1))
        self.assertTrue(LIB.FinishStreamingSSTableBuilder(builder))
        self.assertEqual([(b"b", b"1"), (b"c", b"3")], self.read(path)[0])

    def test_empty_build_writes_an_empty_table(self):
        path = os.path.join(self.dir, "empty.sst")
        builder = LIB.CreateStreamingSSTableBuilder(path.encode(), b"kUnCompress", 4096, 0)
        self.assertTrue(LIB.FinishStreamingSSTableBuilder(builder))
        self.assertEqual(([], b""), self.read(path))
        table = LIB.OpenSSTable(path.encode())
        self.assertEqual(0, LIB.GetEntryCount(table))
        LIB.CloseSSTable(table)
        # An empty partition is a member of a merged table like any other.
        other = os.path.join(self.dir, "other.sst")
        builder = LIB.CreateStreamingSSTableBuilder(other.encode(), b"kUnCompress", 4096, 0)
        self.assertTrue(LIB.StreamingSetKVN(builder, b"k", 1, b"v", 1))
        self.assertTrue(LIB.FinishStreamingSSTableBuilder(builder))
        for items in ((path.encode(),), (path.encode(), other.encode())):
            with self.subTest(items=items):
                with every_record_logged(), captured_fd(2) as err:
                    merged = open_merged(*items)
                self.assertTrue(merged, last_error())
                self.assertNotIn(b"ERROR", err[0])
                self.assertEqual(len(items) - 1, LIB.GetEntryCount(merged))
                self.assertEqual([(b"k", b"v")] * (len(items) - 1), scan(merged))
                LIB.CloseSSTable(merged)

    def test_discarded_build_leaves_nothing(self):
        path = os.path.join(self.dir, "discarded.sst")
        builder = LIB.CreateStreamingSSTableBuilder(path.encode(), b"kUnCompress", 4096, 0)
        self.assertTrue(LIB.StreamingSetKVN(builder, b"k", 1, b"v", 1))
        with every_record_logged(), captured_fd(2) as err:
            LIB.DiscardStreamingSSTableBuilder(builder)
            LIB.DiscardStreamingSSTableBuilder(None)
        self.assertEqual(b"", err[0], err[0])
        self.assertEqual([], os.listdir(self.dir))

    def test_builders_that_cannot_start(self):
        busy = os.path.join(self.dir, "busy.sst")
        first = LIB.CreateStreamingSSTableBuilder(busy.encode(), b"kUnCompress", 4096, 0)
        self.assertTrue(first)
        cases = [
            # what, path, codec, block size, flags, expected code and reason
            ("another build of the path", busy, b"kUnCompress", 4096, 0, FAILED,
             "is locked: another writer is writing it"),
            ("missing directory", os.path.join(self.dir, "no", "t.sst"), b"kUnCompress", 4096,
             0, FAILED, "open file error"),
            ("unknown codec", os.path.join(self.dir, "c.sst"), b"lzo", 4096, 0,
             INVALID_ARGUMENT, "unknown codec name: lzo"),
            ("block size", os.path.join(self.dir, "b.sst"), b"kLzo", 0, 0, INVALID_ARGUMENT,
             "block size out of range: 0"),
            ("flags", os.path.join(self.dir, "f.sst"), b"kLzo", 4096, 8, INVALID_ARGUMENT,
             "unknown flags: 8"),
        ]
        for what, path, codec, block_size, flags, code, reason in cases:
            with self.subTest(what):
                with captured_fd(2):
                    self.assertIsNone(LIB.CreateStreamingSSTableBuilder(path.encode(), codec,
                                                                        block_size, flags))
                self.assertEqual(code, last_error()[0])
                self.assertIn(reason, last_error()[1])
        # The first build was not disturbed.
        self.assertTrue(LIB.StreamingSetKVN(first, b"k", 1, b"v", 1))
        self.assertTrue(LIB.FinishStreamingSSTableBuilder(first))
        self.assertEqual([(b"k", b"v")], self.read(busy)[0])
        with captured_fd(2):
            self.assertFalse(LIB.StreamingSetKVN(None, b"k", 1, b"v", 1))
            self.assertFalse(LIB.FinishStreamingSSTableBuilder(None))
        self.assertEqual(INVALID_ARGUMENT, last_error()[0])


def offsets_of(items):
    """The items laid end to end and their uint64 offsets, as the batch
    functions take them."""
    offsets = [0]
    for item in items:
        offsets.append(offsets[-1] + len(item))
    return b"".join(items), (ctypes.c_uint64 * len(offsets))(*offsets)


def open_merged(*items):
    return LIB.OpenMergedSSTable((ctypes.c_char_p * len(items))(*items), len(items))


class ShardSetInterfaceTest(unittest.TestCase):
    """Shard sets written shard by shard through the C functions and read
    back as one table."""

    NUM = 3
    POLICY = b"FingerprintSharding"

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sstable_extern_shard_test.")
        self.base = os.path.join(self.dir, "s").encode()
        self.set_id = LIB.SSTableMakeSetId(self.base)
        self.keys = [b"k\x00%d" % i for i in range(300)] + [b"", b"\xff"]
        data, offsets = offsets_of(self.keys)
        shards = (ctypes.c_int32 * len(self.keys))()
        self.assertTrue(LIB.SSTableShardOfBatch(self.POLICY, self.NUM, data, offsets,
                                                len(self.keys), shards))
        self.shard_of = dict(zip(self.keys, shards))

    def tearDown(self):
        shutil.rmtree(self.dir)

    def create(self, shard, base=None):
        return LIB.CreateShardSSTableBuilder(base or self.base, shard, self.NUM, self.POLICY,
                                             self.set_id, b"kSnappy", 4096, 0, 1000)

    def write_set(self, skip=()):
        """Writes every shard not in |skip| through ShardSetKVBatch, values
        being the keys reversed; returns the paths."""
        paths = []
        for shard in range(self.NUM):
            path = b"%s-%05d-of-%05d" % (self.base, shard, self.NUM)
            if shard in skip:
                continue
            builder = self.create(shard)
            self.assertTrue(builder)
            mine = [key for key in reversed(self.keys) if self.shard_of[key] == shard]
            data, offsets = offsets_of(
                [item for key in mine for item in (key, b"v" + key[::-1])])
            self.assertEqual(len(mine), LIB.ShardSetKVBatch(builder, data, offsets, len(mine)))
            LIB.ShardSetMetaDataN(builder, b"NumShard", 8, b"99", 2)
            self.assertTrue(LIB.FinishShardSSTableBuilder(builder))
            paths.append(path)
        return paths

    def test_set_reads_as_one_table(self):
        self.assertEqual(set(range(self.NUM)), set(self.shard_of.values()))
        for key, shard in self.shard_of.items():
            self.assertEqual(shard, LIB.SSTableShardOf(self.POLICY, self.NUM, key, len(key)))
        paths = self.write_set()
        for shard, path in enumerate(paths):
            table = LIB.OpenSSTable(path)
            self.assertTrue(table, path)
            # The set's own entries replace the caller's.
            self.assertEqual(b"%d" % self.NUM, take(LIB.GetMetaDataN(table, b"NumShard", 8)))
            self.assertEqual(b"%d" % shard, take(LIB.GetMetaDataN(table, b"ShardID", 7)))
            self.assertEqual(b"%d" % self.set_id,
                             take(LIB.GetMetaDataN(table, b"SSTableSetID", 12)))
            LIB.CloseSSTable(table)

        old = os.getcwd()
        os.chdir(self.dir)
        try:
            # Paths, a pattern with a directory, and items without one, which
            # name files of the current directory.
            for items in ([paths[0], paths[1], paths[2]], [self.base + b"-*"], [b"s-*"],
                          [b"s-00000*, ./s-00001*", b"s-00002-of-00003"]):
                with self.subTest(items=items):
                    table = open_merged(*items)
                    self.assertTrue(table, last_error())
                    self.assertEqual(len(self.keys), LIB.GetEntryCount(table))
                    for key in self.keys:
                        self.assertEqual(b"v" + key[::-1],
                                         take(LIB.SSTableGetValueN(table, key, len(key))))
                    self.assertIsNone(take(LIB.SSTableGetValueN(table, b"absent", 6)))
                    self.assertEqual(sorted((key, b"v" + key[::-1]) for key in self.keys),
                                     scan(table))
                    LIB.CloseSSTable(table)
            # A relative item with nothing in the current directory.
            os.chdir(os.path.dirname(self.dir))
            with captured_fd(2):
                self.assertIsNone(open_merged(b"s-*"))
            self.assertEqual(NOT_FOUND, last_error()[0])
        finally:
            os.chdir(old)

    def test_misrouted_key_is_refused_and_the_rest_written(self):
        key = self.keys[0]
        other = (self.shard_of[key] + 1) % self.NUM
        mine = next(k for k in self.keys if self.shard_of[k] == other)
        builder = self.create(other)
        with captured_fd(2) as log:
            self.assertFalse(LIB.ShardSetKVN(builder, key, len(key), b"v", 1))
        self.assertEqual(FAILED, last_error()[0])
        self.assertIn("shard %d" % self.shard_of[key], last_error()[1])
        self.assertIn(last_error()[1].split("; ")[0], log[0].decode())
        # A batch stops at the refused pair and says which it is.
        data, offsets = offsets_of([mine, b"1", key, b"2", mine, b"3"])
        with captured_fd(2):
            self.assertEqual(1, LIB.ShardSetKVBatch(builder, data, offsets, 3))
        self.assertEqual(FAILED, last_error()[0])
        self.assertTrue(LIB.FinishShardSSTableBuilder(builder))
        table = LIB.OpenSSTable(b"%s-%05d-of-%05d" % (self.base, other, self.NUM))
        self.assertEqual([(mine, b"1")], scan(table))
        LIB.CloseSSTable(table)

    def test_bad_arguments_and_failures(self):
        decreasing = (ctypes.c_uint64 * 3)(0, 2, 1)
        shards = (ctypes.c_int32 * 2)()
        builder = self.create(0)
        base = self.base
        cases = [
            # what, call, failed result, code, reason
            ("unknown policy", lambda: LIB.SSTableShardOf(b"NoSuch", 2, b"k", 1), -1,
             INVALID_ARGUMENT, "sharding policy is invalid: NoSuch"),
            ("no shards", lambda: LIB.SSTableShardOf(self.POLICY, 0, b"k", 1), -1,
             INVALID_ARGUMENT, "shard count below 1: 0"),
            ("null key", lambda: LIB.SSTableShardOf(self.POLICY, 2, None, 1), -1,
             INVALID_ARGUMENT, "null key"),
            ("decreasing key offsets",
             lambda: LIB.SSTableShardOfBatch(self.POLICY, 2, b"ab", decreasing, 2, shards),
             False, INVALID_ARGUMENT, "offsets decrease at key 1"),
            ("null shards",
             lambda: LIB.SSTableShardOfBatch(self.POLICY, 2, b"ab", offsets_of([b"a"])[1], 1,
                                             None), False, INVALID_ARGUMENT, "null shards"),
            ("null set path", lambda: LIB.SSTableMakeSetId(None), 0, INVALID_ARGUMENT,
             "null base path"),
            ("index past the count",
             lambda: LIB.CreateShardSSTableBuilder(base, 3, 3, self.POLICY, 1, b"kSnappy", 4096,
                                                   0, 1000), None, INVALID_ARGUMENT,
             "shard index 3 outside 0 .. 2"),
            ("negative index",
             lambda: LIB.CreateShardSSTableBuilder(base, -1, 3, self.POLICY, 1, b"kSnappy", 4096,
                                                   0, 1000), None, INVALID_ARGUMENT,
             "shard index -1 outside"),
            ("builder policy",
             lambda: LIB.CreateShardSSTableBuilder(base, 0, 3, b"NoSuch", 1, b"kSnappy", 4096,
                                                   0, 1000), None, INVALID_ARGUMENT,
             "sharding policy is invalid: NoSuch"),
            ("no budget",
             lambda: LIB.CreateShardSSTableBuilder(base, 0, 3, self.POLICY, 1, b"kSnappy", 4096,
                                                   0, 0), None, INVALID_ARGUMENT,
             "memory budget below 1 byte: 0"),
            ("builder codec",
             lambda: LIB.CreateShardSSTableBuilder(base, 0, 3, self.POLICY, 1, b"snappy", 4096,
                                                   0, 1000), None, INVALID_ARGUMENT,
             "unknown codec name: snappy"),
            ("null builder", lambda: LIB.ShardSetKVN(None, b"k", 1, b"v", 1), False,
             INVALID_ARGUMENT, "null builder"),
            ("decreasing pair offsets",
             lambda: LIB.ShardSetKVBatch(builder, b"ab", decreasing, 1), -1, INVALID_ARGUMENT,
             "offsets decrease at pair 0"),
            ("finish null", lambda: LIB.FinishShardSSTableBuilder(None), False,
             INVALID_ARGUMENT, "null builder"),
            ("open nothing", lambda: open_merged(), None, INVALID_ARGUMENT, "no path"),
            ("open a missing file", lambda: open_merged(base + b"-x"), None, NOT_FOUND,
             (base + b"-x: No such file or directory").decode()),
            ("open a pattern matching nothing", lambda: open_merged(base + b"-*"), None,
             NOT_FOUND, "no file matches"),
        ]
        for what, call, failed, code, reason in cases:
            with self.subTest(what):
                with captured_fd(2):
                    self.assertEqual(failed, call())
                self.assertEqual(code, last_error()[0])
                self.assertIn(reason, last_error()[1])
        LIB.DiscardShardSSTableBuilder(builder)
        LIB.DiscardShardSSTableBuilder(None)
        self.assertEqual([], os.listdir(self.dir))

        # A shard that cannot be written: false, and nothing at its path.
        missing = os.path.join(self.dir, "no", "s").encode()
        builder = self.create(0, base=missing)
        self.assertTrue(builder)
        with captured_fd(2):
            self.assertFalse(LIB.FinishShardSSTableBuilder(builder))
        self.assertEqual(FAILED, last_error()[0])
        self.assertIn("open file error", last_error()[1])

    def test_a_member_that_fails_is_named_with_its_kind(self):
        paths = self.write_set(skip=(1,))
        damaged = os.path.join(self.dir, "damaged").encode()
        with open(damaged, "wb") as f:
            f.write(b"not a table " * 10)
        tables = {}
        for name, pairs in (("empty", []), ("plain", [(b"k", b"v")])):
            tables[name] = os.path.join(self.dir, name).encode()
            builder = LIB.CreateStreamingSSTableBuilder(tables[name], b"kSnappy", 4096, 0)
            for key, value in pairs:
                self.assertTrue(LIB.StreamingSetKVN(builder, key, len(key), value, len(value)))
            self.assertTrue(LIB.FinishStreamingSSTableBuilder(builder))
        empty, plain = tables["empty"], tables["plain"]
        missing = os.path.join(self.dir, "missing").encode()
        cases = [
            # The file named, and the kind of its failure kept.
            ([paths[0], missing], NOT_FOUND, missing.decode() + ": No such file"),
            ([paths[0], damaged], CORRUPTION, damaged.decode() + ": "),
            # A set without one of its shards is refused: its keys would be
            # silently missing.
            ([self.base + b"-*"], FAILED,
             "shard set %d has 2 of its 3 shards, missing shard 1" % self.set_id),
            ([paths[0], plain], FAILED, "has 1 of its 3 shards, missing shards 1-2"),
        ]
        for items, code, reason in cases:
            with self.subTest(items=items):
                with captured_fd(2):
                    self.assertIsNone(open_merged(*items))
                self.assertEqual(code, last_error()[0])
                self.assertIn(reason, last_error()[1])
        # A table without entries is a member like any other.
        merged = open_merged(plain, empty)
        self.assertTrue(merged, last_error())
        LIB.CloseSSTable(merged)


class ReverseIterationTest(unittest.TestCase):
    """Descending iteration: CreateReverseIteratorN from a bound, drained
    one entry at a time or by ReverseIteratorNextBatch[Layout] down to a
    start key."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sstable_extern_reverse_test.")
        # 64-byte blocks of a few pairs: bounds fall on and around block
        # edges. b"key0050" is stored twice; the second pair comes first
        # backwards.
        self.pairs = [(b"key%04d" % i, b"v" * (i % 5)) for i in range(120)]
        self.pairs.insert(51, (b"key0050", b"again"))
        self.path = os.path.join(self.dir, "r.sst")
        self.assertTrue(build_n(self.path, self.pairs, block_size=64))
        self.table = LIB.OpenSSTable(self.path.encode())
        self.assertTrue(self.table)

    def tearDown(self):
        LIB.CloseSSTable(self.table)
        shutil.rmtree(self.dir)

    def drain(self, reader, it, start):
        got = []
        while True:
            count, batch = reader.call(it, start)
            self.assertGreaterEqual(count, 0)
            if count == 0:
                return got
            self.assertLessEqual(count, reader.max_entries)
            got += batch

    def test_batches_walk_down_from_the_bound_to_the_start(self):
        pairs = self.pairs
        cases = [
            # capacity, max entries, stop (iterator's bound), start, count
            (1 << 16, 1000, None, None, 121),
            (1 << 16, 7, None, None, 121),
            (40, 1000, None, None, 121),
            (1 << 16, 1000, b"key0080", b"key0020", 61),
            (1 << 16, 1000, b"key0051", b"key0050", 2),
            (1 << 16, 1000, b"key0080\x00", b"key0079\x00", 1),
            (1 << 16, 1000, b"z", b"key0119", 1),
            (1 << 16, 1000, None, b"", 121),
            (1 << 16, 1000, b"key0000", None, 0),
            (1 << 16, 1000, b"", None, 0),
            (1 << 16, 1000, b"key0030", b"key0030", 0),
            (1 << 16, 1000, b"key0030", b"key0040", 0),
        ]
        for (capacity, max_entries, stop, start, count), layout in itertools.product(
                cases, (False, True)):
            with self.subTest(capacity=capacity, max_entries=max_entries, stop=stop,
                              start=start, layout=layout):
                # Descending keys; a repeated key's pairs in reverse stored
                # order.
                expected = [pair for pair in reversed(pairs)
                            if (start is None or pair[0] >= start) and
                            (stop is None or pair[0] < stop)]
                self.assertEqual(count, len(expected))
                it = LIB.CreateReverseIteratorN(self.table, stop, len(stop or b""))
                self.assertTrue(it)
                reader = BatchReader(capacity, max_entries, layout, reverse=True)
                self.assertEqual(expected, self.drain(reader, it, start))
                # Stopped before the start key: the iterator stands below it.
                if start and expected and start > pairs[0][0]:
                    self.assertTrue(LIB.IteratorHasNext(it))
                    self.assertLess(take(LIB.IteratorGetKey(it)), start)
                LIB.DeleteIterator(it)

    def test_entry_at_a_time_and_merged_tables(self):
        it = LIB.CreateReverseIteratorN(self.table, b"key0003", 7)
        got = []
        while LIB.IteratorHasNext(it):
            got.append((take(LIB.IteratorGetKey(it)), take(LIB.IteratorGetValue(it))))
            LIB.IteratorNext(it)
        self.assertEqual(0, LIB.IteratorGetStatus(it))
        LIB.DeleteIterator(it)
        self.assertEqual(self.pairs[:3][::-1], got)
        # Two tables merged walk down as one.
        other = os.path.join(self.dir, "other.sst")
        extra = [(b"key0050x", b"x"), (b"a", b"first"), (b"zz", b"last")]
        self.assertTrue(build_n(other, extra))
        merged = open_merged(self.path.encode(), other.encode())
        self.assertTrue(merged)
        it = LIB.CreateReverseIteratorN(merged, b"key0051", 7)
        reader = BatchReader(1 << 16, 10, layout=True, reverse=True)
        # The repeated key comes as its table walks it backwards, which here
        # is also descending value order.
        expected = sorted([pair for pair in self.pairs if pair[0] < b"key0051"] +
                          [(b"a", b"first"), (b"key0050x", b"x")], reverse=True)
        self.assertEqual(expected, self.drain(reader, it, None))
        LIB.DeleteIterator(it)
        LIB.CloseSSTable(merged)

    def test_damage_and_bad_arguments(self):
        with open(self.path, "r+b") as f:
            data = f.read()
            last = data.rindex(b"DATABLK*")
            f.seek(last)
            f.write(b"X")
        table = LIB.OpenSSTable(self.path.encode())
        for layout, stop in itertools.product((False, True), (None, b"key0119\x00")):
            with self.subTest(layout=layout, stop=stop):
                # The last block is damaged: nothing comes, the failure does.
                with captured_fd(2):
                    it = LIB.CreateReverseIteratorN(table, stop, len(stop or b""))
                    self.assertTrue(it)
                    reader = BatchReader(1 << 16, 100, layout, reverse=True)
                    self.assertEqual(-1, reader.call(it)[0])
                code, reason = last_error()
                self.assertEqual(CORRUPTION, code)
                self.assertIn("offset %d of %s" % (last, self.path), reason)
                LIB.DeleteIterator(it)
        # A bound below the damage walks over it, and fails there too.
        with captured_fd(2):
            it = LIB.CreateReverseIteratorN(table, b"key0001", 7)
        self.assertFalse(LIB.IteratorHasNext(it))
        self.assertEqual(CORRUPTION, LIB.IteratorGetStatus(it))
        LIB.DeleteIterator(it)
        LIB.CloseSSTable(table)

        with captured_fd(2):
            self.assertIsNone(LIB.CreateReverseIteratorN(None, None, 0))
            self.assertEqual(INVALID_ARGUMENT, last_error()[0])
            self.assertIsNone(LIB.CreateReverseIteratorN(self.table, None, 3))
            self.assertIn("CreateReverseIteratorN: null key", last_error()[1])
            for layout in (False, True):
                reader = BatchReader(64, 4, layout, reverse=True)
                self.assertEqual(-1, reader.call(None)[0])
                self.assertEqual(INVALID_ARGUMENT, last_error()[0])
                self.assertIn("ReverseIteratorNextBatch", last_error()[1])


class MayContainTest(unittest.TestCase):
    """SSTableMayContainN on tables with and without a key filter, and on
    merged tables."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sstable_extern_may_contain_test.")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def build(self, name, pairs, bits):
        path = os.path.join(self.dir, name)
        builder = LIB.CreateSSTableBuilderWithSections(path.encode(), b"kSnappy", 1024, 0, 0, bits)
        self.assertTrue(builder, last_error())
        for key, value in pairs:
            self.assertTrue(LIB.SetKVN(builder, key, len(key), value, len(value)))
        self.assertTrue(LIB.FinishSSTableBuilder(builder))
        table = LIB.OpenSSTable(path.encode())
        self.assertTrue(table)
        self.addCleanup(LIB.CloseSSTable, table)
        return path, table

    @staticmethod
    def passed(table, keys):
        return sum(LIB.SSTableMayContainN(table, key, len(key)) for key in keys)

    def test_filter_rules_out_absent_keys_and_never_a_stored_one(self):
        # Binary keys: a NUL inside and at the end, the empty key.
        stored = [b"", b"a\x00", b"a\x00b", b"\xff\xff"] + [b"key%05d" % (2 * i) for i in range(2000)]
        absent = [b"a", b"a\x00a", b"\xff"] + [b"key%05d" % (2 * i + 1) for i in range(2000)]
        pairs = sorted((key, b"v" + key) for key in stored)
        _, filtered = self.build("filtered.sst", pairs, 10)
        _, unfiltered = self.build("unfiltered.sst", pairs, 0)
        for key in stored:
            self.assertEqual(1, LIB.SSTableMayContainN(filtered, key, len(key)), key)
        self.assertEqual(1, LIB.SSTableMayContainN(filtered, None, 0))  # the empty key
        # 10 bits per key pass about 1% of absent keys; 5% would be a broken
        # filter.
        self.assertLess(self.passed(filtered, absent), len(absent) // 20)
        self.assertEqual(len(absent), self.passed(unfiltered, absent))
        for key in absent[:3]:
            self.assertIsNone(take(LIB.SSTableGetValueN(filtered, key, len(key))))

    def test_merged_tables_ask_every_member(self):
        first, _ = self.build("first.sst", [(b"key%05d" % i, b"1") for i in range(0, 1000, 2)], 10)
        second, _ = self.build("second.sst", [(b"key%05d" % i, b"2") for i in range(1, 1000, 2)], 10)
        merged = open_merged(first.encode(), second.encode())
        self.assertTrue(merged)
        self.addCleanup(LIB.CloseSSTable, merged)
        self.assertEqual(1000, self.passed(merged, [b"key%05d" % i for i in range(1000)]))
        absent = [b"other%05d" % i for i in range(1000)]
        self.assertLess(self.passed(merged, absent), 50)

    def test_bad_arguments(self):
        _, table = self.build("t.sst", [(b"k", b"v")], 10)
        for reason, call in (("SSTableMayContainN: null sstable",
                              lambda: LIB.SSTableMayContainN(None, b"k", 1)),
                             ("SSTableMayContainN: null key",
                              lambda: LIB.SSTableMayContainN(table, None, 1))):
            with self.subTest(reason):
                with every_record_logged(), captured_fd(2):
                    self.assertEqual(-1, call())
                self.assertEqual((INVALID_ARGUMENT, reason), last_error())


if __name__ == "__main__":
    unittest.main()
