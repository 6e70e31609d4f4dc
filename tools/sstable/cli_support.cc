/*
 * Keeps the failure reporting, table opening and signal handling that the commands build on. Log
 * records pass through a handler into two small lists, from which a later error report draws its
 * reason, so the lists are cleared before an operation whose failure is to be explained. Table
 * arguments become paths first, and the paths then become one readable table, with a report
 * already printed wherever a step fails. Signals set one file-level flag while a guard is alive;
 * the flag outlives the guard, so a command can still ask about it after the old actions are back.
 */
#include "tools/sstable/cli_support.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/logging.h"
#include "base/safe_strerror.h"
#include "base/string_util.h"
#include "file/file_enumerator.h"
#include "file/sstable/internal/merged_sstable.h"
#include "file/sstable/public/types.h"
#include "tools/sstable/text_format.h"

namespace sstable_tool {

namespace {

// The position of a name is its codec number: CodecFromName returns the index and CodecName looks
// it up, so reordering or inserting names changes what the numbers mean.
const char* const kCodecNames[] = {"lzo", "zlib", "none", "gzip", "snappy"};
const int kCodecCount = sizeof(kCodecNames) / sizeof(kCodecNames[0]);

// Messages kept from the library's records; bounded, since some records
// repeat for every lookup.
const size_t kMaxKeptMessages = 8;

bool verbose_records = false;
std::vector<std::string> error_messages;
std::vector<std::string> warning_messages;

// The record's message: the text after the header ("[...] ") and after a
// business-id field ("[bid:N] "), without the trailing newline.
std::string MessageOf(const std::string& record) {
  // A header is taken to end at the first ")] "; without one the text counts from the start.
  // "[f.cc(12)] [bid:7] disk full\n" loses the header, then the field up to its "] ", and leaves
  // "disk full".
  size_t start = record.find(")] ");
  start = start == std::string::npos ? 0 : start + 3;
  if (record.compare(start, 5, "[bid:") == 0) {
    const size_t end = record.find("] ", start);
    if (end != std::string::npos) start = end + 2;
  }
  // Cutting at the first newline drops any further lines of the record.
  size_t end = record.find('\n', start);
  if (end == std::string::npos) end = record.size();
  return record.substr(start, end - start);
}

// Returning true suppresses the record, so without verbose output those below WARNING vanish
// without being kept.
bool KeepRecord(int severity, const std::string& record) {
  if (severity >= logging::LOG_FATAL) return false;  // a failed check stops as usual
  std::vector<std::string>* kept = NULL;
  if (severity >= logging::LOG_ERROR) {
    kept = &error_messages;
  } else if (severity == logging::LOG_WARNING) {
    kept = &warning_messages;
  }
  // Once a list is full, later records are dropped: the earliest messages, nearest to the cause,
  // survive.
  if (kept != NULL && kept->size() < kMaxKeptMessages) kept->push_back(MessageOf(record));
  return !verbose_records;
}

std::string Printable(const std::string& text) {
  std::string out;
  AppendPrintable(text, &out);
  return out;
}


}  // namespace

std::string ErrorLine(const std::string& subject, const std::string& reason) {
  return "sstable: " + Printable(subject) + ": " + Printable(reason) + "\n";
}

void ReportError(const Console& console, const std::string& subject, const std::string& reason) {
  // Data still buffered goes out first, so that the report follows it when both streams reach the
  // same terminal.
  fflush(console.out);
  fputs(ErrorLine(subject, reason).c_str(), console.err);
  fflush(console.err);
}

void CaptureLibraryRecords(bool verbose) {
  verbose_records = verbose;
  logging::SetLogMessageHandler(&KeepRecord);
}

void ClearLibraryRecords() {
  error_messages.clear();
  warning_messages.clear();
}

// Reading does not clear the lists, so a message from an earlier operation shows up here unless
// ClearLibraryRecords ran in between.
std::string LibraryReason(const std::string& fallback) {
  if (!error_messages.empty()) return base::JoinString(error_messages, "; ");
  if (!warning_messages.empty()) return base::JoinString(warning_messages, "; ");
  return fallback;
}

bool LibraryErrorsKept() { return !error_messages.empty(); }

std::string ReasonOf(const file::Status& status, const std::string& path) {
  const std::string& message = status.message();
  // The second comparison runs only once the path matched in full, which keeps its start position
  // within the message. For path "a/t", "a/t: truncated" becomes "truncated", while "a/tb:
  // truncated" stays whole.
  if (message.compare(0, path.size(), path) == 0 && message.compare(path.size(), 2, ": ") == 0) {
    return message.substr(path.size() + 2);
  }
  return message.empty() ? status.ToString() : message;
}

// The match is exact, case included; on false the value behind |codec| is left as it was.
bool CodecFromName(const std::string& name, int* codec) {
  for (int i = 0; i < kCodecCount; ++i) {
    if (name == kCodecNames[i]) {
      *codec = i;
      return true;
    }
  }
  return false;
}

std::string CodecName(int codec) {
  if (codec >= 0 && codec < kCodecCount) return kCodecNames[codec];
  return "unknown (" + std::to_string(codec) + ")";
}

std::string CodecNames() {
  std::string out;
  for (int i = 0; i < kCodecCount; ++i) {
    if (i > 0) out += ", ";
    out += kCodecNames[i];
  }
  return out;
}

bool ExpandTableArguments(const Console& console, const std::vector<std::string>& arguments,
                          std::vector<std::string>* paths) {
  paths->clear();
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    struct stat info;
    // Looking for a file comes before looking for a pattern, so an existing file with "*" or ","
    // in its name is taken literally.
    if (stat(argument.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) {
        ReportError(console, argument, "is a directory (name its tables, e.g. DIR/*)");
        return false;
      }
      paths->push_back(argument);
      continue;
    }
    // Saved at once, since later calls may overwrite errno before the report.
    const int stat_errno = errno;
    const bool is_pattern = argument.find_first_of("*?[,") != std::string::npos;
    if (!is_pattern) {
      ReportError(console, argument, safe_strerror(stat_errno));
      return false;
    }
    // Patterns name their directory; one without is taken in the current
    // directory, as a shell would, and its matches are named as a shell
    // would name them (without the "./" added here).
    std::string patterns;
    bool added_directory = false;
    bool user_directory = false;
    size_t begin = 0;
    // "a*,d/b*" becomes "./a*,d/b*". The bound is inclusive so that an empty item after a final
    // comma is copied too; the last item sets |begin| past the size, which ends the loop.
    while (begin <= argument.size()) {
      size_t end = argument.find(',', begin);
      if (end == std::string::npos) end = argument.size();
      std::string item = argument.substr(begin, end - begin);
      // Leading spaces stay in front: " b*" becomes " ./b*". A blank item is copied unchanged.
      const size_t first = item.find_first_not_of(' ');
      if (first != std::string::npos && item.find('/') == std::string::npos) {
        item.insert(first, "./");
        added_directory = true;
      } else if (first != std::string::npos && item.compare(first, 2, "./") == 0) {
        user_directory = true;
      }
      patterns += (begin > 0 ? "," : "") + item;
      begin = end + 1;
    }
    std::vector<std::string> matched;
    file::MatchFile(patterns, &matched);
    if (matched.empty()) {
      ReportError(console, argument, "no file matches");
      return false;
    }
    for (size_t j = 0; j < matched.size(); ++j) {
      // If the user wrote "./" in any item, matches can't be told apart by origin, so "a*,./b*"
      // keeps the prefix on all of them.
      if (added_directory && !user_directory && matched[j].compare(0, 2, "./") == 0) {
        matched[j].erase(0, 2);
      }
      paths->push_back(matched[j]);
    }
  }
  return true;
}

namespace {

// Whether a file is read with the others: loaded, or named twice.
bool Taken(const file::MergedSSTable::LoadResult& result) {
  switch (result.state) {
    case file::MergedSSTable::LoadResult::kLoaded:
    case file::MergedSSTable::LoadResult::kDuplicate:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::unique_ptr<file::SSTable> OpenTables(const Console& console,
                                          const std::vector<std::string>& arguments,
                                          const std::vector<std::string>& paths, bool whole) {
  std::unique_ptr<file::MergedSSTable> merged(new file::MergedSSTable);
  // A pattern differs from the path it expands to, so equality means the user spelled out this
  // very file.
  const bool named_alone = arguments.size() == 1 && paths.size() == 1 && arguments[0] == paths[0];
  file::SSTable::OpenOptions options;
  options.require_checksums = console.require_checksums;
  for (size_t i = 0; i < paths.size(); ++i) {
    // Each file is opened here, with the console's options, and handed to
    // the merged table, which keeps why it cannot join the others.
    file::Status status;
    std::unique_ptr<file::SSTable> table(file::SSTable::Open(paths[i], options, &status));
    if (table == NULL) {
      ReportError(console, paths[i], ReasonOf(status, paths[i]));
      return NULL;
    }
    // A plain table is read on its own, and so is a shard its user names.
    // A shard a pattern found is read as its set is, which tells whether
    // the one file is the whole set.
    if (paths.size() == 1 &&
        (!whole || named_alone || table->GetMetaData(file::sstable::kSSTableSetID).empty())) {
      return table;
    }
    merged->LoadOpenedSSTable(std::move(table), false);
    // The last result belongs to the table just handed over, |table| itself being empty after the
    // move.
    const file::MergedSSTable::LoadResult& result = merged->load_results().back();
    if (!Taken(result)) {
      ReportError(console, result.path, ReasonOf(result.status, result.path));
      return NULL;
    }
  }
  // Asked only after the loop, because the shards of a set may come in any order among the paths.
  const std::vector<std::string> incomplete = merged->IncompleteSets();
  if (whole && !incomplete.empty()) {
    ReportError(console, base::JoinString(arguments, ' '), base::JoinString(incomplete, "; "));
    return NULL;
  }
  return std::unique_ptr<file::SSTable>(merged.release());
}

namespace {

// Catching SIGPIPE makes a write to a closed pipe fail with EPIPE instead of killing the process
// before it can clean up.
const int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
const int kInterruptSignalCount = sizeof(kInterruptSignals) / sizeof(kInterruptSignals[0]);

// The signal that arrived, or 0.
volatile sig_atomic_t interrupt_signal = 0;
// Slot i belongs to kInterruptSignals[i]. A second guard alive at the same time would overwrite
// the original actions with the first one's handler.
struct sigaction saved_actions[kInterruptSignalCount];

// Runs in signal context, hence the single assignment; if several signals arrive, the last one is
// remembered.
void RecordInterrupt(int signal_number) { interrupt_signal = signal_number; }

}  // namespace

InterruptGuard::InterruptGuard() : released_(false) {
  // Cleared before the handlers go in; afterwards, it could erase a signal that had just arrived.
  interrupt_signal = 0;
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = &RecordInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait for input (ppoll) or a read returns EINTR, so
  // that the command notices at once.
  action.sa_flags = 0;
  for (int i = 0; i < kInterruptSignalCount; ++i) {
    sigaction(kInterruptSignals[i], &action, &saved_actions[i]);
  }
}

InterruptGuard::~InterruptGuard() { Release(); }

void InterruptGuard::Release() {
  // Acts once: a repeat from the destructor would undo handlers installed since, such as those
  // RunBuild arms after its release.
  if (released_) return;
  released_ = true;
  for (int i = 0; i < kInterruptSignalCount; ++i) {
    sigaction(kInterruptSignals[i], &saved_actions[i], NULL);
  }
}

bool InterruptGuard::interrupted() { return interrupt_signal != 0; }

const volatile sig_atomic_t* InterruptGuard::flag() { return &interrupt_signal; }

sigset_t InterruptGuard::signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int i = 0; i < kInterruptSignalCount; ++i) sigaddset(&set, kInterruptSignals[i]);
  return set;
}

void InterruptGuard::Resend() {
  const int signal_number = interrupt_signal;
  Release();
  if (signal_number != 0) {
    // The default action replaces the restored one, which might ignore the signal. If the signal
    // is blocked, raise leaves it pending and returns, as RunBuild expects when it unblocks
    // afterwards.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
  }
}

bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) == 1; }

bool WriteOut(const Console& console, FILE* stream, const std::string& data) {
  if (data.empty()) return true;
  // True means that stdio accepted the bytes; those still buffered can fail at a later flush.
  if (fwrite(data.data(), 1, data.size(), stream) != data.size()) {
    ReportError(console, stream == stdout ? "standard output" : "output", safe_strerror(errno));
    return false;
  }
  return true;
}

}  // namespace sstable_tool
