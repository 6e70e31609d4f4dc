/*
 * Points a cursor at a block's bytes, puts it back at the first entry, and words the reason when a
 * step is refused.
 */
#include "file/sstable/internal/entry_cursor.h"

#include "file/sstable/internal/sstable_internal.h"

namespace file {
namespace sstable {

bool EntryCursor::Reset(const base::StringPiece& plain, std::string* error) {
  Clear();
  // Clear() has left the pointers equal, so AtEnd() holds at once.
  if (plain.empty()) return true;
  if (!BlockInfo::MatchMagic(plain.data(), plain.size(), BlockInfo::kDataBlockMagic)) {
    *error = "invalid data block header.";
    return false;
  }
  begin_ = plain.data();
  end_ = begin_ + plain.size();
  next_ = begin_ + BlockInfo::kMagicSize;
  return true;
}

void EntryCursor::Rewind() {
  if (begin_ != NULL) next_ = begin_ + BlockInfo::kMagicSize;
}

std::string EntryCursor::Error() const {
  const uint64_t left = static_cast<uint64_t>(end_ - next_);
  uint64_t needed = 8;
  // Both lengths are readable only when 8 bytes remain; the 64-bit sum cannot wrap.
  if (left >= 8) needed = 8 + uint64_t{ReadLength(next_)} + ReadLength(next_ + 4);
  return DataBlock::IncompleteEntry(static_cast<uint64_t>(next_ - begin_), needed,
                                    static_cast<uint64_t>(end_ - begin_));
}

}  // namespace sstable
}  // namespace file
