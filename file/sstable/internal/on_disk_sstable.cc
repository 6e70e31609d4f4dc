#include "file/sstable/internal/on_disk_sstable.h"

#include <string.h>

#include <algorithm>
#include <limits>

#include "base/logging.h"
#include "file/mapped_file.h"
#include "file/sstable/internal/on_disk_walk_iterator.h"
#include "file/sstable/internal/snappy_block_search.h"

DEFINE_int32(on_disk_sstable_block_cache, 128,
             "max # of item in the block cache for one on disk sstable");
DEFINE_bool(on_disk_sstable_mmap, false,
            "read the data blocks of on disk sstables through a memory map of the file "
            "instead of a system call per block read");

namespace file {
namespace sstable {

namespace {

const int kNoBlock = std::numeric_limits<int>::min();
const uint32_t kCacheShards = 16;

}  // namespace

// ---------------------------------------------------------------------------
// OnDiskSSTable

OnDiskSSTable::OnDiskSSTable()
    : cache_capacity_(FLAGS_on_disk_sstable_block_cache > 0
                          ? static_cast<uint32_t>(FLAGS_on_disk_sstable_block_cache)
                          : 0) {}

OnDiskSSTable::~OnDiskSSTable() {}

bool OnDiskSSTable::Init() {
  if (FLAGS_on_disk_sstable_mmap) reader()->Map();
  // Shards enough that threads seldom meet on one mutex, each holding
  // enough blocks that its own LRU order still means something.
  const uint32_t shards = std::max<uint32_t>(1, std::min<uint32_t>(kCacheShards,
                                                                   cache_capacity_ / 8));
  // Sized by the trailer's count, which open bounded by the index's bytes,
  // so that the index may wait for its first use; a count the index then
  // contradicts makes the index unusable, and no block is asked for.
  const int32_t blocks = impl_->file_trailer().get_data_index_count();
  block_cache_.reset(new cache::DenseLRUCache<DataBlock>(
      cache_capacity_, static_cast<uint32_t>(std::max<int32_t>(blocks, 0)), shards));
  return true;
}

SSTable::Iterator* OnDiskSSTable::Seek(const std::string& key) const {
  // Without a cache no block is read twice: walking its entries in place
  // costs less than decoding it first.
  if (cache_capacity_ == 0) return new OnDiskWalkIterator(this, key);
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
  return LoadDiskDataBlock(block_id, status, NULL, 1, NULL);
}

base::shared_ptr<DataBlock> OnDiskSSTable::LoadDiskDataBlock(
    int block_id, Status* status, ReadAhead* ahead, int step,
    base::shared_ptr<DataBlock>* reuse) const {
  base::shared_ptr<DataBlock> block;
  if (!impl_->index_ready()) {
    *status = impl_->IndexStatus();
    return block;
  }
  if (block_cache_->Get(block_id, &block)) return block;

  BlockReader* const reader = this->reader();
  BlockReader::Scratch* const scratch =
      ahead != NULL ? &ahead->scratch : BlockReader::Scratch::ForThisThread();
  base::StringPiece stored;
  bool checked = false;
  if (!StoredForWalk(block_id, ahead, step, scratch, &stored, &checked, status)) return block;
  const bool cached = cache_capacity_ > 0;
  // A block nobody else holds is decoded again in place; without a cache
  // it is never handed to anyone but its iterator, which also owns the
  // bytes it may view.
  const bool reused = !cached && reuse != NULL && reuse->get() != NULL && reuse->unique();
  if (reused) {
    block = *reuse;
  } else {
    // No codec of its own: the reader decompresses with the caller's.
    block.reset(new DataBlock(static_cast<util::Compression*>(NULL)));
  }
  // Only a block that stays in the cache is searched more than once, and
  // only there does knowing its order pay.
  *status = reader->Decode(block_id, stored, checked, reused && ahead != NULL,
                           /*check_order=*/cached, scratch, block.get());
  if (ahead == NULL) scratch->Trim();
  if (!status->ok()) return base::shared_ptr<DataBlock>();
  block_cache_->Put(block_id, block);
  return block;
}

bool OnDiskSSTable::StoredForWalk(int block_id, ReadAhead* ahead, int step,
                                  BlockReader::Scratch* scratch, base::StringPiece* stored,
                                  bool* checked, Status* status) const {
  BlockReader* const reader = this->reader();
  // Walks read ahead also when the blocks are mapped: one system call per
  // window costs less than touching each mapped page (measured).
  if (ahead != NULL &&
      (ahead->Holds(block_id) || (step != 0 && FillReadAhead(block_id, step, ahead)))) {
    stored->set(ahead->bytes.data() + (reader->Offset(block_id) - ahead->offset),
                static_cast<size_t>(reader->Length(block_id)));
    *checked = false;
    return true;
  }
  *status = reader->ReadStored(block_id, scratch, stored);
  *checked = true;
  return status->ok();
}

Status OnDiskSSTable::LoadPlain(int block_id, ReadAhead* ahead, int step,
                                base::StringPiece* plain) const {
  if (!impl_->index_ready()) return impl_->IndexStatus();
  BlockReader* const reader = this->reader();
  base::StringPiece stored;
  bool checked = false;
  Status status;
  if (!StoredForWalk(block_id, ahead, step, &ahead->scratch, &stored, &checked, &status)) {
    return status;
  }
  if (!checked) {
    status = reader->Check(block_id, stored.data(), stored.size());
    if (!status.ok()) return status;
  }
  return reader->Uncompress(block_id, stored, &ahead->scratch, plain);
}

Status OnDiskSSTable::ReportDamage(int block_id, const std::string& reason) const {
  return reader()->Failure(block_id, Status::kCorruption, reason);
}

bool OnDiskSSTable::FillReadAhead(int block_id, int step, ReadAhead* ahead) const {
  BlockReader* const reader = this->reader();
  const int blocks = reader->block_count();
  auto block_end = [reader](int b) { return reader->Offset(b) + reader->Length(b); };
  const int64_t window = static_cast<int64_t>(ahead->window);
  int first = block_id;
  int end = block_id + 1;
  if (step > 0) {
    const int64_t start = reader->Offset(block_id);
    while (end < blocks && block_end(end) - start <= window) ++end;
  } else {
    const int64_t stop = block_end(block_id);
    while (first > 0 && stop - reader->Offset(first - 1) <= window) --first;
  }
  ahead->first = ahead->end = 0;
  ahead->window = std::min(2 * ahead->window, ReadAhead::kMaxBytes);
  if (end - first < 2) return false;
  int64_t got = 0;
  if (!reader->ReadRun(first, end, &ahead->bytes, &got).ok()) return false;
  // Only blocks that arrived whole are served from the window.
  const int64_t offset = reader->Offset(first);
  int held = first;
  while (held < end && block_end(held) - offset <= got) ++held;
  ahead->first = first;
  ahead->end = held;
  ahead->offset = offset;
  return ahead->Holds(block_id);
}

int OnDiskSSTable::GetBlockSize() const { return impl_->data_index().GetBlockSize(); }

Status OnDiskSSTable::IndexStatus() const { return impl_->IndexStatus(); }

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
  // A key the filter rules out costs no block read. Batched lookups ask
  // the same (MayContain) before they pick the blocks they read.
  if (!impl_->sections()->MayContain(sought)) return false;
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
  BlockReader* const reader = this->reader();
  const base::StringPiece stored = reader->MappedBlock(block_id);
  const bool check = reader->has_checksums();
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
    reader->MappedReadFailure(block_id);
    *failed = true;
    return false;
  }
  if (check && !reader->CheckChecksum(block_id, checksum).ok()) {
    *failed = true;
    return false;
  }
  if (!searched) {
    reader->Failure(block_id, Status::kCorruption, error);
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
      reader->MappedReadFailure(block_id);
      *failed = true;
      return false;
    }
  }
  *found = hit;
  return true;
}

namespace {

// How a search through the entry index ended.
enum class SliceSearch {
  kDecided,   // the block holds an entry not less than the key
  kNotHere,   // it holds none
  kFailed,    // a slice could not be read or its bytes are damaged
  kFallBack,  // the slices cannot be read in place: read the whole block
};

// Searches block |block| for the first entry not less than |key| through
// |index|: from the slice FindSlice picks, walking at most one slice, and
// the next one only when its first key is |key|. |get(s, &bytes)| gives
// slice s's bytes, checked, or another outcome to stop with.
template <typename GetSlice>
SliceSearch SearchSlices(const EntryIndex& index, int block, const base::StringPiece& key,
                         const GetSlice& get, std::string* value, bool* found,
                         std::string* error) {
  const int slices = index.slice_count(block);
  for (int s = index.FindSlice(block, key); s >= 0 && s < slices; ++s) {
    base::StringPiece bytes;
    const SliceSearch got = get(s, &bytes);
    if (got != SliceSearch::kDecided) return got;
    bool any = false;
    base::StringPiece entry_key;
    base::StringPiece entry_value;
    if (!EntryIndex::SearchSlice(bytes, key, &any, &entry_key, &entry_value, error)) {
      *error = "slice " + std::to_string(s) + ": " + *error;
      return SliceSearch::kFailed;
    }
    if (any) {
      *found = entry_key == key;
      if (*found) entry_value.CopyToString(value);
      return SliceSearch::kDecided;
    }
    // The answer opens the next slice; only a key equal to it needs it read.
    if (s + 1 < slices && index.SliceKey(block, s + 1) != key) {
      *found = false;
      return SliceSearch::kDecided;
    }
  }
  return SliceSearch::kNotHere;
}

}  // namespace

bool OnDiskSSTable::SearchUncached(int block_id, const base::StringPiece& key,
                                   std::string* value, bool* found, bool* failed) const {
  BlockReader* const reader = this->reader();
  // Nothing here is shared with another thread: the bytes, the buffers and
  // the codec are the calling thread's own.
  BlockReader::Scratch* const scratch = BlockReader::Scratch::ForThisThread();
  const EntryIndex* const index = impl_->sections()->entry_index();
  std::string error;
  if (index != NULL) {
    // Only the slice the key falls in is read, where it lies in the file.
    const int64_t base = reader->SliceBase(block_id, *index);
    if (base >= 0) {
      bool reported = false;
      const SliceSearch result = SearchSlices(
          *index, block_id, key,
          [&](int s, base::StringPiece* bytes) {
            bool matches = false;
            if (!reader->ReadSlice(block_id, *index, s, base, scratch, bytes, &matches).ok()) {
              reported = true;
              return SliceSearch::kFailed;
            }
            if (matches) return SliceSearch::kDecided;
            // A mismatch in an uncompressed table was reported as damage.
            reported = reader->codec() == Compression_Codec::kUnCompress;
            return reported ? SliceSearch::kFailed : SliceSearch::kFallBack;
          },
          value, found, &error);
      scratch->Trim();
      switch (result) {
        case SliceSearch::kDecided:
          return true;
        case SliceSearch::kNotHere:
          return false;
        case SliceSearch::kFailed:
          if (!reported) reader->Failure(block_id, Status::kCorruption, error);
          *failed = true;
          return false;
        case SliceSearch::kFallBack:
          break;
      }
    }
  }
  // Uncompressed mapped blocks are searched where they lie, without a copy.
  if (reader->mapped() && reader->codec() == Compression_Codec::kUnCompress) {
    return SearchMapped(block_id, key, value, found, failed);
  }
  base::StringPiece stored;
  base::StringPiece plain;
  // A Snappy block is decoded only as far as the search reads: on average
  // to the middle of the block.
  SnappyBlockSearch snappy;
  bool decodes = false;
  if (!reader->ReadStored(block_id, scratch, &stored).ok() ||
      !reader->StartSearch(block_id, stored, scratch, &snappy, &decodes, &plain).ok()) {
    scratch->Trim();
    *failed = true;
    return false;
  }
  bool any = false;
  bool searched = false;
  if (index != NULL &&
      (decodes ? snappy.total() : plain.size()) == index->block_length(block_id)) {
    // The whole block is at hand, or can be: the index still spares the walk.
    const SliceSearch result = SearchSlices(
        *index, block_id, key,
        [&](int s, base::StringPiece* bytes) {
          const uint32_t begin = index->SliceBegin(block_id, s);
          const uint32_t end = index->SliceEnd(block_id, s);
          if (decodes) {
            if (!snappy.DecodeTo(end, &error)) return SliceSearch::kFailed;
            bytes->set(snappy.data() + begin, end - begin);
          } else {
            bytes->set(plain.data() + begin, end - begin);
          }
          return SliceSearch::kDecided;
        },
        value, found, &error);
    searched = result != SliceSearch::kFailed;
    any = result == SliceSearch::kDecided;
  } else {
    base::StringPiece entry_key;
    base::StringPiece entry_value;
    searched = decodes ? snappy.Search(key, &any, &entry_key, &entry_value, &error)
                       : DataBlock::Search(plain, key, &any, &entry_key, &entry_value, &error);
    if (searched && any) {
      *found = entry_key == key;
      if (*found) entry_value.CopyToString(value);
    }
  }
  scratch->Trim();
  if (!searched) {
    reader->Failure(block_id, Status::kCorruption, error);
    *failed = true;
    return false;
  }
  return any;
}

// ---------------------------------------------------------------------------
// OnDiskIteratorBase

OnDiskIteratorBase::OnDiskIteratorBase(const OnDiskSSTable* sstable)
    : sstable_(sstable), block_idx_(kNoBlock), data_idx_(-1), block_items_(0) {}

OnDiskIteratorBase::~OnDiskIteratorBase() {}

bool OnDiskIteratorBase::LoadBlock(int block_id, int step, bool read_ahead) {
  const int blocks = sstable_->GetBlockSize();
  for (; block_id >= 0 && block_id < blocks; block_id += step) {
    block_idx_ = block_id;
    // A seek reads its block alone (step 0), but into the walk's buffers
    // too, so that a block without a cache may view them.
    cached_block_ = sstable_->LoadDiskDataBlock(block_id, &status_, &read_ahead_,
                                                read_ahead ? step : 0, &cached_block_);
    if (cached_block_.get() == NULL) break;
    block_items_ = cached_block_->GetDataItemSize();
    if (block_items_ > 0) return true;
  }
  // The walk ends here (a seek may start another): hold no bytes meanwhile.
  cached_block_.reset();
  block_items_ = 0;
  read_ahead_.Release();
  return false;
}

void OnDiskIteratorBase::KeepEntry() {
  // assign() reuses the strings' capacity.
  key_.assign(entry_key_.data(), entry_key_.size());
  value_.assign(entry_value_.data(), entry_value_.size());
  ClearEntryViews();
}

// ---------------------------------------------------------------------------
// OnDiskIterator

OnDiskIterator::OnDiskIterator(const OnDiskSSTable* sstable, const std::string& key)
    : OnDiskIteratorBase(sstable) {
  SeekKey(key);
}

OnDiskIterator::~OnDiskIterator() {}

int OnDiskIteratorBase::StartSeek(const std::string& key) {
  if (!done_) KeepEntry();
  done_ = true;
  status_ = sstable_->IndexStatus();
  if (!status_.ok() || sstable_->GetBlockSize() == 0) return -1;
  // The walk from here reads ahead afresh, from the smallest window.
  read_ahead_.Restart();
  // The index starts one block early when a block's first key equals |key|,
  // so that copies of a key ending the previous block are found first.
  return sstable_->FindMinimalBlock(key);
}

void OnDiskIterator::SeekKey(const std::string& key) {
  const int block = StartSeek(key);
  if (block < 0) return;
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
  // Most steps stay in the block.
  if (data_idx_ + 1 < block_items_) {
    ++data_idx_;
    LoadItem();
    return;
  }
  // Leaving the block may release it.
  KeepEntry();
  if (NextItem()) LoadItem();
}

// ---------------------------------------------------------------------------
// OnDiskReverseIterator

OnDiskReverseIterator::OnDiskReverseIterator(const OnDiskSSTable* sstable)
    : OnDiskIteratorBase(sstable) {
  done_ = true;
  status_ = sstable_->IndexStatus();
  if (!status_.ok()) return;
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
