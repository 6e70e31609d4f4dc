#include "file/sstable/internal/on_disk_batch_reader.h"

namespace file {
namespace sstable {

OnDiskBatchReader::OnDiskBatchReader(const OnDiskSSTable* table)
    : table_(table), held_(-1), decoded_(NULL) {}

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
  auto cached = [&](int block) { return peek && cache.Peek(block) != NULL; };
  const SSTable::Impl& impl = *table_->impl_;
  // Hints cost a system call each, wasted when the file is in the page
  // cache already: a read that may not wait tells, on the middle and the
  // last block the batch needs.
  const int middle = blocks[blocks.size() / 2];
  const int last = blocks.back();
  if ((cached(middle) || impl.BlockInPageCache(middle)) &&
      (cached(last) || impl.BlockInPageCache(last))) {
    return;
  }
  // Runs of blocks closer than this are hinted as one range: the device
  // reads the gap faster than it serves another request, and a dense batch
  // then makes a few large reads.
  const int64_t kGapBytes = 128 << 10;
  const sstable::DataIndex& index = impl.data_index();
  size_t run = 0;
  while (run < blocks.size()) {
    if (cached(blocks[run])) {
      ++run;
      continue;
    }
    size_t end = run + 1;
    while (end < blocks.size() && !cached(blocks[end]) &&
           index.GetOffset(blocks[end]) - (index.GetOffset(blocks[end - 1]) +
                                           impl.GetBlockLength(blocks[end - 1])) <=
               kGapBytes) {
      ++end;
    }
    impl.WillNeedBlocks(blocks[run], blocks[end - 1] + 1);
    run = end;
  }
}

bool OnDiskBatchReader::Hold(int block, int keys_here, Status* status) {
  held_ = -1;
  decoded_ = NULL;
  // A cache hit leaves |*status| as it is.
  *status = Status::OK();
  if (table_->cache_capacity_ > 0) {
    cached_ = table_->LoadDiskDataBlock(block, status);
    decoded_ = cached_.get();
  } else {
    SSTable::Impl& impl = *table_->impl_;
    base::MutexLock lock(&table_->file_mu_);
    *status = impl.ReadStoredBlock(block, &stored_);
    if (!status->ok()) return false;
    if (scratch_ == NULL) {
      scratch_.reset(new DataBlock(impl.file_trailer().get_compression_codec()));
    }
    if (keys_here > 1) {
      // Decoded once, each key's search is a binary one.
      *status = impl.DecodeStoredBlock(block, &stored_, scratch_.get(), true);
      decoded_ = scratch_.get();
    } else {
      std::string error;
      if (!scratch_->Uncompress(stored_.data(), stored_.size(),
                                impl.data_index().GetDataSize(block), &plain_buffer_, &plain_,
                                &error)) {
        *status = impl.BlockFailure(block, Status::kCorruption, error);
      }
    }
  }
  if (!status->ok() || (table_->cache_capacity_ > 0 && decoded_ == NULL)) return false;
  held_ = block;
  return true;
}

BatchBlockReader::Found OnDiskBatchReader::Search(int block, int keys_here,
                                                  const base::StringPiece& key,
                                                  base::StringPiece* entry_key,
                                                  base::StringPiece* entry_value,
                                                  Status* status) {
  if (block != held_ && !Hold(block, keys_here, status)) return kFailed;
  if (decoded_ != NULL) {
    const int entry = decoded_->FindFirstNotLess(key);
    if (entry >= decoded_->GetDataItemSize()) return kNoEntry;
    *entry_key = decoded_->KeyPiece(entry);
    *entry_value = decoded_->ValuePiece(entry);
    return kEntry;
  }
  bool any = false;
  std::string error;
  if (!DataBlock::Search(plain_, key, &any, entry_key, entry_value, &error)) {
    *status = table_->impl_->BlockFailure(block, Status::kCorruption, error);
    held_ = -1;
    return kFailed;
  }
  return any ? kEntry : kNoEntry;
}

void OnDiskSSTable::LookupSorted(const base::StringPiece* keys, const uint32_t* order,
                                 size_t count, LookupResults* results) const {
  OnDiskBatchReader reader(this);
  LookupSortedInBlocks(&reader, keys, order, count, results);
}

}  // namespace sstable
}  // namespace file
