#include "file/sstable/internal/intermediate_tables.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/logging.h"
#include "base/string_util.h"
#include "file/sstable/internal/sstable_builder.h"
#include "file/sstable/public/sstable_builder.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"
#include "testing/sstable_test_util.h"

namespace file {
namespace sstable {
namespace {

using sstable_test::ListDir;
using sstable_test::TempDir;
using testing_support::LogCapture;

const char kTime[] = "20240229235960999";

TEST(IntermediateOwnerPidTest, ReadsThePidOfIntermediateNamesOnly) {
  struct Case {
    std::string rest;
    int64_t pid;
  };
  const Case cases[] = {
      {std::string("_data_out.sst_") + kTime + "12345", 12345},
      {std::string("_data_out.sst_") + kTime + "00042", 42},
      {std::string("_d_out-00003-of-00016_") + kTime + "4194304", 4194304},
      // Pids have five digits at least and stay below 2^22.
      {std::string("_data_out.sst_") + kTime + "1234", -1},
      {std::string("_data_out.sst_") + kTime + "4194305", -1},
      {std::string("_data_out.sst_") + kTime + "00000", -1},
      {std::string("_data_out.sst_") + kTime + "12345678", -1},
      // Not a time: month 13; a letter; no final path before the time.
      {"_data_out.sst_2024130100000000012345", -1},
      {std::string("_data_out.sst_") + kTime + "1234x", -1},
      {std::string("_") + kTime + "12345", -1},
      {std::string(kTime) + "12345", -1},
      {".owner.1000.12345", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.pid, IntermediateOwnerPid(c.rest)) << c.rest;
}

class StaleIntermediatesTest : public ::testing::Test {
 protected:
  StaleIntermediatesTest() : prefix_(dir_.File("run")) {
    FLAGS_tmp_dir_and_prefix = prefix_;
    FLAGS_codec = "none";
  }

  static SSTableBuildOption Option(const std::string& path) {
    SSTableBuildOption option;
    option.SetPath(path);
    return option;
  }

  // Creates an empty file named as an intermediate of |pid|.
  std::string Plant(pid_t pid, const std::string& table = "_x") const {
    const std::string path =
        prefix_ + table + "_" + kTime + base::StringPrintf("%05d", static_cast<int>(pid));
    EXPECT_TRUE(sstable_test::WriteWholeFile(path, "")) << path;
    return path;
  }

  // The pid of a process that has ended.
  static pid_t ExitedChild() {
    fflush(NULL);
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, NULL, 0);
    return pid;
  }

  std::string OwnerFile(pid_t pid) const { return IntermediateOwnerFile(prefix_, geteuid(), pid); }

  // Runs a build in a child that writes two intermediate tables, starts a
  // third and is then killed; returns the child's pid.
  pid_t KilledBuild(const std::string& path) const {
    fflush(NULL);
    const pid_t pid = fork();
    if (pid == 0) {
      CompositedSingleSSTableBuilder builder(Option(path), 10);
      for (int i = 0; i < 4; ++i) builder.Add("key" + std::to_string(i), "value");
      raise(SIGKILL);
      _exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    return pid;
  }

  base::FlagSaver flag_saver_;
  TempDir dir_;
  const std::string prefix_;
};

TEST_F(StaleIntermediatesTest, ALaterBuildRemovesWhatAKilledBuildLeft) {
  const pid_t dead = KilledBuild(dir_.File("out.sst"));
  // Two written batches, the batch being filled, and the owner file.
  std::vector<std::string> left = ListDir(dir_.path());
  ASSERT_EQ(4u, left.size());
  EXPECT_NE(left.end(), std::find(left.begin(), left.end(),
                                  "run" + IntermediateOwnerFile("", geteuid(), dead)));
  // Other names under the prefix stay, and so does a directory.
  const std::vector<std::string> kept = {"run_notes.txt", "run.owner.x.1"};
  for (const std::string& name : kept) {
    ASSERT_TRUE(sstable_test::WriteWholeFile(dir_.File(name), "mine"));
  }
  ASSERT_EQ(0, mkdir((prefix_ + "_d_" + kTime + "00077").c_str(), 0700));

  LogCapture capture;
  {
    CompositedSingleSSTableBuilder later(Option(dir_.File("later.sst")), 10);
    ASSERT_TRUE(later.Add("k", "v"));
    ASSERT_TRUE(later.Flush());
  }
  EXPECT_TRUE(capture.Contains(
      logging::LOG_WARNING,
      "removed 3 intermediate tables under " + prefix_ + " left by builds whose process is gone"));
  left = ListDir(dir_.path());
  const std::vector<std::string> expected = {
      "later.sst", "run.owner.x.1", std::string("run_d_") + kTime + "00077", "run_notes.txt"};
  EXPECT_EQ(expected, left);
  // Nothing more to do.
  EXPECT_EQ(0, CompositedSingleSSTableBuilder::RemoveStaleIntermediates());
}

TEST_F(StaleIntermediatesTest, TablesOfALiveBuildStay) {
  int ready[2];
  int finish[2];
  ASSERT_EQ(0, pipe(ready));
  ASSERT_EQ(0, pipe(finish));
  fflush(NULL);
  const pid_t pid = fork();
  if (pid == 0) {
    CompositedSingleSSTableBuilder builder(Option(dir_.File("live.sst")), 10);
    for (int i = 0; i < 4; ++i) builder.Add("key" + std::to_string(i), "value");
    char c = 'r';
    if (write(ready[1], &c, 1) != 1 || read(finish[0], &c, 1) != 1) _exit(2);
    _exit(builder.Flush() ? 0 : 1);
  }
  char c;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  const std::vector<std::string> during = ListDir(dir_.path());
  ASSERT_EQ(4u, during.size());
  // Whether swept directly or by a build of this process, they stay.
  EXPECT_EQ(0, RemoveStaleIntermediates(prefix_));
  {
    CompositedSingleSSTableBuilder other(Option(dir_.File("other.sst")), 10);
    ASSERT_TRUE(other.Add("k", "v"));
    ASSERT_TRUE(other.Flush());
  }
  std::vector<std::string> expected = during;
  expected.push_back("other.sst");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, ListDir(dir_.path()));
  // The live build finishes unharmed.
  ASSERT_EQ(1, write(finish[1], "f", 1));
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ((std::vector<std::string>{"live.sst", "other.sst"}), ListDir(dir_.path()));
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) close(fd);
}

TEST_F(StaleIntermediatesTest, TheOwnerLockDecidesNotThePid) {
  // A pid that runs (this test's parent) but whose owner file nobody holds:
  // a reused pid. Its tables are stale.
  const pid_t running = getppid();
  const std::string reused = Plant(running, "_reused");
  ASSERT_TRUE(sstable_test::WriteWholeFile(OwnerFile(running), ""));
  // Without an owner file (tables of a build that took no lock), the pid
  // decides: kept while a process of that pid runs.
  const std::string unlocked_live = Plant(1, "_legacy");
  const pid_t gone = ExitedChild();
  Plant(gone, "_legacy");
  // An owner file alone, of a process that is gone, goes too.
  ASSERT_TRUE(sstable_test::WriteWholeFile(OwnerFile(ExitedChild()), ""));
  // This process's own tables are never touched.
  const std::string own = Plant(getpid(), "_own");

  EXPECT_EQ(2, RemoveStaleIntermediates(prefix_));
  std::vector<std::string> expected = {own.substr(dir_.path().size() + 1),
                                       unlocked_live.substr(dir_.path().size() + 1)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, ListDir(dir_.path()));
}

TEST_F(StaleIntermediatesTest, BuildersOfOneProcessShareOneOwnerFile) {
  const std::string owner = OwnerFile(getpid());
  struct stat st;
  std::unique_ptr<CompositedSingleSSTableBuilder> a(
      new CompositedSingleSSTableBuilder(Option(dir_.File("a.sst")), 10));
  {
    ShardingSSTableBuilder b(
        3,
        [&]() {
          SSTableBuildOption option = Option(dir_.File("b"));
          option.SetShardingPolicy("FingerprintSharding");
          return option;
        }(),
        10);
    ASSERT_EQ(0, lstat(owner.c_str(), &st));
    ASSERT_TRUE(b.Add("k", "v"));
    ASSERT_TRUE(b.Flush());
  }
  // Still held for |a|; gone with the last owner.
  EXPECT_EQ(0, lstat(owner.c_str(), &st));
  ASSERT_TRUE(a->Add("k", "v"));
  ASSERT_TRUE(a->Flush());
  EXPECT_NE(0, lstat(owner.c_str(), &st));
  a.reset();
  EXPECT_NE(0, lstat(owner.c_str(), &st));
}

}  // namespace
}  // namespace sstable
}  // namespace file
