/*
 * Checks framing and lookup by building blocks in memory, reading them back, and then altering
 * bytes to see each damaged form refused. No file is involved: the offsets are plain numbers that
 * the writer and the reader must be given alike. The checksum section is also compared with its
 * own writer and reader, which ties the shared index to the format those use.
 */
#include "file/sstable/internal/meta_block.h"

#include <string>
#include <utility>
#include <vector>

#include "file/sstable/internal/sstable_internal.h"
#include "gtest/gtest.h"

namespace file {
namespace sstable {
namespace {

TEST(MetaBlockTest, FrameRoundTripsAndNamesTheKind) {
  for (const std::string& payload : {std::string(), std::string("x"), std::string(300, '\7')}) {
    const std::string framed = FrameMetaBlock("entry-index", payload);
    EXPECT_TRUE(BlockInfo::MatchMagic(framed, BlockInfo::kMetaBlockMagic));
    base::StringPiece out;
    std::string error;
    ASSERT_TRUE(UnframeMetaBlock(framed, "entry-index", &out, &error)) << error;
    EXPECT_EQ(payload, out.as_string());
    // One character short of the stored name: a prefix must not match.
    EXPECT_FALSE(UnframeMetaBlock(framed, "entry-inde", &out, &error));
    EXPECT_FALSE(UnframeMetaBlock(framed, "crc32c", &out, &error));
    for (size_t at = 0; at < framed.size(); ++at) {
      std::string damaged = framed;
      // One flipped bit at every position: in the first eight bytes the magic fails, after them
      // the CRC does.
      damaged[at] ^= 1;
      EXPECT_FALSE(UnframeMetaBlock(damaged, "entry-index", &out, &error)) << at;
    }
    // Cuts that leave the magic but fewer than 13 bytes fail the size check; longer ones have
    // their last four remaining bytes taken as the CRC, which then does not match.
    for (size_t cut = 0; cut < framed.size(); ++cut) {
      EXPECT_FALSE(UnframeMetaBlock(framed.substr(0, cut), "entry-index", &out, &error)) << cut;
    }
  }
}

// One meta index for all sections; with the checksum section alone it is
// byte for byte what checksummed tables hold.
TEST(MetaBlockTest, SectionMatchesChecksumTablesAndFindsEachBlock) {
  ChecksumBlock sums;
  sums.block_crcs() = {1, 2, 3};
  const int64_t offset = 12345;
  // The checksum bytes go in as they are: MetaSection adds no frame of its own.
  EXPECT_EQ(ChecksumMetaSection(sums, offset), MetaSection({{"crc32c", sums.ToString()}}, offset));

  const std::vector<std::pair<std::string, std::string> > blocks = {
      {"crc32c", sums.ToString()},
      {"entry-index", FrameMetaBlock("entry-index", "abc")},
      {"key-filter.bloom512", FrameMetaBlock("key-filter.bloom512", std::string(200, 'f'))}};
  const std::string meta = MetaSection(blocks, offset);
  for (const auto& block : blocks) {
    bool found = false;
    base::StringPiece view;
    std::string error;
    // The count must equal the number of entries in the index, here three, whichever block is
    // wanted.
    ASSERT_TRUE(FindMetaBlock(meta, offset, 3, block.first, &found, &view, &error)) << error;
    ASSERT_TRUE(found) << block.first;
    EXPECT_EQ(block.second, view.as_string());
  }
  // The checksum reader still finds its section among the others.
  std::unique_ptr<ChecksumBlock> found_sums;
  std::string error;
  ASSERT_EQ(MetaSectionKind::kChecksums,
            FindChecksumSection(meta, offset, offset, 3, 3, &found_sums, &error))
      << error;
  ASSERT_TRUE(found_sums != NULL);
  EXPECT_EQ(sums.block_crcs(), found_sums->block_crcs());

  // Starts true so that the lookup must clear it; an unknown name is a successful answer, not an
  // error.
  bool found = true;
  base::StringPiece view;
  EXPECT_TRUE(FindMetaBlock(meta, offset, 3, "unknown", &found, &view, &error));
  EXPECT_FALSE(found);
}

TEST(MetaBlockTest, DamagedIndexIsReported) {
  const int64_t offset = 100;
  // The index takes 8 + 8 + 4 + 1 + 19 = 40 bytes, so the 15-byte block starts at 140 and the
  // section ends at 155. The frame's own name differs from the index's, which lookup does not
  // notice as it never unframes.
  const std::string meta = MetaSection({{"key-filter.bloom512", FrameMetaBlock("x", "y")}}, offset);
  bool found = false;
  base::StringPiece view;
  std::string error;
  // A count the index does not hold, or none at all.
  EXPECT_FALSE(FindMetaBlock(meta, offset, 0, "x", &found, &view, &error));
  // One entry is stored, so asking for two must fail even though the bytes are undamaged.
  EXPECT_FALSE(FindMetaBlock(meta, offset, 2, "x", &found, &view, &error));
  // A block placed before the index's end or past the trailer: the entry's
  // offset is bytes 8..15 and its size 16..19.
  for (int64_t bad_offset : {int64_t{0}, offset, offset + 1000, int64_t{-1}}) {
    std::string damaged = meta;
    damaged.replace(8, 8, Block::WriteInt64(bad_offset));
    // Uses the indexed name, since a name the index lacks would never reach the range check.
    EXPECT_FALSE(FindMetaBlock(damaged, offset, 1, "key-filter.bloom512", &found, &view, &error))
        << bad_offset;
  }
  std::string damaged = meta;
  // The start stays valid and only the end is wrong: 140 - 100 + 1000 = 1040, beyond the section's
  // 55 bytes.
  damaged.replace(16, 4, Block::WriteInt32(1000));
  EXPECT_FALSE(FindMetaBlock(damaged, offset, 1, "key-filter.bloom512", &found, &view, &error));
  // The message shows that the range check refused the block, not the decoding of the index.
  EXPECT_NE(std::string::npos, error.find("outside the meta blocks")) << error;
}

}  // namespace
}  // namespace sstable
}  // namespace file
