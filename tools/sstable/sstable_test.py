"""Drives the sstable program as a user would, as a subprocess: building
tables from text and base64 lines, reading them back with get and scan,
inspecting, verifying, merging and recompressing them, usage errors, and the
progress line on a terminal. The program's path comes in SSTABLE_TOOL."""

import base64
import gzip
import json
import os
import pty
import random
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest

PROGRAM = os.environ["SSTABLE_TOOL"]
CODECS = ["lzo", "zlib", "none", "gzip", "snappy"]


def run(*args, stdin=None, env=None, stderr=subprocess.PIPE, cwd=None):
    """Runs the program; stdout and stderr as bytes."""
    return subprocess.run([PROGRAM] + [str(a) for a in args], input=stdin,
                          stdout=subprocess.PIPE, stderr=stderr, timeout=600, check=False,
                          env=env, cwd=cwd)


def b64(data):
    return base64.b64encode(data).decode("ascii")


def b64_lines(pairs):
    return "".join("%s\t%s\n" % (b64(k), b64(v)) for k, v in pairs).encode("ascii")


def parse_b64_lines(text):
    pairs = []
    for line in text.decode("ascii").splitlines():
        key, value = line.split("\t")
        pairs.append((base64.b64decode(key), base64.b64decode(value)))
    return pairs


class ToolTestCase(unittest.TestCase):
    def setUp(self):
        self._directory = tempfile.TemporaryDirectory()
        self.dir = self._directory.name

    def tearDown(self):
        self._directory.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def assert_ok(self, result):
        self.assertEqual(0, result.returncode, result.stderr.decode(errors="replace"))
        return result

    def assert_fails(self, result, code, *fragments):
        """The command failed with |code|, reporting one line on standard
        error that holds every fragment."""
        stderr = result.stderr.decode(errors="replace")
        self.assertEqual(code, result.returncode, stderr)
        self.assertEqual(1, stderr.count("\n"), stderr)
        self.assertTrue(stderr.startswith("sstable: "), stderr)
        for fragment in fragments:
            self.assertIn(fragment, stderr)
        return stderr

    def build(self, name, pairs, *flags):
        """Builds table |name| from |pairs| given as base64 lines."""
        path = self.path(name)
        self.assert_ok(run("build", "--format=base64", *flags, path, "-", stdin=b64_lines(pairs)))
        return path

    def scan(self, *args):
        return parse_b64_lines(self.assert_ok(run("scan", "--format=base64", *args)).stdout)


def random_bytes(rng, low, high):
    return bytes(rng.randrange(256) for _ in range(rng.randint(low, high)))


# Keys a text form gets wrong first: empty, control bytes, the separators and
# the escape character, broken and well-formed UTF-8, C1 controls.
AWKWARD_KEYS = [b"", b"\x00", b"\x00\x00", b"\t", b"\n", b"\r\n", b"\\", b"\\x41", b"\\\\t",
                b"a\tb", b"\x7f", b"\x80", b"\xc2\x85", b"\xc3\xa9t\xc3\xa9", b"\xe2\x82",
                b"\xf0\x9f\x98\x80", b"\xff\xff\xff", b"=", b"-", b"--help"]


class RoundTripTest(ToolTestCase):
    def pairs(self, count, seed):
        rng = random.Random(seed)
        table = {key: random_bytes(rng, 1, 30) for key in AWKWARD_KEYS}
        while len(table) < count:
            table[random_bytes(rng, 0, 24)] = random_bytes(rng, 0, 40)
        # A pair with an empty key and value is not stored by the format.
        table[b""] = b"empty key"
        pairs = list(table.items())
        rng.shuffle(pairs)
        return pairs

    def test_binary_keys_round_trip_through_build_scan_and_get(self):
        pairs = self.pairs(3000, 1)
        expected = sorted(pairs)
        table = self.build("t.sst", pairs, "--block_size=1024")
        self.assertEqual(expected, self.scan(table))

        # The text form read back by build gives the same table.
        text = self.assert_ok(run("scan", table)).stdout
        self.assertEqual(len(expected), text.count(b"\n"))
        copy = self.path("copy.sst")
        self.assert_ok(run("build", "--sorted", copy, stdin=text))
        self.assertEqual(expected, self.scan(copy))

        # get, in both forms, for every awkward key and a sample of the rest.
        wanted = [(k, v) for k, v in pairs if k in AWKWARD_KEYS] + pairs[:200]
        result = self.assert_ok(run("get", "--format=base64", table, *[b64(k) for k, _ in wanted]))
        self.assertEqual([b64(v) for _, v in wanted], result.stdout.decode().splitlines())
        text_lines = dict(line.split(b"\t", 1) for line in text.splitlines())
        text_keys = [line.split(b"\t", 1)[0] for line in text.splitlines()[::37]]
        result = self.assert_ok(run("get", table, *[k.decode("utf-8", "surrogateescape")
                                                    for k in text_keys]))
        self.assertEqual([text_lines[k] for k in text_keys], result.stdout.splitlines())

    def test_text_form_as_documented(self):
        lines = (b"tab\\there\tnew\\nline\n"
                 b"\n"  # skipped
                 b"zero\\x00\\x00\tback\\\\slash and \\r\n"
                 b"caf\xc3\xa9\t\\xFF\\x7f\traw tab\n"
                 b"\tempty key\n"
                 b"last without newline\t")
        table = self.path("t.sst")
        self.assert_ok(run("build", table, stdin=lines))
        self.assertEqual([(b"", b"empty key"),
                          (b"caf\xc3\xa9", b"\xff\x7f\traw tab"),
                          (b"last without newline", b""),
                          (b"tab\there", b"new\nline"),
                          (b"zero\x00\x00", b"back\\slash and \r")], self.scan(table))
        # Printed back, control characters and broken UTF-8 are escaped;
        # readable UTF-8 stays.
        self.assertEqual(b"\tempty key\n"
                         b"caf\xc3\xa9\t\\xff\\x7f\\traw tab\n"
                         b"last without newline\t\n"
                         b"tab\\there\tnew\\nline\n"
                         b"zero\\x00\\x00\tback\\\\slash and \\r\n",
                         self.assert_ok(run("scan", table)).stdout)

    def test_every_codec(self):
        pairs = [(b"key%05d" % i, b"value %d " % i * (i % 7)) for i in range(2000)]
        for number, codec in enumerate(CODECS):
            with self.subTest(codec=codec):
                table = self.build(codec + ".sst", pairs, "--codec=" + codec, "--block_size=2048")
                self.assertEqual(pairs, self.scan(table))
                dump = self.assert_ok(run("dump", table)).stdout.decode()
                self.assertIn("compression codec:         %d (%s)\n" % (number, codec), dump)
                self.assertGreater(int(re.search(r"data index count: +(\d+)", dump).group(1)), 10)
                stats = self.assert_ok(run("stats", table)).stdout.decode()
                self.assertIn("entries:     2,000\n", stats)
                self.assertIn("codec:       " + codec, stats)


class UnsortedBuildTest(ToolTestCase):
    def test_input_larger_than_the_batch_budget(self):
        rng = random.Random(2)
        # Every key three times with different values, so that equal keys
        # meet across batches.
        pairs = [(b"k%06d" % rng.randrange(10 ** 6), b"v%d" % i) for i in range(6000)]
        pairs += [(k, v + b"+") for k, v in pairs] + [(k, b"") for k, _ in pairs]
        rng.shuffle(pairs)
        temp = self.path("tmp")
        os.mkdir(temp)
        # 18000 pairs of about 14 bytes in batches of 4000 bytes: over 60.
        table = self.build("t.sst", pairs, "--batch_bytes=4000",
                           "--tmp_dir_and_prefix=" + os.path.join(temp, "batch"))
        scanned = self.scan(table)
        # Keys in order; pairs of one key come in arrival order within a
        # batch and by value across batches, so only the multiset is fixed.
        self.assertEqual(sorted(k for k, _ in pairs), [k for k, _ in scanned])
        self.assertEqual(sorted(pairs), sorted(scanned))
        self.assertEqual([], os.listdir(temp))


class ShardTest(ToolTestCase):
    def test_shard_set_built_then_read_as_one(self):
        pairs = [(b"word%05d" % i, b"%d" % (i * i)) for i in range(3000)]
        random.Random(3).shuffle(pairs)
        base = self.path("words.sst")
        result = self.assert_ok(run("build", "--format=base64", "--shards=4", base, "-",
                                    stdin=b64_lines(pairs)))
        self.assertIn(b"4 shards", result.stderr)
        shards = ["%s-%05d-of-00004" % (base, i) for i in range(4)]
        self.assertEqual(sorted(os.path.basename(s) for s in shards), sorted(os.listdir(self.dir)))

        self.assertEqual(sorted(pairs), self.scan(base + "-*"))
        self.assertEqual(sorted(pairs), self.scan(*shards))
        # Each key is in exactly one shard, and a lookup through the set
        # finds every one.
        counts = [len(self.scan(s)) for s in shards]
        self.assertEqual(len(pairs), sum(counts))
        self.assertTrue(all(c > 0 for c in counts), counts)
        sample = pairs[::7]
        result = self.assert_ok(run("get", "--format=base64", base + "-*",
                                    *[b64(k) for k, _ in sample]))
        self.assertEqual([b64(v) for _, v in sample], result.stdout.decode().splitlines())
        for index, shard in enumerate(shards):
            dump = self.assert_ok(run("dump", shard)).stdout.decode()
            self.assertIn("    ShardID\t%d\n" % index, dump)
            self.assertIn("    NumShard\t4\n", dump)


    def test_an_incomplete_set_is_refused(self):
        pairs = [(b"k%04d" % i, b"v%d" % i) for i in range(500)]
        base = self.path("p")
        self.assert_ok(run("build", "--format=base64", "--shards=4", base, "-",
                           stdin=b64_lines(pairs)))
        shards = ["%s-%05d-of-00004" % (base, i) for i in range(4)]
        set_id = re.search(rb"SSTableSetID\t(-?\d+)", run("dump", shards[0]).stdout).group(1)
        os.remove(shards[2])
        present = [shards[0], shards[1], shards[3]]
        missing_one = "shard set %s has 3 of its 4 shards, missing shard 2" % set_id.decode()
        out = self.path("out.sst")
        cases = [
            (["scan", base + "-*"], base + "-*: " + missing_one),
            (["scan", "--reverse"] + present, missing_one),
            (["get", base + "-*", "k0001"], missing_one),
            (["merge", out, base + "-*"], missing_one),
            # Named twice, a shard is still one shard.
            (["scan", shards[0], shards[0], shards[3]],
             "has 2 of its 4 shards, missing shards 1-2"),
            # A pattern that finds one shard finds part of a set.
            (["scan", base + "-00003*"], "has 1 of its 4 shards, missing shards 0-2"),
            (["get", base + "-0000[0]*", "k0001"], "has 1 of its 4 shards, missing shards 1-3"),
        ]
        for args, fragment in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assert_fails(result, 1, fragment)
                self.assertEqual(b"", result.stdout)
        self.assertFalse(os.path.exists(out))
        # Its files are still tables of their own to read, inspect and convert.
        # A shard named alone is read as the one file it is.
        alone = self.scan(shards[0])
        self.assertTrue(alone)
        self.assertTrue(set(alone) < set(pairs))
        self.assert_ok(run("stats", *present))
        self.assert_ok(run("verify", *present))
        copy = self.path("copy")
        self.assert_ok(run("recompress", "--codec=zlib", shards[0], copy))
        self.assertIn(b"ShardID\t0", run("dump", copy).stdout)

    def test_a_set_with_empty_shards_is_whole(self):
        pairs = [(b"a", b"1"), (b"b", b"2")]
        base = self.path("sparse")
        self.assert_ok(run("build", "--format=base64", "--shards=8", base, "-",
                           stdin=b64_lines(pairs)))
        self.assertEqual(pairs, self.scan(base + "-*"))
        self.assertEqual(b"1\n2\n", self.assert_ok(run("get", base + "-*", "a", "b")).stdout)


class EmptyInputTest(ToolTestCase):
    def test_every_build_path_writes_a_table_without_entries(self):
        for name, flags in (("plain", []), ("sorted", ["--sorted"]), ("shards", ["--shards=3"])):
            with self.subTest(name=name):
                table = self.path(name + ".sst")
                result = self.assert_ok(run("build", *flags, table, stdin=b"\n\n"))
                self.assertIn(b": 0 pairs from standard input", result.stderr)
                tables = [table] if name != "shards" else [
                    "%s-%05d-of-00003" % (table, i) for i in range(3)]
                for path in tables:
                    self.assertEqual(b"%s: OK\n" % path.encode(),
                                     self.assert_ok(run("verify", path)).stdout)
                self.assertEqual([], self.scan(table + ("-*" if name == "shards" else "")))

    def test_pairs_with_empty_key_and_value_are_counted_in_the_summary(self):
        table = self.path("t.sst")
        result = self.assert_ok(run("build", table, stdin=b"\t\na\t1\n\t\n\tv\n"))
        self.assertIn(b": 4 pairs from standard input", result.stderr)
        self.assertIn(b"; 2 pairs with empty key and value counted but not stored",
                      result.stderr)
        self.assertEqual([(b"", b"v"), (b"a", b"1")], self.scan(table))
        result = self.assert_ok(run("build", table, stdin=b"a\t1\n"))
        self.assertNotIn(b"empty key", result.stderr)


class SortedBuildTest(ToolTestCase):
    def test_a_key_out_of_order_is_refused_with_its_line(self):
        source = self.write("in.txt", b"a\t1\nb\t2\n\nab\t3\nc\t4\n")
        table = self.path("t.sst")
        self.assert_fails(run("build", "--sorted", table, source), 1,
                          "in.txt:4: ", "sorts before")
        self.assertEqual(["in.txt"], os.listdir(self.dir))

    def test_equal_keys_are_kept_in_input_order(self):
        table = self.path("t.sst")
        self.assert_ok(run("build", "--sorted", table, stdin=b"a\t2\na\t1\nb\t0\n"))
        self.assertEqual([(b"a", b"2"), (b"a", b"1"), (b"b", b"0")], self.scan(table))


class ScanTest(ToolTestCase):
    def test_ranges_limits_and_directions(self):
        keys = [b"a", b"ab", b"abc", b"abd", b"b", b"b\x00", b"ba", b"b\xff", b"b\xff\xff",
                b"c"] + [b"d%03d" % i for i in range(300)]
        pairs = [(k, b"v" + k) for k in keys]
        table = self.build("t.sst", pairs, "--block_size=256")
        cases = [
            ([], keys),
            (["--start=" + b64(b"abd")], keys[3:]),
            (["--stop=" + b64(b"b")], keys[:4]),
            (["--start=" + b64(b"ab"), "--stop=" + b64(b"abd")], keys[1:3]),
            (["--start=" + b64(b"b"), "--stop=" + b64(b"b")], []),
            (["--prefix=" + b64(b"ab")], keys[1:4]),
            (["--prefix=" + b64(b"b\xff")], [b"b\xff", b"b\xff\xff"]),
            (["--prefix=" + b64(b"b"), "--start=" + b64(b"b\x00")], keys[5:9]),
            (["--prefix=" + b64(b"d1")], [b"d%03d" % i for i in range(100, 200)]),
            (["--prefix=" + b64(b"zz")], []),
            (["--limit=3"], keys[:3]),
            (["--limit", "3"], keys[:3]),
            (["--limit=0"], []),
            (["--reverse"], keys[::-1]),
            (["--reverse", "--limit=2"], [keys[-1], keys[-2]]),
            (["--reverse", "--prefix=" + b64(b"b")], keys[4:9][::-1]),
            (["--reverse", "--start=" + b64(b"abc"), "--stop=" + b64(b"b\x00")],
             [b"b", b"abd", b"abc"]),
        ]
        for flags, expected in cases:
            with self.subTest(flags=flags):
                self.assertEqual([(k, b"v" + k) for k in expected], self.scan(table, *flags))
                only_keys = self.assert_ok(run("scan", "--format=base64", "--keys_only", table,
                                               *flags)).stdout.decode().splitlines()
                self.assertEqual([b64(k) for k in expected], only_keys)

    def test_many_tables_read_as_one(self):
        first = self.build("a.sst", [(b"a", b"1"), (b"c", b"3")])
        second = self.build("b.sst", [(b"b", b"2"), (b"c", b"0")])
        empty = self.path("empty.sst")
        self.assert_ok(run("build", "--sorted", empty, stdin=b""))
        expected = [(b"a", b"1"), (b"b", b"2"), (b"c", b"0"), (b"c", b"3")]
        self.assertEqual(expected, self.scan(first, second, empty))
        self.assertEqual(expected, self.scan(self.path("*.sst")))
        self.assertEqual(expected, self.scan(first + "," + second))
        # Patterns without a directory are taken in the current one.
        result = self.assert_ok(run("scan", "--format=base64", "a.*, [b].sst", cwd=self.dir))
        self.assertEqual(expected, parse_b64_lines(result.stdout))
        # ... and named as given, as a shell names its matches.
        result = self.assert_ok(run("verify", "[ab].sst", cwd=self.dir))
        self.assertEqual(b"a.sst: OK\nb.sst: OK\n", result.stdout)
        self.assertEqual(expected[::-1], self.scan("--reverse", first, second))
        self.assertEqual([], self.scan(empty))
        # A key in both tables answers from the merged table's rule: the
        # smallest value.
        self.assertEqual(b"0\n1\n", self.assert_ok(run("get", self.path("[ab].sst"), "c",
                                                       "a")).stdout)


class GetKeysFromTest(ToolTestCase):
    """get --keys_from: keys as lines of a file or of standard input."""

    def test_answers_in_input_order(self):
        rng = random.Random(11)
        pairs = [(b"k%04d" % i, b"v%d" % i) for i in range(0, 3000, 3)] + [(b"a\tb", b"tab")]
        table = self.build("t.sst", pairs, "--block_size=256")
        stored = dict(pairs)
        keys = [b"k%04d" % rng.randrange(3000) for _ in range(500)] + [b"a\tb", b"k0000"]
        rng.shuffle(keys)
        wanted = [key for key in keys if key in stored]
        missing = [key for key in keys if key not in stored]
        self.assertTrue(wanted and missing)
        lines = "".join(b64(key) + "\n" for key in keys).encode() + b"\n"
        keys_file = self.write("keys.txt", lines)
        for source, stdin in ((keys_file, None), ("-", lines)):
            with self.subTest(source=source):
                result = run("get", "--format=base64", "--keys_from=" + source, table,
                             stdin=stdin)
                self.assertEqual(1, result.returncode)
                values = [base64.b64decode(line) for line in result.stdout.decode().splitlines()]
                self.assertEqual([stored[key] for key in wanted], values)
                # One line per miss, in input order, as for keys given as
                # arguments.
                errors = result.stderr.decode().splitlines()
                self.assertEqual(['sstable: %s: key "%s" not found' % (table, b64(key))
                                  for key in missing], errors)
        # All present: exit 0; the text form by default.
        text = self.write("text.txt", b"k0003\na\\tb\nk0000")
        result = self.assert_ok(run("get", "--keys_from=" + text, table))
        self.assertEqual(b"v3\ntab\nv0\n", result.stdout)

    def test_several_tables_and_errors(self):
        first = self.build("a.sst", [(b"a", b"1"), (b"c", b"3")])
        second = self.build("b.sst", [(b"b", b"2"), (b"c", b"0")])
        keys = self.write("keys.txt", b"c\nb\na\n")
        result = self.assert_ok(run("get", "--keys_from=" + keys, first, second))
        self.assertEqual(b"0\n2\n1\n", result.stdout)
        self.assert_fails(run("get", "--keys_from=" + self.path("none.txt"), first), 1,
                          "none.txt")
        bad = self.write("bad.txt", b"YQ==\n!!!!\n")
        self.assert_fails(run("get", "--format=base64", "--keys_from=" + bad, first), 1,
                          "bad.txt:2")
        self.assert_fails(run("get", first), 2, "--keys_from")
        self.assert_fails(run("scan", "--keys_from=" + keys, first), 2, "does not apply")


class DamageTest(ToolTestCase):
    """Every truncation of a small table of three blocks, and the table with
    a byte flipped at every offset: reading reports the damage (or reads
    what is there) and never crashes."""

    def damaged_tables(self):
        pairs = [(b"key%02d" % i, b"value %d" % i) for i in range(12)]
        table = self.build("t.sst", pairs, "--block_size=64", "--codec=none")
        with open(table, "rb") as f:
            data = f.read()
        os.mkdir(self.path("damaged"))
        damaged = []
        for length in range(len(data)):
            damaged.append(self.write("damaged/cut%04d.sst" % length, data[:length]))
        for offset in range(len(data)):
            flipped = bytearray(data)
            flipped[offset] ^= 0x55
            damaged.append(self.write("damaged/flip%04d.sst" % offset, bytes(flipped)))
        return table, damaged

    def test_verify_reports_every_truncation_and_flipped_byte(self):
        table, damaged = self.damaged_tables()
        result = run("verify", table, *damaged)
        self.assertEqual(1, result.returncode, result.stderr)
        self.assertEqual(b"", result.stderr)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(table + ": OK", lines[0])
        # Every flip is damage that verify finds, also one in the name the
        # meta index gives the checksum section, which the section's own
        # marks still declare.
        dump = self.assert_ok(run("dump", table)).stdout.decode()
        meta = int(re.search(r"meta index offset: +(\d+)", dump).group(1))
        with open(table, "rb") as f:
            name = f.read().index(b"crc32c", meta)
        renamed = [self.path("damaged/flip%04d.sst" % o) for o in range(name, name + 6)]
        for path in damaged:
            reported = [line for line in lines if path in line]
            self.assertTrue(reported, path)
            self.assertFalse([line for line in reported if line.endswith(": OK")], reported)
            if path in renamed:
                self.assertEqual(1, len(reported), reported)
                self.assertIn("does not name it", reported[0])
        # A checksum mismatch names the block and its offset.
        self.assertTrue([line for line in lines if re.match(
            r"data block 1 at offset \d+ of \S+flip\d+\.sst: checksum mismatch", line)])

    def test_a_damaged_block_ends_a_scan_with_an_error(self):
        table, _ = self.damaged_tables()
        other = self.build("other.sst", [(b"key05x", b"other")])
        # A flip inside the second block: the first block still reads.
        damaged = self.path("damaged/flip0080.sst")
        for args in ([damaged], [other, damaged]):
            with self.subTest(args=args):
                result = run("scan", "--keys_only", *args)
                self.assert_fails(result, 1, "scan stopped early: ",
                                  "data block 1 at offset 68 of " + damaged)
                # What came before the damaged block, as far as it got.
                self.assertTrue(result.stdout.startswith(b"key00\nkey01\n"), result.stdout)
                self.assertNotIn(b"key03", result.stdout)
        result = run("merge", self.path("merged.sst"), other, damaged)
        self.assert_fails(result, 1, "reading stopped early: ", "data block 1 at offset 68")
        self.assertFalse(os.path.exists(self.path("merged.sst")))

    def test_reading_damaged_tables_never_crashes(self):
        table, damaged = self.damaged_tables()
        # stats reads every block of every table it is given, going on after
        # a table it cannot read.
        result = run("stats", table, *damaged)
        self.assertEqual(1, result.returncode)
        self.assertIn(b"entries:     12\n", result.stdout)
        for line in result.stderr.decode(errors="replace").splitlines():
            self.assertTrue(line.startswith("sstable: " + self.path("damaged/")), line)
        # The other readers on a sample, each a process of its own.
        for path in damaged[::23]:
            for args in (["dump", "--blocks", path], ["scan", path], ["get", path, "key07"]):
                result = run(*args)
                self.assertIn(result.returncode, (0, 1), (args, result.stderr))
                if result.returncode == 1:
                    stderr = result.stderr.decode(errors="replace")
                    self.assertEqual(1, stderr.count("\n"), stderr)
                    self.assertTrue(stderr.startswith("sstable: " + path), stderr)


class ErrorTest(ToolTestCase):
    def test_data_problems_exit_1_with_one_line(self):
        table = self.build("t.sst", [(b"k", b"v")])
        self.write("garbage.sst", b"not a table at all, only some bytes" * 3)
        missing = self.path("missing.sst")
        cases = [
            (["get", table, "k", "nope"], ["t.sst: ", "key \"nope\" not found"], b"v\n"),
            (["get", missing, "k"], ["missing.sst: No such file or directory"], b""),
            (["scan", self.path("nothing-*")], ["nothing-*: no file matches"], b""),
            (["scan", self.dir], ["is a directory"], b""),
            (["scan", self.path("garbage.sst")], ["garbage.sst: "], b""),
            (["dump", self.path("garbage.sst")], ["garbage.sst: "], b""),
            (["stats", table, self.path("garbage.sst")], ["garbage.sst: "], None),
            (["build", self.path("out.sst"), missing], ["missing.sst: No such file"], b""),
            (["merge", self.path("out.sst"), table, self.path("garbage.sst")], ["garbage.sst: "],
             b""),
        ]
        for args, fragments, stdout in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assert_fails(result, 1, *fragments)
                if stdout is not None:
                    self.assertEqual(stdout, result.stdout)
        self.assertFalse(os.path.exists(self.path("out.sst")))

    def test_files_that_are_no_table_say_so(self):
        short = self.write("short.txt", b"apple\tred\n")
        text = self.write("long.txt", b"apple\tred\nbanana\tyellow\n" * 10)
        result = run("verify", short, text)
        self.assertEqual(1, result.returncode, result.stderr)
        self.assertEqual([short + ": not a table: the file holds 10 bytes, fewer than its "
                          "60-byte trailer takes",
                          text + ": not a table: its last 60 bytes do not begin with the "
                          "trailer magic"], result.stdout.decode().splitlines())

    def test_verify_prints_notes_after_ok(self):
        # Fields no read depends on are notes, shown, and not problems: the
        # count of pairs with empty key and value, and (on a table without
        # checksums, which would otherwise catch the edit) a version and a
        # file-info item count this library never writes.
        counted = self.path("counted.sst")
        self.assert_ok(run("build", counted, stdin=b"\t\na\t1\n"))
        plain = self.build("plain.sst", [(b"k", b"v")], "--nochecksum")
        with open(plain, "rb") as f:
            data = bytearray(f.read())
        trailer = len(data) - 60
        file_info = struct.unpack_from(">q", data, trailer + 8)[0]
        struct.pack_into(">i", data, trailer + 56, 999)
        struct.pack_into(">i", data, file_info, -1)
        odd = self.write("odd.sst", bytes(data))
        result = self.assert_ok(run("verify", counted, odd))
        self.assertEqual(b"", result.stderr)
        self.assertEqual([counted + ": OK",
                          "note: " + counted + ": the trailer counts 2 entries, the blocks hold 1 "
                          "(pairs whose key and value are both empty are counted, not stored)",
                          odd + ": OK",
                          "note: " + odd + ": the trailer's version is 999, this library writes 1",
                          "note: " + odd + ": the file info counts -1 items, it holds 4"],
                         result.stdout.decode().splitlines())
        result = json.loads(self.assert_ok(run("verify", "--format=json", odd)).stdout)
        self.assertEqual([{"table": odd, "ok": True, "problems": [], "notes": [
            "note: " + odd + ": the trailer's version is 999, this library writes 1",
            "note: " + odd + ": the file info counts -1 items, it holds 4"]}], result["tables"])

    def test_checksums_can_be_required(self):
        summed = self.build("summed.sst", [(b"k", b"v")])
        plain = self.build("plain.sst", [(b"k", b"v")], "--nochecksum")
        for command in (["get", "--require_checksums"], ["scan", "--require_checksums"],
                        ["dump", "--require_checksums"], ["stats", "--require_checksums"]):
            with self.subTest(command=command):
                key = ["k"] if command[0] == "get" else []
                self.assert_ok(run(*command, summed, *key))
                self.assert_ok(run(*command[:1], plain, *key))
                self.assert_fails(run(*command, plain, *key), 1,
                                  "plain.sst: checksums required, the table has none")
        self.assert_ok(run("verify", "--require_checksums", summed))
        result = run("verify", "--require_checksums", plain)
        self.assertEqual(1, result.returncode)
        self.assertEqual(plain + ": checksums required, the table has none\n",
                         result.stdout.decode())
        self.assert_fails(run("build", "--require_checksums", self.path("x.sst"), "-",
                              stdin=b"a\t1\n"), 2, "--require_checksums does not apply")

    def test_bad_input_lines_name_their_line(self):
        cases = [
            (b"a\t1\nno tab here\n", [], "standard input:2: no tab between key and value"),
            (b"a\\q\t1\n", [], "standard input:1: key: unknown escape \\q"),
            (b"YQ==\t!!!!\n", ["--format=base64"], "standard input:1: value: bad base64"),
        ]
        for data, flags, message in cases:
            with self.subTest(data=data):
                self.assert_fails(run("build", *flags, self.path("t.sst"), stdin=data), 1, message)
                self.assertEqual([], os.listdir(self.dir))

    def test_one_line_per_error_and_the_record_with_verbose(self):
        unsorted = self.write("unsorted.tsv", b"b\t1\na\t2\n")
        message = "sstable: %s:2: pair 2 refused for " % unsorted
        result = run("build", "--sorted", self.path("t.sst"), unsorted)
        self.assertEqual(message, self.assert_fails(result, 1)[:len(message)])
        for flag in ("--verbose", "-v"):
            with self.subTest(flag=flag):
                result = run(flag, "build", "--sorted", self.path("t.sst"), unsorted)
                self.assertEqual(1, result.returncode)
                lines = result.stderr.decode().splitlines()
                self.assertRegex(lines[0], r"^\[.*:ERROR:.*\] pair 2 refused for ")
                self.assertTrue(lines[1].startswith(message), lines)
        self.assertFalse(os.path.exists(self.path("t.sst")))

    def test_library_records_only_on_request(self):
        table = self.path("t.sst")
        result = self.assert_ok(run("build", table, stdin=b"a\t1\n"))
        self.assertRegex(result.stderr.decode(), r"\Abuilt \S+t.sst: 1 pairs from standard input "
                                                 r"\(4 B\) in .*; snappy, \d+ B\n\Z")
        result = self.assert_ok(run("get", table, "a"))
        self.assertEqual(b"", result.stderr)
        result = self.assert_ok(run("get", "--v=2", table, "a"))
        self.assertIn(b":INFO:", result.stderr)
        # The library's level from the environment: its records as it writes
        # them, the registrations at load included.
        env = dict(os.environ, SSTABLE_MIN_LOG_LEVEL="INFO")
        result = self.assert_ok(run("get", table, "a", env=env))
        self.assertIn(b":INFO:util/registerer/registerer.cc", result.stderr)
        env["SSTABLE_MIN_LOG_LEVEL"] = "ERROR"
        garbage = self.write("garbage.sst", b"no table")
        result = run("get", garbage, "a", env=env)
        self.assertEqual(1, result.returncode)
        self.assertIn(b":ERROR:", result.stderr)
        self.assertTrue(result.stderr.endswith(
            b"\nsstable: " + garbage.encode() +
            b": not a table: the file holds 8 bytes, fewer than its 60-byte trailer takes\n"),
            result.stderr)


class UsageTest(ToolTestCase):
    def test_usage_errors_exit_2(self):
        table = self.build("t.sst", [(b"k", b"v")])
        out = self.path("out.sst")
        cases = [
            ([], "no subcommand given"),
            (["frobnicate"], "no subcommand \"frobnicate\""),
            (["get", table], "get: expected TABLE KEY..."),
            (["dump", table, table], "dump: expected TABLE"),
            (["build"], "build: expected OUTPUT [INPUT]"),
            (["recompress", table, out], "recompress: --codec must be given"),
            (["build", "--format=yaml", out], "--format must be text, base64, hex or json"),
            (["build", "--format=json", out], "json is a form of output; build reads text"),
            (["get", "--format=hex", table, "6"], "key 1: hex text of 1 digits"),
            (["count", "--limit=1", table], "count: --limit does not apply"),
            (["scan", "--exact", table], "scan: --exact does not apply"),
            (["build", "--codec=brotli", out], "unknown codec \"brotli\"; known: lzo, zlib, none"),
            (["build", "--block_size=0", out], "--block_size must be at least 1"),
            (["build", "--shards=-1", out], "--shards must not be negative"),
            (["build", "--shards=2", "--policy=Nope", out], "unknown sharding policy \"Nope\""),
            (["build", "--sorted", "--shards=2", out], "--sorted writes one table"),
            (["build", "--meta=novalue", out], "--meta novalue: expected KEY=VALUE"),
            (["build", "--meta", "k=\\q", out], "--meta value: unknown escape"),
            (["get", table, "bad\\"], "key 1: backslash at the end"),
            (["get", "--format=base64", table, "a"], "key 1: base64 text of 1 characters"),
            (["scan", "--limit=-2", table], "--limit must be -1 (all) or more"),
            (["scan", "--start=\\x1", table], "--start: \\x not followed by two hex digits"),
            (["get", "--reverse", table, "k"], "get: --reverse does not apply"),
            (["get", "--noreverse", table, "k"], "get: --reverse does not apply"),
            (["dump", "--limit", "3", table], "dump: --limit does not apply"),
            (["scan", "--meta=a=b", table], "scan: --meta does not apply"),
            (["verify", "--codec=zlib", table], "verify: --codec does not apply"),
            (["help", "nope"], "no subcommand \"nope\""),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assert_fails(result, 2, message)
                self.assertEqual(b"", result.stdout)
                self.assertFalse(os.path.exists(out))

    def test_flag_errors_read_as_usage_errors(self):
        table = self.build("t.sst", [(b"k", b"v")])
        cases = [
            (["scan", "--nonesuch", table], "sstable: unknown command line flag 'nonesuch'"),
            (["--nonesuch"], "sstable: unknown command line flag 'nonesuch'"),
            (["scan", "--limit=many", table],
             "sstable: illegal value 'many' specified for int64 flag 'limit'"),
            (["scan", table, "--limit"], "sstable: flag '--limit' is missing its argument"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run(*args)
                stderr = self.assert_fails(result, 2, message)
                self.assertTrue(stderr.endswith(" (see 'sstable help')\n"), stderr)
                self.assertNotIn("ERROR", stderr)
                self.assertEqual(b"", result.stdout)

    def test_help(self):
        for name in ("build", "get", "scan", "dump", "stats", "verify", "count", "merge",
                     "recompress"):
            with self.subTest(name=name):
                text = self.assert_ok(run("help", name)).stdout.decode()
                self.assertTrue(text.startswith("usage: sstable " + name), text)
                example = text.split("\nexample:\n")[1].split("\n\n")[0]
                self.assertIn("sstable " + name + " ", example)
        overview = self.assert_ok(run("help")).stdout.decode()
        for name in ("build OUTPUT [INPUT]", "recompress INPUT OUTPUT", "Exit codes",
                     "--verbose"):
            self.assertIn(name, overview)
        full = self.assert_ok(run("--help")).stdout.decode()
        self.assertIn("build OUTPUT [INPUT]", full)
        self.assertIn("-batch_bytes", full)
        helpshort = self.assert_ok(run("--helpshort")).stdout.decode()
        self.assertIn("Flags from tools/sstable/sstable.cc:", helpshort)
        self.assertIn("-keys_only", helpshort)
        version = self.assert_ok(run("--version")).stdout.decode()
        self.assertIn("target   : tools/sstable/sstable\n", version)
        # The version the shared object is named by (libsstable.so.1.2.3).
        library = os.path.basename(os.path.realpath(os.environ["SSTABLE_LIBRARY"]))
        self.assertRegex(library, r"^libsstable\.so\.\d+\.\d+\.\d+$")
        self.assertTrue(version.startswith("libsstable %s\n" % library[len("libsstable.so."):]),
                        version)
        self.assertRegex(version, r"\n(Release build \(NDEBUG #defined\)|"
                                  r"Debug build \(NDEBUG not #defined\))\n\n\Z")
        # A flag dump is a flag file that the tool reads back.
        dump = self.path("flags")
        self.assert_ok(run("--limit=2", "--format=base64", "--flag_dump_file=" + dump))
        with open(dump, encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.startswith("# binary:tools/sstable/sstable\n"), text)
        self.assertIn("\n--limit=2\n", text)
        table = self.build("t.sst", [(b"a", b"1"), (b"b", b"2"), (b"c", b"3")])
        result = self.assert_ok(run("--flagfile=" + dump, "scan", table))
        self.assertEqual(b"YQ==\tMQ==\nYg==\tMg==\n", result.stdout)


def decode_json_bytes(entry, name):
    """The bytes of member |name| of a JSON line, by its encoding member."""
    encoding = entry[name + "_encoding"]
    if encoding == "utf-8":
        return entry[name].encode("utf-8")
    assert encoding == "base64", entry
    return base64.b64decode(entry[name], validate=True)


def json_lines(output):
    """Each line of |output| parsed on its own (every line must be JSON)."""
    assert output.endswith(b"\n"), output
    return [json.loads(line) for line in output[:-1].split(b"\n")]


class JsonOutputTest(ToolTestCase):
    def awkward_pairs(self):
        return [(key, b"v" + key + b"\xff" * (i % 2)) for i, key in enumerate(AWKWARD_KEYS)
                if key]

    def test_scan_and_get_lines_give_back_every_byte(self):
        pairs = sorted(self.awkward_pairs())
        table = self.build("t.sst", pairs, "--block_size=64")
        entries = json_lines(self.assert_ok(run("scan", "--format=json", table)).stdout)
        self.assertEqual(pairs, [(decode_json_bytes(e, "key"), decode_json_bytes(e, "value"))
                                 for e in entries])
        for entry, (key, _) in zip(entries, pairs):
            valid = True
            try:
                key.decode("utf-8")
            except UnicodeDecodeError:
                valid = False
            self.assertEqual("utf-8" if valid else "base64", entry["key_encoding"], key)
        # Bounds are given in the text form; --keys_only leaves the value out.
        keys_only = json_lines(self.assert_ok(run("scan", "--format=json", "--keys_only",
                                                  "--start=\\x80", table)).stdout)
        self.assertEqual([k for k, _ in pairs if k >= b"\x80"],
                         [decode_json_bytes(e, "key") for e in keys_only])
        self.assertTrue(all(set(e) == {"key", "key_encoding"} for e in keys_only), keys_only)

        # A miss is an object too: no error line, but the exit code says so.
        result = run("get", "--format=json", table, "\\xff\\xff\\xff", "missing", "=")
        self.assertEqual(1, result.returncode)
        self.assertEqual(b"", result.stderr)
        found, missing, equals = json_lines(result.stdout)
        self.assertEqual((True, b"\xff\xff\xff", b"v\xff\xff\xff"),
                         (found["found"], decode_json_bytes(found, "key"),
                          decode_json_bytes(found, "value")))
        self.assertEqual({"key": "missing", "key_encoding": "utf-8", "found": False}, missing)
        self.assertEqual(b"v=\xff", decode_json_bytes(equals, "value"))

    def test_dump_stats_and_verify_write_one_document(self):
        pairs = [(b"key%03d" % i, b"value %d" % i) for i in range(100)]
        table = self.build("t.sst", pairs, "--block_size=256", "--meta", "owner=\\xffme")
        dump = json.loads(self.assert_ok(run("dump", "--format=json", "--blocks", table)).stdout)
        self.assertEqual(100, dump["trailer"]["entry_count"])
        self.assertEqual(os.path.getsize(table), dump["file_size"])
        blocks = dump["data_index"]["blocks"]
        self.assertEqual(dump["trailer"]["data_index_count"], len(blocks))
        self.assertGreater(len(blocks), 3)
        self.assertEqual([b.get("first_key") for b in blocks],
                         [b["entries"][0]["key"] for b in dump["block_entries"]])
        self.assertEqual(pairs, [(decode_json_bytes(e, "key"), decode_json_bytes(e, "value"))
                                 for b in dump["block_entries"] for e in b["entries"]])
        owner = [m for m in dump["file_info"]["metadata"] if m["key"] == "owner"]
        self.assertEqual(b"\xffme", decode_json_bytes(owner[0], "value"))
        self.assertEqual("key099", dump["file_info"]["last_key"])

        copy = self.build("copy.sst", pairs, "--codec=zlib")
        stats = json.loads(self.assert_ok(run("stats", "--format=json", table, copy)).stdout)
        self.assertEqual([table, copy], [t["table"] for t in stats["tables"]])
        for entry in stats["tables"]:
            self.assertEqual(100, entry["entries"])
            self.assertEqual({"total": 600, "average": 6, "min": 6, "max": 6}, entry["keys"])
            self.assertEqual(os.path.getsize(entry["table"]), entry["file"]["size"])
            self.assertEqual(entry["blocks"]["count"],
                             sum(h["count"] for h in entry["blocks"]["histogram"]))
        self.assertEqual("zlib", stats["tables"][1]["codec"])

        verify = json.loads(self.assert_ok(run("verify", "--format=json", table)).stdout)
        self.assertEqual({"tables": [{"table": table, "ok": True, "problems": [], "notes": []}],
                          "ok": True},
                         verify)
        with open(table, "rb") as f:
            data = bytearray(f.read())
        data[blocks[1]["offset"] + 20] ^= 0x55
        damaged = self.write("damaged.sst", bytes(data))
        result = run("verify", "--format=json", table, damaged)
        self.assertEqual(1, result.returncode)
        verify = json.loads(result.stdout)
        self.assertFalse(verify["ok"])
        self.assertEqual([True, False], [t["ok"] for t in verify["tables"]])
        self.assertTrue(any("block 1" in p for p in verify["tables"][1]["problems"]), verify)


class SectionsTest(ToolTestCase):
    def sections(self, table):
        stats = json.loads(self.assert_ok(run("stats", "--format=json", table)).stdout)
        return stats["tables"][0]

    def test_sections_are_written_by_default_and_shown(self):
        # Values no codec shrinks: every block of a compressed table is kept
        # in stored form.
        pairs = [(b"key%04d" % i, os.urandom(100)) for i in range(400)]
        for codec in CODECS:
            with self.subTest(codec=codec):
                table = self.build(codec + ".sst", pairs, "--codec=" + codec,
                                   "--block_size=4096")
                stats = self.sections(table)
                names = [s["name"] for s in stats["sections"]]
                self.assertEqual(["entry-index", "key-filter.bloom512", "crc32c"], names)
                index, filter_, _ = stats["sections"]
                self.assertEqual((16, True), (index["interval"], index["slice_checksums"]))
                self.assertEqual((400, 7), (filter_["keys"], filter_["probes"]))
                self.assertEqual(stats["file"]["meta"], sum(s["size"] for s in stats["sections"]) +
                                 8 + sum(13 + len(n) for n in names))
                if codec == "none":
                    self.assertIsNone(stats["stored_form_blocks"])
                else:
                    self.assertEqual(stats["blocks"]["count"], stats["stored_form_blocks"])
                text = self.assert_ok(run("stats", table)).stdout.decode()
                self.assertIn("entry-index", text)
                self.assertIn("400 keys, ", text)
                dump = self.assert_ok(run("dump", table)).stdout.decode()
                self.assertRegex(dump, r"key-filter.bloom512 \(offset \d+, %d bytes\)"
                                 % filter_["size"])
                self.assertEqual(sorted(pairs), self.scan(table))
                self.assert_ok(run("verify", table))

    def test_flags_switch_them_off_and_merge_and_recompress_honour_them(self):
        pairs = [(b"key%04d" % i, os.urandom(100)) for i in range(400)]
        table = self.build("t.sst", pairs, "--entry_index_interval=0",
                           "--key_filter_bits_per_key=0", "--nostored_form_blocks")
        stats = self.sections(table)
        self.assertEqual(["crc32c"], [s["name"] for s in stats["sections"]])
        self.assertEqual(0, stats["stored_form_blocks"])
        merged = self.path("m.sst")
        self.assert_ok(run("merge", "--entry_index_interval=4", merged, table))
        self.assertEqual(4, self.sections(merged)["sections"][0]["interval"])
        recompressed = self.path("r.sst")
        self.assert_ok(run("recompress", "--codec=zlib", "--key_filter_bits_per_key=20",
                           "--nochecksum", table, recompressed))
        stats = self.sections(recompressed)
        self.assertEqual(["entry-index", "key-filter.bloom512"],
                         [s["name"] for s in stats["sections"]])
        self.assertFalse(stats["sections"][0]["slice_checksums"])
        self.assertGreater(stats["sections"][1]["bits_per_key"], 19)
        self.assertEqual(stats["blocks"]["count"], stats["stored_form_blocks"])
        for flag, text in (("--entry_index_interval=-1", "--entry_index_interval"),
                           ("--key_filter_bits_per_key=65", "--key_filter_bits_per_key")):
            result = run("build", flag, self.path("bad.sst"), stdin=b"k\tv\n")
            self.assert_fails(result, 2, text)


class HexFormatTest(ToolTestCase):
    def test_hex_round_trips_through_build_scan_and_get(self):
        pairs = sorted((key, key[::-1] + b"\x00") for key in AWKWARD_KEYS if key)
        lines = "".join("%s\t%s\n" % (k.hex().upper() if i % 2 else k.hex(), v.hex())
                        for i, (k, v) in enumerate(pairs))
        table = self.path("t.sst")
        self.assert_ok(run("build", "--format=hex", table, stdin=lines.encode("ascii")))
        out = self.assert_ok(run("scan", "--format=hex", table)).stdout.decode("ascii")
        self.assertEqual("".join("%s\t%s\n" % (k.hex(), v.hex()) for k, v in pairs), out)
        self.assertEqual(pairs, self.scan(table))
        key, value = pairs[5]
        self.assertEqual(value.hex() + "\n",
                         self.assert_ok(run("get", "--format=hex", table, key.hex())).stdout.decode())
        result = run("build", "--format=hex", self.path("bad.sst"), stdin=b"6161\t62\n61\t6\n")
        self.assert_fails(result, 1, "standard input:2: value: hex text of 1 digits")


class CountTest(ToolTestCase):
    def test_trailer_and_exact_counts_of_tables_and_patterns(self):
        pairs = [(b"k%04d" % i, b"v") for i in range(500)]
        table = self.build("t.sst", pairs + [(b"", b"")], "--block_size=128")
        # The pair with empty key and value is counted by the trailer but
        # stored in no block.
        self.assertEqual(b"501\n", self.assert_ok(run("count", table)).stdout)
        self.assertEqual(b"500\n", self.assert_ok(run("count", "--exact", table)).stdout)
        self.assertEqual({"entries": 500, "source": "blocks", "tables": [table]},
                         json.loads(self.assert_ok(run("count", "--exact", "--format=json",
                                                       table)).stdout))

        base = self.path("set.sst")
        self.assert_ok(run("build", "--format=base64", "--shards=3", base, stdin=b64_lines(pairs)))
        for flags in ([], ["--exact"]):
            with self.subTest(flags=flags):
                self.assertEqual(b"1000\n" if flags else b"1001\n",
                                 self.assert_ok(run("count", *flags, base + "-*", table)).stdout)
        os.remove(base + "-00001-of-00003")
        result = run("count", base + "-*")
        self.assert_fails(result, 1, "has 2 of its 3 shards, missing shard 1")
        self.assertEqual(b"", result.stdout)

    def test_exact_count_of_a_damaged_table_is_an_error(self):
        table = self.build("t.sst", [(b"k%04d" % i, b"v" * 50) for i in range(200)],
                           "--block_size=256", "--codec=none")
        dump = json.loads(self.assert_ok(run("dump", "--format=json", table)).stdout)
        with open(table, "r+b") as f:
            f.seek(dump["data_index"]["blocks"][2]["offset"] + 30)
            f.write(b"\xee\xee")
        self.assertEqual(b"200\n", self.assert_ok(run("count", table)).stdout)
        result = run("count", "--exact", table)
        self.assert_fails(result, 1, "count stopped early")
        self.assertEqual(b"", result.stdout)


class CompressedInputTest(ToolTestCase):
    def test_gzip_is_known_by_content_from_files_and_standard_input(self):
        pairs = [(b"key%05d" % i, b"value\t%d" % i) for i in range(20000)]
        random.Random(5).shuffle(pairs)
        plain = b64_lines(pairs)
        packed = gzip.compress(plain)
        cases = [
            ("misleading.txt", packed, "file"),   # gzip under a plain name
            ("plain.gz", plain, "file"),          # plain under a gzip name
            ("-", packed, "stdin"),
            ("-", plain, "stdin"),
            ("-", gzip.compress(plain[:1000]) + gzip.compress(plain[1000:]), "stdin"),
        ]
        for index, (name, data, via) in enumerate(cases):
            with self.subTest(name=name, index=index):
                table = self.path("t%d.sst" % index)
                if via == "file":
                    self.assert_ok(run("build", "--format=base64", table, self.write(name, data)))
                else:
                    self.assert_ok(run("build", "--format=base64", table, name, stdin=data))
                self.assertEqual(sorted(pairs), self.scan(table))

    def test_damaged_gzip_input_is_an_error_and_writes_nothing(self):
        packed = gzip.compress(b"a\t1\nb\t2\n" * 1000)
        corrupt = bytearray(packed)
        corrupt[len(corrupt) // 2] ^= 0xff
        cases = [(packed[:len(packed) // 2], "gzip input: unexpected end of file"),
                 (bytes(corrupt), "gzip input: "),
                 (b"\x1f\x8bnot gzip", "gzip input: ")]
        for data, message in cases:
            with self.subTest(message=message):
                table = self.path("t.sst")
                self.assert_fails(run("build", table, self.write("in.gz", data)), 1,
                                  "in.gz: " + message)
                self.assertFalse(os.path.exists(table))
                self.assert_fails(run("build", table, stdin=data), 1, "standard input: " + message)
                self.assertFalse(os.path.exists(table))


class HelpFilesTest(ToolTestCase):
    """The man page and the completion script say what help says."""

    def help_lists(self):
        overview = self.assert_ok(run("help")).stdout.decode()
        subcommands = re.findall(r"^  (\w+) [A-Z\[]", overview.split("\n\n")[1], re.M)
        flags = {}
        for name in subcommands:
            text = self.assert_ok(run("help", name)).stdout.decode()
            flags[name] = re.findall(r"^    -(\w+) \(", text, re.M)
        return subcommands, flags

    def test_every_flag_a_subcommand_help_names_is_listed(self):
        subcommands, flags = self.help_lists()
        common = {"verbose", "v", "help", "version", "flagfile"}
        for name in subcommands:
            with self.subTest(name=name):
                text = self.assert_ok(run("help", name)).stdout.decode().split("\nflags:\n")[0]
                named = re.findall(r"--(\w+)|\bthe flag (\w+)", text)
                for mentioned in set(a or b for a, b in named):
                    listed = set(flags[name]) | common
                    self.assertTrue(mentioned in listed or
                                    (mentioned.startswith("no") and mentioned[2:] in listed),
                                    (name, mentioned))

    def test_the_man_page_lists_every_subcommand_and_flag_of_help(self):
        subcommands, flags = self.help_lists()
        self.assertIn("count", subcommands)
        self.assertIn("exact", flags["count"])
        page = self.assert_ok(run("help", "--man")).stdout.decode()
        with open(os.environ["SSTABLE_MAN_PAGE"], encoding="utf-8") as f:
            self.assertEqual(page, f.read())
        sections = re.split(r"^\.SS ", page, flags=re.M)
        for name in subcommands:
            with self.subTest(name=name):
                self.assertIn("\n.B sstable %s\n" % name, page)
                section = [s for s in sections if s.startswith('"%s ' % name)]
                self.assertEqual(1, len(section), name)
                for flag in flags[name]:
                    self.assertIn("\n\\fB\\-\\-%s\\fR" % flag.replace("_", "_"), section[0])
        options = page.split("\n.SH OPTIONS\n")[1].split("\n.SH ")[0]
        for flag in set(f for names in flags.values() for f in names) | {"verbose"}:
            self.assertIn("\\fB\\-\\-%s\\fR" % flag, options)
        self.assertIn(".SH JSON OUTPUT\n", page)
        if shutil.which("man"):
            rendered = subprocess.run(["man", "-l", os.environ["SSTABLE_MAN_PAGE"]],
                                      capture_output=True, env=dict(os.environ, MANWIDTH="100"),
                                      check=True).stdout.decode()
            self.assertIn("--batch_bytes", rendered)
            self.assertIn("sstable count [flags] TABLE...", rendered)

    def complete(self, *words):
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _sstable; '
                  'printf "%s\\n" "${COMPREPLY[@]}"')
        result = subprocess.run(["bash", "-c", script, "bash", os.environ["SSTABLE_BASH_COMPLETION"],
                                 "sstable"] + list(words),
                                capture_output=True, check=True, cwd=self.dir)
        return [w for w in result.stdout.decode().split("\n") if w]

    def test_bash_completion(self):
        subcommands, flags = self.help_lists()
        self.assertEqual(subcommands, self.complete(""))
        cases = [
            (["b"], ["build"]),
            (["help", "s"], ["scan", "stats"]),
            (["build", "--co"], ["--codec="]),
            (["build", "--nochec"], ["--nochecksum"]),
            (["build", "--codec=s"], ["--codec=snappy"]),
            (["build", "--codec", "=", "z"], ["zlib"]),
            (["build", "--codec", "="], CODECS),
            (["build", "--codec", "l"], ["lzo"]),
            (["scan", "--format="], ["--format=text", "--format=base64", "--format=hex",
                                     "--format=json"]),
            (["build", "--policy=F"], ["--policy=FingerprintSharding"]),
            (["count", "--e"], ["--exact"]),
            (["scan", "--ex"], []),
            (["-"], ["--verbose", "--v=", "--help", "--version", "--flagfile="]),
            (["scan", "ta"], ["table.sst"]),
            # A flag's value in a word of its own is not the subcommand.
            (["--format", "json", "sc"], ["scan"]),
            (["--codec", "=", "zlib", "bu"], ["build"]),
            (["-keys_from", "keys.txt", "get", "--k"], ["--keys_from="]),
            (["--exact", "co"], ["count"]),
        ]
        self.write("table.sst", b"")
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(expected, self.complete(*words))
        for name in subcommands:
            offered = self.complete(name, "--")
            for flag in flags[name]:
                self.assertTrue(any(w in offered for w in ("--" + flag, "--" + flag + "=",
                                                           "--no" + flag)), (name, flag))


class MergeRecompressTest(ToolTestCase):
    def test_merge_keeps_every_entry_in_order(self):
        first = [(b"k%04d" % i, b"a") for i in range(0, 1000, 2)]
        second = [(b"k%04d" % i, b"b") for i in range(0, 1000, 3)]
        a = self.build("a.sst", first, "--meta=owner=ann", "--meta=team=x")
        b = self.build("b.sst", second, "--meta=owner=bob")
        out = self.path("merged.sst")
        result = self.assert_ok(run("merge", "--codec=zlib", "--meta=note=m", out, a, b))
        self.assertIn(b"merged 2 tables into ", result.stderr)
        self.assertEqual(sorted(first + second), self.scan(out))
        dump = self.assert_ok(run("dump", out)).stdout.decode()
        self.assertIn("(zlib)", dump)
        self.assertIn("  metadata: 3 items\n    note\tm\n    owner\tann\n    team\tx\n", dump)

    def test_recompress_to_every_codec_keeps_entries_and_metadata(self):
        pairs = [(b"key%05d" % i, b"%d" % i * 20) for i in range(3000)]
        source = self.build("src.sst", pairs, "--codec=none", "--meta=owner=me")
        source_meta = self.assert_ok(run("dump", source)).stdout.decode().split("metadata:")[1]
        source_meta = source_meta.split("\n\n")[0]
        for codec in CODECS:
            with self.subTest(codec=codec):
                out = self.path(codec + ".sst")
                self.assert_ok(run("recompress", "--codec=" + codec, source, out))
                self.assertEqual(pairs, self.scan(out))
                dump = self.assert_ok(run("dump", out)).stdout.decode()
                self.assertIn("(%s)" % codec, dump)
                self.assertIn(source_meta, dump)


class InterruptTest(ToolTestCase):
    @staticmethod
    def writing_tables(temp, directory):
        """Whether a build has begun a table: an intermediate one in |temp|
        or the sorted build's temporary table in |directory|."""
        return (any(".owner." not in name for name in os.listdir(temp)) or
                any(name.endswith(".sstmp") for name in os.listdir(directory)))

    def test_an_interrupted_build_leaves_nothing_behind(self):
        # Keys in order, so that both builders take them; more than one batch.
        lines = b"".join(b"k%06d\tv\n" % i for i in range(5000))
        for flags in ([], ["--sorted"]):
            with self.subTest(flags=flags):
                directory = self.path("sorted" if flags else "unsorted")
                temp = os.path.join(directory, "tmp")
                os.makedirs(temp)
                table = os.path.join(directory, "t.sst")
                process = subprocess.Popen(
                    [PROGRAM, "build", "--batch_bytes=1000",
                     "--tmp_dir_and_prefix=" + os.path.join(temp, "batch"), table] + flags,
                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                self.addCleanup(process.kill)
                # The input stays open: the program waits for more. Once its
                # builder has written its first table (an intermediate one,
                # beside the owner file that marks its batches, or the
                # sorted build's temporary table) it is in the read phase.
                process.stdin.write(lines)
                process.stdin.flush()
                deadline = time.monotonic() + 60
                while (not self.writing_tables(temp, directory) and process.poll() is None and
                       time.monotonic() < deadline):
                    time.sleep(0.01)
                self.assertTrue(self.writing_tables(temp, directory), os.listdir(temp))
                process.send_signal(signal.SIGINT)
                # With its input still open: the signal alone must end it.
                returncode = process.wait(timeout=60)
                stderr = process.stderr.read().decode()
                process.stderr.close()
                process.stdin.close()
                self.assertEqual(-signal.SIGINT, returncode)
                self.assertEqual("sstable: %s: interrupted; nothing was written\n" % table, stderr)
                self.assertEqual(["tmp"], os.listdir(directory))
                self.assertEqual([], os.listdir(temp))


    def interrupt_while_written(self, flags, signal_number, awaited):
        """Builds in a directory of its own and sends |signal_number| once
        the file named |awaited| (a suffix) appears there, that is once the
        build writes its table; returns the directory and the stderr. The
        input grows until the signal comes before the build is done."""
        for attempt in range(5):
            directory = tempfile.mkdtemp(dir=self.dir)
            temp = os.path.join(directory, "tmp")
            os.makedirs(temp)
            rng = random.Random(attempt)
            source = os.path.join(directory, "in.tsv")
            with open(source, "wb") as f:
                f.write(b"".join(b"k%09d\tv\n" % rng.randrange(10 ** 9)
                                 for _ in range(100000 << attempt)))
            process = subprocess.Popen(
                [PROGRAM, "build", "--batch_bytes=100000",
                 "--tmp_dir_and_prefix=" + os.path.join(temp, "batch")] + flags +
                [os.path.join(directory, "t.sst"), source],
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            self.addCleanup(process.kill)
            while process.poll() is None and not any(
                    name.endswith(awaited) for name in os.listdir(directory)):
                time.sleep(0.001)
            process.send_signal(signal_number)
            stderr = process.stderr.read().decode()
            process.stderr.close()
            returncode = process.wait()
            if "interrupted" not in stderr:
                continue  # the build was done first
            self.assertEqual(-signal_number, returncode)
            return directory, stderr
        self.fail("every build was done before the signal")

    def test_a_signal_while_the_table_is_written_leaves_nothing_behind(self):
        cases = [([], signal.SIGINT, "t.sst.sstmp"), ([], signal.SIGTERM, "t.sst.sstmp"),
                 ([], signal.SIGHUP, "t.sst.sstmp"), ([], signal.SIGPIPE, "t.sst.sstmp"),
                 # Once the first shard stands at its final path.
                 (["--shards=3"], signal.SIGTERM, "t.sst-00001-of-00003.sstmp")]
        for flags, signal_number, awaited in cases:
            with self.subTest(flags=flags, signal=signal_number):
                directory, stderr = self.interrupt_while_written(flags, signal_number, awaited)
                self.assertEqual("sstable: %s: interrupted; nothing was written\n" %
                                 os.path.join(directory, "t.sst"), stderr)
                self.assertEqual(["in.tsv", "tmp"], sorted(os.listdir(directory)))
                self.assertEqual([], os.listdir(os.path.join(directory, "tmp")))


class FullDiskTest(ToolTestCase):
    """A file system of 256 KiB mounted for the test, so a build fills it."""

    def setUp(self):
        super().setUp()
        self.disk = self.path("disk")
        os.makedirs(self.disk)
        if os.geteuid() != 0 or subprocess.run(
                ["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", self.disk],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            super().tearDown()
            self.skipTest("cannot mount a small file system here")
        self.mounted = True

    def tearDown(self):
        if getattr(self, "mounted", False):
            subprocess.run(["umount", "-l", self.disk], check=False)
        super().tearDown()

    def test_a_full_disk_is_named_with_its_file_and_cause(self):
        rng = random.Random(5)
        source = self.write("in.tsv", b"".join(
            b"%016x\t%064x\n" % (rng.getrandbits(64), rng.getrandbits(256))
            for _ in range(20000)))
        table = self.path("t.sst")
        on_disk = os.path.join(self.disk, "t.sst")
        cases = [
            # The table itself does not fit.
            (["--codec=none", on_disk, source], on_disk, on_disk + ".sstmp"),
            (["--sorted", "--codec=none", on_disk, "-"], on_disk, on_disk + ".sstmp"),
            # The intermediate tables fill the disk while input is read: the
            # build is to blame, not an input line.
            (["--batch_bytes=100000", "--tmp_dir_and_prefix=" + self.disk + "/b", table,
              source], table, self.disk + "/b"),
        ]
        with open(source, "rb") as f:
            data = f.read()
        for args, subject, written in cases:
            with self.subTest(args=args):
                stdin = b"\n".join(sorted(data.splitlines())) if "-" in args else None
                stderr = self.assert_fails(run("build", *args, stdin=stdin), 1,
                                           "sstable: %s: " % subject,
                                           ": No space left on device\n")
                self.assertIn(" " + written, stderr)
                self.assertNotIn("in.tsv:", stderr)
                self.assertEqual([], os.listdir(self.disk))
                self.assertFalse(os.path.exists(table))


class ProgressTest(ToolTestCase):
    def input_file(self):
        lines = b"".join(b"key%07d\tvalue %d\n" % (i, i) for i in range(200000))
        return self.write("in.txt", lines), len(lines)

    def test_progress_is_drawn_on_a_terminal(self):
        source, size = self.input_file()
        master, slave = pty.openpty()
        start = time.monotonic()
        process = subprocess.Popen([PROGRAM, "build", self.path("t.sst"), source],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=slave)
        os.close(slave)
        drawn = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal closed with the program
                break
            if not chunk:
                break
            drawn += chunk
        os.close(master)
        self.assertEqual(0, process.wait())
        elapsed = time.monotonic() - start
        text = drawn.decode()

        frames = [f for f in text.split("\r") if f.endswith("\x1b[K") and len(f) > 3]
        self.assertGreaterEqual(len(frames), 2, text)
        total = "%.1f MiB" % (size / 1048576)
        self.assertIn("  0%  0 B of " + total + "  0 pairs", frames[0])
        self.assertTrue(frames[0].startswith("[...."), frames[0])
        self.assertIn("100%  " + total + " of " + total + "  200,000 pairs", frames[-1])
        self.assertIn("merging into ", frames[-1])
        # At most four frames a second, besides the first and the last ones.
        self.assertLessEqual(len(frames), 4 * elapsed + 3)
        # The line is cleared, then the summary follows on a line of its own.
        self.assertRegex(text, r"\r\x1b\[Kbuilt \S+: 200,000 pairs from \S+in.txt \([\d.]+ MiB\) "
                               r"in .*\r?\n\Z")

    def test_no_progress_when_standard_error_is_a_file(self):
        source, _ = self.input_file()
        with open(self.path("stderr"), "w+b") as stderr:
            result = run("build", self.path("t.sst"), source, stderr=stderr)
            stderr.seek(0)
            text = stderr.read()
        self.assertEqual(0, result.returncode)
        self.assertNotIn(b"\r", text)
        self.assertNotIn(b"\x1b", text)
        self.assertEqual(1, text.count(b"\n"))
        self.assertTrue(text.startswith(b"built "), text)


if __name__ == "__main__":
    unittest.main()
