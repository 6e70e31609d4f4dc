// The optional read aids a table may carry as meta blocks beside its
// checksum section: the key filter and the entry index. The loader finds
// them at open (a look at the meta index, no more); each is read from the
// file (one positional read) and parsed the first time a read asks for it,
// so that opening a large table costs no more than before.
//
// A section is only an aid: the table answers the same without it. So one
// that is damaged (its own framing CRC fails, or it does not fit the table:
// another block count, or in an uncompressed table block lengths other than
// the blocks') or cannot be read is dropped after one WARNING naming the
// path, and reads go on as if the table had none. It is never used on
// trust: nothing of it is read before its CRC has been checked.
//
// Sections the library does not know are skipped.
//
// Thread safety: after Locate, any number of threads may call the accessors
// at once; the first call of each reads and parses under a once-flag, later
// ones only read.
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

class FileBase;

namespace sstable {

class BlockReader;

class TableSections {
 public:
  TableSections();
  TableSections(const TableSections&) = delete;
  TableSections& operator=(const TableSections&) = delete;
  ~TableSections();

  // Looks the known sections up in the meta index at file offset |offset|
  // (|count| entries, |index| its first bytes, holding every entry when they
  // lie before the trailer; |meta_size| bytes from it to the trailer).
  // |file| (read positionally from any thread when it is a local file;
  // another kind, whose reads move a shared position, has the sections'
  // bytes read here, at open) and |reader|, which
  // describes the table's blocks, must outlive this object; |path| names
  // the table in reports. A meta index that cannot be read leaves no
  // section, after one WARNING unless |quiet| (the loader has already
  // warned of the meta blocks). Call once, before the object is shared.
  void Locate(const std::string& path, FileBase* file, const std::string& index, int64_t offset,
              int64_t meta_size, int32_t count, const BlockReader* reader, bool quiet);

  // True when the meta index at |offset| (|count| entries; |index| and
  // |meta_size| as for Locate) is sound and names only sections this
  // library reads besides its checksum section, and at least one: such a
  // table has no checksums but nothing foreign either.
  static bool NamesOnlyKnownSections(const std::string& index, int64_t offset,
                                     int64_t meta_size, int32_t count);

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
  // Where a located section lies in the file.
  struct Place {
    int64_t offset = 0;
    int32_t size = 0;
    // For a file that is not read positionally: the bytes, read at open.
    bool preloaded = false;
    bool preload_ok = false;
    std::string bytes;
  };
  // The framed section at |place| into |*bytes|: the bytes read at open,
  // handed over, or one positional read. False, after one WARNING naming
  // |what|, when the read fails or comes up short.
  bool ReadSection(Place* place, const char* what, std::string* bytes) const;
  void ParseFilter() const;
  void ParseEntryIndex() const;

  std::string path_;
  FileBase* file_;
  const BlockReader* reader_;
  bool filter_located_;
  bool index_located_;
  // Each is used once, under its once-flag.
  mutable Place filter_place_;
  mutable Place index_place_;
  mutable std::once_flag filter_once_;
  mutable std::once_flag index_once_;
  mutable std::unique_ptr<KeyFilter> filter_;
  mutable std::unique_ptr<EntryIndex> index_;
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_TABLE_SECTIONS_H_
