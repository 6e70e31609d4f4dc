#include "file/sstable/internal/in_memory_sstable.h"

#include "base/logging.h"
#include "file/sstable/internal/sstable.h"
#include "file/sstable/internal/sstable_internal.h"

namespace file {
namespace sstable {

InMemorySSTable::InMemorySSTable() {}

InMemorySSTable::~InMemorySSTable() {}

bool InMemorySSTable::Init() {
  // One block object serves every block; each decode replaces its entries.
  DataBlock block(impl_->file_trailer().get_compression_codec());
  std::string current_key;
  std::vector<std::string> current_values;
  const int blocks = impl_->data_index().GetBlockSize();
  bool first_entry = true;
  for (int b = 0; b < blocks; ++b) {
    // A failed decode may leave the previous block's entries (or part of
    // this one's) in |block|; grouping them would return wrong data. The
    // reason is logged and kept as the table's status, which Open reports.
    if (!impl_->LoadDataBlock(b, &block)) return false;
    const int entries = block.GetDataItemSize();
    // Keys are compared as views; only a new group's key and each value
    // are copied.
    for (int i = 0; i < entries; ++i) {
      const base::StringPiece key = block.KeyPiece(i);
      if (first_entry) {
        current_key.assign(key.data(), key.size());
        first_entry = false;
      }
      if (key != base::StringPiece(current_key)) {
        data_.push_back(std::make_pair(std::string(), std::vector<std::string>()));
        data_.back().first.swap(current_key);
        data_.back().second.swap(current_values);
        current_key.assign(key.data(), key.size());
      }
      const base::StringPiece value = block.ValuePiece(i);
      current_values.push_back(std::string(value.data(), value.size()));
    }
  }
  if (!current_values.empty()) {
    data_.push_back(std::make_pair(std::string(), std::vector<std::string>()));
    data_.back().first.swap(current_key);
    data_.back().second.swap(current_values);
  }
  // insert keeps the first position when a key's groups are not adjacent.
  for (size_t i = 0; i < data_.size(); ++i) {
    index_.insert(std::make_pair(data_[i].first, i));
  }
  return true;
}

SSTable::Iterator* InMemorySSTable::Seek(const std::string& key) const {
  return new InMemoryIterator(this, key);
}

InMemoryIterator::InMemoryIterator(const InMemorySSTable* sstable, const std::string& key)
    : sstable_(sstable), cur_it_(0), pos_(0) {
  SeekKey(key);
}

InMemoryIterator::~InMemoryIterator() {}

void InMemoryIterator::SeekKey(const std::string& key) {
  done_ = true;
  InMemorySSTable::InMemoryDataIndex::const_iterator found =
      sstable_->index_.lower_bound(key);
  if (found == sstable_->index_.end()) return;
  cur_it_ = found->second;
  pos_ = 0;
  done_ = false;
  LoadItem();
}

bool InMemoryIterator::NextItem() {
  const InMemorySSTable::InMemoryDataVector& data = sstable_->data_;
  if (pos_ + 1 < static_cast<int>(data[cur_it_].second.size())) {
    ++pos_;
    return true;
  }
  ++cur_it_;
  if (cur_it_ < data.size()) {
    pos_ = 0;
    return true;
  }
  done_ = true;
  return false;
}

void InMemoryIterator::Next() {
  if (done_) return;
  if (NextItem()) LoadItem();
}

void InMemoryIterator::LoadItem() {
  const InMemorySSTable::InMemoryDataVector::value_type& group = sstable_->data_[cur_it_];
  key_ = group.first;
  value_ = group.second[pos_];
}

}  // namespace sstable
}  // namespace file
