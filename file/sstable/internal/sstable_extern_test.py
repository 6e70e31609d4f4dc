"""Tests of the flat C interface, called the way foreign callers call it:
from Python through ctypes, with the built library named by SSTABLE_LIBRARY."""

import contextlib
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import unittest


def preload_sanitizer_runtime():
    """A library built with AddressSanitizer loads only into a process whose
    first library is the sanitizer runtime: restart this interpreter with the
    runtime preloaded (and leak checking off: the interpreter itself keeps
    memory until exit)."""
    if os.environ.get("SSTABLE_TEST_PRELOADED"):
        return
    try:
        listing = subprocess.run(["ldd", os.environ["SSTABLE_LIBRARY"]], capture_output=True,
                                 text=True, check=False).stdout
    except OSError:
        return
    runtimes = [line.split("=>")[1].split()[0] for line in listing.splitlines()
                if "=>" in line and "libasan.so" in line.split("=>")[0]]
    if not runtimes:
        return
    env = dict(os.environ)
    env["SSTABLE_TEST_PRELOADED"] = "1"
    env["LD_PRELOAD"] = " ".join(runtimes + [env.get("LD_PRELOAD", "")]).strip()
    # The last setting of an option wins: leak checking stays off whatever the
    # caller's ASAN_OPTIONS say.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    sys.stdout.flush()
    os.execve(sys.executable, [sys.executable] + sys.argv, env)


preload_sanitizer_runtime()


class ByteArray(ctypes.Structure):
    # data stays a raw pointer so that null and non-null stay apart.
    _fields_ = [("data", ctypes.c_void_p), ("length", ctypes.c_size_t)]


def load_library():
    lib = ctypes.CDLL(os.environ["SSTABLE_LIBRARY"])
    handle = ctypes.c_void_p
    signatures = {
        "OpenSSTable": (handle, [ctypes.c_char_p]),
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


@contextlib.contextmanager
def captured_fd(fd):
    """Collects what the library writes to |fd| (1 or 2) in a list."""
    sys.stdout.flush()
    sys.stderr.flush()
    saved = os.dup(fd)
    out = []
    with tempfile.TemporaryFile() as sink:
        os.dup2(sink.fileno(), fd)
        try:
            yield out
        finally:
            os.dup2(saved, fd)
            os.close(saved)
            sink.seek(0)
            out.append(sink.read())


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

    def test_empty_builder_writes_nothing(self):
        path = self.path("empty.sst")
        builder = LIB.CreateSSTableBuilder(path.encode(), b"kLzo")
        self.assertTrue(builder)
        with captured_fd(2) as err:
            LIB.BuildSSTable(builder)
        self.assertIn(b"SingleSSTableBuilder flush with no data, just ignore.", err[0])
        self.assertFalse(os.path.exists(path))
        self.assertIsNone(LIB.OpenSSTable(path.encode()))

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


if __name__ == "__main__":
    unittest.main()
