/*
 * Checks the exact text of the formatters and of progress frames. The frame tests run Start and
 * Update on an enabled object that draws to /dev/null, then call Frame with a chosen time and
 * width, so the strings compared depend neither on the clock nor on a terminal.
 */
#include "tools/sstable/progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"

namespace sstable_tool {
namespace {

TEST(ProgressTest, FormatsSizesCountsAndDurations) {
  EXPECT_EQ("0 B", FormatBytes(0));
  EXPECT_EQ("1023 B", FormatBytes(1023));
  EXPECT_EQ("1.0 KiB", FormatBytes(1024));
  EXPECT_EQ("1.5 MiB", FormatBytes(3 << 19));
  EXPECT_EQ("2.0 TiB", FormatBytes(int64_t(2) << 40));
  // TiB is the largest unit, so the number goes past 1024 instead of moving to another one.
  EXPECT_EQ("2048.0 TiB", FormatBytes(int64_t(2) << 50));
  EXPECT_EQ("0", FormatCount(0));
  EXPECT_EQ("999", FormatCount(999));
  EXPECT_EQ("1,000", FormatCount(1000));
  EXPECT_EQ("1,234,567", FormatCount(1234567));
  EXPECT_EQ("-12,345", FormatCount(-12345));
  EXPECT_EQ("0.42 s", FormatDuration(0.42));
  EXPECT_EQ("12.3 s", FormatDuration(12.34));
  EXPECT_EQ("2:05", FormatDuration(125));
  EXPECT_EQ("1:02:05", FormatDuration(3725));
  EXPECT_EQ("0.00 s", FormatDuration(-3));
}

class ProgressFrameTest : public testing::Test {
 protected:
  void SetUp() override { null_fd_ = open("/dev/null", O_WRONLY); }
  void TearDown() override { close(null_fd_); }
  int null_fd_;
};

TEST_F(ProgressFrameTest, KnownSizeDrawsABarAndTheTimeLeft) {
  Progress progress(null_fd_, true);
  progress.Start(4 << 20, -1);
  progress.Update(1 << 20, 1000);
  // 1 of 4 MiB is a quarter, and 0.25 * 30 = 7.5 is cut to 7 marks. 1 MiB in 2 s is 512 KiB/s, and
  // 2 / 0.25 - 2 leaves 6 s. Width 0 is laid out as 200 columns, enough for the full bar.
  EXPECT_EQ("[#######.......................]   25%  1.0 MiB of 4.0 MiB  1,000 pairs  "
            "512.0 KiB/s  6.00 s left",
            progress.Frame(2, 0));
  // Done: no time left to show, the time taken instead.
  progress.Update(4 << 20, 4000);
  progress.SetNote("writing t.sst");
  EXPECT_EQ("[##############################]  100%  4.0 MiB of 4.0 MiB  4,000 pairs  "
            "1.0 MiB/s  4.00 s  writing t.sst",
            progress.Frame(4, 0));
}

TEST_F(ProgressFrameTest, FitsNarrowTerminals) {
  Progress progress(null_fd_, true);
  progress.Start(100, -1);
  progress.Update(50, 5);
  const std::string narrow = progress.Frame(1, 40);
  // The whole text would take 49 characters, so there is no room for a bar and the text is cut to
  // 40 - 1.
  EXPECT_EQ(39u, narrow.size());
  EXPECT_EQ(0u, narrow.find(" 50%  50 B of 100 B")) << narrow;
}

TEST_F(ProgressFrameTest, WithoutTotalsShowsCountsAndElapsedTime) {
  Progress progress(null_fd_, true);
  progress.Start(-1, -1);
  progress.Update(3 << 20, 30000);
  EXPECT_EQ("3.0 MiB  30,000 pairs  1.0 MiB/s  3.00 s", progress.Frame(3, 0));
  // Pairs of a known total (a merge): the bar follows them.
  Progress pairs(null_fd_, true);
  pairs.Start(-1, 200);
  pairs.Update(0, 50);
  EXPECT_EQ("[#######.......................]   25%  50 of 200 pairs  50 pairs/s  3.00 s left",
            pairs.Frame(1, 0));
  // An empty input is done at once; nothing divides by zero.
  Progress empty(null_fd_, true);
  empty.Start(0, -1);
  // A total of 0 counts as done, and at a time of 0 the rate is left out.
  EXPECT_EQ("[##############################]  100%  0 B of 0 B  0 pairs  0.00 s",
            empty.Frame(0, 0));
}

}  // namespace
}  // namespace sstable_tool
