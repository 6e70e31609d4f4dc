// What the subcommands that write tables (build, merge, recompress) share.
#ifndef TOOLS_SSTABLE_WRITE_SUPPORT_H_
#define TOOLS_SSTABLE_WRITE_SUPPORT_H_

#include <stdint.h>

#include <map>
#include <string>

#include "file/sstable/public/sstable_builder.h"
#include "tools/sstable/commands.h"

namespace sstable_tool {

// The build option for a table at |path| written with |table|.
file::SSTableBuildOption MakeBuildOption(const std::string& path, const TableOptions& table);

// Gives |builder| one value per metadata key: the last one |table| gives
// for it, else the one in |inherited| (which may be null).
void AddMetaPairs(const TableOptions& table, const std::map<std::string, std::string>* inherited,
                  file::SSTableBuilder* builder);

// The size of the file at |path|, or -1 when it cannot be read.
int64_t FileSize(const std::string& path);

}  // namespace sstable_tool

#endif  // TOOLS_SSTABLE_WRITE_SUPPORT_H_
