/*
 * Tests the Status values, the classification of paths by scheme, and the way FileBase dispatches
 * on that classification. The first three tests are pure value checks; the rest run in the
 * PathKindTest fixture against real files in a temporary directory. They cover three outcomes:
 * local paths reach FilePosix, socket paths fail at the registry lookup, and other schemes are
 * refused before any lookup. Several tests preload an output argument with a marker value to tell
 * "left alone" from "overwritten".
 */
#include "file/file_base.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "file/file_posix.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"

namespace file {
namespace {

// Covers each label, the " : " that appears only with a non-empty message, and a success status
// whose message is dropped.
TEST(StatusTest, ToStringByCode) {
  struct Case {
    Status status;
    const char* expected;
  } cases[] = {
      {Status(), "OK"},
      {Status::OK(), "OK"},
      {Status(Status::kOk, "ignored"), "OK"},
      {Status::IOError("write fail"), "IO error : write fail"},
      {Status::NotFound("x"), "Not Found : x"},
      {Status::Corruption(""), "Corruption"},
      {Status::Unsupported("p"), "Not supported : p"},
      {Status(static_cast<Status::Code>(7), ""), "Unknown code(7)"},
      {Status(static_cast<Status::Code>(-3), "m"), "Unknown code(-3) : m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, c.status.ToString());
  }
}

TEST(StatusTest, PredicatesAndEquality) {
  Status def;
  EXPECT_TRUE(def.ok());
  EXPECT_EQ(Status::kOk, def.code());
  EXPECT_TRUE(def.message().empty());

  Status io = Status::IOError("a");
  EXPECT_FALSE(io.ok());
  EXPECT_TRUE(io.IsIOError());
  EXPECT_FALSE(io.IsNotFound());
  EXPECT_TRUE(Status::NotFound("").IsNotFound());
  EXPECT_TRUE(Status::Corruption("").IsCorruption());
  EXPECT_TRUE(Status::Unsupported("").IsUnsupported());
  EXPECT_FALSE(Status::Unsupported("").IsIOError());

  Status copy = io;
  EXPECT_TRUE(copy == io);
  // Differs from io only in the message, and the next line only in the code, so each half of the
  // comparison is exercised alone.
  EXPECT_FALSE(io == Status::IOError("b"));
  EXPECT_FALSE(io == Status::NotFound("a"));
  copy = Status::OK();
  EXPECT_TRUE(copy.ok());
}

// The empty path has no "://" and counts as local, while "://x" has an empty scheme and does not.
// The upper-case entries pin down that the comparison is case-sensitive.
TEST(FileTypeTest, ClassifiesByScheme) {
  struct Case {
    const char* path;
    FSType expected;
  } cases[] = {
      {"/tmp/a.sst", kPosix},
      {"relative/a.sst", kPosix},
      {"", kPosix},
      {"file:///tmp/a.sst", kPosix},
      {"socket://host:1/x", kSocket},
      {"socket://", kSocket},
      {"hdfs://nn/a", kUnknown},
      {"FILE:///tmp/a", kUnknown},
      {"Socket://x", kUnknown},
      {"/tmp/a://b", kUnknown},
      {"://x", kUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, GetFileType(c.path)) << c.path;
  }
}

// Runs each test in a fresh temporary directory that is also the working
// directory, since a "file://" path reaches the system as a relative path.
class PathKindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    // Saved before the chdir below, since TearDown needs it to get back.
    old_cwd_ = cwd;
    const char* tmp = getenv("TMPDIR");
    dir_ = std::string(tmp != NULL && *tmp != '\0' ? tmp : "/tmp") +
           "/path_kind_test.XXXXXX";
    // mkdtemp replaces the six X characters in place, so dir_ holds the real directory name
    // afterwards.
    ASSERT_NE(nullptr, mkdtemp(&dir_[0]));
    ASSERT_EQ(0, chdir(dir_.c_str()));
  }
  void TearDown() override {
    // Leaves the temporary directory before it is removed, so the process does not stay in a
    // deleted working directory.
    ASSERT_EQ(0, chdir(old_cwd_.c_str()));
    std::filesystem::remove_all(dir_);
  }

  // Uses a plain stream rather than FileBase, so that test inputs do not depend on the code under
  // test. The stream is flushed and closed on return.
  static void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }

  std::string old_cwd_;
  std::string dir_;
};

TEST_F(PathKindTest, LocalPathsOpenThroughTheRegisteredImplementation) {
  // This program names no registration symbol: the local implementation was
  // registered while the library loaded.
  for (const std::string& path : {dir_ + "/a.sst", std::string("rel.sst")}) {
    FileBase* handle = NULL;
    Status status = FileBase::Open(path, FileBase::kWrite, &handle);
    // Takes ownership before the first assertion: Open can store an object even when it fails, and
    // a failing ASSERT leaves the test at once.
    std::unique_ptr<FileBase> owned(handle);
    ASSERT_TRUE(status.ok()) << status.ToString();
    EXPECT_NE(nullptr, dynamic_cast<FilePosix*>(handle));
    ASSERT_TRUE(handle->Write("abc", 3).ok());
    EXPECT_TRUE(FileBase::Exists(path));
    EXPECT_FALSE(FileBase::IsDir(path));
  }

  // The handle-returning form: the handle or null.
  std::unique_ptr<FileBase> f(FileBase::Open("rel.sst", FileBase::kRead));
  ASSERT_NE(nullptr, f);
  std::string got;
  // Asks for 10 bytes of a 3-byte file; the short read at the end of the file must still be a
  // success. The writing handle was closed when its loop pass ended, so the bytes are there.
  ASSERT_TRUE(f->Read(10, &got).ok());
  EXPECT_EQ("abc", got);
  EXPECT_EQ(nullptr, FileBase::Open("missing.sst", FileBase::kRead));
  std::unique_ptr<FileBase> g(FileBase::OpenOrDie("rel.sst", FileBase::kRead));
  EXPECT_NE(nullptr, g);

  std::unique_ptr<FileBase> a(FileBaseRegisterer::GetInstanceByName("FilePosix"));
  std::unique_ptr<FileBase> b(FileBaseRegisterer::GetInstanceByName("FilePosix"));
  EXPECT_NE(nullptr, a);
  // Each lookup must build a new object, because every handle is bound to one path and deleted by
  // its own caller.
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(FileBaseRegisterer::IsValid("FilePosix"));
  EXPECT_FALSE(FileBaseRegisterer::IsValid("FileSocket"));
}

TEST_F(PathKindTest, FileSchemeIsOpenedLiterally) {
  // "file://" + an absolute path is local, but the system sees a relative
  // path whose first component is "file:".
  std::string absolute = dir_ + "/abs.sst";
  WriteFile(absolute, "absolute");
  std::string path = "file://" + absolute;
  ASSERT_EQ(kPosix, GetFileType(path));

  FileBase* handle = NULL;
  Status status = FileBase::Open(path, FileBase::kRead, &handle);
  // The failed open still stored a handle, and it is the test's to delete.
  delete handle;
  EXPECT_EQ(Status::IOError("path " + path + " with mode r"), status);
  EXPECT_FALSE(FileBase::Exists(path));

  // Builds that literal tree under the working directory. The two files differ in content, so the
  // text read back shows which one was opened.
  std::filesystem::create_directories("file:" + dir_);
  WriteFile("file:" + absolute, "literal");
  std::unique_ptr<FileBase> f(FileBase::Open(path, FileBase::kRead));
  ASSERT_NE(nullptr, f);
  std::string got;
  ASSERT_TRUE(f->Read(100, &got).ok());
  EXPECT_EQ("literal", got);
  EXPECT_TRUE(FileBase::Exists(path));
  EXPECT_TRUE(FileBase::IsDir("file://" + dir_));
}

TEST_F(PathKindTest, SocketPathsHaveNoImplementation) {
  testing_support::LogCapture capture;
  // A non-null marker that is never dereferenced: finding null afterwards proves that Open stored
  // the registry's empty result.
  FileBase* handle = reinterpret_cast<FileBase*>(0x1);
  std::string path = "socket://host:80/table";
  Status status = FileBase::Open(path, FileBase::kRead, &handle);
  EXPECT_EQ(Status::Unsupported("not found implement for path: " + path),
            status);
  EXPECT_EQ(nullptr, handle);
  EXPECT_TRUE(capture.Contains(logging::LOG_ERROR,
                               "] Get instance FileSocket failed.\n"));
  EXPECT_EQ(nullptr, FileBase::Open(path, FileBase::kWrite));
}

TEST_F(PathKindTest, OtherSchemesAreUnsupported) {
  // A local path with "://" further on is classified by the text before it.
  std::filesystem::create_directories("a:/b");
  WriteFile("a:/b/f", "x");
  for (const std::string& path :
       {std::string("hdfs://nn/table"), std::string("a://b"),
        std::string("a://b/f"), std::string("File:///tmp")}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(kUnknown, GetFileType(path));
    FileBase* handle = reinterpret_cast<FileBase*>(0x1);
    EXPECT_EQ(Status::Unsupported(path),
              FileBase::Open(path, FileBase::kWrite, &handle));
    // Unlike the socket case, the marker survives, because an unknown scheme returns before
    // anything is stored.
    EXPECT_EQ(reinterpret_cast<FileBase*>(0x1), handle);
    EXPECT_EQ(nullptr, FileBase::Open(path, FileBase::kRead));
    EXPECT_FALSE(FileBase::Exists(path));
    EXPECT_FALSE(FileBase::IsDir(path));
    std::vector<std::string> names = {"kept"};
    EXPECT_EQ(Status::Unsupported(""), FileBase::CreateDir(path));
    EXPECT_EQ(Status::Unsupported(""), FileBase::GetFilesInDir(path, &names));
    EXPECT_EQ(Status::Unsupported(""), FileBase::GetDirsInDir(path, &names));
    // A refused listing must not clear the caller's vector.
    EXPECT_EQ(std::vector<std::string>{"kept"}, names);
    EXPECT_EQ(Status::Unsupported(""), FileBase::DeleteRecursively(path));
  }
  EXPECT_TRUE(FileBase::Exists("a:/b/f"));
  EXPECT_EQ(Status::Unsupported(""),
            FileBase::DeleteRecursively("socket://x"));
  EXPECT_FALSE(FileBase::Exists("socket://x"));
}

TEST_F(PathKindTest, MovesNeedTwoLocalPaths) {
  WriteFile("src", "s");
  const Status kMixed =
      Status::Unsupported("the type old path and new path should be the same");
  EXPECT_EQ(kMixed, FileBase::MoveFile("src", "socket://h/dst"));
  EXPECT_EQ(kMixed, FileBase::Move("src", "hdfs://nn/dst"));
  // Neither path is local, yet the kinds differ, and that is the check that answers first.
  EXPECT_EQ(kMixed, FileBase::Move("socket://h/a", "hdfs://nn/b"));
  EXPECT_EQ(Status::Unsupported(""),
            FileBase::MoveFile("socket://h/a", "socket://h/b"));
  EXPECT_EQ(Status::Unsupported(""), FileBase::Move("hdfs://a", "hdfs://b"));
  EXPECT_TRUE(FileBase::Exists("src"));

  // Between local paths the local operations run.
  ASSERT_TRUE(FileBase::CreateDir("d").ok());
  // The target is an existing directory, so the file lands inside it as "d/src"; MoveFile below
  // takes its target as the exact new name.
  ASSERT_TRUE(FileBase::Move("src", "d").ok());
  EXPECT_TRUE(FileBase::Exists("d/src"));
  ASSERT_TRUE(FileBase::MoveFile("d/src", "moved").ok());
  EXPECT_TRUE(FileBase::Exists("moved"));
  std::vector<std::string> files;
  ASSERT_TRUE(FileBase::GetFilesInDir(".", &files).ok());
  // Entries are prefixed with the directory as given, hence "./". The subdirectory "d" is left out
  // here and is the only entry in the next listing, which reuses the vector to show that old
  // contents are replaced.
  EXPECT_EQ(std::vector<std::string>{"./moved"}, files);
  ASSERT_TRUE(FileBase::GetDirsInDir(".", &files).ok());
  EXPECT_EQ(std::vector<std::string>{"./d"}, files);
  ASSERT_TRUE(FileBase::DeleteRecursively("d").ok());
  EXPECT_FALSE(FileBase::Exists("d"));
}

// The expected text contains the expression inside CHECK, so renaming that variable in OpenOrDie
// breaks this test. The first path fails in the local implementation and the second has none; both
// reach the check as null.
TEST_F(PathKindTest, OpenOrDieStopsOnFailure) {
  EXPECT_DEATH(FileBase::OpenOrDie("missing.sst", FileBase::kRead),
               "Check failed: file_obj. ");
  EXPECT_DEATH(FileBase::OpenOrDie("hdfs://nn/x", FileBase::kWrite),
               "Check failed: file_obj. ");
}

}  // namespace
}  // namespace file
