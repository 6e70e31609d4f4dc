#include "file/sstable/internal/key_filter.h"

#include <random>
#include <string>

#include "file/sstable/internal/meta_block.h"
#include "file/sstable/internal/sstable_internal.h"
#include "gtest/gtest.h"

namespace file {
namespace sstable {
namespace {

std::string Key(uint64_t i) { return "user" + std::to_string(i * 2654435761u % 100000007u); }

KeyFilter Parsed(const std::string& stored) {
  KeyFilter filter;
  std::string error;
  EXPECT_TRUE(filter.Parse(stored, &error)) << error;
  return filter;
}

TEST(KeyFilterTest, EveryAddedKeyPasses) {
  KeyFilterBuilder builder;
  // Keys of every length from empty up, and binary bytes.
  std::string key;
  for (int i = 0; i < 300; ++i) {
    builder.AddKey(key);
    key.push_back(static_cast<char>(i * 37));
  }
  for (int i = 0; i < 100000; ++i) builder.AddKey(Key(i));
  const KeyFilter filter = Parsed(builder.Finish());
  EXPECT_EQ(100300u, filter.key_count());
  key.clear();
  for (int i = 0; i < 300; ++i) {
    EXPECT_TRUE(filter.MayContain(key)) << i;
    key.push_back(static_cast<char>(i * 37));
  }
  for (int i = 0; i < 100000; ++i) ASSERT_TRUE(filter.MayContain(Key(i))) << i;
}

// The measured rate on a million absent keys stays within 1.3 times the
// theoretical one, and the size is what the bits per key promise.
TEST(KeyFilterTest, FalsePositiveRateMatchesTheory) {
  const int kKeys = 200000;
  const int kAbsent = 1000000;
  for (int bits : {4, 10, 16}) {
    SCOPED_TRACE(bits);
    KeyFilterBuilder builder(bits);
    for (int i = 0; i < kKeys; ++i) builder.AddKey(Key(i));
    const KeyFilter filter = Parsed(builder.Finish());
    EXPECT_LE(filter.bits_size() * 8, static_cast<size_t>(kKeys) * bits + 512);

    std::mt19937_64 rng(bits);
    int positives = 0;
    for (int i = 0; i < kAbsent; ++i) {
      // Absent: the builder's keys have no "absent" prefix.
      positives += filter.MayContain("absent" + std::to_string(rng()));
    }
    const double measured = static_cast<double>(positives) / kAbsent;
    const double theory = KeyFilter::TheoreticalFalsePositiveRate(
        static_cast<double>(filter.bits_size()) * 8 / kKeys, filter.probes());
    EXPECT_LT(measured, 1.3 * theory) << "theory " << theory;
    EXPECT_GT(measured, theory / 1.3) << "theory " << theory;
  }
}

TEST(KeyFilterTest, TheoryAtTenBitsPerKey) {
  // The rate the header states, and the unblocked Bloom rate it must exceed
  // (blocks fill unevenly).
  const int probes = KeyFilter::BestProbes(10);
  const double rate = KeyFilter::TheoreticalFalsePositiveRate(10, probes);
  EXPECT_EQ(7, probes);
  EXPECT_NEAR(0.0096, rate, 0.0001);
  EXPECT_GT(rate, 0.0082);
}

// A filter sized up front for its keys is the filter made from their hashes
// at Finish; sized for more or fewer keys it still passes every key, and
// sized for keys that never came it is no filter at all.
TEST(KeyFilterTest, ReservedFilters) {
  struct Case {
    uint64_t reserved;
    int keys;
  };
  const Case cases[] = {{5000, 5000}, {1, 5000}, {50000, 5000}, {1000, 0}, {0, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.reserved << " reserved, " << c.keys << " keys");
    KeyFilterBuilder hashed(10);
    KeyFilterBuilder reserved(10);
    reserved.Reserve(c.reserved);
    for (int i = 0; i < c.keys; ++i) {
      hashed.AddKey(Key(i));
      reserved.AddKey(Key(i));
      reserved.AddKey(Key(i));  // a repeat counts once
    }
    const std::string stored = reserved.Finish();
    if (c.reserved == static_cast<uint64_t>(c.keys) || c.reserved == 0) {
      EXPECT_EQ(hashed.Finish(), stored);
    }
    const KeyFilter filter = Parsed(stored);
    EXPECT_EQ(static_cast<uint64_t>(c.keys), filter.key_count());
    EXPECT_EQ(c.keys == 0, filter.block_count() == 0);
    for (int i = 0; i < c.keys; ++i) ASSERT_TRUE(filter.MayContain(Key(i))) << i;
  }
}

TEST(KeyFilterTest, EmptyFilterHoldsNothing) {
  const std::string stored = KeyFilterBuilder().Finish();
  const KeyFilter filter = Parsed(stored);
  EXPECT_EQ(0u, filter.block_count());
  EXPECT_FALSE(filter.MayContain(""));
  EXPECT_FALSE(filter.MayContain("a"));
}

TEST(KeyFilterTest, RepeatedKeysCountOnce) {
  KeyFilterBuilder builder;
  for (const char* key : {"a", "a", "b", "b", "b", "c"}) builder.AddKey(key);
  EXPECT_EQ(3u, builder.key_count());
}

TEST(KeyFilterTest, DamagedSectionsAreRefused) {
  KeyFilterBuilder builder;
  for (int i = 0; i < 200; ++i) builder.AddKey(Key(i));
  const std::string stored = builder.Finish();
  KeyFilter filter;
  std::string error;
  for (size_t at = 0; at < stored.size(); ++at) {
    std::string damaged = stored;
    damaged[at] ^= 0x20;
    EXPECT_FALSE(filter.Parse(damaged, &error)) << at;
  }
  for (size_t cut = 0; cut < stored.size(); ++cut) {
    EXPECT_FALSE(filter.Parse(stored.substr(0, cut), &error)) << cut;
  }
  EXPECT_FALSE(filter.Parse(stored + "x", &error));
  // A refused parse leaves a filter that admits nothing rather than stale
  // bits.
  EXPECT_FALSE(filter.MayContain(Key(1)));
}

// Payloads whose frame is intact but whose fields disagree.
TEST(KeyFilterTest, InconsistentPayloadsAreRefused) {
  const std::string block(64, '\xff');
  const struct {
    const char* what;
    int probes;
    int32_t blocks;
    int64_t keys;
    int block_bytes;
  } kCases[] = {
      {"no probes", 0, 1, 5, 64},         {"too many probes", 17, 1, 5, 64},
      {"short bits", 7, 2, 5, 64},        {"long bits", 7, 1, 5, 128},
      {"keys without blocks", 7, 0, 5, 0}, {"negative keys", 7, 1, -1, 64},
  };
  for (const auto& c : kCases) {
    std::string payload(1, static_cast<char>(c.probes));
    payload += Block::WriteInt32(c.blocks) + Block::WriteInt64(c.keys);
    payload += std::string(c.block_bytes, '\xff');
    KeyFilter filter;
    std::string error;
    EXPECT_FALSE(filter.Parse(FrameMetaBlock(KeyFilter::kKindName, payload), &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  // The same payload under another name is another kind of block.
  std::string payload(1, 7);
  payload += Block::WriteInt32(1) + Block::WriteInt64(5) + block;
  KeyFilter filter;
  std::string error;
  EXPECT_TRUE(filter.Parse(FrameMetaBlock(KeyFilter::kKindName, payload), &error)) << error;
  EXPECT_FALSE(filter.Parse(FrameMetaBlock("crc32c", payload), &error));
}

TEST(KeyFilterDeathTest, BitsPerKeyOutOfRange) {
  EXPECT_DEATH(KeyFilterBuilder(0), "Check failed: ");
  EXPECT_DEATH(KeyFilterBuilder(65), "Check failed: ");
}

}  // namespace
}  // namespace sstable
}  // namespace file
