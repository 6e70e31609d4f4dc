#include "util/compression/snappy_compression.h"

#include <snappy.h>

#include <algorithm>

#include "base/logging.h"
#include "base/string_util.h"

namespace util {

namespace {

const int kHeaderSize = 8;

}  // namespace

SnappyCompression::SnappyCompression()
    : buffer_(new char[COMPRESS_BUF_LEN]), buffer_size_(COMPRESS_BUF_LEN) {}

SnappyCompression::~SnappyCompression() {}

bool SnappyCompression::Compress(const char* buf, uint64_t length,
                                 std::string* result) {
  static_assert(
      32 + UN_COMPRESS_BUF_LEN + UN_COMPRESS_BUF_LEN / 6 <= COMPRESS_BUF_LEN,
      "a full chunk may not fit the compression buffer");
  result->clear();
  for (uint64_t done = 0; done < length;) {
    size_t in_len = static_cast<size_t>(std::min<uint64_t>(
        length - done, static_cast<uint64_t>(UN_COMPRESS_BUF_LEN)));
    size_t out_len = 0;
    snappy::RawCompress(buf + done, in_len, buffer_.get(), &out_len);
    result->append(base::IntToBytes(static_cast<int32_t>(in_len)));
    result->append(base::IntToBytes(static_cast<int32_t>(out_len)));
    result->append(buffer_.get(), out_len);
    done += in_len;
  }
  return true;
}

bool SnappyCompression::CheckChunks(const char* buf, uint64_t length, uint64_t* total) {
  *total = 0;
  const char* cursor = buf;
  const char* end = buf + length;
  while (cursor < end) {
    if (end - cursor < kHeaderSize) {
      VLOG(4) << "internal error - uncompress failed: truncated chunk header";
      return false;
    }
    const int32_t chunk_len = base::BytesToInt(&cursor);
    const int32_t data_len = base::BytesToInt(&cursor);
    if (chunk_len < 0 || data_len < 0 || data_len > end - cursor) {
      VLOG(4) << "internal error - uncompress failed: chunk of " << chunk_len
              << " bytes from " << data_len << " with " << (end - cursor)
              << " bytes left";
      return false;
    }
    // The library writes as many bytes as the chunk's own header says, so
    // that header must agree with the framing.
    size_t own_len = 0;
    if (!snappy::GetUncompressedLength(cursor, data_len, &own_len) ||
        own_len != static_cast<size_t>(chunk_len)) {
      VLOG(4) << "internal error - uncompress failed: chunk header says "
              << chunk_len << " bytes";
      return false;
    }
    // Snappy expands a byte to at most about 21 (a 3-byte copy of 64), so
    // a header claiming more is damage, and the result is sized from the
    // headers only when they cannot ask for far more than the input holds.
    if (static_cast<uint64_t>(chunk_len) > 22 * static_cast<uint64_t>(data_len) + 32) {
      VLOG(4) << "internal error - uncompress failed: chunk of " << chunk_len
              << " bytes cannot come from " << data_len;
      return false;
    }
    // Only a stream that really expands to a large size may allocate it;
    // chunks of the size this class writes are checked while decoding.
    if (chunk_len > UN_COMPRESS_BUF_LEN &&
        !snappy::IsValidCompressedBuffer(cursor, data_len)) {
      VLOG(4) << "internal error - uncompress failed:";
      return false;
    }
    *total += chunk_len;
    cursor += data_len;
  }
  return true;
}

bool SnappyCompression::UncompressChunks(const char* buf, uint64_t length, char* out) {
  const char* cursor = buf;
  const char* end = buf + length;
  while (cursor < end) {
    const int32_t chunk_len = base::BytesToInt(&cursor);
    const int32_t data_len = base::BytesToInt(&cursor);
    if (!snappy::RawUncompress(cursor, data_len, out)) {
      VLOG(4) << "internal error - uncompress failed:";
      return false;
    }
    out += chunk_len;
    cursor += data_len;
  }
  return true;
}

bool SnappyCompression::Uncompress(const char* buf, uint64_t length,
                                   std::string* result) {
  result->clear();
  uint64_t total = 0;
  if (!CheckChunks(buf, length, &total)) return false;
  result->resize(total);
  return total == 0 || UncompressChunks(buf, length, &(*result)[0]);
}

bool SnappyCompression::UncompressTo(const char* buf, uint64_t length, uint64_t /*size_hint*/,
                                     ByteBuffer* result) {
  uint64_t total = 0;
  if (!CheckChunks(buf, length, &total)) return false;
  char* out = result->Reset(total);
  return total == 0 || UncompressChunks(buf, length, out);
}

}  // namespace util
