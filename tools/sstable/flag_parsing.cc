#include "tools/sstable/flag_parsing.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "base/flags.h"
#include "tools/sstable/cli_support.h"

namespace sstable_tool {

namespace {

// Standard error as it was before the parse, and the memory file that holds
// the parser's text meanwhile; -1 when nothing is held back.
int saved_stderr = -1;
int held_stderr = -1;

// The parser's |text| in the tool's form, one "sstable: ..." line per
// non-empty line; "ERROR: " is dropped and, with |usage_error|, each line
// points to 'sstable help'.
std::string ToolFormOfFlagErrors(const std::string& text, bool usage_error) {
  static const char kErrorPrefix[] = "ERROR: ";
  const size_t prefix_length = sizeof(kErrorPrefix) - 1;
  std::string out;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    if (line.empty()) continue;
    if (line.compare(0, prefix_length, kErrorPrefix) == 0) line.erase(0, prefix_length);
    out += "sstable: " + line + (usage_error ? " (see 'sstable help')" : "") + "\n";
  }
  return out;
}

// Puts standard error back and returns what was written to it meanwhile.
std::string ReleaseStandardError() {
  if (held_stderr < 0) return "";
  fflush(stderr);
  dup2(saved_stderr, STDERR_FILENO);
  close(saved_stderr);
  std::string text;
  char buffer[4096];
  ssize_t got;
  off_t offset = 0;
  while ((got = pread(held_stderr, buffer, sizeof(buffer), offset)) > 0) {
    text.append(buffer, static_cast<size_t>(got));
    offset += got;
  }
  close(held_stderr);
  saved_stderr = held_stderr = -1;
  return text;
}

void WriteStandardError(const std::string& text) {
  fputs(text.c_str(), stderr);
  fflush(stderr);
}

// The parser ends the process through this: 0 after help output, else a
// flag error.
void ExitAfterParse(int code) {
  const std::string text = ReleaseStandardError();
  if (code == 0) {
    WriteStandardError(ToolFormOfFlagErrors(text, false));
    exit(kExitOk);
  }
  WriteStandardError(ToolFormOfFlagErrors(text, true));
  exit(kExitUsage);
}

}  // namespace

void ParseToolFlags(int* argc, char*** argv) {
  base::commandlineflags_exitfunc = &ExitAfterParse;
  fflush(stderr);
  // A memory file rather than a pipe: the parser may write more than a
  // pipe holds before anyone reads it.
  held_stderr = memfd_create("sstable-flag-errors", MFD_CLOEXEC);
  if (held_stderr >= 0) {
    saved_stderr = dup(STDERR_FILENO);
    if (saved_stderr < 0 || dup2(held_stderr, STDERR_FILENO) < 0) {
      if (saved_stderr >= 0) close(saved_stderr);
      close(held_stderr);
      saved_stderr = held_stderr = -1;
    }
  }
  base::ParseCommandLineFlags(argc, argv, true);
  WriteStandardError(ToolFormOfFlagErrors(ReleaseStandardError(), false));
}

}  // namespace sstable_tool
