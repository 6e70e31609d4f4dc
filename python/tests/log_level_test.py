"""The minimum log level: chosen by the environment before the library's
first record, set from C and Python, WARNING by default in the package. The
library logs an INFO record for each class it registers while it loads,
which stays off standard error unless a level is chosen."""

import os
import subprocess
import sys
import textwrap
import unittest

import support

import sstable

REGISTRATION = "register instance FilePosix suc."
LIBRARY = os.environ["SSTABLE_LIBRARY"]


def run(code, **env_changes):
    """Runs |code| in a fresh interpreter; returns (stdout, stderr)."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    for name, value in env_changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            env=env, timeout=120, check=False)
    if result.returncode != 0:
        raise AssertionError(result.stderr)
    return result.stdout, result.stderr


LOAD_LIBRARY = "import ctypes, os; ctypes.CDLL(os.environ['SSTABLE_LIBRARY'])"


class EnvironmentLevelTest(unittest.TestCase):
    def test_environment_chooses_the_level_before_the_first_record(self):
        cases = [
            # SSTABLE_MIN_LOG_LEVEL, registration record shown, complaint
            (None, False, False),
            ("", False, False),
            ("INFO", True, False),
            ("WARNING", False, False),
            ("warning", False, False),
            ("1", False, False),
            ("FATAL", False, False),
            ("bogus", False, True),
            ("5", False, True),
        ]
        for value, shown, complaint in cases:
            with self.subTest(value=value):
                _, err = run(LOAD_LIBRARY, SSTABLE_MIN_LOG_LEVEL=value)
                self.assertEqual(shown, REGISTRATION in err, err)
                self.assertEqual(complaint, "SSTABLE_MIN_LOG_LEVEL=%s is not a log level" % value
                                 in err, err)


class PackageLevelTest(unittest.TestCase):
    def test_package_is_quiet_unless_asked(self):
        code = ("import os, sstable; print(sstable.get_log_level(), "
                "os.environ.get('SSTABLE_MIN_LOG_LEVEL'))")
        out, err = run(code, SSTABLE_MIN_LOG_LEVEL=None)
        self.assertNotIn(REGISTRATION, err)
        # The package's choice does not leak into child processes.
        self.assertEqual("WARNING None\n", out)
        out, err = run(code, SSTABLE_MIN_LOG_LEVEL="INFO")
        self.assertIn(REGISTRATION, err)
        self.assertEqual("INFO INFO\n", out)
        # Loaded by someone else first: the package still sets WARNING.
        out, _ = run(LOAD_LIBRARY + "; import sstable; print(sstable.get_log_level())",
                     SSTABLE_MIN_LOG_LEVEL=None)
        self.assertEqual("WARNING\n", out)

    def test_normal_use_writes_nothing_to_stderr(self):
        # Building, reading and merging, plain tables and a shard set, empty
        # ones too: no record reaches standard error, WARNING included.
        code = textwrap.dedent("""
            import os, shutil, sys, tempfile, sstable
            d = tempfile.mkdtemp()
            try:
                a, b, empty = (os.path.join(d, n) for n in ("a.sst", "b.sst", "e.sst"))
                sstable.build(a, {b"k%d" % i: b"v" for i in range(100)}, metadata={b"m": b"1"})
                sstable.build(b, [(b"x", b"y")], codec="none", checksums=False)
                sstable.build(empty, {})
                for path in (a, b, empty):
                    with sstable.open(path) as t:
                        len(t), list(t), t.get(b"k5"), b"x" in t, dict(t.metadata)
                set_id = sstable.make_set_id(os.path.join(d, "s"))
                for shard in range(3):
                    with sstable.ShardBuilder(os.path.join(d, "s"), shard, 3, set_id) as s:
                        s.add_many((k, b"v") for k in (b"k%d" % i for i in range(50))
                                   if sstable.shard_of(k, 3) == shard)
                with sstable.open_merged(os.path.join(d, "s-*")) as t:
                    len(t), list(t), t.get(b"k7")
                with sstable.open_merged([a, b, empty]) as t:
                    len(t), list(t), t.get(b"x"), t.get_many([b"k5", b"x", b"none"])
            finally:
                shutil.rmtree(d)
            """)
        for level in (None, "WARNING"):
            with self.subTest(level=level):
                _, err = run(code, SSTABLE_MIN_LOG_LEVEL=level)
                self.assertEqual("", err)

    def test_set_log_level(self):
        saved = sstable.get_log_level()
        try:
            for level, name in (("error", "ERROR"), (0, "INFO"), ("FATAL", "FATAL")):
                sstable.set_log_level(level)
                self.assertEqual(name, sstable.get_log_level())
            for bad in (5, -1, "loud", None, 1.0):
                with self.assertRaisesRegex(ValueError, "not a log level"):
                    sstable.set_log_level(bad)
            self.assertEqual("FATAL", sstable.get_log_level())
        finally:
            sstable.set_log_level(saved)


if __name__ == "__main__":
    unittest.main()
