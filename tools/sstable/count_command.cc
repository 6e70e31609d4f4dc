// sstable count TABLE...: how many entries, from the trailers or by reading
// the blocks.

#include <stdint.h>

#include <memory>
#include <string>

#include "base/string_util.h"
#include "file/sstable/public/sstable.h"
#include "tools/sstable/commands.h"
#include "tools/sstable/json_writer.h"

namespace sstable_tool {

int RunCount(const Console& console, const CountOptions& options) {
  std::vector<std::string> paths;
  if (!ExpandTableArguments(console, options.tables, &paths)) return kExitDataProblem;
  // Opened as scan opens them, so that an incomplete shard set is refused
  // rather than counted short.
  std::unique_ptr<file::SSTable> table = OpenTables(console, options.tables, paths, true);
  if (table == NULL) return kExitDataProblem;
  const std::string subject = base::JoinString(options.tables, ' ');

  int64_t entries = 0;
  if (options.exact) {
    ClearLibraryRecords();
    std::unique_ptr<file::SSTable::Iterator> it(table->NewIterator());
    for (; !it->done(); it->Next()) ++entries;
    // A damaged block ends an iteration early: a count short of it is no
    // answer.
    if (!it->status().ok()) {
      ReportError(console, subject, "count stopped early: " + it->status().message());
      return kExitDataProblem;
    }
    if (LibraryErrorsKept() || !table->GetStatus().ok()) {
      ReportError(console, subject,
                  "count stopped early: " + LibraryReason(table->GetStatus().message()));
      return kExitDataProblem;
    }
  } else {
    entries = table->EntryCount();
  }

  std::string out;
  if (options.json) {
    JsonWriter json(&out);
    json.BeginObject();
    json.Key("entries");
    json.Int(entries);
    json.Key("source");
    json.String(options.exact ? "blocks" : "trailer");
    json.Key("tables");
    json.BeginArray();
    for (size_t i = 0; i < paths.size(); ++i) json.String(paths[i]);
    json.EndArray();
    json.EndObject();
    out.push_back('\n');
  } else {
    out = std::to_string(entries) + "\n";
  }
  if (!WriteOut(console, console.out, out) || fflush(console.out) != 0) return kExitDataProblem;
  return kExitOk;
}

}  // namespace sstable_tool
