"""Runs the example program (the README's main job) and checks that it built
and read back its table, and that it takes flags from its arguments, flag
files and the environment like any program built on the library: help, XML
help, version and flag dumps included. The program lies next to the library
in the build directory."""

import os
import re
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

PROGRAM = os.path.join(os.path.dirname(os.environ["SSTABLE_LIBRARY"]), "sstable_example")

USAGE = ("builds a table of --entries pairs at <output path>, reads it back and checks it\n"
         "  usage: sstable_example [flags] <output path>")

ENTRIES_HELP = ("    -entries (number of entries the table is built with (at least 3))\n"
                "      type: int32 default: 5000\n")


def run(*args, env=None):
    return subprocess.run([PROGRAM] + list(args), capture_output=True, text=True, timeout=300,
                          check=False, env=env)


class ExampleTest(unittest.TestCase):
    def test_builds_and_reads_back(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "example.sst")
            result = run(path)
            self.assertEqual(0, result.returncode, result.stdout + result.stderr)
            self.assertIn("opened: 5000 entries", result.stdout)
            self.assertIn("scan from the first key: 5000 entries in ascending order",
                          result.stdout)
            self.assertIn("all checks passed", result.stdout)
            self.assertTrue(os.path.isfile(path))
            self.assertFalse(os.path.exists(path + ".sstmp"))

            # Without its argument it explains itself and fails.
            result = run()
            self.assertEqual(2, result.returncode)
            self.assertIn("usage:", result.stderr)


class ExampleFlagsTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.table = os.path.join(self.directory.name, "t.sst")

    def tearDown(self):
        self.directory.cleanup()

    def write(self, name, text):
        path = os.path.join(self.directory.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def assert_built(self, result, entries):
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        self.assertIn("opened: %d entries" % entries, result.stdout)
        self.assertIn("all checks passed", result.stdout)

    def test_help_lists_every_flag_and_exits_with_zero(self):
        for args in (["--help"], ["-helpfull"], ["--help", "--nonesuch", self.table]):
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertTrue(result.stdout.startswith(
                    "sstable_example: " + USAGE + "\n\n  Flags from base/env.cc:\n"),
                                result.stdout)
                self.assertIn("\n\n\n  Flags from examples/sstable_example.cc:\n" + ENTRIES_HELP,
                              result.stdout)
                self.assertIn("  Flags from file/sstable/internal/sstable_builder.cc:\n",
                              result.stdout)
                self.assertNotIn("ERROR", result.stderr)
                self.assertFalse(os.path.exists(self.table))

    def test_helpshort_shows_the_program_s_own_flags(self):
        result = run("--helpshort")
        self.assertEqual(0, result.returncode)
        self.assertEqual("sstable_example: " + USAGE + "\n\n"
                         "  Flags from examples/sstable_example.cc:\n" + ENTRIES_HELP,
                         result.stdout)

    def test_helpxml_is_xml_of_every_flag(self):
        result = run("--helpxml", "--entries=7")
        self.assertEqual(0, result.returncode)
        root = ElementTree.fromstring(result.stdout)
        self.assertEqual("AllFlags", root.tag)
        self.assertEqual("sstable_example", root.findtext("program"))
        self.assertEqual(USAGE, root.findtext("usage"))
        flags = {}
        for flag in root.findall("flag"):
            self.assertEqual(["file", "name", "meaning", "default", "current", "type"],
                             [child.tag for child in flag])
            flags[flag.findtext("name")] = {child.tag: child.text or "" for child in flag}
        self.assertEqual({"file": "examples/sstable_example.cc", "name": "entries",
                          "meaning": "number of entries the table is built with (at least 3)",
                          "default": "5000", "current": "7", "type": "int32"},
                         flags["entries"])
        for name in ("flagfile", "fromenv", "tryfromenv", "undefok", "help", "helpxml", "version",
                     "flag_dump_file", "v", "is_unit_test", "codec",
                     "on_disk_sstable_block_cache"):
            self.assertIn(name, flags)

    def test_version_aligns_the_build_entries(self):
        result = run("--version")
        self.assertEqual(0, result.returncode)
        self.assertRegex(result.stdout,
                         r"\Alibsstable \d+\.\d+\.\d+\n"
                         r"compiler : GCC \S.*\n"
                         r"target   : examples/sstable_example\n"
                         r"(Release build \(NDEBUG #defined\)|"
                         r"Debug build \(NDEBUG not #defined\))\n\n\Z")

    def test_flag_dump_reads_back_as_a_flag_file(self):
        dump = os.path.join(self.directory.name, "flags.dump")
        result = run("--entries=40", "--flag_dump_file=" + dump)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual("", result.stdout)
        self.assertFalse(os.path.exists(self.table))
        with open(dump, encoding="utf-8") as f:
            text = f.read()
        separator = "#" * 80
        self.assertTrue(text.startswith("# binary:examples/sstable_example\n\n" + separator +
                                        "\n# filename: base/env.cc\n"), text)
        self.assertTrue(text.endswith("\n" + separator), text)
        self.assertIn(separator + "\n\n\n" + separator + "\n"
                      "# filename: examples/sstable_example.cc\n\n"
                      "# number of entries the table is built with (at least 3)\n"
                      "# type: int32\n# default: 5000\n--entries=40\n", text)
        self.assertIn("\n# default:\n--flag_dump_file=\n", text)
        self.assertNotIn("--flagfile", text)
        for line in text.split("\n"):
            self.assertTrue(line == "" or line.startswith("#") or line.startswith("--"), line)

        # The dump is a flag file that sets what was dumped.
        self.assert_built(run("--flagfile=" + dump, self.table), 40)

    def test_unwritable_dump_path_fails(self):
        path = os.path.join(self.directory.name, "no", "such", "dir", "dump")
        result = run("--flag_dump_file=" + path)
        self.assertEqual(1, result.returncode)
        self.assertTrue(result.stderr.endswith("can not write flag dump file: " + path + "\n"),
                        result.stderr)

    def test_flag_files_apply_to_this_program_s_sections(self):
        cases = [
            ("--entries=10\n", 10),
            ("--entries=10\nsome_other_tool\n--entries=20\n", 10),
            ("some_other_tool\n--entries=20\nsstable_example\n--entries=30\n", 30),
            ("# a comment\n\n  --entries=11\n--not_a_flag_here=1\n", 11),
        ]
        for text, entries in cases:
            with self.subTest(text=text):
                flagfile = self.write("flags", text)
                self.assert_built(run("--flagfile=" + flagfile, self.table), entries)
        # Arguments after the flag file override it.
        flagfile = self.write("flags", "--entries=10\n")
        self.assert_built(run("--flagfile=" + flagfile, "--entries=12", self.table), 12)

    def test_flags_from_the_environment(self):
        env = dict(os.environ, FLAGS_entries="15")
        self.assert_built(run("--fromenv=entries", self.table, env=env), 15)
        self.assert_built(run("--tryfromenv=entries", self.table, env=env), 15)
        env = dict(os.environ)
        env.pop("FLAGS_entries", None)
        self.assert_built(run("--tryfromenv=entries", self.table, env=env), 5000)
        result = run("--fromenv=entries", self.table, env=env)
        self.assertEqual(1, result.returncode)
        self.assertIn("ERROR: FLAGS_entries not found in environment\n", result.stderr)

    def test_bad_flags_fail_before_anything_is_built(self):
        cases = [
            (["--nonesuch"], "ERROR: unknown command line flag 'nonesuch'\n"),
            (["--entries=2"], "ERROR: failed validation of new value '2' for flag 'entries'\n"),
            (["--entries=many"], "ERROR: illegal value 'many' specified for int32 flag 'entries'\n"),
            (["--flagfile=" + os.path.join(self.directory.name, "absent")],
             os.path.join(self.directory.name, "absent") + ": No such file or directory\n"),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                result = run(*(args + [self.table]))
                self.assertEqual(1, result.returncode)
                self.assertTrue(result.stderr.endswith(error), result.stderr)
                self.assertEqual("", result.stdout)
                self.assertFalse(os.path.exists(self.table))
        self.assert_built(run("--undefok=nonesuch", "--nonesuch=1", self.table), 5000)


if __name__ == "__main__":
    unittest.main()
