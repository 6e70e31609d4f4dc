// Searches a data block stored by the Snappy codec for keys, decoding the
// block only as far as the entries the searches stop at: a lookup that
// needs a block for one key (most keys of a large random batch) then
// decompresses on average half of it, and the keys of a sorted batch that
// share a block are found in one pass, each search going on from where the
// one before stopped. Each answer is DataBlock::Search's on the whole
// uncompressed form. As with that search, damage past the last entry
// searched is not seen: tables with checksums have their whole stored
// block checked before.
//
// Thread safety: none; one search is used by one thread at a time.
#ifndef FILE_SSTABLE_INTERNAL_SNAPPY_BLOCK_SEARCH_H_
#define FILE_SSTABLE_INTERNAL_SNAPPY_BLOCK_SEARCH_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "base/string_piece.h"
#include "util/compression/byte_buffer.h"
#include "util/compression/snappy_prefix_decoder.h"

namespace file {
namespace sstable {

class SnappyBlockSearch {
 public:
  SnappyBlockSearch();
  SnappyBlockSearch(const SnappyBlockSearch&) = delete;
  SnappyBlockSearch& operator=(const SnappyBlockSearch&) = delete;

  // Starts on the Snappy-framed block |stored|, which must stay unchanged
  // while it is searched, decoding into |*out| (the caller's). False with
  // the reason in |*error| when its framing is damaged.
  bool Start(const base::StringPiece& stored, util::ByteBuffer* out, std::string* error);
  // Looks for the first entry whose key is not less than |key|: true with
  // |*found| and views of it (into |*out|, valid until the next Start), or
  // |*found| false when there is none; false with the reason in |*error|
  // when the bytes decoded on the way are not a data block's. Keys searched
  // since Start must come in ascending order.
  bool Search(const base::StringPiece& key, bool* found, base::StringPiece* entry_key,
              base::StringPiece* entry_value, std::string* error);

  // Decodes on until at least the first |wanted| bytes of the block's
  // uncompressed form (or all of it) are at data(), for a caller that
  // finds its entries by other means (an entry index); false with the
  // reason in |*error| when a tag on the way is damaged.
  bool DecodeTo(uint64_t wanted, std::string* error);

  // The block's uncompressed form as decoded so far: decoded() bytes of
  // total() at data(), which stay where they are until the next Start.
  const char* data() const { return decoder_.data(); }
  size_t decoded() const { return decoder_.decoded(); }
  size_t total() const { return decoder_.total(); }

 private:

  util::SnappyPrefixDecoder decoder_;
  // Where the entry the last search stopped at starts (every entry before
  // it is less than the keys still to come), once the magic is checked.
  uint64_t cursor_;
  bool checked_magic_;
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_SNAPPY_BLOCK_SEARCH_H_
