#include "util/compression/stored_form.h"

#include <string.h>
#include <zlib.h>

#include <algorithm>

#include "base/logging.h"
#include "util/compression/compression.h"
#include "util/compression/lzo_compression.h"
#include "util/compression/snappy_compression.h"

namespace util {

namespace {

// A stored deflate block holds at most this many bytes (its LEN is 16 bits).
const size_t kMaxStoredDeflate = 65535;
const size_t kFrameHeader = 8;

void AppendBigEndian32(uint32_t v, std::string* out) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
  out->append(b, 4);
}

void AppendLittleEndian32(uint32_t v, std::string* out) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8),
                     static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  out->append(b, 4);
}

uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint32_t LittleEndian32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// zlib's checksum functions take 32-bit lengths.
uLong Adler32Of(const std::vector<base::StringPiece>& pieces) {
  uLong sum = adler32(0L, Z_NULL, 0);
  for (const base::StringPiece& p : pieces) {
    sum = adler32_z(sum, reinterpret_cast<const Bytef*>(p.data()), p.size());
  }
  return sum;
}

uLong Crc32Of(const std::vector<base::StringPiece>& pieces) {
  uLong sum = crc32(0L, Z_NULL, 0);
  for (const base::StringPiece& p : pieces) {
    sum = crc32_z(sum, reinterpret_cast<const Bytef*>(p.data()), p.size());
  }
  return sum;
}

// ---------------------------------------------------------------- deflate

// Stored deflate blocks, the last one final; an empty input is one empty
// final block, since a deflate stream needs at least one block.
void AppendStoredDeflate(const char* data, size_t size, std::string* out) {
  size_t done = 0;
  do {
    const size_t n = std::min(size - done, kMaxStoredDeflate);
    const bool final = done + n == size;
    // Three header bits (final, type 00) padded to the byte boundary.
    out->push_back(final ? 1 : 0);
    const char lengths[4] = {static_cast<char>(n), static_cast<char>(n >> 8),
                             static_cast<char>(~n), static_cast<char>(~n >> 8)};
    out->append(lengths, 4);
    out->append(data + done, n);
    done += n;
  } while (done < size);
}

// Reads stored deflate blocks from |*at| to the final one. Any other block
// type is not stored form (its bits need inflating, and later blocks need
// not start on a byte boundary).
bool ParseStoredDeflate(const unsigned char** at, const unsigned char* end,
                        std::vector<base::StringPiece>* pieces) {
  const unsigned char* p = *at;
  for (;;) {
    if (end - p < 5) return false;
    const unsigned char header = p[0];
    // Bits 1-2 are the block type; bits 3-7 pad to the byte and are ignored
    // by inflate.
    if ((header & 0x06) != 0) return false;
    const unsigned length = p[1] | (unsigned{p[2]} << 8);
    const unsigned complement = p[3] | (unsigned{p[4]} << 8);
    if ((length ^ 0xFFFFu) != complement) return false;
    p += 5;
    if (static_cast<size_t>(end - p) < length) return false;
    if (length > 0) pieces->push_back(base::StringPiece(reinterpret_cast<const char*>(p), length));
    p += length;
    if (header & 1) break;
  }
  *at = p;
  return true;
}

void EncodeZlib(const char* data, size_t size, std::string* out) {
  // CMF 78: deflate with a 32 KiB window; FLG 01: no dictionary, fastest
  // level, and 0x7801 a multiple of 31 as the header check requires.
  out->push_back(0x78);
  out->push_back(0x01);
  AppendStoredDeflate(data, size, out);
  AppendBigEndian32(static_cast<uint32_t>(adler32_z(adler32(0L, Z_NULL, 0),
                                                    reinterpret_cast<const Bytef*>(data), size)),
                    out);
}

bool ParseZlib(const unsigned char* p, const unsigned char* end, bool verify,
               std::vector<base::StringPiece>* pieces) {
  if (end - p < 2) return false;
  const unsigned cmf = p[0];
  const unsigned flg = p[1];
  // What inflate accepts: deflate, a window of at most 32 KiB, a valid
  // header check, and no preset dictionary.
  if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20)) {
    return false;
  }
  p += 2;
  if (!ParseStoredDeflate(&p, end, pieces)) return false;
  if (end - p != 4) return false;
  return !verify || BigEndian32(p) == static_cast<uint32_t>(Adler32Of(*pieces));
}

const size_t kGzipHeader = 10;

void EncodeGzip(const char* data, size_t size, std::string* out) {
  // The gzip codec writes nothing at all for an empty input.
  if (size == 0) return;
  // Magic, deflate, no flags, no time, no extra flags, Unix.
  const char header[kGzipHeader] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
  out->append(header, kGzipHeader);
  AppendStoredDeflate(data, size, out);
  AppendLittleEndian32(
      static_cast<uint32_t>(crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data), size)),
      out);
  AppendLittleEndian32(static_cast<uint32_t>(size), out);
}

bool ParseGzip(const unsigned char* p, const unsigned char* end, bool verify,
               std::vector<base::StringPiece>* pieces) {
  if (p == end) return true;
  // A member with a name, comment or extra field is left to the decoder:
  // the codec never writes one.
  if (end - p < static_cast<ptrdiff_t>(kGzipHeader) || p[0] != 0x1f || p[1] != 0x8b ||
      p[2] != 8 || p[3] != 0) {
    return false;
  }
  p += kGzipHeader;
  if (!ParseStoredDeflate(&p, end, pieces)) return false;
  if (end - p != 8) return false;
  uint64_t total = 0;
  for (const base::StringPiece& piece : *pieces) total += piece.size();
  if (LittleEndian32(p + 4) != static_cast<uint32_t>(total)) return false;
  return !verify || LittleEndian32(p) == static_cast<uint32_t>(Crc32Of(*pieces));
}

// ------------------------------------------------------------ chunk framing

void AppendFrame(uint32_t uncompressed, const std::string& raw, std::string* out) {
  AppendBigEndian32(uncompressed, out);
  AppendBigEndian32(static_cast<uint32_t>(raw.size()), out);
  out->append(raw);
}

// ----------------------------------------------------------------- snappy

void AppendSnappyVarint(uint32_t v, std::string* out) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

void EncodeSnappy(const char* data, size_t size, std::string* out) {
  const size_t chunk = SnappyCompression::UN_COMPRESS_BUF_LEN;
  std::string raw;
  for (size_t done = 0; done < size; done += chunk) {
    const size_t n = std::min(size - done, chunk);
    raw.clear();
    AppendSnappyVarint(static_cast<uint32_t>(n), &raw);
    // A literal tag: length - 1 in the tag's upper six bits when below 60,
    // else 60..63 for a length of 1..4 little-endian bytes after the tag.
    const uint32_t m = static_cast<uint32_t>(n - 1);
    if (m < 60) {
      raw.push_back(static_cast<char>(m << 2));
    } else {
      int bytes = 1;
      while (bytes < 4 && (m >> (8 * bytes)) != 0) ++bytes;
      raw.push_back(static_cast<char>((59 + bytes) << 2));
      for (int i = 0; i < bytes; ++i) raw.push_back(static_cast<char>(m >> (8 * i)));
    }
    raw.append(data + done, n);
    AppendFrame(static_cast<uint32_t>(n), raw, out);
  }
}

// One raw Snappy stream of literals only, expanding to exactly |expected|
// bytes (the codec refuses a chunk whose own header disagrees with the
// framing).
bool ParseSnappyChunk(const unsigned char* p, const unsigned char* end, uint32_t expected,
                      std::vector<base::StringPiece>* pieces) {
  uint64_t length = 0;
  for (int shift = 0;; shift += 7) {
    if (p == end || shift > 28) return false;
    const unsigned char b = *p++;
    length |= uint64_t{b & 0x7Fu} << shift;
    if (!(b & 0x80)) break;
  }
  if (length != expected) return false;
  uint64_t produced = 0;
  while (p < end) {
    const unsigned char tag = *p++;
    if ((tag & 3) != 0) return false;  // a copy: not stored form
    uint64_t n = (tag >> 2) + 1;
    if ((tag >> 2) >= 60) {
      const int bytes = (tag >> 2) - 59;
      if (end - p < bytes) return false;
      uint64_t m = 0;
      for (int i = 0; i < bytes; ++i) m |= uint64_t{p[i]} << (8 * i);
      p += bytes;
      n = m + 1;
    }
    if (static_cast<uint64_t>(end - p) < n || produced + n > expected) return false;
    pieces->push_back(base::StringPiece(reinterpret_cast<const char*>(p), n));
    p += n;
    produced += n;
  }
  return produced == expected;
}

bool ParseSnappy(const unsigned char* p, const unsigned char* end,
                 std::vector<base::StringPiece>* pieces) {
  while (p < end) {
    if (static_cast<size_t>(end - p) < kFrameHeader) return false;
    const uint32_t chunk = BigEndian32(p);
    const uint32_t raw = BigEndian32(p + 4);
    p += kFrameHeader;
    // Negative lengths, as the codec reads them, are damage.
    if (chunk > 0x7FFFFFFFu || raw > static_cast<uint64_t>(end - p)) return false;
    if (!ParseSnappyChunk(p, p + raw, chunk, pieces)) return false;
    p += raw;
  }
  return true;
}

// -------------------------------------------------------------------- LZO

const unsigned char kLzoEnd[3] = {0x11, 0, 0};

// An LZO1X stream of one literal run of |n| bytes (n >= 1).
void AppendLzoLiteralRun(const char* data, size_t n, std::string* out) {
  // The first instruction byte of a stream: 18..255 stands for a run of
  // byte - 17 literals; 1..15 for byte + 3; 0 for 18 + the bytes that
  // follow, each zero adding 255, up to one that is not zero.
  if (n <= 238) {
    out->push_back(static_cast<char>(n + 17));
  } else {
    out->push_back(0);
    size_t rest = n - 18;
    while (rest > 255) {
      out->push_back(0);
      rest -= 255;
    }
    out->push_back(static_cast<char>(rest));
  }
  out->append(data, n);
  out->append(reinterpret_cast<const char*>(kLzoEnd), 3);
}

void EncodeLzo(const char* data, size_t size, std::string* out) {
  const size_t chunk = LzoCompression::IN_LEN;
  std::string raw;
  for (size_t done = 0; done < size; done += chunk) {
    const size_t n = std::min(size - done, chunk);
    raw.clear();
    AppendLzoLiteralRun(data + done, n, &raw);
    AppendFrame(static_cast<uint32_t>(n), raw, out);
  }
}

// One LZO1X piece made of a single literal run and the end marker, and
// nothing after it (the decoder refuses unconsumed input).
bool ParseLzoPiece(const unsigned char* p, const unsigned char* end, uint64_t* produced,
                   std::vector<base::StringPiece>* pieces) {
  if (p == end) return false;
  uint64_t n = 0;
  const unsigned char first = *p++;
  if (first > 17) {
    n = first - 17;
  } else if (first == 0) {
    uint64_t zeros = 0;
    while (p < end && *p == 0) {
      ++zeros;
      ++p;
      if (zeros > LzoCompression::IN_LEN / 255 + 1) return false;
    }
    if (p == end) return false;
    n = 18 + 255 * zeros + *p++;
  } else if (first < 16) {
    n = first + 3;
  } else {
    return false;  // a match first
  }
  // The decoder writes into a buffer of IN_LEN bytes.
  if (n > static_cast<uint64_t>(LzoCompression::IN_LEN)) return false;
  if (static_cast<uint64_t>(end - p) != n + 3 || memcmp(p + n, kLzoEnd, 3) != 0) return false;
  pieces->push_back(base::StringPiece(reinterpret_cast<const char*>(p), n));
  *produced = n;
  return true;
}

bool ParseLzo(const unsigned char* p, const unsigned char* end,
              std::vector<base::StringPiece>* pieces) {
  while (p < end) {
    if (end - p < 4) return false;
    const uint32_t chunk = BigEndian32(p);
    p += 4;
    if (chunk > 0x7FFFFFFFu) return false;
    // A chunk may be several pieces that add up to it, as the codec reads
    // it.
    uint64_t done = 0;
    while (done < chunk) {
      if (end - p < 4) return false;
      const uint32_t raw = BigEndian32(p);
      p += 4;
      if (raw > static_cast<uint64_t>(end - p)) return false;
      uint64_t produced = 0;
      if (!ParseLzoPiece(p, p + raw, &produced, pieces) || done + produced > chunk) return false;
      done += produced;
      p += raw;
    }
  }
  return true;
}

}  // namespace

bool StoredFormCodecForName(const std::string& name, StoredFormCodec* codec) {
  static const struct {
    const char* name;
    StoredFormCodec codec;
  } kNames[] = {{"snappy", StoredFormCodec::kSnappy},
                {"zlib", StoredFormCodec::kZlib},
                {"gzip", StoredFormCodec::kGzip},
                {"lzo", StoredFormCodec::kLzo}};
  for (const auto& entry : kNames) {
    if (name == entry.name) {
      *codec = entry.codec;
      return true;
    }
  }
  return false;
}

bool WorthCompressing(uint64_t raw_size, uint64_t compressed_size) {
  // compressed <= raw - raw / 8, without overflow for any block size.
  return compressed_size <= raw_size - raw_size / 8;
}

void EncodeStoredForm(StoredFormCodec codec, const char* data, size_t size, std::string* out) {
  CHECK_LT(size, size_t{1} << 31) << "stored form of " << size << " bytes";
  out->clear();
  switch (codec) {
    case StoredFormCodec::kSnappy:
      EncodeSnappy(data, size, out);
      return;
    case StoredFormCodec::kZlib:
      EncodeZlib(data, size, out);
      return;
    case StoredFormCodec::kGzip:
      EncodeGzip(data, size, out);
      return;
    case StoredFormCodec::kLzo:
      EncodeLzo(data, size, out);
      return;
  }
  LOG(FATAL) << "unknown stored form codec " << static_cast<int>(codec);
}

bool CompressOrStore(Compression* compression, StoredFormCodec codec, const char* data,
                     size_t size, std::string* out, bool* stored) {
  if (!compression->Compress(data, size, out)) return false;
  *stored = !WorthCompressing(size, out->size());
  if (*stored) EncodeStoredForm(codec, data, size, out);
  return true;
}

bool StoredFormRun(StoredFormCodec codec, size_t size, size_t* offset, size_t* total) {
  if (size == 0) return false;
  switch (codec) {
    case StoredFormCodec::kSnappy: {
      if (size > static_cast<size_t>(SnappyCompression::UN_COMPRESS_BUF_LEN)) return false;
      size_t varint = 1;
      for (size_t v = size; v >= 0x80; v >>= 7) ++varint;
      const uint32_t m = static_cast<uint32_t>(size - 1);
      size_t tag = 1;
      if (m >= 60) {
        int bytes = 1;
        while (bytes < 4 && (m >> (8 * bytes)) != 0) ++bytes;
        tag += bytes;
      }
      *offset = kFrameHeader + varint + tag;
      *total = *offset + size;
      return true;
    }
    case StoredFormCodec::kZlib:
      if (size > kMaxStoredDeflate) return false;
      *offset = 2 + 5;
      *total = *offset + size + 4;
      return true;
    case StoredFormCodec::kGzip:
      if (size > kMaxStoredDeflate) return false;
      *offset = kGzipHeader + 5;
      *total = *offset + size + 8;
      return true;
    case StoredFormCodec::kLzo: {
      if (size > static_cast<size_t>(LzoCompression::IN_LEN)) return false;
      // The literal run's length as AppendLzoLiteralRun writes it.
      size_t head = 1;
      if (size > 238) {
        head = 2;
        for (size_t rest = size - 18; rest > 255; rest -= 255) ++head;
      }
      *offset = kFrameHeader + head;
      *total = *offset + size + 3;
      return true;
    }
  }
  return false;
}

bool ParseStoredForm(StoredFormCodec codec, const char* data, size_t size, bool verify_checksum,
                     std::vector<base::StringPiece>* pieces) {
  pieces->clear();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* end = p + size;
  switch (codec) {
    case StoredFormCodec::kSnappy:
      return ParseSnappy(p, end, pieces);
    case StoredFormCodec::kZlib:
      return ParseZlib(p, end, verify_checksum, pieces);
    case StoredFormCodec::kGzip:
      return ParseGzip(p, end, verify_checksum, pieces);
    case StoredFormCodec::kLzo:
      return ParseLzo(p, end, pieces);
  }
  return false;
}

bool StoredFormView(StoredFormCodec codec, const char* data, size_t size, bool verify_checksum,
                    std::string* scratch, base::StringPiece* view) {
  std::vector<base::StringPiece> pieces;
  if (!ParseStoredForm(codec, data, size, verify_checksum, &pieces)) return false;
  if (pieces.size() <= 1) {
    *view = pieces.empty() ? base::StringPiece(data, 0) : pieces[0];
    return true;
  }
  size_t total = 0;
  for (const base::StringPiece& p : pieces) total += p.size();
  scratch->clear();
  scratch->reserve(total);
  for (const base::StringPiece& p : pieces) scratch->append(p.data(), p.size());
  *view = base::StringPiece(*scratch);
  return true;
}

}  // namespace util
