"""Writing a shard set from a Dask collection, one task per shard.

    import dask.bag
    import sstable, sstable.dask

    pairs = dask.bag.from_sequence([(b"k1", b"v1"), (b"k2", b"v2")], npartitions=2)
    paths = sstable.dask.write_shards(pairs, "/shared/table", 8)
    with sstable.open_merged(paths) as table:
        table[b"k1"]

The pairs are partitioned by shard with Dask: a task per input partition
splits it by shard (sstable.shards_of), and one task per shard gathers its
pieces from every partition and builds the shard file (sstable.ShardBuilder)
under one set id made for the job. Runs on the active distributed Client
when there is one, else on Dask's default scheduler. Every task must see the
same filesystem at base_path.

Order: a shard receives its pairs partition by partition, each partition's
pairs in their own order, so the set is byte for byte the one the sharding
builder writes when given the collection's pairs in that order with the
same set id and options (with distinct keys, in any order).

Failures: a shard file appears at its final path only once complete. A task
that fails is retried as Dask retries it (a killed worker's tasks run again
elsewhere); when the job fails all the same, the shards it did write (those
carrying its set id) are removed before the error is raised, so no part of
the failed set is left, and running the job again writes the whole set.
"""

from __future__ import annotations

import os
from array import array
from typing import Any, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple

import dask
import dask.bag

import sstable

# A pair as the collections hold it, and a shard's piece of a partition as
# sstable.pack_pairs lays it out.
_Pair = Tuple[bytes, bytes]
_Piece = Tuple[bytes, "array[int]"]

__all__ = ["write_shards"]


def write_shards(collection: Any, base_path: sstable.PathLike, num_shards: int,
                 policy: str = sstable.DEFAULT_POLICY, codec: str = "snappy", *,
                 set_id: Optional[int] = None,
                 metadata: Optional[Mapping[bytes, sstable.BytesLike]] = None,
                 block_size: int = sstable.DEFAULT_BLOCK_SIZE, checksums: bool = True,
                 memory: int = sstable.DEFAULT_SHARD_MEMORY, key: str = "key",
                 value: str = "value") -> List[str]:
    """Writes the (key, value) pairs of |collection| as a set of
    |num_shards| shard files at |base_path| under |policy| and returns their
    paths, shard 0 first. Every shard is written, those that receive no pair
    as empty members of the set.

    |collection| is a dask.bag.Bag of (bytes, bytes) pairs or a Dask
    DataFrame whose columns |key| and |value| hold bytes. |set_id| defaults
    to sstable.make_set_id(base_path); |metadata| (bytes to bytes) goes into
    every shard; |codec|, |block_size|, |checksums| and |memory| (bytes of
    pairs a shard task holds before it writes a sorted batch to disk) are
    ShardBuilder's."""
    _check_options(num_shards, policy, codec)
    if set_id is None:
        set_id = sstable.make_set_id(base_path)
    base_path = os.fsdecode(base_path)
    parts = _partitions(collection, key, value)
    options = dict(policy=policy, codec=codec, block_size=block_size, checksums=checksums,
                   memory=memory)
    metadata = dict(metadata or {})
    token = dask.base.tokenize(base_path, num_shards, set_id, os.getpid(), id(parts))
    pieces = [dask.delayed(_split, nout=num_shards, pure=True)(
        part, num_shards, policy, dask_key_name="sstable-split-%d-%s" % (i, token))
        for i, part in enumerate(parts)]
    writes = [dask.delayed(_write_shard, pure=False)(
        base_path, shard, num_shards, set_id, options, metadata,
        *[piece[shard] for piece in pieces],
        dask_key_name="sstable-shard-%d-%s" % (shard, token)) for shard in range(num_shards)]
    paths = [sstable._shards.shard_path(base_path, shard, num_shards)
             for shard in range(num_shards)]

    client = _client()
    if client is None:
        try:
            written = list(dask.compute(*writes))
        except BaseException:
            _remove_set(paths, set_id)
            raise
    else:
        written = _run_on_cluster(client, writes, paths, set_id)
    if written != paths:
        raise sstable.Error("the shard tasks wrote %r, expected %r" % (written, paths))
    return paths


def _check_options(num_shards: int, policy: str, codec: str) -> None:
    """Fails before any task runs on what every task would fail on."""
    sstable._shards._count(num_shards)
    sstable._codec(codec)
    sstable.shard_of(b"", num_shards, policy)


def _partitions(collection: Any, key: str, value: str) -> List[Any]:
    """One Delayed per partition of |collection|, each a list of pairs."""
    if isinstance(collection, dask.bag.Bag):
        delayed: List[Any] = collection.to_delayed()
        return delayed
    try:
        import dask.dataframe as frames
    except ImportError:  # pandas is missing: there are no Dask DataFrames
        frames = None
    if frames is not None and isinstance(collection, frames.DataFrame):
        return [dask.delayed(_frame_pairs, pure=True)(part, key, value)
                for part in collection[[key, value]].to_delayed()]
    raise TypeError("write_shards takes a dask.bag.Bag or a Dask DataFrame, not %s" %
                    type(collection).__name__)


def _frame_pairs(frame: Any, key: str, value: str) -> List[_Pair]:
    return list(zip(frame[key].tolist(), frame[value].tolist()))


def _split(pairs: Iterable[_Pair], num_shards: int, policy: str) -> Tuple[_Piece, ...]:
    """The pairs of one partition as one packed piece per shard, in their
    order."""
    listed = list(pairs)
    buckets: List[List[_Pair]] = [[] for _ in range(num_shards)]
    shards = sstable.shards_of([pair[0] for pair in listed], num_shards, policy)
    for pair, shard in zip(listed, shards):
        buckets[shard].append(pair)
    return tuple(sstable.pack_pairs(bucket) for bucket in buckets)


def _write_shard(base_path: str, shard: int, num_shards: int, set_id: int,
                 options: Dict[str, Any], metadata: Mapping[bytes, sstable.BytesLike],
                 *pieces: _Piece) -> str:
    """Builds one shard from its pieces, in partition order; returns its
    path."""
    with sstable.ShardBuilder(base_path, shard, num_shards, set_id, **options) as builder:
        for data, offsets in pieces:
            builder.add_packed(data, offsets)
        for name, text in metadata.items():
            builder.add_metadata(name, text)
    return builder.path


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


def _run_on_cluster(client: Any, writes: Sequence[Any], paths: Sequence[str],
                    set_id: int) -> List[str]:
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
    gathered: List[str] = client.gather(futures)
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
