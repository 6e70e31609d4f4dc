// What every subcommand of the sstable tool shares: exit codes, one-line
// error reports, the library's log records turned into reasons, codec
// names, and opening tables by path or pattern.
#ifndef TOOLS_SSTABLE_CLI_SUPPORT_H_
#define TOOLS_SSTABLE_CLI_SUPPORT_H_

#include <signal.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "file/sstable/public/sstable.h"

namespace sstable_tool {

enum ExitCode {
  kExitOk = 0,
  // Missing key, damaged table, unreadable input, failed build.
  kExitDataProblem = 1,
  // Bad arguments or flags.
  kExitUsage = 2,
};

// Where a command writes: |out| for its data (get, scan, dump, ...), |err|
// for errors and summaries. |progress| allows a progress line on |err| when
// |err| is a terminal. |require_checksums| refuses tables without a checksum
// section wherever a command opens one.
struct Console {
  FILE* out = stdout;
  FILE* err = stderr;
  bool progress = true;
  bool require_checksums = false;
};

// Writes "sstable: " + subject + ": " + reason as one line on |console.err|.
// Control characters and broken UTF-8 in either part are escaped
// (AppendPrintable), so the report stays one line and carries nothing a
// terminal would act on.
void ReportError(const Console& console, const std::string& subject, const std::string& reason);
// The line ReportError writes, newline included.
std::string ErrorLine(const std::string& subject, const std::string& reason);

// The library reports failures as log records. The tool keeps records of
// WARNING and above from the library instead of printing them, and offers
// them as the reason of the failure it reports. With |verbose|, records are
// printed as the library writes them (and also kept). Fatal records always
// take their course.
void CaptureLibraryRecords(bool verbose);
// Forgets the records kept so far; call before an operation whose failure
// will be reported.
void ClearLibraryRecords();
// The messages (without their headers) of the ERROR records kept since the
// last ClearLibraryRecords, joined by "; ", or of the WARNING records when
// there is no ERROR; |fallback| when there are none.
std::string LibraryReason(const std::string& fallback);
// Whether an ERROR record was kept since the last ClearLibraryRecords.
bool LibraryErrorsKept();

// The message of |status| without a leading "|path|: ", for a report whose
// subject is the path already.
std::string ReasonOf(const file::Status& status, const std::string& path);

// Codec names as the tool takes and prints them: "lzo", "zlib", "none",
// "gzip", "snappy", in codec-number order.
bool CodecFromName(const std::string& name, int* codec);
// The name of codec number |codec|, or "unknown (N)".
std::string CodecName(int codec);
// "lzo, zlib, none, gzip, snappy".
std::string CodecNames();

// Expands command-line table arguments into paths: an argument naming an
// existing file is taken as it is; any other is a comma-separated list of
// patterns (file/file_enumerator.h) and must match at least one file. False
// after a report for an argument that names or matches nothing.
bool ExpandTableArguments(const Console& console, const std::vector<std::string>& arguments,
                          std::vector<std::string>* paths);

// A table to read, from the command-line table |arguments| and the |paths|
// they expand to (ExpandTableArguments): one file named as it is, opened on
// its own, or all of them read as one merged table, each file opened once.
// Null after a report when a file cannot be opened (with
// |console.require_checksums|, also when it has no checksum section) or
// contradicts its shard set. A file without entries is read with the
// others. With |whole| (the tables are read as one whole: get, scan,
// merge), every shard set read as one must be
// complete: one that lacks a shard is refused with a report naming the set
// and its missing shards, since reading it would silently miss their keys.
// That holds for a pattern that matches a single shard file too; only a
// shard file named alone is read as the one file it is.
std::unique_ptr<file::SSTable> OpenTables(const Console& console,
                                          const std::vector<std::string>& arguments,
                                          const std::vector<std::string>& paths, bool whole);

// While one is alive, SIGINT, SIGTERM, SIGHUP and SIGPIPE only raise a flag, so
// that a command can stop where it checks the flag, remove what it has
// written so far, and then end as the signal would have ended it (Resend).
// Outside its life the signals keep their default action. One at a time.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();

  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // Whether one of the signals arrived.
  static bool interrupted();
  // The flag and the signals that set it, for code that waits in a system
  // call (LineReader::set_interrupt).
  static const volatile sig_atomic_t* flag();
  static sigset_t signals();

  // Gives the signals their previous actions back; interrupted() still
  // tells whether one arrived before. Called by the destructor too.
  void Release();
  // Release, then raise the signal that arrived, if one did: that ends the
  // process as the signal would have.
  void Resend();

 private:
  bool released_;
};

// Whether the file descriptor is a terminal.
bool IsTerminal(FILE* stream);

// Writes |data| to |stream|; false after a report when the write fails.
bool WriteOut(const Console& console, FILE* stream, const std::string& data);

}  // namespace sstable_tool

#endif  // TOOLS_SSTABLE_CLI_SUPPORT_H_
