// Named meta blocks: the optional sections a table keeps between its data
// index and its trailer (checksums, the entry index, the key filter).
//
// Layout: the trailer's meta index offset names a meta index, stored as a
// data index is ("IDXBLK)+", then per block its offset, its length and its
// name), and the blocks follow it. A reader that follows the file's layout
// and knows nothing of meta blocks ends the data index at the meta index and
// reads the table as it would without them; a reader that knows some of
// them looks them up by name and skips the others.
//
// Every meta block is framed alike: "METABLKc", vint(name length), the name,
// the block's own payload, and a CRC-32C (4 bytes, big-endian) of all the
// bytes before it, so that a damaged block is refused, never trusted.
//
// Thread safety: pure functions. Failures are values with a reason; nothing
// here logs.
#ifndef FILE_SSTABLE_INTERNAL_META_BLOCK_H_
#define FILE_SSTABLE_INTERNAL_META_BLOCK_H_

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "base/string_piece.h"

namespace file {
namespace sstable {

// The framed meta block |name| holding |payload|.
std::string FrameMetaBlock(const std::string& name, const base::StringPiece& payload);

// Checks that |data| is exactly one framed meta block named |name| whose CRC
// matches; |*payload| then views its payload inside |data|. False with the
// reason in |*error| otherwise.
bool UnframeMetaBlock(const base::StringPiece& data, const std::string& name,
                      base::StringPiece* payload, std::string* error);

// The meta index naming |blocks| (name, framed block) in order, followed by
// the blocks; |offset| is where the meta index starts in the file. With the
// single block ("crc32c", a checksum section) these are the bytes a
// checksummed table holds today.
std::string MetaSection(const std::vector<std::pair<std::string, std::string> >& blocks,
                        int64_t offset);

// Finds the meta block |name| through the meta index. |meta| holds the
// file's bytes from the meta index, at file offset |offset|, up to the
// trailer; |count| is the trailer's meta index count. True with |*found|
// false when the index does not name it; true with |*found| and |*block|
// viewing the block's bytes in |meta| (still framed: see UnframeMetaBlock)
// when it does; false with the reason when the index, or where it puts the
// block, is damaged.
bool FindMetaBlock(const std::string& meta, int64_t offset, int32_t count,
                   const std::string& name, bool* found, base::StringPiece* block,
                   std::string* error);

// FindMetaBlock for a caller that holds only the meta index's first bytes
// |index| (all |count| entries, when they lie before the trailer) and knows
// that |meta_size| bytes lie from the index to the trailer: the same
// checks and answer, with the block's place in the file in |*block_offset|
// and |*block_size| instead of a view.
bool LocateMetaBlock(const std::string& index, int64_t offset, int64_t meta_size, int32_t count,
                     const std::string& name, bool* found, int64_t* block_offset,
                     int32_t* block_size, std::string* error);

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_META_BLOCK_H_
