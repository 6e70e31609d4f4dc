#include "file/sstable/internal/read_descriptors.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/sstable_test_util.h"

namespace file {
namespace sstable {
namespace {

// Bytes that differ at every offset a test reads.
std::string Pattern(size_t size, char salt) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + salt);
  return bytes;
}

// Threads, each reading from |descriptors| |reads| times and checking the
// bytes against |expected|; returns the number of wrong reads.
int ReadFromThreads(ReadDescriptors* descriptors, const std::string& expected, int threads,
                    int reads) {
  std::vector<int> wrong(threads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::string buffer(100, '\0');
      for (int i = 0; i < reads; ++i) {
        const int64_t offset = (t * 977 + i * 31) % static_cast<int64_t>(expected.size() - 100);
        int64_t got = 0;
        if (!descriptors->Read(offset, 100, &buffer[0], &got).ok() || got != 100 ||
            buffer != expected.substr(offset, 100)) {
          ++wrong[t];
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  int total = 0;
  for (int w : wrong) total += w;
  return total;
}

// A table one thread reads opens no extra; threads reading at once get
// their own descriptors (at most the slots beyond the table's own), read
// the file's bytes through them, and a read past the end comes up short;
// everything is closed with the object.
TEST(ReadDescriptorsConcurrentTest, ThreadsReadTheSameBytesThroughTheirOwn) {
  sstable_test::TempDir dir;
  const std::string path = dir.File("t");
  const std::string bytes = Pattern(64 << 10, 7);
  ASSERT_TRUE(sstable_test::WriteWholeFile(path, bytes));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int before = ReadDescriptors::ProcessExtras();
  {
    ReadDescriptors descriptors(fd);
    // One thread reads through the table's own.
    EXPECT_EQ(0, ReadFromThreads(&descriptors, bytes, 1, 100));
    EXPECT_EQ(0, descriptors.extras());
    EXPECT_EQ(0, ReadFromThreads(&descriptors, bytes, 8, 2000));
    EXPECT_GT(descriptors.extras(), 0);
    EXPECT_LE(descriptors.extras(), ReadDescriptors::kSlots - 1);
    EXPECT_EQ(before + descriptors.extras(), ReadDescriptors::ProcessExtras());

    std::string tail(200, '\0');
    int64_t got = -1;
    ASSERT_TRUE(descriptors.Read(bytes.size() - 50, 200, &tail[0], &got).ok());
    EXPECT_EQ(50, got);
    EXPECT_EQ(bytes.substr(bytes.size() - 50), tail.substr(0, 50));
  }
  EXPECT_EQ(before, ReadDescriptors::ProcessExtras());
  close(fd);
}

// An extra is the open file, not whatever its path names now: a file
// renamed over the path after the open, or the path removed, changes
// nothing read.
TEST(ReadDescriptorsConcurrentTest, ExtrasReadTheOpenFileWhateverThePathNamesNow) {
  sstable_test::TempDir dir;
  const std::string path = dir.File("t");
  const std::string bytes = Pattern(8 << 10, 1);
  for (bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "path removed" : "another file renamed over the path");
    ASSERT_TRUE(sstable_test::WriteWholeFile(path, bytes));
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (removed) {
      ASSERT_EQ(0, unlink(path.c_str()));
    } else {
      const std::string other = dir.File("other");
      ASSERT_TRUE(sstable_test::WriteWholeFile(other, Pattern(8 << 10, 2)));
      ASSERT_EQ(0, rename(other.c_str(), path.c_str()));
    }
    ReadDescriptors descriptors(fd);
    EXPECT_EQ(0, ReadFromThreads(&descriptors, bytes, 4, 500));
    EXPECT_GT(descriptors.extras(), 0);
    close(fd);
  }
}

// However many tables are read, the process holds no more extras than its
// budget, a small part of its descriptor limit; past it, reads go through
// each table's own descriptor, still right.
TEST(ReadDescriptorsConcurrentTest, TablesTogetherStayWithinTheProcessBudget) {
  sstable_test::TempDir dir;
  const std::string path = dir.File("t");
  const std::string bytes = Pattern(4 << 10, 3);
  ASSERT_TRUE(sstable_test::WriteWholeFile(path, bytes));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int budget = ReadDescriptors::ProcessBudget();
  EXPECT_GT(budget, 0);
  EXPECT_LE(budget, 256);
  std::vector<std::unique_ptr<ReadDescriptors> > tables;
  for (int i = 0; i < budget; ++i) tables.emplace_back(new ReadDescriptors(fd));
  int wrong = 0;
  for (auto& table : tables) wrong += ReadFromThreads(table.get(), bytes, 4, 4);
  EXPECT_EQ(0, wrong);
  EXPECT_EQ(budget, ReadDescriptors::ProcessExtras());
  int held = 0;
  for (auto& table : tables) held += table->extras();
  EXPECT_EQ(budget, held);
  // Once tables close, their descriptors are free for others.
  tables.erase(tables.begin(), tables.begin() + tables.size() / 2);
  EXPECT_LT(ReadDescriptors::ProcessExtras(), budget);
  ReadDescriptors late(fd);
  EXPECT_EQ(0, ReadFromThreads(&late, bytes, 4, 4));
  EXPECT_GT(late.extras(), 0);
  tables.clear();
  close(fd);
}

}  // namespace
}  // namespace sstable
}  // namespace file
