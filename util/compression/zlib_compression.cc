#include "util/compression/zlib_compression.h"

#include <zlib.h>

#include <new>

#include "base/logging.h"

namespace util {

const float ZlibCompression::kMaxUncompressFactor = 4.0f;
const float ZlibCompression::kEnlargeFactor = 1.8f;

ZlibCompression::ZlibCompression() : buffer_size_(0) {}

ZlibCompression::~ZlibCompression() {}

bool ZlibCompression::AllocateBuffer(uint64_t size) {
  if (buffer_size_ >= size) return true;
  char* buffer = new (std::nothrow) char[size];
  if (buffer == NULL) {
    LogError(Z_MEM_ERROR);
    return false;
  }
  buffer_.reset(buffer);
  buffer_size_ = size;
  return true;
}

void ZlibCompression::LogError(int code) {
  switch (code) {
    case Z_STREAM_ERROR:
      LOG(ERROR) << "invalid compression level";
      break;
    case Z_DATA_ERROR:
      LOG(ERROR) << "invalid or incomplete deflate data";
      break;
    case Z_MEM_ERROR:
      LOG(ERROR) << "out of memory";
      break;
    case Z_BUF_ERROR:
      LOG(ERROR) << "ZlibCompression: not enough memory in buffer";
      break;
    case Z_VERSION_ERROR:
      LOG(ERROR) << "zlib version mismatch!";
      break;
    default:
      break;
  }
}

bool ZlibCompression::Compress(const char* buf, uint64_t length,
                               std::string* result) {
  uLongf capacity = compressBound(length);
  if (!AllocateBuffer(capacity)) return false;
  uLongf produced = buffer_size_;
  int code = compress(reinterpret_cast<Bytef*>(buffer_.get()), &produced,
                      reinterpret_cast<const Bytef*>(buf), length);
  if (code != Z_OK) {
    LogError(code);
    return false;
  }
  result->assign(buffer_.get(), produced);
  return true;
}

bool ZlibCompression::Uncompress(const char* buf, uint64_t length,
                                 std::string* result) {
  uint64_t capacity = static_cast<uint64_t>(length * kMaxUncompressFactor);
  while (true) {
    if (!AllocateBuffer(capacity)) return false;
    uLongf produced = capacity;
    int code = uncompress(reinterpret_cast<Bytef*>(buffer_.get()), &produced,
                          reinterpret_cast<const Bytef*>(buf), length);
    if (code == Z_OK) {
      result->assign(buffer_.get(), produced);
      return true;
    }
    if (code != Z_BUF_ERROR) {
      LogError(code);
      return false;
    }
    // zlib reports a buffer error only when the output space ran out, and
    // inflate's expansion is bounded, so strictly growing capacities end.
    uint64_t next = static_cast<uint64_t>(produced * kEnlargeFactor);
    if (next <= capacity) next = capacity + 64;
    capacity = next;
  }
}

}  // namespace util
