#include "base/string_util.h"

namespace base {

std::string IntToBytes(int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  char buf[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                 static_cast<char>(v >> 8), static_cast<char>(v)};
  return std::string(buf, 4);
}

std::string Int64ToBytes(int64_t value) {
  const uint64_t v = static_cast<uint64_t>(value);
  char buf[8];
  for (int i = 0; i < 8; ++i) buf[i] = static_cast<char>(v >> (56 - 8 * i));
  return std::string(buf, 8);
}

int32_t BytesToInt(const char** cursor) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
  const uint32_t v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
                     (uint32_t(p[2]) << 8) | uint32_t(p[3]);
  *cursor += 4;
  return static_cast<int32_t>(v);
}

int64_t BytesToInt64(const char** cursor) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  *cursor += 8;
  return static_cast<int64_t>(v);
}

}  // namespace base
