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

bool SnappyCompression::Uncompress(const char* buf, uint64_t length,
                                   std::string* result) {
  result->clear();
  const char* end = buf + length;
  // The chunk headers give the whole size up front: one allocation, then
  // each chunk decompresses in place. A chunk expands at most about 21 to
  // 1, which bounds what damaged headers can reserve.
  uint64_t total = 0;
  for (const char* at = buf; end - at >= kHeaderSize;) {
    const int32_t chunk_len = base::BytesToInt(&at);
    const int32_t data_len = base::BytesToInt(&at);
    if (chunk_len < 0 || data_len < 0 || data_len > end - at) break;
    total += chunk_len;
    at += data_len;
  }
  result->reserve(std::min<uint64_t>(total, length * 32 + 64));

  const char* cursor = buf;
  while (cursor < end) {
    if (end - cursor < kHeaderSize) {
      VLOG(4) << "internal error - uncompress failed: truncated chunk header";
      return false;
    }
    int32_t chunk_len = base::BytesToInt(&cursor);
    int32_t data_len = base::BytesToInt(&cursor);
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
    // Only a stream that really expands to a large size may allocate it;
    // chunks of the size this class writes are checked while decoding.
    if (chunk_len > UN_COMPRESS_BUF_LEN &&
        !snappy::IsValidCompressedBuffer(cursor, data_len)) {
      VLOG(4) << "internal error - uncompress failed:";
      return false;
    }
    const size_t done = result->size();
    result->resize(done + chunk_len);
    if (!snappy::RawUncompress(cursor, data_len, &(*result)[done])) {
      VLOG(4) << "internal error - uncompress failed:";
      return false;
    }
    cursor += data_len;
  }
  return true;
}

}  // namespace util
