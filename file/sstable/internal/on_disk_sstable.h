// The table that SSTable::Open creates for ON_DISK: only the trailer, file
// info and data index are read at open; data blocks are read, decompressed
// and decoded when an iterator first needs them, and kept in a per-table
// least-recently-used cache (flag on_disk_sstable_block_cache, in blocks).
// Without a cache, a lookup searches the block's bytes as read and builds
// nothing of them.
//
// Thread safety: one table may serve many threads at once, each with its own
// iterators. Block reads share the loader's single file handle and are
// serialised by |file_mu_|; the cache has its own mutex (which a cache that
// holds every block does not need) and is consulted before and outside
// |file_mu_|. Lock order: |file_mu_|, then the cache's. Decoded blocks are
// shared read-only through atomic reference counts, so an iterator keeps its
// block after the cache evicted it.
#ifndef FILE_SSTABLE_INTERNAL_ON_DISK_SSTABLE_H_
#define FILE_SSTABLE_INTERNAL_ON_DISK_SSTABLE_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "base/flags.h"
#include "base/mutex.h"
#include "base/shared_ptr.h"
#include "base/string_piece.h"
#include "file/sstable/internal/sstable.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/sstable.h"
#include "util/cache/dense_lru_cache.h"

DECLARE_int32(on_disk_sstable_block_cache);

namespace file {
namespace sstable {

class OnDiskSSTable : public SSTable {
 public:
  // The cache capacity is the flag's value at construction; a negative
  // value caches nothing.
  OnDiskSSTable();
  ~OnDiskSSTable() override;

  // Makes the block cache, sized for the table's blocks.
  bool Init() override;

  // A new OnDiskIterator on the first entry whose key is not less than
  // |key|, or a done one. The caller owns it.
  Iterator* Seek(const std::string& key) const override;
  // A new iterator from the last entry to the first. The caller owns it.
  Iterator* NewReverseIterator() const override;
  // What a seek for |key| finds, without an iterator: true and the value of
  // the entry the seek lands on when its key is |key|.
  bool Lookup(const std::string& key, std::string* value) const override;

  // Block |block_id| decoded, from the cache or read now (and then cached);
  // null when it cannot be read or decoded, in which case nothing is cached,
  // a later call tries again, and the reason is in |*status| (and the
  // table's GetStatus). A block whose bytes hold no entries comes back
  // without entries; iterators step over it.
  base::shared_ptr<DataBlock> LoadDiskDataBlock(int block_id, Status* status) const;
  // As above, dropping the reason.
  virtual base::shared_ptr<DataBlock> LoadDiskDataBlock(int block_id) const;

  // The number of data blocks.
  int GetBlockSize() const;
  // The block a search for |key| starts from (see DataIndex).
  int FindMinimalBlock(const std::string& key) const;

 private:
  // Lookup's step in block |block_id|: true when the block holds an entry
  // not less than |key|; then |*value| is set when that entry's key is
  // |key|, and |*found| says whether it was. False, with |*failed| set when
  // the block could not be read, when the block has no such entry.
  bool LookupInBlock(int block_id, const base::StringPiece& key, std::string* value,
                     bool* found, bool* failed) const;
  // The same for a table without a cache: the block's bytes are read into
  // scratch buffers and searched as they are.
  bool SearchUncached(int block_id, const base::StringPiece& key, std::string* value,
                      bool* found, bool* failed) const;

  // The flag's value at construction.
  const uint32_t cache_capacity_;
  std::unique_ptr<cache::DenseLRUCache<DataBlock> > block_cache_;
  mutable base::Mutex file_mu_;
  // Under |file_mu_|: buffers and the codec that searches of uncached
  // blocks reuse.
  mutable std::string stored_scratch_;
  mutable std::string plain_scratch_;
  mutable std::unique_ptr<DataBlock> codec_block_;
};

// What both directions share: the table, the one block held, and the
// position in it.
class OnDiskIteratorBase : public SSTable::Iterator {
 public:
  // OK, or why the last block this iterator needed could not be loaded.
  Status status() const override { return status_; }
  // Views into the block the iterator holds. Once done, the iterator's
  // own copies of the last entry it stood on, as key() and value() have
  // always given.
  base::StringPiece key_view() const override;
  base::StringPiece value_view() const override;

 protected:
  explicit OnDiskIteratorBase(const OnDiskSSTable* sstable);
  ~OnDiskIteratorBase() override;

  // Holds the first block with entries from |block_id| on, moving by |step|
  // (1 or -1) over blocks without any. False when there is none before the
  // table's end, or when a block fails to load (status() then says why).
  bool LoadBlock(int block_id, int step);
  // Makes the entry at |data_idx_| of the held block the current one.
  void LoadItem();
  // Copies the current entry into key_ and value_ before a move that may
  // end the iteration or release the block it lies in.
  void KeepEntry();

  const OnDiskSSTable* sstable_;
  base::shared_ptr<DataBlock> cached_block_;
  int block_idx_;
  int data_idx_;
  // Views of the current entry in |cached_block_|.
  base::StringPiece current_key_;
  base::StringPiece current_value_;
  Status status_;
};

// Forward iterator: positions on the first entry not less than the sought
// key and scans on across blocks. It holds at most one block at a time.
class OnDiskIterator : public OnDiskIteratorBase {
 public:
  OnDiskIterator(const OnDiskSSTable* sstable, const std::string& key);
  ~OnDiskIterator() override;

  void Next() override;
  // Repositions on the first entry whose key is not less than |key|; works
  // on a done iterator too.
  void SeekKey(const std::string& key) override;

 private:
  // Steps to the following entry, loading the next block when needed.
  // False (and done) at the end of the table or when a block fails to load.
  bool NextItem();
};

// Walks the whole table from its last entry to its first.
class OnDiskReverseIterator : public OnDiskIteratorBase {
 public:
  explicit OnDiskReverseIterator(const OnDiskSSTable* sstable);
  ~OnDiskReverseIterator() override;

  void Next() override;
  // Not supported: a fatal error.
  void SeekKey(const std::string& key) override;

 private:
  bool NextItem();
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_ON_DISK_SSTABLE_H_
