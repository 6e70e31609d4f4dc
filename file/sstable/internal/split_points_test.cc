/*
 * Checks how a list of blocks, and then a real table, is cut into key ranges. Hand-made lists with
 * known sizes go straight to ChooseSplitPoints, while the last test builds a table on disk and
 * asks it through SplitPoints. In the equal-block and real-table tests, RangeSizes turns the
 * returned keys back into stored bytes per range, and the gap between the largest and smallest
 * range is the measure of balance.
 */
#include "file/sstable/internal/split_points.h"

#include <stdio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"
#include "gtest/gtest.h"
#include "testing/sstable_test_util.h"

namespace file {
namespace {

typedef std::vector<SSTable::IndexBlock> Blocks;

Blocks EqualBlocks(int count, int64_t size) {
  Blocks blocks;
  for (int i = 0; i < count; ++i) {
    char key[16];
    // Zero padding makes byte order match numeric order, k0009 before k0010, so the list is
    // ordered by first key as ChooseSplitPoints requires.
    snprintf(key, sizeof(key), "k%04d", i);
    blocks.push_back(SSTable::IndexBlock{key, size});
  }
  return blocks;
}

// The stored bytes of each range the cuts make.
std::vector<int64_t> RangeSizes(const Blocks& blocks, const std::vector<std::string>& cuts) {
  std::vector<int64_t> sizes(1, 0);
  size_t next = 0;
  for (const SSTable::IndexBlock& block : blocks) {
    // A cut key belongs to the range it opens, hence >=. At most one cut is consumed per block, so
    // cuts must be distinct first keys for the ranges to come out right.
    if (next < cuts.size() && block.first_key >= cuts[next]) {
      sizes.push_back(0);
      ++next;
    }
    sizes.back() += block.stored_bytes;
  }
  return sizes;
}

TEST(SplitPointsTest, EqualBlocksGiveRangesWithinOneBlock) {
  struct Case {
    int blocks;
    int n;
    // The expected count is n - 1 while there are enough blocks, otherwise blocks - 1: 7 blocks
    // into 20 give 6. An n below 2 gives none.
    size_t cuts;
  } cases[] = {{10, 2, 1}, {10, 3, 2}, {10, 4, 3}, {7, 7, 6}, {7, 20, 6}, {100, 9, 8},
               {3, 2, 1},  {2, 2, 1},  {1, 5, 0},  {0, 5, 0}, {10, 1, 0}, {10, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.blocks << " blocks into " << c.n);
    const Blocks blocks = EqualBlocks(c.blocks, 4096);
    const std::vector<std::string> cuts = sstable::ChooseSplitPoints(blocks, c.n);
    ASSERT_EQ(c.cuts, cuts.size());
    EXPECT_TRUE(std::is_sorted(cuts.begin(), cuts.end()));
    // The case without blocks also ends here, before front() is called on an empty list.
    if (cuts.empty()) continue;
    EXPECT_GT(cuts.front(), blocks.front().first_key);
    const std::vector<int64_t> sizes = RangeSizes(blocks, cuts);
    const auto range = std::minmax_element(sizes.begin(), sizes.end());
    // Ten blocks into 3 must therefore hold 3, 3 and 4 blocks in some order: 12288 or 16384 bytes,
    // 4096 apart.
    EXPECT_LE(*range.second - *range.first, 4096);
    EXPECT_GT(*range.first, 0);
  }
}

// Blocks of unequal size: the cuts spread the range sizes least, and a
// first key shared by blocks is cut at most once.
TEST(SplitPointsTest, UnequalBlocksAndRepeatedKeys) {
  const Blocks blocks = {{"a", 100}, {"b", 100}, {"c", 800}, {"d", 100}, {"e", 900}};
  // Boundaries at 0 100 200 1000 1100 2000 bytes: ranges of 200, 900 and
  // 900 bytes spread least.
  EXPECT_EQ((std::vector<std::string>{"c", "e"}), sstable::ChooseSplitPoints(blocks, 3));
  // Of the three possible boundaries, two carry the first block's own key, so only "b" can divide
  // the keys.
  const Blocks repeated = {{"a", 10}, {"a", 10}, {"a", 10}, {"b", 10}};
  EXPECT_EQ((std::vector<std::string>{"b"}), sstable::ChooseSplitPoints(repeated, 4));
  // With zero stored bytes there is nothing to balance, so distinct keys alone yield no cut.
  const Blocks empty_blocks = {{"a", 0}, {"b", 0}};
  EXPECT_TRUE(sstable::ChooseSplitPoints(empty_blocks, 2).empty());
}

// A real table: the cuts are index keys, ranges of about equal size.
TEST(SplitPointsTest, TableCutsAtIndexKeys) {
  sstable_test::TempDir dir;
  const std::string path = dir.File("t.sst");
  SSTableBuildOption option;
  option.SetPath(path);
  option.SetBlockSize(512);
  {
    // The inner scope destroys the builder before the table is opened.
    SingleSSTableBuilder builder(option);
    for (int i = 0; i < 5000; ++i) {
      char key[16];
      snprintf(key, sizeof(key), "%08d", i);
      ASSERT_TRUE(builder.Add(key, std::string(20 + i % 17, 'v')));
    }
    ASSERT_TRUE(builder.Flush());
  }
  for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
    std::unique_ptr<SSTable> table(SSTable::Open(path, type));
    ASSERT_TRUE(table != NULL);
    Blocks blocks;
    table->GetIndexBlocks(&blocks);
    // Far more blocks than the 16 ranges asked for below, so that no cut has to be dropped.
    ASSERT_GT(blocks.size(), 100u);
    int64_t largest = 0;
    for (const auto& block : blocks) largest = std::max(largest, block.stored_bytes);
    for (int n : {2, 5, 16}) {
      SCOPED_TRACE(n);
      const std::vector<std::string> cuts = table->SplitPoints(n);
      ASSERT_EQ(static_cast<size_t>(n - 1), cuts.size());
      for (const std::string& cut : cuts) {
        EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(),
                                [&cut](const SSTable::IndexBlock& b) { return b.first_key == cut; }))
            << cut;
      }
      const std::vector<int64_t> sizes = RangeSizes(blocks, cuts);
      const auto range = std::minmax_element(sizes.begin(), sizes.end());
      // Cuts fall only between blocks, so the tolerance is the largest block's stored size.
      EXPECT_LE(*range.second - *range.first, largest);
    }
    EXPECT_TRUE(table->SplitPoints(1).empty());
  }
}

}  // namespace
}  // namespace file
