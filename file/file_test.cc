/*
 * Checks the whole-file helpers of File: reading and writing strings, creating, deleting and
 * listing directories, splitting paths and making temporary names. The tests that touch the disk
 * work below a TempDir of their own, while the path tests only compare strings. Failures come back
 * as false, in several cases with the reason in the error log, so a LogCapture has to exist before
 * the failing call. The OrDie variants end the process and are run as death tests. The tests of
 * temporary names depend on the clock and the process id, and are written to hold even if a
 * millisecond passes between two calls.
 */
#include "file/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/string_util.h"
#include "base/time.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"
#include "testing/sstable_test_util.h"

namespace file {
namespace {

using sstable_test::TempDir;
using testing_support::LogCapture;

TEST(FileTest, ReadFileToStringAppends) {
  TempDir dir;
  const std::string path = dir.File("data");
  std::string big(10000, 'x');  // more than one read chunk
  // The marks sit on either side of offset 4096, so a byte lost, doubled or swapped at that block
  // boundary changes the result.
  big[4095] = 'A';
  big[4096] = 'B';
  ASSERT_TRUE(File::WriteStringToFile(big, path));

  std::string out = "prefix:";
  EXPECT_TRUE(File::ReadFileToString(path, &out));
  EXPECT_EQ("prefix:" + big, out);

  const std::string empty = dir.File("empty");
  ASSERT_TRUE(File::WriteStringToFile("", empty));
  // An empty file is a success that adds nothing, so an unchanged output does not mean that the
  // read failed.
  out = "kept";
  EXPECT_TRUE(File::ReadFileToString(empty, &out));
  EXPECT_EQ("kept", out);
}

TEST(FileTest, ReadMissingFileLogsTheOpenFailure) {
  TempDir dir;
  const std::string path = dir.File("missing");
  LogCapture capture;
  std::string out = "kept";
  EXPECT_FALSE(File::ReadFileToString(path, &out));
  EXPECT_EQ("kept", out);
  // The logged line holds the call with its path and mode, followed by the status text. The output
  // above is untouched because the open fails before anything is read.
  EXPECT_TRUE(capture.Contains(logging::LOG_ERROR, "FileBase::Open(\"" + path +
                                                       "\", \"FileBase::kRead\"): IO error : path " +
                                                       path + " with mode r"));
}

TEST(FileDeathTest, ReadFileToStringOrDie) {
  // The open fails before any data is delivered, so NULL will do as the output here. The expected
  // text is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(File::ReadFileToStringOrDie("/nonexistent/x", NULL),
               "Check failed: ReadFileToString\\(name, output\\). Could not read: /nonexistent/x");
}

TEST(FileTest, WriteTruncatesAndAppendExtends) {
  TempDir dir;
  const std::string path = dir.File("f");
  EXPECT_TRUE(File::WriteStringToFile("hello world", path));
  // The second text is shorter on purpose: without truncation the file would hold "byelo world".
  EXPECT_TRUE(File::WriteStringToFile("bye", path));
  std::string out;
  EXPECT_TRUE(File::ReadFileToString(path, &out));
  EXPECT_EQ("bye", out);

  EXPECT_TRUE(File::AppendStringToFile("!", path));
  EXPECT_TRUE(File::AppendStringToFile("", path));
  // Needed because ReadFileToString appends; without it the result would be "byebye!".
  out.clear();
  File::ReadFileToString(path, &out);
  EXPECT_EQ("bye!", out);

  // An empty write truncates to zero bytes.
  EXPECT_TRUE(File::WriteStringToFile("", path));
  // Starts at a wrong value, so the 0 below must have been stored by the call.
  size_t size = 99;
  EXPECT_TRUE(File::FileSize(path, &size));
  EXPECT_EQ(0u, size);

  // Appending creates a missing file.
  EXPECT_TRUE(File::AppendStringToFile("new", dir.File("g")));
  EXPECT_TRUE(File::Exists(dir.File("g")));
}

TEST(FileTest, WriteFailuresAreReported) {
  TempDir dir;
  LogCapture capture;
  const std::string in_missing_dir = dir.File("no/such/file");
  EXPECT_FALSE(File::WriteStringToFile("x", in_missing_dir));
  EXPECT_TRUE(capture.Contains(logging::LOG_ERROR,
                               "FileBase::Open(\"" + in_missing_dir + "\", \"FileBase::kWrite\"): IO error"));
  EXPECT_FALSE(File::AppendStringToFile("x", in_missing_dir));
  // One capture serves the whole test. The mode in the text tells this record from the one left by
  // the failed write above.
  EXPECT_TRUE(capture.Contains(logging::LOG_ERROR, "\", \"FileBase::kAppend\"): IO error"));

  // A full device: the bytes sit in the stream's buffer until the flush,
  // which must fail the call.
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_FALSE(File::WriteStringToFile("data", "/dev/full"));
    EXPECT_TRUE(capture.Contains(logging::LOG_ERROR, "(\"/dev/full\"): IO error"));
  }
}

TEST(FileDeathTest, WriteOrDieAndAppendOrDie) {
  EXPECT_DEATH(File::WriteStringToFileOrDie("x", "/nonexistent/x"),
               "Check failed: WriteStringToFile\\(contents, name\\). ");
  EXPECT_DEATH(File::AppendStringToFileOrDie("x", "/nonexistent/x"),
               "Check failed: AppendStringToFile\\(contents, name\\). ");
}

TEST(FileTest, RecursivelyCreateDir) {
  TempDir dir;
  const std::string chain = dir.File("a/b/c");
  EXPECT_TRUE(File::RecursivelyCreateDir(chain, 0755));
  EXPECT_TRUE(File::IsDir(dir.File("a")));
  EXPECT_TRUE(File::IsDir(dir.File("a/b")));
  EXPECT_TRUE(File::IsDir(chain));
  // Existing directories give false.
  EXPECT_FALSE(File::RecursivelyCreateDir(chain, 0755));
  // True means that this call made the directory, not that it exists. A caller that only needs it
  // to be there has to ask IsDir after a false.
  EXPECT_FALSE(File::CreateDir(chain, 0755));

  // A trailing "/" creates the chain but reports false.
  EXPECT_FALSE(File::RecursivelyCreateDir(dir.File("x/y/"), 0755));
  EXPECT_TRUE(File::IsDir(dir.File("x/y")));

  // Under a regular file nothing can be created.
  ASSERT_TRUE(File::WriteStringToFile("", dir.File("plain")));
  EXPECT_FALSE(File::RecursivelyCreateDir(dir.File("plain/sub"), 0755));

  // The mode is passed through (subject to the umask).
  const mode_t old_umask = umask(0);
  EXPECT_TRUE(File::CreateDir(dir.File("m"), 0700));
  // The umask belongs to the whole process, so it is put back at once, before an ASSERT can return
  // and leave later tests with a mask of 0.
  umask(old_umask);
  struct stat st;
  ASSERT_EQ(0, stat(dir.File("m").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
}

TEST(FileTest, DeleteRecursively) {
  TempDir dir;
  ASSERT_TRUE(File::RecursivelyCreateDir(dir.File("t/u"), 0755));
  ASSERT_TRUE(File::WriteStringToFile("1", dir.File("t/u/f")));
  ASSERT_TRUE(File::WriteStringToFile("2", dir.File("t/g")));
  // The call returns nothing that is checked here, so only a look at the path shows whether the
  // tree is gone.
  File::DeleteRecursively(dir.File("t"));
  EXPECT_FALSE(File::Exists(dir.File("t")));
  File::DeleteRecursively(dir.File("t"));  // missing: ignored
}

TEST(FileTest, ListingAndRecursiveListing) {
  TempDir dir;
  ASSERT_TRUE(File::RecursivelyCreateDir(dir.File("s/deeper"), 0755));
  ASSERT_TRUE(File::WriteStringToFile("", dir.File("top")));
  ASSERT_TRUE(File::WriteStringToFile("", dir.File("s/mid")));
  ASSERT_TRUE(File::WriteStringToFile("", dir.File("s/deeper/low")));

  std::vector<std::string> files = {"stale"};
  EXPECT_TRUE(File::GetFilesInDir(dir.path(), &files));
  EXPECT_EQ(std::vector<std::string>{dir.File("top")}, files);
  std::vector<std::string> dirs;
  EXPECT_TRUE(File::GetDirsInDir(dir.path(), &dirs));
  EXPECT_EQ(std::vector<std::string>{dir.File("s")}, dirs);
  EXPECT_FALSE(File::GetFilesInDir(dir.File("none"), &files));

  // Unlike GetFilesInDir, which dropped "stale" above, the recursive listing appends, because
  // results from several directories collect in one vector.
  std::vector<std::string> paths = {"kept"};
  // Only files are reported, not the directories passed on the way. Each level has one file and at
  // most one subdirectory, so the expected order does not depend on how the file system orders its
  // entries.
  File::GetFilesInDirRecursively(dir.path(), &paths);
  // Depth first: a directory's own files before its subdirectories'.
  EXPECT_EQ((std::vector<std::string>{"kept", dir.File("top"), dir.File("s/mid"),
                                      dir.File("s/deeper/low")}),
            paths);
}

TEST(FileDeathTest, ListingOrDieAndMissingRecursiveRoot) {
  std::vector<std::string> v;
  EXPECT_DEATH(File::GetFilesInDirOrDie("/nonexistent/dir", &v),
               "Check failed: GetFilesInDir\\(dir, files\\). ");
  // A missing root is fatal for the recursive listing, whereas GetFilesInDir only returns false
  // for it.
  EXPECT_DEATH(File::GetFilesInDirRecursively("/nonexistent/dir", &v),
               "Check failed: File::Exists\\(dir\\). ");
}

TEST(FileTest, JoinPath) {
  EXPECT_EQ("d/x", File::JoinPath("d", "x"));
  EXPECT_EQ("d/x", File::JoinPath("d/", "x"));
  EXPECT_EQ("/x", File::JoinPath("", "x"));
  EXPECT_EQ("/abs", File::JoinPath("d", "/abs"));
}

TEST(FileTest, BaseNameDirNameAndExtension) {
  // DirName is the text before the last slash, so "/a/b/" gives "/a/b" although its base name is
  // "b". Both "/a" and "a" give "": the result does not tell the root from no directory at all,
  // and joining the two parts again turns "a" into "/a".
  const struct {
    const char* path;
    const char* base;
    const char* dir;
    const char* extension;
  } kCases[] = {
      {"archive.tar.gz", "archive.tar.gz", "", ".tar.gz"},
      {"dir.d/file", "file", "dir.d", ""},
      {".profile", ".profile", "", ".profile"},
      {"/a/b/", "b", "/a/b", ""},
      {"/a/b", "b", "/a", ""},
      {"/a", "a", "", ""},
      {"a", "a", "", ""},
      {"a//", "a", "a/", ""},
      {"/", "/", "", ""},
      {"//", "//", "/", ""},
      {"///", "/", "//", ""},
      {"", "", "", ""},
      {"x/a.b.GZ", "a.b.GZ", "x", ".b.GZ"},
      {"a.toolong.gz", "a.toolong.gz", "", ".gz"},
      {"a..gz", "a..gz", "", ".gz"},
      {"a.tar.bz2", "a.tar.bz2", "", ".tar.bz2"},
      {"a.tgz.Z", "a.tgz.Z", "", ".tgz.Z"},
      {"a.b.zip", "a.b.zip", "", ".zip"},
      {".tar.gz", ".tar.gz", "", ".tar.gz"},
      {"x.gz", "x.gz", "", ".gz"},
      {"d/.", ".", "d", ""},
      {"d/..", "..", "d", ""},
      {"noext", "noext", "", ""},
      {"dir.ext/", "dir.ext", "dir.ext", ".ext"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.base, File::BaseName(c.path)) << c.path;
    EXPECT_EQ(c.dir, File::DirName(c.path)) << c.path;
    // The extension comes from the base name, so the dot in "dir.d/file" does not count. Before
    // gz, Z or bz2, in the cases shown, a short inner suffix is kept as well, as in ".tar.gz".
    // "a.b.zip" gives only ".zip", while "a.toolong.gz" and "a..gz" give only ".gz". The names "."
    // and ".." have none.
    EXPECT_EQ(c.extension, File::GetExtension(c.path)) << c.path;
  }
}

TEST(FileTest, FileSize) {
  TempDir dir;
  ASSERT_TRUE(File::WriteStringToFile("12345", dir.File("five")));
  size_t size = 0;
  EXPECT_TRUE(File::FileSize(dir.File("five"), &size));
  EXPECT_EQ(5u, size);

  LogCapture capture;
  size = 77;
  // A directory has no file size here and fails like a missing path. Both leave the 77 in place.
  EXPECT_FALSE(File::FileSize(dir.path(), &size));
  EXPECT_FALSE(File::FileSize(dir.File("missing"), &size));
  EXPECT_EQ(77u, size);
  // These failures are silent, so FileSize can be used to probe for a file without filling the
  // log.
  EXPECT_TRUE(capture.Records().empty());
}

TEST(FileTest, MakeTempFileNameForm) {
  TempDir dir;
  const std::string base = dir.File("run");
  // The clock is read on both sides of the call, so the stamp can be checked against a range
  // without knowing the exact moment.
  const base::Time before = base::Time::Now();
  const std::string name = File::MakeTempFile(base);
  const base::Time after = base::Time::Now();
  EXPECT_FALSE(File::Exists(name));  // not created

  ASSERT_EQ(0u, name.find(base + "_"));
  const std::string stamp = name.substr(base.size() + 1);
  // 17 digits of time (4 for the year, 2 each for month, day, hour, minute and second, 3 for
  // milliseconds), then at least 5 for the process id. Process 42 is written as 00042; an id above
  // 99999 makes the name longer, hence the lower bound.
  ASSERT_GE(stamp.size(), 17u + 5u);
  EXPECT_TRUE(base::ContainsOnlyChars(stamp, "0123456789")) << stamp;
  EXPECT_EQ(base::StringPrintf("%05d", static_cast<int>(getpid())), stamp.substr(17));

  // The stamp is the UTC time of the call, to the millisecond.
  std::string low, high;
  base::Time::Exploded e;
  before.UTCExplode(&e);
  low = base::StringPrintf("%04d%02d%02d%02d%02d%02d%03d", e.year, e.month, e.day_of_month, e.hour,
                           e.minute, e.second, e.millisecond);
  after.UTCExplode(&e);
  high = base::StringPrintf("%04d%02d%02d%02d%02d%02d%03d", e.year, e.month, e.day_of_month, e.hour,
                            e.minute, e.second, e.millisecond);
  // Each field is padded to a fixed width, so comparing the strings compares the times: 9 ms is
  // "009" and sorts before "010".
  EXPECT_LE(low, stamp.substr(0, 17));
  EXPECT_GE(high, stamp.substr(0, 17));
}

TEST(FileTest, MakeTempFileNeverReturnsAnExistingName) {
  TempDir dir;
  const std::string base = dir.File("burst");
  // Each returned name is created at once, so later calls in the same
  // millisecond find it taken. O_EXCL fails if a name was handed out while
  // it existed.
  std::set<std::string> names;
  // The time stamp and process id alone would repeat for calls within one millisecond, so 40 quick
  // calls force the function to find another name when one is taken.
  for (int i = 0; i < 40; ++i) {
    const std::string name = File::MakeTempFile(base);
    const int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    ASSERT_GE(fd, 0) << name << " existed when returned";
    close(fd);
    names.insert(name);
  }
  EXPECT_EQ(40u, names.size());

  // A dangling symbolic link occupies its name too.
  const std::string name = File::MakeTempFile(base);
  // A check that follows links would take this name for free, because the target does not exist.
  // If the clock moves on before the next call the names differ anyway, so the comparison cannot
  // fail by chance.
  ASSERT_EQ(0, symlink(dir.File("nowhere").c_str(), name.c_str()));
  EXPECT_NE(name, File::MakeTempFile(base));
}

TEST(FileTest, MakeTempFileRepeatsANameThatWasNotCreated) {
  TempDir dir;
  const std::string base = dir.File("same");
  // Within one millisecond the name is the same; try a few times in case
  // the clock ticks between the calls.
  bool saw_same = false;
  for (int i = 0; i < 200 && !saw_same; ++i) {
    // Returning a name reserves nothing: until someone creates the file, a second call may give
    // out the same one. A caller that must own the name has to create it with O_EXCL, as the test
    // above does. One equal pair within 200 tries is enough here.
    saw_same = File::MakeTempFile(base) == File::MakeTempFile(base);
  }
  EXPECT_TRUE(saw_same);
}

}  // namespace
}  // namespace file
