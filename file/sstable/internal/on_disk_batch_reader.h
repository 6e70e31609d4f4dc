// How a batched lookup reads an on-disk table's blocks: through the block
// cache when the table has one, unless the batch needs more blocks than a
// cache that evicts holds (then it takes the cache's hits only, and does
// not fill it); else each block once, decoded into a
// scratch block of the batch's own when several keys need it, or searched
// as its bytes stand, as a single lookup does, when one key needs it; a
// Snappy block is searched as it decompresses, for all its keys in one
// pass, and only up to the entry the last one stops at. When
// the blocks are not in the system's page cache, it first asks the system
// to read ahead every block the batch will need (one hint per run of
// nearby blocks), so that the device serves many reads at once instead of
// one lookup's read after another; when they are, it reads runs of nearby
// blocks the batch needs with one positional read each, into a buffer of
// at most kRunMostBytes, each block still checked and decoded alone.
//
// Thread safety: one reader serves one batch on one thread; several
// batches may run on one table at once, as lookups may.
#ifndef FILE_SSTABLE_INTERNAL_ON_DISK_BATCH_READER_H_
#define FILE_SSTABLE_INTERNAL_ON_DISK_BATCH_READER_H_

#include <memory>
#include <utility>
#include <vector>

#include "base/shared_ptr.h"
#include "file/sstable/internal/batch_lookup.h"
#include "file/sstable/internal/on_disk_sstable.h"
#include "file/sstable/internal/snappy_block_search.h"

namespace file {
namespace sstable {

class OnDiskBatchReader : public BatchBlockReader {
 public:
  // A run read at once spans at most this many bytes, and takes in a gap
  // between two needed blocks of at most kRunGapBytes: on the machines
  // measured a positional read from the page cache costs about 1.5 us and
  // copying in about 86 ns per KiB, so a gap below about 17 KiB costs less
  // to read through than another read.
  static const int64_t kRunMostBytes = 1 << 20;
  static const int64_t kRunGapBytes = 16 << 10;

  // |table| must outlive the reader.
  explicit OnDiskBatchReader(const OnDiskSSTable* table);
  ~OnDiskBatchReader() override;

  int BlockCount() const override;
  int FirstBlock(const base::StringPiece& key) const override;
  void WillRead(const std::vector<int>& blocks) override;
  Found Search(int block, int keys_here, const base::StringPiece& key,
               base::StringPiece* entry_key, base::StringPiece* entry_value,
               Status* status) override;

 private:
  // Splits the blocks a batch needs (ascending) into runs_.
  void PlanRuns(const std::vector<int>& blocks);
  // Block |block|'s stored bytes, checked: from the run read last when it
  // holds the block, else from a new read of the run that holds it, else
  // read alone. False, reported, when they cannot be read or are damaged.
  bool ReadStored(int block, base::StringPiece* stored, Status* status);
  // Makes |block| the one held: from the cache; or, read as without one,
  // a Snappy block's stored bytes for |snappy_search_|, another block
  // decoded into |scratch_block_| when several keys need it, or its
  // uncompressed bytes in |plain_|. False when it cannot be read.
  bool Hold(int block, int keys_here, Status* status);

  const OnDiskSSTable* table_;
  int held_;
  // The held block when decoded: shared with the cache, or |scratch_|.
  base::shared_ptr<DataBlock> cached_;
  const DataBlock* decoded_;
  // Without a cache: the buffers and codec of this batch's reads (the
  // calling thread's, warm from earlier lookups and batches, so a batch
  // allocates none), the block decoded in place, and the uncompressed bytes
  // of a block searched as they stand.
  BlockReader::Scratch* const scratch_;
  std::unique_ptr<DataBlock> scratch_block_;
  base::StringPiece plain_;
  // A Snappy block, held as its checked stored bytes and searched as it
  // decodes, only up to the entry the last key's search stops at.
  bool snappy_prefix_;
  base::StringPiece stored_;
  SnappyBlockSearch snappy_search_;
  // Whether this batch reads as without a cache, taking only the cache's
  // hits (see WillRead).
  bool bypass_cache_;
  // Without a cache, for a file in the page cache: the runs of needed
  // blocks close enough that one read of their whole range, gaps included,
  // costs less than a read each ([first, end) pairs, ascending), the next
  // run to read, and the blocks |run_first_| to |run_end_| - 1 held whole
  // in |run_bytes_|, which starts at file offset |run_offset_|.
  std::vector<std::pair<int, int> > runs_;
  size_t next_run_;
  int run_first_;
  int run_end_;
  int64_t run_offset_;
  // The calling thread's buffer for runs, kept between batches (it holds
  // at most kRunMostBytes) so that a batch's runs take no page faults.
  util::ByteBuffer* const run_bytes_;
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_ON_DISK_BATCH_READER_H_
