"""Sorted string tables: immutable files of key/value byte strings ordered
by key, built once and read many times.

    import sstable

    sstable.build("/tmp/t.sst", {b"apple": b"red", b"banana": b"yellow"},
                  metadata={b"source": b"fruit list"})
    with sstable.open("/tmp/t.sst") as table:
        table[b"apple"]                  # b"red"; KeyError when absent
        table.get(b"cherry")             # None
        table.get_many([b"kiwi", b"apple"])  # [None, b"red"], one call for all
        table.split_points(4)            # up to 3 keys cutting it into 4 ranges
        b"banana" in table, len(table)   # True, 2
        table.metadata[b"source"]        # b"fruit list"
        for key, value in table: ...     # every pair, in key order
        table.items(start=b"b")          # pairs from b"b" on
        table.prefix(b"ap")              # pairs whose key starts with b"ap"

    with sstable.Builder("/tmp/u.sst", codec="zlib") as builder:
        builder.add(b"k", b"v")          # any order: the builder sorts
    # written here; an exception inside the block writes nothing

A shard set is one table split into shard files by a sharding policy,
written shard by shard, by separate tasks if need be, and read as one:

    set_id = sstable.make_set_id("/d/t")               # once per job
    sstable.shard_of(b"k", 8)                          # k's shard, 0 .. 7
    with sstable.ShardBuilder("/d/t", 3, 8, set_id) as shard:
        shard.add(key, value)                          # keys of shard 3 only
    with sstable.open_merged("/d/t-*-of-00008") as table:
        table[b"k"]                                    # reads one shard

sstable.dask.write_shards writes a whole set from a Dask collection.

Keys, values and metadata are bytes (any bytes-like object is taken); a str
is refused with TypeError. Failures raise sstable.Error (or a subclass) with
the library's reason; damage is never read as data or as an early end. Tables
built here carry checksums (CRC-32C of every block) unless built with
checksums=False. The package calls libsstable.so through ctypes; it
finds the library through the SSTABLE_LIBRARY environment variable, else the
installed library, else the build tree of the repository it lies in.

The library's log records below WARNING are dropped unless the process sets
SSTABLE_MIN_LOG_LEVEL (INFO, WARNING, ERROR, ERROR_REPORT or FATAL) or calls
set_log_level.

Threads: a table may be read from many threads at once (the library runs
without holding the interpreter lock); a builder, and each iteration, is
used by one thread at a time. Close a table only when no other thread uses
it.
"""

import array
import ctypes
import errno
import itertools
import os
import struct
import threading
import types
import weakref

from sstable import _native

__all__ = ["Builder", "CorruptionError", "Error", "NotFoundError", "ShardBuilder", "Table",
           "build", "get_log_level", "library_path", "make_set_id", "open", "open_merged",
           "set_log_level", "shard_of", "shards_of"]

__version__ = "1.0.0"

# The loaded shared object, for diagnostics.
library_path = _native.library_path

_lib = _native.lib

# Codec names, as the C interface spells them.
_CODECS = {"lzo": b"kLzo", "zlib": b"kZlib", "none": b"kUnCompress", "gzip": b"kGzip",
           "snappy": b"kSnappy"}


def _codec(name):
    """The C interface's name of the codec |name|; ValueError when unknown."""
    if name not in _CODECS:
        raise ValueError("unknown codec %r (one of %s)" % (name, ", ".join(_CODECS)))
    return _CODECS[name]


# Data blocks of at least this many bytes, as the C interface builds them.
DEFAULT_BLOCK_SIZE = 4096

# Iteration copies up to this many entries and bytes per call into the
# library; a larger entry grows the buffer of its iteration.
_BATCH_ENTRIES = 1024
_BATCH_BYTES = 256 * 1024
# What IteratorNextBatchLayout may write per entry.
_LAYOUT_BYTES_PER_ENTRY = 42
# The lookup buffer of each thread starts at this size and grows to the
# largest value looked up.
_LOOKUP_BYTES = 64 * 1024
# split_points cuts a table into at most this many ranges.
_MAX_SPLITS = 1 << 20


class Error(Exception):
    """A failure reported by the library; the message is its reason."""


class NotFoundError(Error, FileNotFoundError):
    """The table file does not exist."""


class CorruptionError(Error):
    """The table's bytes are damaged: at open, in a lookup, or part way
    through an iteration (which then raises instead of ending early)."""


def _raise_last_error(fallback, path=None):
    """Raises the calling thread's last failure of the library."""
    reason = (_lib.SSTableLastError() or b"").decode("utf-8", "replace") or fallback
    code = _lib.SSTableLastErrorCode()
    if code == _native.NOT_FOUND:
        raise NotFoundError(errno.ENOENT, reason, path)
    if code == _native.CORRUPTION:
        raise CorruptionError(reason)
    raise Error(reason)


def _bytes(data, what):
    """|data| as bytes; str and other non-bytes-like objects are refused."""
    if type(data) is bytes:
        return data
    if isinstance(data, str):
        raise TypeError("%s must be bytes, not str (encode it, e.g. with .encode())" % what)
    try:
        return bytes(memoryview(data))
    except TypeError:
        raise TypeError("%s must be bytes, not %s" % (what, type(data).__name__)) from None


def _string_at(address, length):
    return ctypes.string_at(address, length) if length else b""


def _path(path):
    return os.fsencode(path)


def set_log_level(level):
    """Drops the library's log records below |level|: a name ("INFO",
    "WARNING", "ERROR", "ERROR_REPORT", "FATAL") or its number 0 to 4."""
    number = _native.LOG_LEVELS.get(level.upper()) if isinstance(level, str) else level
    if not isinstance(number, int) or not _lib.SSTableSetMinLogLevel(number):
        raise ValueError("not a log level: %r (one of %s or 0 to 4)" %
                         (level, ", ".join(_native.LOG_LEVELS)))


def get_log_level():
    """The library's minimum log level, as a name."""
    number = _lib.SSTableGetMinLogLevel()
    for name, value in _native.LOG_LEVELS.items():
        if value == number:
            return name
    return number


class _LookupBuffer(threading.local):
    """One lookup buffer per thread: lookups run without the interpreter
    lock, so threads must not share one."""

    def __init__(self):
        self.resize(_LOOKUP_BYTES)

    def resize(self, size):
        self.size = size
        self.buffer = ctypes.create_string_buffer(size)
        self.view = memoryview(self.buffer).cast("B")


_lookup_buffer = _LookupBuffer()
# The values of one get_many land in the calling thread's buffer, which
# grows to the largest batch.
_many_buffer = _LookupBuffer()


def _successor(prefix):
    """The least byte string greater than every string starting with
    |prefix|, or None when there is none (the prefix is all 0xff bytes)."""
    stripped = prefix.rstrip(b"\xff")
    if not stripped:
        return None
    return stripped[:-1] + bytes([stripped[-1] + 1])


class _Cursor:
    """One C iterator, deleted when the iteration ends, is dropped, or its
    table closes."""

    __slots__ = ("handle", "__weakref__")

    def __init__(self, handle):
        self.handle = handle

    def release(self):
        handle, self.handle = self.handle, None
        if handle and _lib is not None:
            _lib.DeleteIterator(handle)


class Table:
    """An open table file; made by sstable.open(). Blocks are read on demand
    and cached. Close it (or use it in a with-statement) to release the
    file."""

    def __init__(self, path):
        self._adopt(_lib.OpenSSTable(_path(path)), os.fsdecode(path))

    def _adopt(self, handle, path):
        """Takes over |handle|, a table the C interface opened (any kind of
        table it hands out reads through the same functions); null raises the
        open failure."""
        self.path = path
        self._handle = handle
        if not handle:
            _raise_last_error("cannot open " + path, path)
        self._cursors = weakref.WeakSet()
        self._metadata = None

    # ---- life ----

    def close(self):
        """Closes the table and ends its iterations; closing twice is
        harmless."""
        handle, self._handle = getattr(self, "_handle", None), None
        if not handle:
            return
        for cursor in list(self._cursors):
            cursor.release()
        _lib.CloseSSTable(handle)

    @property
    def closed(self):
        return not self._handle

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()

    def __del__(self):
        # At interpreter exit the module's globals may already be gone.
        if _lib is not None:
            self.close()

    def __repr__(self):
        return "<sstable.Table %r%s>" % (self.path, " closed" if self.closed else "")

    def _live(self):
        if not self._handle:
            raise ValueError("I/O operation on a closed table")
        return self._handle

    # ---- lookups ----

    def _lookup(self, key):
        """The value of |key|, or None when the table does not hold it."""
        key = _bytes(key, "key")
        handle = self._live()
        lookup = _lookup_buffer
        length = _lib.SSTableLookupN(handle, key, len(key), lookup.buffer, lookup.size)
        if length > lookup.size:
            lookup.resize(length)
            length = _lib.SSTableLookupN(handle, key, len(key), lookup.buffer, lookup.size)
        if length >= 0:
            return lookup.view[:length].tobytes()
        if length == -1:
            return None
        _raise_last_error("lookup failed in " + self.path)

    def __getitem__(self, key):
        value = self._lookup(key)
        if value is None:
            raise KeyError(key)
        return value

    def get(self, key, default=None):
        """The value stored under |key|, or |default|."""
        value = self._lookup(key)
        return default if value is None else value

    def get_many(self, keys, default=None):
        """The values stored under |keys| (an iterable of bytes, in any order,
        repeats allowed), as a list in the order of |keys|, with |default|
        for a key that is not stored. One call into the library for the
        whole batch, which reads each block the keys need once; much faster
        than a loop of lookups for many keys. Raises CorruptionError (or
        Error) when a block holding some key cannot be read."""
        if not isinstance(keys, (list, tuple)):
            keys = list(keys)
        if not set(map(type, keys)) <= {bytes}:
            keys = [_bytes(key, "key") for key in keys]
        handle = self._live()
        count = len(keys)
        if count == 0:
            return []
        offsets = array.array("Q", itertools.accumulate(map(len, keys), initial=0))
        lengths = array.array("q", bytes(8 * count))
        data = b"".join(keys)
        offsets_address = offsets.buffer_info()[0]
        lengths_address = lengths.buffer_info()[0]
        many = _many_buffer
        total = _lib.SSTableLookupBatch(handle, data, offsets_address, count, many.buffer,
                                        many.size, lengths_address)
        if total > many.size:
            many.resize(total)
            total = _lib.SSTableLookupBatch(handle, data, offsets_address, count, many.buffer,
                                            many.size, lengths_address)
        if total < 0:
            _raise_last_error("lookup failed in " + self.path)
        values = ctypes.string_at(many.buffer, total) if total else b""
        out = []
        append = out.append
        at = 0
        for length in lengths:
            if length < 0:
                append(default)
            else:
                append(values[at:at + length])
                at += length
        return out

    def split_points(self, n):
        """At most n - 1 ascending keys, each a data block's first key, that
        cut the table into n key ranges of about equal stored size: [first
        key, k1), [k1, k2), ..., [k_last, end), for example as items(start,
        stop) bounds of parallel scans. None for an empty or one-block table,
        or n below 2; n is taken as at most 2**20."""
        if not isinstance(n, int):
            raise TypeError("n must be an int, not %s" % type(n).__name__)
        handle = self._live()
        if n < 2:
            return []
        # Room for the keys; more ranges than that make no sense to ask for.
        n = min(n, _MAX_SPLITS)
        arrays = (_native.ByteArray * (n - 1))()
        count = _lib.SSTableSplitPoints(handle, n, arrays)
        if count < 0:
            _raise_last_error("cannot split " + self.path)
        try:
            return [_string_at(arrays[i].data, arrays[i].length) for i in range(count)]
        finally:
            _lib.FreeByteArrays(arrays, count)

    def __contains__(self, key):
        key = _bytes(key, "key")
        length = _lib.SSTableLookupN(self._live(), key, len(key), None, 0)
        if length == -2:
            _raise_last_error("lookup failed in " + self.path)
        return length >= 0

    def __len__(self):
        """The number of entries recorded in the table."""
        return _lib.GetEntryCount(self._live())

    @property
    def metadata(self):
        """The caller metadata, a read-only mapping of bytes to bytes."""
        if self._metadata is None:
            items = {}

            def collect(_, key, key_length, value, value_length):
                items.setdefault(_string_at(key, key_length), _string_at(value, value_length))
                return True

            _lib.SSTableIterMetaData(self._live(), _native.METADATA_CALLBACK(collect), None)
            self._metadata = types.MappingProxyType(items)
        return self._metadata

    # ---- iteration ----

    def __iter__(self):
        """Every (key, value) pair, in key order."""
        return self.items()

    def items(self, start=None, stop=None):
        """The (key, value) pairs whose keys lie in [start, stop), in key
        order; either bound may be left out."""
        start = b"" if start is None else _bytes(start, "start")
        stop = None if stop is None else _bytes(stop, "stop")
        return itertools.chain.from_iterable(self._batches(start, stop))

    def prefix(self, prefix):
        """The (key, value) pairs whose keys start with |prefix|, in key
        order."""
        prefix = _bytes(prefix, "prefix")
        return self.items(start=prefix, stop=_successor(prefix))

    def _batches(self, start, stop):
        """Yields one iterator of pairs per batch the library hands over."""
        handle = _lib.CreateIteratorN(self._live(), start, len(start))
        if not handle:
            _raise_last_error("cannot iterate " + self.path)
        cursor = _Cursor(handle)
        self._cursors.add(cursor)
        stop_length = 0 if stop is None else len(stop)
        capacity = _BATCH_BYTES
        buffer = ctypes.create_string_buffer(capacity)
        layout = ctypes.create_string_buffer(_LAYOUT_BYTES_PER_ENTRY * _BATCH_ENTRIES + 1)
        try:
            while True:
                if not cursor.handle:
                    raise ValueError("the table was closed during the iteration")
                count = _lib.IteratorNextBatchLayout(cursor.handle, stop, stop_length, buffer,
                                                     capacity, layout, len(layout),
                                                     _BATCH_ENTRIES)
                if count > 0:
                    # The layout ("3s5s...") splits the buffer into every key
                    # and value in one call, keeping the interpreter out of
                    # the per-entry work.
                    fields = iter(struct.Struct(layout.value).unpack_from(buffer))
                    yield zip(fields, fields)
                elif count == 0:
                    return
                elif count == -2:
                    capacity *= 2
                    buffer = ctypes.create_string_buffer(capacity)
                else:
                    _raise_last_error("iteration failed in " + self.path)
        finally:
            cursor.release()


def open(path):  # pylint: disable=redefined-builtin
    """Opens the table file at |path|. Raises NotFoundError when there is no
    file, CorruptionError when it is damaged, Error for other failures."""
    return Table(path)


class _OneShotBuilder:
    """What every builder over a native handle shares: build() or discard()
    once, a with-block that builds unless it raises, and nothing written
    when the builder is dropped unbuilt. Subclasses set _what and
    _discard_native, and build() clears _handle before finishing."""

    _what = "table"
    _discard_native = None

    def _live(self):
        if not self._handle:
            raise ValueError("the builder has already built or discarded its " + self._what)
        return self._handle

    def discard(self):
        """Drops everything added; writes nothing. Harmless after build()."""
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            type(self)._discard_native(handle)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, traceback):
        if exc_type is None:
            self.build()
        else:
            self.discard()

    def __del__(self):
        # A builder dropped without build() writes nothing.
        if _lib is not None:
            self.discard()


class Builder(_OneShotBuilder):
    """Builds one table file from pairs added in any order (they are kept in
    memory and sorted). Pairs with equal keys are all kept, in the order
    added.

    As a context manager it writes the table when the with-block ends
    normally, and discards everything, writing nothing, when the block
    raises. Otherwise call build() (or discard()) once.

    |codec| is one of "snappy", "zlib", "gzip", "lzo", "none"; |block_size|
    the minimum uncompressed size of a data block in bytes. With |checksums|
    (the default) the table carries a CRC-32C of every block, which every
    read verifies, so damage is reported instead of read as data.
    """

    _discard_native = staticmethod(_lib.DiscardSSTableBuilder)

    def __init__(self, path, codec="snappy", block_size=DEFAULT_BLOCK_SIZE, checksums=True):
        self.path = os.fsdecode(path)
        native_codec = _codec(codec)
        if not isinstance(block_size, int) or not 1 <= block_size <= 1 << 30:
            raise ValueError("block_size must be an int from 1 to 2**30, not %r" % (block_size,))
        flags = _native.BUILD_CHECKSUMS if checksums else 0
        self._handle = _lib.CreateSSTableBuilderWithOptions(_path(path), native_codec,
                                                            block_size, flags)
        if not self._handle:
            _raise_last_error("cannot create a builder for " + self.path)

    def add(self, key, value):
        """Adds one pair."""
        key = _bytes(key, "key")
        value = _bytes(value, "value")
        if not _lib.SetKVN(self._live(), key, len(key), value, len(value)):
            _raise_last_error("the builder refused a pair")

    def add_metadata(self, key, value):
        """Adds one metadata item; the first value given for a key stays."""
        key = _bytes(key, "metadata key")
        value = _bytes(value, "metadata value")
        _lib.SetMetaDataN(self._live(), key, len(key), value, len(value))

    def build(self):
        """Writes the table at the path. Raises Error, with nothing written
        there, when no pair was added or the file cannot be written."""
        handle, self._handle = self._live(), None
        if not _lib.FinishSSTableBuilder(handle):
            _raise_last_error("the table was not written: " + self.path)



def build(path, pairs, codec="snappy", metadata=None, block_size=DEFAULT_BLOCK_SIZE,
          checksums=True):
    """Builds the table at |path| from |pairs| (an iterable of (key, value)
    or a mapping), in any order, with the |metadata| mapping; the options
    are Builder's. Raises Error with nothing written at |path| on
    failure."""
    if hasattr(pairs, "items"):
        pairs = pairs.items()
    with Builder(path, codec=codec, block_size=block_size, checksums=checksums) as builder:
        add = builder.add
        for key, value in pairs:
            add(key, value)
        for key, value in (metadata or {}).items():
            builder.add_metadata(key, value)


# Shard sets, written shard by shard and read as one table; sstable.dask
# writes one from a Dask collection.
from sstable._shards import (DEFAULT_POLICY, DEFAULT_SHARD_MEMORY, ShardBuilder,  # noqa: E402
                             make_set_id, open_merged, pack_pairs, shard_of, shards_of)
