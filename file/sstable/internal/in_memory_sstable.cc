#include "file/sstable/internal/in_memory_sstable.h"

#include <stdint.h>
#include <sys/mman.h>

#include <algorithm>

#include "base/hash.h"
#include "base/logging.h"
#include "file/sstable/internal/sstable.h"
#include "file/sstable/internal/sstable_internal.h"

namespace file {
namespace sstable {

namespace {

const uint64_t kOffsetBits = 40;
const uint64_t kOffsetMask = (uint64_t{1} << kOffsetBits) - 1;
const uint64_t kHashSeed = 0x5eed5eed5eedull;

uint64_t HashKey(const base::StringPiece& key) {
  return base::MurmurHash64A(key.data(), static_cast<int>(key.size()), kHashSeed);
}

// The slot tag: the hash's top bits, which the slot's position (its low
// bits) does not already tell.
uint64_t Tag(uint64_t hash) { return hash >> kOffsetBits; }

// Asks the kernel to back the whole pages of a large buffer about to be
// filled with huge pages, so that filling it takes one page fault per 2 MiB
// rather than one per 4 KiB. Only a hint: where the kernel declines, the
// buffer works as before.
void AdviseHugePages(const void* data, size_t size) {
  const uintptr_t kPage = 4096;
  if (size < (uintptr_t{4} << 20)) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kPage - 1);
  if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

InMemorySSTable::InMemorySSTable() : sorted_(true) {}

InMemorySSTable::~InMemorySSTable() {}

bool InMemorySSTable::Init() {
  const FileTrailer& trailer = impl_->file_trailer();
  // Room for the entries as the trailer counts them, within what the
  // file's blocks could decode to; a trailer that says less costs regrowth.
  const uint64_t stored = std::max<int64_t>(trailer.get_file_info_offset(), 0);
  const uint64_t total = std::max<int64_t>(trailer.get_total_uncompressed_bytes(), 0);
  data_.reserve(std::min<uint64_t>(total, stored * 64 + (1 << 20)));
  offsets_.reserve(std::min<uint64_t>(std::max(trailer.get_entry_count(), 0), data_.capacity() / 8));
  AdviseHugePages(data_.data(), data_.capacity());
  AdviseHugePages(offsets_.data(), offsets_.capacity() * sizeof(offsets_[0]));

  // One block object serves every block; each decode replaces its entries.
  // It needs no codec: the reader decompresses with the thread's.
  DataBlock block(static_cast<util::Compression*>(NULL));
  const int blocks = impl_->data_index().GetBlockSize();
  size_t groups = 0;
  for (int b = 0; b < blocks; ++b) {
    // A failed decode may leave the previous block's entries (or part of
    // this one's) in |block|; keeping them would return wrong data. The
    // reason is logged and kept as the table's status, which Open reports.
    if (!impl_->ReadDataBlock(b, &block, false).ok()) return false;
    const int entries = block.GetDataItemSize();
    if (entries == 0) continue;
    const base::StringPiece decoded = block.GetDecoded();
    // Entry offsets in the block count its magic, which is not copied.
    const uint64_t base = data_.size() - BlockInfo::kMagicSize;
    data_.append(decoded.data() + BlockInfo::kMagicSize,
                 decoded.size() - BlockInfo::kMagicSize);
    for (int i = 0; i < entries; ++i) {
      offsets_.push_back(base + block.GetEntryOffset(i));
      const size_t entry = offsets_.size() - 1;
      const int order = entry == 0 ? 1 : Key(entry).compare(Key(entry - 1));
      if (order < 0) sorted_ = false;
      if (order != 0) ++groups;
    }
  }
  // Entry numbers and offsets must fit the indexes' fields.
  if (offsets_.size() >= UINT32_MAX || data_.size() >= kOffsetMask) {
    const Status status = Status::Corruption(impl_->path() + ": " +
                                             std::to_string(offsets_.size()) + " entries in " +
                                             std::to_string(data_.size()) +
                                             " bytes, too many for a table in memory");
    LOG(ERROR) << status.message();
    return false;
  }
  // Pairs whose key and value are both empty are counted but not stored,
  // so the count may exceed the entries; fewer is impossible.
  if (offsets_.size() > static_cast<uint64_t>(trailer.get_entry_count())) {
    LOG(ERROR) << impl_->path() << ": impossible entry count: the trailer counts "
               << trailer.get_entry_count() << " entries, the blocks hold " << offsets_.size();
    return false;
  }
  if (data_.capacity() > data_.size() + data_.size() / 8) data_.shrink_to_fit();
  if (offsets_.capacity() > offsets_.size() + offsets_.size() / 8) offsets_.shrink_to_fit();
  BuildIndexes(groups);
  return true;
}

void InMemorySSTable::BuildIndexes(size_t groups) {
  if (offsets_.empty()) return;
  // At most half full: a miss ends at an empty slot soon.
  size_t size = 2;
  while (size < groups * 2) size *= 2;
  slots_.reserve(size);
  AdviseHugePages(slots_.data(), size * sizeof(slots_[0]));
  slots_.assign(size, 0);
  const uint64_t mask = size - 1;
  for (size_t entry = 0; entry < offsets_.size(); ++entry) {
    const base::StringPiece key = Key(entry);
    // Only the first entry of each run of equal keys can be a first
    // occurrence.
    if (entry > 0 && key == Key(entry - 1)) continue;
    const uint64_t hash = HashKey(key);
    const uint64_t tag = Tag(hash);
    bool seen = false;
    uint64_t at = hash & mask;
    for (; slots_[at] != 0; at = (at + 1) & mask) {
      const uint64_t slot = slots_[at];
      if (slot >> kOffsetBits != tag) continue;
      const char* bytes = data_.data() + (slot & kOffsetMask) - 1;
      if (base::StringPiece(bytes + 8, ReadLength(bytes)) == key) {
        seen = true;
        break;
      }
    }
    if (seen) continue;
    slots_[at] = (tag << kOffsetBits) | (offsets_[entry] + 1);
    if (!sorted_) firsts_.push_back(static_cast<uint32_t>(entry));
  }
  // Each key is once among the first occurrences, so a sort by key alone
  // orders them.
  std::sort(firsts_.begin(), firsts_.end(),
            [this](uint32_t a, uint32_t b) { return Key(a).compare(Key(b)) < 0; });
  firsts_.shrink_to_fit();
}

SSTable::Iterator* InMemorySSTable::Seek(const std::string& key) const {
  return new InMemoryIterator(this, key);
}

const char* InMemorySSTable::FindFirstEntry(const base::StringPiece& sought) const {
  if (slots_.empty()) return NULL;
  const uint64_t hash = HashKey(sought);
  const uint64_t tag = Tag(hash);
  const uint64_t mask = slots_.size() - 1;
  for (uint64_t at = hash & mask; slots_[at] != 0; at = (at + 1) & mask) {
    const uint64_t slot = slots_[at];
    if (slot >> kOffsetBits != tag) continue;
    const char* bytes = data_.data() + (slot & kOffsetMask) - 1;
    if (base::StringPiece(bytes + 8, ReadLength(bytes)) == sought) return bytes;
  }
  return NULL;
}

bool InMemorySSTable::Lookup(const std::string& key, std::string* value) const {
  const char* bytes = FindFirstEntry(key);
  if (bytes == NULL) return false;
  value->assign(bytes + 8 + ReadLength(bytes), ReadLength(bytes + 4));
  return true;
}

void InMemorySSTable::LookupSorted(const base::StringPiece* keys, const uint32_t* order,
                                   size_t count, LookupResults* results) const {
  for (size_t pos = 0; pos < count; ++pos) {
    const char* bytes = FindFirstEntry(keys[order[pos]]);
    if (bytes == NULL) continue;
    results->SetFound(order[pos],
                      base::StringPiece(bytes + 8 + ReadLength(bytes), ReadLength(bytes + 4)));
  }
}

size_t InMemorySSTable::FindFirstNotLess(const base::StringPiece& key) const {
  if (sorted_) {
    size_t low = 0;
    size_t high = offsets_.size();
    while (low < high) {
      const size_t mid = low + (high - low) / 2;
      if (Key(mid).compare(key) < 0) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return low;
  }
  const std::vector<uint32_t>::const_iterator found = std::lower_bound(
      firsts_.begin(), firsts_.end(), key,
      [this](uint32_t entry, const base::StringPiece& k) { return Key(entry).compare(k) < 0; });
  return found == firsts_.end() ? offsets_.size() : *found;
}

InMemoryIterator::InMemoryIterator(const InMemorySSTable* sstable, const std::string& key)
    : sstable_(sstable), entry_(0) {
  SeekKey(key);
}

InMemoryIterator::~InMemoryIterator() {}

void InMemoryIterator::SeekKey(const std::string& key) {
  done_ = true;
  const size_t found = sstable_->FindFirstNotLess(key);
  if (found == sstable_->entry_count()) return;
  StandOn(found);
  done_ = false;
}

void InMemoryIterator::Next() {
  if (done_) return;
  if (entry_ + 1 < sstable_->entry_count()) {
    StandOn(entry_ + 1);
    return;
  }
  done_ = true;
}

}  // namespace sstable
}  // namespace file
