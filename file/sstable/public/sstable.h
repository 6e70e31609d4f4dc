// The read side of one table file: open a path, read its metadata and entry
// count, look a key up, or walk its entries with an iterator.
//
//   file::SSTable* table = file::SSTable::Open(path, file::SSTable::ON_DISK);
//   if (table == NULL) ...;  // the log says why
//   std::string value;
//   if (table->Lookup("key", &value)) ...;
//   file::SSTable::Iterator* it = table->Seek("k");
//   for (; !it->done(); it->Next()) Use(it->key_view(), it->value_view());
//   delete it;
//   delete table;
//
// Keys compare as byte strings (unsigned bytes, a proper prefix first). A key
// may be stored several times; lookups and seeks find its first occurrence.
//
// Thread safety: a table returned by Open may be used from many threads at
// once, each with its own iterators; an iterator is used by one thread at a
// time. Iterators must be deleted before their table.
#ifndef FILE_SSTABLE_PUBLIC_SSTABLE_H_
#define FILE_SSTABLE_PUBLIC_SSTABLE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/string_piece.h"
#include "file/file_base.h"
#include "file/sstable/public/lookup_results.h"

namespace file {

class SSTable {
 public:
  enum Type {
    ON_DISK = 0,    // blocks are read when needed and kept in a block cache
    IN_MEMORY = 1,  // every entry is loaded at open
    ON_HADOOP = 2,  // declared only; opening it is a fatal error
  };

  // Invoked with (key, value) of each metadata item; returning false stops
  // the enumeration. Owned by the caller.
  typedef base::ResultCallback2<bool, const std::string&, const std::string&>
      MetaDataCallback;

  // A cursor over a table's entries. done() is true when it stands on no
  // entry; key() and value() are then meaningless. Delete it through this
  // class; it refers to its table without owning it.
  class Iterator {
   public:
    Iterator() : done_(true) {}
    Iterator(const Iterator&) = delete;
    Iterator& operator=(const Iterator&) = delete;
    virtual ~Iterator() {}

    // Moves to the following entry, or becomes done. A done iterator stays
    // done.
    virtual void Next() = 0;
    // Repositions; each concrete iterator says what it supports.
    virtual void SeekKey(const std::string& key) = 0;

    // Copies of the current entry.
    std::string key() const { return key_view().as_string(); }
    std::string value() const { return value_view().as_string(); }
    bool done() const { return done_; }

    // Views of the current entry, without a copy: valid until the iterator
    // moves (Next, SeekKey) or is deleted, whichever comes first. Iterators
    // that keep their entry in their own strings view those. Not virtual,
    // so that a walk reading every entry pays no call for them.
    base::StringPiece key_view() const {
      return entry_key_.data() != NULL ? entry_key_ : base::StringPiece(key_);
    }
    base::StringPiece value_view() const {
      return entry_value_.data() != NULL ? entry_value_ : base::StringPiece(value_);
    }

    // Tells an iterator that ended from one that stopped early: OK while it
    // stands on an entry and after it ran off the end of the table; the
    // reason otherwise (a block that could not be read, or whose bytes are
    // damaged, with the block, its offset and the path). A reposition
    // (SeekKey) starts afresh.
    virtual Status status() const { return Status::OK(); }

   protected:
    // Back to viewing key_ and value_: an iterator that set the entry views
    // calls this before the bytes they view go away.
    void ClearEntryViews() {
      entry_key_.clear();
      entry_value_.clear();
    }

    bool done_;
    std::string key_;
    std::string value_;
    // Where an iterator that holds its entry elsewhere (a block, the
    // table's bytes) points the views while it stands on the entry; while
    // their data is null the views are of key_ and value_.
    base::StringPiece entry_key_;
    base::StringPiece entry_value_;
  };

  // How Open reads a table.
  struct OpenOptions {
    Type type = ON_DISK;
    // Refuse (kUnsupported) a table without a checksum section, so that
    // nothing is read unchecked. A table whose checksum section is damaged
    // is refused as corrupt whatever this says.
    bool require_checksums = false;
    // Read and check the data index and the checksum section's per-block
    // checksums at open, so that Open fails when either is damaged.
    // Otherwise an on-disk table checks at open only what is small (the
    // trailer and the file info against their checksums, the checksum
    // section's marks and fixed parts, where each section lies and the
    // entry count) and reads and checks the rest of the checksum section
    // (its own checksum first) and the index on their first use, once for
    // all threads: damage to either then fails that use and every later
    // one as a damaged block does (Lookup false, iterators done with a
    // kCorruption status, GetStatus set), never with a wrong answer. An in-memory table reads everything at
    // open whatever this says.
    bool check_index_at_open = false;
  };

  class Impl;

  SSTable(const SSTable&) = delete;
  SSTable& operator=(const SSTable&) = delete;
  virtual ~SSTable();

  // Opens |path| as a table of |type|. Returns a table owned by the caller,
  // or null after the ERROR record "open sstable failed: " with the path and
  // the reason, when the file cannot be opened, is too short to be a table,
  // ends in no trailer, is truncated or corrupt, fails its checksums, counts
  // an impossible number of entries, or (in memory) a data block cannot be
  // loaded. An on-disk table's data index is checked on first use unless
  // OpenOptions::check_index_at_open says otherwise. A table without entries
  // opens as one. A table whose meta blocks are another writer's (neither
  // this library's checksum section nor its other sections) opens without
  // checksums, after one WARNING. A type other than ON_DISK or IN_MEMORY is
  // a fatal error.
  static SSTable* Open(const std::string& path, Type type);
  // As above; |*status| is set to OK, or to why the table is null:
  // kNotFound when there is no file, kIOError when it cannot be read,
  // kCorruption when its bytes are damaged, kUnsupported for a path of an
  // unknown kind. The message names the path.
  static SSTable* Open(const std::string& path, Type type, Status* status);
  // As above, with |options|; a table without checksums that |options|
  // require gives kUnsupported.
  static SSTable* Open(const std::string& path, const OpenOptions& options, Status* status);

  // Reads and checks the whole table at |path|: its sections, every data
  // block (that it can be read, matches its checksum when the table has
  // them, and decodes), that keys are in order across the whole file, that
  // the index keys lead to the right blocks, and that the counts and totals
  // in the trailer, the index and the file info match what is stored.
  // Appends one line to |*problems| (when not null) for each problem found,
  // naming its block and offset, and goes on after each; a table that
  // cannot be opened gives one line. An entry count Open refuses (negative,
  // or more than the blocks can hold) is a problem, and so is one below the
  // entries stored. Fields that no read depends on add lines beginning
  // "note: " after the problems, and are not problems: a count above the
  // entries stored (pairs whose key and value are both empty are counted,
  // not stored), a block's recorded uncompressed size or the trailer's
  // uncompressed total that disagree with the blocks, a file-info item
  // count that is not the number of items, a trailer version this library
  // does not write, and meta blocks that are not this library's checksum
  // section (the blocks are then read unchecked).
  // Returns OK when there is no problem, else the first problem's status
  // (the open failure's code, or kCorruption), its message counting the
  // other problems. Reads through its own file handle, so it may run while
  // the table is open elsewhere.
  static Status Verify(const std::string& path, std::vector<std::string>* problems);
  // As above; when |options| require checksums, a table without them is a
  // problem too (|options.type| plays no part).
  static Status Verify(const std::string& path, const OpenOptions& options,
                       std::vector<std::string>* problems);

  // Reads the caller metadata item |key| of the table at |path| without
  // opening a table. True when it exists with a non-empty value.
  static bool GetMetaData(const std::string& path, const std::string& key,
                          std::string* value);
  // Reads the entry count of the table at |path| from its trailer; false,
  // as Open fails, for a file that is no table or counts an impossible
  // number of entries.
  static bool GetEntryCount(const std::string& path, int* count);

  // Runs once after the file's sections are loaded; false makes Open fail.
  virtual bool Init();

  // The value of the first caller metadata item stored under |key|, or the
  // empty string. The reserved "hfile." items are not caller metadata.
  virtual std::string GetMetaData(const std::string& key) const;
  // Calls |callback| for each caller metadata item in stored order until it
  // returns false.
  virtual void IterMetaData(MetaDataCallback* callback) const;
  // The number of entries recorded in the trailer (never negative: Open
  // refuses such a table). Pairs whose key and value were both empty are
  // counted but not stored, so an iteration may yield fewer.
  virtual int EntryCount() const;

  // A new iterator on the first entry whose key is not less than |key|, or a
  // done one. The caller owns it.
  virtual Iterator* Seek(const std::string& key) const = 0;
  // A new iterator on the first entry. The caller owns it.
  virtual Iterator* NewIterator() const;
  // A new iterator walking from the last entry to the first. Only tables
  // that support it override this; the default is a fatal error.
  virtual Iterator* NewReverseIterator() const;
  // Sets |*value| to the value of the first entry stored under |key| and
  // returns true; false (|*value| untouched) when there is none or the block
  // that would hold it cannot be read.
  virtual bool Lookup(const std::string& key, std::string* value) const;

  // Looks up every key of |keys| at once and fills |*results| with one slot
  // per key, in the order of |keys| (repeats allowed): what Lookup would
  // give for each, except that a key whose block cannot be read is
  // reported as kFailed rather than as not found. The keys are sorted
  // inside (their positions, not copies), so that each data block is read
  // and decoded once per batch, in file order; a table without a block
  // cache may ask the system to read ahead all the blocks the batch needs.
  // Shard sets route each key to its shard; a merged table asks each member
  // at most once per batch. The keys are only read during the call. A
  // batch of 2^32 keys or more is a fatal error.
  void LookupBatch(const std::vector<std::string>& keys, LookupResults* results) const;
  void LookupBatch(const base::StringPiece* keys, size_t count, LookupResults* results) const;

  // The work behind LookupBatch, for tables that pass a batch on: |order|
  // holds |count| positions in |keys|, in ascending order of their keys
  // (equal keys next to each other) unless BatchNeedsOrder(count) is
  // false.
  // Fills the slots of |*results| at those positions that are found or
  // fail, and leaves the others as they were; |*results| has a slot for
  // every position. The default asks Lookup for each key.
  virtual void LookupSorted(const base::StringPiece* keys, const uint32_t* order, size_t count,
                            LookupResults* results) const;
  // False for tables that gain nothing from sorting a batch of |count|
  // keys (LookupBatch then skips the sort).
  virtual bool BatchNeedsOrder(size_t /*count*/) const { return true; }

  // One data block as the index describes it: its first key and the bytes
  // it takes in the file.
  struct IndexBlock {
    std::string first_key;
    int64_t stored_bytes;
  };
  // Replaces |*blocks| with the table's data blocks in index order; a
  // merged table gives every member's, ordered by first key.
  virtual void GetIndexBlocks(std::vector<IndexBlock>* blocks) const;
  // At most |n| - 1 ascending keys, each the first key of a data block,
  // that cut the table into |n| key ranges of about equal stored bytes:
  // [first entry, k1), [k1, k2), ..., [k_last, end). Each cut is the block
  // boundary nearest its share, so with blocks of equal size the ranges'
  // block counts differ by at most one. Fewer keys when the table has fewer
  // blocks; none for an empty or one-block table, or |n| below 2.
  std::vector<std::string> SplitPoints(int n) const;
  // False only when no entry is stored under |key|, as the table's key
  // filter tells without reading a data block; true otherwise, which a small
  // share of absent keys also gets, and always for a table without a filter
  // (or one whose filter is damaged and not used). A shard set asks the
  // shard its policy names; a merged table is true when any member is.
  // Lookups ask it first themselves.
  virtual bool MayContain(const base::StringPiece& key) const;

  std::string GetPath() const;
  // OK until reading or decoding a data block fails; then the latest such
  // failure (kIOError or kCorruption, naming the block number, its offset
  // and the path), which later successful reads do not clear.
  Status GetStatus() const;

 protected:
  SSTable();

  std::unique_ptr<Impl> impl_;
};

}  // namespace file

#endif  // FILE_SSTABLE_PUBLIC_SSTABLE_H_
