// How a batched lookup reads an on-disk table's blocks: through the block
// cache when the table has one; else each block once, decoded into a
// scratch block of the batch's own when several keys need it, or searched
// as its bytes stand, as a single lookup does, when one key needs it (a
// Snappy block then decompressed only up to the entry the search stops
// at). When
// the blocks are not in the system's page cache, it first asks the system
// to read ahead every block the batch will need (one hint per run of
// nearby blocks), so that the device serves many reads at once instead of
// one lookup's read after another.
//
// Thread safety: one reader serves one batch on one thread; several
// batches may run on one table at once, as lookups may.
#ifndef FILE_SSTABLE_INTERNAL_ON_DISK_BATCH_READER_H_
#define FILE_SSTABLE_INTERNAL_ON_DISK_BATCH_READER_H_

#include <memory>
#include <vector>

#include "base/shared_ptr.h"
#include "file/sstable/internal/batch_lookup.h"
#include "file/sstable/internal/on_disk_sstable.h"
#include "util/compression/snappy_prefix_decoder.h"

namespace file {
namespace sstable {

class OnDiskBatchReader : public BatchBlockReader {
 public:
  // |table| must outlive the reader.
  explicit OnDiskBatchReader(const OnDiskSSTable* table);
  ~OnDiskBatchReader() override;

  int BlockCount() const override;
  int FirstBlock(const base::StringPiece& key) const override;
  void WillRead(const std::vector<int>& blocks) override;
  Found Search(int block, int keys_here, const base::StringPiece& key,
               base::StringPiece* entry_key, base::StringPiece* entry_value,
               Status* status) override;

 private:
  // Makes |block| the one held: from the cache, decoded into |scratch_|, or
  // (for a block one key needs, without a cache) its uncompressed bytes in
  // |plain_|. False when it cannot be read.
  bool Hold(int block, int keys_here, Status* status);

  const OnDiskSSTable* table_;
  int held_;
  // The held block when decoded: shared with the cache, or |scratch_|.
  base::shared_ptr<DataBlock> cached_;
  const DataBlock* decoded_;
  // Without a cache: the buffers and codec of this batch's reads (the
  // calling thread's, warm from earlier lookups and batches, so a batch
  // allocates none), the block decoded in place, and the uncompressed bytes
  // of a block searched as they stand.
  BlockReader::Scratch* const scratch_;
  std::unique_ptr<DataBlock> scratch_block_;
  base::StringPiece plain_;
  // A Snappy block one key needs, held as its checked stored bytes: the
  // search decodes it only up to the entry it stops at.
  bool snappy_prefix_;
  base::StringPiece stored_;
  util::SnappyPrefixDecoder prefix_decoder_;
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_ON_DISK_BATCH_READER_H_
