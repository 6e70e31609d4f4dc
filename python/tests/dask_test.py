"""Shard sets and Dask on a local cluster of two worker processes: sets
written by a Dask job (sstable.dask.write_shards), read back as one table
from C++ and from Python, compared byte for byte with the sharding
builder's set, and written again after a worker is killed mid-write or a
task raises; tables and sets read into bags and dataframes
(sstable.dask.read_bag, read_dataframe) and keys looked up from a bag
(sstable.dask.lookup)."""

import faulthandler
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from array import array

import support

try:
    import dask.bag
    import distributed
except ImportError as error:
    dask = distributed = None
    MISSING = str(error)

import sstable

if dask is not None:
    import sstable.dask
    SPLIT_BATCH, SPLIT_BYTES = sstable.dask._SPLIT_BATCH, sstable.dask._SPLIT_BYTES
    LOOKUP_BATCH = sstable.dask._LOOKUP_BATCH

# The checks run under AddressSanitizer too, on fewer pairs.
PAIRS = 20000 if support.sanitized() else 200000
SHARDS = 8
POLICY = "FingerprintSharding"
SNAPPY = 4  # codec number of "snappy"
# The whole test class gives up after this many seconds, with the stacks of
# its threads, rather than hang on a cluster that stopped answering.
TIMEOUT = 600
# Where the external-merge builder writes its intermediate tables: the
# default of flag tmp_dir_and_prefix, followed by the final path with "/"
# turned into "_". A worker killed mid-build leaves its own there, with its
# owner file (prefix + ".owner." + uid + "." + pid).
INTERMEDIATES = "/tmp/tmp_sstable"
TOOL = os.path.join(os.path.dirname(os.environ.get("SSTABLE_LIBRARY", "")), "testing",
                    "shard_set_tool")


def make_pairs(count, value_size=0):
    """|count| pairs with distinct binary keys (zero bytes, bytes >= 0x80)
    in scrambled order."""
    pairs = []
    for i in range(count):
        scrambled = (i * 0x9E3779B97F4A7C15) % (1 << 64)
        key = scrambled.to_bytes(8, "big") + b"\x00" + str(i).encode()
        value = b"\xff" + str(i).encode() * (1 + i % 5) + b"v" * value_size
        pairs.append((key, value))
    return pairs


def write_pairs_file(path, pairs):
    with open(path, "wb") as f:
        for key, value in pairs:
            f.write(struct.pack("<I", len(key)) + key + struct.pack("<I", len(value)) + value)


def listing(directory):
    return sorted(os.listdir(directory))


# Fault injection, run inside the worker processes with Client.run.

def arm_kill(shard, marker):
    """The first attempt at building |shard| kills its worker process once
    the shard's temporary file exists, that is in the middle of its final
    write; |marker| records that it happened."""
    import os
    import signal
    import threading
    import time

    import sstable

    original = sstable.ShardBuilder.build

    def build(self):
        if self.shard != shard:
            return original(self)
        try:
            fd = os.open(marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
        except FileExistsError:
            return original(self)  # a later attempt
        temporary = self.path + ".sstmp"
        done = threading.Event()

        def killer():
            while not done.is_set():
                if os.path.exists(temporary) and not os.path.exists(self.path):
                    os.write(fd, b"killed while writing %s (pid %d)" % (temporary.encode(),
                                                                         os.getpid()))
                    os.fsync(fd)
                    os.kill(os.getpid(), signal.SIGKILL)
                time.sleep(0.0001)

        threading.Thread(target=killer, daemon=True).start()
        try:
            return original(self)
        finally:
            done.set()
            os.write(fd, b"missed: the shard was written before its worker was killed")

    sstable.ShardBuilder._unpatched_build = original
    sstable.ShardBuilder.build = build


def arm_raise(shard, marker):
    """Building |shard| raises in the middle of adding its pairs, once
    another shard of the set is already written; |marker| names that
    shard."""
    import glob
    import os
    import time

    import sstable

    original = sstable.ShardBuilder.add_packed

    def add_packed(self, data, offsets):
        original(self, data, offsets)
        if self.shard != shard:
            return
        base = self.path[:-len("-00000-of-00000")]
        deadline = time.time() + 60
        while time.time() < deadline:
            written = [path for path in glob.glob(base + "-*") if not path.endswith(".sstmp")]
            if written:
                with open(marker, "w") as f:
                    f.write(written[0])
                break
            time.sleep(0.01)
        raise RuntimeError("injected failure while writing shard %d" % shard)

    sstable.ShardBuilder._unpatched_add_packed = original
    sstable.ShardBuilder.add_packed = add_packed


def add_misrouted(base_path, num_shards, key):
    """Run as a task: adds |key| to a shard its policy does not route it
    to."""
    import sstable
    shard = (sstable.shard_of(key, num_shards) + 1) % num_shards
    with sstable.ShardBuilder(base_path, shard, num_shards, 1) as builder:
        builder.add(key, b"v")


def small_batches(pairs, size, keys):
    """The split tasks give the library |pairs| pairs, or |size| bytes of
    packed pairs, at a time, and the lookup tasks |keys| keys."""
    import sstable.dask
    sstable.dask._SPLIT_BATCH = pairs
    sstable.dask._SPLIT_BYTES = size
    sstable.dask._LOOKUP_BATCH = keys


def disarm():
    import sstable
    import sstable.dask
    sstable.dask._SPLIT_BATCH = SPLIT_BATCH
    sstable.dask._SPLIT_BYTES = SPLIT_BYTES
    sstable.dask._LOOKUP_BATCH = LOOKUP_BATCH
    for name in ("build", "add_packed"):
        original = sstable.ShardBuilder.__dict__.get("_unpatched_" + name)
        if original is not None:
            setattr(sstable.ShardBuilder, name, original)


@unittest.skipIf(dask is None, "skipped: Dask cannot be imported (%s); it comes with the Debian "
                 "packages python3-dask and python3-distributed" % (
                     MISSING if dask is None else ""))
class DaskShardSetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Worker processes import the package from the source tree.
        python = os.path.join(support.ROOT, "python")
        os.environ["PYTHONPATH"] = os.pathsep.join(
            [python] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
        faulthandler.dump_traceback_later(TIMEOUT, exit=True)
        # The workers' scratch space (Dask's lock files and spill) goes here
        # rather than to a dask-worker-space left in the system's /tmp.
        cls.workspace = tempfile.mkdtemp(prefix="sstable_py_dask_workers.")
        cls.cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                               dashboard_address=None, silence_logs=40,
                                               timeout=120, local_directory=cls.workspace)
        cls.client = distributed.Client(cls.cluster, timeout=120)

    @classmethod
    def tearDownClass(cls):
        cls.client.close(timeout=60)
        cls.cluster.close(timeout=60)
        shutil.rmtree(cls.workspace)
        faulthandler.cancel_dump_traceback_later()

    def setUp(self):
        self.assertTrue(os.path.exists(TOOL), "the test program %s is not built" % TOOL)
        self.dir = tempfile.mkdtemp(prefix="sstable_py_dask_test.")
        self.client.run(disarm)

    def tearDown(self):
        self.client.run(disarm)
        for path in self.intermediates():
            os.remove(path)
        shutil.rmtree(self.dir)

    def intermediates(self):
        """The intermediate tables left for the final paths in this test's
        directory."""
        return glob.glob(glob.escape(INTERMEDIATES + self.dir.replace("/", "_")) + "_*")

    def path(self, name):
        return os.path.join(self.dir, name)

    def reference(self, pairs, name, num_shards, set_id):
        """The set the single-process sharding builder writes for |pairs|,
        as {shard: bytes}."""
        pairs_file = self.path(name + ".pairs")
        write_pairs_file(pairs_file, pairs)
        base = self.path(name)
        subprocess.run([TOOL, "build", pairs_file, base, str(num_shards), POLICY, str(set_id),
                        str(SNAPPY), str(sstable.DEFAULT_BLOCK_SIZE), "1", "-",
                        str(sstable.DEFAULT_ENTRY_INDEX_INTERVAL),
                        str(sstable.DEFAULT_KEY_FILTER_BITS_PER_KEY), "1"], check=True,
                       stderr=subprocess.DEVNULL)
        shards = {}
        for shard in range(num_shards):
            path = "%s-%05d-of-%05d" % (base, shard, num_shards)
            with open(path, "rb") as f:
                shards[shard] = f.read()
        return shards

    def assert_same_set(self, paths, reference):
        for shard, path in enumerate(paths):
            with open(path, "rb") as f:
                self.assertTrue(f.read() == reference[shard],
                                "shard %d differs from the sharding builder's" % shard)

    def check_set(self, paths, pairs):
        """Reads the set from C++ and from Python: every pair is found through
        the merged table, and every key lies in the shard its policy names,
        only there."""
        pairs_file = self.path("check.pairs")
        write_pairs_file(pairs_file, pairs)
        checked = subprocess.run([TOOL, "check", pairs_file, POLICY, str(len(paths))] + paths,
                                 capture_output=True, text=True)
        self.assertEqual(0, checked.returncode, checked.stderr[-3000:])
        self.assertIn("checked %d pairs in %d shards" % (len(pairs), len(paths)), checked.stdout)

        with sstable.open_merged(paths) as table:
            self.assertEqual(len(pairs), len(table))
            for key, value in pairs:
                self.assertEqual(value, table.get(key), key)
            self.assertTrue(list(table) == sorted(pairs), "a scan differs from the pairs")
        seen = 0
        for shard, path in enumerate(paths):
            with sstable.open(path) as table:
                keys = [key for key, _ in table]
            seen += len(keys)
            self.assertEqual({shard} if keys else set(), set(sstable.shards_of(keys, len(paths))),
                             path)
        self.assertEqual(len(pairs), seen)

    def test_bag_written_by_the_cluster_is_the_sharding_builders_set(self):
        pairs = make_pairs(PAIRS)
        set_id = sstable.make_set_id(self.path("t"))
        bag = dask.bag.from_sequence(pairs, npartitions=16)
        paths = sstable.dask.write_shards(bag, self.path("t"), SHARDS, policy=POLICY,
                                          codec="snappy", set_id=set_id)
        self.assertEqual([self.path("t-%05d-of-00008" % i) for i in range(SHARDS)], paths)
        self.check_set(paths, pairs)
        self.assert_same_set(paths, self.reference(pairs, "ref", SHARDS, set_id))
        # A pattern without a directory reads the set in the current one.
        old = os.getcwd()
        try:
            os.chdir(self.dir)
            with sstable.open_merged("t-*-of-00008") as table:
                self.assertEqual(len(pairs), len(table))
                for key, value in pairs[::997]:
                    self.assertEqual(value, table[key])
        finally:
            os.chdir(old)
        self.assertEqual(sorted(["check.pairs", "ref.pairs"] +
                                ["ref-%05d-of-00008" % i for i in range(SHARDS)] +
                                ["t-%05d-of-00008" % i for i in range(SHARDS)]),
                         listing(self.dir))

    def test_packed_batches_and_split_batches_write_the_same_set(self):
        pairs = make_pairs(PAIRS // 4, value_size=10)
        set_id = sstable.make_set_id(self.path("p"))
        reference = self.reference(pairs, "pref", SHARDS, set_id)
        # Partitions of several packed batches, an empty one among them, each
        # split into many small runs of pairs.
        step = len(pairs) // 20
        batches = [sstable.pack_pairs(pairs[at:at + step]) for at in range(0, len(pairs), step)]
        batches.insert(3, sstable.pack_pairs([]))
        self.client.run(small_batches, 1000, 4096, LOOKUP_BATCH)
        bag = dask.bag.from_sequence(batches, npartitions=6)
        paths = sstable.dask.write_shards(bag, self.path("p"), SHARDS, set_id=set_id,
                                          packed=True)
        self.assert_same_set(paths, reference)
        # Pairs of a partition also go to the library in several runs.
        for path in paths:
            os.remove(path)
        paths = sstable.dask.write_shards(dask.bag.from_sequence(pairs, npartitions=3),
                                          self.path("p"), SHARDS, set_id=set_id)
        self.assert_same_set(paths, reference)
        # Neither job leaves its piece files.
        self.assertEqual(sorted(["pref.pairs"] + ["pref-%05d-of-00008" % i for i in range(SHARDS)]
                                + ["p-%05d-of-00008" % i for i in range(SHARDS)]),
                         listing(self.dir))

        # A batch that is not a packed layout fails the job, which leaves
        # nothing of its own behind.
        bad = dask.bag.from_sequence(batches[:2] + [(b"ab", array("Q", [0, 1, 5]))],
                                     npartitions=3)
        with self.assertRaisesRegex(ValueError, "within the data"):
            sstable.dask.write_shards(bad, self.path("b"), SHARDS, packed=True)
        self.assertFalse(any(name.startswith("b") for name in listing(self.dir)))
        with self.assertRaisesRegex(TypeError, "takes a dask.bag.Bag, not"):
            sstable.dask.write_shards(batches, self.path("b"), SHARDS, packed=True)

    def test_shard_task_run_again_after_it_wrote_its_shards(self):
        # The tasks' own functions, run here: a split's pieces in two files
        # (shards 0 and 2 in one, 1 and 3 in the other), then the task of
        # shards 1 and 2 twice, as Dask runs a finished task again when its
        # result died with its worker, then the task of shard 3.
        pairs = make_pairs(2000)
        scratch = self.path("scratch")
        os.mkdir(scratch)
        saved = sstable.dask._PIECE_FILES
        sstable.dask._PIECE_FILES = 2
        try:
            split = sstable.dask._split([sstable.pack_pairs(pairs)],
                                        os.path.join(scratch, "part-0"), 4, POLICY,
                                        sstable.dask._PACKED)
            files = ["part-0.pieces-00000", "part-0.pieces-00001"]
            self.assertEqual(files, listing(scratch))
            set_id = sstable.make_set_id(self.path("r"))
            options = dict(policy=POLICY, codec="snappy",
                           block_size=sstable.DEFAULT_BLOCK_SIZE, checksums=True,
                           memory=1 << 20)
            paths = sstable.dask._write_shards(self.path("r"), [1, 2], 4, set_id, options, {},
                                               scratch, split)
            self.assertEqual([self.path("r-%05d-of-00004" % shard) for shard in (1, 2)], paths)
            written = []
            for path in paths:
                with open(path, "rb") as f:
                    written.append(f.read())
            # Each file stays while a shard of it is still to be written.
            self.assertEqual(["done-00001", "done-00002"] + files, listing(scratch))
            self.assertEqual(paths, sstable.dask._write_shards(self.path("r"), [1, 2], 4, set_id,
                                                               options, {}, scratch, split))
            for shard, path in zip((1, 2), paths):
                with open(path, "rb") as f:
                    self.assertTrue(f.read() == written.pop(0))
            sstable.dask._write_shards(self.path("r"), [3], 4, set_id, options, {}, scratch,
                                       split)
            self.assertEqual(["done-00001", "done-00002", "done-00003", files[0]],
                             listing(scratch))
        finally:
            sstable.dask._PIECE_FILES = saved
        for shard in (1, 2, 3):
            with sstable.open(self.path("r-%05d-of-00004" % shard)) as table:
                self.assertEqual(sorted(pair for pair in pairs
                                        if sstable.shard_of(pair[0], 4, POLICY) == shard),
                                 list(table))

    def test_failed_commit_fails_its_task(self):
        # The first shard of a task of two fails its commit (on the task's
        # commit thread): the task raises that error, the second shard is
        # dropped, and nothing is noted or removed, so a retry builds both.
        pairs = make_pairs(500)
        scratch = self.path("scratch")
        os.mkdir(scratch)
        split = sstable.dask._split([sstable.pack_pairs(pairs)], os.path.join(scratch, "part-0"),
                                    4, POLICY, sstable.dask._PACKED)
        options = dict(policy=POLICY, codec="snappy", block_size=sstable.DEFAULT_BLOCK_SIZE,
                       checksums=True, memory=1 << 20)
        original = sstable.ShardBuilder.build

        def build(builder):
            if builder.shard == 0:
                builder.discard()
                raise sstable.Error("injected commit failure")
            return original(builder)

        sstable.ShardBuilder.build = build
        try:
            with self.assertRaisesRegex(sstable.Error, "injected commit failure"):
                sstable.dask._write_shards(self.path("c"), [0, 1], 4, 7, options, {}, scratch,
                                           split)
        finally:
            sstable.ShardBuilder.build = original
        self.assertEqual(["part-0.pieces-%05d" % shard for shard in range(4)], listing(scratch))
        self.assertEqual(["scratch"], listing(self.dir))
        paths = sstable.dask._write_shards(self.path("c"), [0, 1], 4, 7, options, {}, scratch,
                                           split)
        for shard, path in enumerate(paths):
            with sstable.open(path) as table:
                self.assertEqual(sorted(pair for pair in pairs
                                        if sstable.shard_of(pair[0], 4, POLICY) == shard),
                                 list(table))

    def test_dataframe_and_empty_shards(self):
        import pandas
        import dask.dataframe
        pairs = make_pairs(2000)
        frame = dask.dataframe.from_pandas(
            pandas.DataFrame({"k": [k for k, _ in pairs], "v": [v for _, v in pairs]}),
            npartitions=3)
        paths = sstable.dask.write_shards(frame, self.path("f"), 5, codec="snappy", set_id=-7,
                                          key="k", value="v", metadata={b"job": b"frame"})
        self.check_set(paths, pairs)
        with sstable.open(paths[0]) as shard:
            self.assertEqual(b"frame", shard.metadata[b"job"])
            self.assertEqual(b"-7", shard.metadata[b"SSTableSetID"])

        # Three pairs into eight shards: the shards without a pair are
        # written all the same, and the set reads as one.
        few = make_pairs(3)
        set_id = sstable.make_set_id(self.path("e"))
        paths = sstable.dask.write_shards(dask.bag.from_sequence(few, npartitions=2),
                                          self.path("e"), SHARDS, set_id=set_id)
        self.check_set(paths, few)
        self.assert_same_set(paths, self.reference(few, "eref", SHARDS, set_id))

        with self.assertRaisesRegex(TypeError, "takes a dask.bag.Bag or a Dask DataFrame"):
            sstable.dask.write_shards(pairs, self.path("x"), 2)
        with self.assertRaisesRegex(ValueError, "sharding policy is invalid"):
            sstable.dask.write_shards(frame, self.path("x"), 2, policy="NoSuch")

    def test_misrouted_key_is_refused_on_a_worker(self):
        future = self.client.submit(add_misrouted, self.path("m"), 4, b"some key", pure=False)
        with self.assertRaisesRegex(sstable.Error, "routes its key"):
            future.result(timeout=120)
        self.assertEqual([], listing(self.dir))

    def test_killed_worker_leaves_no_incomplete_shard(self):
        # Large values give the final write time to be caught, also in the
        # slower sanitized builds; a small memory budget makes intermediate
        # tables before it.
        pairs = make_pairs(20000, value_size=400)
        marker = self.path("killed")
        self.client.run(arm_kill, 3, marker)
        set_id = sstable.make_set_id(self.path("k"))
        paths = sstable.dask.write_shards(dask.bag.from_sequence(pairs, npartitions=8),
                                          self.path("k"), 4, set_id=set_id, memory=1 << 20)
        with open(marker) as f:
            note = f.read()
        killed = re.match(r"killed while writing (.*) \(pid (\d+)\)", note)
        self.assertTrue(killed and killed.group(1).startswith(paths[3]),
                        "the worker was not killed in the middle of writing shard 3: " + note)
        dead = int(killed.group(2))
        # Only the dead worker's intermediate tables may be left (a later
        # build may already have removed them); tearDown removes them, and
        # this the dead worker's owner file.
        owner = "%s.owner.%d.%d" % (INTERMEDIATES, os.getuid(), dead)
        self.addCleanup(lambda: os.path.exists(owner) and os.remove(owner))
        for path in self.intermediates():
            self.assertTrue(path.endswith("%d" % dead), path)
        # The task ran again elsewhere and took over the dead attempt's
        # temporary file: the set is complete and nothing else is left.
        self.assertEqual(["k-%05d-of-00004" % i for i in range(4)] + ["killed"],
                         listing(self.dir))
        self.check_set(paths, pairs)
        self.assert_same_set(paths, self.reference(pairs, "kref", 4, set_id))

    def test_failed_job_leaves_no_shard_and_a_rerun_completes(self):
        pairs = make_pairs(PAIRS // 10)
        marker = self.path("raised")
        self.client.run(arm_raise, 5, marker)
        set_id = sstable.make_set_id(self.path("r"))
        bag = dask.bag.from_sequence(pairs, npartitions=8)
        with self.assertRaisesRegex(RuntimeError, "injected failure while writing shard 5"):
            sstable.dask.write_shards(bag, self.path("r"), SHARDS, set_id=set_id)
        # Another shard had been written when shard 5 failed; the failed
        # job removed it with everything else of its set.
        with open(marker) as f:
            self.assertTrue(f.read().startswith(self.path("r-0000")))
        self.assertEqual(["raised"], listing(self.dir))

        self.client.run(disarm)
        paths = sstable.dask.write_shards(bag, self.path("r"), SHARDS, set_id=set_id)
        self.check_set(paths, pairs)
        self.assert_same_set(paths, self.reference(pairs, "rref", SHARDS, set_id))

    def write_set(self, name, pairs, num_shards):
        """A shard set of |pairs| with small blocks, so that a small file
        has split points; returns its paths."""
        set_id = sstable.make_set_id(self.path(name))
        shards = sstable.shards_of([key for key, _ in pairs], num_shards)
        paths = []
        for shard in range(num_shards):
            with sstable.ShardBuilder(self.path(name), shard, num_shards, set_id,
                                      block_size=256) as builder:
                builder.add_many(pair for pair, s in zip(pairs, shards) if s == shard)
            paths.append(builder.path)
        return paths

    def test_read_bag_and_dataframe_hold_the_pairs_of_their_range(self):
        pairs = make_pairs(4000)
        paths = self.write_set("s", pairs, 4)
        keys = sorted(key for key, _ in pairs)
        first_byte = keys[len(keys) // 2][:1]
        cases = [
            ("everything", {}),
            ("from a stored key", dict(start=keys[1000])),
            ("to a key not stored", dict(stop=keys[3000] + b"\x00")),
            ("between", dict(start=keys[10], stop=keys[20])),
            ("an empty range", dict(start=keys[20], stop=keys[10])),
            ("a prefix", dict(prefix=first_byte)),
            ("a prefix of all 0xff bytes", dict(prefix=b"\xff")),
            ("a prefix nothing has", dict(prefix=b"\x00\x00\x00")),
        ]
        for name, bounds in cases:
            with self.subTest(name):
                if "prefix" in bounds:
                    expected = [p for p in sorted(pairs) if p[0].startswith(bounds["prefix"])]
                else:
                    lo, hi = bounds.get("start", b""), bounds.get("stop")
                    expected = [p for p in sorted(pairs) if lo <= p[0] and (hi is None or
                                                                            p[0] < hi)]
                bag = sstable.dask.read_bag(self.path("s-*-of-00004"), partition_size=4096,
                                            **bounds)
                parts = bag.map_partitions(lambda part: [list(part)]).compute()
                for part in parts:
                    self.assertEqual(sorted(part), part, "a partition is not in key order")
                self.assertEqual(expected, sorted(p for part in parts for p in part))

                frame = sstable.dask.read_dataframe(paths, partition_size=4096,
                                                    **bounds).compute()
                self.assertEqual(["key", "value"], list(frame.columns))
                self.assertEqual(expected, sorted(zip(frame["key"], frame["value"])))

        # Small partitions cut the shards at their split points; one
        # partition a shard otherwise.
        self.assertGreater(sstable.dask.read_bag(paths, partition_size=4096).npartitions,
                           2 * len(paths))
        self.assertEqual(len(paths), sstable.dask.read_bag(paths).npartitions)
        # Partitions are read as the consumer takes them, and held as lists
        # when kept.
        persisted = sstable.dask.read_bag(paths, partition_size=4096).persist()
        self.assertEqual(len(pairs), persisted.count().compute())
        self.assertEqual(sorted(pairs), sorted(persisted.compute()))
        self.assertEqual(len(pairs), sstable.dask.read_dataframe(paths).shape[0].compute())
        with self.assertRaisesRegex(ValueError, "prefix or start and stop"):
            sstable.dask.read_bag(paths, start=b"a", prefix=b"a")
        with self.assertRaises(TypeError):
            sstable.dask.read_bag(paths, start="a")

    def test_plain_tables_read_and_looked_up_together(self):
        sstable.build(self.path("a.sst"), [(b"k1", b"a1"), (b"k2", b"a2")])
        sstable.build(self.path("b.sst"), [(b"k2", b"b2"), (b"k3", b"b3")])
        pattern = self.path("*.sst")
        # Every pair of every table, equal keys included, as open_merged
        # iterates them.
        with sstable.open_merged(pattern) as table:
            merged = list(table)
        self.assertEqual(merged, sorted(sstable.dask.read_bag(pattern).compute()))
        found = sstable.dask.lookup(dask.bag.from_sequence([b"k3", b"k1", b"zz"]),
                                    pattern).compute()
        self.assertEqual([(b"k3", b"b3"), (b"k1", b"a1"), (b"zz", None)], found)

    def test_lookup_answers_every_key_in_its_order(self):
        pairs = make_pairs(3000)
        paths = self.write_set("l", pairs, 4)
        stored = dict(pairs)
        keys = [key for key, _ in pairs[::7]] + [b"absent", b"", pairs[0][0] + b"\x00"]
        keys += keys[:5]  # repeated keys are answered each time
        bag = dask.bag.from_sequence(keys, npartitions=5)
        found = sstable.dask.lookup(bag, self.path("l-*")).compute()
        self.assertEqual([(key, stored.get(key)) for key in keys], found)
        # A partition looked up in several batches answers the same.
        self.client.run(small_batches, SPLIT_BATCH, SPLIT_BYTES, 7)
        found = sstable.dask.lookup(bag, self.path("l-*")).compute()
        self.assertEqual([(key, stored.get(key)) for key in keys], found)
        self.assertEqual([], sstable.dask.lookup(dask.bag.from_sequence([], npartitions=1),
                                                 paths).compute())
        with self.assertRaisesRegex(TypeError, "dask.bag.Bag of keys"):
            sstable.dask.lookup(keys, paths)

    def test_incomplete_set_is_refused(self):
        paths = self.write_set("i", make_pairs(500), 4)
        os.remove(paths[2])
        for read in (lambda: sstable.dask.read_bag(self.path("i-*")),
                     lambda: sstable.dask.read_dataframe(paths[:2] + paths[3:]),
                     lambda: sstable.dask.lookup(dask.bag.from_sequence([b"k"]),
                                                 self.path("i-*"))):
            with self.assertRaisesRegex(sstable.Error, "missing shard 2"):
                read()
        with self.assertRaises(sstable.NotFoundError):
            sstable.dask.read_bag(paths)


if __name__ == "__main__":
    if dask is None:
        print("skipped: Dask cannot be imported (%s); install the Debian packages python3-dask "
              "and python3-distributed" % MISSING, file=sys.stderr)
    unittest.main()
