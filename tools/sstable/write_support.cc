/*
 * Turns table options into builder settings and metadata, and looks up file sizes.
 */
#include "tools/sstable/write_support.h"

#include <sys/stat.h>

namespace sstable_tool {

file::SSTableBuildOption MakeBuildOption(const std::string& path, const TableOptions& table) {
  file::SSTableBuildOption option;
  option.SetPath(path);
  option.SetCompressionCodec(table.codec);
  option.SetBlockSize(table.block_size);
  option.SetChecksum(table.checksum);
  option.SetEntryIndexInterval(table.entry_index_interval);
  option.SetKeyFilterBitsPerKey(table.key_filter_bits_per_key);
  option.SetStoredFormBlocks(table.stored_form_blocks);
  return option;
}

void AddMetaPairs(const TableOptions& table, const std::map<std::string, std::string>* inherited,
                  file::SSTableBuilder* builder) {
  // Assigning in order lets later values win: with a=1 inherited and a=2, then a=3 in the table,
  // the builder gets a=3 once. The map also hands keys over in sorted order.
  std::map<std::string, std::string> last;
  if (inherited != NULL) last = *inherited;
  for (size_t i = 0; i < table.meta.size(); ++i) last[table.meta[i].first] = table.meta[i].second;
  for (std::map<std::string, std::string>::const_iterator it = last.begin(); it != last.end();
       ++it) {
    builder->AddMetaData(it->first, it->second);
  }
}

int64_t FileSize(const std::string& path) {
  struct stat info;
  // An empty file gives 0, so callers can tell it from a failure.
  if (stat(path.c_str(), &info) != 0) return -1;
  return info.st_size;
}

}  // namespace sstable_tool
