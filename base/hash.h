// Hash functions: the 64-bit key fingerprint and its text forms, MurmurHash
// variants, FNV variants of 32, 64 and 128 bits, and a 128-bit content hash
// of HTML pages.
//
// Shard assignments, shard-set identifiers and temporary file names are
// derived from Fingerprint and stored in table files, so every function here
// must give the same value on every build, bit for bit. Multi-byte reads of
// input are little-endian; arithmetic is unsigned and wraps. Lengths are
// ints: inputs must be shorter than 2^31 bytes.
//
// Thread safety: every function is pure and may run on any thread.
#ifndef BASE_HASH_H_
#define BASE_HASH_H_

#include <stdint.h>

#include <string>

#include "base/string_piece.h"

namespace base {

// Seed of Fingerprint and Fingerprint32.
const uint64_t kFingerPrintSeed = 19820125;  // 0x12E6E5D

// A 128-bit digest is two uint64 values in native (little-endian) order, the
// low half first.
const int kFNV_128_DIGEST_SIZE = 16;
// The FNV 128-bit prime is 2^88 + 315; bit 88 is bit 24 of the third 32-bit
// word.
const uint64_t kFNV_128_PRIME_LOW = 315;
const int kFNV_128_PRIME_SHIFT = 24;

// MurmurHash64A(data, len, kFingerPrintSeed).
uint64_t Fingerprint(const StringPiece& s);
uint64_t Fingerprint(const void* data, int len);

// MurmurHash32A(data, len, kFingerPrintSeed).
uint32_t Fingerprint32(const StringPiece& s);
uint32_t Fingerprint32(const void* data, int len);

// Exactly 16 lower-case hexadecimal digits, zero-padded. The two-argument
// forms replace the content of |*out|.
std::string FingerprintToString(uint64_t fp);
void FingerprintToString(uint64_t fp, std::string* out);
// The same with upper-case digits A to F.
std::string FingerprintToUpperString(uint64_t fp);
void FingerprintToUpperString(uint64_t fp, std::string* out);

// The C library's unsigned base-16 conversion: leading white space, a sign and
// a "0x" prefix are accepted, parsing stops at the first non-hex character,
// no digits give 0, overflow gives the largest value, '-' negates modulo 2^64.
uint64_t StringToFingerprint(const std::string& s);

// MurmurHash2, 64-bit version for 64-bit platforms.
uint64_t MurmurHash64A(const void* data, int len, uint64_t seed);
uint64_t MurmurHash64A(const std::string& s, uint64_t seed);

// 32-bit MurmurHash2, except that the initial value is seed ^ (len * m)
// instead of seed ^ len. Stored values depend on that difference.
uint32_t MurmurHash32A(const void* data, int len, uint32_t seed);
uint32_t MurmurHash32A(const std::string& s, uint32_t seed);

// MurmurHash3_x86_32.
uint32_t MurmurHash3_32(const void* data, int len, uint32_t seed);
uint32_t MurmurHash3_32(const std::string& s, uint32_t seed);

// FNV-1 (multiply, then xor) of 32 and 64 bits. An empty input gives the
// offset basis.
uint32_t FNV32(const char* data, int len);
uint32_t FNV32(const std::string& s);
uint64_t FNV64(const char* data, int len);
uint64_t FNV64(const std::string& s);

// FNV-1a of 128 bits into |digest| (16 bytes), except that each input byte is
// taken as a signed char and sign-extended before the xor, so bytes from 0x80
// up give values of their own. A null pointer or a negative length is a
// fatal record; if the process continues, |digest| is left untouched.
void FNV128(const char* data, int len, void* digest);

// A 128-bit FNV128-style hash of what identifies an HTML page's content:
// page, title and script text without white space (digits only in titles and
// scripts) plus src/href values and meta-tag attributes; markup and style
// sheets are skipped. An empty input gives the FNV-128 offset basis.
void ContentHash(const char* data, int len, void* digest);

// |*out| = FingerprintToString of digest[0] (the low half) followed by that
// of digest[1]: 32 lower-case hexadecimal digits.
void ContentHashToString(const uint64_t* digest, std::string* out);

}  // namespace base

#endif  // BASE_HASH_H_
