// Many table files read as one table.
//
//   file::MergedSSTable merged;
//   if (!merged.OpenByPatterns("/data/part-*, /extra/a.sst", file::SSTable::ON_DISK,
//                              false)) ...;  // the log says why
//   std::string value;
//   if (merged.Lookup("key", &value)) ...;
//   std::unique_ptr<file::SSTable::Iterator> it(merged.Seek("k"));
//   for (; !it->done(); it->Next()) Use(it->key_view(), it->value_view());
//
// Tables are grouped into shard sets by the metadata a sharded build writes
// (file/sstable/public/types.h): the files sharing a set id form one set,
// and a lookup asks only the one shard that the set's policy names for the
// key. Sets are consulted in ascending order of their set-id text, and the
// first set that has the key answers. Tables without a set id form one set
// without a policy, in which every lookup asks every table (a verbose
// record at level 2 says so): among tables holding the key, the smallest
// non-empty value wins.
//
// Iteration merges all loaded tables: ascending key, equal keys by
// ascending value, entries equal in both in table-load order. Duplicates
// across tables are all produced. A table whose iterator stops early (a
// block that cannot be read) stops the merged iterator too, which then
// reports that table's status.
//
// Failures: Open, OpenByPatterns and LoadSSTable return false after a log
// line when a file does not open or contradicts its set (a table without
// entries is a member like any other); load_results() then says why, per
// path. With |ignore_bad_files|, a shard whose shard metadata cannot be
// parsed is still loaded for iteration, entry count and metadata, but
// lookups never ask it. Tables loaded before a failure stay loaded and
// usable. A set that lacks some of its shards
// loads without complaint (a caller may mean to read part of a set); a
// caller that reads the tables as one whole asks IncompleteSets().
//
// Thread safety: Open, OpenByPatterns and LoadSSTable must not overlap any
// other call. Lookups, metadata reads and iterator creation only read and
// may run concurrently as far as the tables allow (on-disk and in-memory
// tables do); each iterator is used by one thread. Iterators must be
// deleted before the merged table is destroyed or opened again.
#ifndef FILE_SSTABLE_INTERNAL_MERGED_SSTABLE_H_
#define FILE_SSTABLE_INTERNAL_MERGED_SSTABLE_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/flags.h"
#include "file/sstable/public/sstable.h"

// Registered for compatibility; nothing consults it.
DECLARE_bool(tolerate_sstable_open_failure);
// Tables without a set id form one set; with this flag, that set takes the
// policy and shard count of the first such table and stores the tables
// under indexes 0, 1, 2 ... in load order, so that they are looked up
// through the policy (load them in shard order). Without it, the set has no
// policy.
DECLARE_bool(ignore_sstable_setid);

namespace util {
class ShardingPolicy;
}  // namespace util

namespace file {

// The tables of one shard set, by shard index. It refers to tables it does
// not own; they must outlive it.
class SSTableSet {
 public:
  // A non-empty |sharding_policy| is created from the registry and set to
  // |num_shard| shards. A name that is not registered is logged ("Can get
  // inst of sharding_polity named:") and leaves the set without a policy:
  // its lookups then ask every table.
  SSTableSet(const std::string& set_id, const std::string& sharding_policy, int num_shard);
  ~SSTableSet();

  SSTableSet(const SSTableSet&) = delete;
  SSTableSet& operator=(const SSTableSet&) = delete;

  // Adds |table| as shard |index|. With an empty set id the index is
  // ignored and tables take 0, 1, 2 ... in the order they are added.
  // Otherwise false, after a WARNING, when the policy or shard count
  // differs from the set's, the index is taken or lies outside
  // 0 .. num_shard - 1. A |set_id| other than the set's is a fatal error.
  // When false and |refusal| is not null, |*refusal| says why, for a
  // caller that names the table before it.
  bool AddSSTable(SSTable* table, const std::string& set_id,
                  const std::string& sharding_policy, int num_shard, int index,
                  std::string* refusal = NULL);
  // Whether shard |index| is taken (always false with an empty set id);
  // logs a WARNING for a taken index and for a differing policy or count.
  // A |set_id| other than the set's is a fatal error.
  bool AlreadyIn(const std::string& set_id, const std::string& sharding_policy,
                 int num_shard, int index) const;

  // With a policy, asks only the shard it names; a set of no shards, or a
  // missing shard, answers false. Without one, asks every table (see the
  // file comment); |*value| is cleared first. When false is returned,
  // |*value| is unspecified.
  bool Lookup(const std::string& key, std::string* value) const;
  // Lookup for a batch (SSTable::LookupSorted): with a policy, each key
  // goes to its shard, one sub-batch per shard; without one, every table
  // is asked once for the whole batch, and a key takes the value Lookup
  // would give. A key fails only when no table found it and one failed.
  void LookupSorted(const base::StringPiece* keys, const uint32_t* order, size_t count,
                    LookupResults* results) const;
  // False only when no table of the set can hold |key|: with a policy, the
  // shard it names is missing or its filter rules the key out; without one,
  // every table's filter does.
  bool MayContain(const base::StringPiece& key) const;

  const std::string& set_id() const { return set_id_; }
  int num_shard() const { return num_shard_; }
  // The number of member tables.
  int size() const { return static_cast<int>(tables_.size()); }
  // The indexes under which tables are stored, ascending.
  std::vector<int> shard_indexes() const;

 private:
  const std::string set_id_;
  const std::string sharding_policy_;
  const int32_t num_shard_;
  std::map<int32_t, SSTable*> tables_;
  std::unique_ptr<util::ShardingPolicy> sharding_man_;
};

class MergedSSTable : public SSTable {
 public:
  class Impl;

  // What became of one path given to Open, OpenByPatterns or LoadSSTable.
  struct LoadResult {
    enum State {
      // Read with the others.
      kLoaded,
      // A second copy of a shard loaded before; discarded.
      kDuplicate,
      // Loaded for iteration, entry count and metadata, but its shard
      // metadata cannot be parsed, so lookups never ask it (only with
      // |ignore_bad_files|).
      kUnrouted,
      // The file does not open as a table.
      kNotOpened,
      // Its shard metadata cannot be parsed or contradicts its set's.
      kRefused,
    };

    std::string path;
    State state;
    // OK for kLoaded and kDuplicate. Otherwise why, the message beginning
    // with the path: SSTable::Open's status for kNotOpened (kNotFound for no
    // file, kIOError, kCorruption), kCorruption for kUnrouted and kRefused.
    Status status;
  };

  // An empty merged table.
  MergedSSTable();
  ~MergedSSTable() override;

  // Drops everything loaded, then loads each path in order with
  // LoadSSTable, stopping at the first failure (false; what loaded before
  // stays loaded). True when every path loaded and at least one table is
  // loaded. |type| is passed to SSTable::Open for every path.
  bool Open(const std::vector<std::string>& paths, Type type, bool ignore_bad_files);
  // Open on the files that MatchFile (file/file_enumerator.h) finds for
  // |patterns|; false when they match nothing.
  bool OpenByPatterns(const std::string& patterns, Type type, bool ignore_bad_files);
  // Loads one more table without dropping the others. A second copy of a
  // shard already loaded is discarded with a WARNING ("is already in!") and
  // counts as success.
  bool LoadSSTable(const std::string& path, Type type, bool ignore_bad_files);
  // LoadSSTable for a table the caller opened already (its path is
  // GetPath()); takes ownership whatever the result.
  bool LoadOpenedSSTable(std::unique_ptr<SSTable> table, bool ignore_bad_files);

  // One result per path given to LoadSSTable (and so to Open and
  // OpenByPatterns) since the last Open, in order: after a failed Open, the
  // last is the path that failed. The reference stays valid until the next
  // Open or load.
  const std::vector<LoadResult>& load_results() const;

  // Replaces |*paths| with the paths of the loaded tables, in load order.
  void GetPaths(std::vector<std::string>* paths) const;

  // One line per shard set that lacks some of its shards, naming them
  // ("shard set ID has 5 of its 8 shards, missing shards 2, 5-6"), in
  // set-id order; empty when every set is complete. Lookups of keys that
  // such a set's policy routes to a missing shard find nothing, and
  // iteration misses those shards' entries. A shard loaded as kUnrouted
  // counts as missing, since lookups never reach it.
  std::vector<std::string> IncompleteSets() const;

  // The class-level GetMetaData(path, key, value) stays available.
  using SSTable::GetMetaData;
  // The value from the first table, in load order, that has a non-empty
  // one; "" if none.
  std::string GetMetaData(const std::string& key) const override;
  // Each table's IterMetaData in load order with the same callback; false
  // from the callback ends only the current table's items.
  void IterMetaData(MetaDataCallback* callback) const override;
  // The sum of the tables' entry counts (at most the largest int).
  int EntryCount() const override;

  // A new MergedIterator from |key|; the caller owns it.
  Iterator* Seek(const std::string& key) const override;
  // A new MergedReverseIterator from the largest entry; the caller owns it.
  // Every table must support reverse iteration (IN_MEMORY tables do not:
  // a fatal error).
  Iterator* NewReverseIterator() const override;
  // Asks the sets in ascending set-id order; true at the first set that has
  // |key|.
  bool Lookup(const std::string& key, std::string* value) const override;
  // Lookup for a batch: the keys not yet found go to each set in turn.
  void LookupSorted(const base::StringPiece* keys, const uint32_t* order, size_t count,
                    LookupResults* results) const override;
  // Every loaded table's blocks, ordered by first key (ties in load order),
  // so that SplitPoints cuts the tables together.
  void GetIndexBlocks(std::vector<IndexBlock>* blocks) const override;
  // True when any shard set may hold |key| (see SSTableSet::MayContain).
  bool MayContain(const base::StringPiece& key) const override;

 private:
  // Deliberately hides SSTable::impl_ (a loader with no file): a merged
  // table reads only through its member tables.
  std::unique_ptr<Impl> impl_;
};

// Orders merge children by current key, then current value, as byte
// strings, comparing views of the children's entries. Children equal in
// both keep insertion order in a multiset.
struct IteratorComp {
  bool operator()(const SSTable::Iterator* a, const SSTable::Iterator* b) const {
    const int c = a->key_view().compare(b->key_view());
    return c < 0 || (c == 0 && a->value_view().compare(b->value_view()) < 0);
  }
};

// The descending order of IteratorComp.
struct ReverseIteratorComp {
  bool operator()(const SSTable::Iterator* a, const SSTable::Iterator* b) const {
    return IteratorComp()(b, a);
  }
};

// Walks all tables of a merged table forward from a key. It owns one child
// iterator per table that still has entries.
class MergedIterator : public SSTable::Iterator {
 public:
  // Stands on the smallest entry whose key is not less than |key|, or is
  // done.
  MergedIterator(const MergedSSTable::Impl* sstable, const std::string& key);
  ~MergedIterator() override;

  // Stays on the last entry until the Next that finds nothing left; key()
  // and value() then keep that entry.
  void Next() override;
  // Repositions as a fresh iterator from |key| would stand, whatever the
  // iterator held before, a failure included.
  void SeekKey(const std::string& key) override;

  // OK, or the status of the child that stopped early, while seeking or
  // advancing; the merged iterator is then done, since the entries that
  // child still held would be missing from the merge.
  Status status() const override { return status_; }

 private:
  // Takes the current entry from the first child and advances it.
  void LoadItem();
  void ClearQueue();
  // Drops every child and ends the iteration with |status|.
  void Stop(const Status& status);

  const MergedSSTable::Impl* sstable_;
  std::multiset<SSTable::Iterator*, IteratorComp> iter_queue_;
  Status status_;
};

// Walks all tables of a merged table from the largest entry to the
// smallest.
class MergedReverseIterator : public SSTable::Iterator {
 public:
  explicit MergedReverseIterator(const MergedSSTable::Impl* sstable);
  ~MergedReverseIterator() override;

  void Next() override;
  // Not supported: a fatal error ("Not supported!").
  void SeekKey(const std::string& key) override;

  // As MergedIterator's.
  Status status() const override { return status_; }

 private:
  void LoadItem();
  void Stop(const Status& status);

  const MergedSSTable::Impl* sstable_;
  std::multiset<SSTable::Iterator*, ReverseIteratorComp> iter_queue_;
  Status status_;
};

}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_MERGED_SSTABLE_H_
