/*
 * Finds a codec by scanning one static table of names and creator functions, and supplies the base
 * class's pass-through behaviour, with the hinted and buffer-filling decompression calls built on
 * the plain one.
 */
#include "util/compression/compression.h"

#include <string.h>

#include "util/compression/gzip_compression.h"
#include "util/compression/lzo_compression.h"
#include "util/compression/snappy_compression.h"
#include "util/compression/zlib_compression.h"

namespace util {

namespace {

template <typename T>
Compression* Create() {
  return new T();
}

}  // namespace

// Row order is visible to callers: GetAllAlgorithm returns names in it, and g_algo can be indexed
// directly.
const CompressionAlgorithm g_algo[] = {
    {"snappy", &Create<SnappyCompression>},
    {"zlib", &Create<ZlibCompression>},
    {"lzo", &Create<LzoCompression>},
    {"gzip", &Create<GzipCompression>},
};
const int g_algo_num = sizeof(g_algo) / sizeof(g_algo[0]);

Compression::~Compression() {}

bool Compression::Compress(const char* buf, uint64_t length,
                           std::string* result) {
  result->assign(buf, length);
  return true;
}

bool Compression::Uncompress(const char* buf, uint64_t length,
                             std::string* result) {
  result->assign(buf, length);
  return true;
}

bool Compression::Uncompress(const char* buf, uint64_t length,
                             uint64_t /*size_hint*/, std::string* result) {
  // Virtual dispatch reaches the subclass's own decoder here, so a codec that ignores hints need
  // not override this overload.
  return Uncompress(buf, length, result);
}

bool Compression::UncompressTo(const char* buf, uint64_t length, uint64_t size_hint,
                               ByteBuffer* result) {
  // On failure |*result| keeps its earlier size and bytes.
  if (!Uncompress(buf, length, size_hint, &spill_)) return false;
  // Reset(0) returns null on a buffer that has no storage yet, and memcpy must not get a null
  // pointer even for zero bytes.
  if (!spill_.empty()) memcpy(result->Reset(spill_.size()), spill_.data(), spill_.size());
  else result->Reset(0);
  return true;
}

Compression* Compression::GetCompressionAlgorithm(const std::string& name) {
  for (int i = 0; i < g_algo_num; ++i) {
    if (name == g_algo[i].name) return g_algo[i].create();
  }
  return NULL;
}

std::vector<std::string> Compression::GetAllAlgorithm() {
  std::vector<std::string> names;
  for (int i = 0; i < g_algo_num; ++i) names.push_back(g_algo[i].name);
  return names;
}

}  // namespace util
