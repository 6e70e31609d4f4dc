#include "file/mapped_file.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "testing/sstable_test_util.h"

namespace file {
namespace {

class MappedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = sysconf(_SC_PAGESIZE);
    path_ = dir_.File("mapped");
    // Three pages, each filled with its own letter.
    for (char c : {'a', 'b', 'c'}) bytes_.append(page_, c);
    ASSERT_TRUE(sstable_test::WriteWholeFile(path_, bytes_));
    fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
  }

  // Copies |length| bytes at |offset| of |map| under a guard.
  static bool Copy(const MappedFile& map, size_t offset, size_t length, std::string* out) {
    out->assign(length, '\0');
    char* const to = &(*out)[0];
    const char* const from = map.data() + offset;
    return MappedFile::Guarded([to, from, length] { memcpy(to, from, length); });
  }

  sstable_test::TempDir dir_;
  std::string path_;
  std::string bytes_;
  size_t page_ = 0;
  int fd_ = -1;
};

TEST_F(MappedFileTest, MapsTheFileAndRefusesBadArguments) {
  Status status;
  std::unique_ptr<MappedFile> map = MappedFile::Map(fd_, bytes_.size(), &status);
  ASSERT_TRUE(map != NULL) << status.ToString();
  EXPECT_EQ(static_cast<int64_t>(bytes_.size()), map->size());
  // The map outlives the descriptor.
  close(fd_);
  fd_ = -1;
  std::string copy;
  EXPECT_TRUE(Copy(*map, 0, bytes_.size(), &copy));
  EXPECT_EQ(bytes_, copy);

  for (int64_t length : {int64_t{0}, int64_t{-1}}) {
    EXPECT_TRUE(MappedFile::Map(3, length, &status) == NULL);
    EXPECT_FALSE(status.ok());
  }
  EXPECT_TRUE(MappedFile::Map(-1, 100, &status) == NULL);
  EXPECT_NE(std::string::npos, status.ToString().find("mmap failed")) << status.ToString();
}

// Pages past the end of a file cut short fault; the guard turns each fault
// into false, again and again, and inner guards do not disturb outer ones.
TEST_F(MappedFileTest, ReadsPastACutEndFailInsteadOfEndingTheProcess) {
  Status status;
  std::unique_ptr<MappedFile> map = MappedFile::Map(fd_, bytes_.size(), &status);
  ASSERT_TRUE(map != NULL) << status.ToString();
  ASSERT_TRUE(sstable_test::TruncateFile(path_, page_ + 10));
  std::string copy;
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_FALSE(Copy(*map, 2 * page_, page_, &copy));
    EXPECT_FALSE(Copy(*map, 0, bytes_.size(), &copy));
  }
  // What is left reads; bytes past the end in the last page read as zeros.
  ASSERT_TRUE(Copy(*map, page_, 20, &copy));
  EXPECT_EQ(std::string(10, 'b') + std::string(10, '\0'), copy);

  bool inner = true;
  bool after_inner = false;
  const bool outer = MappedFile::Guarded([&] {
    inner = Copy(*map, 2 * page_, 1, &copy);
    after_inner = true;
  });
  EXPECT_TRUE(outer);
  EXPECT_FALSE(inner);
  EXPECT_TRUE(after_inner);
}

// A fault outside any guard, and a SIGBUS sent to the process, still end it
// as they did before any map was made.
TEST_F(MappedFileTest, UnguardedBusErrorsStillEndTheProcess) {
  Status status;
  std::unique_ptr<MappedFile> map = MappedFile::Map(fd_, bytes_.size(), &status);
  ASSERT_TRUE(map != NULL) << status.ToString();
  ASSERT_TRUE(sstable_test::TruncateFile(path_, 10));
  const volatile char* past_end = map->data() + 2 * page_;
  EXPECT_DEATH(
      {
        const char c = *past_end;
        fprintf(stderr, "read %d\n", c);
      },
      "");
  EXPECT_DEATH(raise(SIGBUS), "");
}

}  // namespace
}  // namespace file
