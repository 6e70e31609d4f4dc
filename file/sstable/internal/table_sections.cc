#include "file/sstable/internal/table_sections.h"

#include "base/logging.h"
#include "file/sstable/internal/block_reader.h"
#include "file/sstable/internal/meta_block.h"
#include "file/sstable/internal/sstable_internal.h"

namespace file {
namespace sstable {

TableSections::TableSections()
    : reader_(NULL), filter_located_(false), index_located_(false), unparsed_(0) {}

TableSections::~TableSections() {}

void TableSections::Locate(const std::string& path, std::string* meta_bytes, int64_t offset,
                           int32_t count, const BlockReader* reader, bool quiet) {
  path_ = path;
  reader_ = reader;
  // Opening a table costs no copy of its sections, which may be large.
  meta_.swap(*meta_bytes);
  meta_bytes->clear();
  const std::string& meta = meta_;
  struct Wanted {
    const char* name;
    bool* located;
    base::StringPiece* bytes;
  };
  const Wanted wanted[] = {{KeyFilter::kKindName, &filter_located_, &filter_bytes_},
                           {EntryIndex::kKindName, &index_located_, &index_bytes_}};
  for (const Wanted& w : wanted) {
    bool found = false;
    base::StringPiece block;
    std::string error;
    if (!FindMetaBlock(meta, offset, count, w.name, &found, &block, &error)) {
      // The checksum section, when there is one, vouched for this index;
      // without it a damaged index only costs the aids.
      if (quiet) {
        VLOG(1) << path << ": optional sections not used: " << error;
      } else {
        LOG(WARNING) << path << ": optional sections not used: " << error;
      }
      filter_located_ = index_located_ = false;
      filter_bytes_.clear();
      index_bytes_.clear();
      std::string().swap(meta_);
      return;
    }
    if (!found) continue;
    *w.located = true;
    *w.bytes = block;
    ++unparsed_;
  }
  if (unparsed_ == 0) std::string().swap(meta_);
}

void TableSections::Parsed() const {
  std::lock_guard<std::mutex> lock(meta_mu_);
  if (--unparsed_ == 0) std::string().swap(meta_);
}

bool TableSections::NamesOnlyKnownSections(const std::string& meta, int64_t offset,
                                           int32_t count) {
  if (count < 1) return false;
  DataIndex index;
  size_t used = 0;
  std::string reason;
  if (!index.DecodeEntries(meta, count, &used, &reason) || index.GetBlockSize() != count) {
    return false;
  }
  for (int i = 0; i < count; ++i) {
    const base::StringPiece name = index.KeyPiece(i);
    if (name != base::StringPiece(KeyFilter::kKindName) &&
        name != base::StringPiece(EntryIndex::kKindName)) {
      return false;
    }
  }
  // Every block must lie where FindMetaBlock accepts it, or the sections
  // are damage rather than this library's.
  for (int i = 0; i < count; ++i) {
    bool found = false;
    base::StringPiece block;
    std::string error;
    if (!FindMetaBlock(meta, offset, count, index.KeyPiece(i).as_string(), &found, &block,
                       &error)) {
      return false;
    }
  }
  return true;
}

const KeyFilter* TableSections::filter() const {
  if (!filter_located_) return NULL;
  std::call_once(filter_once_, [this] { ParseFilter(); });
  return filter_.get();
}

const EntryIndex* TableSections::entry_index() const {
  if (!index_located_) return NULL;
  std::call_once(index_once_, [this] { ParseEntryIndex(); });
  return index_.get();
}

void TableSections::ParseFilter() const {
  std::unique_ptr<KeyFilter> filter(new KeyFilter);
  std::string error;
  if (filter->Parse(filter_bytes_, &error)) {
    filter_.swap(filter);
  } else {
    LOG(WARNING) << path_ << ": key filter not used: " << error;
  }
  Parsed();
}

void TableSections::ParseEntryIndex() const {
  std::unique_ptr<EntryIndex> index(new EntryIndex);
  std::string error;
  if (!index->Parse(index_bytes_, &error)) {
    LOG(WARNING) << path_ << ": entry index not used: " << error;
  } else if (index->block_count() != reader_->block_count()) {
    LOG(WARNING) << path_ << ": entry index not used: it describes " << index->block_count()
                 << " data blocks, the table has " << reader_->block_count();
  } else {
    bool fits = true;
    // Slices of an uncompressed table are read where the index puts them,
    // so its lengths must be the blocks' own.
    if (reader_->codec() == Compression_Codec::kUnCompress) {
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
  Parsed();
}

}  // namespace sstable
}  // namespace file
