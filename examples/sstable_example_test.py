"""Runs the example program (the README's main job) and checks that it built
and read back its table. The program lies next to the library in the build
directory."""

import os
import subprocess
import tempfile
import unittest


class ExampleTest(unittest.TestCase):
    def test_builds_and_reads_back(self):
        program = os.path.join(os.path.dirname(os.environ["SSTABLE_LIBRARY"]), "sstable_example")
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "example.sst")
            run = subprocess.run([program, path], capture_output=True, text=True, timeout=300,
                                 check=False)
            self.assertEqual(0, run.returncode, run.stdout + run.stderr)
            self.assertIn("opened: 5000 entries", run.stdout)
            self.assertIn("scan from the first key: 5000 entries in ascending order", run.stdout)
            self.assertIn("all checks passed", run.stdout)
            self.assertTrue(os.path.isfile(path))
            self.assertFalse(os.path.exists(path + ".sstmp"))

            # Without its argument it explains itself and fails.
            run = subprocess.run([program], capture_output=True, text=True, timeout=60,
                                 check=False)
            self.assertEqual(2, run.returncode)
            self.assertIn("usage:", run.stderr)


if __name__ == "__main__":
    unittest.main()
