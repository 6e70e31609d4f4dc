// The table that SSTable::Open creates for IN_MEMORY: Init reads and decodes
// every data block once, and lookups and iteration then touch no file.
// Entries are kept grouped by key (consecutive equal keys form one group) in
// file order, with an ordered map from key to its first group.
//
// Thread safety: after Open the table is read-only; any number of threads
// may use their own iterators at once. There is no reverse iterator.
#ifndef FILE_SSTABLE_INTERNAL_IN_MEMORY_SSTABLE_H_
#define FILE_SSTABLE_INTERNAL_IN_MEMORY_SSTABLE_H_

#include <stddef.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "file/sstable/public/sstable.h"

namespace file {
namespace sstable {

class InMemoryIterator;

class InMemorySSTable : public SSTable {
 public:
  // One group per run of equal keys: (key, values in stored order).
  typedef std::vector<std::pair<std::string, std::vector<std::string> > >
      InMemoryDataVector;
  // Key to the position of its first group in the data vector.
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

 private:
  friend class InMemoryIterator;

  InMemoryDataVector data_;
  InMemoryDataIndex index_;
};

// Walks the groups in order and each group's values in stored order, which
// is the order of the entries in the file.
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
  bool NextItem();
  void LoadItem();

  const InMemorySSTable* sstable_;
  size_t cur_it_;  // group position in the table's data vector
  int pos_;        // value position inside the group
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_IN_MEMORY_SSTABLE_H_
