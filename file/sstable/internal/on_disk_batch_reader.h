// How a batched lookup reads an on-disk table's blocks: through the block
// cache when the table has one, else decoded one at a time into a scratch
// block of the batch's own, after asking the system to read ahead every
// block the batch will need (one hint per run of adjacent blocks), so that
// on a cold page cache the device serves many reads at once instead of one
// lookup's read after another.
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
  const DataBlock* Read(int block, Status* status) override;

 private:
  const OnDiskSSTable* table_;
  // The block last read, shared with the cache.
  base::shared_ptr<DataBlock> cached_;
  // Without a cache: the block last read, decoded in place.
  std::unique_ptr<DataBlock> scratch_;
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_ON_DISK_BATCH_READER_H_
