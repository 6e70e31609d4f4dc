/*
 * Finds up to two optional sections in a table's meta index and turns each into a parsed object on
 * first use. Locate records the place of each section; an accessor then runs its parse step once,
 * which fetches the bytes through ReadSection and publishes the object only if all checks pass.
 * The located flags and places are written without a lock, so Locate has to finish before other
 * threads call the accessors. Failures end in a null accessor result and a log line, not in an
 * error to the caller.
 */
#include "file/sstable/internal/table_sections.h"

#include "base/logging.h"
#include "file/file_base.h"
#include "file/file_posix.h"
#include "file/sstable/internal/block_reader.h"
#include "file/sstable/internal/meta_block.h"
#include "file/sstable/internal/sstable_internal.h"

namespace file {
namespace sstable {

// Until Locate runs, both flags are false, so the accessors return null without touching the null
// file_ and reader_.
TableSections::TableSections()
    : file_(NULL), reader_(NULL), filter_located_(false), index_located_(false) {}

TableSections::~TableSections() {}

void TableSections::Locate(const std::string& path, FileBase* file, const std::string& meta_index,
                           int64_t offset, int64_t meta_size, int32_t count,
                           const BlockReader* reader, bool quiet) {
  path_ = path;
  file_ = file;
  reader_ = reader;
  struct Wanted {
    const char* name;
    bool* located;
    Place* place;
  };
  const Wanted wanted[] = {{KeyFilter::kKindName, &filter_located_, &filter_place_},
                           {EntryIndex::kKindName, &index_located_, &index_place_}};
  for (const Wanted& w : wanted) {
    bool found = false;
    Place place;
    std::string error;
    if (!LocateMetaBlock(meta_index, offset, meta_size, count, w.name, &found, &place.offset,
                         &place.size, &error)) {
      // The checksum section, when there is one, vouched for this index;
      // without it a damaged index only costs the aids.
      if (quiet) {
        VLOG(1) << path << ": optional sections not used: " << error;
      } else {
        LOG(WARNING) << path << ": optional sections not used: " << error;
      }
      // Both flags are cleared because an earlier pass may already have set one: if the filter was
      // found and the entry index lookup then fails, neither is used.
      filter_located_ = index_located_ = false;
      return;
    }
    if (!found) continue;
    *w.located = true;
    *w.place = place;
  }
  // A handle whose reads move a shared position cannot be read while
  // blocks are, so its sections are read now, before the table is shared.
  if (dynamic_cast<FilePosix*>(file) == NULL) {
    // Built only after the lookup loop, since it copies the flags by value.
    const struct {
      bool located;
      Place* place;
      const char* what;
    } preload[] = {{filter_located_, &filter_place_, "key filter"},
                   {index_located_, &index_place_, "entry index"}};
    for (const auto& p : preload) {
      if (!p.located) continue;
      std::string bytes;
      // preloaded must still be false here, or ReadSection would hand over the empty stored bytes
      // instead of reading. It is set even when the read fails, so the later parse step sees
      // preload_ok false and neither reads nor warns again.
      p.place->preload_ok = ReadSection(p.place, p.what, &bytes);
      p.place->bytes.swap(bytes);
      p.place->preloaded = true;
    }
  }
}

bool TableSections::NamesOnlyKnownSections(const std::string& meta_index, int64_t offset,
                                           int64_t meta_size, int32_t count) {
  if (count < 1) return false;
  DataIndex index;
  size_t used = 0;
  std::string reason;
  // The decoded number of entries must equal |count|, which bounds both loops below.
  if (!index.DecodeEntries(meta_index, count, &used, &reason) || index.GetBlockSize() != count) {
    return false;
  }
  for (int i = 0; i < count; ++i) {
    const base::StringPiece name = index.KeyPiece(i);
    if (name != base::StringPiece(KeyFilter::kKindName) &&
        name != base::StringPiece(EntryIndex::kKindName)) {
      return false;
    }
  }
  // Every block must lie where LocateMetaBlock accepts it, or the sections
  // are damage rather than this library's.
  for (int i = 0; i < count; ++i) {
    bool found = false;
    int64_t block_offset = 0;
    int32_t block_size = 0;
    std::string error;
    if (!LocateMetaBlock(meta_index, offset, meta_size, count, index.KeyPiece(i).as_string(),
                         &found, &block_offset, &block_size, &error)) {
      return false;
    }
  }
  return true;
}

bool TableSections::ReadSection(Place* where, const char* what, std::string* bytes) const {
  if (where->preloaded) {
    // This empties the stored copy, so a second call would return no bytes with the same result;
    // the once-flags keep it to one call per section.
    bytes->swap(where->bytes);
    std::string().swap(where->bytes);
    return where->preload_ok;
  }
  const Place& place = *where;
  bytes->resize(static_cast<size_t>(place.size));
  FileBase::size_type got = 0;
  const Status status = file_->ReadAt(place.offset, place.size, &(*bytes)[0], &got);
  // A short read is a failure even with an ok status: 4000 bytes got of 4096 wanted returns false
  // and logs "got 4000".
  if (status.ok() && got == static_cast<FileBase::size_type>(place.size)) return true;
  LOG(WARNING) << path_ << ": " << what << " not used: reading its " << place.size
               << " bytes at offset " << place.offset << " failed: "
               << (status.ok() ? "got " + std::to_string(got) : status.ToString());
  // Swapping with a temporary gives the buffer's memory back, which clear() need not do.
  std::string().swap(*bytes);
  return false;
}

const KeyFilter* TableSections::filter() const {
  if (!filter_located_) return NULL;
  // Threads arriving during the parse wait for it to end. A parse that returns after a failure
  // also uses up the flag, so filter_ stays null and nothing is retried.
  std::call_once(filter_once_, [this] { ParseFilter(); });
  return filter_.get();
}

const EntryIndex* TableSections::entry_index() const {
  if (!index_located_) return NULL;
  std::call_once(index_once_, [this] { ParseEntryIndex(); });
  return index_.get();
}

void TableSections::ParseFilter() const {
  std::string bytes;
  if (!ReadSection(&filter_place_, "key filter", &bytes)) return;
  std::unique_ptr<KeyFilter> filter(new KeyFilter);
  std::string error;
  // Parsing goes into a local object, so filter_ is either null or fully parsed.
  if (filter->Parse(bytes, &error)) {
    filter_.swap(filter);
  } else {
    LOG(WARNING) << path_ << ": key filter not used: " << error;
  }
}

void TableSections::ParseEntryIndex() const {
  std::string bytes;
  if (!ReadSection(&index_place_, "entry index", &bytes)) return;
  std::unique_ptr<EntryIndex> index(new EntryIndex);
  std::string error;
  if (!index->Parse(bytes, &error)) {
    LOG(WARNING) << path_ << ": entry index not used: " << error;
  } else if (index->block_count() != reader_->block_count()) {
    LOG(WARNING) << path_ << ": entry index not used: it describes " << index->block_count()
                 << " data blocks, the table has " << reader_->block_count();
  } else {
    bool fits = true;
    // Slices of an uncompressed table are read where the index puts them,
    // so its lengths must be the blocks' own.
    if (reader_->codec() == Compression_Codec::kUnCompress) {
      // The block counts were found equal above, so b is in range for both sides. With index
      // lengths 100, 100, 80 and block lengths 100, 100, 90, the loop warns at b = 2 and clears
      // fits; it stops at the first mismatch, so one table logs one warning.
      for (int b = 0; b < index->block_count() && fits; ++b) {
        if (index->block_length(b) != reader_->Length(b)) {
          LOG(WARNING) << path_ << ": entry index not used: it gives data block " << b << " "
                       << index->block_length(b) << " bytes, the block takes "
                       << reader_->Length(b);
          fits = false;
        }
      }
    }
    if (fits) index_.swap(index);
  }
}

}  // namespace sstable
}  // namespace file
