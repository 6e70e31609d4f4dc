// Batched lookups over a table's data blocks: the keys of a batch, sorted
// by position, walk the blocks once in file order, so that a block that
// holds several of them is read and decoded once, and the blocks the batch
// needs are known before the first is read (so they can be read ahead).
//
// A key's answer is what a single lookup gives: from the block the index
// picks, the first block holding an entry not less than the key decides
// (found when that entry's key is the key). A sorted batch needs no block
// twice: blocks that a smaller key passed hold only entries less than every
// later key, whatever order the keys inside a block are in.
//
// Thread safety: the functions keep no state; a reader is used by one
// thread.
#ifndef FILE_SSTABLE_INTERNAL_BATCH_LOOKUP_H_
#define FILE_SSTABLE_INTERNAL_BATCH_LOOKUP_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "base/string_piece.h"
#include "file/file_base.h"
#include "file/sstable/public/lookup_results.h"

namespace file {
namespace sstable {

// Replaces |*order| with the positions 0 .. |count| - 1 of |keys| in
// ascending order of their keys, equal keys next to each other.
void SortBatch(const base::StringPiece* keys, size_t count, std::vector<uint32_t>* order);

// How one table's blocks are found, read and searched for a batch.
class BatchBlockReader {
 public:
  enum Found { kEntry, kNoEntry, kFailed };

  virtual ~BatchBlockReader() {}
  virtual int BlockCount() const = 0;
  // The block a search for |key| starts from (DataIndex::FindMinimalBlock).
  virtual int FirstBlock(const base::StringPiece& key) const = 0;
  // The batch will read about these blocks, ascending and distinct, next;
  // a hint (a reader may start reading them ahead), called once per batch
  // before the first Search.
  virtual void WillRead(const std::vector<int>& blocks) = 0;
  // Searches block |block| for the first entry whose key is not less than
  // |key|, as a seek would land on it: kEntry with views of it (valid until
  // the next call), kNoEntry when the block has none, kFailed when the
  // block cannot be read or decoded (the reason in |*status|). Calls for
  // one block come together, with ascending keys. |keys_here| is how many
  // keys of the batch the walk expects to search in this block, so that
  // the reader can choose between decoding it and searching its bytes.
  virtual Found Search(int block, int keys_here, const base::StringPiece& key,
                       base::StringPiece* entry_key, base::StringPiece* entry_value,
                       Status* status) = 0;
};

// Looks up the keys at positions |order|[0 .. count) of |keys|, ascending
// by key, in |reader|'s blocks, as SSTable::LookupSorted does: found and
// failed keys get their slots in |*results|, keys not stored are left
// alone. Each block is read at most once, in ascending order.
void LookupSortedInBlocks(BatchBlockReader* reader, const base::StringPiece* keys,
                          const uint32_t* order, size_t count, LookupResults* results);

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_BATCH_LOOKUP_H_
