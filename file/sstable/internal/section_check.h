// A table's optional sections as a whole: the meta blocks its meta index
// names, with their sizes (for dump and stats), and the checks Verify makes
// of the entry index and the key filter against the data blocks.
//
// Thread safety: ReadMetaBlocks is a pure function of the file; a
// SectionVerifier is used by one thread. Failures are values or lines of
// text; nothing here logs.
#ifndef FILE_SSTABLE_INTERNAL_SECTION_CHECK_H_
#define FILE_SSTABLE_INTERNAL_SECTION_CHECK_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "file/sstable/internal/entry_index.h"
#include "file/sstable/internal/key_filter.h"

namespace file {
namespace sstable {

class DataBlock;
class FileTrailer;

// One entry of a meta index.
struct MetaBlockEntry {
  std::string name;
  int64_t offset;
  int64_t size;
};

// Reads the bytes of the table at |path| from the meta index that
// |trailer| names up to the trailer into |*meta| and the index's entries
// into |*entries|. True with no entries when the trailer names no meta
// blocks. False, with the reason in |*error|, when the file cannot be read
// or the index is damaged (its entries then hold what could be decoded).
bool ReadMetaBlocks(const std::string& path, const FileTrailer& trailer, std::string* meta,
                    std::vector<MetaBlockEntry>* entries, std::string* error);

// Whether |name| is a section this library writes.
bool IsKnownSection(const std::string& name);

// Verify's view of the entry index and the key filter: Load parses them,
// CheckBlock compares each data block with them. Each line starts with the
// table's path.
class SectionVerifier {
 public:
  SectionVerifier(const std::string& path, int block_count, bool checksums);

  // Reads and parses the sections of the table. A damaged section is a
  // problem, and the section is not checked further, as is a meta index
  // that does not decode in a checksummed table (without checksums it may
  // be another writer's, which the loader notes, and only the sections
  // the readers find in it by name are checked); a section
  // of a name this library does not know is a note (readers skip it), as
  // is an entry index without slice checksums in a checksummed table.
  void Load(const FileTrailer& trailer, std::vector<std::string>* problems,
            std::vector<std::string>* notes);

  // Checks data block |block|, decoded whole: every indexed offset is an
  // entry start and its key the entry's key, the slice checksums match, and
  // the filter passes every key.
  void CheckBlock(int block, const DataBlock& decoded, std::vector<std::string>* problems);

  bool has_entry_index() const { return has_index_; }
  bool has_key_filter() const { return has_filter_; }

 private:
  const std::string path_;
  const int block_count_;
  const bool checksums_;
  bool has_index_;
  bool has_filter_;
  EntryIndex index_;
  KeyFilter filter_;
  // Problems the index gave so far; after a few, later blocks are not
  // reported one by one.
  int index_problems_;
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_SECTION_CHECK_H_
