// sstable dump TABLE and sstable stats TABLE...: a table file's trailer,
// file info, index and blocks, and the bytes each of them takes, read
// through the table loader.

#include <stdint.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/string_util.h"
#include "file/sstable/internal/sstable.h"
#include "file/sstable/internal/sstable_internal.h"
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

std::unique_ptr<file::SSTable::Impl> LoadTable(const Console& console, const std::string& path) {
  std::unique_ptr<file::SSTable::Impl> table(new file::SSTable::Impl);
  file::SSTable::OpenOptions options;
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

std::string Field(Format format, const std::string& bytes) {
  std::string out;
  AppendField(format, bytes, &out);
  return out;
}

// How many bytes each region of |table|'s file takes, in file order.
struct RegionSizes {
  int64_t file_size;
  int64_t data;
  int64_t file_info;
  int64_t data_index;
  int64_t meta;  // what lies between the data index and the trailer
  int64_t trailer;
};

RegionSizes RegionSizesOf(const file::SSTable::Impl& table, int64_t file_size) {
  const FileTrailer& trailer = table.file_trailer();
  RegionSizes s;
  s.file_size = file_size;
  s.trailer = FileTrailer::TrailerSize();
  s.data = trailer.get_file_info_offset();
  s.file_info = trailer.get_data_index_offset() - trailer.get_file_info_offset();
  const int64_t index_end = trailer.get_meta_index_offset() >= 1 ? trailer.get_meta_index_offset()
                                                                  : file_size - s.trailer;
  s.data_index = index_end - trailer.get_data_index_offset();
  s.meta = file_size - s.trailer - index_end;
  return s;
}

std::string Share(int64_t amount, int64_t whole) {
  if (whole <= 0) return "";
  return base::StringPrintf(" (%.1f%%)", 100.0 * amount / whole);
}

// Lengths seen, for min / max / average.
struct Range {
  int64_t count = 0;
  int64_t total = 0;
  int64_t min = 0;
  int64_t max = 0;

  void Add(int64_t value) {
    if (count == 0 || value < min) min = value;
    if (count == 0 || value > max) max = value;
    total += value;
    ++count;
  }
  std::string Describe() const {
    if (count == 0) return "none";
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
  int bucket = 0;
  while (bucket < 62 && (int64_t(1) << (bucket + 1)) <= size) ++bucket;
  return bucket;
}

// A histogram of stored block sizes by powers of two, from the smallest
// bucket in use to the largest.
std::string BlockHistogram(const std::vector<int64_t>& sizes) {
  int buckets[64] = {0};
  int low = 63, high = 0, most = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const int bucket = SizeBucket(sizes[i]);
    ++buckets[bucket];
    low = std::min(low, bucket);
    high = std::max(high, bucket);
    most = std::max(most, buckets[bucket]);
  }
  std::string out;
  for (int b = low; b <= high && most > 0; ++b) {
    const int bar = buckets[b] == 0 ? 0 : std::max(1, buckets[b] * 40 / most);
    out += base::StringPrintf("    %10s - %-10s %8d  ", FormatBytes(int64_t(1) << b).c_str(),
                              FormatBytes((int64_t(1) << (b + 1)) - 1).c_str(), buckets[b]) +
           std::string(bar, '#') + "\n";
  }
  return out;
}

// What stats reports of one table, read from every block.
struct Census {
  Range keys, values, stored_blocks;
  std::vector<int64_t> block_sizes;
  int64_t uncompressed = 0;
  int64_t trailer_entries = 0;
  int codec = 0;
  bool checksums = false;
  RegionSizes sizes;
};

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
    if (entries > 0) census->uncompressed += file::sstable::BlockInfo::kMagicSize;
    for (int e = 0; e < entries; ++e) {
      const int64_t key_length = block.KeyPiece(e).size();
      const int64_t value_length = block.ValuePiece(e).size();
      census->keys.Add(key_length);
      census->values.Add(value_length);
      census->uncompressed += kEntryFraming + key_length + value_length;
    }
  }
  census->trailer_entries = trailer.get_entry_count();
  census->codec = trailer.get_compression_codec();
  census->checksums = table->has_checksums();
  census->sizes = RegionSizesOf(*table, FileSize(path));
  return true;
}

std::string StatsText(const std::string& path, const Census& census) {
  const RegionSizes& sizes = census.sizes;
  std::string out = path + "\n";
  out += "  entries:     " + FormatCount(census.keys.count);
  if (census.keys.count != census.trailer_entries) {
    out += " (the trailer records " + FormatCount(census.trailer_entries) + ")";
  }
  out += "\n  keys:        " + census.keys.Describe() + "\n";
  out += "  values:      " + census.values.Describe() + "\n";
  out += "  blocks:      " + FormatCount(census.stored_blocks.count) + ", stored size " +
         census.stored_blocks.Describe() + "\n";
  out += BlockHistogram(census.block_sizes);
  out += "  codec:       " + CodecName(census.codec);
  if (sizes.data > 0) {
    out += base::StringPrintf(", compression ratio %.2f",
                              static_cast<double>(census.uncompressed) / sizes.data);
  }
  out += " (" + FormatBytes(census.uncompressed) + " of blocks stored in " +
         FormatBytes(sizes.data) + ")\n";
  out += std::string("  checksums:   ") +
         (census.checksums ? "CRC-32C of every block, checked on every read" : "none") + "\n";
  out += "  file:        " + FormatBytes(sizes.file_size) + ": data blocks " +
         FormatBytes(sizes.data) + Share(sizes.data, sizes.file_size) + ", file info " +
         FormatBytes(sizes.file_info) + Share(sizes.file_info, sizes.file_size) +
         ", data index " + FormatBytes(sizes.data_index) +
         Share(sizes.data_index, sizes.file_size);
  if (sizes.meta > 0) {
    out += (census.checksums ? ", checksums " : ", meta section ") + FormatBytes(sizes.meta) +
           Share(sizes.meta, sizes.file_size);
  }
  out += ", trailer " + FormatBytes(sizes.trailer) + Share(sizes.trailer, sizes.file_size) +
         "\n";
  return out;
}

void RangeJson(const Range& range, JsonWriter* json) {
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
    json->Int(table.GetBlockLength(b));
    json->Key("uncompressed");
    json->Int(index.GetDataSize(b));
    json->Bytes("first_key", index.GetKey(b));
    json->EndObject();
  }
  json->EndArray();
  json->EndObject();

  json->Key("meta_section");
  if (sizes.meta > 0) {
    json->BeginObject();
    json->Key("offset");
    json->Int(trailer.get_meta_index_offset());
    json->Key("size");
    json->Int(sizes.meta);
    json->Key("checksums");
    json->Bool(table.has_checksums());
    json->EndObject();
  } else {
    json->Null();
  }
}

// Verify's lines for fields no read depends on, which are not problems.
bool IsVerifyNote(const std::string& line) {
  static const char kNote[] = "note: ";
  return line.compare(0, sizeof(kNote) - 1, kNote) == 0;
}

}  // namespace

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
        out.clear();
      }
      json.EndArray();
    }
    json.EndObject();
    out.push_back('\n');
    if (!WriteOut(console, console.out, out)) return kExitDataProblem;
    return fflush(console.out) == 0 ? kExitOk : kExitDataProblem;
  }

  std::string out = "table: " + options.table + "\n";
  out += "file size: " + std::to_string(sizes.file_size) + "\n\n";

  out += base::StringPrintf("trailer (offset %lld, %lld bytes):\n",
                            static_cast<long long>(sizes.file_size - sizes.trailer),
                            static_cast<long long>(sizes.trailer));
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
  out += std::string("  ") + FileInfo::AVG_KEY_LEN + "\t" + std::to_string(info.get_avg_key_len()) +
         "\n";
  out += std::string("  ") + FileInfo::AVG_VALUE_LEN + "\t" +
         std::to_string(info.get_avg_value_len()) + "\n";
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
  }
  if (!WriteOut(console, console.out, out)) return kExitDataProblem;

  if (options.blocks) {
    DataBlock block(trailer.get_compression_codec());
    for (int b = 0; b < index.GetBlockSize(); ++b) {
      if (!ReadBlock(console, table.get(), b, &block)) return kExitDataProblem;
      out = base::StringPrintf("\nblock %d (offset %lld, %lld bytes): %d entries\n", b,
                               static_cast<long long>(index.GetOffset(b)),
                               static_cast<long long>(table->GetBlockLength(b)),
                               block.GetDataItemSize());
      for (int e = 0; e < block.GetDataItemSize(); ++e) {
        out += "  ";
        AppendPairLine(format, block.KeyPiece(e), block.ValuePiece(e), &out);
      }
      if (!WriteOut(console, console.out, out)) return kExitDataProblem;
    }
  }
  return fflush(console.out) == 0 ? kExitOk : kExitDataProblem;
}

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
    Census census;
    if (!TakeCensus(console, paths[i], &census)) {
      result = kExitDataProblem;
      continue;
    }
    if (options.json) {
      StatsJson(paths[i], census, &json);
    } else {
      if (!first) out += "\n";
      out += StatsText(paths[i], census);
    }
    first = false;
    if (!WriteOut(console, console.out, out)) return kExitDataProblem;
    out.clear();
  }
  if (options.json) {
    json.EndArray();
    json.EndObject();
    out.push_back('\n');
  }
  if (!WriteOut(console, console.out, out)) return kExitDataProblem;
  return fflush(console.out) == 0 ? result : kExitDataProblem;
}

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
