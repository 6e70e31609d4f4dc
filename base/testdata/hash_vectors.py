#!/usr/bin/env python3
"""Prints the expected values used by base/hash_test.cc.

Written from the algorithm descriptions, independently of the C++ code, and
run by hand once; the output is pasted into the test. Not part of the build.
"""

M64 = (1 << 64) - 1
M32 = (1 << 32) - 1


def murmur64a(data, seed):
    m, r = 0xC6A4A7935BD1E995, 47
    h = (seed ^ ((len(data) * m) & M64)) & M64
    nblocks = len(data) // 8
    for b in range(nblocks):
        k = int.from_bytes(data[8 * b:8 * b + 8], "little")
        k = (k * m) & M64
        k ^= k >> r
        k = (k * m) & M64
        h ^= k
        h = (h * m) & M64
    tail = data[8 * nblocks:]
    if tail:
        for j, t in enumerate(tail):
            h ^= t << (8 * j)
        h = (h * m) & M64
    h ^= h >> r
    h = (h * m) & M64
    h ^= h >> r
    return h


def murmur2_32(data, h):
    # The MurmurHash2 rounds and finish from the initial value |h|.
    m, r = 0x5BD1E995, 24
    nblocks = len(data) // 4
    for b in range(nblocks):
        k = int.from_bytes(data[4 * b:4 * b + 4], "little")
        k = (k * m) & M32
        k ^= k >> r
        k = (k * m) & M32
        h = (h * m) & M32
        h ^= k
    tail = data[4 * nblocks:]
    if tail:
        for j, t in enumerate(tail):
            h ^= t << (8 * j)
        h = (h * m) & M32
    h ^= h >> 13
    h = (h * m) & M32
    h ^= h >> 15
    return h


def murmur32a(data, seed):
    return murmur2_32(data, (seed ^ ((len(data) * 0x5BD1E995) & M32)) & M32)


def murmur2_standard(data, seed):
    # Plain MurmurHash2 (initial value seed ^ len), to show the difference.
    return murmur2_32(data, (seed ^ len(data)) & M32)


def rotl32(x, r):
    return ((x << r) | (x >> (32 - r))) & M32


def murmur3_32(data, seed):
    c1, c2 = 0xCC9E2D51, 0x1B873593
    h = seed & M32
    nblocks = len(data) // 4
    for b in range(nblocks):
        k = int.from_bytes(data[4 * b:4 * b + 4], "little")
        k = (k * c1) & M32
        k = rotl32(k, 15)
        k = (k * c2) & M32
        h ^= k
        h = rotl32(h, 13)
        h = (h * 5 + 0xE6546B64) & M32
    tail = data[4 * nblocks:]
    if tail:
        k = int.from_bytes(tail, "little")
        k = (k * c1) & M32
        k = rotl32(k, 15)
        k = (k * c2) & M32
        h ^= k
    h ^= len(data)
    h ^= h >> 16
    h = (h * 0x85EBCA6B) & M32
    h ^= h >> 13
    h = (h * 0xC2B2AE35) & M32
    h ^= h >> 16
    return h


def fnv1_32(data):
    h = 0x811C9DC5
    for b in data:
        h = (h * 16777619) & M32
        h ^= b
    return h


def fnv1_64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = (h * 0x100000001B3) & M64
        h ^= b
    return h


FNV128_BASIS = 0x6C62272E07BB014262B821756295C58D
FNV128_PRIME = (1 << 88) + 0x13B


def fnv1a_128_bigint(data):
    # Textbook FNV-1a 128 on Python integers; equals the word-wise version
    # below for bytes under 0x80.
    h = FNV128_BASIS
    for b in data:
        h ^= b
        h = (h * FNV128_PRIME) % (1 << 128)
    return h


def fnv128_words(data):
    # The word-wise update with signed widening of each byte.
    w = [0x6295C58D, 0x62B82175, 0x07BB0142, 0x6C62272E]
    for b in data:
        s = b if b < 0x80 else (b - 256) & M64
        w[0] ^= s
        t0 = (w[0] * 315) & M64
        t1 = (w[1] * 315) & M64
        t2 = (w[2] * 315) & M64
        t3 = (w[3] * 315) & M64
        t2 = (t2 + ((w[0] << 24) & M64)) & M64
        t3 = (t3 + ((w[1] << 24) & M64)) & M64
        t1 = (t1 + (t0 >> 32)) & M64
        w[0] = t0 & M32
        t2 = (t2 + (t1 >> 32)) & M64
        w[1] = t1 & M32
        w[3] = (t3 + (t2 >> 32)) & M64
        w[2] = t2 & M32
    low = ((w[1] << 32) | w[0]) & M64
    high = ((w[3] << 32) | w[2]) & M64
    return low, high


# The 17-byte pattern whose prefixes cover every tail length; it holds bytes
# from 0x80 up so unsigned tail handling and sign widening are exercised.
PATTERN = bytes((0x5B + 37 * i) & 0xFF for i in range(17))


def main():
    for s in [b"", b"a", b"abc", b"foobar", b"hello world"]:
        assert fnv128_words(s) == (fnv1a_128_bigint(s) & M64, fnv1a_128_bigint(s) >> 64)
    print("// pattern:", PATTERN.hex())
    print("// len, Fingerprint, Fingerprint32, MurmurHash64A(seed 0x9747b28c),"
          " MurmurHash3_32(seed 0x9747b28c), FNV32, FNV64, FNV128 low, FNV128 high")
    for n in range(18):
        d = PATTERN[:n]
        lo, hi = fnv128_words(d)
        print("    {%d, 0x%016xULL, 0x%08xU, 0x%016xULL, 0x%08xU, 0x%08xU, 0x%016xULL, 0x%016xULL, 0x%016xULL}," %
              (n, murmur64a(d, 19820125), murmur32a(d, 19820125), murmur64a(d, 0x9747B28C),
               murmur3_32(d, 0x9747B28C), fnv1_32(d), fnv1_64(d), lo, hi))
    print("// MurmurHash32A vs plain MurmurHash2 of 'abcd', seed 0:",
          "0x%08x 0x%08x" % (murmur32a(b"abcd", 0), murmur2_standard(b"abcd", 0)))
    for s in [b"", b"a", b"foobar"]:
        print("// FNV-1a 128 %r: %032x" % (s, fnv1a_128_bigint(s)))
    print("// FNV128 of ff: %016x %016x" % fnv128_words(b"\xff"))
    print("// FNV128 of 'a\\x80': %016x %016x / plain %032x" % (fnv128_words(b"a\x80") + (fnv1a_128_bigint(b"a\x80"),)))
    for s, seed in [(b"", 0), (b"", 1), (b"", 0xFFFFFFFF), (b"\0\0\0\0", 0), (b"aaaa", 0x9747B28C),
                    (b"Hello, world!", 0x9747B28C), (b"The quick brown fox jumps over the lazy dog", 0x9747B28C)]:
        print("// MurmurHash3_32 %r seed %x: %08x" % (s, seed, murmur3_32(s, seed)))
    for s in [b"", b"a", b"foobar"]:
        print("// FNV-1 %r: %08x %016x" % (s, fnv1_32(s), fnv1_64(s)))


if __name__ == "__main__":
    main()
