/*
 * Reads the optional sections that a table's meta index names and checks the entry index and the
 * key filter against the data blocks. Load comes first: it gets the bytes and entries from
 * ReadMetaBlocks, parses the two sections it can check and records in has_index_ and has_filter_
 * which of them may be used. CheckBlock then takes one decoded data block at a time and consults
 * only those, so before Load, or when neither was accepted, it reports nothing. Findings are
 * appended as lines to the caller's vectors, and a finding in one section does not stop the checks
 * of the other.
 */
#include "file/sstable/internal/section_check.h"

#include <memory>

#include "file/file.h"
#include "file/file_base.h"
#include "file/sstable/internal/meta_block.h"
#include "file/sstable/internal/sstable_internal.h"

namespace file {
namespace sstable {

namespace {

// Block-by-block lines beyond this many are summed up in one.
const int kMaxBlockLines = 5;

}  // namespace

// Both outputs are cleared first, so a failure to open the file, to get its size or to accept the
// trailer's range leaves them empty. A failure to decode the index leaves the bytes in |*meta|,
// which Load may then search by name.
bool ReadMetaBlocks(const std::string& path, const FileTrailer& trailer, std::string* meta,
                    std::vector<MetaBlockEntry>* entries, std::string* error) {
  meta->clear();
  entries->clear();
  if (!trailer.names_meta_blocks()) return true;
  FileBase* handle = NULL;
  const Status opened = FileBase::Open(path, FileBase::kRead, &handle);
  // Owns the handle before the status is looked at, so every return below releases it.
  std::unique_ptr<FileBase> file(handle);
  if (!opened.ok()) {
    *error = "cannot open the file: " + opened.message();
    return false;
  }
  size_t file_size = 0;
  if (!File::FileSize(path, &file_size)) {
    *error = "cannot read the file's size";
    return false;
  }
  // The meta index and its blocks must lie before the trailer, so this is the limit for both.
  const int64_t end = static_cast<int64_t>(file_size) - FileTrailer::TrailerSize();
  const int64_t offset = trailer.get_meta_index_offset();
  const int32_t count = trailer.get_meta_index_count();
  if (offset < 1 || offset > end || count < 1) {
    *error = "the trailer names a meta index of " + std::to_string(count) +
             " entries at offset " + std::to_string(offset) + ", outside the file";
    return false;
  }
  meta->resize(static_cast<size_t>(end - offset));
  FileBase::size_type got = 0;
  const Status read = file->ReadAt(offset, end - offset, &(*meta)[0], &got);
  // A short read counts as a failure too, since the entries are later used to slice the whole
  // range.
  if (!read.ok() || got != end - offset) {
    *error = "cannot read the meta blocks at offset " + std::to_string(offset) + ": " +
             (read.ok() ? std::to_string(got) + " of " + std::to_string(end - offset) + " bytes"
                        : read.message());
    return false;
  }
  DataIndex index;
  size_t used = 0;
  std::string reason;
  if (!index.DecodeEntries(*meta, count, &used, &reason) || index.GetBlockSize() != count) {
    *error = "the meta index at offset " + std::to_string(offset) + " is damaged" +
             (reason.empty() ? std::string() : ": " + reason);
    return false;
  }
  for (int i = 0; i < index.GetBlockSize(); ++i) {
    entries->push_back({index.GetKey(i), index.GetOffset(i), index.GetDataSize(i)});
    const MetaBlockEntry& e = entries->back();
    // Blocks may start only after the index's own bytes. With the index at 1000, 40 bytes used and
    // end at 1500, an entry at 1040 or later passes, and one at 1400 may have at most 100 bytes.
    // Comparing the size with what is left avoids a sum that could overflow. A rejected entry is
    // already the last of |*entries|, so after a failure the list must not be used for slicing.
    if (e.offset < offset + static_cast<int64_t>(used) || e.size < 0 || e.offset > end ||
        e.size > end - e.offset) {
      *error = "the meta index names " + e.name + " of " + std::to_string(e.size) +
               " bytes at offset " + std::to_string(e.offset) + ", outside the meta blocks";
      return false;
    }
  }
  return true;
}

// The checksum section counts as known although SectionVerifier does not check it: Load passes
// over it without a problem or a note.
bool IsKnownSection(const std::string& name) {
  return name == ChecksumBlock::kKindName || name == EntryIndex::kKindName ||
         name == KeyFilter::kKindName;
}

SectionVerifier::SectionVerifier(const std::string& path, int block_count, bool checksums)
    : path_(path),
      block_count_(block_count),
      checksums_(checksums),
      has_index_(false),
      has_filter_(false),
      index_problems_(0) {}

void SectionVerifier::Load(const FileTrailer& trailer, std::vector<std::string>* problems,
                           std::vector<std::string>* notes) {
  std::string meta;
  std::vector<MetaBlockEntry> entries;
  std::string error;
  // Entry offsets count from the start of the file, but |meta| starts at this offset, so it is
  // subtracted when slicing: with base 1000, a section at 1040 starts at byte 40 of |meta|.
  const int64_t base = trailer.get_meta_index_offset();
  if (!ReadMetaBlocks(path_, trailer, &meta, &entries, &error)) {
    // With checksums the meta index is this library's and must decode;
    // without, it may be another writer's, which the loader has passed
    // over with a note of its own.
    if (checksums_) {
      problems->push_back(path_ + ": " + error);
      return;
    }
    // Readers still use the sections of this library's they find in it
    // by name (TableSections::Locate): those are checked, as they find
    // them, and only those.
    entries.clear();
    if (meta.empty()) return;
    for (const char* name : {KeyFilter::kKindName, EntryIndex::kKindName}) {
      bool found = false;
      int64_t offset = 0;
      int32_t size = 0;
      std::string reason;
      if (!LocateMetaBlock(meta, base, static_cast<int64_t>(meta.size()),
                           trailer.get_meta_index_count(), name, &found, &offset, &size,
                           &reason)) {
        // One failed lookup also drops a filter found in the round before, so no section is
        // checked.
        entries.clear();
        return;
      }
      if (found) entries.push_back({name, offset, size});
    }
  }
  base::StringPiece payload;
  for (const MetaBlockEntry& entry : entries) {
    const base::StringPiece block(meta.data() + (entry.offset - base),
                                  static_cast<size_t>(entry.size));
    const std::string where = path_ + ": the " + entry.name + " section of " +
                              std::to_string(entry.size) + " bytes at offset " +
                              std::to_string(entry.offset);
    if (entry.name == EntryIndex::kKindName) {
      // The flag is set only for an index that parses and covers block_count_ blocks. A later
      // section of the same name is reported without being parsed, so the accepted index_ is not
      // overwritten.
      if (has_index_) {
        problems->push_back(where + " is the second of its name");
      } else if (!index_.Parse(block, &error)) {
        problems->push_back(where + " is damaged: " + error);
      } else if (index_.block_count() != block_count_) {
        problems->push_back(where + " indexes " + std::to_string(index_.block_count()) +
                            " blocks of " + std::to_string(block_count_));
      } else {
        has_index_ = true;
        if (checksums_ && !index_.has_slice_checksums()) {
          notes->push_back(where + " has no slice checksums in a checksummed table");
        }
      }
    } else if (entry.name == KeyFilter::kKindName) {
      if (has_filter_) {
        problems->push_back(where + " is the second of its name");
      } else if (!filter_.Parse(block, &error)) {
        problems->push_back(where + " is damaged: " + error);
      } else {
        has_filter_ = true;
      }
    } else if (!IsKnownSection(entry.name)) {
      // A block in this library's framing must carry the name the index
      // gives it, or the index (which no checksum covers) is damaged.
      static const char kFrameMagic[] = "METABLKc";
      // The length leaves out the literal's terminating zero. The payload is not used here; only
      // whether the frame fits the name matters.
      if (block.starts_with(base::StringPiece(kFrameMagic, sizeof(kFrameMagic) - 1)) &&
          !UnframeMetaBlock(block, entry.name, &payload, &error)) {
        problems->push_back(where + " does not match the meta index: " + error);
      } else {
        notes->push_back(where + " is of a kind this library does not know; readers skip it");
      }
    }
  }
}

void SectionVerifier::CheckBlock(int block, const DataBlock& decoded,
                                 std::vector<std::string>* problems) {
  const std::string where = path_ + ": data block " + std::to_string(block) + ": ";
  if (has_index_) {
    std::string error;
    if (!index_.Validate(block, decoded.GetDecoded(), &error)) {
      // The count runs across blocks: with eight mismatching blocks, the first five get a line
      // each, the sixth gives the summary and the last two add nothing.
      if (index_problems_ < kMaxBlockLines) {
        problems->push_back(where + "the entry index does not match: " + error);
      } else if (index_problems_ == kMaxBlockLines) {
        problems->push_back(path_ + ": the entry index does not match further blocks either");
      }
      ++index_problems_;
    }
  }
  if (has_filter_) {
    int ruled_out = 0;
    int first = -1;
    for (int i = 0; i < decoded.GetDataItemSize(); ++i) {
      // A filter may pass keys that are not stored, but ruling out a stored one would hide it from
      // a lookup that trusts the filter, so only that is a problem.
      if (filter_.MayContain(decoded.KeyPiece(i))) continue;
      // The old count is zero only at the first miss: if entries 2 and 5 are ruled out, the line
      // says 2 keys, the first at entry 2.
      if (ruled_out++ == 0) first = i;
    }
    if (ruled_out > 0) {
      problems->push_back(where + "the key filter rules out " + std::to_string(ruled_out) +
                          " of its keys, the first at entry " + std::to_string(first));
    }
  }
}

}  // namespace sstable
}  // namespace file
