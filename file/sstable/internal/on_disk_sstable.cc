#include "file/sstable/internal/on_disk_sstable.h"

#include <string.h>

#include <algorithm>
#include <limits>

#include "base/logging.h"
#include "file/mapped_file.h"

DEFINE_int32(on_disk_sstable_block_cache, 128,
             "max # of item in the block cache for one on disk sstable");
DEFINE_bool(on_disk_sstable_mmap, false,
            "read the data blocks of on disk sstables through a memory map of the file "
            "instead of a system call per block read");

namespace file {
namespace sstable {

namespace {

const int kNoBlock = std::numeric_limits<int>::min();

}  // namespace

// ---------------------------------------------------------------------------
// OnDiskSSTable

OnDiskSSTable::OnDiskSSTable()
    : cache_capacity_(FLAGS_on_disk_sstable_block_cache > 0
                          ? static_cast<uint32_t>(FLAGS_on_disk_sstable_block_cache)
                          : 0) {}

OnDiskSSTable::~OnDiskSSTable() {}

bool OnDiskSSTable::Init() {
  if (FLAGS_on_disk_sstable_mmap) impl_->MapDataBlocks();
  block_cache_.reset(new cache::DenseLRUCache<DataBlock>(
      cache_capacity_, static_cast<uint32_t>(GetBlockSize())));
  return true;
}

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
  return LoadDiskDataBlock(block_id, status, NULL, 1);
}

base::shared_ptr<DataBlock> OnDiskSSTable::LoadDiskDataBlock(int block_id, Status* status,
                                                             ReadAhead* ahead,
                                                             int step) const {
  base::shared_ptr<DataBlock> block;
  if (block_cache_->Get(block_id, &block)) return block;

  base::MutexLock lock(&file_mu_);
  // Another thread may have read the block while we waited for the file.
  if (cache_capacity_ > 0 && block_cache_->Get(block_id, &block)) return block;
  std::unique_ptr<DataBlock> loaded(
      new DataBlock(impl_->file_trailer().get_compression_codec()));
  // Only a block that stays in the cache is searched more than once, and
  // only there does knowing its order pay.
  const bool check_order = cache_capacity_ > 0;
  // Walks read ahead also when the blocks are mapped: one system call per
  // window costs less than touching each mapped page (measured).
  if (ahead != NULL && (ahead->Holds(block_id) || FillReadAhead(block_id, step, ahead))) {
    const char* stored =
        ahead->bytes.data() + (impl_->data_index().GetOffset(block_id) - ahead->offset);
    const size_t length = static_cast<size_t>(impl_->GetBlockLength(block_id));
    *status = impl_->CheckStoredBlock(block_id, stored, length);
    if (status->ok()) {
      // Decoding consumes its input.
      std::string bytes(stored, length);
      *status = impl_->DecodeStoredBlock(block_id, &bytes, loaded.get(), check_order);
    }
  } else {
    *status = impl_->ReadDataBlock(block_id, loaded.get(), check_order);
  }
  if (!status->ok()) return base::shared_ptr<DataBlock>();
  loaded->ReleaseCodec();
  block.reset(loaded.release());
  block_cache_->Put(block_id, block);
  return block;
}

bool OnDiskSSTable::FillReadAhead(int block_id, int step, ReadAhead* ahead) const {
  const DataIndex& index = impl_->data_index();
  const int blocks = index.GetBlockSize();
  auto block_end = [this, &index](int b) { return index.GetOffset(b) + impl_->GetBlockLength(b); };
  const int64_t window = static_cast<int64_t>(ahead->window);
  int first = block_id;
  int end = block_id + 1;
  if (step > 0) {
    const int64_t start = index.GetOffset(block_id);
    while (end < blocks && block_end(end) - start <= window) ++end;
  } else {
    const int64_t stop = block_end(block_id);
    while (first > 0 && stop - index.GetOffset(first - 1) <= window) --first;
  }
  ahead->first = ahead->end = 0;
  ahead->window = std::min(2 * ahead->window, ReadAhead::kMaxBytes);
  if (end - first < 2) return false;
  FileBase::size_type got = 0;
  if (!impl_->ReadBlockRun(first, end, &ahead->bytes, &got).ok()) return false;
  // Only blocks that arrived whole are served from the window.
  const int64_t offset = index.GetOffset(first);
  int held = first;
  while (held < end && block_end(held) - offset <= static_cast<int64_t>(got)) ++held;
  ahead->first = first;
  ahead->end = held;
  ahead->offset = offset;
  return ahead->Holds(block_id);
}

int OnDiskSSTable::GetBlockSize() const { return impl_->data_index().GetBlockSize(); }

int OnDiskSSTable::FindMinimalBlock(const std::string& key) const {
  return impl_->data_index().FindMinimalBlock(key);
}

bool OnDiskSSTable::Lookup(const std::string& key, std::string* value) const {
  // The blocks a seek would walk, from the one the index picks: the first
  // with an entry not less than |key| decides. Blocks without entries and
  // blocks whose entries are all less are passed, as a seek passes them.
  const int blocks = GetBlockSize();
  if (blocks == 0) return false;
  const base::StringPiece sought(key);
  for (int b = impl_->data_index().FindMinimalBlock(sought); b < blocks; ++b) {
    bool found = false;
    bool failed = false;
    const bool decided = cache_capacity_ == 0
                             ? SearchUncached(b, sought, value, &found, &failed)
                             : LookupInBlock(b, sought, value, &found, &failed);
    if (decided) return found;
    if (failed) return false;
  }
  return false;
}

namespace {

// Sets |*found| and, when the entry at |index| of |block| is |key|, the
// value; true when there is such an entry.
bool TakeEntry(const DataBlock& block, int index, const base::StringPiece& key,
               std::string* value, bool* found) {
  if (index >= block.GetDataItemSize()) return false;
  *found = block.KeyPiece(index) == key;
  if (*found) block.ValuePiece(index).CopyToString(value);
  return true;
}

}  // namespace

bool OnDiskSSTable::LookupInBlock(int block_id, const base::StringPiece& key,
                                  std::string* value, bool* found, bool* failed) const {
  if (block_cache_->holds_all()) {
    // A cached block lives as long as the cache: no share is taken.
    const DataBlock* block = block_cache_->Peek(block_id);
    if (block != NULL) return TakeEntry(*block, block->FindFirstNotLess(key), key, value, found);
  }
  Status status;
  const base::shared_ptr<DataBlock> block = LoadDiskDataBlock(block_id, &status);
  if (block.get() == NULL) {
    *failed = true;
    return false;
  }
  return TakeEntry(*block, block->FindFirstNotLess(key), key, value, found);
}

bool OnDiskSSTable::SearchMapped(int block_id, const base::StringPiece& key,
                                 std::string* value, bool* found, bool* failed) const {
  const base::StringPiece stored = impl_->MappedBlock(block_id);
  const bool check = impl_->has_checksums();
  uint32_t checksum = 0;
  bool searched = false;
  bool any = false;
  bool hit = false;
  base::StringPiece entry_key;
  base::StringPiece entry_value;
  // Search sets |error| only when it stops reading the block.
  std::string error;
  const bool read = MappedFile::Guarded([&] {
    if (check) checksum = Crc32c(stored.data(), stored.size());
    searched = DataBlock::Search(stored, key, &any, &entry_key, &entry_value, &error);
    hit = searched && any && entry_key == key;
  });
  // Failures in the order a block read alone meets them.
  if (!read) {
    impl_->MappedReadFailure(block_id);
    *failed = true;
    return false;
  }
  if (check && !impl_->CheckStoredChecksum(block_id, checksum).ok()) {
    *failed = true;
    return false;
  }
  if (!searched) {
    impl_->BlockFailure(block_id, Status::kCorruption, error);
    *failed = true;
    return false;
  }
  if (!any) return false;
  if (hit) {
    value->resize(entry_value.size());
    char* const to = &(*value)[0];
    const char* const from = entry_value.data();
    const size_t length = entry_value.size();
    if (!MappedFile::Guarded([to, from, length] { memcpy(to, from, length); })) {
      value->clear();
      impl_->MappedReadFailure(block_id);
      *failed = true;
      return false;
    }
  }
  *found = hit;
  return true;
}

bool OnDiskSSTable::SearchUncached(int block_id, const base::StringPiece& key,
                                   std::string* value, bool* found, bool* failed) const {
  // Uncompressed mapped blocks are searched where they lie, without a copy
  // or the file mutex.
  if (impl_->blocks_mapped() &&
      impl_->file_trailer().get_compression_codec() == Compression_Codec::kUnCompress) {
    return SearchMapped(block_id, key, value, found, failed);
  }
  base::MutexLock lock(&file_mu_);
  if (!impl_->ReadStoredBlock(block_id, &stored_scratch_).ok()) {
    *failed = true;
    return false;
  }
  if (codec_block_ == NULL) {
    codec_block_.reset(new DataBlock(impl_->file_trailer().get_compression_codec()));
  }
  base::StringPiece plain;
  base::StringPiece entry_key;
  base::StringPiece entry_value;
  bool any = false;
  std::string error;
  if (!codec_block_->Uncompress(stored_scratch_.data(), stored_scratch_.size(),
                                impl_->data_index().GetDataSize(block_id), &plain_scratch_,
                                &plain, &error) ||
      !DataBlock::Search(plain, key, &any, &entry_key, &entry_value, &error)) {
    impl_->BlockFailure(block_id, Status::kCorruption, error);
    *failed = true;
    return false;
  }
  if (!any) return false;
  *found = entry_key == key;
  if (*found) entry_value.CopyToString(value);
  return true;
}

// ---------------------------------------------------------------------------
// OnDiskIteratorBase

OnDiskIteratorBase::OnDiskIteratorBase(const OnDiskSSTable* sstable)
    : sstable_(sstable), block_idx_(kNoBlock), data_idx_(-1) {}

OnDiskIteratorBase::~OnDiskIteratorBase() {}

bool OnDiskIteratorBase::LoadBlock(int block_id, int step, bool read_ahead) {
  const int blocks = sstable_->GetBlockSize();
  for (; block_id >= 0 && block_id < blocks; block_id += step) {
    block_idx_ = block_id;
    cached_block_ = sstable_->LoadDiskDataBlock(block_id, &status_,
                                                read_ahead ? &read_ahead_ : NULL, step);
    if (cached_block_.get() == NULL) break;
    if (cached_block_->GetDataItemSize() > 0) return true;
  }
  // The walk ends here (a seek may start another): hold no bytes meanwhile.
  cached_block_.reset();
  read_ahead_.Release();
  return false;
}

base::StringPiece OnDiskIteratorBase::key_view() const {
  return done_ ? base::StringPiece(key_) : current_key_;
}

base::StringPiece OnDiskIteratorBase::value_view() const {
  return done_ ? base::StringPiece(value_) : current_value_;
}

void OnDiskIteratorBase::LoadItem() {
  current_key_ = cached_block_->KeyPiece(data_idx_);
  current_value_ = cached_block_->ValuePiece(data_idx_);
}

void OnDiskIteratorBase::KeepEntry() {
  // assign() reuses the strings' capacity.
  key_.assign(current_key_.data(), current_key_.size());
  value_.assign(current_value_.data(), current_value_.size());
}

// ---------------------------------------------------------------------------
// OnDiskIterator

OnDiskIterator::OnDiskIterator(const OnDiskSSTable* sstable, const std::string& key)
    : OnDiskIteratorBase(sstable) {
  SeekKey(key);
}

OnDiskIterator::~OnDiskIterator() {}

void OnDiskIterator::SeekKey(const std::string& key) {
  if (!done_) KeepEntry();
  done_ = true;
  status_ = Status::OK();
  if (sstable_->GetBlockSize() == 0) return;
  // The index starts one block early when a block's first key equals |key|,
  // so that copies of a key ending the previous block are found first.
  const int block = sstable_->FindMinimalBlock(key);
  // The walk from here reads ahead afresh, from the smallest window.
  read_ahead_.Restart();
  if (block != block_idx_ || cached_block_.get() == NULL) {
    if (!LoadBlock(block, 1, false)) return;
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
    if (!LoadBlock(block_idx_ + 1, 1, true)) return false;
    data_idx_ = 0;
  } else {
    ++data_idx_;
  }
  done_ = false;
  return true;
}

void OnDiskIterator::Next() {
  if (done_) return;
  // Leaving the block may release it.
  if (data_idx_ >= cached_block_->GetDataItemSize() - 1) KeepEntry();
  if (NextItem()) LoadItem();
}

// ---------------------------------------------------------------------------
// OnDiskReverseIterator

OnDiskReverseIterator::OnDiskReverseIterator(const OnDiskSSTable* sstable)
    : OnDiskIteratorBase(sstable) {
  done_ = true;
  if (!LoadBlock(sstable_->GetBlockSize() - 1, -1, true)) return;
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
    if (!LoadBlock(block_idx_ - 1, -1, true)) return false;
    data_idx_ = cached_block_->GetDataItemSize() - 1;
  }
  done_ = false;
  return true;
}

void OnDiskReverseIterator::Next() {
  if (done_) return;
  if (data_idx_ == 0) KeepEntry();
  if (NextItem()) LoadItem();
}

void OnDiskReverseIterator::SeekKey(const std::string& /*key*/) {
  LOG(FATAL) << "Not supported!";
}

}  // namespace sstable
}  // namespace file
