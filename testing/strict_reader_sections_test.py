"""Reads tables with the optional sections the way a reader that knows only
the file's layout does, decoding every block with the codec's own decoder.

The reader follows the trailer to the file info and the data index, ends
the index where the meta index begins, cuts the blocks by the index's
offsets and decodes each with Python's zlib and gzip modules or Debian's
python3-snappy and python3-lzo (the library's chunk framing: uncompressed
length, compressed length, raw stream; big-endian). It never looks into a
meta block, so the entry index, the key filter and stored-form blocks must
change nothing it sees. Tables are built by the Python package, which writes
the sections by default.
"""

import gzip
import os
import random
import shutil
import struct
import tempfile
import unittest
import zlib

import lzo
import snappy

from python_support import framed_chunks, preload_sanitizer_runtime

preload_sanitizer_runtime()

import sstable  # noqa: E402

CODECS = ["lzo", "zlib", "none", "gzip", "snappy"]


def decode(codec, stored):
    if codec == "none":
        return stored
    if codec == "zlib":
        return zlib.decompress(stored)
    if codec == "gzip":
        return gzip.decompress(stored) if stored else b""
    if codec == "snappy":
        return b"".join(snappy.uncompress(raw) for _, raw in framed_chunks(stored))
    return b"".join(lzo.decompress(raw, False, size) for size, raw in framed_chunks(stored))


def read_vint(data, at):
    first = struct.unpack_from("b", data, at)[0]
    if first >= -112:
        return first, at + 1
    negative = first < -120
    length = (-119 - first) if negative else (-111 - first)
    value = int.from_bytes(data[at + 1:at + length], "big")
    return (~value if negative else value), at + length


def strict_read(data, codec):
    """The table's pairs, read by its layout alone."""
    trailer = data[-60:]
    if trailer[:8] != b'TRABLK"$':
        raise ValueError("no trailer")
    info_offset, index_offset, _count, meta_offset = struct.unpack_from(">qqiq", trailer, 8)
    index_end = meta_offset if meta_offset >= 1 else len(data) - 60
    if data[index_offset:index_offset + 8] != b"IDXBLK)+":
        raise ValueError("no data index")
    offsets = []
    at = index_offset + 8
    while at < index_end:
        offset = struct.unpack_from(">q", data, at)[0]
        key_length, at = read_vint(data, at + 12)
        at += key_length
        offsets.append(offset)
    offsets.append(info_offset)
    pairs = []
    for begin, end in zip(offsets, offsets[1:]):
        plain = decode(codec, data[begin:end])
        if not plain:
            continue
        if plain[:8] != b"DATABLK*":
            raise ValueError("block at %d has no magic" % begin)
        at = 8
        while at < len(plain):
            key_length, value_length = struct.unpack_from(">ii", plain, at)
            at += 8
            pairs.append((plain[at:at + key_length],
                          plain[at + key_length:at + key_length + value_length]))
            at += key_length + value_length
    return pairs


class StrictReaderSectionsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sstable_strict_reader_test.")
        rng = random.Random(25)
        keys = sorted({b"key%08d" % rng.randrange(10 ** 8) for _ in range(3000)})
        # Half the keys with values no codec shrinks, half with values every
        # codec does: stored-form and compressed blocks in one table.
        self.pairs = [(k, bytes(rng.getrandbits(8) for _ in range(100)) if i < len(keys) // 2
                       else b"v" * 100) for i, k in enumerate(keys)]

    def tearDown(self):
        shutil.rmtree(self.dir)

    def build(self, name, codec, **options):
        path = os.path.join(self.dir, name)
        sstable.build(path, self.pairs, codec=codec, **options)
        with open(path, "rb") as f:
            return path, f.read()

    def test_tables_with_sections_read_identically(self):
        for codec in CODECS:
            for block_size in (256, 4096, 65536):
                with self.subTest(codec=codec, block_size=block_size):
                    path, data = self.build("with.sst", codec, block_size=block_size)
                    _, plain = self.build("without.sst", codec, block_size=block_size,
                                          entry_index_interval=0, key_filter_bits_per_key=0,
                                          stored_form_blocks=False)
                    self.assertIn(b"entry-index", data)
                    self.assertIn(b"key-filter.bloom512", data)
                    self.assertEqual(self.pairs, strict_read(data, codec))
                    self.assertEqual(self.pairs, strict_read(plain, codec))
                    with sstable.open(path) as table:
                        self.assertEqual(self.pairs, list(table))

    def test_stored_form_keeps_incompressible_tables_the_size_of_uncompressed_ones(self):
        rng = random.Random(7)
        self.pairs = [(b"key%012d" % i, bytes(rng.getrandbits(8) for _ in range(100)))
                      for i in range(4000)]
        _, none = self.build("none.sst", "none", block_size=65536)
        for codec in ("snappy", "zlib", "gzip", "lzo"):
            with self.subTest(codec=codec):
                _, data = self.build(codec + ".sst", codec, block_size=65536)
                self.assertEqual(self.pairs, strict_read(data, codec))
                # The stored forms' framing: a few bytes per 64 KiB block.
                self.assertLessEqual(len(data), len(none) * 1.001, (len(data), len(none)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
