#include "tools/sstable/signal_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "testing/sstable_test_util.h"

namespace sstable_tool {
namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

void Touch(const std::string& path) {
  std::ofstream(path.c_str()) << "x";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path.c_str());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs |body| in a child process whose standard error goes to |err_path|;
// returns its wait status. The child exits 0 when |body| returns.
int RunChild(const std::string& err_path, const std::function<void()>& body) {
  fflush(NULL);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(3);
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

class SignalCleanupTest : public testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }

  sstable_test::TempDir dir_;
};

// Each signal removes exactly the files that are the process's own, writes
// the message and ends the process by that signal.
TEST_F(SignalCleanupTest, ASignalRemovesOwnFilesAndEndsByIt) {
  const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
  for (int signal_number : kSignals) {
    SCOPED_TRACE(signal_number);
    // An older file where a new one would go, and a temporary file of
    // another writer: neither is this process's to remove.
    Touch(File("old.sst"));
    Touch(File("replaced.sst"));
    Touch(File("other.sstmp"));
    const int status = RunChild(File("err"), [&] {
      Touch(File("created"));
      SignalCleanup cleanup;
      cleanup.AddCreatedFile(File("created"));
      cleanup.AddCreatedFile(File("never-made"));
      cleanup.AddHeldFile(File("held.sstmp"));
      cleanup.AddHeldFile(File("other.sstmp"));
      cleanup.AddNewFile(File("new.sst"));
      cleanup.AddNewFile(File("old.sst"));
      cleanup.AddNewFile(File("replaced.sst"));
      cleanup.SetMessage("sstable: out: interrupted\n");
      cleanup.Arm();
      // Made while armed, as a builder's Flush makes them.
      const int held = open(File("held.sstmp").c_str(), O_RDWR | O_CREAT, 0600);
      if (held < 0) _exit(4);
      Touch(File("new.sst"));
      Touch(File("replacement"));
      if (rename(File("replacement").c_str(), File("replaced.sst").c_str()) != 0) _exit(4);
      raise(signal_number);
      _exit(5);  // not reached
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(signal_number, WTERMSIG(status));
    EXPECT_EQ("sstable: out: interrupted\n", ReadAll(File("err")));
    EXPECT_FALSE(Exists(File("created")));
    EXPECT_FALSE(Exists(File("held.sstmp")));
    EXPECT_FALSE(Exists(File("new.sst")));
    EXPECT_FALSE(Exists(File("replaced.sst")));
    EXPECT_TRUE(Exists(File("old.sst")));
    EXPECT_TRUE(Exists(File("other.sstmp")));
  }
}

// A signal blocked across the hand-over waits for the handler; after Disarm
// the action from before Arm applies again.
TEST_F(SignalCleanupTest, BlockedSignalWaitsAndDisarmRestores) {
  int status = RunChild(File("err"), [&] {
    Touch(File("created"));
    SignalCleanup cleanup;
    cleanup.AddCreatedFile(File("created"));
    SignalBlock block;
    raise(SIGTERM);  // waits: nothing handles it yet
    if (!Exists(File("created"))) _exit(4);
    cleanup.Arm();
    block.Release();
    _exit(5);  // not reached
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(SIGTERM, WTERMSIG(status));
  EXPECT_FALSE(Exists(File("created")));

  status = RunChild(File("err"), [&] {
    Touch(File("created"));
    signal(SIGHUP, SIG_IGN);
    SignalCleanup cleanup;
    cleanup.AddCreatedFile(File("created"));
    cleanup.Arm();
    cleanup.Disarm();
    raise(SIGHUP);  // ignored, as before Arm
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_TRUE(Exists(File("created")));
  EXPECT_EQ("", ReadAll(File("err")));
}

}  // namespace
}  // namespace sstable_tool
