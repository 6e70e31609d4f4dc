#include "file/sstable/internal/on_disk_batch_reader.h"

#include <algorithm>
#include <vector>


namespace file {
namespace sstable {

namespace {

util::ByteBuffer* RunBuffer() {
  thread_local util::ByteBuffer buffer;
  return &buffer;
}

}  // namespace

OnDiskBatchReader::OnDiskBatchReader(const OnDiskSSTable* table)
    : table_(table),
      held_(-1),
      decoded_(NULL),
      scratch_(BlockReader::Scratch::ForThisThread()),
      snappy_prefix_(false),
      bypass_cache_(false),
      next_run_(0),
      run_first_(0),
      run_end_(0),
      run_offset_(0),
      run_bytes_(RunBuffer()) {}

OnDiskBatchReader::~OnDiskBatchReader() { scratch_->Trim(); }

int OnDiskBatchReader::BlockCount() const { return table_->GetBlockSize(); }

int OnDiskBatchReader::FirstBlock(const base::StringPiece& key) const {
  return table_->impl_->data_index().FindMinimalBlock(key);
}

void OnDiskBatchReader::WillRead(const std::vector<int>& blocks) {
  // One block is read at once anyway; a hint would only add a call.
  if (blocks.size() < 2) return;
  const cache::DenseLRUCache<DataBlock>& cache = *table_->block_cache_;
  // A batch that needs more blocks than a cache that evicts can hold would
  // only push out what others use with blocks it reads once: it takes the
  // cache's hits and reads the rest as without a cache.
  bypass_cache_ = table_->cache_capacity_ > 0 && !cache.holds_all() &&
                  blocks.size() > table_->cache_capacity_;
  const bool peek = cache.holds_all() && table_->cache_capacity_ > 0;
  auto cached = [&](int block) { return peek && cache.Peek(block) != NULL; };
  const BlockReader& reader = *table_->reader();
  // Hints cost a system call each, wasted when the file is in the page
  // cache already: a read that may not wait tells, on the middle and the
  // last block the batch needs.
  const int middle = blocks[blocks.size() / 2];
  const int last = blocks.back();
  if ((cached(middle) || reader.InPageCache(middle)) &&
      (cached(last) || reader.InPageCache(last))) {
    if (table_->cache_capacity_ == 0 || bypass_cache_) PlanRuns(blocks);
    return;
  }
  // Runs of blocks closer than this are hinted as one range: the device
  // reads the gap faster than it serves another request, and a dense batch
  // then makes a few large reads.
  const int64_t kGapBytes = 128 << 10;
  size_t run = 0;
  while (run < blocks.size()) {
    if (cached(blocks[run])) {
      ++run;
      continue;
    }
    size_t end = run + 1;
    while (end < blocks.size() && !cached(blocks[end]) &&
           reader.Offset(blocks[end]) -
                   (reader.Offset(blocks[end - 1]) + reader.Length(blocks[end - 1])) <=
               kGapBytes) {
      ++end;
    }
    reader.WillNeed(blocks[run], blocks[end - 1] + 1);
    run = end;
  }
}

void OnDiskBatchReader::PlanRuns(const std::vector<int>& blocks) {
  const BlockReader& reader = *table_->reader();
  auto end_of = [&reader](int block) { return reader.Offset(block) + reader.Length(block); };
  size_t first = 0;
  while (first < blocks.size()) {
    size_t end = first + 1;
    while (end < blocks.size() && reader.Offset(blocks[end]) - end_of(blocks[end - 1]) <=
                                      kRunGapBytes &&
           end_of(blocks[end]) - reader.Offset(blocks[first]) <= kRunMostBytes) {
      ++end;
    }
    // A block alone is read alone.
    if (end - first > 1) runs_.push_back(std::make_pair(blocks[first], blocks[end - 1] + 1));
    first = end;
  }
}

bool OnDiskBatchReader::ReadStored(int block, base::StringPiece* stored, Status* status) {
  BlockReader* const reader = table_->reader();
  if (block < run_first_ || block >= run_end_) {
    while (next_run_ < runs_.size() && runs_[next_run_].second <= block) ++next_run_;
    if (next_run_ < runs_.size() && runs_[next_run_].first <= block) {
      const std::pair<int, int> run = runs_[next_run_++];
      int64_t got = 0;
      run_first_ = run_end_ = 0;
      if (reader->ReadRun(run.first, run.second, run_bytes_, &got).ok()) {
        // Only blocks that arrived whole are served from the run; a block
        // cut short is read alone, which reports it.
        run_offset_ = reader->Offset(run.first);
        int held = run.first;
        while (held < run.second &&
               reader->Offset(held) + reader->Length(held) - run_offset_ <= got) {
          ++held;
        }
        run_first_ = run.first;
        run_end_ = held;
      }
    }
  }
  if (block >= run_first_ && block < run_end_) {
    stored->set(run_bytes_->data() + (reader->Offset(block) - run_offset_),
                static_cast<size_t>(reader->Length(block)));
    *status = reader->Check(block, stored->data(), stored->size());
  } else {
    *status = reader->ReadStored(block, scratch_, stored);
  }
  return status->ok();
}

bool OnDiskBatchReader::Hold(int block, int keys_here, Status* status) {
  held_ = -1;
  decoded_ = NULL;
  snappy_prefix_ = false;
  // A cache hit leaves |*status| as it is.
  *status = Status::OK();
  if (bypass_cache_ && table_->block_cache_->Get(block, &cached_)) {
    decoded_ = cached_.get();
    held_ = block;
    return true;
  }
  if (table_->cache_capacity_ > 0 && !bypass_cache_) {
    const cache::DenseLRUCache<DataBlock>& cache = *table_->block_cache_;
    if (cache.holds_all()) {
      // A block in a cache that holds all lives as long as the table: no
      // share is taken.
      decoded_ = cache.Peek(block);
      if (decoded_ != NULL) {
        held_ = block;
        return true;
      }
    }
    cached_ = table_->LoadDiskDataBlock(block, status);
    if (cached_.get() == NULL) return false;
    decoded_ = cached_.get();
  } else {
    BlockReader* const reader = table_->reader();
    if (!ReadStored(block, &stored_, status)) return false;
    // A Snappy block not in stored form is searched as it decodes, every
    // key of the block in one pass; another block is decoded once, for a
    // binary search per key, when several keys need it.
    const bool several = keys_here > 1;
    if (!several || reader->codec() == Compression_Codec::kSnappy) {
      *status = reader->StartSearch(block, stored_, scratch_, &snappy_search_, &snappy_prefix_,
                                    &plain_);
      if (!status->ok()) return false;
    }
    if (several && !snappy_prefix_) {
      if (scratch_block_ == NULL) {
        scratch_block_.reset(new DataBlock(static_cast<util::Compression*>(NULL)));
      }
      *status = reader->Decode(block, stored_, /*checked=*/true, /*borrow=*/false,
                               /*check_order=*/true, scratch_, scratch_block_.get());
      if (!status->ok()) return false;
      decoded_ = scratch_block_.get();
    }
  }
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
  const bool searched =
      snappy_prefix_ ? snappy_search_.Search(key, &any, entry_key, entry_value, &error)
                     : DataBlock::Search(plain_, key, &any, entry_key, entry_value, &error);
  if (!searched) {
    *status = table_->reader()->Failure(block, Status::kCorruption, error);
    held_ = -1;
    return kFailed;
  }
  return any ? kEntry : kNoEntry;
}

namespace {

// Batches up to this many keys on a table whose cache holds every block are
// answered key by key: a sorted walk only pays once keys share blocks.
const size_t kEachKeyMost = 1024;
// Keys whose blocks are asked for at once before they are searched.
const size_t kEachKeyWindow = 16;

}  // namespace

bool OnDiskSSTable::AnswersEachKey(size_t count) const {
  return count <= kEachKeyMost && cache_capacity_ > 0 && block_cache_->holds_all();
}

void OnDiskSSTable::LookupEachKey(const base::StringPiece* keys, const uint32_t* order,
                                  size_t count, LookupResults* results) const {
  const TableSections& sections = *impl_->sections();
  if (!impl_->index_ready()) {
    const Status status = impl_->IndexStatus();
    for (size_t pos = 0; pos < count; ++pos) {
      if (sections.MayContain(keys[order[pos]])) results->SetFailed(order[pos], status);
    }
    return;
  }
  // A window of keys at a time: first each key's block, asking the
  // processor for what its search reads, so that the blocks' cache misses
  // overlap instead of coming one after another; then the searches. A
  // block in a cache that holds all lives as long as the table, so its
  // entries are viewed, not copied.
  const DataIndex& index = impl_->data_index();
  const DataBlock* blocks[kEachKeyWindow];
  bool passed[kEachKeyWindow];
  std::vector<uint32_t> rest;
  for (size_t from = 0; from < count; from += kEachKeyWindow) {
    const size_t window = std::min(kEachKeyWindow, count - from);
    int firsts[kEachKeyWindow];
    for (size_t i = 0; i < window; ++i) {
      const base::StringPiece key = keys[order[from + i]];
      passed[i] = sections.MayContain(key);
      firsts[i] = passed[i] ? index.FindMinimalBlock(key) : -1;
    }
    // Each step's misses for all keys before the next step needs them.
    for (size_t i = 0; i < window; ++i) {
      blocks[i] = firsts[i] < 0 ? NULL : block_cache_->Peek(firsts[i]);
      if (blocks[i] != NULL) __builtin_prefetch(blocks[i]);
    }
    for (size_t i = 0; i < window; ++i) {
      if (blocks[i] != NULL) blocks[i]->PrefetchSearch();
    }
    for (size_t i = 0; i < window; ++i) {
      if (!passed[i]) continue;
      const uint32_t slot = order[from + i];
      const base::StringPiece key = keys[slot];
      if (blocks[i] != NULL) {
        const int entry = blocks[i]->FindFirstNotLess(key);
        if (entry < blocks[i]->GetDataItemSize()) {
          if (blocks[i]->KeyPiece(entry) == key) {
            results->SetFound(slot, blocks[i]->ValuePiece(entry));
          }
          continue;
        }
      }
      // Not cached yet, or the answer lies in a later block: left for a
      // walk, so that a block is still read once per batch.
      rest.push_back(slot);
    }
  }
  if (rest.empty()) return;
  std::sort(rest.begin(), rest.end(),
            [keys](uint32_t a, uint32_t b) { return keys[a].compare(keys[b]) < 0; });
  OnDiskBatchReader reader(this);
  LookupSortedInBlocks(&reader, keys, rest.data(), rest.size(), results);
}

void OnDiskSSTable::LookupSorted(const base::StringPiece* keys, const uint32_t* order,
                                 size_t count, LookupResults* results) const {
  if (AnswersEachKey(count)) {
    LookupEachKey(keys, order, count, results);
    return;
  }
  // Keys the key filter rules out are not stored: they read nothing, and
  // the blocks only they would need are neither hinted nor read.
  std::vector<uint32_t> kept;
  kept.reserve(count);
  // The filter's lines a few keys ahead are asked for before they are
  // read: a large filter is rarely in the processor's caches.
  const KeyFilter* const filter = impl_->sections()->filter();
  const size_t kAhead = 8;
  for (size_t pos = 0; filter != NULL && pos < std::min(count, kAhead); ++pos) {
    filter->Prefetch(keys[order[pos]]);
  }
  for (size_t pos = 0; pos < count; ++pos) {
    if (filter != NULL && pos + kAhead < count) filter->Prefetch(keys[order[pos + kAhead]]);
    if (pos > 0 && keys[order[pos]] == keys[order[pos - 1]]) {
      if (!kept.empty() && kept.back() == order[pos - 1]) kept.push_back(order[pos]);
      continue;
    }
    if (impl_->sections()->MayContain(keys[order[pos]])) kept.push_back(order[pos]);
  }
  // Without a usable index no key can be looked for: each may be stored.
  if (!impl_->index_ready()) {
    const Status status = impl_->IndexStatus();
    for (uint32_t slot : kept) results->SetFailed(slot, status);
    return;
  }
  OnDiskBatchReader reader(this);
  LookupSortedInBlocks(&reader, keys, kept.data(), kept.size(), results);
}

}  // namespace sstable
}  // namespace file
