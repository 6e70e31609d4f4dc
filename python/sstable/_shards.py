"""Shard sets: one logical table split into shard files by a sharding
policy, written shard by shard (each shard by its own task, process or
machine) and read as one table. Imported into the sstable package; nothing
here is used directly."""

from __future__ import annotations

import ctypes
import itertools
import os
from array import array
from typing import Any, Iterable, List, NoReturn, Optional, Sequence, Tuple, Union, cast

import sstable
from sstable import _native

_lib = _native.lib

DEFAULT_POLICY = "FingerprintSharding"
# Bytes of keys and values a shard builder holds before it writes a sorted
# intermediate table.
DEFAULT_SHARD_MEMORY = 64 << 20
# add_many hands the library this many pairs per call.
_ADD_BATCH = 4096

def _raise(fallback: str) -> NoReturn:
    """Raises the calling thread's last failure: ValueError for a bad
    argument, sstable.Error otherwise."""
    if _lib.SSTableLastErrorCode() == _native.INVALID_ARGUMENT:
        raise ValueError((_lib.SSTableLastError() or b"").decode("utf-8", "replace") or fallback)
    sstable._raise_last_error(fallback)


def _policy(policy: str) -> bytes:
    if not isinstance(policy, str):
        raise TypeError("policy must be a str, not %s" % type(policy).__name__)
    return policy.encode()


def shard_path(base_path: sstable.PathLike, shard: int, num_shards: int) -> str:
    """The path of shard |shard| of a set of |num_shards| at |base_path|, as
    the library's sharding builder names it."""
    return "%s-%05d-of-%05d" % (os.fsdecode(base_path), shard, num_shards)


def _count(num_shards: int) -> int:
    if not isinstance(num_shards, int) or num_shards < 1:
        raise ValueError("num_shards must be an int of at least 1, not %r" % (num_shards,))
    return num_shards


def _joined(items: Iterable[sstable.BytesLike], what: str) -> Tuple[bytes, "array[int]"]:
    """|items| (bytes) laid end to end, with the offsets that delimit them."""
    listed = list(items)
    if set(map(type, listed)) <= {bytes}:
        joined = cast(List[bytes], listed)
    else:
        joined = [sstable._bytes(item, what) for item in listed]
    offsets = array("Q", [0])
    offsets.extend(itertools.accumulate(map(len, joined)))
    return b"".join(joined), offsets


def make_set_id(base_path: sstable.PathLike) -> int:
    """A new set id for a set at |base_path|, made as the sharding builder
    makes its own: the fingerprint of the path and the current time in
    milliseconds. A job makes it once and gives it to every shard."""
    return int(_lib.SSTableMakeSetId(sstable._path(base_path)))


def shard_of(key: sstable.BytesLike, num_shards: int, policy: str = DEFAULT_POLICY) -> int:
    """The shard (0 .. num_shards - 1) in which a set of |num_shards|
    shards under |policy| keeps |key|. ValueError for a policy that is not
    registered or a count below 1; sstable.Error for a key the policy routes
    to no shard."""
    key = sstable._bytes(key, "key")
    shard = _lib.SSTableShardOf(_policy(policy), _count(num_shards), key, len(key))
    if shard < 0:
        _raise("no shard for the key")
    return int(shard)


def shards_of(keys: Iterable[sstable.BytesLike], num_shards: int,
              policy: str = DEFAULT_POLICY) -> "array[int]":
    """shard_of for each of |keys|, in one call into the library: an
    array of ints."""
    data, offsets = _joined(keys, "key")
    count = len(offsets) - 1
    shards = array("i", bytes(4 * count))
    if count and not _lib.SSTableShardOfBatch(_policy(policy), _count(num_shards), data,
                                               offsets.buffer_info()[0], count,
                                               shards.buffer_info()[0]):
        _raise("no shard for a key")
    return shards


# Pairs laid out shard after shard: the bytes of every shard's pairs, then
# the next shard's; for each shard the 2 * count + 1 offsets of add_packed,
# counted from its first byte; and the number of pairs of each shard. The
# bytes and offsets may run on past what the counts cover (room reused).
Grouped = Tuple[bytearray, "array[int]", "array[int]"]


def _grouped_room(size: int, count: int, num_shards: int,
                  room: Optional[Grouped] = None) -> Grouped:
    """Room for a split of |count| pairs of |size| bytes: |room| when it is
    large enough (a caller splitting run after run reuses it, rather than
    have fresh pages faulted in for every run), else new room."""
    if room is not None and len(room[0]) >= size and len(room[1]) >= 2 * count + num_shards \
            and len(room[2]) == num_shards:
        return room
    return (bytearray(size), array("Q", [0]) * (2 * count + num_shards),
            array("Q", [0]) * num_shards)


def _address(data: bytearray) -> Optional[int]:
    return ctypes.addressof((ctypes.c_char * len(data)).from_buffer(data)) if data else None


def group_columns(keys: Iterable[sstable.BytesLike], values: Iterable[sstable.BytesLike],
                  num_shards: int, policy: str = DEFAULT_POLICY,
                  room: Optional[Grouped] = None) -> Grouped:
    """group_by_shard's split, as one buffer (see Grouped), in |room| when
    it is large enough."""
    key_data, key_offsets = _joined(keys, "key")
    value_data, value_offsets = _joined(values, "value")
    count = len(key_offsets) - 1
    if len(value_offsets) - 1 != count:
        raise ValueError("%d keys but %d values" % (count, len(value_offsets) - 1))
    num_shards = _count(num_shards)
    data, offsets, counts = grouped = _grouped_room(len(key_data) + len(value_data), count,
                                                    num_shards, room)
    if not _lib.SSTableGroupByShard(_policy(policy), num_shards, key_data,
                                    key_offsets.buffer_info()[0], value_data,
                                    value_offsets.buffer_info()[0], count, _address(data),
                                    offsets.buffer_info()[0], counts.buffer_info()[0]):
        _raise("no shard for a key")
    return grouped


def group_packed(data: bytes, offsets: "array[int]", num_shards: int,
                 policy: str = DEFAULT_POLICY, first: int = 0,
                 count: Optional[int] = None, room: Optional[Grouped] = None) -> Grouped:
    """group_packed_by_shard's split of pairs first .. first + count - 1
    (all from |first| by default), as one buffer (see Grouped), in |room|
    when it is large enough."""
    total = _packed_count(data, offsets)
    if count is None:
        count = total - first
    if first < 0 or count < 0 or first + count > total:
        raise ValueError("pairs %d .. %d of %d" % (first, first + count, total))
    num_shards = _count(num_shards)
    out, out_offsets, counts = grouped = _grouped_room(
        offsets[2 * (first + count)] - offsets[2 * first], count, num_shards, room)
    if not _lib.SSTableGroupPackedByShard(_policy(policy), num_shards, data,
                                          offsets.buffer_info()[0] + 16 * first, count,
                                          _address(out), out_offsets.buffer_info()[0],
                                          counts.buffer_info()[0]):
        _raise("no shard for a key")
    return grouped


def _packed_count(data: bytes, offsets: "array[int]") -> int:
    """The number of pairs in |data| and |offsets| as pack_pairs lays them
    out; ValueError when they cannot be such a layout."""
    if not isinstance(offsets, array) or offsets.typecode != "Q":
        raise ValueError("offsets must be an array('Q')")
    if len(offsets) % 2 != 1:
        raise ValueError("offsets must hold 2 * pairs + 1 numbers, not %d" % len(offsets))
    if offsets[-1] > len(data):
        raise ValueError("offsets must be within the data")
    return (len(offsets) - 1) // 2


def pieces(grouped: Grouped) -> List[Tuple[bytes, "array[int]"]]:
    """|grouped| as one (data, offsets) piece per shard for
    ShardBuilder.add_packed, shard 0 first."""
    data, offsets, counts = grouped
    view = memoryview(data)
    result = []
    at = begin = 0
    for shard_count in counts:
        section = offsets[at:at + 2 * shard_count + 1]
        result.append((view[begin:begin + section[-1]].tobytes(), section))
        at += 2 * shard_count + 1
        begin += section[-1]
    return result


def group_by_shard(keys: Iterable[sstable.BytesLike], values: Iterable[sstable.BytesLike],
                   num_shards: int, policy: str = DEFAULT_POLICY
                   ) -> List[Tuple[bytes, "array[int]"]]:
    """The pairs (keys[i], values[i]) split by shard in one call into the
    library: a list of |num_shards| (data, offsets) pieces for
    ShardBuilder.add_packed, shard 0 first, each holding its shard's pairs in
    their order (an empty piece for a shard without pairs). Raises as
    shards_of does."""
    return pieces(group_columns(keys, values, num_shards, policy))


def group_packed_by_shard(data: bytes, offsets: "array[int]", num_shards: int,
                          policy: str = DEFAULT_POLICY) -> List[Tuple[bytes, "array[int]"]]:
    """group_by_shard for pairs that pack_pairs laid out as |data| and
    |offsets| (an array('Q')): the same pieces, without a Python object per
    pair. ValueError when |offsets| is not such a layout within |data|."""
    return pieces(group_packed(data, offsets, num_shards, policy))


def merged_paths(table: "sstable.Table") -> List[str]:
    """The paths of the files a table of open_merged reads, in load
    order."""
    paths: List[str] = []

    def collect(_: Any, path: int, length: int) -> bool:
        paths.append(os.fsdecode(ctypes.string_at(path, length)))
        return True

    if _lib.SSTableMergedPaths(table._live(), _native.PATH_CALLBACK(collect), None) < 0:
        _raise("not a merged table")
    return paths


def pack_pairs(pairs: Iterable[Tuple[sstable.BytesLike, sstable.BytesLike]]
               ) -> Tuple[bytes, "array[int]"]:
    """(data, offsets) for ShardBuilder.add_packed: every key followed by
    its value, laid end to end; pair i has its key at
    data[offsets[2i]:offsets[2i+1]] and its value up to offsets[2i+2]."""
    return _joined(itertools.chain.from_iterable(pairs), "key or value")


class ShardBuilder(sstable._OneShotBuilder):
    """Builds shard |shard| of a set of |num_shards| shards at |base_path|
    (its file is base_path-0000i-of-0000N, in .path), one task of a job that
    writes the set shard by shard. Every task of the job gives the same base
    path, count, policy and |set_id| (make_set_id, once per job), and
    shard i gets the pairs that shard_of routes to i, in any order and of
    any total size: |memory| bytes of keys and values are held before a
    sorted batch goes to disk. A key of another shard is refused
    (sstable.Error). A shard given no pair is written as an empty member of
    the set. The shard is byte for byte the sharding builder's for the same
    pairs, options and set id. |codec|, |block_size|, |checksums| and the
    section options (|entry_index_interval|, |key_filter_bits_per_key|,
    |stored_form_blocks|) are Builder's, the sections written by default.

    As a context manager it writes the shard when the with-block ends
    normally and writes nothing when it raises; otherwise call build() or
    discard() once (one dropped without either writes nothing and warns with
    a ResourceWarning). The file appears at its path only once complete.
    """

    _what = "shard"
    _discard_native = staticmethod(_lib.DiscardShardSSTableBuilder)

    def __init__(self, base_path: sstable.PathLike, shard: int, num_shards: int, set_id: int,
                 policy: str = DEFAULT_POLICY, codec: str = "snappy",
                 block_size: int = sstable.DEFAULT_BLOCK_SIZE, checksums: bool = True,
                 memory: int = DEFAULT_SHARD_MEMORY,
                 entry_index_interval: int = sstable.DEFAULT_ENTRY_INDEX_INTERVAL,
                 key_filter_bits_per_key: int = sstable.DEFAULT_KEY_FILTER_BITS_PER_KEY,
                 stored_form_blocks: bool = True) -> None:
        native_codec = sstable._codec(codec)
        for name, value in (("shard", shard), ("set_id", set_id), ("block_size", block_size),
                            ("memory", memory)):
            if not isinstance(value, int):
                raise TypeError("%s must be an int, not %s" % (name, type(value).__name__))
        self.shard = shard
        self.num_shards = num_shards
        self.set_id = set_id
        self.policy = policy
        self.path = shard_path(base_path, shard, num_shards)
        flags = sstable._section_flags(checksums, entry_index_interval,
                                       key_filter_bits_per_key, stored_form_blocks)
        self._written = False
        self._handle = _lib.CreateShardSSTableBuilderWithSections(
            sstable._path(base_path), shard, _count(num_shards), _policy(policy), set_id,
            native_codec, block_size, flags, memory, entry_index_interval,
            key_filter_bits_per_key)
        if not self._handle:
            _raise("cannot create a builder for " + self.path)

    def add(self, key: sstable.BytesLike, value: sstable.BytesLike) -> None:
        """Adds one pair; its key must belong to this shard."""
        key = sstable._bytes(key, "key")
        value = sstable._bytes(value, "value")
        if not _lib.ShardSetKVN(self._live(), key, len(key), value, len(value)):
            _raise("the builder refused a pair")

    def add_many(self, pairs: Iterable[Tuple[sstable.BytesLike, sstable.BytesLike]]) -> None:
        """Adds every (key, value) of |pairs|, many per call into the
        library."""
        pairs = iter(pairs)
        while True:
            chunk = list(itertools.islice(pairs, _ADD_BATCH))
            if not chunk:
                return
            self.add_packed(*pack_pairs(chunk))

    def add_packed(self, data: sstable.BytesLike, offsets: "array[int]") -> None:
        """Adds the pairs that pack_pairs laid out as |data| (bytes, or a
        writable buffer such as a bytearray, used where it lies) and
        |offsets| (an array of unsigned 64-bit ints), in one call into the
        library."""
        native: Any = data
        if not isinstance(data, bytes):
            view = memoryview(data).cast("B")
            native = bytes(view) if view.readonly else (ctypes.c_char * len(view)).from_buffer(view)
        count = _packed_count(native, offsets)
        if count <= 0:
            return
        added = _lib.ShardSetKVBatch(self._live(), native, offsets.buffer_info()[0], count)
        if added != count:
            _raise("the builder refused pair %d of %d" % (added, count))

    def add_metadata(self, key: sstable.BytesLike, value: sstable.BytesLike) -> None:
        """Adds one metadata item to the shard; the last value given for a
        key stays. The four shard-set entries (ShardID, NumShard,
        ShardingPolicy, SSTableSetID) cannot be replaced."""
        if self._written:
            raise ValueError("the shard is already written")
        key = sstable._bytes(key, "metadata key")
        value = sstable._bytes(value, "metadata value")
        _lib.ShardSetMetaDataN(self._live(), key, len(key), value, len(value))

    def write(self) -> None:
        """Writes the shard whole to its temporary file and frees the
        memory of its pairs, without putting it in place: build() then only
        syncs the file to the storage device and renames it, and may run on
        another thread while this one writes the next shard. Nothing can be
        added afterwards. Raises sstable.Error when the shard cannot be
        written (build() then raises too; discard() drops it)."""
        if self._written:
            raise ValueError("the shard is already written")
        self._written = True
        if not _lib.WriteShardSSTableBuilder(self._live()):
            sstable._raise_last_error("the shard was not written: " + self.path)

    def build(self) -> str:
        """Writes the shard at .path and returns the path. Raises
        sstable.Error, with nothing written there, when it cannot be
        written."""
        handle, self._handle = self._live(), None
        if not _lib.FinishShardSSTableBuilder(handle):
            sstable._raise_last_error("the shard was not written: " + self.path)
        return self.path

    def __repr__(self) -> str:
        return "<sstable.ShardBuilder %r%s>" % (self.path, "" if self._handle else " done")


def _absolute(item: str) -> str:
    """|item| with every path (each pattern of a comma-separated list)
    made absolute, so that it names the same files from any directory."""
    if not any(character in item for character in "*?["):
        return os.path.abspath(item)
    patterns = [pattern.lstrip(" \t\n\v\f\r") for pattern in item.split(",")]
    return ",".join(os.path.abspath(pattern) if pattern else pattern for pattern in patterns)


def open_merged(paths_or_patterns: Union[sstable.PathLike, Sequence[sstable.PathLike]]
                ) -> sstable.Table:
    """Opens many table files as one table (an sstable.Table, read the same
    way): shard files are grouped into their sets and each lookup reads the
    one shard its set's policy names; iteration merges every file.
    |paths_or_patterns| is one path or a list of them; an item with *, ? or
    [ is a pattern (a directory, then a file-name pattern; comma-separated
    patterns are taken one by one) for the files it matches, and a pattern
    without a directory ("part-*") matches in the current directory.
    Raises sstable.NotFoundError when a file or any match of a pattern is
    missing, sstable.CorruptionError when a file is damaged (the message
    names the file), and sstable.Error when a shard set lacks some of its
    shards (naming the set and the shards) or the files disagree."""
    if isinstance(paths_or_patterns, (str, bytes, os.PathLike)):
        paths_or_patterns = [paths_or_patterns]
    items = [sstable._path(item) for item in paths_or_patterns]
    if not items:
        raise ValueError("open_merged needs a path or a pattern")
    table = sstable.Table.__new__(sstable.Table)
    table._adopt(_lib.OpenMergedSSTable((ctypes.c_char_p * len(items))(*items), len(items)),
                 ", ".join(os.fsdecode(item) for item in items))
    table._recipe = ("open_merged", ([_absolute(os.fsdecode(item)) for item in items],))
    return table
