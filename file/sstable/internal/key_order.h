// The order of keys in a table: byte by byte as unsigned values, a proper
// prefix before the longer key (memcmp order, then length).
//
// KeyLess is inline and compares eight bytes a step, so that the searches
// every lookup makes (the data index, the entry index, a block's entries)
// compare short keys without a call; keys longer than a few words go to
// memcmp. Pure functions: any thread may call them.
#ifndef FILE_SSTABLE_INTERNAL_KEY_ORDER_H_
#define FILE_SSTABLE_INTERNAL_KEY_ORDER_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "base/string_piece.h"

namespace file {
namespace sstable {

inline bool KeyLess(const base::StringPiece& a, const base::StringPiece& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  const char* x = a.data();
  const char* y = b.data();
  // Past this memcmp's wide loads win over a call saved.
  const size_t kInlineBytes = 32;
  if (n > kInlineBytes) {
    const int r = memcmp(x, y, n);
    return r < 0 || (r == 0 && a.size() < b.size());
  }
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t u;
    uint64_t v;
    memcpy(&u, x + i, 8);
    memcpy(&v, y + i, 8);
    // Big-endian, the first differing byte decides as memcmp's would.
    if (u != v) return __builtin_bswap64(u) < __builtin_bswap64(v);
  }
  for (; i < n; ++i) {
    if (x[i] != y[i]) return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[i]);
  }
  return a.size() < b.size();
}

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_KEY_ORDER_H_
