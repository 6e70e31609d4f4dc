/*
 * Builds and reads the named blocks stored between a table's data index and its trailer. On the
 * write side, each payload is framed first and the finished blocks are then joined behind one
 * index. On the read side, a lookup by name goes through that index to a byte range, and unframing
 * then checks the bytes before giving out the payload. The functions share no state, and the views
 * they return point into the caller's bytes, which must outlive them.
 */
#include "file/sstable/internal/meta_block.h"

#include "base/logging.h"
#include "file/sstable/internal/sstable_internal.h"

namespace file {
namespace sstable {

namespace {

const size_t kCrcSize = 4;

}  // namespace

std::string FrameMetaBlock(const std::string& name, const base::StringPiece& payload) {
  std::string out(BlockInfo::kMetaBlockMagic, BlockInfo::kMagicSize);
  out.append(Block::WriteVint(static_cast<int32_t>(name.size())));
  out.append(name);
  out.append(payload.data(), payload.size());
  // The CRC argument is computed before append grows the string, so it covers the magic, name and
  // payload but not itself. Name "x" with payload "y" gives 8 + 1 + 1 + 1 + 4 = 15 bytes.
  out.append(Block::WriteInt32(static_cast<int32_t>(Crc32c(out.data(), out.size()))));
  return out;
}

bool UnframeMetaBlock(const base::StringPiece& data, const std::string& name,
                      base::StringPiece* payload, std::string* error) {
  // The CRC first: a damaged block must not pass for another kind.
  if (!BlockInfo::MatchMagic(data.data(), data.size(), BlockInfo::kMetaBlockMagic)) {
    *error = "no meta block magic";
    return false;
  }
  // Thirteen bytes at least, which keeps the subtraction below and the read of the name's first
  // length byte inside the data.
  if (data.size() < BlockInfo::kMagicSize + 1 + kCrcSize) {
    *error = "meta block of " + std::to_string(data.size()) + " bytes";
    return false;
  }
  const char* begin = data.data();
  const char* end = begin + data.size() - kCrcSize;
  // A separate pointer, because ReadInt32 takes it by address and end must remain the bound for
  // name and payload.
  const char* at = end;
  if (static_cast<uint32_t>(Block::ReadInt32(&at)) != Crc32c(begin, end - begin)) {
    *error = "meta block checksum mismatch";
    return false;
  }
  const char* cursor = begin + BlockInfo::kMagicSize;
  // The first byte tells how long the vint is; checking it first keeps ReadVint from running into
  // the CRC.
  if (Block::VintSize(*cursor) > end - cursor) {
    *error = "meta block name runs past the end";
    return false;
  }
  const int32_t length = Block::ReadVint(&cursor);
  // The bounds are tested before the name is viewed, so a bad length is never used to form a view.
  if (length < 0 || length > end - cursor ||
      base::StringPiece(cursor, length) != base::StringPiece(name)) {
    *error = "meta block is not a " + name + " block";
    return false;
  }
  cursor += length;
  *payload = base::StringPiece(cursor, end - cursor);
  return true;
}

std::string MetaSection(const std::vector<std::pair<std::string, std::string> >& blocks,
                        int64_t offset) {
  // Entries have fixed-width offsets, so the index's length is known before
  // the offsets are.
  size_t index_length = BlockInfo::kMagicSize;
  for (const auto& block : blocks) {
    // Offset, size, name length, name: "crc32c" takes 8 + 4 + 1 + 6 = 19 bytes, so an index of it
    // alone is 27 bytes and at file offset 12345 its block starts at 12372.
    index_length += 8 + 4 + Block::WriteVint(static_cast<int32_t>(block.first.size())).size() +
                    block.first.size();
  }
  DataIndex index;
  int64_t at = offset + static_cast<int64_t>(index_length);
  for (const auto& block : blocks) {
    CHECK_LT(block.second.size(), size_t{1} << 31) << "meta block " << block.first;
    index.AddEntry(at, static_cast<int32_t>(block.second.size()), block.first);
    at += static_cast<int64_t>(block.second.size());
  }
  std::string out = index.ToString();
  // The offsets were derived from the predicted length; a different encoded length would shift
  // every block away from its entry.
  CHECK_EQ(index_length, out.size());
  for (const auto& block : blocks) out.append(block.second);
  return out;
}

bool FindMetaBlock(const std::string& meta, int64_t offset, int32_t count,
                   const std::string& name, bool* found, base::StringPiece* block,
                   std::string* error) {
  int64_t start = 0;
  int32_t size = 0;
  if (!LocateMetaBlock(meta, offset, static_cast<int64_t>(meta.size()), count, name, found,
                       &start, &size, error)) {
    return false;
  }
  if (*found) *block = base::StringPiece(meta.data() + (start - offset), size);
  return true;
}

bool LocateMetaBlock(const std::string& index_bytes, int64_t offset, int64_t meta_size,
                     int32_t count, const std::string& name, bool* found, int64_t* block_offset,
                     int32_t* block_size, std::string* error) {
  *found = false;
  DataIndex index;
  size_t used = 0;
  std::string reason;
  if (count < 1 || !index.DecodeEntries(index_bytes, count, &used, &reason)) {
    *error = "invalid meta index: " + (count < 1 ? std::string("no entries") : reason);
    return false;
  }
  // Keeps the loop below within the entries that were decoded.
  if (index.GetBlockSize() != count) {
    *error = "meta index holds " + std::to_string(index.GetBlockSize()) + " of " +
             std::to_string(count) + " entries";
    return false;
  }
  for (int i = 0; i < count; ++i) {
    // The first entry with the name wins. Only that entry's range is checked, so a bad place
    // recorded for another block does not stop this lookup.
    if (index.KeyPiece(i) != base::StringPiece(name)) continue;
    // The block lies after the index and ends by the trailer; compared
    // without subtracting from the stored offset, so that none overflows.
    const int64_t start = index.GetOffset(i);
    const int32_t size = index.GetDataSize(i);
    const uint64_t index_end = static_cast<uint64_t>(offset) + used;
    // With offset 100, a 40-byte index and 55 bytes in all, a block at 140 may have up to 15
    // bytes: 140 - 100 + 15 = 55.
    if (start < 0 || static_cast<uint64_t>(start) < index_end || size < 0 ||
        static_cast<uint64_t>(start) - offset + size > static_cast<uint64_t>(meta_size)) {
      *error = name + " block of " + std::to_string(size) + " bytes at offset " +
               std::to_string(start) + " lies outside the meta blocks";
      return false;
    }
    *block_offset = start;
    *block_size = size;
    *found = true;
    return true;
  }
  return true;
}

}  // namespace sstable
}  // namespace file
