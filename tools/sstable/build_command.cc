// sstable build OUTPUT [INPUT]: a table from lines of key, tab, value.

#include <memory>
#include <string>

#include "base/string_util.h"
#include "file/sstable/public/sstable_builder.h"
#include "tools/sstable/commands.h"
#include "tools/sstable/line_reader.h"
#include "tools/sstable/progress.h"
#include "tools/sstable/write_support.h"

namespace sstable_tool {

namespace {

std::unique_ptr<file::SSTableBuilder> MakeBuilder(const BuildOptions& options) {
  const file::SSTableBuildOption option = MakeBuildOption(options.output, options.table);
  return std::unique_ptr<file::SSTableBuilder>(new file::UnsortedSSTableBuilder(option));
}

}  // namespace

int RunBuild(const Console& console, const BuildOptions& options) {
  const double start = NowSeconds();
  // Until the input is read, an interrupt stops the build and removes what
  // it wrote; while the table is written it takes its usual course.
  std::unique_ptr<InterruptGuard> guard(new InterruptGuard);
  LineReader reader;
  reader.set_interrupt_flag(InterruptGuard::flag());
  if (!reader.Open(options.input)) {
    ReportError(console, options.input, reader.error());
    return kExitDataProblem;
  }

  ClearLibraryRecords();
  std::unique_ptr<file::SSTableBuilder> builder = MakeBuilder(options);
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
  guard->Release();
  if (InterruptGuard::interrupted()) {
    progress.Finish();
    builder.reset();
    ReportError(console, options.output, "interrupted; nothing was written");
    guard->Resend();
  }
  if (!reader.error().empty()) {
    progress.Finish();
    ReportError(console, reader.name(), reader.error());
    return kExitDataProblem;
  }

  std::string note;
  AppendEscaped("writing " + options.output, &note);
  progress.SetNote(note);
  ClearLibraryRecords();
  const bool built = builder->Flush();
  progress.Finish();
  if (!built) {
    ReportError(console, options.output, LibraryReason("the table could not be written"));
    return kExitDataProblem;
  }
  builder.reset();

  const double seconds = NowSeconds() - start;
  const int64_t input_bytes = reader.bytes_read();
  std::string summary = "built ";
  AppendEscaped(options.output, &summary);
  summary += ": " + FormatCount(pairs) + " pairs from ";
  AppendEscaped(reader.name(), &summary);
  summary += " (" + FormatBytes(input_bytes) + ") in " + FormatDuration(seconds);
  if (seconds > 0) summary += ", " + FormatBytes(static_cast<int64_t>(input_bytes / seconds)) + "/s";
  summary += "; " + CodecName(options.table.codec) + ", " +
             FormatBytes(FileSize(options.output)) + "\n";
  fputs(summary.c_str(), console.err);
  return kExitOk;
}

}  // namespace sstable_tool
