"""Type-checks the Python package and the Python examples of the READMEs
with mypy in its strict mode (the configuration of python/pyproject.toml),
and checks that the check fails on code that misuses the package's types.

    typecheck_test.py          (needs mypy: Debian's python3-mypy)
"""

import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYTHON = os.path.join(ROOT, "python")
CONFIG = os.path.join(PYTHON, "pyproject.toml")

CACHE = None


def setUpModule():
    global CACHE
    CACHE = tempfile.TemporaryDirectory(prefix="sstable_typecheck.")


def tearDownModule():
    CACHE.cleanup()


def mypy(*paths):
    """(exit code, report) of mypy on |paths|, with the package of the
    source tree importable."""
    env = dict(os.environ, MYPYPATH=PYTHON)
    result = subprocess.run([sys.executable, "-m", "mypy", "--config-file", CONFIG,
                             "--cache-dir", CACHE.name, "--no-error-summary",
                             "--show-error-codes", *paths],
                            capture_output=True, text=True, env=env, cwd=ROOT, check=False)
    return result.returncode, result.stdout + result.stderr


def python_blocks(path):
    """The bodies of the ```python blocks of the Markdown file at |path|."""
    with open(path, encoding="utf-8") as f:
        return re.findall(r"^```python\n(.*?)^```$", f.read(), re.M | re.S)


def write(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


# Uses a caller of the package writes, each needing the annotations to be
# right: tables as read-only mappings, the views, the builders.
TYPED_USES = '''
from typing import Dict, Iterator, List, Mapping, Optional, Tuple

import sstable


def first_value(mapping: Mapping[bytes, bytes], key: bytes) -> Optional[bytes]:
    return mapping.get(key)


def uses(path: str, pairs: Dict[bytes, bytes], metadata: Dict[bytes, bytes]) -> None:
    sstable.build(path, {b"a": b"1"}, metadata={b"m": b"v"})
    sstable.build(path, pairs, metadata=metadata)
    sstable.build(path, sorted(pairs.items()))
    with sstable.Builder(path, codec="zlib") as builder:
        builder.add(b"k", bytearray(b"v"))
    with sstable.open(path) as table:
        value: bytes = table[b"k"]
        maybe: Optional[bytes] = first_value(table, b"k")
        fallback: bytes = table.get(b"x", b"")
        keys: List[bytes] = list(table.keys(start=b"a", reverse=True))
        descending: Iterator[Tuple[bytes, bytes]] = reversed(table)
        as_dict: Dict[bytes, bytes] = dict(table.items(stop=b"z"))
        count: int = len(table.prefix(b"k"))
        meta: bytes = table.metadata[b"m"]
        print(value, maybe, fallback, keys, descending, as_dict, count, meta,
              table.to_pandas(prefix=b"k"))
    with sstable.open_merged([path]) as merged:
        print(sorted(merged.values()))
'''

# Each line misuses a type; mypy must report every one.
MISUSES = {
    "table.get('key')": "call-overload",
    "sstable.build('t.sst', {b'k': 1})": "arg-type",
    "number: int = table[b'k']": "assignment",
    "table.items(start=5)": "arg-type",
    "sstable.Builder(3)": "arg-type",
    "sstable.shard_of(b'k', '8')": "arg-type",
}


class TypeCheckTest(unittest.TestCase):
    def test_package_passes_the_strict_check(self):
        code, report = mypy(os.path.join(PYTHON, "sstable"))
        self.assertEqual(0, code, report)

    def test_examples_pass_the_strict_check(self):
        blocks = python_blocks(os.path.join(ROOT, "README.md")) + python_blocks(
            os.path.join(PYTHON, "README.md"))
        self.assertTrue(blocks, "no Python examples found")
        with tempfile.TemporaryDirectory() as directory:
            paths = [write(directory, "example_%d.py" % i, body)
                     for i, body in enumerate(blocks)]
            paths.append(write(directory, "typed_uses.py", TYPED_USES))
            code, report = mypy(*paths)
        self.assertEqual(0, code, report)

    def test_misused_types_fail_the_check(self):
        lines = ["import sstable", "table = sstable.open('t.sst')"] + list(MISUSES)
        with tempfile.TemporaryDirectory() as directory:
            path = write(directory, "misuses.py", "\n".join(lines) + "\n")
            code, report = mypy(path)
        self.assertNotEqual(0, code, report)
        for number, (line, error_code) in enumerate(MISUSES.items(), start=3):
            with self.subTest(line=line):
                self.assertRegex(report, r"misuses\.py:%d: error: .*\[%s\]" %
                                 (number, re.escape(error_code)))


if __name__ == "__main__":
    try:
        import mypy as _  # noqa: F401
    except ImportError:
        sys.exit("typecheck_test.py needs mypy (Debian's python3-mypy)")
    unittest.main()
