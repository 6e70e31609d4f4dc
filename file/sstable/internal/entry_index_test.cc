#include "file/sstable/internal/entry_index.h"

#include <string>
#include <utility>
#include <vector>

#include "file/sstable/internal/meta_block.h"
#include "file/sstable/internal/sstable_internal.h"
#include "gtest/gtest.h"
#include "testing/sstable_test_util.h"

namespace file {
namespace sstable {
namespace {

typedef std::vector<std::pair<std::string, std::string> > Pairs;

using sstable_test::PlainBlock;

// |count| sorted entries; keys repeat in pairs from |dup_from| on, so that
// equal keys straddle indexed entries.
Pairs Entries(int count, int dup_from = 1 << 30) {
  Pairs pairs;
  for (int i = 0; i < count; ++i) {
    const int k = i < dup_from ? i : dup_from + (i - dup_from) / 2;
    char key[16];
    snprintf(key, sizeof(key), "key%05d", k * 2);
    pairs.emplace_back(key, std::string(i % 7, static_cast<char>('a' + i % 26)));
  }
  return pairs;
}

EntryIndex Parsed(const std::string& stored) {
  EntryIndex index;
  std::string error;
  EXPECT_TRUE(index.Parse(stored, &error)) << error;
  return index;
}

struct Fixture {
  std::vector<Pairs> blocks;
  std::vector<std::string> plains;
};

// Three blocks: 40 entries with duplicates, one entry, 17 entries.
Fixture ThreeBlocks() {
  Fixture f;
  f.blocks = {Entries(40, 10), Entries(1), Entries(17)};
  for (const Pairs& b : f.blocks) f.plains.push_back(PlainBlock(b));
  return f;
}

TEST(EntryIndexTest, IndexesEveryNthEntry) {
  const Fixture f = ThreeBlocks();
  for (int interval : {1, 5, 16, 100}) {
    for (bool sums : {false, true}) {
      SCOPED_TRACE("interval " + std::to_string(interval) + (sums ? " with sums" : ""));
      EntryIndexBuilder builder(interval, sums);
      std::string error;
      for (const std::string& plain : f.plains) ASSERT_TRUE(builder.AddBlock(plain, &error)) << error;
      ASSERT_TRUE(builder.AddBlock("", &error));  // a block of no entries
      const EntryIndex index = Parsed(builder.Finish());
      ASSERT_EQ(4, index.block_count());
      EXPECT_EQ(interval, index.interval());
      EXPECT_EQ(sums, index.has_slice_checksums());
      EXPECT_EQ(0, index.slice_count(3));
      EXPECT_EQ(-1, index.FindSlice(3, "key"));
      for (int b = 0; b < 3; ++b) {
        const Pairs& pairs = f.blocks[b];
        const std::string& plain = f.plains[b];
        EXPECT_EQ(plain.size(), index.block_length(b));
        EXPECT_EQ(pairs.size(), index.entry_count(b));
        ASSERT_EQ(static_cast<int>((pairs.size() + interval - 1) / interval), index.slice_count(b));
        // Entry j starts after the magic and the entries before it.
        std::vector<uint32_t> starts;
        uint32_t at = 8;
        for (const auto& p : pairs) {
          starts.push_back(at);
          at += 8 + p.first.size() + p.second.size();
        }
        for (int s = 0; s < index.slice_count(b); ++s) {
          EXPECT_EQ(starts[s * interval], index.SliceBegin(b, s));
          if (s > 0) {
            EXPECT_EQ(pairs[s * interval].first, index.SliceKey(b, s).as_string());
          }
          const uint32_t end = index.SliceEnd(b, s);
          EXPECT_EQ(s + 1 < index.slice_count(b) ? starts[(s + 1) * interval] : plain.size(), end);
          const base::StringPiece slice(plain.data() + index.SliceBegin(b, s), end - index.SliceBegin(b, s));
          EXPECT_TRUE(index.CheckSlice(b, s, slice));
          if (sums) {
            EXPECT_EQ(Crc32c(slice.data(), slice.size()), index.SliceChecksum(b, s));
            std::string damaged = slice.as_string();
            damaged[damaged.size() - 1] ^= 1;
            EXPECT_FALSE(index.CheckSlice(b, s, damaged));
          }
        }
        EXPECT_TRUE(index.Validate(b, plain, &error)) << error;
      }
    }
  }
}

// A decoded block's offsets give the same section as its bytes.
TEST(EntryIndexTest, DecodedBlocksIndexAsTheirBytes) {
  const Fixture f = ThreeBlocks();
  EntryIndexBuilder from_bytes(4, true);
  EntryIndexBuilder from_decoded(4, true);
  for (const std::string& plain : f.plains) {
    std::string error;
    ASSERT_TRUE(from_bytes.AddBlock(plain, &error)) << error;
    DataBlock block(Compression_Codec::kUnCompress);
    std::string stored = plain;
    ASSERT_TRUE(block.Decode(&stored, 0, &error)) << error;
    std::vector<uint32_t> offsets;
    for (int i = 0; i < block.GetDataItemSize(); ++i) offsets.push_back(block.GetEntryOffset(i));
    from_decoded.AddDecodedBlock(block.GetDecoded(), offsets.data(), offsets.size());
  }
  EXPECT_EQ(from_bytes.Finish(), from_decoded.Finish());
}

// A lookup through the index finds what a scan of the whole block finds:
// the slice holds the first entry not less than the key, or that entry
// opens the next slice.
TEST(EntryIndexTest, SliceSearchAgreesWithBlockScan) {
  const Fixture f = ThreeBlocks();
  for (int interval : {1, 3, 16}) {
    EntryIndexBuilder builder(interval);
    std::string error;
    for (const std::string& plain : f.plains) ASSERT_TRUE(builder.AddBlock(plain, &error));
    const EntryIndex index = Parsed(builder.Finish());
    for (int b = 0; b < 3; ++b) {
      DataBlock block(Compression_Codec::kUnCompress);
      std::string stored = f.plains[b];
      ASSERT_TRUE(block.Decode(&stored, 0, &error));
      std::vector<std::string> probes = {"", "a", "key", "zzz"};
      for (const auto& p : f.blocks[b]) {
        probes.push_back(p.first);
        probes.push_back(p.first + '\0');
        probes.push_back(p.first.substr(0, p.first.size() - 1));
      }
      for (const std::string& key : probes) {
        SCOPED_TRACE("interval " + std::to_string(interval) + ", block " + std::to_string(b) +
                     ", key " + key);
        const int expected = block.FindFirstNotLess(key);
        const int s = index.FindSlice(b, key);
        ASSERT_GE(s, 0);
        const uint32_t begin = index.SliceBegin(b, s);
        const base::StringPiece slice(f.plains[b].data() + begin, index.SliceEnd(b, s) - begin);
        bool found = false;
        base::StringPiece k, v;
        ASSERT_TRUE(EntryIndex::SearchSlice(slice, key, &found, &k, &v, &error)) << error;
        if (found) {
          ASSERT_LT(expected, block.GetDataItemSize());
          EXPECT_EQ(block.KeyPiece(expected), k);
          // The same entry, not merely an equal one.
          EXPECT_EQ(block.ValuePiece(expected).data() - block.GetDecoded().data(),
                    v.data() - slice.data() + begin);
          EXPECT_EQ(block.ValuePiece(expected), v);
          // At most N entries walked: the entry lies in this slice.
          EXPECT_GE(expected, s * interval);
          EXPECT_LT(expected, (s + 1) * interval);
        } else {
          EXPECT_EQ(std::min<int>((s + 1) * interval, block.GetDataItemSize()), expected);
          if (s + 1 < index.slice_count(b)) {
            EXPECT_EQ(block.KeyPiece(expected), index.SliceKey(b, s + 1));
          }
        }
      }
    }
  }
}

TEST(EntryIndexTest, MalformedBlocksAreNotIndexed) {
  const std::string plain = PlainBlock(Entries(5));
  EntryIndexBuilder builder;
  std::string error;
  EXPECT_FALSE(builder.AddBlock("NOTABLK*", &error));
  for (size_t cut : {size_t{7}, size_t{9}, size_t{15}, plain.size() - 1}) {
    EXPECT_FALSE(builder.AddBlock(plain.substr(0, cut), &error)) << cut;
  }
  EXPECT_EQ(0, builder.block_count());
  bool found = true;
  base::StringPiece k, v;
  EXPECT_FALSE(EntryIndex::SearchSlice(plain.substr(8, 12), "zzz", &found, &k, &v, &error));
}

// Any damage is refused when parsing or found by Validate against the real
// blocks; never an index that answers wrongly and passes for sound. Bytes
// under the frame's CRC are damaged and the frame is made anew, so that
// the payload's own checks are what is tested.
TEST(EntryIndexTest, DamagedPayloadsAreRefusedOrFailValidation) {
  const Fixture f = ThreeBlocks();
  for (bool sums : {false, true}) {
    EntryIndexBuilder builder(4, sums);
    std::string error;
    for (const std::string& plain : f.plains) ASSERT_TRUE(builder.AddBlock(plain, &error));
    const std::string stored = builder.Finish();
    base::StringPiece view;
    ASSERT_TRUE(UnframeMetaBlock(stored, EntryIndex::kKindName, &view, &error));
    const std::string payload = view.as_string();
    for (size_t at = 0; at < payload.size(); ++at) {
      for (int flip : {0x01, 0x10, 0x80}) {
        std::string damaged = payload;
        damaged[at] ^= flip;
        EntryIndex index;
        if (!index.Parse(FrameMetaBlock(EntryIndex::kKindName, damaged), &error)) {
          EXPECT_EQ(0, index.block_count());
          continue;
        }
        bool valid = index.block_count() == 3;
        for (int b = 0; valid && b < 3; ++b) valid = index.Validate(b, f.plains[b], &error);
        EXPECT_FALSE(valid) << "byte " << at << " ^ " << flip << (sums ? " with sums" : "");
      }
    }
    for (size_t cut = 0; cut < payload.size(); ++cut) {
      EntryIndex index;
      EXPECT_FALSE(index.Parse(FrameMetaBlock(EntryIndex::kKindName, payload.substr(0, cut)), &error))
          << cut;
    }
    EntryIndex index;
    EXPECT_FALSE(index.Parse(stored.substr(0, stored.size() - 1), &error));
    EXPECT_FALSE(index.Parse(FrameMetaBlock("key-filter.bloom512", payload), &error));
  }
}

// Crafted payloads whose counts and lengths claim more than the section
// holds are refused before anything is allocated for them.
TEST(EntryIndexTest, CraftedClaimsAreRefused) {
  const std::string header = std::string("\0\0\0\1", 4) + '\0';  // interval 1, no sums
  const std::string one_block = std::string("\0\0\0\1", 4);
  const struct {
    const char* name;
    std::string payload;
  } kCases[] = {
      {"varint of six bytes", header + one_block + std::string("\x80\x80\x80\x80\x80\x01", 6) + '\0'},
      {"varint past 32 bits", header + one_block + std::string("\xff\xff\xff\xff\x1f", 5) + '\0'},
      {"length cut short", header + one_block + '\x80'},
      // 2^27 entries in a block of 2^31 - 1 bytes, with two bytes left.
      {"slices past the end", header + one_block + std::string("\xff\xff\xff\xff\x07\x80\x80\x80\x40", 9) + "ab"},
      // Two entries of 8 bytes: a key of 100 bytes cannot lie in the slice.
      {"key past the block", header + one_block + std::string("\x18\x02\x08\x64", 4) + std::string(100, 'k')},
      {"key past the section", header + one_block + std::string("\x7f\x02\x08\x64", 4) + "k"},
      {"offset step below an entry", header + one_block + std::string("\x18\x02\x07\x00", 4)},
      {"bytes after the last block", header + one_block + std::string("\x08\x00", 2) + "x"},
  };
  for (const auto& c : kCases) {
    EntryIndex index;
    std::string error;
    EXPECT_FALSE(index.Parse(FrameMetaBlock(EntryIndex::kKindName, c.payload), &error)) << c.name;
    EXPECT_EQ(0, index.block_count()) << c.name;
  }
  // The same frame with sound claims parses: the cases fail on their claims.
  EntryIndex index;
  std::string error;
  EXPECT_TRUE(index.Parse(FrameMetaBlock(EntryIndex::kKindName,
                                         header + one_block + std::string("\x18\x02\x08\x00", 4)),
                          &error))
      << error;
}

TEST(EntryIndexTest, ValidateFindsBlocksThatDiffer) {
  const Fixture f = ThreeBlocks();
  EntryIndexBuilder builder(4, true);
  std::string error;
  for (const std::string& plain : f.plains) ASSERT_TRUE(builder.AddBlock(plain, &error));
  const EntryIndex index = Parsed(builder.Finish());
  std::string changed = f.plains[0];
  changed[changed.size() - 1] ^= 1;  // a value byte: only the checksum sees it
  EXPECT_FALSE(index.Validate(0, changed, &error));
  EXPECT_NE(std::string::npos, error.find("checksum")) << error;
  EXPECT_FALSE(index.Validate(0, f.plains[2], &error));
  EXPECT_FALSE(index.Validate(1, "", &error));

  // Without checksums a changed value still validates: offsets and keys
  // are all the index records.
  EntryIndexBuilder plain_builder(4, false);
  for (const std::string& plain : f.plains) ASSERT_TRUE(plain_builder.AddBlock(plain, &error));
  EXPECT_TRUE(Parsed(plain_builder.Finish()).Validate(0, changed, &error)) << error;
}

TEST(EntryIndexDeathTest, Preconditions) {
  EXPECT_DEATH(EntryIndexBuilder(0), "Check failed: ");
  EntryIndexBuilder builder;
  std::string error;
  ASSERT_TRUE(builder.AddBlock(PlainBlock(Entries(3)), &error));
  const EntryIndex index = Parsed(builder.Finish());
  EXPECT_DEATH(index.SliceKey(0, 0), "Check failed: ");
  EXPECT_DEATH(index.SliceKey(0, 1), "Check failed: ");
  EXPECT_DEATH(index.slice_count(1), "Check failed: ");
  EXPECT_DEATH(index.SliceChecksum(0, 0), "Check failed: ");
}

}  // namespace
}  // namespace sstable
}  // namespace file
