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

// Keeps one scratch buffer for compression. Decompression checks the chunk
// headers first, sizes the result once from them and writes each chunk
// straight into it.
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
  bool UncompressTo(const char* buf, uint64_t length, uint64_t size_hint,
                    ByteBuffer* result) override;

 private:
  // Checks the chunk framing of |buf| and every chunk's own length header;
  // the uncompressed size of all chunks in |*total|.
  static bool CheckChunks(const char* buf, uint64_t length, uint64_t* total);
  // Decompresses the checked chunks of |buf| into |out|, which has room for
  // their total.
  static bool UncompressChunks(const char* buf, uint64_t length, char* out);

  std::unique_ptr<char[]> buffer_;
  int32_t buffer_size_;
};

}  // namespace util

#endif  // UTIL_COMPRESSION_SNAPPY_COMPRESSION_H_
