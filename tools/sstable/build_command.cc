// sstable build OUTPUT [INPUT]: a table from lines of key, tab, value.

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/string_util.h"
#include "file/sstable/internal/intermediate_tables.h"
#include "file/sstable/internal/sstable_builder.h"
#include "file/sstable/public/sstable_builder.h"
#include "tools/sstable/commands.h"
#include "tools/sstable/line_reader.h"
#include "tools/sstable/progress.h"
#include "tools/sstable/signal_cleanup.h"
#include "tools/sstable/write_support.h"

namespace sstable_tool {

namespace {

// The files a build writes: the table, or the shards of the set.
std::vector<std::string> OutputPaths(const BuildOptions& options) {
  std::vector<std::string> paths;
  if (options.shards == 0) paths.push_back(options.output);
  for (int i = 0; i < options.shards; ++i) {
    paths.push_back(
        file::ShardingSSTableBuilder::GetShardingPath(options.output, i, options.shards));
  }
  return paths;
}

// Whether |builder| is dead: it could not create or write its files, so
// that no later pair can help.
bool BuilderDead(file::SSTableBuilder* builder) {
  if (auto* sharding = dynamic_cast<file::ShardingSSTableBuilder*>(builder)) {
    return sharding->failed();
  }
  if (auto* composited = dynamic_cast<file::CompositedSingleSSTableBuilder*>(builder)) {
    return composited->failed();
  }
  if (auto* streaming = dynamic_cast<file::UnsortedSSTableBuilder*>(builder)) {
    return streaming->failed();
  }
  return false;
}

// Readies |cleanup| for the files that |builder|'s Flush may leave when a
// signal ends the process in it: the intermediate tables (Flush creates no
// new one), the temporary table of each output, and each output file,
// which Flush renames into place.
void PrepareCleanup(const BuildOptions& options, file::SSTableBuilder* builder,
                    SignalCleanup* cleanup) {
  std::vector<std::string> intermediates;
  if (auto* sharding = dynamic_cast<file::ShardingSSTableBuilder*>(builder)) {
    intermediates = sharding->intermediate_paths();
  } else if (auto* composited = dynamic_cast<file::CompositedSingleSSTableBuilder*>(builder)) {
    intermediates = composited->intermediate_paths();
  }
  for (size_t i = 0; i < intermediates.size(); ++i) cleanup->AddCreatedFile(intermediates[i]);
  // The builders hold the owner file of their intermediates open (locked)
  // while they have any.
  if (!intermediates.empty()) {
    cleanup->AddHeldFile(
        file::sstable::IntermediateOwnerFile(FLAGS_tmp_dir_and_prefix, getuid(), getpid()));
  }
  const std::vector<std::string> outputs = OutputPaths(options);
  for (size_t i = 0; i < outputs.size(); ++i) {
    cleanup->AddHeldFile(file::SSTableBuilder::GetTempSSTablePath(outputs[i]));
    cleanup->AddNewFile(outputs[i]);
  }
  cleanup->SetMessage(ErrorLine(options.output, "interrupted; nothing was written"));
}

}  // namespace

// A shard count above 0 decides first, so options.sorted picks the builder only for a single
// table. The batch budget reaches the two sorting builders; the streaming one takes none.
std::unique_ptr<file::SSTableBuilder> MakeBuilder(const BuildOptions& options) {
  file::SSTableBuildOption option = MakeBuildOption(options.output, options.table);
  file::SSTableBuilder* builder;
  if (options.shards > 0) {
    option.SetShardingPolicy(options.policy);
    // Every shard sorts its own batches: the budget is shared out.
    const int64_t shard_budget = std::max<int64_t>(options.batch_bytes / options.shards, 1);
    // With the default 256 << 20 bytes and 4 shards, each shard gets 67108864. The floor of 1
    // keeps the budget from reaching 0 when there are more shards than bytes.
    builder = new file::ShardingSSTableBuilder(options.shards, option, shard_budget);
  } else if (options.sorted) {
    builder = new file::UnsortedSSTableBuilder(option);
  } else {
    builder = new file::CompositedSingleSSTableBuilder(option, options.batch_bytes);
  }
  return std::unique_ptr<file::SSTableBuilder>(builder);
}

int RunBuild(const Console& console, const BuildOptions& options) {
  const double start = NowSeconds();
  // While the input is read, an interrupt stops the build at the next line
  // and the builder removes what it wrote; while the table is written, a
  // handler removes it (SignalCleanup).
  InterruptGuard guard;
  LineReader reader;
  reader.set_interrupt(InterruptGuard::flag(), InterruptGuard::signals());
  if (!reader.Open(options.input)) {
    ReportError(console, options.input, reader.error());
    return kExitDataProblem;
  }

  ClearLibraryRecords();
  std::unique_ptr<file::SSTableBuilder> builder = MakeBuilder(options);
  if (BuilderDead(builder.get())) {
    ReportError(console, options.output, LibraryReason("the table could not be written"));
    return kExitDataProblem;
  }
  AddMetaPairs(options.table, NULL, builder.get());

  Progress progress(fileno(console.err), console.progress && IsTerminal(console.err));
  progress.Start(reader.total_bytes(), -1);

  std::string key, value, error;
  int64_t pairs = 0;
  // Counted by the table but stored in no block: the format has no room
  // for an entry without bytes.
  int64_t empty_pairs = 0;
  base::StringPiece line;
  while (reader.Next(&line) && !InterruptGuard::interrupted()) {
    if (line.empty()) continue;
    if (!ParsePairLine(options.format, line, &key, &value, &error)) {
      progress.Finish();
      ReportError(console, reader.name() + ":" + std::to_string(reader.line_number()), error);
      return kExitDataProblem;
    }
    ClearLibraryRecords();
    if (!builder->Add(key, value)) {
      progress.Finish();
      if (BuilderDead(builder.get())) {
        // A file of the build could not be written (a full disk, say): the
        // line is not to blame.
        ReportError(console, options.output, LibraryReason("the table could not be written"));
      } else {
        ReportError(console, reader.name() + ":" + std::to_string(reader.line_number()),
                    LibraryReason("the pair was refused"));
      }
      return kExitDataProblem;
    }
    ++pairs;
    if (key.empty() && value.empty()) ++empty_pairs;
    progress.Update(reader.position(), pairs);
  }

  // The signals wait while the guard hands over to the clean-up of Flush,
  // so that none finds the default action between them.
  SignalBlock block;
  guard.Release();
  if (InterruptGuard::interrupted()) {
    progress.Finish();
    builder.reset();
    ReportError(console, options.output, "interrupted; nothing was written");
    guard.Resend();
    block.Release();  // the signal, pending until now, ends the process
    return kExitDataProblem;
  }
  if (pairs == 0 && options.shards == 0 && !options.sorted && reader.error().empty()) {
    // With no pair there is nothing to sort or merge: the streaming builder
    // writes the table without entries at once.
    BuildOptions streaming = options;
    streaming.sorted = true;
    ClearLibraryRecords();
    builder = MakeBuilder(streaming);
    if (BuilderDead(builder.get())) {
      ReportError(console, options.output, LibraryReason("the table could not be written"));
      return kExitDataProblem;
    }
    AddMetaPairs(options.table, NULL, builder.get());
  }
  SignalCleanup cleanup;
  PrepareCleanup(options, builder.get(), &cleanup);
  cleanup.Arm();
  block.Release();

  if (!reader.error().empty()) {
    progress.Finish();
    ReportError(console, reader.name(), reader.error());
    builder.reset();
    return kExitDataProblem;
  }

  std::string note;
  AppendEscaped(std::string(options.sorted ? "writing " : "merging into ") + options.output, &note);
  progress.SetNote(note);
  ClearLibraryRecords();
  const bool built = builder->Flush();
  progress.Finish();
  if (!built) {
    ReportError(console, options.output, LibraryReason("the table could not be written"));
    return kExitDataProblem;
  }
  builder.reset();
  cleanup.Disarm();

  const double seconds = NowSeconds() - start;
  const int64_t input_bytes = reader.bytes_read();
  const std::vector<std::string> outputs = OutputPaths(options);
  int64_t output_bytes = 0;
  for (size_t i = 0; i < outputs.size(); ++i) output_bytes += FileSize(outputs[i]);
  std::string summary = "built ";
  if (options.shards > 0) {
    summary += std::to_string(options.shards) + " shards ";
    AppendEscaped(options.output + "-*-of-" + outputs[0].substr(outputs[0].size() - 5), &summary);
  } else {
    AppendEscaped(options.output, &summary);
  }
  summary += ": " + FormatCount(pairs) + " pairs from ";
  AppendEscaped(reader.name(), &summary);
  summary += " (" + FormatBytes(input_bytes) + ") in " + FormatDuration(seconds);
  if (seconds > 0) summary += ", " + FormatBytes(static_cast<int64_t>(input_bytes / seconds)) + "/s";
  summary += "; " + CodecName(options.table.codec) + ", " + FormatBytes(output_bytes);
  if (empty_pairs > 0) {
    summary += "; " + FormatCount(empty_pairs) +
               (empty_pairs == 1 ? " pair" : " pairs") +
               " with empty key and value counted but not stored (a table keeps no such entry)";
  }
  summary += "\n";
  fputs(summary.c_str(), console.err);
  return kExitOk;
}

}  // namespace sstable_tool
