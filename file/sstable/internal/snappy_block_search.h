// Searches a data block stored by the Snappy codec for one key, decoding
// the block only as far as the entry the search stops at: a lookup that
// needs a block for one key (most keys of a large random batch) then
// decompresses on average half of it. The answer is DataBlock::Search's on
// the whole uncompressed form. As with that search, damage past the entry
// it stops at is not seen: tables with checksums have their whole stored
// block checked before.
//
// Thread safety: none beyond the caller's; the decoder and buffer are the
// caller's, used by one thread at a time.
#ifndef FILE_SSTABLE_INTERNAL_SNAPPY_BLOCK_SEARCH_H_
#define FILE_SSTABLE_INTERNAL_SNAPPY_BLOCK_SEARCH_H_

#include <string>

#include "base/string_piece.h"
#include "util/compression/byte_buffer.h"
#include "util/compression/snappy_prefix_decoder.h"

namespace file {
namespace sstable {

// Looks in the Snappy-framed block |stored| for the first entry whose key
// is not less than |key|: true with |*found| and views of it (into |*out|,
// valid until its next use), or |*found| false when there is none; false
// with the reason in |*error| when the bytes decoded on the way are not a
// data block's.
bool SearchSnappyBlock(const base::StringPiece& stored, const base::StringPiece& key,
                       util::SnappyPrefixDecoder* decoder, util::ByteBuffer* out, bool* found,
                       base::StringPiece* entry_key, base::StringPiece* entry_value,
                       std::string* error);

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_SNAPPY_BLOCK_SEARCH_H_
