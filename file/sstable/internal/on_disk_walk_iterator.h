// The forward iterator of an on-disk table without a block cache. Each
// block is read (ahead of the walk, in windows), checked and decompressed
// into the iterator's own buffers as any block read is, and its entries are
// then walked where they lie (EntryCursor) instead of being decoded into a
// DataBlock first: a block read once is passed over once, and nothing is
// allocated or shared per block.
//
// A block whose magic or checksum is wrong ends the walk before any of its
// entries, as with a cache; damage among its entries is found when the walk
// reaches it, so the entries before it are returned first. Either way the
// walk then ends with a kCorruption status naming the block, which is also
// the table's GetStatus.
//
// Thread safety: as any iterator, used by one thread at a time; many may
// walk one table at once.
#ifndef FILE_SSTABLE_INTERNAL_ON_DISK_WALK_ITERATOR_H_
#define FILE_SSTABLE_INTERNAL_ON_DISK_WALK_ITERATOR_H_

#include <string>

#include "file/sstable/internal/entry_cursor.h"
#include "file/sstable/internal/on_disk_sstable.h"

namespace file {
namespace sstable {

class OnDiskWalkIterator : public OnDiskIteratorBase {
 public:
  // Positioned as SeekKey(|key|) positions it.
  OnDiskWalkIterator(const OnDiskSSTable* sstable, const std::string& key);
  ~OnDiskWalkIterator() override;

  void Next() override;
  // Repositions on the first stored entry whose key is not less than |key|
  // (blocks are searched in stored order); works on a done iterator too.
  void SeekKey(const std::string& key) override;

 private:
  // Holds the first block with entries from |block_id| on, reading ahead
  // when |read_ahead| (a seek reads only the block it needs), with the
  // cursor before its first entry. False (and nothing held) at the table's
  // end or when a block fails to load, which status() then says.
  bool LoadWalkBlock(int block_id, bool read_ahead);
  // Next's step past the held block's last entry, or onto damage.
  __attribute__((noinline)) void LeaveBlock();
  // Ends the walk at the damage the cursor stopped at.
  void Damaged();
  // Holds nothing, freeing the buffers.
  void Release();

  EntryCursor cursor_;
  // Whether |cursor_| walks block |block_idx_|, whose bytes are still in
  // the walk's buffers.
  bool holding_;
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_ON_DISK_WALK_ITERATOR_H_
