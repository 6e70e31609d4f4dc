// String utilities over byte strings, wide strings and 16-bit strings.
#ifndef BASE_STRING_UTIL_H_
#define BASE_STRING_UTIL_H_

#include <stdint.h>

#include <string>

namespace base {

// Fixed-width big-endian integer bytes. The readers do not test bounds: the
// caller guarantees that 4 (or 8) bytes are readable at |*cursor|, which then
// advances past them.
std::string IntToBytes(int32_t value);
std::string Int64ToBytes(int64_t value);
int32_t BytesToInt(const char** cursor);
int64_t BytesToInt64(const char** cursor);

}  // namespace base

#endif  // BASE_STRING_UTIL_H_
