// LZO1X-1 in chunks. The input is cut into chunks of at most IN_LEN bytes;
// each chunk is stored as its uncompressed length and its compressed length
// (4 bytes each, big-endian) followed by the compressed bytes. An empty input
// compresses to an empty buffer.
#ifndef UTIL_COMPRESSION_LZO_COMPRESSION_H_
#define UTIL_COMPRESSION_LZO_COMPRESSION_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "util/compression/compression.h"

namespace util {

// Construction runs the LZO library's start-up check, a fatal check when it
// fails. Decompression accepts a chunk made of several compressed pieces as
// long as they add up to exactly the chunk's length.
class LzoCompression : public Compression {
 public:
  static constexpr int IN_LEN = 262144;
  static constexpr int OUT_LEN = IN_LEN + IN_LEN / 16 + 64 + 3;
  static constexpr int kWorkMemorySize = 131072;

  LzoCompression();
  virtual ~LzoCompression();

  using Compression::Compress;
  using Compression::Uncompress;
  virtual bool Compress(const char* buf, uint64_t length, std::string* result);
  virtual bool Uncompress(const char* buf, uint64_t length,
                          std::string* result);
  virtual bool Uncompress(const char* buf, uint64_t length, uint64_t size_hint,
                          std::string* result);

 private:
  std::unique_ptr<unsigned char[]> buffer_;  // OUT_LEN bytes
  // Aligned for the compressor's dictionary.
  std::unique_ptr<uint64_t[]> wkrmem_;  // kWorkMemorySize bytes
  bool init_suc_;
};

}  // namespace util

#endif  // UTIL_COMPRESSION_LZO_COMPRESSION_H_
