/*
 * Tests debugger detection by making the test process trace a forked child. RunTraced resumes the
 * child at each stop and counts breakpoint traps, while the child's exit status carries its own
 * verdict back. Tests that need tracing skip themselves when the system forbids it; the others
 * check the behaviour without a tracer.
 */
#include "base/debug_util.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/logging.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"

namespace {

// Exit status reserved for a refused trace request; the child functions here return only 0, 1 or
// 7, so it cannot be mistaken for a result.
const int kNoPtrace = 99;

// Runs |child| in a forked process that has made this process its tracer,
// resuming it (without a signal) each time it stops. Returns the child's
// wait status and the number of SIGTRAP stops seen.
template <typename F>
int RunTraced(F child, int* trap_stops) {
  *trap_stops = 0;
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDERR_FILENO);  // keep test output clean
    if (ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0) _exit(kNoPtrace);
    // Leaves with _exit so that the child does not run the exit handlers and stream flushes
    // inherited from the test program.
    _exit(child());
  }
  int status = 0;
  // The loop ends when the child exits or is killed, since neither counts as stopped.
  while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    if (WSTOPSIG(status) == SIGTRAP) ++*trap_stops;
    ptrace(PTRACE_CONT, pid, NULL, NULL);
  }
  return status;
}

TEST(DebugUtilTest, UntracedProcessIsNotBeingDebugged) {
  EXPECT_FALSE(DebugUtil::BeingDebugged());
}

TEST(DebugUtilTest, TracedProcessIsBeingDebugged) {
  int traps = 0;
  int status = RunTraced([] { return DebugUtil::BeingDebugged() ? 0 : 1; }, &traps);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoPtrace) GTEST_SKIP() << "ptrace not permitted here";
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(0, traps);
}

// The break, the fatal record and the failed CHECK_EQ each trap once, giving 3 stops; exit status
// 7 proves that execution passed all of them.
TEST(DebugUtilTest, BreakAndFatalRecordReturnWhenTheDebuggerResumes) {
  int traps = 0;
  int status = RunTraced(
      [] {
        DebugUtil::BreakDebugger();
        LOG(FATAL) << "under a debugger";
        CHECK_EQ(1, 2);
        return 7;
      },
      &traps);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoPtrace) GTEST_SKIP() << "ptrace not permitted here";
  EXPECT_EQ(7, WEXITSTATUS(status));
  EXPECT_EQ(3, traps);
}

TEST(DebugUtilTest, WaitForDebuggerWithoutOne) {
  // Zero seconds polls nothing; one second gives up after its ten polls.
  EXPECT_FALSE(DebugUtil::WaitForDebugger(0, false));
  EXPECT_FALSE(DebugUtil::WaitForDebugger(1, false));
}

TEST(DebugUtilTest, WaitForDebuggerFindsTheTracerAndBreaksUnlessSilent) {
  for (bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent" : "not silent");
    int traps = 0;
    const int status = RunTraced(
        [silent] { return DebugUtil::WaitForDebugger(1, silent) ? 0 : 1; }, &traps);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoPtrace) GTEST_SKIP() << "ptrace not permitted here";
    EXPECT_EQ(0, WEXITSTATUS(status));
    // Detection succeeds both times, so only the trap count tells the silent run from the other.
    EXPECT_EQ(silent ? 0 : 1, traps);
  }
}

TEST(DebugUtilTest, SpawnDebuggerIsReportedAsNotImplemented) {
  testing_support::LogCapture capture;
  EXPECT_FALSE(DebugUtil::SpawnDebuggerOnProcess(1234));
  EXPECT_TRUE(capture.Contains(logging::LOG_ERROR,
                               "Not implemented reached in static bool "
                               "DebugUtil::SpawnDebuggerOnProcess(unsigned int)"));
}

TEST(DebugUtilDeathTest, BreakWithoutDebuggerEndsBySigtrap) {
  // The threadsafe style re-executes the test binary for the child instead of continuing from a
  // plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(DebugUtil::BreakDebugger(), ::testing::KilledBySignal(SIGTRAP), "");
}

}  // namespace
