// sstable build OUTPUT [INPUT]: a table from lines of key, tab, value.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/string_util.h"
#include "file/sstable/public/sstable_builder.h"
#include "tools/sstable/commands.h"
#include "tools/sstable/line_reader.h"
#include "tools/sstable/progress.h"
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

// Reads the input pair by pair into the builder, then flushes it. An error while reading returns
// before Flush is called, so only fully read input gets that far.
int RunBuild(const Console& console, const BuildOptions& options) {
  const double start = NowSeconds();
  // Until the input is read, an interrupt stops the build and removes what
  // it wrote; while the table is written it takes its usual course.
  InterruptGuard guard;
  LineReader reader;
  // Set before Open, so that the reader already has the flag for its first wait on input.
  reader.set_interrupt_flag(InterruptGuard::flag());
  if (!reader.Open(options.input)) {
    ReportError(console, options.input, reader.error());
    return kExitDataProblem;
  }

  ClearLibraryRecords();
  std::unique_ptr<file::SSTableBuilder> builder = MakeBuilder(options);
  // NULL because a build has no source table to inherit metadata from.
  AddMetaPairs(options.table, NULL, builder.get());

  Progress progress(fileno(console.err), console.progress && IsTerminal(console.err));
  progress.Start(reader.total_bytes(), -1);

  std::string key, value, error;
  int64_t pairs = 0;
  base::StringPiece line;
  while (reader.Next(&line) && !InterruptGuard::interrupted()) {
    if (line.empty()) continue;
    if (!ParsePairLine(options.format, line, &key, &value, &error)) {
      progress.Finish();
      ReportError(console, reader.name() + ":" + std::to_string(reader.line_number()), error);
      return kExitDataProblem;
    }
    // Cleared for each pair, so that LibraryReason below speaks of this pair and not of an earlier
    // one.
    ClearLibraryRecords();
    if (!builder->Add(key, value)) {
      progress.Finish();
      ReportError(console, reader.name() + ":" + std::to_string(reader.line_number()),
                  LibraryReason("the pair was refused"));
      return kExitDataProblem;
    }
    ++pairs;
    progress.Update(reader.bytes_read(), pairs);
  }
  // Released before the flag is tested: a signal from here on meets its previous action, and one
  // that came earlier is still seen. Testing first would leave a gap in which a signal is recorded
  // but never acted on.
  guard.Release();
  if (InterruptGuard::interrupted()) {
    progress.Finish();
    // Destroyed by hand, since the signal raised by Resend ends the process without running
    // destructors.
    builder.reset();
    ReportError(console, options.output, "interrupted; nothing was written");
    guard.Resend();
  }
  // The loop ends alike at the end of input and on a read error; only the error text tells them
  // apart.
  if (!reader.error().empty()) {
    progress.Finish();
    ReportError(console, reader.name(), reader.error());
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
  // The builder is gone before the file sizes are taken below.
  builder.reset();

  const double seconds = NowSeconds() - start;
  const int64_t input_bytes = reader.bytes_read();
  const std::vector<std::string> outputs = OutputPaths(options);
  int64_t output_bytes = 0;
  for (size_t i = 0; i < outputs.size(); ++i) output_bytes += FileSize(outputs[i]);
  std::string summary = "built ";
  if (options.shards > 0) {
    summary += std::to_string(options.shards) + " shards ";
    // The last five characters of the first path are the shard total: 3 shards of "out" show as
    // "out-*-of-00003".
    AppendEscaped(options.output + "-*-of-" + outputs[0].substr(outputs[0].size() - 5), &summary);
  } else {
    AppendEscaped(options.output, &summary);
  }
  summary += ": " + FormatCount(pairs) + " pairs from ";
  AppendEscaped(reader.name(), &summary);
  summary += " (" + FormatBytes(input_bytes) + ") in " + FormatDuration(seconds);
  // The rate is left out when the clock shows no time passed, which would divide by zero.
  if (seconds > 0) summary += ", " + FormatBytes(static_cast<int64_t>(input_bytes / seconds)) + "/s";
  summary += "; " + CodecName(options.table.codec) + ", " + FormatBytes(output_bytes) + "\n";
  fputs(summary.c_str(), console.err);
  return kExitOk;
}

}  // namespace sstable_tool
