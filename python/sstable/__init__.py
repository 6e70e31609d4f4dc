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
        reversed(table)                  # every pair, last key first
        table.items(b"a", b"c", reverse=True)   # [b"a", b"c"), descending
        table.keys(), table.values()     # views, as a dict's
        table.to_pandas(prefix=b"ap")    # a DataFrame of key, value bytes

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

sstable.dask.write_shards writes a whole set from a Dask collection, and
sstable.dask.read_bag, read_dataframe and lookup read tables and sets back.

Keys, values and metadata are bytes (any bytes-like object is taken); a str
is refused with TypeError. Failures raise sstable.Error (or a subclass) with
the library's reason; damage is never read as data or as an early end. Tables
built here carry checksums (CRC-32C of every block) unless built with
checksums=False. The package calls libsstable.so through ctypes; it
finds the library through the SSTABLE_LIBRARY environment variable, else the
library directory recorded when `cmake --install` installed the package's
source, else the loader's search (ctypes.util.find_library), else the build
tree of the repository it lies in.

A table is a collections.abc.Mapping of bytes to bytes: it works wherever
a read-only mapping does (dict(table), keys(), values(), items(), get, in,
==), with one difference kept from its first release: iterating the table
itself yields (key, value) pairs, not keys; iterate keys() for the keys.
Tables pickle as the way to open them (their absolute paths), and reopen
when unpickled, so they can be handed to other processes.

The library's log records below WARNING are dropped unless the process sets
SSTABLE_MIN_LOG_LEVEL (INFO, WARNING, ERROR, ERROR_REPORT or FATAL) or calls
set_log_level.

Threads: a table may be read from many threads at once (the library runs
without holding the interpreter lock); a builder, and each iteration, is
used by one thread at a time. Close a table only when no other thread uses
it.
"""

from __future__ import annotations

import array
import collections.abc
import ctypes
import errno
import itertools
import operator
import os
import struct
import threading
import types
import warnings
import weakref
from typing import (TYPE_CHECKING, Any, Callable, Dict, Iterable, Iterator, List, Mapping,
                    NoReturn, Optional,
                    Tuple, TypeVar, Union, overload)

from sstable import _native
from sstable._views import TableItemsView, TableKeysView, TableValuesView, successor

if TYPE_CHECKING:
    import pandas  # noqa: F401

__all__ = ["Builder", "BytesLike", "CorruptionError", "DEFAULT_BLOCK_SIZE",
           "DEFAULT_ENTRY_INDEX_INTERVAL", "DEFAULT_KEY_FILTER_BITS_PER_KEY", "DEFAULT_POLICY",
           "DEFAULT_SHARD_MEMORY", "Error", "NotFoundError", "PathLike", "ShardBuilder", "Table",
           "TableItemsView", "TableKeysView", "TableValuesView", "build", "get_log_level",
           "group_by_shard", "group_packed_by_shard", "library_path", "make_set_id",
           "merged_paths", "open", "open_merged", "pack_pairs", "set_log_level", "shard_of",
           "shards_of"]

# What the package takes for a key, a value or metadata: any bytes-like
# object (a str is refused).
BytesLike = Union[bytes, bytearray, memoryview]
# What it takes for a file path.
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_T = TypeVar("_T")
_B = TypeVar("_B", bound="_OneShotBuilder")

__version__ = "1.0.0"

# The loaded shared object, for diagnostics.
library_path: str = _native.library_path

_lib = _native.lib

# Codec names, as the C interface spells them.
_CODECS = {"lzo": b"kLzo", "zlib": b"kZlib", "none": b"kUnCompress", "gzip": b"kGzip",
           "snappy": b"kSnappy"}


def _codec(name: str) -> bytes:
    """The C interface's name of the codec |name|; ValueError when unknown."""
    if name not in _CODECS:
        raise ValueError("unknown codec %r (one of %s)" % (name, ", ".join(_CODECS)))
    return _CODECS[name]


# Data blocks of at least this many bytes, as the C interface builds them.
DEFAULT_BLOCK_SIZE = 4096
# The sections written by default: an entry index of every 16th entry of a
# block and a key filter of 10 bits per key.
DEFAULT_ENTRY_INDEX_INTERVAL = 16
DEFAULT_KEY_FILTER_BITS_PER_KEY = 10


def _section_flags(checksums: bool, entry_index_interval: int, key_filter_bits_per_key: int,
                   stored_form_blocks: bool) -> int:
    """The C interface's build flags; TypeError or ValueError for section
    options out of range."""
    for name, value in (("entry_index_interval", entry_index_interval),
                        ("key_filter_bits_per_key", key_filter_bits_per_key)):
        if not isinstance(value, int) or isinstance(value, bool):
            raise TypeError("%s must be an int, not %s" % (name, type(value).__name__))
    if not 0 <= entry_index_interval < 1 << 31:
        raise ValueError("entry_index_interval must be 0 (none) or more, not %d"
                         % entry_index_interval)
    if not 0 <= key_filter_bits_per_key <= 64:
        raise ValueError("key_filter_bits_per_key must be 0 (none) to 64, not %d"
                         % key_filter_bits_per_key)
    return ((_native.BUILD_CHECKSUMS if checksums else 0) |
            (_native.BUILD_STORED_FORM if stored_form_blocks else 0))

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


def _raise_last_error(fallback: str, path: Optional[str] = None) -> NoReturn:
    """Raises the calling thread's last failure of the library."""
    reason = (_lib.SSTableLastError() or b"").decode("utf-8", "replace") or fallback
    code = _lib.SSTableLastErrorCode()
    if code == _native.NOT_FOUND:
        raise NotFoundError(errno.ENOENT, reason, path)
    if code == _native.CORRUPTION:
        raise CorruptionError(reason)
    raise Error(reason)


def _bytes(data: object, what: str) -> bytes:
    """|data| as bytes; str and other non-bytes-like objects are refused."""
    if type(data) is bytes:
        return data
    if isinstance(data, str):
        raise TypeError("%s must be bytes, not str (encode it, e.g. with .encode())" % what)
    try:
        return bytes(memoryview(data))  # type: ignore[arg-type]
    except TypeError:
        raise TypeError("%s must be bytes, not %s" % (what, type(data).__name__)) from None


def _string_at(address: Optional[int], length: int) -> bytes:
    return ctypes.string_at(address, length) if address and length else b""


def _path(path: PathLike) -> bytes:
    return os.fsencode(path)


def set_log_level(level: Union[str, int]) -> None:
    """Drops the library's log records below |level|: a name ("INFO",
    "WARNING", "ERROR", "ERROR_REPORT", "FATAL") or its number 0 to 4."""
    number = _native.LOG_LEVELS.get(level.upper()) if isinstance(level, str) else level
    if not isinstance(number, int) or not _lib.SSTableSetMinLogLevel(number):
        raise ValueError("not a log level: %r (one of %s or 0 to 4)" %
                         (level, ", ".join(_native.LOG_LEVELS)))


def get_log_level() -> Union[str, int]:
    """The library's minimum log level, as a name (its number when the
    library reports one without a name)."""
    number: int = _lib.SSTableGetMinLogLevel()
    for name, value in _native.LOG_LEVELS.items():
        if value == number:
            return name
    return number


class _LookupBuffer(threading.local):
    """One lookup buffer per thread: lookups run without the interpreter
    lock, so threads must not share one."""

    def __init__(self) -> None:
        self.resize(_LOOKUP_BYTES)

    def resize(self, size: int) -> None:
        self.size = size
        self.buffer = ctypes.create_string_buffer(size)
        self.view = memoryview(self.buffer).cast("B")


_lookup_buffer = _LookupBuffer()
# The values of one get_many land in the calling thread's buffer, which
# grows to the largest batch.
_many_buffer = _LookupBuffer()


_successor = successor


class _Cursor:
    """One C iterator, deleted when the iteration ends, is dropped, or its
    table closes."""

    __slots__ = ("handle", "__weakref__")

    def __init__(self, handle: int) -> None:
        self.handle: Optional[int] = handle

    def release(self) -> None:
        handle, self.handle = self.handle, None
        if handle and _lib is not None:
            _lib.DeleteIterator(handle)


class Table(Mapping[bytes, bytes]):
    """An open table file; made by sstable.open() (or sstable.open_merged()
    for many files read as one). Blocks are read on demand and cached. Close
    it (or use it in a with-statement) to release the file.

    A read-only mapping of bytes to bytes, except that iterating the table
    itself yields (key, value) pairs in key order; keys(), values() and
    items() are views over the whole table or a key range, in either
    direction. A table may hold a key more than once (the builder keeps
    every pair): lookups give the key's first value, while len() and the
    views count and yield every entry.

    Pickling stores the absolute path (or paths and patterns) and the open
    options, not the open file: unpickling opens the table again, so the
    file must be there for the process that unpickles it.
    """

    # How to open the table again: the opener's name in this module, and
    # its arguments.
    _recipe: Tuple[str, Tuple[Any, ...]]

    def __init__(self, path: PathLike, require_checksums: bool = False) -> None:
        flags = _native.OPEN_REQUIRE_CHECKSUMS if require_checksums else 0
        self._adopt(_lib.OpenSSTableWithOptions(_path(path), flags), os.fsdecode(path))
        self._recipe = ("open", (os.path.abspath(os.fsdecode(path)), require_checksums))

    def _adopt(self, handle: Optional[int], path: str) -> None:
        """Takes over |handle|, a table the C interface opened (any kind of
        table it hands out reads through the same functions); null raises the
        open failure."""
        self.path = path
        self._handle = handle
        if not handle:
            _raise_last_error("cannot open " + path, path)
        self._cursors: weakref.WeakSet[_Cursor] = weakref.WeakSet()
        self._metadata: Optional[Mapping[bytes, bytes]] = None

    # ---- life ----

    def close(self) -> None:
        """Closes the table and ends its iterations; closing twice is
        harmless."""
        handle, self._handle = getattr(self, "_handle", None), None
        if not handle:
            return
        for cursor in list(self._cursors):
            cursor.release()
        _lib.CloseSSTable(handle)

    @property
    def closed(self) -> bool:
        return not self._handle

    def __enter__(self) -> Table:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        # At interpreter exit the module's globals may already be gone.
        if _lib is not None:
            self.close()

    def __repr__(self) -> str:
        return "<sstable.Table %r%s>" % (self.path, " closed" if self.closed else "")

    def __reduce__(self) -> Tuple[Callable[..., Table], Tuple[Any, ...]]:
        opener, arguments = self._recipe
        return _reopen, (opener,) + arguments

    def _live(self) -> int:
        if not self._handle:
            raise ValueError("I/O operation on a closed table")
        return self._handle

    # ---- lookups ----

    def _lookup(self, key: object) -> Optional[bytes]:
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

    def __getitem__(self, key: BytesLike) -> bytes:
        """The first value stored under |key|; KeyError when there is none,
        TypeError when |key| is not bytes-like."""
        value = self._lookup(key)
        if value is None:
            raise KeyError(key)
        return value

    @overload
    def get(self, key: BytesLike) -> Optional[bytes]: ...

    @overload
    def get(self, key: BytesLike, default: Union[bytes, _T]) -> Union[bytes, _T]: ...

    def get(self, key: BytesLike, default: Any = None) -> Any:
        """The first value stored under |key|, or |default|; TypeError when
        |key| is not bytes-like."""
        value = self._lookup(key)
        return default if value is None else value

    def get_many(self, keys: Iterable[BytesLike], default: Any = None) -> List[Any]:
        """The values stored under |keys| (an iterable of bytes, in any order,
        repeats allowed), as a list in the order of |keys|, with |default|
        for a key that is not stored. One call into the library for the
        whole batch, which reads each block the keys need once; much faster
        than a loop of lookups for many keys. Raises CorruptionError (or
        Error) when a block holding some key cannot be read."""
        if not isinstance(keys, (list, tuple)):
            keys = list(keys)
        handle = self._live()
        count = len(keys)
        if count == 0:
            return []
        if count == 1:
            # One key: the single lookup costs less than setting up a batch.
            value = self._lookup(keys[0])
            return [default if value is None else value]
        # Without a pass per key to check types: join takes only bytes-like
        # keys, and a key whose len() is not its bytes (a str, a buffer of
        # wider items) shows in the total; then each key is converted, or
        # refused, on its own.
        try:
            offsets = array.array("Q", itertools.accumulate(map(len, keys), initial=0))
            data = b"".join(keys)
        except TypeError:
            data = None
        if data is None or len(data) != offsets[-1]:
            keys = [_bytes(key, "key") for key in keys]
            offsets = array.array("Q", itertools.accumulate(map(len, keys), initial=0))
            data = b"".join(keys)
        lengths = array.array("q", bytes(8 * count))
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
        # The values are cut out with maps and slices, without a step of
        # the interpreter per key; the keys not found are patched after.
        misses: List[int] = []
        sizes = lengths
        if min(lengths) < 0:
            misses = list(itertools.compress(range(count), map(operator.lt, lengths,
                                                               itertools.repeat(0))))
            sizes = array.array("q", lengths)
            for i in misses:
                sizes[i] = 0
        bounds = list(itertools.accumulate(sizes, initial=0))
        out: List[Any] = list(map(values.__getitem__, map(slice, bounds, bounds[1:])))
        for i in misses:
            out[i] = default
        return out

    def split_points(self, n: int) -> List[bytes]:
        """At most n - 1 ascending keys, each a data block's first key, that
        cut the table into n key ranges of about equal stored size: [first
        key, k1), [k1, k2), ..., [k_last, end), for example as items(start,
        stop) bounds of parallel scans. An empty list for an empty or
        one-block table, or n below 2; n is taken as at most 2**20."""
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

    def __contains__(self, key: object) -> bool:
        """Whether the table holds |key|; TypeError when it is not
        bytes-like (a str key is a mistake, not an absent key)."""
        key = _bytes(key, "key")
        length = _lib.SSTableLookupN(self._live(), key, len(key), None, 0)
        if length == -2:
            _raise_last_error("lookup failed in " + self.path)
        return bool(length >= 0)

    def may_contain(self, key: BytesLike) -> bool:
        """False only when |key| is certainly not stored, as the table's key
        filter tells without reading a data block; True otherwise (a small
        share of absent keys too), and always for a table without a filter.
        TypeError when |key| is not bytes-like."""
        key = _bytes(key, "key")
        answer = _lib.SSTableMayContainN(self._live(), key, len(key))
        if answer < 0:
            _raise_last_error("may_contain failed in " + self.path)
        return bool(answer)

    def __len__(self) -> int:
        """The number of entries recorded in the table. CorruptionError when
        the count the file records is impossible."""
        count = int(_lib.GetEntryCount(self._live()))
        if count < 0:
            # len() would turn it into a ValueError, as if the caller erred.
            raise CorruptionError("%s records an impossible entry count: %d" % (self.path, count))
        return count

    def __eq__(self, other: object) -> bool:
        """Equal to another table holding the same entries in the same
        order, or to another mapping with the same keys and values (never,
        for a table holding a key twice). Reads both in full."""
        if self is other:
            return True
        if not isinstance(other, collections.abc.Mapping):
            return NotImplemented
        if len(self) != len(other):
            return False
        if isinstance(other, Table):
            sentinel = object()
            return all(mine == theirs for mine, theirs in
                       itertools.zip_longest(self.items(), other.items(), fillvalue=sentinel))
        previous = None
        for key, value in self.items():
            if key == previous or key not in other or other[key] != value:
                return False
            previous = key
        return True

    # A table's contents are fixed, but an open file is no dictionary key.
    __hash__ = None  # type: ignore[assignment]

    @property
    def metadata(self) -> Mapping[bytes, bytes]:
        """The caller metadata, a read-only mapping of bytes to bytes."""
        if self._metadata is None:
            items: Dict[bytes, bytes] = {}

            def collect(_: Optional[int], key: Optional[int], key_length: int,
                        value: Optional[int], value_length: int) -> bool:
                items.setdefault(_string_at(key, key_length), _string_at(value, value_length))
                return True

            _lib.SSTableIterMetaData(self._live(), _native.METADATA_CALLBACK(collect), None)
            self._metadata = types.MappingProxyType(items)
        return self._metadata

    # ---- iteration ----

    def __iter__(self) -> Iterator[Tuple[bytes, bytes]]:  # type: ignore[override]
        """Every (key, value) pair, in key order."""
        return iter(self.items())

    def __reversed__(self) -> Iterator[Tuple[bytes, bytes]]:
        """Every (key, value) pair, in descending key order."""
        return iter(self.items(reverse=True))

    def _range(self, start: Optional[BytesLike], stop: Optional[BytesLike]
               ) -> Tuple[Optional[bytes], Optional[bytes]]:
        self._live()
        return (None if start is None else _bytes(start, "start"),
                None if stop is None else _bytes(stop, "stop"))

    def keys(self, start: Optional[BytesLike] = None, stop: Optional[BytesLike] = None,
             reverse: bool = False) -> TableKeysView:
        """A view of the keys in [start, stop) (either bound may be left
        out), in key order, or descending with |reverse|."""
        return TableKeysView(self, *self._range(start, stop), reverse=reverse)

    def values(self, start: Optional[BytesLike] = None, stop: Optional[BytesLike] = None,
               reverse: bool = False) -> TableValuesView:
        """A view of the values whose keys lie in [start, stop), in key
        order, or descending with |reverse|."""
        return TableValuesView(self, *self._range(start, stop), reverse=reverse)

    def items(self, start: Optional[BytesLike] = None, stop: Optional[BytesLike] = None,
              reverse: bool = False) -> TableItemsView:
        """A view of the (key, value) pairs whose keys lie in [start, stop),
        in key order, or descending with |reverse|; either bound may be left
        out. Each iteration of the view reads the table anew."""
        return TableItemsView(self, *self._range(start, stop), reverse=reverse)

    def prefix(self, prefix: BytesLike, reverse: bool = False) -> TableItemsView:
        """A view of the (key, value) pairs whose keys start with |prefix|,
        in key order, or descending with |reverse|."""
        prefix = _bytes(prefix, "prefix")
        return self.items(start=prefix, stop=_successor(prefix), reverse=reverse)

    def to_pandas(self, start: Optional[BytesLike] = None, stop: Optional[BytesLike] = None,
                  prefix: Optional[BytesLike] = None) -> "pandas.DataFrame":
        """A pandas DataFrame of the entries whose keys lie in [start, stop)
        and start with |prefix| (each may be left out), in key order: two
        columns, "key" and "value", of bytes objects (dtype object). Decode
        them as the data needs, e.g. df.key.str.decode("utf-8")."""
        from sstable._frames import frame
        first, last = self._range(start, stop)
        if prefix is not None:
            prefix = _bytes(prefix, "prefix")
            first = prefix if first is None else max(first, prefix)
            end = _successor(prefix)
            if end is not None:
                last = end if last is None else min(last, end)
        return frame(self, first, last)

    def _batches(self, start: Optional[bytes], stop: Optional[bytes], reverse: bool = False
                 ) -> Iterator[Tuple[bytes, ...]]:
        """Yields the fields of each batch the library hands over: key,
        value, key, value, ... Reversed, the batches walk from |stop| down
        to |start|."""
        table = self._live()
        if reverse:
            handle = _lib.CreateReverseIteratorN(table, stop, 0 if stop is None else len(stop))
            bound, next_batch = start, _lib.ReverseIteratorNextBatchLayout
        else:
            first = b"" if start is None else start
            handle = _lib.CreateIteratorN(table, first, len(first))
            bound, next_batch = stop, _lib.IteratorNextBatchLayout
        if not handle:
            _raise_last_error("cannot iterate " + self.path)
        cursor = _Cursor(handle)
        self._cursors.add(cursor)
        bound_length = 0 if bound is None else len(bound)
        capacity = _BATCH_BYTES
        buffer = ctypes.create_string_buffer(capacity)
        layout = ctypes.create_string_buffer(_LAYOUT_BYTES_PER_ENTRY * _BATCH_ENTRIES + 1)
        try:
            while True:
                if not cursor.handle:
                    raise ValueError("the table was closed during the iteration")
                count = next_batch(cursor.handle, bound, bound_length, buffer, capacity, layout,
                                   len(layout), _BATCH_ENTRIES)
                if count > 0:
                    # The layout ("3s5s...") splits the buffer into every key
                    # and value in one call, keeping the interpreter out of
                    # the per-entry work.
                    yield struct.Struct(layout.value).unpack_from(buffer)
                elif count == 0:
                    return
                elif count == -2:
                    capacity *= 2
                    buffer = ctypes.create_string_buffer(capacity)
                else:
                    _raise_last_error("iteration failed in " + self.path)
        finally:
            cursor.release()


def _reopen(opener: str, *arguments: Any) -> Table:
    """Opens a table again from its pickled recipe."""
    opened: Table = globals()[opener](*arguments)
    return opened


def open(path: PathLike, require_checksums: bool = False  # pylint: disable=redefined-builtin
         ) -> Table:
    """Opens the table file at |path|. Raises NotFoundError when there is no
    file, CorruptionError when it is damaged, Error for other failures. With
    |require_checksums|, a table without a checksum section is refused
    (Error), so that nothing is read unchecked."""
    return Table(path, require_checksums)


class _OneShotBuilder:
    """What every builder over a native handle shares: build() or discard()
    once, a with-block that builds unless it raises, and nothing written
    when the builder is dropped unbuilt (with a ResourceWarning naming the
    path). Subclasses set _what, _discard_native and path, and build() clears
    _handle before finishing."""

    _what = "table"
    _discard_native: Callable[[int], None]
    _handle: Optional[int]
    path: str

    def _live(self) -> int:
        if not self._handle:
            raise ValueError("the builder has already built or discarded its " + self._what)
        return self._handle

    def build(self) -> Any:
        raise NotImplementedError

    def discard(self) -> None:
        """Drops everything added; writes nothing. Harmless after build()."""
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            type(self)._discard_native(handle)

    def __enter__(self: _B) -> _B:
        return self

    def __exit__(self, exc_type: Optional[type], exc: Optional[BaseException],
                 traceback: Optional[types.TracebackType]) -> None:
        if exc_type is None:
            self.build()
        else:
            self.discard()

    def __del__(self) -> None:
        # A builder dropped without build() writes nothing; like an unclosed
        # file, it says so, since the table the caller expected is missing.
        if _lib is None or not getattr(self, "_handle", None):
            return
        # Discarded first: a filter may turn the warning into an exception.
        self.discard()
        if warnings is not None:
            warnings.warn("%s for %r dropped without build() or discard(); nothing was written"
                          % (type(self).__name__, self.path), ResourceWarning, source=self)


class Builder(_OneShotBuilder):
    """Builds one table file from pairs added in any order (they are kept in
    memory and sorted). Pairs with equal keys are all kept, in the order
    added. A pair whose key and value are both empty is counted in the
    table's len() but not stored (the format keeps no such entry); build()
    logs one WARNING with their number. No pairs at all build a valid table
    without entries.

    As a context manager it writes the table when the with-block ends
    normally, and discards everything, writing nothing, when the block
    raises. Otherwise call build() (or discard()) once; a builder dropped
    without either writes nothing and warns with a ResourceWarning.

    |codec| is one of "snappy", "zlib", "gzip", "lzo", "none"; |block_size|
    the minimum uncompressed size of a data block in bytes. With |checksums|
    (the default) the table carries a CRC-32C of every block, which every
    read verifies, so damage is reported instead of read as data.

    Optional sections, which readers that know nothing of them skip: an
    entry index of every |entry_index_interval|-th entry of each block (a
    lookup then walks at most that many entries), a key filter of
    |key_filter_bits_per_key| bits per key (10 rules out about 99% of absent
    keys without reading a block); 0 leaves either out. With
    |stored_form_blocks| a block the codec cannot shrink by an eighth is kept
    in the codec's own uncompressed form, read without decompressing.
    """

    _discard_native = staticmethod(_lib.DiscardSSTableBuilder)

    def __init__(self, path: PathLike, codec: str = "snappy",
                 block_size: int = DEFAULT_BLOCK_SIZE, checksums: bool = True,
                 entry_index_interval: int = DEFAULT_ENTRY_INDEX_INTERVAL,
                 key_filter_bits_per_key: int = DEFAULT_KEY_FILTER_BITS_PER_KEY,
                 stored_form_blocks: bool = True) -> None:
        self.path = os.fsdecode(path)
        native_codec = _codec(codec)
        if not isinstance(block_size, int) or not 1 <= block_size <= 1 << 30:
            raise ValueError("block_size must be an int from 1 to 2**30, not %r" % (block_size,))
        flags = _section_flags(checksums, entry_index_interval, key_filter_bits_per_key,
                               stored_form_blocks)
        self._handle = _lib.CreateSSTableBuilderWithSections(
            _path(path), native_codec, block_size, flags, entry_index_interval,
            key_filter_bits_per_key)
        if not self._handle:
            _raise_last_error("cannot create a builder for " + self.path)

    def add(self, key: BytesLike, value: BytesLike) -> None:
        """Adds one pair."""
        key = _bytes(key, "key")
        value = _bytes(value, "value")
        if not _lib.SetKVN(self._live(), key, len(key), value, len(value)):
            _raise_last_error("the builder refused a pair")

    def add_metadata(self, key: BytesLike, value: BytesLike) -> None:
        """Adds one metadata item; the first value given for a key stays."""
        key = _bytes(key, "metadata key")
        value = _bytes(value, "metadata value")
        _lib.SetMetaDataN(self._live(), key, len(key), value, len(value))

    def build(self) -> None:
        """Writes the table at the path (a table without entries when no pair
        was added). Raises Error, with nothing written there, when the file
        cannot be written."""
        handle, self._handle = self._live(), None
        if not _lib.FinishSSTableBuilder(handle):
            _raise_last_error("the table was not written: " + self.path)



def build(path: PathLike,
          pairs: Union[Mapping[bytes, BytesLike], Iterable[Tuple[BytesLike, BytesLike]]],
          codec: str = "snappy", metadata: Optional[Mapping[bytes, BytesLike]] = None,
          block_size: int = DEFAULT_BLOCK_SIZE, checksums: bool = True,
          entry_index_interval: int = DEFAULT_ENTRY_INDEX_INTERVAL,
          key_filter_bits_per_key: int = DEFAULT_KEY_FILTER_BITS_PER_KEY,
          stored_form_blocks: bool = True) -> None:
    """Builds the table at |path| from |pairs| (an iterable of (key, value)
    or a mapping), in any order, with the |metadata| mapping; the options
    are Builder's. No pairs build a table without entries; pairs whose key
    and value are both empty are counted, not stored (see Builder). Raises
    Error with nothing written at |path| on failure."""
    if hasattr(pairs, "items"):
        pairs = pairs.items()
    with Builder(path, codec=codec, block_size=block_size, checksums=checksums,
                 entry_index_interval=entry_index_interval,
                 key_filter_bits_per_key=key_filter_bits_per_key,
                 stored_form_blocks=stored_form_blocks) as builder:
        add = builder.add
        for key, value in pairs:
            add(key, value)
        for key, value in (metadata or {}).items():
            builder.add_metadata(key, value)


# Shard sets, written shard by shard and read as one table; sstable.dask
# writes one from a Dask collection.
from sstable._shards import (DEFAULT_POLICY, DEFAULT_SHARD_MEMORY, ShardBuilder,  # noqa: E402
                             group_by_shard, group_packed_by_shard, make_set_id, merged_paths,
                             open_merged, pack_pairs, shard_of, shards_of)
