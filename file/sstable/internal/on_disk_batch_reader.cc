#include "file/sstable/internal/on_disk_batch_reader.h"

namespace file {
namespace sstable {

OnDiskBatchReader::OnDiskBatchReader(const OnDiskSSTable* table) : table_(table) {}

OnDiskBatchReader::~OnDiskBatchReader() {}

int OnDiskBatchReader::BlockCount() const { return table_->GetBlockSize(); }

int OnDiskBatchReader::FirstBlock(const base::StringPiece& key) const {
  return table_->impl_->data_index().FindMinimalBlock(key);
}

void OnDiskBatchReader::WillRead(const std::vector<int>& blocks) {
  // One block is read at once anyway; a hint would only add a call.
  if (blocks.size() < 2) return;
  const cache::DenseLRUCache<DataBlock>& cache = *table_->block_cache_;
  const bool peek = cache.holds_all() && table_->cache_capacity_ > 0;
  size_t run = 0;
  while (run < blocks.size()) {
    if (peek && cache.Peek(blocks[run]) != NULL) {
      ++run;
      continue;
    }
    size_t end = run + 1;
    while (end < blocks.size() && blocks[end] == blocks[end - 1] + 1 &&
           !(peek && cache.Peek(blocks[end]) != NULL)) {
      ++end;
    }
    table_->impl_->WillNeedBlocks(blocks[run], blocks[end - 1] + 1);
    run = end;
  }
}

const DataBlock* OnDiskBatchReader::Read(int block, Status* status) {
  if (table_->cache_capacity_ > 0) {
    cached_ = table_->LoadDiskDataBlock(block, status);
    return cached_.get();
  }
  if (scratch_ == NULL) {
    scratch_.reset(new DataBlock(table_->impl_->file_trailer().get_compression_codec()));
  }
  // The block is searched once per key of the batch in it: knowing its
  // order lets each search be a binary one.
  base::MutexLock lock(&table_->file_mu_);
  *status = table_->impl_->ReadDataBlock(block, scratch_.get(), true);
  return status->ok() ? scratch_.get() : NULL;
}

void OnDiskSSTable::LookupSorted(const base::StringPiece* keys, const uint32_t* order,
                                 size_t count, LookupResults* results) const {
  OnDiskBatchReader reader(this);
  LookupSortedInBlocks(&reader, keys, order, count, results);
}

}  // namespace sstable
}  // namespace file
