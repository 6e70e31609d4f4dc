// Raw Snappy blocks in chunks. The input is cut into chunks of at most
// UN_COMPRESS_BUF_LEN bytes; each chunk is stored as its uncompressed length
// and its compressed length (4 bytes each, big-endian) followed by the raw
// Snappy bytes. An empty input compresses to an empty buffer.
#ifndef UTIL_COMPRESSION_SNAPPY_COMPRESSION_H_
#define UTIL_COMPRESSION_SNAPPY_COMPRESSION_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "util/compression/compression.h"

namespace util {

// Keeps one scratch buffer for compression. Decompression writes each chunk
// straight into the result, sized once from the chunk headers.
class SnappyCompression : public Compression {
 public:
  static constexpr int COMPRESS_BUF_LEN = 262144;
  // The worst-case Snappy output for a chunk this long fits COMPRESS_BUF_LEN.
  static constexpr int UN_COMPRESS_BUF_LEN = 218422;

  SnappyCompression();
  virtual ~SnappyCompression();

  using Compression::Compress;
  using Compression::Uncompress;
  virtual bool Compress(const char* buf, uint64_t length, std::string* result);
  virtual bool Uncompress(const char* buf, uint64_t length,
                          std::string* result);

 private:
  std::unique_ptr<char[]> buffer_;
  int32_t buffer_size_;
};

}  // namespace util

#endif  // UTIL_COMPRESSION_SNAPPY_COMPRESSION_H_
