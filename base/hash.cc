/*
 * Computes non-cryptographic hashes of byte buffers: Murmur variants for 32-bit and 64-bit values,
 * FNV for 32, 64 and 128 bits, and a 128-bit digest of an HTML page's content. The fingerprint
 * functions are Murmur calls with one fixed seed, plus conversion to and from hex text.
 * ContentHash scans the page once with a small state machine and feeds chosen bytes to the same
 * Fnv128State that FNV128 uses. That state starts at the offset basis, takes bytes in order
 * through Update, and is copied out by Write as 16 bytes, low half first. Changing a constant, a
 * step order or a skipping rule changes the resulting values, so they would no longer match ones
 * saved earlier.
 */
#include "base/hash.h"

#include <stdlib.h>
#include <string.h>

#include "base/logging.h"
#include "base/string_util.h"

namespace base {

namespace {

// Copying through memcpy lets |p| have any alignment, which the block loops need because callers
// may pass any address.
inline uint64_t Load64(const unsigned char* p) {
  uint64_t v;
  memcpy(&v, p, sizeof(v));  // x86-64 is little-endian
  return v;
}

inline uint32_t Load32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

// |r| must stay within 1..31, since a shift by 32 is undefined; the callers here use 13 and 15.
inline uint32_t Rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// The 128-bit FNV state as four 64-bit words holding 32-bit limbs, least
// significant first. Only W3 is left unreduced: its excess bits fall off when
// the digest is assembled.
class Fnv128State {
 public:
  // The standard 128-bit FNV offset basis, cut into 32-bit limbs with the top one in w3_. It is
  // also the digest of empty input.
  Fnv128State() : w0_(0x6295C58DULL), w1_(0x62B82175ULL), w2_(0x07BB0142ULL), w3_(0x6C62272EULL) {}

  void Update(char byte) {
    // Stored digests rely on the signed widening of bytes 0x80..0xFF, which
    // carries into the upper limbs; plain FNV-1a would xor the low byte only.
    const uint64_t s = static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(byte)));
    w0_ ^= s;
    // The standard prime is 2^88 + 0x13B, so the product splits into a small multiplication of
    // each limb and a shifted copy. As 88 is 64 + 24, the shifted copy of w0_ lands in limb 2 and
    // that of w1_ in limb 3; those of w2_ and w3_ fall beyond bit 127.
    uint64_t t0 = w0_ * kFNV_128_PRIME_LOW;
    uint64_t t1 = w1_ * kFNV_128_PRIME_LOW;
    uint64_t t2 = w2_ * kFNV_128_PRIME_LOW;
    uint64_t t3 = w3_ * kFNV_128_PRIME_LOW;
    // These two lines need the old w0_ and w1_, so they must run before either limb is overwritten
    // below.
    t2 += w0_ << kFNV_128_PRIME_SHIFT;
    t3 += w1_ << kFNV_128_PRIME_SHIFT;
    // Carries move upwards one limb at a time: t1 must receive t0's carry before its own upper
    // half is passed to t2.
    t1 += t0 >> 32;
    w0_ = t0 & 0xFFFFFFFFULL;
    t2 += t1 >> 32;
    w1_ = t1 & 0xFFFFFFFFULL;
    w3_ = t3 + (t2 >> 32);
    w2_ = t2 & 0xFFFFFFFFULL;
  }

  void Write(void* digest) const {
    const uint64_t halves[2] = {(w1_ << 32) | w0_, (w3_ << 32) | w2_};
    memcpy(digest, halves, sizeof(halves));
  }

 private:
  // Between updates w0_, w1_ and w2_ are below 2^32, which lets Write join them with a plain OR.
  uint64_t w0_, w1_, w2_, w3_;
};

// Scanning states of ContentHash.
enum ContentState {
  kInTag = 0,
  kInScript = 1,
  kInTitle = 2,
  kInText = 3,
  kInStyle = 4,
};

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// True when the bytes at |p| spell |name| (lower case), ignoring ASCII case.
// The caller has checked that strlen(name) bytes are there.
bool NameAt(const char* p, const char* name) {
  // A mismatch ends the comparison at once. Only a prefix is compared, so the byte after the name
  // is not looked at.
  for (; *name != '\0'; ++p, ++name) {
    if (LowerAscii(*p) != *name) return false;
  }
  return true;
}

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool IsQuote(char c) { return c == '"' || c == '\''; }

// Returns the position of the first '>' at or after |i|, or |len|.
int FindClose(const char* data, int i, int len) {
  while (i < len && data[i] != '>') ++i;
  return i;
}

}  // namespace

uint64_t Fingerprint(const StringPiece& s) {
  return MurmurHash64A(s.data(), static_cast<int>(s.size()), kFingerPrintSeed);
}

uint64_t Fingerprint(const void* data, int len) { return MurmurHash64A(data, len, kFingerPrintSeed); }

uint32_t Fingerprint32(const StringPiece& s) {
  return MurmurHash32A(s.data(), static_cast<int>(s.size()), static_cast<uint32_t>(kFingerPrintSeed));
}

uint32_t Fingerprint32(const void* data, int len) {
  return MurmurHash32A(data, len, static_cast<uint32_t>(kFingerPrintSeed));
}

std::string FingerprintToString(uint64_t fp) {
  std::string out;
  FingerprintToString(fp, &out);
  return out;
}

void FingerprintToString(uint64_t fp, std::string* out) {
  Int64ToHexString(static_cast<int64_t>(fp), out);
}

std::string FingerprintToUpperString(uint64_t fp) {
  std::string out;
  FingerprintToUpperString(fp, &out);
  return out;
}

void FingerprintToUpperString(uint64_t fp, std::string* out) {
  FingerprintToString(fp, out);
  StringToUpperASCII(out);
}

// Parsing stops at the first character that is not a hex digit. Text without leading hex digits
// gives 0, the same as a real fingerprint of 0, and a value over 64 bits gives the maximum.
uint64_t StringToFingerprint(const std::string& s) { return strtoull(s.c_str(), NULL, 16); }

uint64_t MurmurHash64A(const void* data, int len, uint64_t seed) {
  const uint64_t m = 0xC6A4A7935BD1E995ULL;
  const int r = 47;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // The length goes into the starting value, so inputs that differ only in trailing zero bytes
  // start from different states.
  uint64_t h = seed ^ (static_cast<uint64_t>(static_cast<int64_t>(len)) * m);

  const int blocks = len / 8;
  for (int i = 0; i < blocks; ++i, p += 8) {
    uint64_t k = Load64(p);
    k *= m;
    k ^= k >> r;
    k *= m;
    h ^= k;
    h *= m;
  }

  // |p| now points just past the last full block. With len 11, one block is consumed and case 3
  // folds in bytes 8 to 10, lowest byte first. A remainder of 0 skips the extra multiplication.
  switch (len & 7) {
    case 7: h ^= uint64_t(p[6]) << 48; [[fallthrough]];
    case 6: h ^= uint64_t(p[5]) << 40; [[fallthrough]];
    case 5: h ^= uint64_t(p[4]) << 32; [[fallthrough]];
    case 4: h ^= uint64_t(p[3]) << 24; [[fallthrough]];
    case 3: h ^= uint64_t(p[2]) << 16; [[fallthrough]];
    case 2: h ^= uint64_t(p[1]) << 8; [[fallthrough]];
    case 1:
      h ^= uint64_t(p[0]);
      h *= m;
  }

  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return h;
}

uint64_t MurmurHash64A(const std::string& s, uint64_t seed) {
  return MurmurHash64A(s.data(), static_cast<int>(s.size()), seed);
}

uint32_t MurmurHash32A(const void* data, int len, uint32_t seed) {
  const uint32_t m = 0x5BD1E995U;
  const int r = 24;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint32_t h = seed ^ (static_cast<uint32_t>(len) * m);

  // |len| is counted down here, so the switch below sees the 0 to 3 leftover bytes; the original
  // length was already mixed into |h|.
  while (len >= 4) {
    uint32_t k = Load32(p);
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    p += 4;
    len -= 4;
  }

  switch (len) {
    case 3: h ^= uint32_t(p[2]) << 16; [[fallthrough]];
    case 2: h ^= uint32_t(p[1]) << 8; [[fallthrough]];
    case 1:
      h ^= uint32_t(p[0]);
      h *= m;
  }

  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

uint32_t MurmurHash32A(const std::string& s, uint32_t seed) {
  return MurmurHash32A(s.data(), static_cast<int>(s.size()), seed);
}

uint32_t MurmurHash3_32(const void* data, int len, uint32_t seed) {
  const uint32_t c1 = 0xCC9E2D51U;
  const uint32_t c2 = 0x1B873593U;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint32_t h = seed;

  const int blocks = len / 4;
  for (int i = 0; i < blocks; ++i, p += 4) {
    uint32_t k = Load32(p);
    k *= c1;
    k = Rotl32(k, 15);
    k *= c2;
    h ^= k;
    h = Rotl32(h, 13);
    h = h * 5 + 0xE6546B64U;
  }

  // Tail bytes are gathered in |k| and scrambled like a block, but |h| does not get the rotate and
  // multiply-add step.
  uint32_t k = 0;
  switch (len & 3) {
    case 3: k ^= uint32_t(p[2]) << 16; [[fallthrough]];
    case 2: k ^= uint32_t(p[1]) << 8; [[fallthrough]];
    case 1:
      k ^= uint32_t(p[0]);
      k *= c1;
      k = Rotl32(k, 15);
      k *= c2;
      h ^= k;
  }

  // Length is mixed in last here, unlike in the other Murmur functions. Empty input with seed 0
  // therefore stays 0 through the final mixing.
  h ^= static_cast<uint32_t>(len);
  h ^= h >> 16;
  h *= 0x85EBCA6BU;
  h ^= h >> 13;
  h *= 0xC2B2AE35U;
  h ^= h >> 16;
  return h;
}

uint32_t MurmurHash3_32(const std::string& s, uint32_t seed) {
  return MurmurHash3_32(s.data(), static_cast<int>(s.size()), seed);
}

namespace {

// FNV-1: multiply, then fold in the byte.
template <typename UINT>
UINT Fnv1(const char* data, int len, UINT offset_basis, UINT prime) {
  UINT h = offset_basis;
  for (int i = 0; i < len; ++i) {
    h *= prime;
    // The cast keeps bytes 0x80..0xFF from being sign-extended, so only the low eight bits of |h|
    // change, unlike in Fnv128State::Update.
    h ^= static_cast<unsigned char>(data[i]);
  }
  return h;
}

}  // namespace

uint32_t FNV32(const char* data, int len) {
  return Fnv1<uint32_t>(data, len, 0x811C9DC5U, 16777619U);
}

uint32_t FNV32(const std::string& s) { return FNV32(s.data(), static_cast<int>(s.size())); }

uint64_t FNV64(const char* data, int len) {
  return Fnv1<uint64_t>(data, len, 0xCBF29CE484222325ULL, 0x100000001B3ULL);
}

uint64_t FNV64(const std::string& s) { return FNV64(s.data(), static_cast<int>(s.size())); }

void FNV128(const char* data, int len, void* digest) {
  if (data == NULL || digest == NULL || len < 0) {
    LOG(FATAL) << "Invalid parameter! fnv128 returned.";
    return;
  }
  // A zero |len| is accepted and writes the offset basis. |digest| needs room for 16 bytes.
  Fnv128State state;
  for (int i = 0; i < len; ++i) state.Update(data[i]);
  state.Write(digest);
}

void ContentHash(const char* data, int len, void* digest) {
  Fnv128State h;
  int state = kInText;
  int i = 0;
  // Hashes a byte only where text counts: scripts, titles and page text.
  auto hash_in_text = [&](char c) {
    if (state == kInScript || state == kInTitle || state == kInText) h.Update(c);
  };
  while (i < len) {
    const char c = data[i];
    // Digits count only in scripts and titles, so page text "12 items" and "34 items" hashes
    // alike. Blanks are dropped in the same way below.
    if (c >= '0' && c <= '9') {
      if (state == kInScript || state == kInTitle) h.Update(c);
      ++i;
    } else if (IsBlank(c)) {
      ++i;
    } else if (c == '>') {
      if (state == kInTag) state = kInText;
      ++i;
    } else if (c == '<' && i < len - 1 && data[i + 1] == '/') {
      if (state == kInScript || state == kInTitle || state == kInStyle) {
        const int n = i + 1;
        // |n| is the index of the slash. The bound keeps the name and one byte after it inside the
        // buffer; for short input len - 7 is negative and the test simply fails.
        if (n < len - 7 && NameAt(data + n + 1, "script")) {
          state = kInTag;
          // For "</script>" at 0, n is 1 and the scan resumes at 8, the '>', which then moves
          // kInTag to kInText.
          i = n + 7;
        } else if (state == kInStyle && n < len - 6 && NameAt(data + n + 1, "style")) {
          state = kInTag;
          i = n + 6;
        } else if (state == kInTitle && n < len - 6 && NameAt(data + n + 1, "title")) {
          state = kInTag;
          i = n + 6;
        } else {
          // Not a recognised closing tag, so just the "</" is skipped and the state stays.
          i = n + 1;
        }
      } else {
        // Without a '>' this gives len + 1, which ends the main loop.
        i = FindClose(data, i, len) + 1;
        state = kInText;
      }
    } else if (c == '<') {
      if (i < len - 7 && NameAt(data + i + 1, "script")) {
        // Attributes of the opening tag are passed over, so a script's src value is not hashed.
        i = FindClose(data, i + 6, len) + 1;
        state = kInScript;
      } else if (i < len - 6 && NameAt(data + i + 1, "style")) {
        i = FindClose(data, i + 5, len) + 1;
        state = kInStyle;
      } else if (state != kInScript && i < len - 6 && NameAt(data + i + 1, "title")) {
        i = FindClose(data, i + 5, len) + 1;
        state = kInTitle;
      } else if (state != kInScript && i < len - 5 && NameAt(data + i + 1, "meta")) {
        state = kInText;
        // Unlike page text, digits in a meta tag are hashed.
        for (i += 5; i < len && data[i] != '>'; ++i) {
          const char m = data[i];
          if (!IsBlank(m) && m != '"' && m != '/') h.Update(m);
        }
        ++i;
      } else {
        // Inside a script, style or title a stray '<' is dropped without leaving that state.
        if (state == kInTag || state == kInText) state = kInTag;
        ++i;
      }
    } else if ((c == 'h' || c == 'H') && state == kInTag && i < len - 6 && i > 0 &&
               (data[i - 1] == ' ' || data[i - 1] == '\n' || data[i - 1] == '\r') &&
               NameAt(data + i + 1, "ref") && data[i + 4] == '=' && IsQuote(data[i + 5])) {
      // Link targets are hashed byte by byte, digits and blanks included, up to the next quote of
      // either kind. The 6 skips "href=" and the opening quote.
      for (i += 6; i < len && !IsQuote(data[i]); ++i) h.Update(data[i]);
      ++i;
    } else if ((c == 's' || c == 'S') && state == kInTag && i < len - 5 && i > 0 &&
               (data[i - 1] == ' ' || data[i - 1] == '\n' || data[i - 1] == '\r') &&
               NameAt(data + i + 1, "rc") && data[i + 3] == '=' && IsQuote(data[i + 4])) {
      for (i += 5; i < len && !IsQuote(data[i]); ++i) h.Update(data[i]);
      ++i;
    } else {
      hash_in_text(c);
      ++i;
    }
  }
  h.Write(digest);
}

// |digest| is read as two 64-bit words in the order Write stored them, so the low half is printed
// first.
void ContentHashToString(const uint64_t* digest, std::string* out) {
  *out = FingerprintToString(digest[0]) + FingerprintToString(digest[1]);
}

}  // namespace base
