/*
 * Runs the local file handle and its path operations against real files, checking both the
 * returned Status and what is left on disk. The fixture makes a new scratch directory for each
 * test and removes it afterwards; the cross-device test manages two directories of its own.
 * Contents are prepared and checked through separate C++ streams, so bytes still held in a
 * handle's buffer show up as missing. Checks that need a special device or a second file system
 * are left out where none is found. Many error texts, some of them the system's own wording, are
 * compared literally, so changing a message fails tests here.
 */
#include "file/file_posix.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "file/file_base.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"

namespace file {
namespace {

// Exposes the protected parts of a local handle.
class OpenableFilePosix : public FilePosix {
 public:
  using FilePosix::JoinPath;
  using FilePosix::OpenInternal;
};

// mkdtemp overwrites the six X's in place, so it is given the string's own writable storage and
// the finished name is returned from there. An empty result means failure, which the callers must
// check before building paths from it.
std::string MakeTempDir(const std::string& parent) {
  std::string templ = parent + "/file_posix_test.XXXXXX";
  if (mkdtemp(&templ[0]) == NULL) return "";
  return templ;
}

// The stream closes on return, so a following open sees all the bytes. Existing contents are
// replaced.
void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

// A file that cannot be opened gives "", the same as an empty one. A check against "" therefore
// does not show that the file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// For listings whose order is up to the file system. Works on its own copy, so the caller's vector
// keeps its order.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class FilePosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one; otherwise the template would start at the root
    // directory.
    dir_ = MakeTempDir(tmp != NULL && *tmp != '\0' ? tmp : "/tmp");
    // A fatal failure in SetUp keeps the test body from running, so no test builds names from an
    // empty dir_, where Path("x") would be "/x".
    ASSERT_FALSE(dir_.empty());
  }
  // remove_all deletes symbolic links themselves and does not follow them, so the links made by
  // some tests are no danger to their targets.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Takes ownership even when the open fails, because Open hands out an object in that case too.
  // The failure is recorded without stopping the test, so the returned handle may be one that is
  // not open.
  std::unique_ptr<FileBase> OpenOk(const std::string& path,
                                   FileBase::Mode mode) {
    FileBase* handle = NULL;
    Status status = FileBase::Open(path, mode, &handle);
    EXPECT_TRUE(status.ok()) << status.ToString();
    return std::unique_ptr<FileBase>(handle);
  }

  std::string dir_;
};

TEST_F(FilePosixTest, OpenModes) {
  // A missing file cannot be read; it is created by the writing modes.
  FileBase* handle = NULL;
  Status status = FileBase::Open(Path("missing"), FileBase::kRead, &handle);
  // Owned before the checks start, so an ASSERT that returns early does not leak the handle.
  std::unique_ptr<FileBase> owned(handle);
  EXPECT_TRUE(status.IsIOError());
  EXPECT_EQ("path " + Path("missing") + " with mode r", status.message());
  ASSERT_NE(nullptr, handle);  // the caller owns the failed handle
  EXPECT_FALSE(FilePosix::Exists(Path("missing")));

  // The mode's number is part of the name, so each mode starts from a path that does not exist
  // yet. The handle returned by OpenOk is a temporary and is closed again at the end of its
  // statement.
  for (FileBase::Mode mode : {FileBase::kAppend, FileBase::kWrite}) {
    std::string path = Path("created" + std::to_string(mode));
    ASSERT_NE(nullptr, OpenOk(path, mode));
    EXPECT_TRUE(FilePosix::Exists(path)) << mode;
  }

  // kWrite truncates; kAppend keeps what is there and writes at the end even
  // after a seek.
  std::string path = Path("data");
  WriteFile(path, "old contents");
  {
    std::unique_ptr<FileBase> f = OpenOk(path, FileBase::kAppend);
    // If the seek decided where the append goes, "+tail" would overwrite the first five bytes and
    // leave "+tailontents". The block's end closes the handle, which writes out its buffer before
    // the file is read.
    ASSERT_TRUE(f->Seek(0, FileBase::kSeekSet).ok());
    ASSERT_TRUE(f->Write("+tail", 5).ok());
  }
  EXPECT_EQ("old contents+tail", ReadFile(path));
  {
    std::unique_ptr<FileBase> f = OpenOk(path, FileBase::kWrite);
    ASSERT_TRUE(f->Write("new", 3).ok());
    // A write of zero bytes is a success and adds nothing.
    ASSERT_TRUE(f->Write("", 0).ok());
    // The writing modes can read back what they wrote.
    ASSERT_TRUE(f->Seek(0, FileBase::kSeekSet).ok());
    std::string got;
    ASSERT_TRUE(f->Read(10, &got).ok());
    EXPECT_EQ("new", got);
  }
  EXPECT_EQ("new", ReadFile(path));
}

TEST_F(FilePosixTest, ReadShortAtEndOfFileIsSuccess) {
  std::string path = Path("sixty");
  std::string contents(60, 'x');
  // The last byte differs from the rest, so the read after the seek to one byte before the end can
  // be recognised.
  contents[59] = 'y';
  WriteFile(path, contents);
  std::unique_ptr<FileBase> f = OpenOk(path, FileBase::kRead);

  std::string got = "stale";
  // Reading nothing still replaces the old output with "", and it does not count as reaching the
  // end.
  ASSERT_TRUE(f->Read(0, &got).ok());
  EXPECT_EQ("", got);
  EXPECT_FALSE(f->Eof());

  // 100 bytes are asked for and 60 exist: the call succeeds with 60, sets the end-of-file state
  // and leaves the position at 60. A caller must look at the size of the result, since the status
  // does not tell a short read from a full one.
  ASSERT_TRUE(f->Read(100, &got).ok());
  EXPECT_EQ(contents, got);
  EXPECT_TRUE(f->Eof());
  EXPECT_EQ(60, f->Position());

  got = "stale";
  // A read that starts at the end also succeeds, with empty output. A loop that waits for a
  // failing status would not stop; it has to test Eof() or an empty result.
  ASSERT_TRUE(f->Read(100, &got).ok());
  EXPECT_EQ("", got);
  EXPECT_TRUE(f->Eof());

  // A seek clears the end-of-file state.
  ASSERT_TRUE(f->Seek(-1, FileBase::kSeekEnd).ok());
  EXPECT_FALSE(f->Eof());
  ASSERT_TRUE(f->Read(1, &got).ok());
  EXPECT_EQ("y", got);
}

TEST_F(FilePosixTest, ReadOfHugeLengthReturnsWhatExists) {
  // A length taken from a damaged file must not need that much memory.
  std::string path = Path("small");
  WriteFile(path, "abc");
  std::unique_ptr<FileBase> f = OpenOk(path, FileBase::kRead);
  std::string got;
  // Asks for 2^50 bytes from a file of three. The output has to grow with the data actually found;
  // sizing it to the requested length first would fail. The int64_t operand matters, as shifting a
  // plain int by 50 is undefined.
  ASSERT_TRUE(f->Read(int64_t{1} << 50, &got).ok());
  EXPECT_EQ("abc", got);
  EXPECT_TRUE(f->Eof());
}

TEST_F(FilePosixTest, SeekAndPosition) {
  std::string path = Path("digits");
  WriteFile(path, "0123456789");
  std::unique_ptr<FileBase> f = OpenOk(path, FileBase::kRead);
  // The rows share one handle and run in order, each starting where the read of the row before
  // stopped. Row one seeks to 2 and reads to 4, so +3 from there gives 7; row four stops at 10, so
  // -9 gives 1. Adding or moving a row changes what the kSeekCur rows expect.
  struct Case {
    FileBase::size_type offset;
    FileBase::SeekPos whence;
    FileBase::size_type position;
    const char* next_two;
  } cases[] = {
      {2, FileBase::kSeekSet, 2, "23"},
      {3, FileBase::kSeekCur, 7, "78"},  // after reading two bytes at 2
      {-3, FileBase::kSeekEnd, 7, "78"},
      {0, FileBase::kSeekEnd, 10, ""},
      {-9, FileBase::kSeekCur, 1, "12"},
      {20, FileBase::kSeekSet, 20, ""},  // past the end is allowed
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(f->Seek(c.offset, c.whence).ok()) << c.offset;
    EXPECT_EQ(c.position, f->Position()) << c.offset;
    std::string got;
    // Asks for two bytes even at or beyond the end of the ten digits. At 10 and at 20 the read
    // succeeds with nothing, and the next row shows that seeking works from that state.
    ASSERT_TRUE(f->Read(2, &got).ok());
    EXPECT_EQ(c.next_two, got) << c.offset;
  }

  // A known position, so that the two refused seeks below can be shown not to have moved it.
  ASSERT_TRUE(f->Seek(4, FileBase::kSeekSet).ok());
  testing_support::LogCapture capture;
  Status status = f->Seek(-1, FileBase::kSeekSet);
  EXPECT_EQ(Status::IOError("file seek error!"), status);
  // The bracket before the text and the newline after it make sure that nothing else stands in the
  // message.
  EXPECT_TRUE(capture.Contains(logging::LOG_ERROR, "] file seek error!\n"));
  EXPECT_EQ(4, f->Position());
  // 9 is none of the origins used above. It must be refused with the same error, not treated as
  // one of them.
  status = f->Seek(0, static_cast<FileBase::SeekPos>(9));
  EXPECT_EQ(Status::IOError("file seek error!"), status);
  EXPECT_EQ(4, f->Position());
}

TEST_F(FilePosixTest, WriteReadAndFlushFailures) {
  // Writing through a read-only handle.
  std::string path = Path("ro");
  WriteFile(path, "data");
  {
    std::unique_ptr<FileBase> f = OpenOk(path, FileBase::kRead);
    // A failed write names the path and adds the system's reason, here for a descriptor not open
    // for writing.
    EXPECT_EQ(Status::IOError("write fail: " + path + ": Bad file descriptor"),
              f->Write("abc", 3));
    // A negative length gets the short text, with neither path nor system reason.
    EXPECT_EQ(Status::IOError("write fail"), f->Write("abc", -1));
  }
  // A read error that is not the end of the file (a directory opens but
  // cannot be read).
  {
    std::unique_ptr<FileBase> f = OpenOk(dir_, FileBase::kRead);
    std::string got = "stale";
    // The failed read also empties the output, so stale bytes cannot be taken for data. Eof()
    // stays false, which is how a caller tells this case from a normal end.
    EXPECT_EQ(Status::IOError("read faile"), f->Read(10, &got));
    EXPECT_EQ("", got);
    EXPECT_FALSE(f->Eof());
  }
  // A full device: small writes sit in the stream's buffer until a flush;
  // a write larger than the buffer fails at once.
  if (access("/dev/full", W_OK) == 0) {
    std::unique_ptr<FileBase> f = OpenOk("/dev/full", FileBase::kWrite);
    // Success here only means that the stream took the bytes. Whoever needs to know that they were
    // stored must also check Flush or Sync.
    ASSERT_TRUE(f->Write("abc", 3).ok());
    EXPECT_EQ(Status::IOError("flush fail: /dev/full: No space left on device"), f->Flush());
    // 1 << 20 is 1048576 bytes, far more than a stream normally buffers, so the device's refusal
    // comes back from Write itself without a flush.
    std::string big(1 << 20, 'z');
    EXPECT_EQ(Status::IOError("write fail: /dev/full: No space left on device"),
              f->Write(big.data(), static_cast<int64_t>(big.size())));
  }
}

TEST_F(FilePosixTest, FlushMakesWritesVisible) {
  std::string path = Path("flushed");
  std::unique_ptr<FileBase> f = OpenOk(path, FileBase::kWrite);
  ASSERT_TRUE(f->Write("hello", 5).ok());
  // ReadFile opens the path separately and sees only what has left the handle. The five bytes are
  // still in the buffer, though Write reported success.
  EXPECT_EQ("", ReadFile(path));
  ASSERT_TRUE(f->Flush().ok());
  EXPECT_EQ("hello", ReadFile(path));
  EXPECT_EQ(5, f->Position());
}

TEST_F(FilePosixTest, ExclusiveWriteLocksBeforeTouchingTheFile) {
  const std::string path = Path("locked");
  WriteFile(path, "old contents");
  std::unique_ptr<FileBase> first = OpenOk(path, FileBase::kWriteExclusive);
  // Truncated once the lock is held.
  EXPECT_EQ("", ReadFile(path));
  ASSERT_TRUE(first->Write("first", 5).ok());
  // Without this flush the file would still be empty, and a truncation by the refused open below
  // would go unnoticed.
  ASSERT_TRUE(first->Flush().ok());

  // A second writer fails at once and changes nothing, not even the length.
  FileBase* handle = NULL;
  // Both opens come from this one process, so the lock has to belong to the open handle. A classic
  // fcntl record lock is held per process and would let the second open through.
  Status status = FileBase::Open(path, FileBase::kWriteExclusive, &handle);
  // The refused handle is destroyed before the contents are compared, so the check also covers its
  // destructor.
  delete handle;
  EXPECT_TRUE(status.IsIOError());
  EXPECT_EQ(path + " is locked: another writer is writing it",
            status.message());
  EXPECT_EQ("first", ReadFile(path));

  // Once the first handle is gone the file is free again.
  first.reset();
  std::unique_ptr<FileBase> second = OpenOk(path, FileBase::kWriteExclusive);
  EXPECT_EQ("", ReadFile(path));
  ASSERT_TRUE(second->Write("second", 6).ok());
  ASSERT_TRUE(second->Seek(0, FileBase::kSeekSet).ok());
  std::string got;
  ASSERT_TRUE(second->Read(100, &got).ok());
  EXPECT_EQ("second", got);
}

TEST_F(FilePosixTest, ExclusiveWriteRefusesLinksAndNonFiles) {
  const std::string victim = Path("victim");
  WriteFile(victim, "precious");
  // If links were followed, opening "link" would truncate the victim and opening "dangling" would
  // create "nowhere". The two checks after the loop look for exactly these effects.
  ASSERT_EQ(0, symlink(victim.c_str(), Path("link").c_str()));
  ASSERT_EQ(0, symlink(Path("nowhere").c_str(), Path("dangling").c_str()));
  ASSERT_EQ(0, mkdir(Path("dir").c_str(), 0755));
  // Nobody reads from this fifo. A plain blocking open for writing alone would wait for a reader,
  // so the refusal must come without such a wait.
  ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0644));
  for (const char* name : {"link", "dangling", "dir", "fifo"}) {
    FileBase* handle = NULL;
    Status status =
        FileBase::Open(Path(name), FileBase::kWriteExclusive, &handle);
    delete handle;
    EXPECT_TRUE(status.IsIOError()) << name;
  }
  EXPECT_EQ("precious", ReadFile(victim));
  EXPECT_FALSE(FilePosix::Exists(Path("nowhere")));
}

TEST_F(FilePosixTest, RemoveOnlyWhileThePathNamesTheFile) {
  const std::string path = Path("mine");
  std::unique_ptr<FileBase> f = OpenOk(path, FileBase::kWriteExclusive);
  // The handle is still open while its name is removed; on POSIX systems the file itself lives on
  // until the last descriptor is closed.
  ASSERT_TRUE(f->Remove().ok());
  EXPECT_FALSE(FilePosix::Exists(path));
  EXPECT_FALSE(f->Remove().ok());  // nothing there any more

  // Another file now stands at the name: it is left alone.
  std::unique_ptr<FileBase> g = OpenOk(path, FileBase::kWriteExclusive);
  WriteFile(Path("other"), "other");
  // rename puts a different file at the name while g keeps its own open. Remove therefore has to
  // compare the open file with the one now at the path; going by name alone would delete "other".
  ASSERT_EQ(0, rename(Path("other").c_str(), path.c_str()));
  Status status = g->Remove();
  EXPECT_TRUE(status.IsIOError());
  EXPECT_EQ(path + " no longer names this file; not removed", status.message());
  EXPECT_EQ("other", ReadFile(path));
}

TEST_F(FilePosixTest, SyncAndSyncParentDir) {
  const std::string path = Path("synced");
  std::unique_ptr<FileBase> f = OpenOk(path, FileBase::kWrite);
  ASSERT_TRUE(f->Write("hello", 5).ok());
  ASSERT_TRUE(f->Sync().ok());
  EXPECT_EQ("hello", ReadFile(path));  // pushed out of the stream's buffer
  if (access("/dev/full", W_OK) == 0) {
    std::unique_ptr<FileBase> full = OpenOk("/dev/full", FileBase::kWrite);
    ASSERT_TRUE(full->Write("abc", 3).ok());
    Status status = full->Sync();
    EXPECT_TRUE(status.IsIOError());
    // Only the start of the message is fixed here; the system's reason after it is left open.
    EXPECT_EQ(0u, status.message().find("sync fail: ")) << status.message();
  }

  EXPECT_TRUE(FileBase::SyncParentDir(path).ok());
  // A bare name lies in the current directory.
  EXPECT_TRUE(FileBase::SyncParentDir("bare_name").ok());
  Status status = FileBase::SyncParentDir(Path("missing/x"));
  EXPECT_TRUE(status.IsIOError());
  EXPECT_NE(std::string::npos, status.message().find(Path("missing")))
      << status.message();
  // A path with a scheme is answered with "unsupported", which differs from the IO error for a
  // missing local directory.
  EXPECT_TRUE(FileBase::SyncParentDir("hdfs://x/y").IsUnsupported());
}

TEST_F(FilePosixTest, StartWriteBackPushesBufferedBytes) {
  const std::string path = Path("written_back");
  std::unique_ptr<FileBase> f = OpenOk(path, FileBase::kWrite);
  ASSERT_TRUE(f->Write("hello", 5).ok());
  ASSERT_TRUE(f->StartWriteBack(0, 5).ok());
  EXPECT_EQ("hello", ReadFile(path));  // out of the stream's buffer
  ASSERT_TRUE(f->Write(" world", 6).ok());
  // The arguments are offset and length: "hello" covers 0 to 4, so " world" starts at 5 and is 6
  // bytes long.
  ASSERT_TRUE(f->StartWriteBack(5, 6).ok());
  ASSERT_TRUE(f->Sync().ok());
  EXPECT_EQ("hello world", ReadFile(path));
  // Not a file with pages to write: the system's refusal comes back.
  int pipe_fds[2];
  ASSERT_EQ(0, pipe(pipe_fds));
  // Opening the pipe's write end by name gives a handle with nothing behind it that could be
  // written back. Only the prefix of the message is compared.
  std::unique_ptr<FileBase> piped = OpenOk("/dev/fd/" + std::to_string(pipe_fds[1]),
                                           FileBase::kWrite);
  const Status status = piped->StartWriteBack(0, 1);
  EXPECT_TRUE(status.IsIOError());
  EXPECT_EQ(0u, status.message().find("write back fail: ")) << status.message();
  piped.reset();
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

TEST_F(FilePosixTest, OpenTwiceOrWithBadModeIsFatal) {
  std::string path = Path("twice");
  // The statement runs in a child process, so the abort does not end the test run. OpenInternal is
  // called directly because it lets a single object be opened twice. The expected text is a
  // regular expression, in which "." matches any character.
  EXPECT_DEATH(
      {
        OpenableFilePosix f;
        f.OpenInternal(path, FileBase::kWrite);
        f.OpenInternal(path, FileBase::kWrite);
      },
      "Check failed: file_ == NULL. the file is already opened.");
  EXPECT_DEATH(
      {
        OpenableFilePosix f;
        f.OpenInternal(path, static_cast<FileBase::Mode>(7));
      },
      "Check failed: false. invalid mode type: 7");
}

TEST_F(FilePosixTest, MoveAndMoveFile) {
  ASSERT_TRUE(FilePosix::CreateDir(Path("a")).ok());
  ASSERT_TRUE(FilePosix::CreateDir(Path("d")).ok());
  WriteFile(Path("a/b.txt"), "bee");

  // Into an existing directory, keeping the last component.
  ASSERT_TRUE(FilePosix::Move(Path("a/b.txt"), Path("d")).ok());
  EXPECT_EQ("bee", ReadFile(Path("d/b.txt")));
  EXPECT_FALSE(FilePosix::Exists(Path("a/b.txt")));

  // Onto a missing path: a plain rename.
  ASSERT_TRUE(FilePosix::Move(Path("d/b.txt"), Path("a/c.txt")).ok());
  EXPECT_EQ("bee", ReadFile(Path("a/c.txt")));

  // Onto an existing file: Move refuses, MoveFile replaces.
  WriteFile(Path("other"), "other");
  // Both files are compared afterwards, since a refusal must leave source and target as they were.
  EXPECT_EQ(Status::IOError("new path exists as a file"),
            FilePosix::Move(Path("a/c.txt"), Path("other")));
  EXPECT_EQ("bee", ReadFile(Path("a/c.txt")));
  EXPECT_EQ("other", ReadFile(Path("other")));
  ASSERT_TRUE(FilePosix::MoveFile(Path("a/c.txt"), Path("other")).ok());
  EXPECT_EQ("bee", ReadFile(Path("other")));
  EXPECT_FALSE(FilePosix::Exists(Path("a/c.txt")));

  // The system's text for a failed rename.
  EXPECT_EQ(Status::IOError("No such file or directory"),
            FilePosix::MoveFile(Path("nothing"), Path("x")));
  // The target directory exists, so only the missing source can cause this error. The message is
  // the system's text alone, without a path.
  EXPECT_EQ(Status::IOError("No such file or directory"),
            FilePosix::Move(Path("nothing"), Path("d")));

  // A whole directory moves into another, also when named with a trailing
  // slash (which must not rename it over the target directory).
  ASSERT_TRUE(FilePosix::Move(Path("a"), Path("d")).ok());
  EXPECT_TRUE(FilePosix::IsDir(Path("d/a")));
  ASSERT_TRUE(FilePosix::CreateDir(Path("e")).ok());
  // The text after the last slash of "d/a/" is empty, which would make the target "e/". As e is an
  // empty directory, rename could replace it without any error. The slash has to be ignored so
  // that the target becomes "e/a".
  ASSERT_TRUE(FilePosix::Move(Path("d/a/"), Path("e")).ok());
  EXPECT_TRUE(FilePosix::IsDir(Path("e/a")));
  EXPECT_TRUE(FilePosix::IsDir(Path("d")));
  EXPECT_FALSE(FilePosix::Exists(Path("d/a")));
}

TEST_F(FilePosixTest, CreateDirAndIsDir) {
  ASSERT_TRUE(FilePosix::CreateDir(Path("new")).ok());
  struct stat st;
  ASSERT_EQ(0, stat(Path("new").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(Status::IOError(Path("new")), FilePosix::CreateDir(Path("new")));
  // Missing parents are not created. As for an existing directory above, the message is just the
  // path.
  EXPECT_EQ(Status::IOError(Path("no/parent")),
            FilePosix::CreateDir(Path("no/parent")));

  WriteFile(Path("f"), "");
  ASSERT_EQ(0, symlink(Path("new").c_str(), Path("dirlink").c_str()));
  ASSERT_EQ(0, symlink(Path("gone").c_str(), Path("dangling").c_str()));
  // The two queries treat links differently. Exists follows them, so a dangling link counts as
  // absent; IsDir looks at the link itself, so "dirlink" exists but is no directory.
  struct Case {
    const char* name;
    bool exists;
    bool is_dir;
  } cases[] = {
      {"new", true, true},       {"f", true, false},
      {"dirlink", true, false},  // a link to a directory is not one here
      {"dangling", false, false}, {"gone", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.exists, FilePosix::Exists(Path(c.name))) << c.name;
    EXPECT_EQ(c.is_dir, FilePosix::IsDir(Path(c.name))) << c.name;
  }
}

TEST(FilePosixJoinPathTest, Cases) {
  // An absolute name replaces the directory. Otherwise one "/" goes between the parts unless the
  // directory already ends in one: "d//" stays as it is, an empty directory gives "/x", and an
  // empty name gives "d/".
  struct Case {
    const char* dir;
    const char* name;
    const char* expected;
  } cases[] = {
      {"", "x", "/x"},          {"d/", "x", "d/x"},
      {"d", "/abs", "/abs"},    {"d", "x", "d/x"},
      {"/", "x", "/x"},         {"d//", "x", "d//x"},
      {"d", "", "d/"},          {"d", "x/y", "d/x/y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, OpenableFilePosix::JoinPath(c.dir, c.name))
        << c.dir << " + " << c.name;
  }
}

TEST_F(FilePosixTest, ListingsSeparateFilesFromDirectories) {
  WriteFile(Path("f1"), "1");
  ASSERT_TRUE(FilePosix::CreateDir(Path("s")).ok());
  WriteFile(Path("s/inner"), "");
  ASSERT_EQ(0, symlink(Path("s").c_str(), Path("link").c_str()));

  // The old entry must be gone afterwards: a successful listing replaces the vector's contents and
  // does not append to them.
  std::vector<std::string> files = {"old entry"};
  ASSERT_TRUE(FilePosix::GetFilesInDir(dir_, &files).ok());
  // The link to a directory is listed among the files, in line with IsDir, and "s/inner" is
  // missing because the listing does not descend.
  EXPECT_EQ(Sorted({Path("f1"), Path("link")}), Sorted(files));

  std::vector<std::string> dirs = {"old entry"};
  ASSERT_TRUE(FilePosix::GetDirsInDir(dir_, &dirs).ok());
  EXPECT_EQ(std::vector<std::string>{Path("s")}, dirs);

  // A trailing "/" is not doubled.
  ASSERT_TRUE(FilePosix::GetDirsInDir(dir_ + "/", &dirs).ok());
  EXPECT_EQ(std::vector<std::string>{Path("s")}, dirs);

  // Both calls agree with the system's order (no sorting of their own).
  std::vector<std::string> all;
  // Compared without sorting. This relies on the directory staying unchanged between the two
  // walks. "s" is the only real directory, so leaving it out gives just what GetFilesInDir should
  // return.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    if (entry.path().filename() != "s") all.push_back(entry.path().string());
  }
  ASSERT_TRUE(FilePosix::GetFilesInDir(dir_, &files).ok());
  EXPECT_EQ(all, files);

  std::string missing = Path("missing");
  // A directory that cannot be opened leaves the output as it was, so the old contents may be
  // cleared only after the open has succeeded.
  files = {"kept"};
  EXPECT_EQ(Status::IOError("cannot open directory: " + missing),
            FilePosix::GetFilesInDir(missing, &files));
  EXPECT_EQ(std::vector<std::string>{"kept"}, files);
  EXPECT_EQ(Status::IOError("cannot open directory: " + Path("f1")),
            FilePosix::GetDirsInDir(Path("f1"), &files));
  EXPECT_EQ(std::vector<std::string>{"kept"}, files);
}

TEST_F(FilePosixTest, DeleteRecursively) {
  // A missing root is an error, with only the path as its message.
  EXPECT_EQ(Status::IOError(Path("missing")),
            FilePosix::DeleteRecursively(Path("missing")));

  // A plain tree goes away completely.
  ASSERT_TRUE(FilePosix::CreateDir(Path("tree")).ok());
  ASSERT_TRUE(FilePosix::CreateDir(Path("tree/sub")).ok());
  WriteFile(Path("tree/a"), "a");
  WriteFile(Path("tree/sub/b"), "b");
  ASSERT_TRUE(FilePosix::DeleteRecursively(Path("tree")).ok());
  EXPECT_FALSE(FilePosix::Exists(Path("tree")));

  // A single file.
  WriteFile(Path("single"), "s");
  ASSERT_TRUE(FilePosix::DeleteRecursively(Path("single")).ok());
  EXPECT_FALSE(FilePosix::Exists(Path("single")));

  // Links are neither followed nor removed, so their directory stays (not
  // empty) without an error, and the link target is untouched.
  ASSERT_TRUE(FilePosix::CreateDir(Path("target")).ok());
  WriteFile(Path("target/keep"), "keep");
  ASSERT_TRUE(FilePosix::CreateDir(Path("withlink")).ok());
  WriteFile(Path("withlink/regular"), "r");
  ASSERT_EQ(0, symlink(Path("target").c_str(), Path("withlink/l").c_str()));
  // An OK status does not prove that the tree is gone. Callers that need that must check the path
  // afterwards.
  ASSERT_TRUE(FilePosix::DeleteRecursively(Path("withlink")).ok());
  EXPECT_FALSE(FilePosix::Exists(Path("withlink/regular")));
  EXPECT_TRUE(FilePosix::IsDir(Path("withlink")));
  std::vector<std::string> left;
  ASSERT_TRUE(FilePosix::GetFilesInDir(Path("withlink"), &left).ok());
  EXPECT_EQ(std::vector<std::string>{Path("withlink/l")}, left);
  EXPECT_EQ("keep", ReadFile(Path("target/keep")));

  // A link given directly is left in place too.
  ASSERT_TRUE(FilePosix::DeleteRecursively(Path("withlink/l")).ok());
  EXPECT_EQ(0, access(Path("withlink/l").c_str(), F_OK));
}

// Two existing, writable directories on different file systems, or false.
bool FindTwoFileSystems(std::string* first, std::string* second) {
  // Order is preference: earlier candidates are tried first. The same directory may turn up twice,
  // for example with TMPDIR set to /tmp, which does no harm because both entries have the same
  // device number.
  std::vector<std::string> candidates = {"/dev/shm"};
  const char* tmp = getenv("TMPDIR");
  if (tmp != NULL && *tmp != '\0') candidates.push_back(tmp);
  candidates.push_back("/tmp");
  candidates.push_back(SSTABLE_BINARY_DIR);
  candidates.push_back("/work");
  candidates.push_back("/var/tmp");
  std::vector<std::pair<std::string, dev_t> > usable;
  for (const std::string& dir : candidates) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        access(dir.c_str(), W_OK) == 0) {
      usable.push_back(std::make_pair(dir, st.st_dev));
    }
  }
  // Tries the pairs in order and takes the first whose device numbers differ. With devices 1, 1, 2
  // the pair (0,1) is passed over and (0,2) is returned. Without such a pair the outputs stay
  // untouched.
  for (size_t i = 0; i < usable.size(); ++i) {
    for (size_t j = i + 1; j < usable.size(); ++j) {
      if (usable[i].second != usable[j].second) {
        *first = usable[i].first;
        *second = usable[j].first;
        return true;
      }
    }
  }
  return false;
}

TEST(FilePosixCrossDeviceTest, MoveBetweenFileSystems) {
  std::string first_parent, second_parent;
  if (!FindTwoFileSystems(&first_parent, &second_parent)) {
    GTEST_SKIP() << "no two different file systems found";
  }
  std::string src_dir = MakeTempDir(first_parent);
  std::string dst_dir = MakeTempDir(second_parent);
  ASSERT_FALSE(src_dir.empty());
  ASSERT_FALSE(dst_dir.empty());
  // Removes both directories on every way out from here on, including an ASSERT that returns
  // early.
  struct Cleanup {
    std::string a, b;
    ~Cleanup() {
      std::filesystem::remove_all(a);
      std::filesystem::remove_all(b);
    }
  } cleanup{src_dir, dst_dir};

  std::string contents;
  // 7 is odd, so the sequence runs through all 256 byte values before it repeats. Zero bytes are
  // among them, so a copy that treated the data as a C string would be caught.
  for (int i = 0; i < 200000; ++i) contents += static_cast<char>(i * 7);
  const std::string src = src_dir + "/table.sst";

  // MoveFile to a new name; the permission bits travel with the data.
  WriteFile(src, contents);
  // Set explicitly because the mode of a newly written file depends on the umask. 0640 also
  // differs from the usual 0644, so a copy created with default bits would normally be noticed.
  ASSERT_EQ(0, chmod(src.c_str(), 0640));
  // rename cannot cross file systems, so the data has to be copied and the source deleted. The
  // checks below cover both halves.
  ASSERT_TRUE(FilePosix::MoveFile(src, dst_dir + "/moved.sst").ok());
  EXPECT_FALSE(FilePosix::Exists(src));
  EXPECT_EQ(contents, ReadFile(dst_dir + "/moved.sst"));
  struct stat st;
  ASSERT_EQ(0, stat((dst_dir + "/moved.sst").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);

  // MoveFile replacing an existing file, and Move into a directory.
  WriteFile(src, "second");
  ASSERT_TRUE(FilePosix::MoveFile(src, dst_dir + "/moved.sst").ok());
  EXPECT_EQ("second", ReadFile(dst_dir + "/moved.sst"));
  WriteFile(src, "third");
  ASSERT_TRUE(FileBase::Move(src, dst_dir).ok());
  EXPECT_EQ("third", ReadFile(dst_dir + "/table.sst"));
  EXPECT_FALSE(FilePosix::Exists(src));

  // Failures leave the source and no partial copy behind.
  ASSERT_TRUE(FilePosix::CreateDir(dst_dir + "/occupied").ok());
  WriteFile(src, "fourth");
  // The first target has no parent directory and the second is itself a directory, so neither can
  // receive the file.
  struct {
    std::string target;
    std::string message;
  } failures[] = {
      {dst_dir + "/no/such/dir/x", "No such file or directory"},
      {dst_dir + "/occupied", "Is a directory"},
  };
  for (const auto& f : failures) {
    // Comparing the listings before and after would also reveal a leftover file under some other
    // name, which a look at the target alone would miss.
    std::vector<std::string> before, after;
    ASSERT_TRUE(FilePosix::GetFilesInDir(dst_dir, &before).ok());
    EXPECT_EQ(Status::IOError(f.message), FilePosix::MoveFile(src, f.target))
        << f.target;
    EXPECT_EQ("fourth", ReadFile(src));
    ASSERT_TRUE(FilePosix::GetFilesInDir(dst_dir, &after).ok());
    EXPECT_EQ(Sorted(before), Sorted(after));
  }

  // Directories are not copied across file systems.
  ASSERT_TRUE(FilePosix::CreateDir(src_dir + "/sub").ok());
  // For a directory the system's refusal to rename is passed on, and the source directory stays in
  // place.
  EXPECT_EQ(Status::IOError("Invalid cross-device link"),
            FilePosix::MoveFile(src_dir + "/sub", dst_dir + "/sub"));
  EXPECT_TRUE(FilePosix::IsDir(src_dir + "/sub"));
}

}  // namespace
}  // namespace file
