// Zlib streams (RFC 1950) at the library's default level.
#ifndef UTIL_COMPRESSION_ZLIB_COMPRESSION_H_
#define UTIL_COMPRESSION_ZLIB_COMPRESSION_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "util/compression/compression.h"

namespace util {

// Keeps one scratch buffer that only ever grows. Decompression guesses four
// times the input size and, while the output does not fit, restarts with
// 1.8 times the size reached.
class ZlibCompression : public Compression {
 public:
  static const float kMaxUncompressFactor;
  static const float kEnlargeFactor;

  ZlibCompression();
  virtual ~ZlibCompression();

  using Compression::Compress;
  using Compression::Uncompress;
  virtual bool Compress(const char* buf, uint64_t length, std::string* result);
  virtual bool Uncompress(const char* buf, uint64_t length,
                          std::string* result);

 private:
  // Grows the scratch buffer to at least |size| bytes; false when memory
  // runs out.
  bool AllocateBuffer(uint64_t size);
  // Logs a zlib result code at ERROR.
  static void LogError(int code);

  std::unique_ptr<char[]> buffer_;
  uint64_t buffer_size_;
};

}  // namespace util

#endif  // UTIL_COMPRESSION_ZLIB_COMPRESSION_H_
