/*
 * Exercises the logger by producing records and comparing the exact text that arrives on standard
 * error, in log files and at the handlers. The logger's settings are process-wide, so tests in the
 * LoggingTest fixture start and end with a reset and get a scratch directory of their own.
 * Handlers append to a vector owned by the running fixture, reached through the global g_seen,
 * which must be set before a recording handler is installed and cleared after it is removed.
 * Checks of load-time behaviour and of records that stop the process run as death tests, where a
 * child process takes the effect and its exit status or signal is examined.
 */
#include "base/logging.h"

#include <ctype.h>
#include <errno.h>
#include <regex.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/stderr_capture.h"

using testing_support::StderrCapture;

namespace {

// A file that cannot be opened reads as an empty string, so the routing test can search the result
// without first asking whether a log file was made.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Whether |text| contains a match of the POSIX extended expression |pattern|.
bool MatchesEre(const std::string& text, const std::string& pattern) {
  regex_t re;
  // Without REG_NEWLINE, ^ and $ mean the ends of the whole text. A pattern anchored at both ends
  // therefore also proves that no further output follows.
  if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    ADD_FAILURE() << "bad pattern " << pattern;
    return false;
  }
  bool matched = regexec(&re, text.c_str(), 0, NULL, 0) == 0;
  regfree(&re);
  return matched;
}

// Also false when a parent directory is missing, which is the case in the test with the unopenable
// log file.
bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A closing newline adds no empty element: "a\nb\n" gives two lines, and empty text gives none.
// Tests can therefore use the size as the number of records written.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Records handed to the handlers, for tests that must see the text.
std::vector<std::string>* g_seen = NULL;
// Taken by the two message handlers, because the business id test logs from two threads at once.
// RecordingAssertHandler does not take it.
std::mutex g_seen_mu;

// Dereferences g_seen without a null check, so it may be installed only while a fixture is set up.
bool ConsumingHandler(int /*severity*/, const std::string& str) {
  std::lock_guard<std::mutex> lock(g_seen_mu);
  g_seen->push_back(str);
  return true;
}

// Returning false lets the record go on to its normal destinations, so a test can compare what the
// handler saw with what was written.
bool PassingHandler(int /*severity*/, const std::string& str) {
  std::lock_guard<std::mutex> lock(g_seen_mu);
  g_seen->push_back(str);
  return false;
}

// Fits both the assert and the report handler type, which share one signature. It takes no lock,
// so use it where a single thread logs.
void RecordingAssertHandler(const std::string& str) { g_seen->push_back(str); }

// Puts every setting back to its value at load and works in a fresh
// directory, so tests can touch log files freely.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/logging_testXXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl) != NULL);
    dir_ = tmpl;
    seen_.clear();
    g_seen = &seen_;
    Reset();
  }

  void TearDown() override {
    // Removes the handlers before g_seen becomes null; in the other order a record logged in
    // between would make a handler dereference null. It also closes a log file still open in the
    // directory that is about to be deleted.
    Reset();
    g_seen = NULL;
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(0, system(cmd.c_str()));
  }

  static void Reset() {
    // With this destination the file name is not taken over, so "unused.log" is not opened. The
    // call matters for closing the previous test's log file and restoring the destination.
    logging::InitLogging("unused.log", logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG,
                         logging::LOCK_LOG_FILE, logging::APPEND_TO_OLD_LOG_FILE);
    // Setting a level counts as a choice even when it is 0, so from here on INFO records reach
    // standard error. The fixture's tests that capture INFO lines depend on this, and it is why
    // the load-time behaviour needs processes of its own.
    logging::SetMinLogLevel(0);
    logging::SetLogFilterPrefix(NULL);
    logging::SetLogItems(false, true, true, true, false);
    logging::SetLogAssertHandler(NULL);
    logging::SetLogReportHandler(NULL);
    logging::SetLogMessageHandler(NULL);
    // Clears the id of the thread that runs the tests. Ids are per thread, so one set in a thread
    // that a test starts is not touched here.
    logging::LogAdditionInfo::GetInstance()->RemoveBusinessIDByThread();
    FLAGS_v = -1;
    FLAGS_enable_addition_info_business_id = true;
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
  std::vector<std::string> seen_;
};

// ---------------------------------------------------------------------------
// Header format

struct HeaderFields {
  // The order matches the parameters of SetLogItems, and the 32-combination test fills the members
  // by position.
  bool pid, tid, date, time, tick;
};

// The header up to and including the severity name, as it must read for
// |fields| at local time |tm|, with the tick field left out.
std::string ExpectedHeaderStart(const HeaderFields& f, const struct tm& tm) {
  // The result stops after the time field; the caller checks the tick and the severity itself. For
  // thread 77 on 5 March at 09:08:07 with thread id, date and time on, it is "[77:0305/090807:".
  char buf[64];
  std::string s = "[";
  if (f.pid) s += std::to_string(getpid()) + ":";
  if (f.tid) s += std::to_string(logging::CurrentThreadId()) + ":";
  if (f.date) {
    // tm_mon counts from 0, so March is stored as 2 and printed as 03. No separator follows the
    // date: with the time off, the tick or the severity comes straight after the four digits.
    snprintf(buf, sizeof(buf), "%02d%02d", tm.tm_mon + 1, tm.tm_mday);
    s += buf;
  }
  if (f.date && f.time) s += "/";
  if (f.time) {
    snprintf(buf, sizeof(buf), "%02d%02d%02d:", tm.tm_hour, tm.tm_min, tm.tm_sec);
    s += buf;
  }
  return s;
}

// The logger stamps records with gettimeofday; time() reads a coarser clock
// that can lag it by a tick, so a record stamped just after a second turns
// over could fall outside the window.
struct tm LocalNow() {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  time_t t = tv.tv_sec;
  struct tm tm;
  localtime_r(&t, &tm);
  return tm;
}

// Builds the expected line from the switches and compares it with the real one piece by piece:
// start, optional tick, then the rest in full.
TEST_F(LoggingTest, HeaderMatchesEveryCombinationOfSwitches) {
  // Five switches give 32 combinations, one bit each. For example, bits = 12 is 4 + 8, which turns
  // on the date and the time and nothing else.
  for (int bits = 0; bits < 32; ++bits) {
    HeaderFields f = {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0,
                      (bits & 8) != 0, (bits & 16) != 0};
    SCOPED_TRACE(::testing::Message() << "pid=" << f.pid << " tid=" << f.tid
                                      << " date=" << f.date << " time=" << f.time
                                      << " tick=" << f.tick);
    logging::SetLogItems(f.pid, f.tid, f.date, f.time, f.tick);
    struct tm before = LocalNow();
    StderrCapture capture;
    // The statement shares a line with __LINE__ so that the saved number equals the one in the
    // record. Splitting them would make the comparison fail.
    int line = __LINE__; LOG(WARNING) << "header probe " << bits;
    std::string out = capture.Finish();
    struct tm after = LocalNow();

    std::string start_before = ExpectedHeaderStart(f, before);
    std::string start_after = ExpectedHeaderStart(f, after);
    // The second may turn over between the two clock readings. The record then carries one of the
    // two times, so the later one is tried when the earlier does not match.
    std::string start =
        out.compare(0, start_before.size(), start_before) == 0 ? start_before : start_after;
    ASSERT_EQ(0, out.compare(0, start.size(), start)) << out;
    std::string rest = out.substr(start.size());
    if (f.tick) {
      // Six digits and a colon need seven characters; the assertion ends the test here before the
      // indexing below could run past the end.
      ASSERT_GE(rest.size(), 7u) << out;
      // The tick must be padded to a fixed width: a value of 42 has to appear as "000042:".
      for (int i = 0; i < 6; ++i) EXPECT_TRUE(isdigit(rest[i])) << out;
      ASSERT_EQ(':', rest[6]) << out;
      rest = rest.substr(7);
    }
    // Compared for equality, final newline included, so stray text after the message would also
    // fail.
    std::string expected_rest = std::string("WARNING:") + __FILE__ + "(" +
                                std::to_string(line) + ")] header probe " +
                                std::to_string(bits) + "\n";
    EXPECT_EQ(expected_rest, rest) << out;
  }
}

TEST_F(LoggingTest, DefaultHeaderHasThreadDateAndTime) {
  StderrCapture capture;
  LOG(INFO) << "defaults";
  std::string out = capture.Finish();
  // The thread id is fixed by value, while the date and time are checked only for their number of
  // digits, so the test does not depend on the clock.
  std::string tid = std::to_string(logging::CurrentThreadId());
  // "[" tid ":" MMDD "/" HHMMSS ":INFO:" file "(" line ")] " message
  std::string pattern =
      "^\\[" + tid + ":[0-9]{4}/[0-9]{6}:INFO:[^(]*logging_test\\.cc\\([0-9]+\\)\\] defaults\n$";
  EXPECT_TRUE(MatchesEre(out, pattern)) << out;
}

TEST_F(LoggingTest, FileNameKeepsSlashesAndDropsUpToLastBackslash) {
  logging::SetLogItems(false, false, false, false, false);
  const struct {
    const char* file;
    const char* printed;
  } kCases[] = {
      {"base/x.cc", "base/x.cc"},
      {"/abs/dir/y.cc", "/abs/dir/y.cc"},
      {"c:\\src\\base\\z.cc", "z.cc"},
      {"mixed/a\\b/c.cc", "b/c.cc"},
      {"trailing\\", ""},
  };
  // LogMessage is built directly because LOG would pass this file's own name. A slash does not cut
  // the name, only a backslash does: "mixed/a\b/c.cc" prints as "b/c.cc", and a name ending in a
  // backslash prints as nothing. The temporary dies at the semicolon, so the line is out before
  // the capture is read.
  for (const auto& c : kCases) {
    StderrCapture capture;
    { logging::LogMessage(c.file, 12, logging::LOG_WARNING).stream() << "m"; }
    EXPECT_EQ(std::string("[WARNING:") + c.printed + "(12)] m\n", capture.Finish());
  }
}

TEST_F(LoggingTest, SeverityNamesAndTickRange) {
  EXPECT_STREQ("INFO", logging::log_severity_names[logging::LOG_INFO]);
  EXPECT_STREQ("WARNING", logging::log_severity_names[logging::LOG_WARNING]);
  EXPECT_STREQ("ERROR", logging::log_severity_names[logging::LOG_ERROR]);
  EXPECT_STREQ("ERROR_REPORT", logging::log_severity_names[logging::LOG_ERROR_REPORT]);
  EXPECT_STREQ("FATAL", logging::log_severity_names[logging::LOG_FATAL]);
  EXPECT_EQ(logging::LOG_FATAL, logging::LOG_DFATAL_LEVEL);

  logging::SetLogItems(false, false, false, false, false);
  StderrCapture capture;
  // FATAL is checked by name above but not logged here, since such a record would stop the test
  // process.
  LOG(INFO) << "i";
  LOG(WARNING) << "w";
  LOG(ERROR) << "e";
  LOG(ERROR_REPORT) << "r";
  std::vector<std::string> lines = SplitLines(capture.Finish());
  ASSERT_EQ(4u, lines.size());
  // Position 0 means that the line starts with this text. With the header fields off, the severity
  // follows the bracket directly.
  EXPECT_EQ(0u, lines[0].find("[INFO:"));
  EXPECT_EQ(0u, lines[1].find("[WARNING:"));
  EXPECT_EQ(0u, lines[2].find("[ERROR:"));
  EXPECT_EQ(0u, lines[3].find("[ERROR_REPORT:"));

  // The value changes between calls, so the upper bound is sampled many times and not tested once.
  for (int i = 0; i < 1000; ++i) EXPECT_LT(logging::TickCount(), 1000000u);
}

// ---------------------------------------------------------------------------
// Destinations

TEST_F(LoggingTest, RoutingFollowsDestinationAndSeverity) {
  const logging::LoggingDestination kDests[] = {
      logging::LOG_NONE, logging::LOG_ONLY_TO_FILE,
      logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG,
      logging::LOG_TO_BOTH_FILE_AND_SYSTEM_DEBUG_LOG};
  // FATAL is left out because it would end the process; the death tests cover it.
  const logging::LogSeverity kSeverities[] = {logging::LOG_INFO, logging::LOG_WARNING,
                                              logging::LOG_ERROR,
                                              logging::LOG_ERROR_REPORT};
  const std::string path = Path("route.log");
  for (logging::LoggingDestination dest : kDests) {
    for (logging::LogSeverity sev : kSeverities) {
      SCOPED_TRACE(::testing::Message() << "dest=" << dest << " severity=" << sev);
      // Destinations without a file leave the file name alone and need not delete anything, so a
      // file from the previous round would otherwise be read as this round's output.
      unlink(path.c_str());
      logging::InitLogging(path.c_str(), dest, logging::LOCK_LOG_FILE,
                           logging::DELETE_OLD_LOG_FILE);
      StderrCapture capture;
      { logging::LogMessage(__FILE__, __LINE__, sev).stream() << "routed"; }
      std::string err = capture.Finish();
      // Closing comes before reading so that text the library may still hold in a buffer is in the
      // file.
      logging::CloseLogFile();
      std::string file = ReadFile(path);

      // The severity alone is enough for standard error from ERROR up: even LOG_NONE shows an
      // ERROR, whereas a WARNING under LOG_NONE appears nowhere.
      bool want_stderr = dest == logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG ||
                         dest == logging::LOG_TO_BOTH_FILE_AND_SYSTEM_DEBUG_LOG ||
                         sev >= logging::LOG_ERROR;
      bool want_file = dest == logging::LOG_ONLY_TO_FILE ||
                       dest == logging::LOG_TO_BOTH_FILE_AND_SYSTEM_DEBUG_LOG;
      EXPECT_EQ(want_stderr, err.find("routed\n") != std::string::npos) << err;
      EXPECT_EQ(want_file, file.find("routed\n") != std::string::npos) << file;
      // When a record goes to both places, the two copies must be identical, header included.
      if (want_stderr && want_file) {
        EXPECT_EQ(err, file);
      }
    }
  }
}

TEST_F(LoggingTest, AppendKeepsOldLinesAndDeleteStartsFresh) {
  const std::string path = Path("keep.log");
  {
    // The inner scope closes the stream, so the old line is on disk before the logger opens the
    // file to append.
    std::ofstream out(path.c_str());
    out << "earlier line\n";
  }
  logging::InitLogging(path.c_str(), logging::LOG_ONLY_TO_FILE, logging::LOCK_LOG_FILE,
                       logging::APPEND_TO_OLD_LOG_FILE);
  LOG(INFO) << "appended";
  logging::CloseLogFile();
  std::vector<std::string> lines = SplitLines(ReadFile(path));
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("earlier line", lines[0]);
  // "] " ends the header, so finding it right before the word shows that the message starts there.
  EXPECT_NE(std::string::npos, lines[1].find("] appended"));

  // The other lock and a fresh file.
  logging::InitLogging(path.c_str(), logging::LOG_ONLY_TO_FILE,
                       logging::DONT_LOCK_LOG_FILE, logging::DELETE_OLD_LOG_FILE);
  LOG(INFO) << "fresh";
  logging::CloseLogFile();
  lines = SplitLines(ReadFile(path));
  // One line proves that DELETE_OLD_LOG_FILE removed both earlier lines before the new record was
  // written.
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("] fresh"));
}

TEST_F(LoggingTest, ClosedLogFileReopensOnNextRecord) {
  const std::string path = Path("reopen.log");
  logging::InitLogging(path.c_str(), logging::LOG_ONLY_TO_FILE, logging::LOCK_LOG_FILE,
                       logging::DELETE_OLD_LOG_FILE);
  LOG(INFO) << "one";
  logging::CloseLogFile();
  // Removing the file makes a reopen visible. A logger still holding the old handle would write
  // "two" into the unlinked file, and nothing would exist under this path.
  ASSERT_EQ(0, unlink(path.c_str()));
  LOG(INFO) << "two";  // opens the file again, creating it
  logging::CloseLogFile();
  std::vector<std::string> lines = SplitLines(ReadFile(path));
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("] two"));
}

TEST_F(LoggingTest, UnopenableLogFileSkipsFileButKeepsStderr) {
  const std::string path = Path("no/such/dir/x.log");
  logging::InitLogging(path.c_str(), logging::LOG_TO_BOTH_FILE_AND_SYSTEM_DEBUG_LOG,
                       logging::LOCK_LOG_FILE, logging::DELETE_OLD_LOG_FILE);
  // The parent directories do not exist, so the open has to fail. The record below must still
  // reach standard error, and the logger must not create the directories.
  EXPECT_FALSE(logging::InitializeLogFileHandle());
  StderrCapture capture;
  LOG(INFO) << "still on stderr";
  EXPECT_NE(std::string::npos, capture.Finish().find("] still on stderr\n"));
  EXPECT_FALSE(FileExists(path));
}

TEST_F(LoggingTest, NullFileNameMeansDebugLogInWorkingDirectory) {
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof(cwd)) != NULL);
  // A null name stands for "debug.log" relative to the working directory, so the test moves into
  // its scratch directory first and returns afterwards.
  ASSERT_EQ(0, chdir(dir_.c_str()));
  logging::InitLogging(NULL, logging::LOG_ONLY_TO_FILE, logging::LOCK_LOG_FILE,
                       logging::DELETE_OLD_LOG_FILE);
  LOG(INFO) << "to the default file";
  // Closed while still inside the scratch directory, before the working directory changes back.
  logging::CloseLogFile();
  ASSERT_EQ(0, chdir(cwd));
  EXPECT_NE(std::string::npos,
            ReadFile(Path("debug.log")).find("] to the default file\n"));
}

// What a process with the load-time settings writes, after |setup| ran in a
// fresh working directory: a bit mask of kInfoOnStderr, kWarningOnStderr,
// kInfoInFile (the file being "debug.log"), kInfoToHandler.
enum { kInfoOnStderr = 1, kWarningOnStderr = 2, kInfoInFile = 4, kInfoToHandler = 8 };

int g_handled_info = 0;
// Counts INFO records only and returns false, so installing it does not change what is written.
// That is why the handler case still expects the warning on standard error.
bool CountingHandler(int severity, const std::string& /*str*/) {
  if (severity == logging::LOG_INFO) ++g_handled_info;
  return false;
}

// Returns the mask as a future exit status. The four bits reach at most 15, so 64 and 65 can stand
// for a failed preparation or clean-up without being mistaken for a result.
int RoutingAtLoad(void (*setup)()) {
  char tmpl[] = "/tmp/logging_defaultsXXXXXX";
  if (mkdtemp(tmpl) == NULL || chdir(tmpl) != 0) return 64;
  setup();
  StderrCapture capture;
  LOG(INFO) << "default info";
  LOG(WARNING) << "default warning";
  const std::string err = capture.Finish();
  logging::CloseLogFile();
  int seen = 0;
  // The colons tie the match to the severity field of the header; the message text "default info"
  // cannot satisfy it.
  if (err.find(":INFO:") != std::string::npos) seen |= kInfoOnStderr;
  if (err.find(":WARNING:") != std::string::npos) seen |= kWarningOnStderr;
  if (ReadFile("debug.log").find("] default info\n") != std::string::npos) seen |= kInfoInFile;
  if (g_handled_info > 0) seen |= kInfoToHandler;
  // The process ends without running destructors: clean up here.
  unlink("debug.log");
  // rmdir works only on an empty directory, so a file other than debug.log left behind turns the
  // result into 65 and fails the case.
  if (chdir("/") != 0 || rmdir(tmpl) != 0) return 65;
  return seen;
}

void NoSetup() {}
// Raising the flag to 0 asks for INFO on standard error without touching the minimum level.
void RaiseVerbosity() { FLAGS_v = 0; }
void ChooseInfo() { logging::SetMinLogLevel(logging::LOG_INFO); }
void ChooseWarning() { logging::SetMinLogLevel(logging::LOG_WARNING); }
// The null name puts debug.log in the directory that RoutingAtLoad has just entered, where it
// looks for it. The destination includes standard error, yet no level is chosen, so INFO should
// reach the file alone.
void LogFileToo() {
  logging::InitLogging(NULL, logging::LOG_TO_BOTH_FILE_AND_SYSTEM_DEBUG_LOG,
                       logging::LOCK_LOG_FILE, logging::DELETE_OLD_LOG_FILE);
}
void HandlerToo() { logging::SetLogMessageHandler(&CountingHandler); }

// Each case runs in a fresh process, so that no earlier test's settings
// apply: the library keeps INFO off standard error until the host asks for
// it, and drops nothing else.
TEST(LoggingDefaultsDeathTest, InfoStaysOffStderrUntilTheHostAsks) {
  // A level taken from the environment counts as a choice and would change the expected masks, so
  // the test is skipped.
  if (getenv(logging::kMinLogLevelEnvironmentVariable) != NULL) {
    GTEST_SKIP() << logging::kMinLogLevelEnvironmentVariable << " chooses the level";
  }
  // The threadsafe style runs the test program anew for the child, which therefore starts with
  // load-time settings. A plain fork would inherit whatever earlier tests had set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    void (*setup)();
    int seen;
  } kCases[] = {
      {"no setup", &NoSetup, kWarningOnStderr},
      {"verbose flag at 0", &RaiseVerbosity, kInfoOnStderr | kWarningOnStderr},
      {"minimum level INFO chosen", &ChooseInfo, kInfoOnStderr | kWarningOnStderr},
      {"minimum level WARNING chosen", &ChooseWarning, kWarningOnStderr},
      {"a log file as well", &LogFileToo, kWarningOnStderr | kInfoInFile},
      {"a message handler", &HandlerToo, kWarningOnStderr | kInfoToHandler},
  };
  for (const auto& c : kCases) {
    // The mask travels as the exit code: the log file case expects 2 | 4 = 6. The empty pattern
    // accepts any text on standard error.
    EXPECT_EXIT(_exit(RoutingAtLoad(c.setup)), ::testing::ExitedWithCode(c.seen), "")
        << c.what;
  }
  // No setup leaves the minimum level at 0: nothing is dropped.
  EXPECT_EXIT(_exit(logging::GetMinLogLevel()), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Filtering, levels and handlers

TEST_F(LoggingTest, FilterPrefixAppliesToMessageUpToWarning) {
  logging::SetLogFilterPrefix("keep");
  // The id puts "[bid:9] " between the header and the message, which shows that the prefix is
  // compared with the message itself and not with this field.
  logging::LogAdditionInfo::GetInstance()->AddBusinessIDByThread(9);
  StderrCapture capture;
  LOG(INFO) << "keep: starts with the prefix";
  LOG(INFO) << "drop: only contains keep";
  // Shorter than the prefix, so it cannot start with it and is dropped; "keeper" below starts with
  // all four letters and passes.
  LOG(WARNING) << "kee";
  LOG(WARNING) << "keeper";
  LOG(ERROR) << "errors are never filtered";
  logging::SetLogFilterPrefix(NULL);
  LOG(INFO) << "unfiltered again";
  std::string out = capture.Finish();
  std::vector<std::string> lines = SplitLines(out);
  // Of the six records, the two that do not start with "keep" are missing. The ERROR stays because
  // the filter reaches only up to WARNING.
  ASSERT_EQ(4u, lines.size()) << out;
  EXPECT_NE(std::string::npos, lines[0].find("] [bid:9] keep: starts with the prefix"));
  EXPECT_NE(std::string::npos, lines[1].find("] [bid:9] keeper"));
  EXPECT_NE(std::string::npos, lines[2].find("errors are never filtered"));
  EXPECT_NE(std::string::npos, lines[3].find("unfiltered again"));
}

TEST_F(LoggingTest, MinLogLevelDropsRecordsBeforeTheHandlerSeesThem) {
  logging::SetMinLogLevel(logging::LOG_ERROR);
  EXPECT_EQ(logging::LOG_ERROR, logging::GetMinLogLevel());
  logging::SetLogMessageHandler(&PassingHandler);
  StderrCapture capture;
  LOG(INFO) << "dropped info";
  LOG(WARNING) << "dropped warning";
  LOG(ERROR) << "kept error";
  std::string out = capture.Finish();
  // The handler accepts whatever it is given, so a count of one shows that the level test comes
  // before the handler.
  ASSERT_EQ(1u, seen_.size());
  EXPECT_NE(std::string::npos, seen_[0].find("] kept error\n"));
  EXPECT_EQ(seen_[0], out);  // the handler returned false: the record is written
}

TEST(MinLogLevelTest, ParsesSeverityNamesAndNumbersUpToFatal) {
  const struct {
    const char* text;
    int level;  // -1: refused
  } kCases[] = {
      {"INFO", 0}, {"warning", 1}, {"Error", 2}, {"error_report", 3}, {"FATAL", 4},
      {"0", 0},    {"1", 1},       {"4", 4},     {"5", -1},           {"-1", -1},
      {"10", -1},  {"", -1},       {"WARN", -1}, {" 1", -1},          {"1 ", -1},
      {NULL, -1},
  };
  for (const auto& c : kCases) {
    // 99 is not a valid level, so finding it afterwards proves that a refused text left the output
    // untouched. Entries such as "10", " 1" and "1 " check that the whole text must match, not
    // just one digit in it.
    int level = 99;
    EXPECT_EQ(c.level >= 0, logging::ParseMinLogLevel(c.text, &level))
        << (c.text ? c.text : "(null)");
    EXPECT_EQ(c.level >= 0 ? c.level : 99, level) << (c.text ? c.text : "(null)");
  }
}

TEST_F(LoggingTest, RecordCaptureSeesDroppedRecordsOfItsThreadOnly) {
  // Neither the minimum level nor a consuming handler hides a record from a
  // capture; a capture gets its own thread's records at its severity.
  logging::SetMinLogLevel(logging::LOG_FATAL);
  logging::SetLogMessageHandler(&ConsumingHandler);
  // Each capture has its own threshold. The minimum level is FATAL here, so the records below are
  // dropped for normal output and can only show up in a capture.
  logging::ScopedRecordCapture outer(logging::LOG_WARNING);
  LOG(INFO) << "below the capture";
  LOG(WARNING) << "first " << 1;
  {
    logging::ScopedRecordCapture inner(logging::LOG_ERROR);
    // Lost to both captures: the inner one is in charge but wants ERROR and up, and the record is
    // not handed on to the outer one.
    LOG(WARNING) << "below the inner capture";
    LOG(ERROR) << "inner";
    // A new thread has no capture of its own, so this record must not appear in the inner capture
    // of the thread that started it.
    std::thread other([] { LOG(ERROR) << "another thread"; });
    other.join();
    EXPECT_EQ(std::vector<std::string>{"inner"}, inner.messages());
  }
  PLOG(ERROR) << "after";
  ASSERT_EQ(2u, outer.messages().size());
  EXPECT_EQ("first 1", outer.messages()[0]);
  // rfind with position 0 is a starts-with test. The errno text after the colon is left open
  // because errno has no set value here.
  EXPECT_EQ(0u, outer.messages()[1].rfind("after: ", 0)) << outer.messages()[1];
  // The consuming handler was installed throughout but saw nothing, since the records fell below
  // the minimum level.
  EXPECT_TRUE(seen_.empty());
}

TEST_F(LoggingTest, FatalBelowMinLogLevelDoesNotStop) {
  // LOG_NUM_SEVERITIES is 5, one above FATAL, so even fatal records are dropped. Reaching the last
  // line of the test is itself the proof that neither statement stopped the process.
  logging::SetMinLogLevel(logging::LOG_NUM_SEVERITIES);
  StderrCapture capture;
  LOG(FATAL) << "ignored";
  CHECK(false) << "ignored too";
  EXPECT_EQ("", capture.Finish());
}

TEST_F(LoggingTest, ConsumingMessageHandlerSuppressesOutputAndFatalStop) {
  logging::SetLogMessageHandler(&ConsumingHandler);
  logging::SetLogReportHandler(&RecordingAssertHandler);  // must not run
  StderrCapture capture;
  LOG(ERROR_REPORT) << "report";
  CHECK_EQ(1, 2) << "consumed";
  EXPECT_EQ("", capture.Finish());
  // Two entries, one per statement: had the report handler run as well, it would have added a
  // third. Surviving the failed CHECK_EQ shows that consuming a fatal record also prevents the
  // stop.
  ASSERT_EQ(2u, seen_.size());
  EXPECT_NE(std::string::npos, seen_[0].find(":ERROR_REPORT:"));
  // A comparison check puts nothing between its closing bracket and the caller's text, whereas
  // CHECK adds ". ".
  EXPECT_NE(std::string::npos, seen_[1].find("Check failed: 1 == 2 (1 vs. 2)consumed\n"));
}

TEST_F(LoggingTest, ReportHandlerSeesErrorReportRecordsOnly) {
  logging::SetLogReportHandler(&RecordingAssertHandler);
  StderrCapture capture;
  LOG(ERROR) << "plain error";
  LOG(ERROR_REPORT) << "reported";
  std::string out = capture.Finish();
  ASSERT_EQ(1u, seen_.size());
  EXPECT_NE(std::string::npos, seen_[0].find(":ERROR_REPORT:"));
  EXPECT_NE(std::string::npos, seen_[0].find("] reported\n"));
  // The report handler must get the same text that is written, and the plain ERROR must not reach
  // it.
  EXPECT_NE(std::string::npos, out.find(seen_[0]));
}

// Kept out of line so that the function has a stack frame of its own and its name can appear in
// the backtrace.
__attribute__((noinline)) void CheckWithHandlerCaller(int* after) {
  CHECK(*after == 5) << "handled";
  *after = 1;  // runs because the assert handler returns
}

TEST_F(LoggingTest, AssertHandlerGetsFullTextAndProgramContinues) {
  logging::SetLogAssertHandler(&RecordingAssertHandler);
  // Starting at 0 makes the check in the helper fail. Only code after that check can set the value
  // to 1, so a 1 shows that execution went on.
  int after = 0;
  StderrCapture capture;
  CheckWithHandlerCaller(&after);
  std::string out = capture.Finish();
  EXPECT_EQ(1, after);
  ASSERT_EQ(1u, seen_.size());
  // Refers to an element of seen_. The second check below adds another element, which may move the
  // storage, so this reference must not be used after that.
  const std::string& text = seen_[0];
  EXPECT_NE(std::string::npos, text.find(":FATAL:"));
  EXPECT_NE(std::string::npos, text.find("] Check failed: *after == 5. handled\nBacktrace:\n"));
  EXPECT_NE(std::string::npos,
            text.find("\t(anonymous namespace)::CheckWithHandlerCaller(int*)"))
      << text;
  EXPECT_EQ(text, out);  // written to stderr as well

  // A comparison check runs its record once and then continues too.
  int evaluations = 0;
  // Operands are evaluated once and their values kept: ++evaluations gives 1, times 10 is 10, and
  // 10 < 3 fails. Printing "10 vs. 3" must not evaluate the expression again, or the counter would
  // read 2.
  CHECK_LT(++evaluations * 10, 3) << "once";
  EXPECT_EQ(1, evaluations);
  ASSERT_EQ(2u, seen_.size());
  EXPECT_NE(std::string::npos,
            seen_[1].find("Check failed: ++evaluations * 10 < 3 (10 vs. 3)once\n"));
}

// ---------------------------------------------------------------------------
// Statement forms

int Bump(int* counter) { return ++*counter; }

TEST_F(LoggingTest, VerboseRecordsFollowFlagV) {
  const struct {
    int v;
    int level;
    bool shown;
  } kCases[] = {
      {-1, 0, false}, {-1, 2, false}, {1, 2, false}, {2, 2, true}, {7, 2, true}, {6, 7, false},
  };
  for (const auto& c : kCases) {
    FLAGS_v = c.v;
    int evaluated = 0;
    StderrCapture capture;
    // Bump is a side effect inside the streamed expression, so the counter shows whether the
    // expression ran at all, not merely whether its output was hidden.
    VLOG(c.level) << "verbose " << Bump(&evaluated);
    std::string out = capture.Finish();
    EXPECT_EQ(c.shown, out.find(":INFO:") != std::string::npos) << c.v << " " << c.level;
    EXPECT_EQ(c.shown ? 1 : 0, evaluated) << c.v << " " << c.level;
    EXPECT_EQ(c.shown, VLOG_IS_ON(c.level));
  }
}

TEST_F(LoggingTest, ConditionalFormsEvaluateStreamOnlyWhenTaken) {
  int evaluated = 0;
  StderrCapture capture;
  LOG_IF(WARNING, false) << Bump(&evaluated);
  PLOG_IF(ERROR, false) << Bump(&evaluated);
  CHECK(true) << Bump(&evaluated);
  CHECK_EQ(2, 2) << Bump(&evaluated);
  // Switches level 3 on, so that the false condition alone is what keeps the next record out.
  FLAGS_v = 3;
  VLOG_IF(3, false) << Bump(&evaluated);
  EXPECT_EQ(0, evaluated);
  LOG_IF(WARNING, true) << "taken " << Bump(&evaluated);
  VLOG_IF(3, true) << "taken " << Bump(&evaluated);
  // The two taken forms raise the counter to 1 and then 2, which is why "taken 2" is expected
  // below.
  EXPECT_EQ(2, evaluated);
  std::string out = capture.Finish();
  EXPECT_NE(std::string::npos, out.find(":WARNING:"));
  EXPECT_NE(std::string::npos, out.find("] taken 2\n"));

  // The macros are statements that an if/else can hold without braces.
  int branch = 0;
  // The counter is 2 here, so both else branches must run and bring branch from 0 to 1 to 2. If a
  // macro expanded to an open if, the else would attach to it and be skipped along with the outer
  // branch.
  if (evaluated == 0)
    CHECK_EQ(1, 2);
  else
    branch = 1;
  if (evaluated == 0)
    LOG_IF(ERROR, true) << "not here";
  else
    branch += 1;
  EXPECT_EQ(2, branch);
}

TEST_F(LoggingTest, ComparisonCheckTexts) {
  const std::vector<int> three(3);
  struct Case {
    std::string* result;
    const char* text;  // null: the comparison holds
  };
  // The last row matters for mixed signs: 18446744073709551615 is what -1 becomes when converted
  // to uint64_t, so a plain != would call them equal. CompareMixedSign sees the negative right
  // side and returns 1, so the values differ and the result is null.
  Case cases[] = {
      {logging::CheckEQImpl(1, 2, "a == b"), "a == b (1 vs. 2)"},
      {logging::CheckEQImpl(2, 2, "a == b"), NULL},
      {logging::CheckNEImpl(4, 4, "a != b"), "a != b (4 vs. 4)"},
      {logging::CheckLTImpl(10, 3, "x < y"), "x < y (10 vs. 3)"},
      {logging::CheckLTImpl(3, 10, "x < y"), NULL},
      {logging::CheckLEImpl(3, 3, "x <= y"), NULL},
      {logging::CheckLEImpl(4, 3, "x <= y"), "x <= y (4 vs. 3)"},
      {logging::CheckGTImpl(3, 3, "x > y"), "x > y (3 vs. 3)"},
      {logging::CheckGEImpl(2, 3, "x >= y"), "x >= y (2 vs. 3)"},
      {logging::CheckEQImpl(std::string("ab"), "ac", "s == t"), "s == t (ab vs. ac)"},
      // Mixed signedness compares values: -1 is below every size.
      {logging::CheckLTImpl(-1, three.size(), "i < n"), NULL},
      {logging::CheckGEImpl(-1, three.size(), "i >= n"), "i >= n (-1 vs. 3)"},
      {logging::CheckEQImpl(three.size(), 3, "n == 3"), NULL},
      {logging::CheckNEImpl(uint64_t{18446744073709551615u}, -1, "u != -1"), NULL},
  };
  for (const Case& c : cases) {
    // Takes ownership of the string made in the table and frees it at the end of the round.
    logging::CheckOpString result(c.result);
    if (c.text == NULL) {
      // The streamed part is evaluated only if the expectation fails, that is, when str_ is not
      // null, so the dereference does not happen for a passed check.
      EXPECT_FALSE(result) << *result.str_;
    } else {
      ASSERT_TRUE(result) << c.text;
      EXPECT_EQ(c.text, *result.str_);
    }
  }
}

TEST_F(LoggingTest, ErrnoFormAppendsErrorTextOfErrnoAtStart) {
  logging::SetLogItems(false, false, false, false, false);
  StderrCapture capture;
  errno = ENOENT;
  // The errno value is read when the record is constructed, before the streamed operand overwrites
  // it with EACCES, so the text must be that of ENOENT. The next line works out this line's number
  // as __LINE__ - 1, so nothing may be inserted between the two.
  PLOG(WARNING) << "open x" << (errno = EACCES, "");
  EXPECT_EQ(std::string("[WARNING:") + __FILE__ + "(" + std::to_string(__LINE__ - 1) +
                ")] open x: No such file or directory\n",
            capture.Finish());
}

class Widget {
 public:
  // The unnamed parameter and the const qualifier are there to show up in the printed signature; a
  // bare function name would not contain them.
  void Method(int) const { NOTIMPLEMENTED(); }
};

// The expected text uses GCC's spelling of an unnamed namespace, "{anonymous}"; other compilers
// may word __PRETTY_FUNCTION__ differently.
TEST_F(LoggingTest, NotImplementedNamesTheFullSignature) {
  StderrCapture capture;
  Widget().Method(1);
  std::string out = capture.Finish();
  EXPECT_NE(std::string::npos, out.find(":ERROR:"));
  EXPECT_NE(std::string::npos,
            out.find("] Not implemented reached in void {anonymous}::Widget::Method(int) const\n"))
      << out;
}

TEST_F(LoggingTest, InitLoggingEnablesDcheckFlag) {
  // Cleared first so that a true value afterwards can only come from InitLogging.
  logging::g_enable_dcheck = false;
  logging::InitLogging("x.log", logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG,
                       logging::LOCK_LOG_FILE, logging::APPEND_TO_OLD_LOG_FILE);
  EXPECT_TRUE(logging::g_enable_dcheck);
}

// ---------------------------------------------------------------------------
// RawLog

TEST_F(LoggingTest, RawLogWritesOneLine) {
  // A newline is added only if the last character is not one already, so the newline inside
  // "two\nlines" does not count. An empty message writes nothing at all, not even a newline.
  const struct {
    int level;
    const char* message;
    const char* written;
  } kCases[] = {
      {logging::LOG_INFO, "no newline", "no newline\n"},
      {logging::LOG_WARNING, "has newline\n", "has newline\n"},
      {logging::LOG_ERROR, "", ""},
      {logging::LOG_ERROR, "two\nlines", "two\nlines\n"},
  };
  for (const auto& c : kCases) {
    StderrCapture capture;
    logging::RawLog(c.level, c.message);
    EXPECT_EQ(c.written, capture.Finish());
  }
  // Below FATAL, the minimum level applies to raw messages too.
  logging::SetMinLogLevel(logging::LOG_ERROR);
  StderrCapture capture;
  logging::RawLog(logging::LOG_WARNING, "below the minimum");
  EXPECT_EQ("", capture.Finish());
}

// ---------------------------------------------------------------------------
// Business id and concurrency

TEST_F(LoggingTest, BusinessIdIsPerThreadConcurrent) {
  // The handler keeps the records in memory under a lock, so output of the two threads is neither
  // mixed nor sent to standard error.
  logging::SetLogMessageHandler(&ConsumingHandler);
  for (bool enabled : {true, false}) {
    FLAGS_enable_addition_info_business_id = enabled;
    seen_.clear();
    std::thread a([] {
      logging::LogAdditionInfo::GetInstance()->AddBusinessIDByThread(42);
      LOG(INFO) << "from A";
      logging::LogAdditionInfo::GetInstance()->RemoveBusinessIDByThread();
      LOG(INFO) << "from A, removed";
    });
    std::thread b([] { LOG(INFO) << "from B"; });
    a.join();
    b.join();
    // Two records from the first thread and one from the second, in an order that is not fixed;
    // the loop therefore recognises them by content.
    ASSERT_EQ(3u, seen_.size());
    for (const std::string& rec : seen_) {
      bool tagged = rec.find(")] [bid:42] from A\n") != std::string::npos;
      // The trailing newline separates "from A" from "from A, removed". With the flag on, just the
      // first may carry the id; with it off, none may.
      EXPECT_EQ(enabled && rec.find("from A\n") != std::string::npos, tagged) << rec;
      if (!tagged) {
        EXPECT_EQ(std::string::npos, rec.find("[bid:")) << rec;
      }
    }
  }
}

TEST_F(LoggingTest, ConcurrentFileWritesStayWhole) {
  const int kThreads = 4;
  const int kRecords = 200;
  for (logging::LogLockingState lock : {logging::LOCK_LOG_FILE, logging::DONT_LOCK_LOG_FILE}) {
    const std::string path = Path("concurrent.log");
    // Opens and empties the file, which gives each lock mode a fresh start. The close that follows
    // is what leaves the first open to the threads.
    logging::InitLogging(path.c_str(), logging::LOG_ONLY_TO_FILE, lock,
                         logging::DELETE_OLD_LOG_FILE);
    // The threads race to open the file.
    logging::CloseLogFile();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value, since the loop variable goes on changing while the
      // threads run.
      threads.emplace_back([t] {
        for (int i = 0; i < kRecords; ++i) LOG(INFO) << "thread " << t << " record " << i;
      });
    }
    for (std::thread& th : threads) th.join();
    logging::CloseLogFile();
    std::vector<std::string> lines = SplitLines(ReadFile(path));
    // 4 threads with 200 records each must give 800 lines; a lost record, or two run together,
    // changes the count.
    ASSERT_EQ(static_cast<size_t>(kThreads * kRecords), lines.size());
    // Holds the next record number expected from each thread.
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
      size_t at = line.find("] thread ");
      ASSERT_NE(std::string::npos, at) << line;
      int t = -1, i = -1;
      // Parsing starts at the end of the header, so digits in the header or the file name cannot
      // be taken for the numbers.
      ASSERT_EQ(2, sscanf(line.c_str() + at, "] thread %d record %d", &t, &i)) << line;
      // Checked before t is used as an index into next.
      ASSERT_TRUE(t >= 0 && t < kThreads) << line;
      // Lines of different threads may alternate freely, but within one thread the numbers must
      // run 0, 1, 2 and so on without a gap.
      EXPECT_EQ(next[t]++, i) << line;  // each thread's records in order
    }
  }
}

// ---------------------------------------------------------------------------
// Fatal records

__attribute__((noinline)) void FailingComparison(int value) {
  CHECK_LT(value, 3) << "from the comparison";
  asm volatile("");  // keeps the call from being a tail call
}

// A second out-of-line function gives the trace two known neighbouring frames, so their order can
// be checked.
__attribute__((noinline)) void CallerOfFailingComparison() {
  FailingComparison(10);
  asm volatile("");
}

TEST(LoggingDeathTest, FailedCheckLogsTraceAndStopsBySigtrap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The value 10 fails the comparison with 3. Other frames may come first in the trace, but then
  // the two functions must follow each other directly, innermost first, each with a hexadecimal
  // address.
  EXPECT_EXIT(CallerOfFailingComparison(), ::testing::KilledBySignal(SIGTRAP),
              ":FATAL:[^\n]*\\] Check failed: value < 3 \\(10 vs\\. 3\\)from the comparison\n"
              "Backtrace:\n"
              "(\t[^\n]*\n)*"
              // The compiler may name a specialised copy "[clone ...]".
              "\t\\(anonymous namespace\\)::FailingComparison\\(int\\)( \\[clone [^]]*\\])? "
              "\\[0x[0-9a-f]+\\]\n"
              "\t\\(anonymous namespace\\)::CallerOfFailingComparison\\(\\) \\[0x[0-9a-f]+\\]\n");
}

TEST(LoggingDeathTest, FatalFormsStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child process; the pattern is matched against what the child wrote
  // to standard error.
  EXPECT_EXIT(LOG(FATAL) << "plain fatal", ::testing::KilledBySignal(SIGTRAP),
              ":FATAL:[^\n]*\\] plain fatal\nBacktrace:\n");
  // Shows the ". " that CHECK places between the condition's text and the caller's message.
  EXPECT_EXIT(CHECK(1 + 1 == 3) << "not implemented.", ::testing::KilledBySignal(SIGTRAP),
              "\\] Check failed: 1 \\+ 1 == 3\\. not implemented\\.\n");
  EXPECT_EXIT(
      {
        errno = EBADF;
        PCHECK(false) << "closing";
      },
      ::testing::KilledBySignal(SIGTRAP),
      "\\] Check failed: false\\. closing: Bad file descriptor\n");
  EXPECT_EXIT(
      {
        errno = ENOSPC;
        PLOG(DFATAL) << "debug fatal";
      },
      ::testing::KilledBySignal(SIGTRAP),
      ":FATAL:[^\n]*\\] debug fatal: No space left on device\n");
  // The pattern ends right after the message, so neither a header nor a backtrace may accompany a
  // raw record.
  EXPECT_EXIT(logging::RawLog(logging::LOG_FATAL, "raw fatal"),
              ::testing::KilledBySignal(SIGTRAP), "(^|\n)raw fatal\n$");
  // A fatal raw record breaks even when its text is filtered out by level.
  EXPECT_EXIT(
      {
        logging::RawLog(logging::LOG_INFO, "marker");
        logging::SetMinLogLevel(logging::LOG_NUM_SEVERITIES);
        logging::RawLog(logging::LOG_FATAL, "not written");
      },
      ::testing::KilledBySignal(SIGTRAP), "(^|\n)marker\n$");
}

// Simply returns, so a SIGTRAP delivered to it would let the program carry on after the
// breakpoint.
void IgnoreSigtrap(int) {}

// If the installed handler could swallow the signal, the child would reach _exit(0) and the
// expected death by SIGTRAP would not be reported.
TEST(LoggingDeathTest, FatalStopsEvenWhenProgramHandlesSigtrap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGTRAP, &IgnoreSigtrap);
        LOG(FATAL) << "must stop";
        _exit(0);
      },
      ::testing::KilledBySignal(SIGTRAP), "must stop");
}

#ifndef NDEBUG
TEST(LoggingDeathTest, DebugChecksStopInDebugBuilds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(DCHECK_EQ(1, 2), ::testing::KilledBySignal(SIGTRAP),
              "Check failed: 1 == 2 \\(1 vs\\. 2\\)");
  // NOTREACHED is a debug check on the constant false, hence the condition text "false".
  EXPECT_EXIT(NOTREACHED(), ::testing::KilledBySignal(SIGTRAP), "Check failed: false\\. ");
}
#else
TEST(LoggingReleaseTest, DebugChecksAreNotEvaluatedInReleaseBuilds) {
  // Bump would return 1 here, so both debug checks would fail and stop the process if they were
  // evaluated. The counter staying at 0 covers the DLOG operand as well, and getting past
  // NOTREACHED shows that it does nothing in such builds.
  int evaluated = 0;
  DCHECK(Bump(&evaluated) == 0);
  DCHECK_EQ(Bump(&evaluated), 0);
  DLOG(ERROR) << Bump(&evaluated);
  NOTREACHED();
  EXPECT_EQ(0, evaluated);
}
#endif

}  // namespace
