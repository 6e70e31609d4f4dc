#include "file/sstable/internal/on_disk_walk_iterator.h"

#include "file/sstable/internal/key_order.h"

namespace file {
namespace sstable {

OnDiskWalkIterator::OnDiskWalkIterator(const OnDiskSSTable* sstable, const std::string& key)
    : OnDiskIteratorBase(sstable), holding_(false) {
  SeekKey(key);
}

OnDiskWalkIterator::~OnDiskWalkIterator() {}

void OnDiskWalkIterator::Next() {
  // Most steps stay in the block; a cursor at the block's end refuses too.
  // The rest is a call of its own, so that this step needs no frame.
  if (done_ || cursor_.Step(&entry_key_, &entry_value_)) return;
  LeaveBlock();
}

void OnDiskWalkIterator::LeaveBlock() {
  // Leaving the block overwrites the bytes the entry views.
  KeepEntry();
  done_ = true;
  if (!cursor_.AtEnd()) {
    Damaged();
    return;
  }
  if (!LoadWalkBlock(block_idx_ + 1, true)) return;
  if (!cursor_.Step(&entry_key_, &entry_value_)) {
    Damaged();
    return;
  }
  done_ = false;
}

void OnDiskWalkIterator::SeekKey(const std::string& key) {
  const int block = StartSeek(key);
  if (block < 0) return;
  if (holding_ && block == block_idx_) {
    cursor_.Rewind();
  } else if (!LoadWalkBlock(block, false)) {
    return;
  }
  // Keys need not be sorted (a streaming build stores them in the caller's
  // order): the seek lands on the first stored entry not less than |key|.
  const base::StringPiece sought(key);
  base::StringPiece entry_key;
  base::StringPiece entry_value;
  for (;;) {
    while (cursor_.Step(&entry_key, &entry_value)) {
      if (!KeyLess(entry_key, sought)) {
        entry_key_ = entry_key;
        entry_value_ = entry_value;
        done_ = false;
        return;
      }
    }
    if (!cursor_.AtEnd()) {
      Damaged();
      return;
    }
    if (!LoadWalkBlock(block_idx_ + 1, true)) return;
  }
}

bool OnDiskWalkIterator::LoadWalkBlock(int block_id, bool read_ahead) {
  const int blocks = sstable_->GetBlockSize();
  for (; block_id < blocks; ++block_id) {
    block_idx_ = block_id;
    base::StringPiece plain;
    status_ = sstable_->LoadPlain(block_id, &read_ahead_, read_ahead ? 1 : 0, &plain);
    if (!status_.ok()) break;
    std::string error;
    if (!cursor_.Reset(plain, &error)) {
      status_ = sstable_->ReportDamage(block_id, error);
      break;
    }
    holding_ = true;
    if (!cursor_.AtEnd()) return true;
  }
  // The walk ends here (a seek may start another): hold no bytes meanwhile.
  Release();
  return false;
}

void OnDiskWalkIterator::Damaged() {
  status_ = sstable_->ReportDamage(block_idx_, cursor_.Error());
  Release();
}

void OnDiskWalkIterator::Release() {
  cursor_.Clear();
  holding_ = false;
  read_ahead_.Release();
}

}  // namespace sstable
}  // namespace file
