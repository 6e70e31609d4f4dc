// The optional read aids a table may carry as meta blocks beside its
// checksum section: the key filter and the entry index. The loader finds
// them at open (a look at the meta index, no parsing) and keeps their bytes;
// each is parsed the first time a read asks for it, so that opening a large
// table costs no more than before.
//
// A section is only an aid: the table answers the same without it. So one
// that is damaged (its own framing CRC fails, or it does not fit the table:
// another block count, or in an uncompressed table block lengths other than
// the blocks') is dropped after one WARNING naming the path, and reads go on
// as if the table had none. It is never used on trust: nothing of it is read
// before its CRC has been checked.
//
// Sections the library does not know are skipped.
//
// Thread safety: after Locate, any number of threads may call the accessors
// at once; the first call of each parses under a once-flag, later ones only
// read.
#ifndef FILE_SSTABLE_INTERNAL_TABLE_SECTIONS_H_
#define FILE_SSTABLE_INTERNAL_TABLE_SECTIONS_H_

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>

#include "base/string_piece.h"
#include "file/sstable/internal/entry_index.h"
#include "file/sstable/internal/key_filter.h"

namespace file {
namespace sstable {

class BlockReader;

class TableSections {
 public:
  TableSections();
  TableSections(const TableSections&) = delete;
  TableSections& operator=(const TableSections&) = delete;
  ~TableSections();

  // Looks the known sections up in |meta|, the file's bytes from the meta
  // index (at file offset |offset|, |count| entries) up to the trailer,
  // taken over (|*meta| is left empty) and kept until the sections found
  // in it are parsed. |reader| describes the table's blocks and
  // must outlive this object; |path| names the table in reports. A meta
  // index that cannot be read leaves no section, after one WARNING unless
  // |quiet| (the loader has already warned of the meta blocks). Call once,
  // before the object is shared.
  void Locate(const std::string& path, std::string* meta, int64_t offset, int32_t count,
              const BlockReader* reader, bool quiet);

  // True when the meta index at |offset| (|count| entries, |meta| as for
  // Locate) is sound and names only sections this library reads besides
  // its checksum section, and at least one: such a table has no checksums
  // but nothing foreign either.
  static bool NamesOnlyKnownSections(const std::string& meta, int64_t offset, int32_t count);

  // The parsed filter, or null when the table has none or it is damaged.
  const KeyFilter* filter() const;
  // The parsed entry index, or null when the table has none or it is
  // damaged.
  const EntryIndex* entry_index() const;

  // False only when the filter rules |key| out; true without a filter.
  bool MayContain(const base::StringPiece& key) const {
    const KeyFilter* f = filter();
    return f == NULL || f->MayContain(key);
  }

  // Whether the table carries the section at all, sound or not.
  bool has_filter_section() const { return filter_located_; }
  bool has_entry_index_section() const { return index_located_; }

 private:
  void ParseFilter() const;
  void ParseEntryIndex() const;

  std::string path_;
  const BlockReader* reader_;
  bool filter_located_;
  bool index_located_;
  // Done with one located section's bytes; the last one frees |meta_|.
  void Parsed() const;

  // The meta bytes, kept without a copy until every located section is
  // parsed (|unparsed_| counts those left, under |meta_mu_|); the framed
  // bytes of each section view them.
  mutable std::string meta_;
  mutable std::mutex meta_mu_;
  mutable int unparsed_;
  base::StringPiece filter_bytes_;
  base::StringPiece index_bytes_;
  mutable std::once_flag filter_once_;
  mutable std::once_flag index_once_;
  mutable std::unique_ptr<KeyFilter> filter_;
  mutable std::unique_ptr<EntryIndex> index_;
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_TABLE_SECTIONS_H_
