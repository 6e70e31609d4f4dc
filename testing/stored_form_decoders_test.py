"""Decodes the library's stored-form blocks with the codecs' own decoders.

Debian's python3-snappy and python3-lzo read each chunk of the library's
framing (uncompressed length, compressed length, raw stream; big-endian), and
Python's zlib and gzip modules read the zlib and gzip forms, so a table whose
incompressible blocks are kept in stored form stays readable by any decoder
of its codec. STORED_FORM_TOOL names the program that writes the forms.
"""

import gzip
import os
import random
import subprocess
import sys
import unittest
import zlib

import lzo
import snappy

from python_support import framed_chunks

TOOL = os.environ.get("STORED_FORM_TOOL", "")

# Edges of the encodings and of both chunk sizes (snappy 218422, LZO 262144).
SIZES = [1, 3, 4, 18, 19, 60, 61, 238, 239, 273, 274, 65535, 65536, 70000,
         218422, 218423, 262144, 262145, 600000]


def stored(codec, data):
    return subprocess.run([TOOL, codec], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


class StoredFormDecodersTest(unittest.TestCase):

    def setUp(self):
        self.assertTrue(TOOL and os.access(TOOL, os.X_OK),
                        "STORED_FORM_TOOL must name the stored_form_tool program")
        self.rng = random.Random(25)

    def inputs(self):
        for size in SIZES:
            yield size, bytes(self.rng.getrandbits(8) for _ in range(size))

    def test_snappy(self):
        for size, data in self.inputs():
            with self.subTest(size=size):
                out = b"".join(snappy.uncompress(raw)
                               for _, raw in framed_chunks(stored("snappy", data)))
                self.assertEqual(data, out)

    def test_lzo(self):
        for size, data in self.inputs():
            with self.subTest(size=size):
                parts = []
                for length, raw in framed_chunks(stored("lzo", data)):
                    # Without python-lzo's own header the output size is given.
                    parts.append(lzo.decompress(raw, False, length))
                    self.assertEqual(length, len(parts[-1]))
                self.assertEqual(data, b"".join(parts))

    def test_zlib_and_gzip(self):
        for size, data in self.inputs():
            with self.subTest(size=size):
                self.assertEqual(data, zlib.decompress(stored("zlib", data)))
                self.assertEqual(data, gzip.decompress(stored("gzip", data)))
        self.assertEqual(b"", zlib.decompress(stored("zlib", b"")))
        self.assertEqual(b"", stored("gzip", b""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
