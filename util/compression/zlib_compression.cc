#include "util/compression/zlib_compression.h"

#include <limits.h>
#include <zlib.h>

#include <algorithm>
#include <deque>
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
  return Uncompress(buf, length, 0, result);
}

bool ZlibCompression::Uncompress(const char* buf, uint64_t length,
                                 uint64_t size_hint, std::string* result) {
  const uint64_t guess =
      size_hint != 0 ? std::min(size_hint, InflateGuessLimit(length))
                     : static_cast<uint64_t>(length * kMaxUncompressFactor);
  const int code = InflateToString(buf, length, MAX_WBITS, guess, result);
  if (code == Z_OK) return true;
  // A stream cut short is damaged data, whatever zlib calls it.
  LogError(code == Z_BUF_ERROR || code == Z_NEED_DICT ? Z_DATA_ERROR : code);
  return false;
}

uint64_t InflateGuessLimit(uint64_t length) { return length * 1032 + 64; }

int InflateToString(const char* in, uint64_t length, int window_bits,
                    uint64_t first_guess, std::string* result) {
  z_stream stream = {};  // zlib's own allocators
  int code = inflateInit2(&stream, window_bits);
  if (code != Z_OK) return code;

  // Output that does not fit |*result| goes to chunks; a deque keeps the
  // chunks in place while more are added.
  std::deque<std::string> chunks;
  const uint64_t kMaxChunkSize = 4 << 20;
  uint64_t chunk_size = 64 << 10;
  try {
    result->resize(first_guess);
  } catch (const std::bad_alloc&) {
    inflateEnd(&stream);
    return Z_MEM_ERROR;
  }
  std::string* out = result;
  uint64_t out_used = 0;
  uint64_t in_done = 0;
  uint64_t total = 0;
  while (true) {
    if (out_used == out->size()) {
      try {
        chunks.emplace_back(chunk_size, '\0');
      } catch (const std::bad_alloc&) {
        code = Z_MEM_ERROR;
        break;
      }
      if (out == result) result->resize(out_used);
      out = &chunks.back();
      out_used = 0;
      // Doubling keeps the chunks few; the cap keeps the unused end of the
      // last one small next to the output.
      chunk_size = std::min<uint64_t>(2 * chunk_size, kMaxChunkSize);
    }
    // zlib counts with unsigned int: larger buffers are fed in windows.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in + in_done));
    stream.avail_in = static_cast<uInt>(std::min<uint64_t>(length - in_done, UINT_MAX));
    stream.next_out = reinterpret_cast<Bytef*>(&(*out)[out_used]);
    stream.avail_out = static_cast<uInt>(std::min<uint64_t>(out->size() - out_used, UINT_MAX));
    const uInt in_window = stream.avail_in;
    const uInt out_window = stream.avail_out;
    code = inflate(&stream, Z_NO_FLUSH);
    const uint64_t in_used = in_window - stream.avail_in;
    const uint64_t out_produced = out_window - stream.avail_out;
    in_done += in_used;
    out_used += out_produced;
    total += out_produced;
    if (code == Z_STREAM_END) {
      code = Z_OK;
      break;
    }
    if (code == Z_OK) continue;
    // A buffer error means no progress: fine when the output is full (more
    // room comes next) or another input window is due; with room left and
    // the input used up, the stream ends before its end marker.
    if (code == Z_BUF_ERROR) {
      if (stream.avail_out == 0) continue;
      if (in_done < length && (in_used > 0 || out_produced > 0)) continue;
    }
    break;
  }
  inflateEnd(&stream);
  if (code != Z_OK) return code;
  if (out == result) {
    result->resize(out_used);
    return Z_OK;
  }
  chunks.back().resize(out_used);
  try {
    result->reserve(total);
  } catch (const std::bad_alloc&) {
    return Z_MEM_ERROR;
  }
  for (const std::string& chunk : chunks) result->append(chunk);
  return Z_OK;
}

}  // namespace util
