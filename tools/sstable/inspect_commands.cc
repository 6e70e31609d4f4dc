// sstable dump TABLE and sstable stats TABLE...: a table file's trailer,
// file info, index and blocks, and the bytes each of them takes, read
// through the table loader.

#include <stdint.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/string_util.h"
#include "file/file_base.h"
#include "file/sstable/internal/entry_index.h"
#include "file/sstable/internal/key_filter.h"
#include "file/sstable/internal/section_check.h"
#include "file/sstable/internal/sstable.h"
#include "file/sstable/internal/sstable_internal.h"
#include "util/compression/stored_form.h"
#include "tools/sstable/commands.h"
#include "tools/sstable/json_writer.h"
#include "tools/sstable/progress.h"
#include "tools/sstable/write_support.h"

namespace sstable_tool {

namespace {

using file::sstable::DataBlock;
using file::sstable::DataIndex;
using file::sstable::FileInfo;
using file::sstable::FileTrailer;

// Bytes of framing per entry in a data block's uncompressed form: two
// 4-byte lengths.
const int64_t kEntryFraming = 8;

// Returns NULL once the reason has been reported, so callers only need to return their exit code
// or move on to the next table.
std::unique_ptr<file::SSTable::Impl> LoadTable(const Console& console, const std::string& path) {
  std::unique_ptr<file::SSTable::Impl> table(new file::SSTable::Impl);
  file::SSTable::OpenOptions options;
  // Taken from the console, as RunVerify does too, so that the commands here treat a table without
  // checksums alike.
  options.require_checksums = console.require_checksums;
  const file::Status status = table->Load(path, options);
  if (!status.ok()) {
    ReportError(console, path, ReasonOf(status, path));
    return NULL;
  }
  return table;
}

// Reads block |block_id| of |table| into |block| (one block object serves a
// whole pass: each read replaces its entries); false after a report.
bool ReadBlock(const Console& console, file::SSTable::Impl* table, int block_id,
               DataBlock* block) {
  const file::Status status = table->ReadDataBlock(block_id, block);
  if (status.ok()) return true;
  // The status names the block, its offset and the path.
  ReportError(console, table->path(), status.message());
  return false;
}

// AppendField as an expression, for use inside a longer concatenation.
std::string Field(Format format, const std::string& bytes) {
  std::string out;
  AppendField(format, bytes, &out);
  return out;
}

// How many bytes each region of |table|'s file takes, in file order.
struct RegionSizes {
  // The five regions below add up to this size, because each one ends where the next begins.
  int64_t file_size;
  // From the start of the file up to the file info.
  int64_t data;
  int64_t file_info;
  int64_t data_index;
  int64_t meta;  // what lies between the data index and the trailer
  int64_t trailer;
};

// Derives each size from the distance between neighbouring offsets. Take a file of 1000 bytes with
// a 50-byte trailer, file info at 800, data index at 850 and meta index at 900: that gives data
// 800, file info 50, data index 50 and meta 50.
RegionSizes RegionSizesOf(const file::SSTable::Impl& table, int64_t file_size) {
  const FileTrailer& trailer = table.file_trailer();
  RegionSizes s;
  s.file_size = file_size;
  s.trailer = FileTrailer::TrailerSize();
  s.data = trailer.get_file_info_offset();
  s.file_info = trailer.get_data_index_offset() - trailer.get_file_info_offset();
  // An offset below 1 means there is no meta section. The data index then runs up to the trailer,
  // and the meta size computed below comes out as 0.
  const int64_t index_end = trailer.get_meta_index_offset() >= 1 ? trailer.get_meta_index_offset()
                                                                  : file_size - s.trailer;
  s.data_index = index_end - trailer.get_data_index_offset();
  s.meta = file_size - s.trailer - index_end;
  return s;
}

// One meta block, and what its kind says of itself.
struct Section {
  // Name, offset and size are copied from the meta index. The fields after them keep their
  // defaults unless the section is of a matching kind and parses.
  std::string name;
  int64_t offset = 0;
  int64_t size = 0;
  // Whether it parsed as a kind this library knows (the checksum section
  // is judged by the loader).
  bool parsed = false;
  // Filled by the parser of the entry index or the key filter; it stays empty for a checksum
  // section and for unknown kinds.
  std::string error;
  // Entry index.
  int interval = 0;
  bool slice_checksums = false;
  // The sum of the slice counts of all blocks, not the number of entries in the table.
  int64_t indexed_entries = 0;
  // Key filter.
  uint64_t filter_keys = 0;
  int probes = 0;
  // Filter size in bits divided by the number of keys; 0 for a filter without keys.
  double bits_per_key = 0;
};

// The meta blocks of |table|, in meta index order; a meta index that does
// not decode gives none (verify reports it).
std::vector<Section> SectionsOf(const file::SSTable::Impl& table) {
  std::vector<Section> sections;
  std::string meta;
  std::vector<file::sstable::MetaBlockEntry> entries;
  std::string error;
  // |error| is filled for the call's sake and dropped here; the caller just sees an empty list.
  if (!file::sstable::ReadMetaBlocks(table.path(), table.file_trailer(), &meta, &entries,
                                     &error)) {
    return sections;
  }
  // Entry offsets count from the start of the file, while |meta| begins at the meta index. With a
  // base of 900, a section at 930 starts at byte 30 of |meta|.
  const int64_t base = table.file_trailer().get_meta_index_offset();
  for (const auto& entry : entries) {
    Section section;
    section.name = entry.name;
    section.offset = entry.offset;
    section.size = entry.size;
    // A view into |meta|, not a copy. The parsers below are local as well, so only plain numbers
    // and strings may leave this loop in a Section.
    const base::StringPiece bytes(meta.data() + (entry.offset - base),
                                  static_cast<size_t>(entry.size));
    // The kind is chosen by name alone. A name that matches no branch is still listed, with
    // |parsed| false and no error.
    if (entry.name == file::sstable::EntryIndex::kKindName) {
      file::sstable::EntryIndex index;
      section.parsed = index.Parse(bytes, &section.error);
      if (section.parsed) {
        section.interval = index.interval();
        section.slice_checksums = index.has_slice_checksums();
        for (int b = 0; b < index.block_count(); ++b) {
          section.indexed_entries += index.slice_count(b);
        }
      }
    } else if (entry.name == file::sstable::KeyFilter::kKindName) {
      file::sstable::KeyFilter filter;
      section.parsed = filter.Parse(bytes, &section.error);
      if (section.parsed) {
        section.filter_keys = filter.key_count();
        section.probes = filter.probes();
        // bits_size() is multiplied by 8, so it counts bytes: 1250 bytes for 1000 keys make 10.0
        // bits per key. The test for zero keys avoids a division by zero.
        section.bits_per_key =
            filter.key_count() == 0 ? 0 : 8.0 * filter.bits_size() / filter.key_count();
      }
    } else if (entry.name == file::sstable::ChecksumBlock::kKindName) {
      section.parsed = table.has_checksums();
    }
    sections.push_back(section);
  }
  return sections;
}

// What a section holds, in a few words.
std::string SectionText(const Section& s) {
  // Checksum sections come first because they carry no error text: for them an unset |parsed|
  // means another format rather than damage.
  if (s.name == file::sstable::ChecksumBlock::kKindName) {
    return s.parsed ? "CRC-32C of every block and section" : "not this library's";
  }
  // Has to come before the branches by kind, which would otherwise describe a damaged section with
  // the default zeros.
  if (!s.parsed && !s.error.empty()) return "damaged: " + s.error;
  if (s.name == file::sstable::EntryIndex::kKindName) {
    // An interval of 1 reads "every 1st entry", one of 16 "every 16th entry".
    return "every " + std::to_string(s.interval) + (s.interval == 1 ? "st" : "th") +
           " entry, " + FormatCount(s.indexed_entries) + " indexed" +
           (s.slice_checksums ? ", a CRC-32C per slice" : "");
  }
  if (s.name == file::sstable::KeyFilter::kKindName) {
    return base::StringPrintf("%s keys, %.1f bits per key, %d probes",
                              FormatCount(static_cast<int64_t>(s.filter_keys)).c_str(),
                              s.bits_per_key, s.probes);
  }
  return "of a kind this library does not know (skipped)";
}

// Writes a complete array as the value of a key the caller has already written. Name, offset, size
// and known are present for each section; the other keys depend on its kind and on whether it
// parsed, so readers of the output must treat them as optional.
void SectionsJson(const std::vector<Section>& sections, JsonWriter* json) {
  json->BeginArray();
  for (const Section& s : sections) {
    json->BeginObject();
    json->Key("name");
    json->String(s.name);
    json->Key("offset");
    json->Int(s.offset);
    json->Key("size");
    json->Int(s.size);
    json->Key("known");
    // Depends on the name only: a damaged section of a known kind is still "known" and has an
    // "error" beside it.
    json->Bool(file::sstable::IsKnownSection(s.name));
    if (!s.error.empty()) {
      json->Key("error");
      json->String(s.error);
    }
    if (s.parsed && s.name == file::sstable::EntryIndex::kKindName) {
      json->Key("interval");
      json->Int(s.interval);
      json->Key("indexed_entries");
      json->Int(s.indexed_entries);
      json->Key("slice_checksums");
      json->Bool(s.slice_checksums);
    } else if (s.parsed && s.name == file::sstable::KeyFilter::kKindName) {
      json->Key("keys");
      json->Int(static_cast<int64_t>(s.filter_keys));
      json->Key("bits_per_key");
      json->Double(s.bits_per_key);
      json->Key("probes");
      json->Int(s.probes);
    }
    json->EndObject();
  }
  json->EndArray();
}

// Returns the text with its leading blank, ready to follow a size: 25 of 200 gives " (12.5%)". For
// a whole of 0 or less it returns nothing, which avoids the division.
std::string Share(int64_t amount, int64_t whole) {
  if (whole <= 0) return "";
  return base::StringPrintf(" (%.1f%%)", 100.0 * amount / whole);
}

// Lengths seen, for min / max / average.
struct Range {
  // While this is 0, min and max mean nothing and there is no average; readers test it first.
  int64_t count = 0;
  int64_t total = 0;
  int64_t min = 0;
  int64_t max = 0;

  void Add(int64_t value) {
    // The first value is taken whatever it is; otherwise the initial 0 would remain the minimum.
    // After 5, 3 and 10 the count is 3, the total 18, min 3 and max 10.
    if (count == 0 || value < min) min = value;
    if (count == 0 || value > max) max = value;
    total += value;
    ++count;
  }
  std::string Describe() const {
    if (count == 0) return "none";
    // An average under 1024 keeps one decimal, because the fraction matters for short keys; a
    // larger one is cut to whole bytes for FormatBytes.
    const double average = static_cast<double>(total) / count;
    return "total " + FormatBytes(total) + ", average " +
           (average < 1024 ? base::StringPrintf("%.1f B", average)
                           : FormatBytes(static_cast<int64_t>(average))) +
           ", min " +
           FormatBytes(min) + ", max " + FormatBytes(max);
  }
};

// The power-of-two bucket of a block size: bucket b holds 2^b .. 2^(b+1)-1.
int SizeBucket(int64_t size) {
  // Sizes 0 and 1 both land in bucket 0, 4095 in bucket 11 and 4096 in bucket 12. The limit of 62
  // keeps the shift within a signed 64-bit value and the result inside the 64-element arrays that
  // callers index with it.
  int bucket = 0;
  while (bucket < 62 && (int64_t(1) << (bucket + 1)) <= size) ++bucket;
  return bucket;
}

// A histogram of stored block sizes by powers of two, from the smallest
// bucket in use to the largest.
std::string BlockHistogram(const std::vector<int64_t>& sizes) {
  int buckets[64] = {0};
  // |low| and |high| start at opposite ends so that the first size sets both. With no sizes they
  // stay crossed, the loop below does not run and the result is empty.
  int low = 63, high = 0, most = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const int bucket = SizeBucket(sizes[i]);
    ++buckets[bucket];
    low = std::min(low, bucket);
    high = std::max(high, bucket);
    most = std::max(most, buckets[bucket]);
  }
  std::string out;
  // Empty buckets between the two ends get a row too, so that gaps in the distribution stay
  // visible.
  for (int b = low; b <= high && most > 0; ++b) {
    // The fullest bucket gets 40 marks and the others a proportional share, but at least one if
    // they hold a block. With a fullest bucket of 200, a count of 50 draws 10 marks and a count of
    // 3, which would round down to 0, draws 1.
    const int bar = buckets[b] == 0 ? 0 : std::max(1, buckets[b] * 40 / most);
    out += base::StringPrintf("    %10s - %-10s %8d  ", FormatBytes(int64_t(1) << b).c_str(),
                              FormatBytes((int64_t(1) << (b + 1)) - 1).c_str(), buckets[b]) +
           std::string(bar, '#') + "\n";
  }
  return out;
}

// What stats reports of one table, read from every block.
struct Census {
  // Keys and values get one length per entry and stored_blocks one per data block, so keys.count
  // is also the number of entries actually read.
  Range keys, values, stored_blocks;
  // The same lengths that stored_blocks sums up, kept one by one because the histogram needs each
  // of them.
  std::vector<int64_t> block_sizes;
  // Added up from the entries read, not taken from the total in the trailer.
  int64_t uncompressed = 0;
  // The count the trailer claims, kept apart from keys.count so that a difference can be shown.
  int64_t trailer_entries = 0;
  int codec = 0;
  bool checksums = false;
  // Has no default values, so it may be read only after TakeCensus has returned true.
  RegionSizes sizes;
  std::vector<Section> sections;
  // Blocks kept in the codec's stored form; -1 for an uncompressed table.
  int64_t stored_form_blocks = -1;
};

// The number of |table|'s data blocks whose stored bytes are in the codec's
// stored form, or -1 for a codec without one (or a file that cannot be
// read again).
int64_t CountStoredFormBlocks(const file::SSTable::Impl& table) {
  const file::sstable::FileTrailer& trailer = table.file_trailer();
  util::StoredFormCodec codec;
  const std::string name = CodecName(trailer.get_compression_codec());
  // Leaves before the file is opened, so a codec without a stored form costs no reading.
  if (!util::StoredFormCodecForName(name, &codec)) return -1;
  // The file is opened a second time because the test needs the blocks' bytes as they lie on disk,
  // not the decoded entries that ReadDataBlock gives.
  std::unique_ptr<file::FileBase> file(file::FileBase::Open(table.path(), file::FileBase::kRead));
  if (file == NULL) return -1;
  const DataIndex& index = table.data_index();
  int64_t stored = 0;
  std::string bytes;
  for (int b = 0; b < index.GetBlockSize(); ++b) {
    bytes.resize(static_cast<size_t>(table.GetBlockLength(b)));
    file::FileBase::size_type got = 0;
    // A short read counts as a failure like an error does. The whole count is given up, since a
    // number covering only some of the blocks would mislead.
    if (!file->ReadAt(index.GetOffset(b), bytes.size(), &bytes[0], &got).ok() ||
        got != static_cast<file::FileBase::size_type>(bytes.size())) {
      return -1;
    }
    std::vector<base::StringPiece> pieces;
    // Only the result matters here: a block that parses adds one. The pieces are thrown away.
    stored += util::ParseStoredForm(codec, bytes.data(), bytes.size(), false, &pieces);
  }
  return stored;
}

// Loads the table and reads its data blocks in index order, adding each entry to the census, then
// fills in the figures for the whole file. It returns false when LoadTable or ReadBlock has
// reported a problem; the census may then be partly filled and must not be used. The values
// accumulate, so |census| has to be fresh.
bool TakeCensus(const Console& console, const std::string& path, Census* census) {
  std::unique_ptr<file::SSTable::Impl> table = LoadTable(console, path);
  if (table == NULL) return false;
  const FileTrailer& trailer = table->file_trailer();
  const DataIndex& index = table->data_index();
  DataBlock block(trailer.get_compression_codec());
  for (int b = 0; b < index.GetBlockSize(); ++b) {
    const int64_t length = table->GetBlockLength(b);
    census->stored_blocks.Add(length);
    census->block_sizes.push_back(length);
    if (!ReadBlock(console, table.get(), b, &block)) return false;
    const int entries = block.GetDataItemSize();
    // The uncompressed form of a block carries its magic once, however many entries follow; a
    // block without entries adds nothing.
    if (entries > 0) census->uncompressed += file::sstable::BlockInfo::kMagicSize;
    for (int e = 0; e < entries; ++e) {
      const int64_t key_length = block.KeyPiece(e).size();
      const int64_t value_length = block.ValuePiece(e).size();
      census->keys.Add(key_length);
      census->values.Add(value_length);
      // A 10-byte key with a 100-byte value adds 8 + 10 + 100 = 118 bytes.
      census->uncompressed += kEntryFraming + key_length + value_length;
    }
  }
  census->trailer_entries = trailer.get_entry_count();
  census->codec = trailer.get_compression_codec();
  census->checksums = table->has_checksums();
  // The file's size is not in the trailer, so it is asked for by path.
  census->sizes = RegionSizesOf(*table, FileSize(path));
  census->sections = SectionsOf(*table);
  census->stored_form_blocks = CountStoredFormBlocks(*table);
  return true;
}

// Formats a finished census for the terminal and reads nothing from the table itself. Lines that
// do not apply, such as sections or the stored form, are left out rather than shown as empty.
std::string StatsText(const std::string& path, const Census& census) {
  const RegionSizes& sizes = census.sizes;
  std::string out = path + "\n";
  out += "  entries:     " + FormatCount(census.keys.count);
  // The entries read are the figure shown; the trailer's count appears only when the two disagree.
  if (census.keys.count != census.trailer_entries) {
    out += " (the trailer records " + FormatCount(census.trailer_entries) + ")";
  }
  out += "\n  keys:        " + census.keys.Describe() + "\n";
  out += "  values:      " + census.values.Describe() + "\n";
  out += "  blocks:      " + FormatCount(census.stored_blocks.count) + ", stored size " +
         census.stored_blocks.Describe() + "\n";
  out += BlockHistogram(census.block_sizes);
  out += "  codec:       " + CodecName(census.codec);
  // A table without data bytes has no ratio. Otherwise 3000 uncompressed bytes stored in 1000 give
  // 3.00, so a larger number means better compression.
  if (sizes.data > 0) {
    out += base::StringPrintf(", compression ratio %.2f",
                              static_cast<double>(census.uncompressed) / sizes.data);
  }
  out += " (" + FormatBytes(census.uncompressed) + " of blocks stored in " +
         FormatBytes(sizes.data) + ")\n";
  out += std::string("  checksums:   ") +
         (census.checksums ? "CRC-32C of every block, checked on every read" : "none") + "\n";
  for (size_t i = 0; i < census.sections.size(); ++i) {
    const Section& section = census.sections[i];
    // Only the first section gets the label; the rest are indented to line up below it.
    out += std::string(i == 0 ? "  sections:    " : "               ") + section.name + " " +
           FormatBytes(section.size) + Share(section.size, sizes.file_size) + ": " +
           SectionText(section) + "\n";
  }
  // -1 leaves the line out, while 0 is a real answer and is printed.
  if (census.stored_form_blocks >= 0) {
    out += "  stored form: " + FormatCount(census.stored_form_blocks) + " of " +
           FormatCount(census.stored_blocks.count) +
           " blocks kept uncompressed in the codec's own form\n";
  }
  out += "  file:        " + FormatBytes(sizes.file_size) + ": data blocks " +
         FormatBytes(sizes.data) + Share(sizes.data, sizes.file_size) + ", file info " +
         FormatBytes(sizes.file_info) + Share(sizes.file_info, sizes.file_size) +
         ", data index " + FormatBytes(sizes.data_index) +
         Share(sizes.data_index, sizes.file_size);
  if (sizes.meta > 0) {
    // When the checksums are the only section, the region is named after them instead of with the
    // general term.
    const bool only_checksums = census.checksums && census.sections.size() == 1;
    out += (only_checksums ? ", checksums " : ", meta section ") + FormatBytes(sizes.meta) +
           Share(sizes.meta, sizes.file_size);
  }
  out += ", trailer " + FormatBytes(sizes.trailer) + Share(sizes.trailer, sizes.file_size) +
         "\n";
  return out;
}

void RangeJson(const Range& range, JsonWriter* json) {
  // An empty range becomes null instead of an object full of zeros, since it has no minimum and no
  // average.
  if (range.count == 0) {
    json->Null();
    return;
  }
  json->BeginObject();
  json->Key("total");
  json->Int(range.total);
  json->Key("average");
  json->Double(static_cast<double>(range.total) / range.count);
  json->Key("min");
  json->Int(range.min);
  json->Key("max");
  json->Int(range.max);
  json->EndObject();
}

// Writes one complete object, so the caller must be at a place where a value fits, as inside the
// "tables" array of RunStats. Figures that do not exist are written as null, which keeps the same
// keys for every table.
void StatsJson(const std::string& path, const Census& census, JsonWriter* json) {
  const RegionSizes& sizes = census.sizes;
  json->BeginObject();
  json->Key("table");
  json->String(path);
  json->Key("entries");
  json->Int(census.keys.count);
  json->Key("trailer_entries");
  json->Int(census.trailer_entries);
  json->Key("keys");
  RangeJson(census.keys, json);
  json->Key("values");
  RangeJson(census.values, json);
  json->Key("blocks");
  json->BeginObject();
  json->Key("count");
  json->Int(census.stored_blocks.count);
  json->Key("stored");
  RangeJson(census.stored_blocks, json);
  json->Key("histogram");
  json->BeginArray();
  int64_t buckets[64] = {0};
  for (size_t i = 0; i < census.block_sizes.size(); ++i) ++buckets[SizeBucket(census.block_sizes[i])];
  for (int b = 0; b < 64; ++b) {
    // Unlike the rows of the text form, empty buckets are skipped; each object carries its own
    // limits, so gaps can still be seen. Bucket 12 covers 4096 to 8191.
    if (buckets[b] == 0) continue;
    json->BeginObject();
    json->Key("min");
    json->Int(int64_t(1) << b);
    json->Key("max");
    json->Int((int64_t(1) << (b + 1)) - 1);
    json->Key("count");
    json->Int(buckets[b]);
    json->EndObject();
  }
  json->EndArray();
  json->EndObject();
  json->Key("codec");
  json->String(CodecName(census.codec));
  json->Key("uncompressed_bytes");
  json->Int(census.uncompressed);
  json->Key("compression_ratio");
  if (sizes.data > 0) {
    json->Double(static_cast<double>(census.uncompressed) / sizes.data);
  } else {
    json->Null();
  }
  json->Key("checksums");
  json->Bool(census.checksums);
  json->Key("sections");
  SectionsJson(census.sections, json);
  json->Key("stored_form_blocks");
  // The census marks "does not apply" with -1, which must not reach the output as if it were a
  // count.
  if (census.stored_form_blocks >= 0) {
    json->Int(census.stored_form_blocks);
  } else {
    json->Null();
  }
  json->Key("file");
  json->BeginObject();
  const std::pair<const char*, int64_t> regions[] = {
      {"size", sizes.file_size},        {"data", sizes.data}, {"file_info", sizes.file_info},
      {"data_index", sizes.data_index}, {"meta", sizes.meta}, {"trailer", sizes.trailer}};
  for (const auto& region : regions) {
    json->Key(region.first);
    json->Int(region.second);
  }
  json->EndObject();
  json->EndObject();
}

// Writes keys into an object the caller has opened and leaves it open, so that RunDump can add
// "block_entries" before closing it.
void DumpJson(const std::string& path, const file::SSTable::Impl& table, const RegionSizes& sizes,
              JsonWriter* json) {
  const FileTrailer& trailer = table.file_trailer();
  const FileInfo& info = table.file_info();
  const DataIndex& index = table.data_index();
  json->Key("table");
  json->String(path);
  json->Key("file_size");
  json->Int(sizes.file_size);

  json->Key("trailer");
  json->BeginObject();
  // Listing the fields as pairs brings their different integer types to int64_t and lets one loop
  // write them in this order.
  const std::pair<const char*, int64_t> fields[] = {
      {"offset", sizes.file_size - sizes.trailer},
      {"size", sizes.trailer},
      {"file_info_offset", trailer.get_file_info_offset()},
      {"data_index_offset", trailer.get_data_index_offset()},
      {"data_index_count", trailer.get_data_index_count()},
      {"meta_index_offset", trailer.get_meta_index_offset()},
      {"meta_index_count", trailer.get_meta_index_count()},
      {"total_uncompressed_bytes", trailer.get_total_uncompressed_bytes()},
      {"entry_count", trailer.get_entry_count()},
      {"codec", trailer.get_compression_codec()},
  };
  for (const auto& field : fields) {
    json->Key(field.first);
    json->Int(field.second);
  }
  json->Key("codec_name");
  json->String(CodecName(trailer.get_compression_codec()));
  json->Key("version");
  json->Int(trailer.get_version());
  json->EndObject();

  json->Key("file_info");
  json->BeginObject();
  json->Key("offset");
  json->Int(trailer.get_file_info_offset());
  json->Key("size");
  json->Int(sizes.file_info);
  json->Key("item_count");
  json->Int(info.get_item_num());
  json->Key("avg_key_len");
  json->Int(info.get_avg_key_len());
  json->Key("avg_value_len");
  json->Int(info.get_avg_value_len());
  // Bytes writes the name and the value in one call, so no Key call goes before it. It is used for
  // keys, values and the comparator, whose contents are raw bytes.
  json->Bytes("comparator", info.get_comparator());
  json->Bytes("last_key", info.get_last_key());
  json->Key("metadata");
  json->BeginArray();
  for (size_t i = 0; i < info.meta_items.size(); ++i) {
    json->BeginObject();
    json->Bytes("key", info.meta_items[i].first);
    json->Bytes("value", info.meta_items[i].second);
    json->EndObject();
  }
  json->EndArray();
  json->EndObject();

  json->Key("data_index");
  json->BeginObject();
  json->Key("offset");
  json->Int(trailer.get_data_index_offset());
  json->Key("size");
  json->Int(sizes.data_index);
  json->Key("blocks");
  json->BeginArray();
  for (int b = 0; b < index.GetBlockSize(); ++b) {
    json->BeginObject();
    json->Key("block");
    json->Int(b);
    json->Key("offset");
    json->Int(index.GetOffset(b));
    json->Key("stored");
    // The stored length comes from the table, whereas the uncompressed size below is the one
    // recorded in the index.
    json->Int(table.GetBlockLength(b));
    json->Key("uncompressed");
    json->Int(index.GetDataSize(b));
    json->Bytes("first_key", index.GetKey(b));
    json->EndObject();
  }
  json->EndArray();
  json->EndObject();

  json->Key("meta_section");
  // The key is written in either case, with null when nothing lies between the data index and the
  // trailer.
  if (sizes.meta > 0) {
    json->BeginObject();
    json->Key("offset");
    json->Int(trailer.get_meta_index_offset());
    json->Key("size");
    json->Int(sizes.meta);
    json->Key("checksums");
    json->Bool(table.has_checksums());
    json->Key("sections");
    SectionsJson(SectionsOf(table), json);
    json->EndObject();
  } else {
    json->Null();
  }
}

// Verify's lines for fields no read depends on, which are not problems.
bool IsVerifyNote(const std::string& line) {
  static const char kNote[] = "note: ";
  // The subtraction leaves out the terminating zero, so six characters are compared. A line
  // shorter than that does not match.
  return line.compare(0, sizeof(kNote) - 1, kNote) == 0;
}

}  // namespace

// Prints what the loader already holds, the trailer, file info and index, and reads data blocks
// only when |options.blocks| asks for them. Both forms write block by block, so the text of the
// whole table is not held in memory at once.
int RunDump(const Console& console, const DumpOptions& options) {
  std::unique_ptr<file::SSTable::Impl> table = LoadTable(console, options.table);
  if (table == NULL) return kExitDataProblem;
  const FileTrailer& trailer = table->file_trailer();
  const FileInfo& info = table->file_info();
  const DataIndex& index = table->data_index();
  const RegionSizes sizes = RegionSizesOf(*table, FileSize(options.table));
  const Format format = options.format;
  if (options.json) {
    std::string out;
    JsonWriter json(&out);
    json.BeginObject();
    DumpJson(options.table, *table, sizes, &json);
    if (options.blocks) {
      json.Key("block_entries");
      json.BeginArray();
      DataBlock block(trailer.get_compression_codec());
      for (int b = 0; b < index.GetBlockSize(); ++b) {
        // A block that cannot be read ends the command with the JSON document cut off, so whoever
        // reads the output has to look at the exit code.
        if (!ReadBlock(console, table.get(), b, &block)) return kExitDataProblem;
        json.BeginObject();
        json.Key("block");
        json.Int(b);
        json.Key("entries");
        json.BeginArray();
        for (int e = 0; e < block.GetDataItemSize(); ++e) {
          json.BeginObject();
          json.Bytes("key", block.KeyPiece(e));
          json.Bytes("value", block.ValuePiece(e));
          json.EndObject();
        }
        json.EndArray();
        json.EndObject();
        if (!WriteOut(console, console.out, out)) return kExitDataProblem;
        // The writer was given the address of |out|, so the string is emptied in place and the
        // document continues where it stopped.
        out.clear();
      }
      json.EndArray();
    }
    json.EndObject();
    out.push_back('\n');
    if (!WriteOut(console, console.out, out)) return kExitDataProblem;
    // Output may still sit in the stream's buffer, so a full disk can show up only at this flush;
    // its result decides the exit code.
    return fflush(console.out) == 0 ? kExitOk : kExitDataProblem;
  }

  std::string out = "table: " + options.table + "\n";
  out += "file size: " + std::to_string(sizes.file_size) + "\n\n";

  out += base::StringPrintf("trailer (offset %lld, %lld bytes):\n",
                            static_cast<long long>(sizes.file_size - sizes.trailer),
                            static_cast<long long>(sizes.trailer));
  // The casts make the 64-bit arguments match %lld, because int64_t is not long long on every
  // platform.
  out += base::StringPrintf(
      "  file info offset:          %lld\n"
      "  data index offset:         %lld\n"
      "  data index count:          %d\n"
      "  meta index offset:         %lld\n"
      "  meta index count:          %d\n"
      "  total uncompressed bytes:  %lld\n"
      "  entry count:               %d\n"
      "  compression codec:         %d (%s)\n"
      "  version:                   %d\n\n",
      static_cast<long long>(trailer.get_file_info_offset()),
      static_cast<long long>(trailer.get_data_index_offset()), trailer.get_data_index_count(),
      static_cast<long long>(trailer.get_meta_index_offset()), trailer.get_meta_index_count(),
      static_cast<long long>(trailer.get_total_uncompressed_bytes()), trailer.get_entry_count(),
      static_cast<int>(trailer.get_compression_codec()),
      CodecName(trailer.get_compression_codec()).c_str(), trailer.get_version());

  out += base::StringPrintf("file info (offset %lld, %lld bytes):\n",
                            static_cast<long long>(trailer.get_file_info_offset()),
                            static_cast<long long>(sizes.file_info));
  out += "  item count:  " + std::to_string(info.get_item_num()) + "\n";
  // The labels are the FileInfo constants themselves, and a tab separates each from its value.
  out += std::string("  ") + FileInfo::AVG_KEY_LEN + "\t" + std::to_string(info.get_avg_key_len()) +
         "\n";
  out += std::string("  ") + FileInfo::AVG_VALUE_LEN + "\t" +
         std::to_string(info.get_avg_value_len()) + "\n";
  // The comparator, the keys and the metadata go through Field, so that their bytes appear in the
  // format the user chose.
  out += std::string("  ") + FileInfo::COMPARATOR + "\t" + Field(format, info.get_comparator()) +
         "\n";
  out += std::string("  ") + FileInfo::LASTKEY + "\t" + Field(format, info.get_last_key()) + "\n";
  out += "  metadata: " + std::to_string(info.meta_items.size()) + " items\n";
  for (size_t i = 0; i < info.meta_items.size(); ++i) {
    out += "    " + Field(format, info.meta_items[i].first) + "\t" +
           Field(format, info.meta_items[i].second) + "\n";
  }
  out += "\n";

  out += base::StringPrintf("data index (offset %lld, %lld bytes): %d blocks\n",
                            static_cast<long long>(trailer.get_data_index_offset()),
                            static_cast<long long>(sizes.data_index), index.GetBlockSize());
  out += "  block\toffset\tstored\tuncompressed\tfirst key\n";
  for (int b = 0; b < index.GetBlockSize(); ++b) {
    out += base::StringPrintf("  %d\t%lld\t%lld\t%d\t", b,
                              static_cast<long long>(index.GetOffset(b)),
                              static_cast<long long>(table->GetBlockLength(b)),
                              index.GetDataSize(b)) +
           Field(format, index.GetKey(b)) + "\n";
  }
  if (sizes.meta > 0) {
    out += base::StringPrintf("\nmeta section (offset %lld, %lld bytes)%s\n",
                              static_cast<long long>(trailer.get_meta_index_offset()),
                              static_cast<long long>(sizes.meta),
                              table->has_checksums() ? ": checksums, CRC-32C" : "");
    for (const Section& section : SectionsOf(*table)) {
      out += base::StringPrintf("  %s (offset %lld, %lld bytes): ", section.name.c_str(),
                                static_cast<long long>(section.offset),
                                static_cast<long long>(section.size)) +
             SectionText(section) + "\n";
    }
  }
  // Written before the first block is read, so the description of the table is out even if a block
  // then turns out to be damaged.
  if (!WriteOut(console, console.out, out)) return kExitDataProblem;

  if (options.blocks) {
    DataBlock block(trailer.get_compression_codec());
    for (int b = 0; b < index.GetBlockSize(); ++b) {
      if (!ReadBlock(console, table.get(), b, &block)) return kExitDataProblem;
      // Assigned rather than appended: the previous block has been written by now and its text is
      // dropped.
      out = base::StringPrintf("\nblock %d (offset %lld, %lld bytes): %d entries\n", b,
                               static_cast<long long>(index.GetOffset(b)),
                               static_cast<long long>(table->GetBlockLength(b)),
                               block.GetDataItemSize());
      // The entries must be used up before the next ReadBlock, which replaces them in the shared
      // block object.
      for (int e = 0; e < block.GetDataItemSize(); ++e) {
        out += "  ";
        AppendPairLine(format, block.KeyPiece(e), block.ValuePiece(e), &out);
      }
      if (!WriteOut(console, console.out, out)) return kExitDataProblem;
    }
  }
  return fflush(console.out) == 0 ? kExitOk : kExitDataProblem;
}

// Takes the tables one at a time. An argument that cannot be expanded ends the command before any
// output, while a table that cannot be read is skipped and only changes the exit code.
int RunStats(const Console& console, const StatsOptions& options) {
  std::vector<std::string> paths;
  if (!ExpandTableArguments(console, options.tables, &paths)) return kExitDataProblem;
  int result = kExitOk;
  // The JSON document lists the tables that could be read; each one that
  // could not is reported on its own line and sets the exit code.
  std::string out;
  JsonWriter json(&out);
  if (options.json) {
    json.BeginObject();
    json.Key("tables");
    json.BeginArray();
  }
  bool first = true;
  for (size_t i = 0; i < paths.size(); ++i) {
    // Created anew for each table, because TakeCensus adds to what is there and would mix the
    // figures of two tables.
    Census census;
    if (!TakeCensus(console, paths[i], &census)) {
      result = kExitDataProblem;
      continue;
    }
    if (options.json) {
      StatsJson(paths[i], census, &json);
    } else {
      // The blank line separates reports. |first| is cleared only after a table succeeds, so a
      // failing first table does not leave a blank line at the top.
      if (!first) out += "\n";
      out += StatsText(paths[i], census);
    }
    first = false;
    // Each table's report goes out as soon as it is ready, and the string is emptied for the next.
    // In JSON the first write carries the opening of the document as well.
    if (!WriteOut(console, console.out, out)) return kExitDataProblem;
    out.clear();
  }
  if (options.json) {
    json.EndArray();
    json.EndObject();
    out.push_back('\n');
  }
  if (!WriteOut(console, console.out, out)) return kExitDataProblem;
  // A failed flush overrides the result; otherwise the code tells whether every table could be
  // read.
  return fflush(console.out) == 0 ? result : kExitDataProblem;
}

// Checks each table and carries on after a bad one, so that a single run covers all of them; one
// failure is enough to make the exit code kExitDataProblem.
int RunVerify(const Console& console, const VerifyOptions& options) {
  std::vector<std::string> paths;
  if (!ExpandTableArguments(console, options.tables, &paths)) return kExitDataProblem;
  int result = kExitOk;
  std::string out;
  JsonWriter json(&out);
  if (options.json) {
    json.BeginObject();
    json.Key("tables");
    json.BeginArray();
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    std::vector<std::string> problems;
    file::SSTable::OpenOptions open;
    open.require_checksums = console.require_checksums;
    // The verdict comes from the returned status, not from an empty list, because |problems| also
    // holds notes, which a table that is OK may have.
    const bool ok = file::SSTable::Verify(paths[i], open, &problems).ok();
    if (!ok) result = kExitDataProblem;
    if (options.json) {
      // Notes (fields no read depends on) come apart from the problems, also
      // for a table that is OK, so that they are not lost.
      json.BeginObject();
      json.Key("table");
      json.String(paths[i]);
      json.Key("ok");
      json.Bool(ok);
      json.Key("problems");
      json.BeginArray();
      // The list is walked twice, once for the lines that are not notes and once for those that
      // are, since each array has to be finished before the next begins.
      for (size_t p = 0; p < problems.size(); ++p) {
        if (!IsVerifyNote(problems[p])) json.String(problems[p]);
      }
      json.EndArray();
      json.Key("notes");
      json.BeginArray();
      for (size_t p = 0; p < problems.size(); ++p) {
        if (IsVerifyNote(problems[p])) json.String(problems[p]);
      }
      json.EndArray();
      json.EndObject();
    } else {
      // A table without problems may still carry notes; they follow its
      // "OK" so that they are not lost.
      if (ok) out = paths[i] + ": OK\n";
      // For a table that failed, these lines stand without a heading from this function; "OK" is
      // printed only above the notes of one that passed.
      for (size_t p = 0; p < problems.size(); ++p) {
        AppendPrintable(problems[p], &out);
        out.push_back('\n');
      }
    }
    if (!WriteOut(console, console.out, out)) return kExitDataProblem;
    out.clear();
  }
  if (options.json) {
    // Written last, when every table has been read.
    json.EndArray();
    json.Key("ok");
    json.Bool(result == kExitOk);
    json.EndObject();
    out.push_back('\n');
  }
  if (!WriteOut(console, console.out, out)) return kExitDataProblem;
  return fflush(console.out) == 0 ? result : kExitDataProblem;
}

}  // namespace sstable_tool
