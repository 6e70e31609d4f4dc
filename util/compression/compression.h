// Block compression behind one interface. The table code asks for an
// algorithm by name and compresses or decompresses whole byte buffers.
//
// Thread safety: the factory and the name list may be called from any
// thread. An algorithm object keeps scratch buffers between calls, so one
// object serves one thread at a time.
#ifndef UTIL_COMPRESSION_COMPRESSION_H_
#define UTIL_COMPRESSION_COMPRESSION_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "util/compression/byte_buffer.h"

namespace util {

// The base class is the identity transform; every algorithm overrides both
// operations. A false result means |*result| is unusable; the algorithm has
// logged why.
class Compression {
 public:
  Compression() {}
  virtual ~Compression();

  virtual bool Compress(const char* buf, uint64_t length, std::string* result);
  virtual bool Uncompress(const char* buf, uint64_t length,
                          std::string* result);
  // As above, with |size_hint| the size the result is expected to have (a
  // writer's record of it, say), or 0 for none. The hint only sizes the first
  // output buffer: a wrong one costs time and memory, never correctness.
  // Algorithms that cannot use it ignore it.
  virtual bool Uncompress(const char* buf, uint64_t length, uint64_t size_hint,
                          std::string* result);

  // As the hinted Uncompress, into |*result|, whose storage is reused and
  // not zero-filled first; for readers that decompress block after block.
  // The base decompresses into a string the object keeps and copies that;
  // algorithms that can write straight into |*result| override it.
  virtual bool UncompressTo(const char* buf, uint64_t length, uint64_t size_hint,
                            ByteBuffer* result);

  bool Compress(const std::string& input, std::string* output) {
    return Compress(input.data(), input.size(), output);
  }
  bool Uncompress(const std::string& input, std::string* output) {
    return Uncompress(input.data(), input.size(), output);
  }

  // A new algorithm object for |name| ("snappy", "zlib", "lzo" or "gzip",
  // compared case-sensitively), owned by the caller; null for any other name
  // (without a log line: the caller decides what that means).
  static Compression* GetCompressionAlgorithm(const std::string& name);
  // The algorithm names in table order: "snappy", "zlib", "lzo", "gzip".
  static std::vector<std::string> GetAllAlgorithm();

 private:
  Compression(const Compression&) = delete;
  Compression& operator=(const Compression&) = delete;

  // UncompressTo's output on its way into the caller's buffer.
  std::string spill_;
};

// One row of the algorithm table: a name and how to create its object.
struct CompressionAlgorithm {
  const char* name;
  Compression* (*create)();
};

extern const CompressionAlgorithm g_algo[];
extern const int g_algo_num;

}  // namespace util

#endif  // UTIL_COMPRESSION_COMPRESSION_H_
