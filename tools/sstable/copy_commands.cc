// sstable merge OUTPUT INPUT... and sstable recompress INPUT OUTPUT: a new
// table streamed from the ordered iteration of existing ones.

#include <map>
#include <memory>
#include <string>

#include "base/string_piece.h"
#include "base/string_util.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"
#include "file/sstable/public/types.h"
#include "tools/sstable/commands.h"
#include "tools/sstable/progress.h"
#include "tools/sstable/signal_cleanup.h"
#include "tools/sstable/write_support.h"

namespace sstable_tool {

namespace {

// Collects metadata items, keeping the first value seen for a key and, when
// |drop_shard_keys|, leaving out the keys that make a file a member of a
// shard set: a merged table is no shard of the sets it was read from.
class MetaCollector : public file::SSTable::MetaDataCallback {
 public:
  MetaCollector(bool drop_shard_keys, std::map<std::string, std::string>* items)
      : drop_shard_keys_(drop_shard_keys), items_(items) {}

  bool Run(const std::string& key, const std::string& value) override {
    if (drop_shard_keys_ &&
        (key == file::sstable::kShardID || key == file::sstable::kShardTotalNum ||
         key == file::sstable::kShardPolicy || key == file::sstable::kSSTableSetID)) {
      return true;
    }
    items_->insert(std::make_pair(key, value));
    return true;
  }

 private:
  const bool drop_shard_keys_;
  std::map<std::string, std::string>* items_;
};

// Writes every entry of |source|, in its iteration order, to a table at
// |output|. |verb| and |what| make the summary ("merged", "3 tables").
int CopyTable(const Console& console, const file::SSTable& source, const std::string& source_name,
              const std::string& output, const TableOptions& table, bool drop_shard_keys,
              const std::string& verb, const std::string& what) {
  const double start = NowSeconds();
  std::map<std::string, std::string> inherited;
  MetaCollector collector(drop_shard_keys, &inherited);
  source.IterMetaData(&collector);

  ClearLibraryRecords();
  std::unique_ptr<file::UnsortedSSTableBuilder> builder(
      new file::UnsortedSSTableBuilder(MakeBuildOption(output, table)));
  AddMetaPairs(table, &inherited, builder.get());

  Progress progress(fileno(console.err), console.progress && IsTerminal(console.err));
  progress.Start(-1, source.EntryCount());
  int64_t pairs = 0;
  // Until every entry is read, an interrupt stops the copy and the builder
  // removes what it wrote; while the table is finished, a handler does.
  InterruptGuard guard;
  std::unique_ptr<file::SSTable::Iterator> it(source.NewIterator());
  for (; !it->done() && !InterruptGuard::interrupted(); it->Next()) {
    const base::StringPiece key = it->key_view();
    const base::StringPiece value = it->value_view();
    if (!builder->Add(key.data(), key.size(), value.data(), value.size())) {
      progress.Finish();
      ReportError(console, output, LibraryReason("a pair was refused"));
      return kExitDataProblem;
    }
    ++pairs;
    progress.Update(0, pairs);
  }
  // The signals wait while the guard hands over to the clean-up.
  SignalBlock block;
  guard.Release();
  if (InterruptGuard::interrupted()) {
    progress.Finish();
    ReportError(console, output, "interrupted; nothing was written");
    builder.reset();
    guard.Resend();
    block.Release();  // the signal, pending until now, ends the process
    return kExitDataProblem;
  }
  SignalCleanup cleanup;
  cleanup.AddHeldFile(file::SSTableBuilder::GetTempSSTablePath(output));
  cleanup.AddNewFile(output);
  cleanup.SetMessage(ErrorLine(output, "interrupted; nothing was written"));
  cleanup.Arm();
  block.Release();
  if (!it->status().ok() || LibraryErrorsKept() || !source.GetStatus().ok()) {
    progress.Finish();
    ReportError(console, source_name,
                "reading stopped early: " +
                    (!it->status().ok() ? it->status().message()
                                        : LibraryReason(source.GetStatus().message())));
    return kExitDataProblem;
  }
  std::string note;
  AppendEscaped("writing " + output, &note);
  progress.SetNote(note);
  const bool built = builder->Flush();
  progress.Finish();
  if (!built) {
    ReportError(console, output, LibraryReason("the table could not be written"));
    return kExitDataProblem;
  }
  builder.reset();
  cleanup.Disarm();
  std::string summary = verb + " " + what + " into ";
  AppendEscaped(output, &summary);
  summary += ": " + FormatCount(pairs) + " pairs in " + FormatDuration(NowSeconds() - start) +
             "; " + CodecName(table.codec) + ", " + FormatBytes(FileSize(output)) + "\n";
  fputs(summary.c_str(), console.err);
  return kExitOk;
}

}  // namespace

int RunMerge(const Console& console, const MergeOptions& options) {
  std::vector<std::string> paths;
  if (!ExpandTableArguments(console, options.inputs, &paths)) return kExitDataProblem;
  std::unique_ptr<file::SSTable> source =
      OpenTables(console, options.inputs, paths, true);
  if (source == NULL) return kExitDataProblem;
  return CopyTable(console, *source, base::JoinString(options.inputs, ' '), options.output, options.table, true, "merged",
                   FormatCount(paths.size()) + (paths.size() == 1 ? " table" : " tables"));
}

int RunRecompress(const Console& console, const RecompressOptions& options) {
  std::vector<std::string> paths(1, options.input);
  std::unique_ptr<file::SSTable> source = OpenTables(console, paths, paths, false);
  if (source == NULL) return kExitDataProblem;
  return CopyTable(console, *source, options.input, options.output, options.table, false,
                   "recompressed", options.input);
}

}  // namespace sstable_tool
