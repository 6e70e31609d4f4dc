/*
 * Builds, parses and queries an index that cuts each data block into slices of interval entries,
 * so that a lookup can read one slice instead of the whole block. The builder appends one record
 * per block to a shared payload, and Finish puts the header before it. Parse turns that payload
 * back into flat arrays that hold the slices of all blocks one after another, each block
 * remembering its first slot. A lookup goes from FindSlice to the slice's byte range, then through
 * CheckSlice and SearchSlice on the bytes read. Validate compares the index with a full walk of a
 * block.
 */
#include "file/sstable/internal/entry_index.h"

#include <string.h>

#include <algorithm>

#include "base/logging.h"
#include "file/sstable/internal/key_order.h"
#include "file/sstable/internal/meta_block.h"
#include "file/sstable/internal/sstable_internal.h"

namespace file {
namespace sstable {

namespace {

const size_t kEntryHeader = 8;
const size_t kMagic = BlockInfo::kMagicSize;
// Interval, flags byte and block count, in the order Finish writes them.
const size_t kPayloadHeader = 4 + 1 + 4;
const uint8_t kSliceChecksums = 1;

uint32_t ReadBig32(const char* at) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(at);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

void AppendBig32(uint32_t v, std::string* out) { out->append(Block::WriteInt32(static_cast<int32_t>(v))); }

// The entry at |at| in |bytes|: false, with the reason, when its lengths
// run past the end (lengths of 2^31 and more are damage, as for a block).
bool EntryAt(const base::StringPiece& bytes, size_t at, base::StringPiece* key,
             base::StringPiece* value, std::string* error) {
  // Callers keep at within bytes, otherwise this subtraction would wrap.
  const size_t left = bytes.size() - at;
  if (left < kEntryHeader) {
    *error = "entry at " + std::to_string(at) + " has " + std::to_string(left) +
             " bytes of its 8-byte header";
    return false;
  }
  const uint32_t key_length = ReadBig32(bytes.data() + at);
  const uint32_t value_length = ReadBig32(bytes.data() + at + 4);
  // The sum is taken in 64 bits, and left is at least 8 here, so neither side can wrap.
  if (key_length >= (1u << 31) || value_length >= (1u << 31) ||
      uint64_t{key_length} + value_length > left - kEntryHeader) {
    *error = "entry at " + std::to_string(at) + " of " + std::to_string(key_length) + " + " +
             std::to_string(value_length) + " bytes runs past the end";
    return false;
  }
  *key = base::StringPiece(bytes.data() + at + kEntryHeader, key_length);
  *value = base::StringPiece(key->data() + key_length, value_length);
  return true;
}

// Where every entry of a block's uncompressed form starts.
bool EntryOffsets(const base::StringPiece& plain, std::vector<uint32_t>* offsets,
                  std::string* error) {
  offsets->clear();
  if (plain.empty()) return true;
  if (!BlockInfo::MatchMagic(plain.data(), plain.size(), BlockInfo::kDataBlockMagic)) {
    *error = "no data block magic";
    return false;
  }
  // Offsets are kept in 32 bits; a larger block would have them cut short.
  if (plain.size() >= (uint64_t{1} << 32)) {
    *error = "block of " + std::to_string(plain.size()) + " bytes";
    return false;
  }
  for (size_t at = kMagic; at < plain.size();) {
    base::StringPiece key, value;
    if (!EntryAt(plain, at, &key, &value, error)) return false;
    offsets->push_back(static_cast<uint32_t>(at));
    // EntryAt has bounded the entry, so this lands on the next entry or exactly on the end, never
    // beyond it.
    at += kEntryHeader + key.size() + value.size();
  }
  return true;
}

// Writes seven bits per byte, lowest first, with the top bit set on all but the last: 300 becomes
// 0xAC 0x02.
void AppendVarint(uint32_t v, std::string* out) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

// False when the varint runs past |end|, is longer than 5 bytes or does not
// fit 32 bits.
bool ReadVarint(const char** cursor, const char* end, uint32_t* value) {
  uint64_t v = 0;
  // Shifts 0, 7, 14, 21 and 28 allow five bytes; a fifth byte that still has its top bit set falls
  // out of the loop and fails.
  for (int shift = 0; shift <= 28; shift += 7) {
    if (*cursor >= end) return false;
    const uint8_t byte = static_cast<uint8_t>(*(*cursor)++);
    v |= uint64_t{byte & 0x7fu} << shift;
    if ((byte & 0x80) == 0) {
      // The fifth byte supplies bits 28 to 34, so it can pass 32 bits: a value of 0x10 there
      // already means 2^32.
      if (v > UINT32_MAX) return false;
      *value = static_cast<uint32_t>(v);
      return true;
    }
  }
  return false;
}

}  // namespace

// Before C++17, a static constexpr member that is odr-used needs this definition outside the
// class.
constexpr char EntryIndex::kKindName[];

// ---------------------------------------------------------------- builder

EntryIndexBuilder::EntryIndexBuilder(int interval, bool slice_checksums)
    : interval_(interval), slice_checksums_(slice_checksums), blocks_(0) {
  CHECK_GE(interval, 1) << "entry index interval";
}

bool EntryIndexBuilder::AddBlock(const base::StringPiece& plain, std::string* error) {
  std::vector<uint32_t> offsets;
  if (!EntryOffsets(plain, &offsets, error)) return false;
  AddDecodedBlock(plain, offsets.data(), offsets.size());
  return true;
}

// The offsets must be the entry starts of plain, in order, as EntryOffsets yields them: key
// lengths are read at them without a bounds check.
void EntryIndexBuilder::AddDecodedBlock(const base::StringPiece& plain, const uint32_t* offsets,
                                        size_t count) {
  // Parse refuses a block with entries whose length is 2^31 or more, so none is written.
  CHECK_LT(plain.size(), uint64_t{1} << 31) << "data block length";
  AppendVarint(static_cast<uint32_t>(plain.size()), &payload_);
  AppendVarint(static_cast<uint32_t>(count), &payload_);
  // Visits the first entry of each slice. With interval 4 and 10 entries these are entries 0, 4
  // and 8, and the last slice holds two.
  for (size_t j = 0; j < count; j += interval_) {
    const uint32_t at = offsets[j];
    // The first slice starts right after the magic and FindSlice never needs its key, so neither
    // is stored.
    if (j > 0) {
      const base::StringPiece key(plain.data() + at + kEntryHeader, ReadBig32(plain.data() + at));
      // The distance from the previous slice's start, which Parse adds back to the last offset it
      // holds.
      AppendVarint(at - offsets[j - interval_], &payload_);
      AppendVarint(static_cast<uint32_t>(key.size()), &payload_);
      payload_.append(key.data(), key.size());
    }
    if (slice_checksums_) {
      // The checksum covers whole entries, headers included, up to the next slice or the block's
      // end.
      const size_t end = j + interval_ < count ? offsets[j + interval_] : plain.size();
      AppendBig32(Crc32c(plain.data() + at, end - at), &payload_);
    }
  }
  ++blocks_;
}

// The header is put in front only here because the block count is not known earlier; payload_
// itself stays unchanged.
std::string EntryIndexBuilder::Finish() const {
  std::string payload = Block::WriteInt32(interval_);
  payload.push_back(static_cast<char>(slice_checksums_ ? kSliceChecksums : 0));
  payload.append(Block::WriteInt32(blocks_));
  payload.append(payload_);
  return FrameMetaBlock(EntryIndex::kKindName, payload);
}

// ------------------------------------------------------------------ index

EntryIndex::EntryIndex() : interval_(EntryIndexBuilder::kDefaultInterval), slice_checksums_(false) {}

// Checks each count, offset and key length against the bytes that remain before using it. The
// lambda gives all failures one exit, where the partly filled arrays are dropped.
bool EntryIndex::Parse(const base::StringPiece& data, std::string* error) {
  blocks_.clear();
  offsets_.clear();
  key_starts_.clear();
  checksums_.clear();
  keys_.clear();
  const bool ok = [&]() {
    base::StringPiece payload;
    if (!UnframeMetaBlock(data, kKindName, &payload, error)) return false;
    if (payload.size() < kPayloadHeader) {
      *error = "entry index header of " + std::to_string(payload.size()) + " bytes";
      return false;
    }
    const char* cursor = payload.data();
    const char* end = cursor + payload.size();
    const int32_t interval = Block::ReadInt32(&cursor);
    const uint8_t flags = static_cast<uint8_t>(*cursor++);
    const int32_t blocks = Block::ReadInt32(&cursor);
    // An interval of at least 1 keeps the slice count division valid. Unknown flag bits are
    // refused, since only the checksum flag has a layout here.
    if (interval < 1 || (flags & ~kSliceChecksums) != 0 || blocks < 0) {
      *error = "entry index of interval " + std::to_string(interval) + ", flags " +
               std::to_string(flags) + ", " + std::to_string(blocks) + " blocks";
      return false;
    }
    const bool sums = flags & kSliceChecksums;
    const size_t checksum_size = sums ? 4 : 0;
    // The smallest slice after the first: a one-byte offset step, a
    // one-byte key length, a checksum.
    const size_t min_slice = 1 + 1 + checksum_size;
    for (int32_t b = 0; b < blocks; ++b) {
      const std::string where = "block " + std::to_string(b) + ": ";
      uint32_t length = 0;
      uint32_t entries = 0;
      if (!ReadVarint(&cursor, end, &length) || !ReadVarint(&cursor, end, &entries)) {
        *error = where + "length or entry count runs past the end";
        return false;
      }
      // Every entry takes at least its 8-byte header.
      const bool fits = entries == 0 ? (length == 0 || length == kMagic)
                                     : length < (1u << 31) &&
                                           uint64_t{length} >= kMagic + kEntryHeader * uint64_t{entries};
      if (!fits) {
        *error = where + std::to_string(entries) + " entries in " + std::to_string(length) +
                 " bytes";
        return false;
      }
      // Rounds up, so a short last slice counts: 10 entries at interval 4 give 13 / 4 = 3 slices.
      const uint64_t slices = (uint64_t{entries} + interval - 1) / interval;
      const size_t left = static_cast<size_t>(end - cursor);
      // Refuses a slice count the remaining bytes cannot hold before anything is stored for it.
      // With checksums, 3 slices need at least 4 + 2 * 6 = 16 bytes. Dividing avoids a product,
      // and the first test keeps the subtraction from wrapping.
      if (slices > 0 && (left < checksum_size || slices - 1 > (left - checksum_size) / min_slice)) {
        *error = where + std::to_string(slices) + " slices run past the end";
        return false;
      }
      // The current size of offsets_ is the slot of this block's first slice; Slot() adds the
      // slice number to it.
      blocks_.push_back(BlockEntry{length, entries, offsets_.size()});
      for (uint64_t s = 0; s < slices; ++s) {
        const std::string slot = where + "slice " + std::to_string(s) + ": ";
        uint32_t at = kMagic;
        uint32_t key_length = 0;
        if (s > 0) {
          uint32_t step = 0;
          if (!ReadVarint(&cursor, end, &step)) {
            *error = slot + "offset runs past the end";
            return false;
          }
          // Slice s holds N entries of 8 bytes at least, the last one what
          // is left of the block's entries.
          const uint64_t in_slice = std::min<uint64_t>(interval, entries - s * interval);
          // With s above 0, the last offset belongs to this same block. The sum is 64-bit so that
          // a huge step cannot wrap past the check.
          const uint64_t next = uint64_t{offsets_.back()} + step;
          // The previous slice is full, so the step spans at least interval headers. For slice 2
          // of 10 entries at interval 4, the step is at least 32 and 2 * 8 = 16 bytes must remain
          // after the offset.
          if (step < kEntryHeader * uint64_t(interval) || next + kEntryHeader * in_slice > length) {
            *error = slot + "offset " + std::to_string(next) +
                     " is no entry start of a block of " + std::to_string(length) + " bytes";
            return false;
          }
          at = static_cast<uint32_t>(next);
          // The previous slice's key lies inside it.
          if (keys_.size() - key_starts_.back() + kEntryHeader > step) {
            *error = slot + "the previous key does not fit its slice";
            return false;
          }
          // The offset check above left room for at least one header, so length - at cannot wrap.
          if (!ReadVarint(&cursor, end, &key_length) || key_length > uint64_t(end - cursor) ||
              uint64_t(key_length) + kEntryHeader > length - at) {
            *error = slot + "key runs past the end";
            return false;
          }
        }
        offsets_.push_back(at);
        // The first slice of a block gets an empty key, which keeps offsets_ and key_starts_ in
        // step, slot for slot.
        key_starts_.push_back(keys_.size());
        keys_.append(cursor, key_length);
        cursor += key_length;
        if (sums) {
          if (end - cursor < 4) {
            *error = slot + "checksum runs past the end";
            return false;
          }
          checksums_.push_back(static_cast<uint32_t>(Block::ReadInt32(&cursor)));
        }
      }
    }
    // Leftover bytes mean the counts and the payload disagree, so the whole index is refused.
    if (cursor != end) {
      *error = std::to_string(end - cursor) + " bytes after the last block";
      return false;
    }
    interval_ = interval;
    slice_checksums_ = sums;
    // One extra start marks the end of the last key, so SliceKey can read slot + 1 for the last
    // slice too.
    key_starts_.push_back(keys_.size());
    return true;
  }();
  // Leaves no blocks behind, so any later query by block number fails the CHECK in BlockAt.
  if (!ok) {
    blocks_.clear();
    offsets_.clear();
    key_starts_.clear();
    checksums_.clear();
    keys_.clear();
  }
  return ok;
}

const EntryIndex::BlockEntry& EntryIndex::BlockAt(int block) const {
  CHECK(block >= 0 && static_cast<size_t>(block) < blocks_.size())
      << "block " << block << " of " << blocks_.size();
  return blocks_[block];
}

int EntryIndex::slice_count(int block) const {
  const BlockEntry& entry = BlockAt(block);
  // The same rounding up as in Parse, which keeps slots and slice numbers in agreement.
  return static_cast<int>((uint64_t{entry.entries} + interval_ - 1) / interval_);
}

size_t EntryIndex::Slot(int block, int slice) const {
  // slice_count checks the block number first, so blocks_ can be indexed directly afterwards.
  CHECK(slice >= 0 && slice < slice_count(block))
      << "slice " << slice << " of block " << block;
  return blocks_[block].first + slice;
}

uint32_t EntryIndex::SliceBegin(int block, int slice) const { return offsets_[Slot(block, slice)]; }

uint32_t EntryIndex::SliceEnd(int block, int slice) const {
  const size_t slot = Slot(block, slice);
  // After the last slice the next slot belongs to another block or does not exist, so the block's
  // length is the end.
  return slice + 1 < slice_count(block) ? offsets_[slot + 1] : blocks_[block].length;
}

base::StringPiece EntryIndex::SliceKey(int block, int slice) const {
  CHECK_GE(slice, 1) << "the first slice's key is not stored";
  const size_t slot = Slot(block, slice);
  return base::StringPiece(keys_.data() + key_starts_[slot], key_starts_[slot + 1] - key_starts_[slot]);
}

uint32_t EntryIndex::SliceChecksum(int block, int slice) const {
  // Without the flag checksums_ is empty and has no slot to read.
  CHECK(slice_checksums_) << "entry index without slice checksums";
  return checksums_[Slot(block, slice)];
}

// Gives the last slice whose first key is less than the key, or slice 0, or -1 for a block without
// entries. It relies on the keys being in KeyLess order. With stored keys f and m for slices 1 and
// 2, searching m gives 1, because equal keys may already begin at the end of slice 1. When that
// slice holds no match, the first entry of the next slice is the first one not less than the key.
int EntryIndex::FindSlice(int block, const base::StringPiece& key) const {
  const int slices = slice_count(block);
  if (slices == 0) return -1;
  // The number of slices after the first whose first key is less than
  // |key|; the first slice is where any other key is searched from.
  int low = 1;
  int high = slices;
  while (low < high) {
    const int mid = low + (high - low) / 2;
    if (KeyLess(SliceKey(block, mid), key)) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low - 1;
}

bool EntryIndex::CheckSlice(int block, int slice, const base::StringPiece& bytes) const {
  // Without checksums, this size comparison is the only test made.
  if (bytes.size() != SliceEnd(block, slice) - SliceBegin(block, slice)) return false;
  return !slice_checksums_ || Crc32c(bytes.data(), bytes.size()) == SliceChecksum(block, slice);
}

// Finds the first entry whose key is not less than the wanted one, by a walk from the slice's
// start, so the slice must begin at an entry. Reaching the end returns true with found false and
// leaves the entry views untouched; false means damage. Positions in the error count from the
// slice, not the block.
bool EntryIndex::SearchSlice(const base::StringPiece& slice, const base::StringPiece& key,
                             bool* found, base::StringPiece* entry_key,
                             base::StringPiece* entry_value, std::string* error) {
  *found = false;
  for (size_t at = 0; at < slice.size();) {
    base::StringPiece k, v;
    if (!EntryAt(slice, at, &k, &v, error)) return false;
    if (!KeyLess(k, key)) {
      *found = true;
      *entry_key = k;
      *entry_value = v;
      return true;
    }
    at += kEntryHeader + k.size() + v.size();
  }
  return true;
}

// Walks the whole block to find its real entry starts, then compares each slice's offset, key and
// checksum with them.
bool EntryIndex::Validate(int block, const base::StringPiece& plain, std::string* error) const {
  const BlockEntry& entry = BlockAt(block);
  const std::string where = "block " + std::to_string(block) + ": ";
  std::vector<uint32_t> offsets;
  if (!EntryOffsets(plain, &offsets, error)) {
    *error = where + *error;
    return false;
  }
  // Equal counts also keep the offsets lookup below in range for every slice.
  if (plain.size() != entry.length || offsets.size() != entry.entries) {
    *error = where + "holds " + std::to_string(offsets.size()) + " entries in " +
             std::to_string(plain.size()) + " bytes, the entry index says " +
             std::to_string(entry.entries) + " in " + std::to_string(entry.length);
    return false;
  }
  const int slices = slice_count(block);
  for (int s = 0; s < slices; ++s) {
    // The cast makes the product size_t, so slice number times interval cannot overflow an int.
    const uint32_t at = offsets[static_cast<size_t>(s) * interval_];
    const base::StringPiece key(plain.data() + at + kEntryHeader, ReadBig32(plain.data() + at));
    const std::string slot = where + "indexed entry " + std::to_string(s) + ": ";
    if (SliceBegin(block, s) != at) {
      *error = slot + "offset " + std::to_string(SliceBegin(block, s)) + " is not entry " +
               std::to_string(static_cast<size_t>(s) * interval_) + " (at " + std::to_string(at) + ")";
      return false;
    }
    if (s > 0 && SliceKey(block, s) != key) {
      *error = slot + "key differs from the entry's";
      return false;
    }
    // Parse kept slice ends within the block's length, which equals the size of plain here, so the
    // view stays inside it.
    const uint32_t end = SliceEnd(block, s);
    if (!CheckSlice(block, s, base::StringPiece(plain.data() + at, end - at))) {
      *error = slot + "slice checksum mismatch";
      return false;
    }
  }
  return true;
}

}  // namespace sstable
}  // namespace file
