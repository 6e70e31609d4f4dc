#include "file/sstable/internal/snappy_block_search.h"

#include <stdint.h>

#include "file/sstable/internal/key_order.h"
#include "file/sstable/internal/sstable_internal.h"

namespace file {
namespace sstable {

namespace {

uint32_t ReadLength(const char* at) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(at);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

}  // namespace

bool SearchSnappyBlock(const base::StringPiece& stored, const base::StringPiece& key,
                       util::SnappyPrefixDecoder* decoder, util::ByteBuffer* out, bool* found,
                       base::StringPiece* entry_key, base::StringPiece* entry_value,
                       std::string* error) {
  *found = false;
  if (!decoder->Start(stored.data(), stored.size(), out)) {
    *error = "uncompress failed: " + decoder->error();
    return false;
  }
  const size_t total = decoder->total();
  if (total == 0) return true;  // a block without entries
  auto decode_to = [decoder, error](size_t wanted) {
    if (decoder->DecodeTo(wanted)) return true;
    *error = "uncompress failed: " + decoder->error();
    return false;
  };
  if (!decode_to(BlockInfo::kMagicSize)) return false;
  if (!BlockInfo::MatchMagic(decoder->data(), total, BlockInfo::kDataBlockMagic)) {
    *error = "invalid data block header.";
    return false;
  }
  uint64_t cursor = BlockInfo::kMagicSize;
  while (cursor < total) {
    if (!decode_to(cursor + 8)) return false;
    const uint64_t left = total - cursor;
    const uint32_t key_length = left < 8 ? 0 : ReadLength(decoder->data() + cursor);
    const uint32_t value_length = left < 8 ? 0 : ReadLength(decoder->data() + cursor + 4);
    // Lengths with the top bit set are negative; they never fit a block.
    const uint64_t needed = 8 + uint64_t{key_length} + value_length;
    if (left < 8 || (key_length | value_length) >> 31 != 0 || needed > left) {
      *error = "not a complete data block, entry at byte " + std::to_string(cursor) +
               " needs " + std::to_string(left < 8 ? 8 : needed) + " bytes, " +
               std::to_string(left) + " left";
      return false;
    }
    if (!decode_to(cursor + 8 + key_length)) return false;
    const base::StringPiece candidate(decoder->data() + cursor + 8, key_length);
    if (!KeyLess(candidate, key)) {
      if (!decode_to(cursor + needed)) return false;
      *found = true;
      // The decoder writes into |out| only: its bytes stay where they are.
      *entry_key = base::StringPiece(decoder->data() + cursor + 8, key_length);
      entry_value->set(decoder->data() + cursor + 8 + key_length, value_length);
      return true;
    }
    cursor += needed;
  }
  return true;
}

}  // namespace sstable
}  // namespace file
