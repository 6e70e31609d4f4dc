#include "file/sstable/internal/batch_lookup.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <utility>

#include "base/logging.h"
#include "file/sstable/public/sstable.h"

namespace file {

namespace sstable {

namespace {

// Up to 8 bytes of |key| from |from| on, big-endian, zero-padded: ordering
// by it orders by those bytes (a shorter key first on a tie it cannot
// tell).
uint64_t Head(const base::StringPiece& key, size_t from) {
  uint64_t head = 0;
  for (size_t i = 0; i < 8; ++i) {
    head <<= 8;
    if (from + i < key.size()) head |= static_cast<unsigned char>(key[from + i]);
  }
  return head;
}

}  // namespace

void SortBatch(const base::StringPiece* keys, size_t count, std::vector<uint32_t>* order) {
  order->resize(count);
  std::iota(order->begin(), order->end(), 0u);
  if (count < 2) return;
  // Keys of a batch often share a long prefix (a table's naming scheme):
  // sorting by the 8 bytes after the prefix all share compares integers,
  // and only ties compare whole keys.
  size_t shared = keys[0].size();
  for (size_t i = 1; i < count && shared > 0; ++i) {
    size_t same = 0;
    const size_t limit = std::min(shared, keys[i].size());
    while (same < limit && keys[i][same] == keys[0][same]) ++same;
    shared = same;
  }
  std::vector<std::pair<uint64_t, uint32_t> > heads(count);
  for (size_t i = 0; i < count; ++i) {
    heads[i] = std::make_pair(Head(keys[i], shared), static_cast<uint32_t>(i));
  }
  std::sort(heads.begin(), heads.end(),
            [keys](const std::pair<uint64_t, uint32_t>& a, const std::pair<uint64_t, uint32_t>& b) {
              if (a.first != b.first) return a.first < b.first;
              return keys[a.second].compare(keys[b.second]) < 0;
            });
  for (size_t i = 0; i < count; ++i) (*order)[i] = heads[i].second;
}

void LookupSortedInBlocks(BatchBlockReader* reader, const base::StringPiece* keys,
                          const uint32_t* order, size_t count, LookupResults* results) {
  const int blocks = reader->BlockCount();
  if (blocks <= 0 || count == 0) return;

  // Where each distinct key's search starts, to tell the reader what is
  // coming before anything is read.
  std::vector<int> starts(count);
  std::vector<int> wanted;
  // How many distinct keys start in each block of |wanted|.
  std::vector<int> keys_in;
  for (size_t pos = 0; pos < count; ++pos) {
    if (pos > 0 && keys[order[pos]] == keys[order[pos - 1]]) {
      starts[pos] = starts[pos - 1];
      continue;
    }
    starts[pos] = reader->FirstBlock(keys[order[pos]]);
    if (wanted.empty() || wanted.back() != starts[pos]) {
      wanted.push_back(starts[pos]);
      keys_in.push_back(0);
    }
    ++keys_in.back();
  }
  reader->WillRead(wanted);

  // The block that could not be read, and why: keys reaching it fail
  // without another read.
  int failed_id = -1;
  Status failure;
  // The previous distinct key's search: it started at |last_start| and
  // passed every block before |last_end|, whose entries are all less than
  // it and so than every later key.
  int last_start = std::numeric_limits<int>::max();
  int last_end = -1;
  size_t group = 0;  // |wanted|[group] is where the current key starts
  for (size_t pos = 0; pos < count; ++pos) {
    const uint32_t slot = order[pos];
    if (pos > 0 && keys[slot] == keys[order[pos - 1]]) {
      results->CopySlot(slot, order[pos - 1]);
      continue;
    }
    while (wanted[group] != starts[pos]) ++group;
    const base::StringPiece key = keys[slot];
    int block = starts[pos];
    if (block >= last_start && block < last_end) block = last_end;
    last_start = starts[pos];
    for (; block < blocks; ++block) {
      if (block == failed_id) {
        results->SetFailed(slot, failure);
        break;
      }
      // Keys that passed into this block from an earlier one were not
      // counted for it: one more at least.
      const int keys_here = block == wanted[group] ? keys_in[group] : 1;
      base::StringPiece entry_key;
      base::StringPiece entry_value;
      Status status;
      const BatchBlockReader::Found found =
          reader->Search(block, keys_here, key, &entry_key, &entry_value, &status);
      if (found == BatchBlockReader::kFailed) {
        failed_id = block;
        failure = status;
        results->SetFailed(slot, failure);
        break;
      }
      if (found == BatchBlockReader::kEntry) {
        if (entry_key == key) results->SetFound(slot, entry_value);
        break;
      }
    }
    last_end = block;
  }
}

}  // namespace sstable

namespace {

// Batches up to this many keys keep their views and order on the stack: a
// small batch of cached keys costs little more than its lookups.
const size_t kStackKeys = 64;

}  // namespace

void SSTable::LookupBatch(const std::vector<std::string>& keys, LookupResults* results) const {
  if (keys.size() <= kStackKeys) {
    // Raw storage: constructing all the views would cost a batch of one
    // more than its lookup.
    alignas(base::StringPiece) char storage[kStackKeys * sizeof(base::StringPiece)];
    base::StringPiece* const pieces = reinterpret_cast<base::StringPiece*>(storage);
    std::uninitialized_copy(keys.begin(), keys.end(), pieces);
    LookupBatch(pieces, keys.size(), results);
    return;
  }
  std::vector<base::StringPiece> pieces(keys.begin(), keys.end());
  LookupBatch(pieces.data(), pieces.size(), results);
}

void SSTable::LookupBatch(const base::StringPiece* keys, size_t count,
                          LookupResults* results) const {
  CHECK(count <= std::numeric_limits<uint32_t>::max()) << "a batch of " << count << " keys";
  results->Reset(count);
  if (count == 0) return;
  if (!BatchNeedsOrder(count) && count <= kStackKeys) {
    uint32_t order[kStackKeys];
    std::iota(order, order + count, 0u);
    LookupSorted(keys, order, count, results);
    return;
  }
  std::vector<uint32_t> order;
  if (BatchNeedsOrder(count)) {
    sstable::SortBatch(keys, count, &order);
  } else {
    order.resize(count);
    std::iota(order.begin(), order.end(), 0u);
  }
  LookupSorted(keys, order.data(), count, results);
}

void SSTable::LookupSorted(const base::StringPiece* keys, const uint32_t* order, size_t count,
                           LookupResults* results) const {
  std::string key;
  std::string value;
  for (size_t pos = 0; pos < count; ++pos) {
    const uint32_t slot = order[pos];
    if (pos > 0 && keys[slot] == keys[order[pos - 1]]) {
      results->CopySlot(slot, order[pos - 1]);
      continue;
    }
    keys[slot].CopyToString(&key);
    if (Lookup(key, &value)) results->SetFound(slot, value);
  }
}

}  // namespace file
