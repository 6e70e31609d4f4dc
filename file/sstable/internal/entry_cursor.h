// Walks the entries of a data block's uncompressed form where they lie,
// without decoding the block first: each step checks the entry's two
// lengths against the bytes that remain before it hands out views of its
// key and value. A block read once from its first entry to its last (a
// walk without a block cache) so costs one pass over its bytes and builds
// nothing, where a decode would pass over them once to index the entries
// and the walk again to read them.
//
// Damage is found when the walk reaches it: the entries before it have
// been handed out by then.
//
// Thread safety: none; one owner at a time. The bytes are the caller's and
// must stay unchanged while the cursor walks them.
#ifndef FILE_SSTABLE_INTERNAL_ENTRY_CURSOR_H_
#define FILE_SSTABLE_INTERNAL_ENTRY_CURSOR_H_

#include <stdint.h>

#include <string>

#include "base/string_piece.h"

namespace file {
namespace sstable {

class EntryCursor {
 public:
  EntryCursor() : begin_(NULL), next_(NULL), end_(NULL) {}

  // Stands before the first entry of |plain|, a block's uncompressed form.
  // False, with the reason in |*error| (as a block decode gives it) and the
  // cursor cleared, when |plain| is neither empty (a block without
  // entries) nor opened by the data block magic.
  bool Reset(const base::StringPiece& plain, std::string* error);
  // Holds no bytes.
  void Clear() { begin_ = next_ = end_ = NULL; }
  // Back before the first entry of the bytes last Reset.
  void Rewind();

  // True when no entry follows (also for a cleared cursor).
  bool AtEnd() const { return next_ == end_; }

  // Steps onto the next entry, which must exist (!AtEnd()): true with
  // views of its key and value in the walked bytes. False, leaving the
  // views and the cursor as they were, when its lengths run past the
  // block's end; Error() then says why.
  bool Step(base::StringPiece* key, base::StringPiece* value) {
    const uint64_t left = static_cast<uint64_t>(end_ - next_);
    if (left < 8) return false;
    const uint32_t key_length = ReadLength(next_);
    const uint32_t value_length = ReadLength(next_ + 4);
    // Lengths with the top bit set are negative in the format.
    const uint64_t size = 8 + uint64_t{key_length} + value_length;
    if ((key_length | value_length) >> 31 != 0 || size > left) return false;
    key->set(next_ + 8, key_length);
    value->set(next_ + 8 + key_length, value_length);
    next_ += size;
    return true;
  }

  // Why the entry Step refused does not fit: its position in the block,
  // the bytes it needs and those left, as a block decode reports it.
  std::string Error() const;

 private:
  static uint32_t ReadLength(const char* at) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(at);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  }

  // The block's bytes, and where the next entry starts.
  const char* begin_;
  const char* next_;
  const char* end_;
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_ENTRY_CURSOR_H_
