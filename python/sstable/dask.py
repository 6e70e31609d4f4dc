"""Shard sets and Dask: writing a set from a Dask collection, reading
tables and sets into bags and dataframes, and looking keys up from a bag.

    import dask.bag
    import sstable, sstable.dask

    pairs = dask.bag.from_sequence([(b"k1", b"v1"), (b"k2", b"v2")], npartitions=2)
    paths = sstable.dask.write_shards(pairs, "/shared/table", 8)
    # or a bag of batches laid out as sstable.pack_pairs makes them:
    # sstable.dask.write_shards(batches, "/shared/table", 8, packed=True)
    sstable.dask.read_bag("/shared/table-*-of-00008").count().compute()
    sstable.dask.read_dataframe(paths, prefix=b"k")       # columns key, value
    sstable.dask.lookup(dask.bag.from_sequence([b"k1", b"x"]), paths)
    # -> (b"k1", b"v1"), (b"x", None)

Every task must see the same filesystem at the paths; tasks open their
tables on the worker by path. Runs on the active distributed Client when
there is one, else on Dask's default scheduler.

Writing. A task per input partition splits its pairs by shard, a batch
at a time in one call into the library (the policy's own routing), and
writes each shard's share to one of its files (up to 32) in a directory
beside the shard files; the task of each shard (of two shards, when there
are at least twice as many shards as worker threads) reads its pieces from
those files, one at a time, builds the shard file with the library's
external-merge builder (sstable.ShardBuilder, a piece per call) under one
set id made for the job, and once the shard is in place notes it; a piece
file goes once all its shards are noted. A task of two shards writes the
first whole, then syncs and renames it on a thread of its own while it
builds the second. Only where the pieces lie goes through Dask, so a worker
holds one input batch, or one piece and its shard builder's |memory|, at a
time. The directory is removed when the job ends, whether it succeeded or
not.

Order: a shard receives its pairs partition by partition, each partition's
pairs in their own order, so the set is byte for byte the one the sharding
builder writes when given the collection's pairs in that order with the
same set id and options (with distinct keys, in any order).

Failures: a shard file appears at its final path only once complete. A task
that fails is retried as Dask retries it (a killed worker's tasks run again
elsewhere); when the job fails all the same, the shards it did write (those
carrying its set id) are removed before the error is raised, so no part of
the failed set is left, and running the job again writes the whole set.

Reading. The files are those open_merged reads for the same argument, and
are refused as it refuses them (an incomplete shard set, a damaged file). A
partition is one file, cut further at its split points into pieces of about
|partition_size| bytes of the file; each partition holds the pairs of its
range in key order (a shard set spreads keys over its shards, so the
collection as a whole is not in key order). Many plain tables are read as
open_merged iterates them: every pair of every file, equal keys included.
"""

from __future__ import annotations

import bisect
import collections
import concurrent.futures
import itertools
import os
import shutil
import threading
from array import array
from typing import Any, Dict, Iterable, Iterator, List, Mapping, Optional, Sequence, Tuple

import dask
import dask.bag

import sstable

# A pair as the collections hold it.
_Pair = Tuple[bytes, bytes]
# A partition of a read: the file, its key range, and what tells the file
# from a later one at the same path (size, modification time, inode), so
# that results of an older file are not taken for a newer one's.
_Stamp = Tuple[int, int, int]
_Range = Tuple[str, Optional[bytes], Optional[bytes], _Stamp]

__all__ = ["lookup", "read_bag", "read_dataframe", "write_shards"]

# A partition covers about this many bytes of its table file.
DEFAULT_PARTITION_SIZE = 128 << 20


def write_shards(collection: Any, base_path: sstable.PathLike, num_shards: int,
                 policy: str = sstable.DEFAULT_POLICY, codec: str = "snappy", *,
                 set_id: Optional[int] = None,
                 metadata: Optional[Mapping[bytes, sstable.BytesLike]] = None,
                 block_size: int = sstable.DEFAULT_BLOCK_SIZE, checksums: bool = True,
                 memory: int = sstable.DEFAULT_SHARD_MEMORY, key: str = "key",
                 value: str = "value", packed: bool = False) -> List[str]:
    """Writes the (key, value) pairs of |collection| as a set of
    |num_shards| shard files at |base_path| under |policy| and returns their
    paths, shard 0 first. Every shard is written, those that receive no pair
    as empty members of the set.

    |collection| is a dask.bag.Bag of (bytes, bytes) pairs or a Dask
    DataFrame whose columns |key| and |value| hold bytes; with |packed|, a
    Bag whose every element is a batch of pairs as sstable.pack_pairs lays
    them out, (data, offsets), which reaches the library without a Python
    object per pair. |set_id| defaults to sstable.make_set_id(base_path);
    |metadata| (bytes to bytes) goes into every shard; |codec|,
    |block_size|, |checksums| and |memory| (bytes of pairs a shard task
    holds before it writes a sorted batch to disk) are ShardBuilder's.

    The pairs travel from the input tasks to the shard tasks through files
    in a directory beside the shard files (base_path + ".pieces-" and a
    token), removed when the job ends, so a worker holds one input batch or
    one piece at a time rather than its share of the whole set."""
    _check_options(num_shards, policy, codec)
    if set_id is None:
        set_id = sstable.make_set_id(base_path)
    base_path = os.fsdecode(base_path)
    parts, layout = _partitions(collection, key, value, packed)
    options = dict(policy=policy, codec=codec, block_size=block_size, checksums=checksums,
                   memory=memory)
    metadata = dict(metadata or {})
    token = dask.base.tokenize(base_path, num_shards, set_id, os.getpid(), id(parts))
    scratch = "%s.pieces-%s" % (base_path, token[:16])
    # The shuffle, as one exchange in Dask's graph: a task per partition
    # writes its pairs split by shard to its own files and returns where
    # each shard's pieces lie; the task of shard i reads its pieces of every
    # partition, in partition order. Only those locations go
    # through Dask, each split's whole to every shard task: they are small,
    # and a task to pick each shard's share would cost more than it saves.
    # (Bag.groupby would move the pairs themselves through several times as
    # many tasks, and hold them in worker memory.)
    splits = [dask.delayed(_split, pure=True)(
        part, os.path.join(scratch, "part-%06d" % i), num_shards, policy, layout,
        dask_key_name="sstable-split-%d-%s" % (i, token))
        for i, part in enumerate(parts)]
    client = _client()
    # Two shards a task when every worker still gets a task: the commit of
    # the first then overlaps the build of the second.
    threads = _worker_count(client)
    step = 2 if threads and num_shards >= 2 * threads else 1
    writes = [dask.delayed(_write_shards, pure=False)(
        base_path, list(range(first, min(first + step, num_shards))), num_shards, set_id,
        options, metadata, scratch, *splits,
        dask_key_name="sstable-shard-%d-%s" % (first, token))
        for first in range(0, num_shards, step)]
    paths = [sstable._shards.shard_path(base_path, shard, num_shards)
             for shard in range(num_shards)]

    os.mkdir(scratch)
    try:
        if client is None:
            try:
                results = list(dask.compute(*writes))
            except BaseException:
                _remove_set(paths, set_id)
                raise
        else:
            results = _run_on_cluster(client, writes, paths, set_id)
    finally:
        _remove_scratch(scratch)
    written = [path for task in results for path in task]
    if written != paths:
        _remove_set(paths, set_id)
        raise sstable.Error("the shard tasks wrote %r, expected %r" % (written, paths))
    return paths


def _remove_scratch(directory: str) -> None:
    """Removes the job's piece files and their directory. Freeing the pages
    of a file is most of the cost of removing it, so several threads remove
    them at once (os.remove runs without the interpreter lock)."""
    try:
        names = os.listdir(directory)
    except FileNotFoundError:
        return

    def remove(name: str) -> None:
        try:
            os.remove(os.path.join(directory, name))
        except FileNotFoundError:
            pass

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        list(pool.map(remove, names))
    shutil.rmtree(directory, ignore_errors=True)


def _check_options(num_shards: int, policy: str, codec: str) -> None:
    """Fails before any task runs on what every task would fail on."""
    sstable._shards._count(num_shards)
    sstable._codec(codec)
    sstable.shard_of(b"", num_shards, policy)


# How a partition holds its pairs: a sequence of (key, value) pairs, a
# (keys, values) pair of columns, or a sequence of packed batches.
_PAIRS, _COLUMNS, _PACKED = "pairs", "columns", "packed"


def _partitions(collection: Any, key: str, value: str, packed: bool) -> Tuple[List[Any], str]:
    """One Delayed per partition of |collection|, and how each holds its
    pairs."""
    if isinstance(collection, dask.bag.Bag):
        return collection.to_delayed(), _PACKED if packed else _PAIRS
    frames = _frames()
    if not packed and frames is not None and isinstance(collection, frames.DataFrame):
        return [dask.delayed(_frame_columns, pure=True)(part, key, value)
                for part in collection[[key, value]].to_delayed()], _COLUMNS
    raise TypeError("write_shards takes a dask.bag.Bag%s, not %s" % (
        "" if packed else " or a Dask DataFrame", type(collection).__name__))


def _frames() -> Any:
    try:
        import dask.dataframe as frames
    except ImportError:  # pandas is missing: there are no Dask DataFrames
        return None
    return frames


def _frame_columns(frame: Any, key: str, value: str) -> Tuple[List[bytes], List[bytes]]:
    return frame[key].tolist(), frame[value].tolist()


# A partition's pairs go to the library this many at a time, or, packed,
# about this many bytes of them: the copies the split makes stay small
# enough for the allocator to reuse their memory rather than map (and fault
# in) fresh pages for every batch.
_SPLIT_BATCH = 1 << 16
_SPLIT_BYTES = 4 << 20
# Where one shard's pairs of one batch lie in its file of a partition: the
# offset and length of their bytes, which their add_packed offsets follow,
# and the count of those offsets.
_Piece = Tuple[int, int, int]


def _batches(part: Any, num_shards: int, policy: str,
             layout: str) -> Iterator[sstable._shards.Grouped]:
    """The pairs of one partition split by shard, a run at a time; each run
    reuses the room of the one before when it fits, so a run must be used
    before the next is taken."""
    room: Optional[sstable._shards.Grouped] = None
    if layout == _COLUMNS:
        keys, values = part
        yield sstable._shards.group_columns(keys, values, num_shards, policy)
    elif layout == _PACKED:
        for data, offsets in part:
            count = sstable._shards._packed_count(data, offsets)
            first = 0
            while first < count:
                # The last pair that ends within _SPLIT_BYTES, and at least one.
                end = bisect.bisect_right(offsets, offsets[2 * first] + _SPLIT_BYTES,
                                          2 * first + 2, 2 * count + 1)
                last = max(first + 1, (end - 1) // 2)
                room = sstable._shards.group_packed(data, offsets, num_shards, policy, first,
                                                    last - first, room)
                yield room
                first = last
    else:
        pairs = iter(part)
        while True:
            chunk = list(itertools.islice(pairs, _SPLIT_BATCH))
            if not chunk:
                return
            room = sstable._shards.group_columns([pair[0] for pair in chunk],
                                                 [pair[1] for pair in chunk], num_shards,
                                                 policy, room)
            yield room


# A partition's pieces go to at most this many files, those of shard s to
# file s % _PIECE_FILES: a split holds that many files open, and a job makes
# that many a partition, however many shards it writes.
_PIECE_FILES = 32


def _piece_file(shard: int, num_shards: int) -> int:
    """The number of the file that holds |shard|'s pieces."""
    return shard % min(num_shards, _PIECE_FILES)


def _piece_path(path: str, shard: int, num_shards: int) -> str:
    """The file of |shard|'s pieces of the partition at |path|."""
    return "%s.pieces-%05d" % (path, _piece_file(shard, num_shards))


def _split(part: Any, path: str, num_shards: int, policy: str,
           layout: str) -> Tuple[str, Tuple[List[_Piece], ...]]:
    """Writes the pairs of one partition, split by shard, to new files at
    _piece_path(|path|, shard, num_shards), and returns |path| with, for
    each shard, where its pieces lie in its file, in the partition's order.
    A retried task writes the same files again; each appears at its path
    only once the whole partition is written."""
    where: Tuple[List[_Piece], ...] = tuple([] for _ in range(num_shards))
    suffix = ".%d.%d" % (os.getpid(), threading.get_ident())
    outs: Dict[int, Any] = {}
    sizes: Dict[int, int] = collections.defaultdict(int)
    try:
        for data, offsets, counts in _batches(part, num_shards, policy, layout):
            view = memoryview(data)
            words = memoryview(offsets)
            begin = at = 0
            for shard, count in enumerate(counts):
                length = offsets[begin + 2 * count]
                if count > 0:
                    number = _piece_file(shard, num_shards)
                    out = outs.get(number)
                    if out is None:
                        out = outs[number] = open(
                            _piece_path(path, shard, num_shards) + suffix, "wb")
                    out.write(view[at:at + length])
                    out.write(words[begin:begin + 2 * count + 1])
                    where[shard].append((sizes[number], length, 2 * count + 1))
                    sizes[number] += length + 8 * (2 * count + 1)
                at += length
                begin += 2 * count + 1
        for out in outs.values():
            out.close()
        for out in outs.values():
            os.replace(out.name, out.name[:-len(suffix)])
    except BaseException:
        for out in outs.values():
            out.close()
            try:
                os.remove(out.name)
            except FileNotFoundError:
                pass
        raise
    return path, where


def _read_into(fd: int, buffer: bytearray, length: int, at: int) -> None:
    """Reads |length| bytes at |at| into the start of |buffer|, grown to
    hold them: one buffer for all a task's pieces, whose memory is then
    not taken afresh (and faulted in) for every piece."""
    if len(buffer) < length:
        buffer.extend(bytes(length - len(buffer)))
    done = 0
    with memoryview(buffer) as view:
        while done < length:
            got = os.preadv(fd, [view[done:length]], at + done)
            if not got:
                raise sstable.Error("a piece file of the job ended early")
            done += got


def _write_shards(base_path: str, shards: Sequence[int], num_shards: int, set_id: int,
                  options: Dict[str, Any], metadata: Mapping[bytes, sstable.BytesLike],
                  scratch: str, *splits: Tuple[str, Tuple[List[_Piece], ...]]) -> List[str]:
    """Builds |shards| in turn, each from its pieces in partition order,
    reading one piece at a time, and returns their paths. A shard is
    written whole first; its sync and rename then run on a thread of their
    own while the next shard takes its pieces, so that the wait for the
    storage device overlaps work. Once a shard is in place, its pieces are
    removed. A task run again after an earlier run of it wrote a shard (its
    result lost with its worker) finds the note that run left and does not
    build that shard again."""
    buffer = bytearray()
    pending: List[Tuple[threading.Thread, int, List[BaseException]]] = []
    try:
        for shard in shards:
            if os.path.exists(_done_path(scratch, shard)):
                continue
            builder = sstable.ShardBuilder(base_path, shard, num_shards, set_id, **options)
            try:
                _add_pieces(builder, shard, num_shards, splits, buffer)
                for name, text in metadata.items():
                    builder.add_metadata(name, text)
                builder.write()
                if pending:
                    _finish(pending, scratch, num_shards, splits)
            except BaseException:
                builder.discard()
                raise
            pending.append(_start_commit(builder, shard))
        if pending:
            _finish(pending, scratch, num_shards, splits)
    finally:
        for thread, _, _ in pending:  # an error stopped the task: the commit goes on
            thread.join()
    return [sstable._shards.shard_path(base_path, shard, num_shards) for shard in shards]


def _done_path(scratch: str, shard: int) -> str:
    """The note that |shard| is in place."""
    return os.path.join(scratch, "done-%05d" % shard)


def _add_pieces(builder: sstable.ShardBuilder, shard: int, num_shards: int,
                splits: Sequence[Tuple[str, Tuple[List[_Piece], ...]]],
                buffer: bytearray) -> None:
    for path, where in splits:
        pieces = where[shard]
        if not pieces:
            continue
        fd = os.open(_piece_path(path, shard, num_shards), os.O_RDONLY)
        try:
            for data_at, length, count in pieces:
                _read_into(fd, buffer, length + 8 * count, data_at)
                offsets = array("Q")
                offsets.frombytes(memoryview(buffer)[length:length + 8 * count])
                builder.add_packed(buffer, offsets)
        finally:
            os.close(fd)


def _start_commit(builder: sstable.ShardBuilder,
                  shard: int) -> Tuple[threading.Thread, int, List[BaseException]]:
    """Puts a written shard in place (builder.build(): a sync and a rename,
    run without the interpreter lock) on a thread of its own; the list gets
    what it raised."""
    failures: List[BaseException] = []

    def commit() -> None:
        try:
            builder.build()
        except BaseException as error:  # raised again by _finish
            failures.append(error)

    thread = threading.Thread(target=commit, name="sstable-shard-%d" % shard, daemon=True)
    thread.start()
    return thread, shard, failures


def _finish(pending: List[Tuple[threading.Thread, int, List[BaseException]]], scratch: str,
            num_shards: int, splits: Sequence[Tuple[str, Tuple[List[_Piece], ...]]]) -> None:
    """Waits for the last commit of _start_commit in |pending| and takes it
    off; once its shard is in place, notes it, and once every shard of its
    piece files is noted, removes those files, which a run of a task from
    then on must not look for."""
    thread, shard, failures = pending[-1]
    thread.join()
    pending.pop()
    if failures:
        raise failures[0]
    with open(_done_path(scratch, shard), "wb"):
        pass
    # Each task notes its shard before it looks at the others' notes, so the
    # last of them to finish sees them all; a file no task removed goes with
    # the directory when the job ends.
    sharing = range(_piece_file(shard, num_shards), num_shards, min(num_shards, _PIECE_FILES))
    if not all(os.path.exists(_done_path(scratch, other)) for other in sharing):
        return
    for path, _ in splits:
        try:
            os.remove(_piece_path(path, shard, num_shards))
        except FileNotFoundError:
            pass


def read_bag(paths_or_pattern: Any, start: Optional[sstable.BytesLike] = None,
             stop: Optional[sstable.BytesLike] = None,
             prefix: Optional[sstable.BytesLike] = None, *,
             partition_size: int = DEFAULT_PARTITION_SIZE) -> Any:
    """A dask.bag.Bag of the (key, value) pairs of the tables that
    open_merged(paths_or_pattern) reads: one partition per file, cut at
    its split points into partitions of about |partition_size| bytes of the
    file, each in key order. Only keys in [start, stop), or only those that
    start with |prefix|, are read, as Table.items and Table.prefix take
    them. Raises as open_merged does (sstable.Error for an incomplete shard
    set) before any task runs."""
    ranges = _ranges(paths_or_pattern, start, stop, prefix, partition_size)
    name = "sstable-read-bag-" + dask.base.tokenize(ranges)
    # reify makes each partition a list, unless the optimizer fuses the
    # read with a consumer (a count, a map, a filter), which then takes the
    # pairs as they are read, holding none of them.
    graph = {(name, i): (dask.bag.core.reify, (_iter_pairs,) + item)
             for i, item in enumerate(ranges)}
    return dask.bag.Bag(graph, name, len(ranges))


def read_dataframe(paths_or_pattern: Any, start: Optional[sstable.BytesLike] = None,
                   stop: Optional[sstable.BytesLike] = None,
                   prefix: Optional[sstable.BytesLike] = None, *,
                   partition_size: int = DEFAULT_PARTITION_SIZE) -> Any:
    """read_bag as a Dask DataFrame with the columns key and value (bytes,
    of dtype object), a partition per range of read_bag."""
    frames = _frames()
    if frames is None:
        raise ImportError("read_dataframe needs pandas")
    ranges = _ranges(paths_or_pattern, start, stop, prefix, partition_size)
    token = dask.base.tokenize(ranges)
    parts = [dask.delayed(_read_frame, pure=True)(
        *item, dask_key_name="sstable-read-frame-%d-%s" % (i, token))
        for i, item in enumerate(ranges)]
    return frames.from_delayed(parts, meta=_frame([], []), verify_meta=False)


def lookup(keys: Any, paths_or_pattern: Any) -> Any:
    """A dask.bag.Bag of (key, value) for each key of the bag |keys|, in
    its order, |value| None for a key the tables of
    open_merged(paths_or_pattern) do not hold. Each partition looks its keys
    up in batches, every key in the one shard its set's policy names,
    through the tables opened on its worker (once per worker process for
    the same files). Raises as open_merged does before any task runs."""
    if not isinstance(keys, dask.bag.Bag):
        raise TypeError("lookup takes a dask.bag.Bag of keys, not %s" % type(keys).__name__)
    paths = _paths(paths_or_pattern)
    return keys.map_partitions(_lookup_partition, paths, _stamps(paths))


def _paths(paths_or_pattern: Any) -> List[str]:
    """The files open_merged reads for |paths_or_pattern|, checked as it
    checks them (a shard set must be complete)."""
    with sstable.open_merged(paths_or_pattern) as table:
        return sstable.merged_paths(table)


def _stamps(paths: Sequence[str]) -> List[_Stamp]:
    """What tells a file from a later one at the same path, so that a task
    of older files is not taken for one of newer ones."""
    stamps = []
    for path in paths:
        status = os.stat(path)
        stamps.append((status.st_size, status.st_mtime_ns, status.st_ino))
    return stamps


def _ranges(paths_or_pattern: Any, start: Optional[sstable.BytesLike],
            stop: Optional[sstable.BytesLike], prefix: Optional[sstable.BytesLike],
            partition_size: int) -> List[_Range]:
    """(path, start, stop, stamp) of every partition."""
    if prefix is not None:
        if start is not None or stop is not None:
            raise ValueError("give a prefix or start and stop, not both")
        start = sstable._bytes(prefix, "prefix")
        stop = sstable._successor(start)
    else:
        start = None if start is None else sstable._bytes(start, "start")
        stop = None if stop is None else sstable._bytes(stop, "stop")
    if not isinstance(partition_size, int) or partition_size < 1:
        raise ValueError("partition_size must be an int of at least 1, not %r" %
                         (partition_size,))
    paths = _paths(paths_or_pattern)
    ranges = []
    for path, stamp in zip(paths, _stamps(paths)):
        pieces = -(-stamp[0] // partition_size)
        points = []
        if pieces > 1:
            with sstable.open(path) as table:
                points = table.split_points(pieces)
        edges = [start]
        edges += [point for point in points
                  if (start is None or point > start) and (stop is None or point < stop)]
        edges.append(stop)
        ranges += [(path, lo, hi, stamp) for lo, hi in zip(edges, edges[1:])]
    return ranges


def _iter_pairs(path: str, start: Optional[bytes], stop: Optional[bytes],
                _stamp: _Stamp) -> Iterator[_Pair]:
    with sstable.open(path) as table:
        yield from table.items(start, stop)


def _frame(keys: List[bytes], values: List[bytes]) -> Any:
    import pandas
    return pandas.DataFrame({"key": pandas.Series(keys, dtype=object),
                             "value": pandas.Series(values, dtype=object)})


def _read_frame(path: str, start: Optional[bytes], stop: Optional[bytes],
                _stamp: _Stamp) -> Any:
    with sstable.open(path) as table:
        return table.to_pandas(start, stop)


# A lookup task hands the library this many keys per batch: the values of
# a batch land in one buffer that grows to the largest batch, and a batch
# whose values outgrow it is looked up again, so a bounded batch bounds both
# that buffer and what a worker's first batch costs twice.
_LOOKUP_BATCH = 1 << 14


def _lookup_partition(keys: Iterable[bytes], paths: List[str],
                      stamps: List[_Stamp]) -> List[Tuple[bytes, Optional[bytes]]]:
    listed = keys if isinstance(keys, list) else list(keys)
    table = _open_tables(paths, stamps)
    found: List[Tuple[bytes, Optional[bytes]]] = []
    for at in range(0, len(listed), _LOOKUP_BATCH):
        batch = listed[at:at + _LOOKUP_BATCH]
        found += zip(batch, table.get_many(batch))
    return found


# The tables the lookup tasks of this process opened last: opening a set
# loads the index of every shard, which would cost each task more than its
# lookups. The stamps keep a table from answering for newer files at its
# paths; a table dropped from here closes once no task holds it.
_TablesKey = Tuple[Tuple[str, ...], Tuple[_Stamp, ...]]
_OPEN_TABLES: "collections.OrderedDict[_TablesKey, sstable.Table]" = collections.OrderedDict()
_OPEN_TABLES_KEPT = 4
_OPEN_TABLES_LOCK = threading.Lock()


def _open_tables(paths: List[str], stamps: List[_Stamp]) -> sstable.Table:
    key = (tuple(paths), tuple(stamps))
    with _OPEN_TABLES_LOCK:
        table = _OPEN_TABLES.get(key)
        if table is not None:
            _OPEN_TABLES.move_to_end(key)
            return table
    table = sstable.open_merged(paths)
    with _OPEN_TABLES_LOCK:
        _OPEN_TABLES[key] = table
        while len(_OPEN_TABLES) > _OPEN_TABLES_KEPT:
            _OPEN_TABLES.popitem(last=False)
    return table


def _client() -> Any:
    """The active distributed Client, or None."""
    try:
        import distributed
    except ImportError:
        return None
    try:
        return distributed.default_client()
    except ValueError:
        return None


def _worker_count(client: Any) -> int:
    """The tasks the cluster of |client| (or the default scheduler) runs
    at once; 0 when it has no worker yet (an adaptive cluster)."""
    if client is None:
        return int(dask.config.get("num_workers", None) or os.cpu_count() or 1)
    threads: Dict[str, int] = client.nthreads()
    return sum(threads.values())


def _run_on_cluster(client: Any, writes: Sequence[Any], paths: Sequence[str],
                    set_id: int) -> List[List[str]]:
    """Runs the shard tasks and waits for every one of them to end, so
    that a failed job removes its shards only once no task can still write
    one."""
    import distributed
    futures = client.compute(writes)
    try:
        distributed.wait(futures)
        # A finished task whose result died with its worker is "lost" until
        # the scheduler has run it again; waiting again waits for that.
        while any(future.status == "lost" for future in futures):
            distributed.wait(futures)
    except BaseException:
        client.cancel(futures)
        _remove_set(paths, set_id)
        raise
    failed = [future for future in futures if future.status in ("error", "cancelled")]
    if failed:
        _remove_set(paths, set_id)
        error = failed[0].exception() if failed[0].status == "error" else None
        raise error or sstable.Error("shard task %s ended as %s" % (failed[0].key,
                                                                     failed[0].status))
    gathered: List[List[str]] = client.gather(futures)
    return gathered


def _remove_set(paths: Sequence[str], set_id: int) -> None:
    """Removes the shard files at |paths| that carry |set_id|: those of this
    job, never those of another set."""
    for path in paths:
        try:
            with sstable.open(path) as shard:
                ours = shard.metadata.get(b"SSTableSetID") == str(set_id).encode()
        except (sstable.Error, OSError):
            continue
        if ours:
            try:
                os.remove(path)
            except FileNotFoundError:
                pass
