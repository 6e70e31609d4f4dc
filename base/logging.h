// Logging and checks.
//
// A record is built in memory by a logging::LogMessage and written as one line
// when the statement ends:
//
//   LOG(INFO) << "opened " << path;
//   LOG_IF(WARNING, size == 0) << "empty block";
//   VLOG(3) << "cache miss";            // only when FLAGS_v >= 3
//   PLOG(ERROR) << "open " << path;     // appends ": " and the errno text
//   CHECK(ptr != NULL) << "context";    // "Check failed: ptr != NULL. context"
//   CHECK_LT(index, size);              // "Check failed: index < size (3 vs. 2)"
//   NOTIMPLEMENTED();                   // ERROR "Not implemented reached in ..."
//
// Severities: INFO, WARNING, ERROR, ERROR_REPORT, FATAL (and DFATAL, which is
// FATAL). A line reads
//   "[" tid ":" MMDD "/" HHMMSS ":" SEVERITY ":" file "(" line ")] " message
// with the header fields chosen by SetLogItems and, when the flag
// enable_addition_info_business_id is set and the thread has one, a
// "[bid:" id "] " field before the message.
//
// A FATAL record (every failed check is one) is followed by a stack trace and
// stops the process with SIGTRAP, unless a message handler consumes it, an
// assert handler is set (the program then continues after the statement), a
// debugger is attached, or the minimum level is above FATAL.
//
// By default records go to standard error only, and only from WARNING up: a
// library stays quiet unless its host asks. INFO records (and so verbose
// ones) reach standard error once the host chooses a minimum level
// (SetMinLogLevel, or SSTABLE_MIN_LOG_LEVEL in the environment) or sets the
// flag v to 0 or more. InitLogging can add or select a log file, which gets
// every record from the minimum level up; message handlers see them too. ERROR
// and above always reach standard error.
//
// Thread safety: any thread may log. Writes to the log file are serialised.
// The configuration functions below take no locks: call them at start-up,
// while only one thread runs.
#ifndef BASE_LOGGING_H_
#define BASE_LOGGING_H_

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "base/flags.h"

// Verbose level: VLOG(n) records appear only when FLAGS_v >= n. The library
// uses levels 2 to 7; the default -1 shows none.
DECLARE_int32(v);

// Whether record headers carry the calling thread's business id (default
// true).
DECLARE_bool(enable_addition_info_business_id);

namespace logging {

typedef int LogSeverity;
const LogSeverity LOG_INFO = 0;
const LogSeverity LOG_WARNING = 1;
const LogSeverity LOG_ERROR = 2;
const LogSeverity LOG_ERROR_REPORT = 3;
const LogSeverity LOG_FATAL = 4;
const LogSeverity LOG_NUM_SEVERITIES = 5;
// Severity of debug-fatal records.
const LogSeverity LOG_DFATAL_LEVEL = LOG_FATAL;

// The highest severity the filter prefix applies to.
const LogSeverity kMaxFilteredLogLevel = LOG_WARNING;
// Records at or above this severity always go to standard error.
const LogSeverity kAlwaysPrintErrorLevel = LOG_ERROR;
// Until the host asks for more, standard error gets records from this
// severity up.
const LogSeverity kDefaultStderrLogLevel = LOG_WARNING;

// Printed severity names, indexed by severity.
extern const char* const log_severity_names[LOG_NUM_SEVERITIES];

// Where records go. The system debug log is standard error.
enum LoggingDestination {
  LOG_NONE = 0,
  LOG_ONLY_TO_FILE = 1,
  LOG_ONLY_TO_SYSTEM_DEBUG_LOG = 2,
  LOG_TO_BOTH_FILE_AND_SYSTEM_DEBUG_LOG = 3,
};

// Which lock serialises log-file writes: a statically initialised process
// mutex, or a lock created on first need.
enum LogLockingState { LOCK_LOG_FILE = 0, DONT_LOCK_LOG_FILE = 1 };

enum OldFileDeletionState { DELETE_OLD_LOG_FILE = 0, APPEND_TO_OLD_LOG_FILE = 1 };

// Set to true by InitLogging. The library's own checks do not consult it.
// (Declared like a flag so that a program reading it sees the library's copy.)
extern bool g_enable_dcheck SSTABLE_FLAG_EXTERN_ACCESS;

// Sets the destination and the log file. With LOG_NONE or
// LOG_ONLY_TO_SYSTEM_DEBUG_LOG the file name is left as it was; otherwise
// |new_log_file| becomes the log file (deleted first under
// DELETE_OLD_LOG_FILE) and is opened for appending. An open log file is
// closed first in every case.
void InitLogging(const char* new_log_file, LoggingDestination logging_dest,
                 LogLockingState lock_log, OldFileDeletionState delete_old);

// Records below |level| are dropped whole (no handler sees them).
//
// A process can choose the level without code changes: the environment
// variable SSTABLE_MIN_LOG_LEVEL, read once when the first record is emitted
// (that is, while the library loads, since registrations log at INFO) or at
// the first SetMinLogLevel / GetMinLogLevel, whichever comes first. It takes
// a severity name (INFO, WARNING, ERROR, ERROR_REPORT, FATAL, in any letter
// case) or its number 0..4; anything else is reported on standard error and
// ignored. An explicit SetMinLogLevel overrides it.
//
// Choosing a level, either way, also asks for its records on standard
// error: without a choice (and with the flag v below 0) INFO records are
// kept from standard error though not dropped, and GetMinLogLevel reads 0.
// Setting a level back to 0 counts as a choice.
void SetMinLogLevel(int level);
int GetMinLogLevel();

// The environment variable read above.
extern const char kMinLogLevelEnvironmentVariable[];

// Parses a minimum level as SSTABLE_MIN_LOG_LEVEL takes it (a severity name
// in any letter case, or 0..4). False, |*level| untouched, for anything else.
bool ParseMinLogLevel(const char* text, int* level);

// Records at WARNING or below are written only when their message (the text
// after the header) starts with |filter|. NULL turns filtering off.
void SetLogFilterPrefix(const char* filter);

// Chooses the header fields. Defaults: thread id, date and time on; process
// id and tick count off.
void SetLogItems(bool enable_process_id, bool enable_thread_id, bool enable_date,
                 bool enable_timestamp, bool enable_tickcount);

// Called with the record text (header, message, stack trace) for FATAL
// records instead of stopping the process.
typedef void (*LogAssertHandlerFunction)(const std::string& str);
void SetLogAssertHandler(LogAssertHandlerFunction handler);

// Called with the record text for ERROR_REPORT records.
typedef void (*LogReportHandlerFunction)(const std::string& str);
void SetLogReportHandler(LogReportHandlerFunction handler);

// Sees every record that passes the minimum level first; returning true
// consumes it (nothing is written and a FATAL record does not stop).
typedef bool (*LogMessageHandlerFunction)(int severity, const std::string& str);
void SetLogMessageHandler(LogMessageHandlerFunction handler);

// Closes the log file; the next record that needs it opens it again.
void CloseLogFile();

// A hook for showing fatal text to a user; does nothing on this platform.
void DisplayDebugMessageInDialog(const std::string& str);

typedef int SystemErrorCode;
// The calling thread's errno.
SystemErrorCode GetLastSystemErrorCode();

int32_t CurrentProcessId();
// The kernel thread id of the calling thread.
int32_t CurrentThreadId();
// Microseconds within the current second of the monotonic clock (0..999999).
uint64_t TickCount();

// Opens the log file if the destination includes one. Returns false only
// when the open failed.
bool InitializeLogFileHandle();
// Does nothing: the process log mutex is statically initialised.
void InitLogMutex();
void CloseFile(FILE* stream);
void DeleteFilePath(const char* path);

// Writes |message| to file descriptor 2 without formatting or allocation (for
// signal handlers and code that must not re-enter the logger), adding a
// newline when the message lacks one. A FATAL level always breaks into the
// debugger, whatever the minimum level.
void RawLog(int level, const char* message);

// The failure text of a comparison check, or null when the check passed.
// Owns the text.
class CheckOpString {
 public:
  CheckOpString(std::string* str) : str_(str) {}  // NOLINT: implicit by design
  ~CheckOpString() { delete str_; }
  CheckOpString(const CheckOpString&) = delete;
  CheckOpString& operator=(const CheckOpString&) = delete;

  explicit operator bool() const { return str_ != NULL; }
  // Frees the text; the check reads as passed afterwards.
  void Clear() {
    delete str_;
    str_ = NULL;
  }

  std::string* str_;
};

// One log record. Not copyable.
class LogMessage {
 public:
  LogMessage(const char* file, int line);
  LogMessage(const char* file, int line, LogSeverity severity);
  // |ctr| is ignored.
  LogMessage(const char* file, int line, LogSeverity severity, int ctr);
  // A FATAL record starting "Check failed: " and the check's text.
  LogMessage(const char* file, int line, const CheckOpString& result);
  LogMessage(const char* file, int line, LogSeverity severity,
             const CheckOpString& result);
  // Emits the record.
  ~LogMessage();

  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }

 private:
  void Init(const char* file, int line);

  LogSeverity severity_;
  std::ostringstream stream_;
  size_t message_start_;  // offset of the caller's message in stream_
};

// A record that ends with ": " and the text of an errno value.
class ErrnoLogMessage {
 public:
  ErrnoLogMessage(const char* file, int line, LogSeverity severity,
                  SystemErrorCode err);
  ~ErrnoLogMessage();

  ErrnoLogMessage(const ErrnoLogMessage&) = delete;
  ErrnoLogMessage& operator=(const ErrnoLogMessage&) = delete;

  std::ostream& stream() { return log_message_.stream(); }

 private:
  SystemErrorCode err_;
  LogMessage log_message_;
};

// Turns "stream expression" into void so that the conditional forms are
// single expressions: `cond ? (void)0 : LogMessageVoidify() & stream`.
class LogMessageVoidify {
 public:
  LogMessageVoidify() {}
  // & binds looser than << and tighter than ?:.
  void operator&(std::ostream&) {}
};

// The per-thread business id that record headers carry as "[bid:" id "] ".
// One process-wide instance, created on first use and never destroyed.
class LogAdditionInfo {
 public:
  static LogAdditionInfo* GetInstance();

  // Sets the calling thread's id; 0 means none.
  void AddBusinessIDByThread(uint64_t bid);
  void RemoveBusinessIDByThread();
  // The calling thread's id, 0 when none was set.
  uint64_t GetBusinessIDByThread() const;

 private:
  LogAdditionInfo();
  ~LogAdditionInfo();
  LogAdditionInfo(const LogAdditionInfo&) = delete;
  LogAdditionInfo& operator=(const LogAdditionInfo&) = delete;

  pthread_key_t business_id_key_;
};

// Writes "[bid:" id "] " when the calling thread has a business id, else
// nothing.
std::ostream& operator<<(std::ostream& out, const LogAdditionInfo& info);

// Collects the messages (the text after the header, without a stack trace)
// of the records at |min_severity| or above that the constructing thread
// emits while the object lives, whether or not the minimum level, a filter
// or a handler lets them through. Interfaces that hand a failure's reason to
// a foreign caller use it to keep the records that explain the failure.
// Captures nest: the innermost one on a thread gets the records. Use it on
// the thread that made it, and destroy it there, in reverse order of
// creation.
class ScopedRecordCapture {
 public:
  explicit ScopedRecordCapture(LogSeverity min_severity);
  ~ScopedRecordCapture();
  ScopedRecordCapture(const ScopedRecordCapture&) = delete;
  ScopedRecordCapture& operator=(const ScopedRecordCapture&) = delete;

  // The captured messages, oldest first.
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  friend class LogMessage;

  LogSeverity min_severity_;
  std::vector<std::string> messages_;
  ScopedRecordCapture* previous_;
};

// ---------------------------------------------------------------------------
// Comparison checks. Each returns null when the comparison holds, otherwise
// "names (v1 vs. v2)" with both values as a stream formats them. Integers of
// mixed signedness compare by value, so CHECK_LT(-1, size) fails as it should.

namespace internal {

template <class T1, class T2>
constexpr bool kMixedSignIntegers =
    std::is_integral<T1>::value && std::is_integral<T2>::value &&
    !std::is_same<T1, bool>::value && !std::is_same<T2, bool>::value &&
    (std::is_signed<T1>::value != std::is_signed<T2>::value);

// Returns -1, 0 or 1 as |a| is below, equal to or above |b| in value.
template <class T1, class T2>
int CompareMixedSign(const T1& a, const T2& b) {
  if (std::is_signed<T1>::value && a < 0) return -1;
  if (std::is_signed<T2>::value && b < 0) return 1;
  typedef typename std::make_unsigned<T1>::type U1;
  typedef typename std::make_unsigned<T2>::type U2;
  uintmax_t ua = static_cast<U1>(a);
  uintmax_t ub = static_cast<U2>(b);
  return ua < ub ? -1 : (ua == ub ? 0 : 1);
}

}  // namespace internal

template <class T1, class T2>
std::string* MakeCheckOpString(const T1& v1, const T2& v2, const char* names) {
  std::ostringstream ss;
  ss << names << " (" << v1 << " vs. " << v2 << ")";
  return new std::string(ss.str());
}

#define SSTABLE_DEFINE_CHECK_OP_IMPL(name, op)                               \
  template <class T1, class T2>                                              \
  inline std::string* Check##name##Impl(const T1& v1, const T2& v2,          \
                                        const char* names) {                 \
    bool ok;                                                                 \
    if constexpr (internal::kMixedSignIntegers<T1, T2>) {                    \
      ok = internal::CompareMixedSign(v1, v2) op 0;                          \
    } else {                                                                 \
      ok = (v1 op v2);                                                       \
    }                                                                        \
    return ok ? NULL : MakeCheckOpString(v1, v2, names);                     \
  }

SSTABLE_DEFINE_CHECK_OP_IMPL(EQ, ==)
SSTABLE_DEFINE_CHECK_OP_IMPL(NE, !=)
SSTABLE_DEFINE_CHECK_OP_IMPL(LT, <)
SSTABLE_DEFINE_CHECK_OP_IMPL(LE, <=)
SSTABLE_DEFINE_CHECK_OP_IMPL(GT, >)
SSTABLE_DEFINE_CHECK_OP_IMPL(GE, >=)
#undef SSTABLE_DEFINE_CHECK_OP_IMPL

}  // namespace logging

// ---------------------------------------------------------------------------
// Statement forms.

// The severity constant each statement-form name stands for.
#define SSTABLE_LOG_SEVERITY_INFO logging::LOG_INFO
#define SSTABLE_LOG_SEVERITY_WARNING logging::LOG_WARNING
#define SSTABLE_LOG_SEVERITY_ERROR logging::LOG_ERROR
#define SSTABLE_LOG_SEVERITY_ERROR_REPORT logging::LOG_ERROR_REPORT
#define SSTABLE_LOG_SEVERITY_FATAL logging::LOG_FATAL
#define SSTABLE_LOG_SEVERITY_DFATAL logging::LOG_DFATAL_LEVEL

#define COMPACT_LOG_INFO logging::LogMessage(__FILE__, __LINE__)
#define COMPACT_LOG_WARNING \
  logging::LogMessage(__FILE__, __LINE__, SSTABLE_LOG_SEVERITY_WARNING)
#define COMPACT_LOG_ERROR \
  logging::LogMessage(__FILE__, __LINE__, SSTABLE_LOG_SEVERITY_ERROR)
#define COMPACT_LOG_ERROR_REPORT \
  logging::LogMessage(__FILE__, __LINE__, SSTABLE_LOG_SEVERITY_ERROR_REPORT)
#define COMPACT_LOG_FATAL \
  logging::LogMessage(__FILE__, __LINE__, SSTABLE_LOG_SEVERITY_FATAL)
#define COMPACT_LOG_DFATAL \
  logging::LogMessage(__FILE__, __LINE__, SSTABLE_LOG_SEVERITY_DFATAL)

#define LOG(severity) COMPACT_LOG_##severity.stream()
#define LOG_IF(severity, condition) \
  !(condition) ? (void)0 : logging::LogMessageVoidify() & LOG(severity)

#define VLOG_IS_ON(verboselevel) (FLAGS_v >= (verboselevel))
#define VLOG(verboselevel) LOG_IF(INFO, VLOG_IS_ON(verboselevel))
#define VLOG_IF(verboselevel, condition) \
  LOG_IF(INFO, VLOG_IS_ON(verboselevel) && (condition))

// The errno form: the record ends with ": " and the text of errno as it was
// when the statement started.
#define PLOG(severity)                                                     \
  logging::ErrnoLogMessage(__FILE__, __LINE__, SSTABLE_LOG_SEVERITY_##severity, \
                           logging::GetLastSystemErrorCode())              \
      .stream()
#define PLOG_IF(severity, condition) \
  !(condition) ? (void)0 : logging::LogMessageVoidify() & PLOG(severity)

#define CHECK(condition) \
  LOG_IF(FATAL, !(condition)) << "Check failed: " #condition ". "
#define PCHECK(condition) \
  PLOG_IF(FATAL, !(condition)) << "Check failed: " #condition ". "

// Each operand is evaluated exactly once. The for-statement (rather than an
// if) keeps a following `else` from binding to the macro, and ends after one
// pass when an assert handler lets the record return.
#define CHECK_OP(name, op, val1, val2)                                    \
  for (logging::CheckOpString _check_result =                             \
           logging::Check##name##Impl((val1), (val2), #val1 " " #op " " #val2); \
       _check_result; _check_result.Clear())                              \
  logging::LogMessage(__FILE__, __LINE__, _check_result).stream()

#define CHECK_EQ(val1, val2) CHECK_OP(EQ, ==, val1, val2)
#define CHECK_NE(val1, val2) CHECK_OP(NE, !=, val1, val2)
#define CHECK_LT(val1, val2) CHECK_OP(LT, <, val1, val2)
#define CHECK_LE(val1, val2) CHECK_OP(LE, <=, val1, val2)
#define CHECK_GT(val1, val2) CHECK_OP(GT, >, val1, val2)
#define CHECK_GE(val1, val2) CHECK_OP(GE, >=, val1, val2)

// Debug-only forms: in builds with NDEBUG the condition and the streamed
// expressions are compiled but never evaluated.
#ifdef NDEBUG
#define SSTABLE_DCHECK_IS_ON false
#else
#define SSTABLE_DCHECK_IS_ON true
#endif

#define DLOG(severity) LOG_IF(severity, SSTABLE_DCHECK_IS_ON)
#define DLOG_IF(severity, condition) \
  LOG_IF(severity, SSTABLE_DCHECK_IS_ON && (condition))
#define DVLOG(verboselevel) VLOG_IF(verboselevel, SSTABLE_DCHECK_IS_ON)
#define DPLOG(severity) PLOG_IF(severity, SSTABLE_DCHECK_IS_ON)
#define DCHECK(condition)                                         \
  LOG_IF(DFATAL, SSTABLE_DCHECK_IS_ON && !(condition))            \
      << "Check failed: " #condition ". "
#define DCHECK_OP(name, op, val1, val2) \
  if (!SSTABLE_DCHECK_IS_ON) {          \
  } else                                \
    CHECK_OP(name, op, val1, val2)
#define DCHECK_EQ(val1, val2) DCHECK_OP(EQ, ==, val1, val2)
#define DCHECK_NE(val1, val2) DCHECK_OP(NE, !=, val1, val2)
#define DCHECK_LT(val1, val2) DCHECK_OP(LT, <, val1, val2)
#define DCHECK_LE(val1, val2) DCHECK_OP(LE, <=, val1, val2)
#define DCHECK_GT(val1, val2) DCHECK_OP(GT, >, val1, val2)
#define DCHECK_GE(val1, val2) DCHECK_OP(GE, >=, val1, val2)

// An ERROR record naming the enclosing function in full.
#define NOTIMPLEMENTED() \
  LOG(ERROR) << "Not implemented reached in " << __PRETTY_FUNCTION__
// Marks code that a correct program never reaches (a debug-only check).
#define NOTREACHED() DCHECK(false)

#endif  // BASE_LOGGING_H_
