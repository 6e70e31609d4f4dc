// The two passes of the external-merge builder: batches of pairs sorted in
// memory and written as intermediate tables, and the merge that reads them
// back one data block at a time as one ordered stream. The builders
// themselves are declared in file/sstable/public/sstable_builder.h.
#ifndef FILE_SSTABLE_INTERNAL_COMPOSITED_SSTABLE_BUILDER_H_
#define FILE_SSTABLE_INTERNAL_COMPOSITED_SSTABLE_BUILDER_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/string_piece.h"
#include "file/file_base.h"

namespace util {
class ShardingPolicy;
}  // namespace util

namespace file {

class CompositedSingleSSTableBuilder;
class SSTableBuildOption;

namespace sstable {

class PairArena;

// What both shard-writing builders share. The policy registered as |name|,
// set for |shard_num| shards; null when no policy has that name.
std::unique_ptr<util::ShardingPolicy> NewShardingPolicy(const std::string& name, int shard_num);
// Adds the four entries that make |shard|'s table shard |shard_index| of
// the set |set_id| of |shard_num| shards under |policy|, after any caller
// metadata (so they win over caller entries of the same names).
void AddShardSetEntries(int shard_index, int shard_num, const std::string& policy,
                        int64_t set_id, CompositedSingleSSTableBuilder* shard);

// The pairs of one batch of an external merge, kept until they are written,
// sorted, as one table: the sorting builder's arena and sort, so a batch
// costs its pairs' bytes, a few bytes a pair, and 8 bytes a pair while
// sorting. Clear frees the memory of the batch.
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
  int64_t size() const;

  // Sorts the pairs by key, stably (pairs with equal keys keep their
  // arrival order), and writes them to |file| as a table laid out by
  // |option|'s codec and block size, without metadata: the bytes a
  // SingleSSTableBuilder writes for the same pairs. False after an ERROR
  // record when a write fails. Add is not called again before Clear.
  bool Write(const SSTableBuildOption& option, FileBase* file);

  // Sorts the pairs as Write does. False, after an ERROR record, when no
  // memory can be had for it.
  bool Sort();
  // Calls |visit| with each pair's key and value in sorted order (arrival
  // order before Sort) until it returns false; then returns false.
  bool ForEach(const std::function<bool(const base::StringPiece&, const base::StringPiece&)>& visit) const;

  // Forgets the pairs.
  void Clear();

 private:
  std::unique_ptr<PairArena> pairs_;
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
