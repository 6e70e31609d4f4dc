// The table that SSTable::Open creates for IN_MEMORY: Init reads and decodes
// every data block once, and lookups and iteration then touch no file.
//
// Entries are kept flat, in file order: the uncompressed bytes of every
// block's entries back to back in one buffer (each entry its two 4-byte
// lengths, key and value), with the offset of each entry. A seek finds the
// first stored occurrence of the smallest key not less than the sought one,
// and iteration goes on from there in file order, which is what a map from
// each run of equal keys to the first such run gives. When the keys are
// sorted that is a binary search of the entries; otherwise of the first
// occurrences of the distinct keys, sorted once at open. A hash of those
// first occurrences answers lookups.
//
// Thread safety: after Open the table is read-only; any number of threads
// may use their own iterators at once. There is no reverse iterator.
#ifndef FILE_SSTABLE_INTERNAL_IN_MEMORY_SSTABLE_H_
#define FILE_SSTABLE_INTERNAL_IN_MEMORY_SSTABLE_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/string_piece.h"
#include "file/sstable/public/sstable.h"

namespace file {
namespace sstable {

class InMemoryIterator;

class InMemorySSTable : public SSTable {
 public:
  // Grouped forms of the entries, for callers that build them: one group
  // per run of equal keys, and a map from a key to its first group. The
  // table itself keeps its entries flat.
  typedef std::vector<std::pair<std::string, std::vector<std::string> > >
      InMemoryDataVector;
  typedef std::map<std::string, size_t> InMemoryDataIndex;

  InMemorySSTable();
  ~InMemorySSTable() override;

  // Loads every block, stepping over blocks whose bytes hold no entries.
  // False after an ERROR record when a block cannot be read or decoded (its
  // reason kept as the table's status); Open then fails with that status
  // rather than return a table with entries missing or repeated.
  bool Init() override;

  // A new InMemoryIterator on the first entry whose key is not less than
  // |key|, or a done one. The caller owns it.
  Iterator* Seek(const std::string& key) const override;
  // What a seek for |key| finds, without an iterator: the value of the
  // first stored occurrence of |key|.
  bool Lookup(const std::string& key, std::string* value) const override;
  // Each key through the hash, in any order: a batch needs no sort here.
  void LookupSorted(const base::StringPiece* keys, const uint32_t* order, size_t count,
                    LookupResults* results) const override;
  bool BatchNeedsOrder() const override { return false; }

 private:
  friend class InMemoryIterator;

  size_t entry_count() const { return offsets_.size(); }
  base::StringPiece Key(size_t entry) const {
    const char* at = data_.data() + offsets_[entry];
    return base::StringPiece(at + 8, ReadLength(at));
  }
  base::StringPiece Value(size_t entry) const {
    const char* at = data_.data() + offsets_[entry];
    return base::StringPiece(at + 8 + ReadLength(at), ReadLength(at + 4));
  }
  static uint32_t ReadLength(const char* at) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(at);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  }
  // The stored bytes of the first entry whose key is |key|, or null.
  const char* FindFirstEntry(const base::StringPiece& key) const;
  // The entry a seek for |key| lands on, or entry_count().
  size_t FindFirstNotLess(const base::StringPiece& key) const;
  // Builds |firsts_| (unsorted tables) and |slots_| from |offsets_|.
  void BuildIndexes(size_t distinct_keys);

  // Every entry, in file order.
  std::string data_;
  std::vector<uint64_t> offsets_;
  // Whether the keys never decrease in file order.
  bool sorted_;
  // Unsorted tables only: the entry of the first occurrence of each
  // distinct key, in key order.
  std::vector<uint32_t> firsts_;
  // Open addressing over the first occurrences of the distinct keys: each
  // slot 0, or the entry's offset in |data_| plus one in the low 40 bits
  // and the top 24 bits of the key's hash above them.
  std::vector<uint64_t> slots_;
};

// Walks the entries in file order from where a seek put it.
class InMemoryIterator : public SSTable::Iterator {
 public:
  InMemoryIterator(const InMemorySSTable* sstable, const std::string& key);
  ~InMemoryIterator() override;

  void Next() override;
  // Repositions on the first value of the first key not less than |key|.
  void SeekKey(const std::string& key) override;
  // Always OK: every block was read and checked when the table was opened.
  Status status() const override { return Status::OK(); }

 private:
  // Stands on entry |entry|: the entry views are of it, in the table's
  // bytes, which last as long as the table. They stay on it once the
  // iterator is done, so that key() and value() give the last entry stood
  // on (empty if none), as they always have.
  void StandOn(size_t entry) {
    entry_ = entry;
    entry_key_ = sstable_->Key(entry);
    entry_value_ = sstable_->Value(entry);
  }

  const InMemorySSTable* sstable_;
  size_t entry_;  // the current entry
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_IN_MEMORY_SSTABLE_H_
