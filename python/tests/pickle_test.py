"""Tables pickled in one interpreter and unpickled in a fresh one, from
another working directory: single tables, merged files and patterns, and
what happens when the file has gone."""

import copy
import os
import pickle
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

import support  # noqa: F401

import sstable

# Reads a pickled table from standard input and prints what it holds.
UNPICKLE = textwrap.dedent("""
    import pickle, sys
    import sstable
    try:
        table = pickle.loads(sys.stdin.buffer.read())
    except sstable.Error as error:
        print(type(error).__name__)
        sys.exit(0)
    with table:
        print(table.path)
        print(list(table))
        print(table.metadata.get(b"m"))
    """)


class PickleTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sstable_py_pickle_test.")
        self.elsewhere = tempfile.mkdtemp(prefix="sstable_py_pickle_elsewhere.")
        self.addCleanup(shutil.rmtree, self.dir)
        self.addCleanup(shutil.rmtree, self.elsewhere)
        saved = os.getcwd()
        # Tables are opened by relative paths: the pickle must not depend on
        # the directory it was made in.
        os.chdir(self.dir)
        self.addCleanup(os.chdir, saved)
        self.pairs = [(b"\x00k", b"\xff"), (b"a", b"1"), (b"b", b"")]
        sstable.build("t.sst", self.pairs, metadata={b"m": b"meta"})

    def unpickled(self, data):
        """The output of UNPICKLE on |data|, in a fresh interpreter elsewhere."""
        result = subprocess.run([sys.executable, "-c", UNPICKLE], input=data,
                                capture_output=True, cwd=self.elsewhere, check=False)
        self.assertEqual(0, result.returncode, result.stderr.decode(errors="replace"))
        return result.stdout.decode().splitlines()

    def test_a_table_reopens(self):
        with sstable.open("t.sst") as table:
            data = pickle.dumps(table)
        # Closed here; the pickle still opens it.
        self.assertEqual([os.path.join(self.dir, "t.sst"), repr(self.pairs), "b'meta'"],
                         self.unpickled(data))
        # Every protocol, and a copy, reopen it in this process too.
        with sstable.open("t.sst") as table:
            for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
                with self.subTest(protocol=protocol), \
                        pickle.loads(pickle.dumps(table, protocol)) as again:
                    self.assertEqual(self.pairs, list(again))
                    self.assertFalse(again.closed)
            with copy.copy(table) as copied:
                self.assertIsNot(table, copied)
                self.assertEqual(table, copied)

    def test_merged_tables_reopen_from_paths_and_patterns(self):
        others = [(b"c", b"3"), (b"d", b"4")]
        os.mkdir("parts")
        sstable.build(os.path.join("parts", "part-1"), others[:1])
        sstable.build(os.path.join("parts", "part-2"), others[1:])
        sstable.build("loose", [(b"e", b"5")])
        merged = sorted(self.pairs + others + [(b"e", b"5")])
        cases = [
            ["t.sst", "parts/part-*", "loose"],
            ["t.sst", "parts/part-[1], parts/part-2", "lo?se"],
        ]
        for items in cases:
            with self.subTest(items=items):
                with sstable.open_merged(items) as table:
                    data = pickle.dumps(table)
                lines = self.unpickled(data)
                self.assertEqual(repr(merged), lines[1])
        os.chdir("parts")
        with sstable.open_merged("part-*") as table:
            data = pickle.dumps(table)
        self.assertEqual(repr(others), self.unpickled(data)[1])

    def test_open_options_are_kept(self):
        with sstable.open("t.sst", require_checksums=True) as table:
            data = pickle.dumps(table)
        # The file is replaced by one without checksums, which the option
        # refuses.
        sstable.build("t.sst", self.pairs, checksums=False)
        self.assertEqual(["Error"], self.unpickled(data))

    def test_a_missing_file_fails_the_unpickling(self):
        with sstable.open("t.sst") as table:
            data = pickle.dumps(table)
        os.remove("t.sst")
        self.assertEqual(["NotFoundError"], self.unpickled(data))


if __name__ == "__main__":
    unittest.main()
