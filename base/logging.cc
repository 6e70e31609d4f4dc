#include "base/logging.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <iomanip>

#include "base/debug_util.h"
#include "base/flags.h"
#include "base/mutex.h"
#include "base/safe_strerror.h"
#include "base/stack_trace.h"

// ---- Flags read by the logger (registered with the flag registry). ----
DEFINE_int32(v, -1, "LOG verbose level.");
DEFINE_bool(enable_addition_info_business_id, true,
            "whether enable add business id in log");
// ---- End of flags. ----

namespace logging {

const char* const log_severity_names[LOG_NUM_SEVERITIES] = {
    "INFO", "WARNING", "ERROR", "ERROR_REPORT", "FATAL"};

bool g_enable_dcheck = false;

const char kMinLogLevelEnvironmentVariable[] = "SSTABLE_MIN_LOG_LEVEL";

namespace {

int min_log_level = 0;
// Whether the host chose a minimum level (SetMinLogLevel or the environment).
// Until it does, records below WARNING stay off standard error: a library
// that prints on load and in normal use drowns its host's own output.
bool min_log_level_chosen = false;
LoggingDestination logging_destination = LOG_ONLY_TO_SYSTEM_DEBUG_LOG;
LogLockingState lock_log_file = LOCK_LOG_FILE;
std::string* log_file_name = NULL;
FILE* log_file = NULL;
std::string* log_filter_prefix = NULL;

bool log_process_id = false;
bool log_thread_id = true;
bool log_date = true;
bool log_timestamp = true;
bool log_tickcount = false;

LogAssertHandlerFunction log_assert_handler = NULL;
LogReportHandlerFunction log_report_handler = NULL;
LogMessageHandlerFunction log_message_handler = NULL;

// Serialises log-file writes under LOCK_LOG_FILE. Constant-initialised, so it
// works for records logged from static constructors and destructors.
base::Mutex log_mutex(base::Mutex::LINKER_INITIALIZED);

// Serialises log-file writes under DONT_LOCK_LOG_FILE; created on first need.
std::atomic<base::Mutex*> log_lock(NULL);

base::Mutex* GetLogLock() {
  base::Mutex* lock = log_lock.load(std::memory_order_acquire);
  if (lock != NULL) return lock;
  base::Mutex* fresh = new base::Mutex;
  // Two threads may get here at once; exactly one lock survives.
  if (log_lock.compare_exchange_strong(lock, fresh, std::memory_order_acq_rel)) {
    return fresh;
  }
  delete fresh;
  return lock;
}

// The lock that guards the log file under the current locking state.
base::Mutex* FileLock() {
  return lock_log_file == LOCK_LOG_FILE ? &log_mutex : GetLogLock();
}

bool DestinationHasFile(LoggingDestination dest) {
  return dest == LOG_ONLY_TO_FILE || dest == LOG_TO_BOTH_FILE_AND_SYSTEM_DEBUG_LOG;
}

// Writes all of |data| to |fd|, resuming after partial writes and EINTR.
// Stops at the first other error: there is nowhere left to report it.
bool WriteFully(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Takes the minimum level from the environment, once. The first call comes
// from inside the first record's emission, so neither this nor anything it
// calls may log through LogMessage: that would re-enter the initialisation.
void ApplyEnvironmentLevel() {
  static const bool applied = [] {
    const char* text = getenv(kMinLogLevelEnvironmentVariable);
    if (text == NULL || text[0] == '\0') return true;
    int level;
    if (ParseMinLogLevel(text, &level)) {
      min_log_level = level;
      min_log_level_chosen = true;
    } else {
      std::string message = std::string(kMinLogLevelEnvironmentVariable) + "=" + text +
                            " is not a log level (INFO, WARNING, ERROR, ERROR_REPORT, FATAL"
                            " or 0 to 4); ignored\n";
      WriteFully(STDERR_FILENO, message.data(), message.size());
    }
    return true;
  }();
  (void)applied;
}

// Whether a record of |severity| that passed the minimum level is written to
// standard error under the current destination.
bool ShownOnStderr(LogSeverity severity) {
  if (severity >= kAlwaysPrintErrorLevel) return true;
  if (logging_destination != LOG_ONLY_TO_SYSTEM_DEBUG_LOG &&
      logging_destination != LOG_TO_BOTH_FILE_AND_SYSTEM_DEBUG_LOG) {
    return false;
  }
  // Verbose records are INFO records, so a host that raised the verbose
  // level has asked for INFO.
  return severity >= kDefaultStderrLogLevel || min_log_level_chosen || FLAGS_v >= 0;
}

// The innermost live ScopedRecordCapture of this thread, or null.
thread_local ScopedRecordCapture* current_capture = NULL;

}  // namespace

bool ParseMinLogLevel(const char* text, int* level) {
  if (text == NULL) return false;
  for (int severity = 0; severity < LOG_NUM_SEVERITIES; ++severity) {
    if (strcasecmp(text, log_severity_names[severity]) == 0) {
      *level = severity;
      return true;
    }
  }
  // Numbers stop at FATAL: a level above it would also drop fatal records,
  // and failed checks would no longer stop the process.
  if (text[0] >= '0' && text[0] < '0' + LOG_NUM_SEVERITIES && text[1] == '\0') {
    *level = text[0] - '0';
    return true;
  }
  return false;
}

void InitLogging(const char* new_log_file, LoggingDestination logging_dest,
                 LogLockingState lock_log, OldFileDeletionState delete_old) {
  g_enable_dcheck = true;
  if (log_file != NULL) {
    CloseFile(log_file);
    log_file = NULL;
  }
  lock_log_file = lock_log;
  logging_destination = logging_dest;
  if (logging_dest == LOG_NONE || logging_dest == LOG_ONLY_TO_SYSTEM_DEBUG_LOG) {
    return;
  }
  // A null name keeps the default file rather than naming no file at all.
  if (log_file_name == NULL) log_file_name = new std::string;
  *log_file_name = new_log_file != NULL ? new_log_file : "debug.log";
  if (delete_old == DELETE_OLD_LOG_FILE) DeleteFilePath(log_file_name->c_str());
  if (lock_log_file != LOCK_LOG_FILE) GetLogLock();
  InitializeLogFileHandle();
}

void SetMinLogLevel(int level) {
  // Consume the environment first, so that it cannot override this later.
  ApplyEnvironmentLevel();
  min_log_level = level;
  min_log_level_chosen = true;
}

int GetMinLogLevel() {
  ApplyEnvironmentLevel();
  return min_log_level;
}

void SetLogFilterPrefix(const char* filter) {
  delete log_filter_prefix;
  log_filter_prefix = filter != NULL ? new std::string(filter) : NULL;
}

void SetLogItems(bool enable_process_id, bool enable_thread_id, bool enable_date,
                 bool enable_timestamp, bool enable_tickcount) {
  log_process_id = enable_process_id;
  log_thread_id = enable_thread_id;
  log_date = enable_date;
  log_timestamp = enable_timestamp;
  log_tickcount = enable_tickcount;
}

void SetLogAssertHandler(LogAssertHandlerFunction handler) {
  log_assert_handler = handler;
}

void SetLogReportHandler(LogReportHandlerFunction handler) {
  log_report_handler = handler;
}

void SetLogMessageHandler(LogMessageHandlerFunction handler) {
  log_message_handler = handler;
}

void CloseLogFile() {
  // Taking the file lock keeps a record being written in another thread from
  // seeing the stream closed under it.
  base::MutexLock lock(FileLock());
  if (log_file == NULL) return;
  CloseFile(log_file);
  log_file = NULL;
}

void DisplayDebugMessageInDialog(const std::string& /*str*/) {}

SystemErrorCode GetLastSystemErrorCode() { return errno; }

int32_t CurrentProcessId() { return static_cast<int32_t>(getpid()); }

int32_t CurrentThreadId() { return static_cast<int32_t>(syscall(SYS_gettid)); }

uint64_t TickCount() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

bool InitializeLogFileHandle() {
  if (log_file != NULL) return true;
  if (log_file_name == NULL) log_file_name = new std::string("debug.log");
  if (DestinationHasFile(logging_destination)) {
    log_file = fopen(log_file_name->c_str(), "a");
    return log_file != NULL;
  }
  return true;
}

void InitLogMutex() {}

void CloseFile(FILE* stream) { fclose(stream); }

void DeleteFilePath(const char* path) { unlink(path); }

void RawLog(int level, const char* message) {
  ApplyEnvironmentLevel();
  if (level >= min_log_level && message != NULL) {
    size_t size = strlen(message);
    if (WriteFully(STDERR_FILENO, message, size) && size > 0 &&
        message[size - 1] != '\n') {
      WriteFully(STDERR_FILENO, "\n", 1);
    }
  }
  if (level == LOG_FATAL) DebugUtil::BreakDebugger();
}

// ---------------------------------------------------------------------------
// LogMessage

LogMessage::LogMessage(const char* file, int line) : severity_(LOG_INFO) {
  Init(file, line);
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity)
    : severity_(severity) {
  Init(file, line);
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity,
                       int /*ctr*/)
    : severity_(severity) {
  Init(file, line);
}

LogMessage::LogMessage(const char* file, int line, const CheckOpString& result)
    : severity_(LOG_FATAL) {
  Init(file, line);
  stream_ << "Check failed: " << *result.str_;
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity,
                       const CheckOpString& result)
    : severity_(severity) {
  Init(file, line);
  stream_ << "Check failed: " << *result.str_;
}

void LogMessage::Init(const char* file, int line) {
  const char* last_backslash = strrchr(file, '\\');
  if (last_backslash != NULL) file = last_backslash + 1;

  stream_ << '[';
  if (log_process_id) stream_ << CurrentProcessId() << ':';
  if (log_thread_id) stream_ << CurrentThreadId() << ':';
  if (log_date || log_timestamp) {
    struct timeval tv;
    gettimeofday(&tv, NULL);
    time_t t = tv.tv_sec;
    struct tm local;
    localtime_r(&t, &local);
    stream_ << std::setfill('0');
    if (log_date) {
      stream_ << std::setw(2) << 1 + local.tm_mon << std::setw(2)
              << local.tm_mday;
    }
    if (log_date && log_timestamp) stream_ << '/';
    if (log_timestamp) {
      stream_ << std::setw(2) << local.tm_hour << std::setw(2) << local.tm_min
              << std::setw(2) << local.tm_sec << ':';
    }
  }
  if (log_tickcount) {
    stream_ << std::setfill('0') << std::setw(6) << TickCount() << ':';
  }
  if (severity_ >= 0 && severity_ < LOG_NUM_SEVERITIES) {
    stream_ << log_severity_names[severity_];
  } else {
    stream_ << severity_;  // not a severity; print it rather than index out
  }
  stream_ << ':' << file << '(' << line
          << ")] ";
  if (FLAGS_enable_addition_info_business_id) {
    stream_ << *LogAdditionInfo::GetInstance();
  }
  message_start_ = static_cast<size_t>(stream_.tellp());
}

LogMessage::~LogMessage() {
  ScopedRecordCapture* capture = current_capture;
  if (capture != NULL && severity_ >= capture->min_severity_) {
    capture->messages_.push_back(stream_.str().substr(message_start_));
  }
  ApplyEnvironmentLevel();
  if (severity_ < min_log_level) return;

  if (severity_ == LOG_FATAL) {
    StackTrace trace;
    stream_ << std::endl;
    trace.OutputToStream(&stream_);
  }
  stream_ << std::endl;
  std::string str = stream_.str();

  if (log_message_handler != NULL && log_message_handler(severity_, str)) return;

  if (log_filter_prefix != NULL && severity_ <= kMaxFilteredLogLevel &&
      str.compare(message_start_, log_filter_prefix->size(),
                  *log_filter_prefix) != 0) {
    return;
  }

  if (ShownOnStderr(severity_)) {
    fwrite(str.data(), str.size(), 1, stderr);
    fflush(stderr);
  }

  if (logging_destination != LOG_NONE &&
      logging_destination != LOG_ONLY_TO_SYSTEM_DEBUG_LOG) {
    // The handle is opened under the lock too, so two threads logging the
    // first record at once open the file only once.
    base::MutexLock lock(FileLock());
    if (InitializeLogFileHandle()) {
      fwrite(str.data(), str.size(), 1, log_file);
      fflush(log_file);
    }
  }

  if (severity_ == LOG_FATAL) {
    if (DebugUtil::BeingDebugged()) {
      DebugUtil::BreakDebugger();
      return;
    }
    if (log_assert_handler != NULL) {
      log_assert_handler(str);
      return;
    }
    DisplayDebugMessageInDialog(str);
    DebugUtil::BreakDebugger();
    // Only a SIGTRAP handler installed by the program gets here. A fatal
    // record must not return, so stop by the signal's default action.
    signal(SIGTRAP, SIG_DFL);
    raise(SIGTRAP);
    abort();
  } else if (severity_ == LOG_ERROR_REPORT) {
    if (log_report_handler != NULL) {
      log_report_handler(str);
    } else {
      DisplayDebugMessageInDialog(str);
    }
  }
}

ErrnoLogMessage::ErrnoLogMessage(const char* file, int line,
                                 LogSeverity severity, SystemErrorCode err)
    : err_(err), log_message_(file, line, severity) {}

ErrnoLogMessage::~ErrnoLogMessage() {
  stream() << ": " << safe_strerror(err_);
}

// ---------------------------------------------------------------------------
// ScopedRecordCapture

ScopedRecordCapture::ScopedRecordCapture(LogSeverity min_severity)
    : min_severity_(min_severity), previous_(current_capture) {
  current_capture = this;
}

ScopedRecordCapture::~ScopedRecordCapture() { current_capture = previous_; }

// ---------------------------------------------------------------------------
// LogAdditionInfo

LogAdditionInfo* LogAdditionInfo::GetInstance() {
  // Never destroyed: threads may log while static destructors run.
  static LogAdditionInfo* instance = new LogAdditionInfo;
  return instance;
}

LogAdditionInfo::LogAdditionInfo() {
  // Not a CHECK: a failed check would log, and logging needs this instance.
  if (pthread_key_create(&business_id_key_, NULL) != 0) {
    RawLog(LOG_ERROR, "pthread_key_create failed for the log business id");
    abort();
  }
}

LogAdditionInfo::~LogAdditionInfo() { pthread_key_delete(business_id_key_); }

void LogAdditionInfo::AddBusinessIDByThread(uint64_t bid) {
  pthread_setspecific(business_id_key_,
                      reinterpret_cast<void*>(static_cast<uintptr_t>(bid)));
}

void LogAdditionInfo::RemoveBusinessIDByThread() {
  pthread_setspecific(business_id_key_, NULL);
}

uint64_t LogAdditionInfo::GetBusinessIDByThread() const {
  return static_cast<uint64_t>(
      reinterpret_cast<uintptr_t>(pthread_getspecific(business_id_key_)));
}

std::ostream& operator<<(std::ostream& out, const LogAdditionInfo& info) {
  uint64_t bid = info.GetBusinessIDByThread();
  if (bid != 0) out << "[bid:" << bid << "] ";
  return out;
}

}  // namespace logging
