// The table that SSTable::Open creates for ON_DISK: only the trailer, file
// info and checksum section are read at open, and the data index on first
// use, by whichever thread needs it first (see SSTable::OpenOptions for
// what a damaged index then does); data blocks are read, decompressed
// and decoded when an iterator first needs them, and kept in a per-table
// least-recently-used cache (flag on_disk_sstable_block_cache, in blocks).
// Without a cache, a lookup searches the block's bytes as read and builds
// nothing of them. Iterators walking on read the uncached blocks ahead of
// them in runs, one positional read per run (see ReadAhead).
//
// With the flag on_disk_sstable_mmap, a local file's data blocks are mapped
// into memory at open; blocks read one at a time are copied from the map
// instead of read with a system call, and uncached lookups in an
// uncompressed table search the map itself. Walks still read ahead in
// windows. Results, checks and failures stay the same: a file cut short
// after it was opened fails the reads past its end as a short read (see
// MappedFile for the SIGBUS handler this installs).
//
// Without a cache a forward walk reads each block's entries where they lie
// in its buffers, checking each as it steps onto it (OnDiskWalkIterator):
// the entries before damage in a block are returned, then the walk ends
// with the block's failure.
//
// An uncached lookup stops at the first entry not less than its key (in a
// Snappy block it decodes no further). With checksums the whole stored
// block is checked before it is searched, so nothing is missed; without
// them, damage after that entry (in a Snappy block, to the compressed bytes
// that encode what follows it) is not seen by the lookup, and is reported
// by scans, SSTable::Verify and cached reads, which decode whole blocks.
//
// Thread safety: one table may serve many threads at once, each with its own
// iterators. Nothing on a read path is locked: block reads are positional
// reads (see BlockReader) into buffers of the calling thread (lookups) or of
// the iterator (walks), with codec objects of their own; the cache is
// sharded by block number, each shard with its own mutex (a cache that
// holds every block takes none on a hit). Two threads that miss one block
// at once both read it. Decoded blocks are shared read-only through atomic
// reference counts, so an iterator keeps its block after the cache evicted
// it.
#ifndef FILE_SSTABLE_INTERNAL_ON_DISK_SSTABLE_H_
#define FILE_SSTABLE_INTERNAL_ON_DISK_SSTABLE_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "base/flags.h"
#include "base/shared_ptr.h"
#include "base/string_piece.h"
#include "file/sstable/internal/block_reader.h"
#include "file/sstable/internal/sstable.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/sstable.h"
#include "util/cache/dense_lru_cache.h"
#include "util/compression/byte_buffer.h"

DECLARE_int32(on_disk_sstable_block_cache);
DECLARE_bool(on_disk_sstable_mmap);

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

  // A new iterator on the first entry whose key is not less than |key|, or
  // a done one: an OnDiskIterator, or without a cache an OnDiskWalkIterator
  // (which finds damage among a block's entries only when it reaches it).
  // The caller owns it.
  Iterator* Seek(const std::string& key) const override;
  // A new iterator from the last entry to the first. The caller owns it.
  Iterator* NewReverseIterator() const override;
  // What a seek for |key| finds, without an iterator: true and the value of
  // the entry the seek lands on when its key is |key|.
  bool Lookup(const std::string& key, std::string* value) const override;
  // Walks the batch's blocks once in file order (see batch_lookup.h and
  // on_disk_batch_reader.h): through the cache when there is one and it
  // can hold what the batch needs; else a block several keys share is
  // decoded once, one a single key needs is searched as its bytes stand,
  // nearby blocks are read in runs, and blocks not in the page cache are
  // hinted to the system first. A batch that is not large, on a cache that
  // holds every block, is answered key by key instead (AnswersEachKey).
  void LookupSorted(const base::StringPiece* keys, const uint32_t* order, size_t count,
                    LookupResults* results) const override;
  // False when the batch is answered key by key (AnswersEachKey).
  bool BatchNeedsOrder(size_t count) const override { return !AnswersEachKey(count); }

  // Block |block_id| decoded, from the cache or read now (and then cached);
  // any thread may call it;
  // null when it cannot be read or decoded, in which case nothing is cached,
  // a later call tries again, and the reason is in |*status| (and the
  // table's GetStatus). A block whose bytes hold no entries comes back
  // without entries; iterators step over it.
  base::shared_ptr<DataBlock> LoadDiskDataBlock(int block_id, Status* status) const;
  // As above, dropping the reason.
  virtual base::shared_ptr<DataBlock> LoadDiskDataBlock(int block_id) const;

  // The stored bytes of consecutive blocks that one iterator read with a
  // single positional read, so that a walk serves its next blocks without a
  // system call each, and the buffers and codec the walk's reads reuse.
  // The window starts at kStartBytes and doubles with each read up to
  // kMaxBytes, so a short range scan reads little; the buffer never holds
  // more than kMaxBytes. A block that would be alone in its window is read
  // as it is, without the window. Owned by its iterator, used by one thread
  // at a time.
  struct ReadAhead {
    static constexpr size_t kStartBytes = 32 << 10;
    static constexpr size_t kMaxBytes = 256 << 10;

    ReadAhead() : first(0), end(0), offset(0), window(kStartBytes) {}
    bool Holds(int block_id) const { return block_id >= first && block_id < end; }
    // Forgets the held blocks and starts again from the smallest window.
    void Restart() {
      first = end = 0;
      window = kStartBytes;
    }
    // Restart, also freeing the buffers.
    void Release() {
      Restart();
      bytes.Release();
      scratch.stored.Release();
      scratch.plain.Release();
    }

    util::ByteBuffer bytes;
    // Blocks read alone, and the walk's codec.
    BlockReader::Scratch scratch;
    // Blocks |first| to |end| - 1 are held whole in |bytes|, which starts
    // at file offset |offset|.
    int first;
    int end;
    int64_t offset;
    // The span of the next read, in bytes.
    size_t window;
  };
  // LoadDiskDataBlock for a walk moving by |step| (1 or -1, or 0 for a
  // seek, which reads the block alone): a block that is not cached is
  // served from |*ahead|, which is first refilled from |block_id| on in the
  // walk's direction when it does not hold the block.
  // Every block is checked and decoded as a block read alone is, and fails
  // the same way. Without a cache, the block |*reuse| holds, when nobody
  // else shares it, is decoded again instead of a new one made, and an
  // uncompressed block views its bytes in |*ahead| instead of copying
  // them: it stays valid until the next call with |ahead|.
  base::shared_ptr<DataBlock> LoadDiskDataBlock(int block_id, Status* status, ReadAhead* ahead,
                                                int step,
                                                base::shared_ptr<DataBlock>* reuse) const;

  // For a walk without a cache: block |block_id|'s uncompressed bytes,
  // read (from |*ahead| as above) and checked against its checksum as
  // that LoadDiskDataBlock reads and checks them, and decompressed into
  // |*ahead|'s buffers, but not decoded: |*plain| views those buffers (or
  // the window itself for bytes stored uncompressed) until the next call
  // with |ahead|. Fails as that call fails, except that damage to the
  // entries is left to whoever walks them (EntryCursor). Nothing is cached.
  Status LoadPlain(int block_id, ReadAhead* ahead, int step, base::StringPiece* plain) const;
  // The failure of block |block_id| for damage a walk found in its bytes:
  // kCorruption naming the block, its offset and the path, logged and kept
  // as the table's status, as a block that fails to decode is.
  Status ReportDamage(int block_id, const std::string& reason) const;

  // The number of data blocks; 0 when the index cannot be used.
  int GetBlockSize() const;
  // OK when the data index is in place (loading it now if nobody has);
  // otherwise why no block can be found, naming the path.
  Status IndexStatus() const;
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
  // scratch buffers and searched as they are; a Snappy block is decoded
  // only as far as the search reads.
  bool SearchUncached(int block_id, const base::StringPiece& key, std::string* value,
                      bool* found, bool* failed) const;
  // SearchUncached for an uncompressed table whose blocks are mapped: the
  // block is checked and searched in the map, and only the value copied.
  bool SearchMapped(int block_id, const base::StringPiece& key, std::string* value,
                    bool* found, bool* failed) const;
  // Reads into |*ahead| the blocks from |block_id| on,
  // moving by |step|, that its window spans, and widens the window for the
  // next read. True when |*ahead| then holds |block_id|; false when the
  // block is to be read alone (it fills the window by itself, or the read
  // failed or came up short: the lone read reports that).
  bool FillReadAhead(int block_id, int step, ReadAhead* ahead) const;
  // Block |block_id|'s stored bytes for a walk: viewed in |*ahead| (refilled
  // as LoadDiskDataBlock says) and not yet checked, or read alone into
  // |*scratch| and checked (|*checked| set). False, with the reason in
  // |*status|, when the lone read fails.
  bool StoredForWalk(int block_id, ReadAhead* ahead, int step, BlockReader::Scratch* scratch,
                     base::StringPiece* stored, bool* checked, Status* status) const;
  BlockReader* reader() const { return impl_->block_reader(); }
  // Whether a batch of |count| keys is answered key after key in the
  // caller's order instead of by a sorted walk of its blocks: a batch that
  // is not large, on a table whose cache holds every block, where a hit
  // costs no read and the sort and the walk cost more than they save.
  bool AnswersEachKey(size_t count) const;
  // LookupSorted for such a batch, in the order given; keys whose blocks
  // are not cached yet are left to a sorted walk.
  void LookupEachKey(const base::StringPiece* keys, const uint32_t* order, size_t count,
                     LookupResults* results) const;
  // A small sorted batch on a table without a cache whose keys' blocks lie
  // at least two apart shares no read: each key is answered as Lookup
  // answers it (a key may pass into the next block, never into another
  // key's), which costs less than setting up the walk. False, with nothing
  // answered, when the batch is not such a batch.
  bool LookupApartUncached(const base::StringPiece* keys, const std::vector<uint32_t>& kept,
                           LookupResults* results) const;

  friend class OnDiskBatchReader;

  // The flag's value at construction.
  const uint32_t cache_capacity_;
  std::unique_ptr<cache::DenseLRUCache<DataBlock> > block_cache_;
};

// What both directions share: the table, the one block held, and the
// position in it.
class OnDiskIteratorBase : public SSTable::Iterator {
 public:
  // OK, or why the last block this iterator needed could not be loaded.
  // The entry views are of the block the iterator holds; once done, of
  // the iterator's own copies of the last entry it stood on, as key() and
  // value() have always given.
  Status status() const override { return status_; }

 protected:
  explicit OnDiskIteratorBase(const OnDiskSSTable* sstable);
  ~OnDiskIteratorBase() override;

  // Holds the first block with entries from |block_id| on, moving by |step|
  // (1 or -1) over blocks without any, reading ahead when |read_ahead| (a
  // seek reads only the block it needs). False when there is none before
  // the table's end, or when a block fails to load (status() then says
  // why).
  bool LoadBlock(int block_id, int step, bool read_ahead);
  // What a forward seek for |key| does before it loads a block: keeps the
  // current entry, ends the iterator, takes the index's status and restarts
  // the read-ahead. The block the seek starts from, or -1 when it ends here
  // (no usable index, or no blocks).
  int StartSeek(const std::string& key);
  // Makes the entry at |data_idx_| of the held block the current one.
  void LoadItem() { cached_block_->EntryPieces(data_idx_, &entry_key_, &entry_value_); }
  // Copies the current entry into key_ and value_, and views those, before
  // a move that may end the iteration or release the block it lies in.
  // Done iterators view only their copies.
  void KeepEntry();

  const OnDiskSSTable* sstable_;
  base::shared_ptr<DataBlock> cached_block_;
  // The blocks read ahead of the walk.
  OnDiskSSTable::ReadAhead read_ahead_;
  int block_idx_;
  int data_idx_;
  // The held block's entry count (0 when none is held), so that a step
  // inside the block reads nothing through the shared pointer but the entry.
  int block_items_;
  Status status_;
};

// Forward iterator: positions on the first entry not less than the sought
// key and scans on across blocks. It holds at most one decoded block at a
// time, and the stored bytes of the blocks it read ahead.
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
