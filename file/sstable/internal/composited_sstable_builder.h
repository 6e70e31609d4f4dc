// The two passes of the external-merge builder: batches of pairs sorted in
// memory and written as intermediate tables, and the merge that reads them
// back one data block at a time as one ordered stream. The builders
// themselves are declared in file/sstable/public/sstable_builder.h.
#ifndef FILE_SSTABLE_INTERNAL_COMPOSITED_SSTABLE_BUILDER_H_
#define FILE_SSTABLE_INTERNAL_COMPOSITED_SSTABLE_BUILDER_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/string_piece.h"
#include "file/file_base.h"

namespace file {

class SSTableBuildOption;

namespace sstable {

// Anonymous memory mapped from the system for the batch, outside the
// allocator's heap: it goes back to the system when it is freed, and a
// growing array moves without being copied, so no batch leaves a heap of
// resident holes for the next one or for the next build.
class MappedBuffer {
 public:
  MappedBuffer();
  ~MappedBuffer();

  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;

  // Grows (or first maps) the buffer to at least |size| bytes, keeping its
  // contents; the address may change. False when the system refuses.
  bool Grow(size_t size);

  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  char* data_;
  size_t size_;
};

// The pairs of one batch of an external merge, kept until they are written,
// sorted, as one table. Pair bytes live in 1 MiB chunks and each pair has a
// 24-byte record. Clear keeps the chunks and the record array, so the
// batches of one build reuse the same memory.
//
// Used by one thread.
class SortedBatch {
 public:
  SortedBatch();
  ~SortedBatch();

  SortedBatch(const SortedBatch&) = delete;
  SortedBatch& operator=(const SortedBatch&) = delete;

  // Copies the pair. False, after an ERROR record, when no memory can be
  // had for it.
  bool Add(const std::string& key, const std::string& value);
  int64_t size() const { return static_cast<int64_t>(count_); }

  // Sorts the pairs by key, stably (pairs with equal keys keep their
  // arrival order), and writes them to |file| as a table laid out by
  // |option|'s codec and block size, without metadata: the bytes a
  // SingleSSTableBuilder writes for the same pairs. False after an ERROR
  // record when a write fails. The pairs stay until Clear.
  bool Write(const SSTableBuildOption& option, FileBase* file);

  // Forgets the pairs, keeping the memory for the next batch.
  void Clear();

 private:
  // |prefix| holds the first 8 key bytes, big-endian and padded with zeros,
  // so that most comparisons of the sort never touch the chunks.
  struct Pair {
    const char* data;  // key bytes, then value bytes
    uint32_t key_length;
    uint32_t value_length;
    uint64_t prefix;
  };

  // Room for |size| bytes that stays put until Clear, or null.
  char* Allocate(size_t size);
  Pair* pairs() const { return reinterpret_cast<Pair*>(records_.data()); }

  std::vector<std::unique_ptr<MappedBuffer> > chunks_;
  size_t chunk_index_;  // the chunk being filled
  char* cursor_;
  size_t left_;
  // Pairs of a quarter chunk or more, each in its own buffer; freed by
  // Clear.
  std::vector<std::unique_ptr<MappedBuffer> > large_;
  MappedBuffer records_;
  size_t count_;
};

// Yields the entries of several tables in the order a MergedIterator over
// the same tables, loaded in the same order, yields them: ascending key,
// equal keys by ascending value, and among entries equal in both the table
// that was queued first (initially in load order; a table that advances
// queues again behind its equals). Entries of one table keep that table's
// own order. Nothing is dropped or merged.
//
// Unlike a merged table it keeps no block cache: each table holds exactly
// one decoded data block, read when the previous one is used up, so memory
// is one block per table whatever their sizes.
//
// Used by one thread.
class TableMerger {
 public:
  TableMerger();
  ~TableMerger();

  TableMerger(const TableMerger&) = delete;
  TableMerger& operator=(const TableMerger&) = delete;

  // Opens the tables at |paths| and reads the first block of each. False
  // after an ERROR record when one cannot be opened or its first block
  // cannot be read; status() then says which.
  bool Open(const std::vector<std::string>& paths);

  // Moves to the next entry (the first one on the first call). False at the
  // end and when a block cannot be read or decoded: status() tells the two
  // apart.
  bool Next();

  // The current entry: views valid until the next call of Next.
  base::StringPiece key() const;
  base::StringPiece value() const;

  // OK, or why the merge stopped early (the block, its offset or number, and
  // the path), also logged at ERROR.
  const Status& status() const { return status_; }

 private:
  class Source;
  struct Queued {
    Source* source;
    uint64_t order;  // queueing order, breaking ties of equal entries
  };
  static bool After(const Queued& a, const Queued& b);

  // Puts |source| into the queue behind every entry equal to its own.
  void Enqueue(Source* source);

  std::vector<std::unique_ptr<Source> > sources_;
  // A binary min-heap under After.
  std::vector<Queued> heap_;
  uint64_t next_order_;
  // The source of the current entry, still in the heap's first place; it is
  // advanced only by the following Next, so the views stay valid.
  Source* current_;
  Status status_;
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_COMPOSITED_SSTABLE_BUILDER_H_
