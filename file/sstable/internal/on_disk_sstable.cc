#include "file/sstable/internal/on_disk_sstable.h"

#include <limits>

#include "base/logging.h"

DEFINE_int32(on_disk_sstable_block_cache, 128,
             "max # of item in the block cache for one on disk sstable");

namespace file {
namespace sstable {

namespace {

const int kNoBlock = std::numeric_limits<int>::min();

}  // namespace

// ---------------------------------------------------------------------------
// OnDiskSSTable

OnDiskSSTable::OnDiskSSTable()
    : block_cache_(new cache::ThreadSafeLRUCache<int, DataBlock>(
          FLAGS_on_disk_sstable_block_cache > 0 ? FLAGS_on_disk_sstable_block_cache : 0)) {}

OnDiskSSTable::~OnDiskSSTable() {}

SSTable::Iterator* OnDiskSSTable::Seek(const std::string& key) const {
  return new OnDiskIterator(this, key);
}

SSTable::Iterator* OnDiskSSTable::NewReverseIterator() const {
  return new OnDiskReverseIterator(this);
}

base::shared_ptr<DataBlock> OnDiskSSTable::LoadDiskDataBlock(int block_id) const {
  Status ignored;
  return LoadDiskDataBlock(block_id, &ignored);
}

base::shared_ptr<DataBlock> OnDiskSSTable::LoadDiskDataBlock(int block_id,
                                                             Status* status) const {
  base::shared_ptr<DataBlock> block;
  if (block_cache_->Get(block_id, &block)) return block;

  base::MutexLock lock(&file_mu_);
  // Another thread may have read the block while we waited for the file.
  if (block_cache_->Get(block_id, &block)) return block;
  std::unique_ptr<DataBlock> loaded(
      new DataBlock(impl_->file_trailer().get_compression_codec()));
  *status = impl_->ReadDataBlock(block_id, loaded.get());
  if (!status->ok()) return base::shared_ptr<DataBlock>();
  loaded->ReleaseCodec();
  block.reset(loaded.release());
  block_cache_->Put(block_id, block);
  return block;
}

int OnDiskSSTable::GetBlockSize() const { return impl_->data_index().GetBlockSize(); }

int OnDiskSSTable::FindMinimalBlock(const std::string& key) const {
  return impl_->data_index().FindMinimalBlock(key);
}

// ---------------------------------------------------------------------------
// OnDiskIteratorBase

OnDiskIteratorBase::OnDiskIteratorBase(const OnDiskSSTable* sstable)
    : sstable_(sstable), block_idx_(kNoBlock), data_idx_(-1) {}

OnDiskIteratorBase::~OnDiskIteratorBase() {}

bool OnDiskIteratorBase::LoadBlock(int block_id, int step) {
  const int blocks = sstable_->GetBlockSize();
  for (; block_id >= 0 && block_id < blocks; block_id += step) {
    block_idx_ = block_id;
    cached_block_ = sstable_->LoadDiskDataBlock(block_id, &status_);
    if (cached_block_.get() == NULL) return false;
    if (cached_block_->GetDataItemSize() > 0) return true;
  }
  cached_block_.reset();
  return false;
}

void OnDiskIteratorBase::LoadItem() {
  // assign() reuses the strings' capacity across entries.
  const base::StringPiece key = cached_block_->KeyPiece(data_idx_);
  const base::StringPiece value = cached_block_->ValuePiece(data_idx_);
  key_.assign(key.data(), key.size());
  value_.assign(value.data(), value.size());
}

// ---------------------------------------------------------------------------
// OnDiskIterator

OnDiskIterator::OnDiskIterator(const OnDiskSSTable* sstable, const std::string& key)
    : OnDiskIteratorBase(sstable) {
  SeekKey(key);
}

OnDiskIterator::~OnDiskIterator() {}

void OnDiskIterator::SeekKey(const std::string& key) {
  done_ = true;
  status_ = Status::OK();
  if (sstable_->GetBlockSize() == 0) return;
  // The index starts one block early when a block's first key equals |key|,
  // so that copies of a key ending the previous block are found first.
  const int block = sstable_->FindMinimalBlock(key);
  if (block != block_idx_ || cached_block_.get() == NULL) {
    if (!LoadBlock(block, 1)) return;
  }
  // A streaming build stores keys in the caller's order, which need not be
  // sorted; the seek lands on the first stored entry not less than |key|,
  // whatever follows it. The block binary-searches only when its keys are
  // sorted, which gives that same entry; the same holds in later blocks.
  const base::StringPiece sought(key);
  for (;;) {
    const int found = cached_block_->FindFirstNotLess(sought);
    if (found < cached_block_->GetDataItemSize()) {
      data_idx_ = found;
      break;
    }
    // Nothing here: continue from the next block's first entry.
    data_idx_ = cached_block_->GetDataItemSize() - 1;
    if (!NextItem()) return;
  }
  done_ = false;
  LoadItem();
}

bool OnDiskIterator::NextItem() {
  done_ = true;
  if (data_idx_ >= cached_block_->GetDataItemSize() - 1) {
    if (!LoadBlock(block_idx_ + 1, 1)) return false;
    data_idx_ = 0;
  } else {
    ++data_idx_;
  }
  done_ = false;
  return true;
}

void OnDiskIterator::Next() {
  if (done_) return;
  if (NextItem()) LoadItem();
}

// ---------------------------------------------------------------------------
// OnDiskReverseIterator

OnDiskReverseIterator::OnDiskReverseIterator(const OnDiskSSTable* sstable)
    : OnDiskIteratorBase(sstable) {
  done_ = true;
  if (!LoadBlock(sstable_->GetBlockSize() - 1, -1)) return;
  data_idx_ = cached_block_->GetDataItemSize() - 1;
  done_ = false;
  LoadItem();
}

OnDiskReverseIterator::~OnDiskReverseIterator() {}

bool OnDiskReverseIterator::NextItem() {
  done_ = true;
  if (data_idx_ > 0) {
    --data_idx_;
  } else {
    if (!LoadBlock(block_idx_ - 1, -1)) return false;
    data_idx_ = cached_block_->GetDataItemSize() - 1;
  }
  done_ = false;
  return true;
}

void OnDiskReverseIterator::Next() {
  if (done_) return;
  if (NextItem()) LoadItem();
}

void OnDiskReverseIterator::SeekKey(const std::string& /*key*/) {
  LOG(FATAL) << "Not supported!";
}

}  // namespace sstable
}  // namespace file
