// Zlib streams (RFC 1950) at the library's default level, and the inflate
// loop that the zlib and gzip decoders share.
#ifndef UTIL_COMPRESSION_ZLIB_COMPRESSION_H_
#define UTIL_COMPRESSION_ZLIB_COMPRESSION_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "util/compression/compression.h"

namespace util {

// Inflates the stream at |in| into |*result|: a zlib stream for
// |window_bits| 15, a gzip member for 16 + 15. Output goes straight into
// |*result|, first sized |first_guess| bytes; if that is too small the rest
// is collected in chunks that double in size up to 4 MiB and joined once at
// the end, so the cost stays linear in the output whatever the guess. A
// right guess needs no memory beyond the output and the input; a guess too
// small (no hint) peaks at about twice the output while the chunks are
// joined. Bytes after the end of the stream are ignored. Returns Z_OK, or
// the zlib code that stopped it (Z_BUF_ERROR for a stream that ends early,
// Z_MEM_ERROR when memory runs out); logs nothing, and |*result| is then
// unusable.
int InflateToString(const char* in, uint64_t length, int window_bits,
                    uint64_t first_guess, std::string* result);

// The largest size a hint may give the first output buffer for |length|
// bytes of deflate data: deflate expands at most 1032 to 1, so a larger hint
// (from a damaged record, say) is not believed.
uint64_t InflateGuessLimit(uint64_t length);

// Compression keeps one scratch buffer that only ever grows. Decompression
// streams into the result: it guesses four times the input size, or takes
// the caller's hint. Memory stays near the output plus the input when the
// hint is right; without one, a large expansion costs about twice the
// output at its peak (see InflateToString).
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
  virtual bool Uncompress(const char* buf, uint64_t length, uint64_t size_hint,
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
