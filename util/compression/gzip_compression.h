// Gzip members (RFC 1952) through zlib, at the best compression level. An
// empty input compresses to an empty output, without a gzip header.
#ifndef UTIL_COMPRESSION_GZIP_COMPRESSION_H_
#define UTIL_COMPRESSION_GZIP_COMPRESSION_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "util/compression/compression.h"

namespace util {

// Compresses |in_size| bytes into a new buffer, handed back in |*out| with
// its length in |*out_size|; the caller releases it with free(). An empty
// input gives a null buffer of length 0.
bool GzipCompressData(const char* in, size_t in_size, char** out,
                      size_t* out_size);

// Decompresses one gzip member into a new buffer released with free().
// A |max_out_size| other than 0 bounds the output: once more room than that
// would be needed the call fails without a log line (the bound is tested
// only when the buffer has to grow, so a result slightly above it can still
// succeed). A stream that ends early fails.
bool GzipDecompressData(const char* in, size_t in_size, size_t max_out_size,
                        char** out, size_t* out_size);

class GzipCompression : public Compression {
 public:
  GzipCompression() {}
  virtual ~GzipCompression();

  using Compression::Compress;
  using Compression::Uncompress;
  virtual bool Compress(const char* buf, uint64_t length, std::string* result);
  virtual bool Uncompress(const char* buf, uint64_t length,
                          std::string* result);
  // Streams into |*result|; without a hint, the size the member records
  // for itself is the first guess.
  virtual bool Uncompress(const char* buf, uint64_t length, uint64_t size_hint,
                          std::string* result);
  // Decompression with an output bound, as GzipDecompressData().
  bool Uncompress(const std::string& input, uint64_t max_result_size,
                  std::string* result);
};

}  // namespace util

#endif  // UTIL_COMPRESSION_GZIP_COMPRESSION_H_
