/*
 * Walks the length-prefixed entries of a compressed data block while decompressing it just ahead
 * of the walk. Start resets the position, and each Search resumes at cursor_, asking the decoder
 * first for an entry's lengths, then its key, and for its value only on a match. Decoder failures
 * and malformed entries both come back as false with a message.
 */
#include "file/sstable/internal/snappy_block_search.h"

#include "file/sstable/internal/key_order.h"
#include "file/sstable/internal/sstable_internal.h"

namespace file {
namespace sstable {

namespace {

// Big-endian: bytes 0, 0, 1, 2 give 258. Reading through unsigned char keeps bytes of 0x80 and up
// from being sign-extended.
uint32_t ReadLength(const char* at) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(at);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

}  // namespace

SnappyBlockSearch::SnappyBlockSearch() : cursor_(0), checked_magic_(false) {}

bool SnappyBlockSearch::Start(const base::StringPiece& stored, util::ByteBuffer* out,
                              std::string* error) {
  // Entries start after the magic, which the first Search checks, not Start.
  cursor_ = BlockInfo::kMagicSize;
  checked_magic_ = false;
  if (decoder_.Start(stored.data(), stored.size(), out)) return true;
  *error = "uncompress failed: " + decoder_.error();
  return false;
}

bool SnappyBlockSearch::DecodeTo(uint64_t wanted, std::string* error) {
  if (decoder_.DecodeTo(static_cast<size_t>(wanted))) return true;
  *error = "uncompress failed: " + decoder_.error();
  return false;
}

bool SnappyBlockSearch::Search(const base::StringPiece& key, bool* found,
                               base::StringPiece* entry_key, base::StringPiece* entry_value,
                               std::string* error) {
  *found = false;
  const uint64_t total = decoder_.total();
  // Has to precede the magic check, since an empty block has no magic to match.
  if (total == 0) return true;  // a block without entries
  if (!checked_magic_) {
    if (!DecodeTo(BlockInfo::kMagicSize, error)) return false;
    if (!BlockInfo::MatchMagic(decoder_.data(), total, BlockInfo::kDataBlockMagic)) {
      *error = "invalid data block header.";
      return false;
    }
    checked_magic_ = true;
  }
  while (cursor_ < total) {
    if (!DecodeTo(cursor_ + 8, error)) return false;
    const uint64_t left = total - cursor_;
    const uint32_t key_length = left < 8 ? 0 : ReadLength(decoder_.data() + cursor_);
    const uint32_t value_length = left < 8 ? 0 : ReadLength(decoder_.data() + cursor_ + 4);
    // Lengths with the top bit set are negative; they never fit a block.
    const uint64_t needed = 8 + uint64_t{key_length} + value_length;
    // The sum is 64-bit, so two huge lengths cannot wrap. Key length 3 and value length 5 need 16
    // bytes; with 15 left the entry is refused.
    if (left < 8 || (key_length | value_length) >> 31 != 0 || needed > left) {
      *error = "not a complete data block, entry at byte " + std::to_string(cursor_) +
               " needs " + std::to_string(left < 8 ? 8 : needed) + " bytes, " +
               std::to_string(left) + " left";
      return false;
    }
    if (!DecodeTo(cursor_ + 8 + key_length, error)) return false;
    const base::StringPiece candidate(decoder_.data() + cursor_ + 8, key_length);
    if (!KeyLess(candidate, key)) {
      if (!DecodeTo(cursor_ + needed, error)) return false;
      *found = true;
      // The decoder writes into its buffer once per byte: the views stay.
      *entry_key = base::StringPiece(decoder_.data() + cursor_ + 8, key_length);
      entry_value->set(decoder_.data() + cursor_ + 8 + key_length, value_length);
      // cursor_ stays on the matching entry, because the next key may be equal or still not
      // greater than this one.
      return true;
    }
    cursor_ += needed;
  }
  // cursor_ has reached the end, so later searches also find nothing until the next Start.
  return true;
}

}  // namespace sstable
}  // namespace file
