// The exact bytes the builders write. Tables already stored and read by
// peers depend on them, so each build below is compared with the size and
// 64-bit fingerprint of the file the same pairs and options gave when the
// table was pinned. Run with SSTABLE_PRINT_OUTPUT_DIGESTS=1 to print the
// rows for the current code instead of checking them.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "file/sstable/internal/sstable_extern.h"
#include "file/sstable/public/compression_codec.h"
#include "file/sstable/public/sstable_builder.h"
#include "gtest/gtest.h"
#include "testing/sstable_test_util.h"
#include "testing/stderr_capture.h"

namespace file {
namespace {

using sstable_test::TableOption;

typedef std::pair<std::string, std::string> KV;

// Deterministic bytes, independent of the library.
class Random {
 public:
  explicit Random(uint32_t seed) : x_(seed) {}
  uint32_t Next() {
    x_ = x_ * 1103515245u + 12345u;
    return x_ >> 8;
  }
  uint32_t Uniform(uint32_t n) { return Next() % n; }
  std::string Bytes(size_t length) {
    std::string s(length, '\0');
    for (size_t i = 0; i < length; ++i) s[i] = static_cast<char>(Next());
    return s;
  }
  // Half random, half repeated bytes: every codec finds something to do.
  std::string Value(size_t length) {
    std::string s = Bytes(length);
    for (size_t i = 0; i < length; i += 2) s[i] = 'v';
    return s;
  }

 private:
  uint32_t x_;
};

// Keys that exercise every corner of the byte order: a long shared prefix,
// keys shorter than eight bytes (also with zero bytes, so that zero padding
// and a real zero byte meet), keys equal in their first eight bytes, keys
// that are prefixes of others, duplicates with different values, bytes
// above 0x7f, the empty key and a pair that is empty altogether.
std::vector<KV> MixedPairs() {
  Random random(7);
  std::vector<KV> pairs;
  for (int i = 0; i < 600; ++i) {
    std::string key;
    switch (i % 6) {
      case 0: {
        char text[32];
        snprintf(text, sizeof(text), "tenant/0042/user/%06u", random.Uniform(1000000));
        key = text;
        break;
      }
      case 1:
        key = random.Bytes(1 + random.Uniform(7));
        if (random.Uniform(2) == 0) key[key.size() - 1] = '\0';
        break;
      case 2:
        key = "commonpf" + random.Bytes(random.Uniform(6));
        break;
      case 3:
        key = std::string("ab\0\xff", 4).substr(0, random.Uniform(5));
        break;
      case 4:
        key = "dup" + std::to_string(random.Uniform(10));
        break;
      default:
        key = random.Bytes(random.Uniform(41));
        break;
    }
    pairs.push_back(KV(key, random.Value(random.Uniform(301))));
  }
  pairs.push_back(KV("", "empty key"));
  pairs.push_back(KV("", ""));
  pairs.push_back(KV("dup3", ""));
  return pairs;
}

// Every key shares a 40-byte prefix, so an 8-byte prefix decides nothing.
std::vector<KV> LongPrefixPairs() {
  Random random(11);
  const std::string prefix = "collection/documents/2026/12/15/shard-07/";
  std::vector<KV> pairs;
  for (int i = 0; i < 2000; ++i) {
    std::string key = prefix + std::to_string(random.Uniform(5000));
    if (i % 7 == 0) key = prefix.substr(0, random.Uniform(41));
    pairs.push_back(KV(key, random.Value(20 + random.Uniform(40))));
  }
  return pairs;
}

// Enough pairs to fill several arena chunks, and a few values big enough to
// get chunks of their own.
std::vector<KV> LargePairs() {
  Random random(13);
  std::vector<KV> pairs;
  for (int i = 0; i < 30000; ++i) {
    char key[32];
    snprintf(key, sizeof(key), "key-%012u", random.Uniform(100000000));
    pairs.push_back(KV(key, random.Value(100)));
  }
  for (int i = 0; i < 3; ++i) {
    pairs.push_back(KV("big" + std::to_string(i), random.Value(300000 + 1000 * i)));
  }
  return pairs;
}

// The input in byte order of keys, equal keys in their original order: what
// the sorting builder writes, and what the streaming builder accepts.
std::vector<KV> Sorted(std::vector<KV> pairs) {
  // std::string compares its bytes as unsigned char.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const KV& a, const KV& b) { return a.first < b.first; });
  return pairs;
}

std::vector<KV> Shuffled(std::vector<KV> pairs, uint32_t seed) {
  Random random(seed);
  for (size_t i = pairs.size(); i > 1; --i) std::swap(pairs[i - 1], pairs[random.Uniform(i)]);
  return pairs;
}

enum Input { kMixedSorted, kMixedShuffled, kLongPrefixShuffled, kLargeSorted, kLargeShuffled };

const char* const kInputNames[] = {"kMixedSorted", "kMixedShuffled", "kLongPrefixShuffled",
                                   "kLargeSorted", "kLargeShuffled"};

const std::vector<KV>& Pairs(Input input) {
  static const std::vector<KV>* const inputs[] = {
      new std::vector<KV>(Sorted(MixedPairs())),
      new std::vector<KV>(Shuffled(MixedPairs(), 3)),
      new std::vector<KV>(Shuffled(LongPrefixPairs(), 5)),
      new std::vector<KV>(Sorted(LargePairs())),
      new std::vector<KV>(Shuffled(LargePairs(), 9)),
  };
  return *inputs[input];
}

bool IsSorted(Input input) { return input == kMixedSorted || input == kLargeSorted; }

struct Digest {
  Input input;
  int codec;
  int block_size;
  int64_t size;
  uint64_t fingerprint;
};

// Generated from the builders as they were when the output was pinned.
const Digest kDigests[] = {
    {kMixedSorted, 0, 1, 126420, 0xb8a0810546b0c885ull},
    {kMixedSorted, 0, 700, 103958, 0x8f359a42f3abc9caull},
    {kMixedSorted, 0, 4096, 98488, 0xc7d8bf68cc62bb24ull},
    {kMixedSorted, 0, 65536, 90599, 0x797ecdfeaf78a21cull},
    {kMixedSorted, 1, 1, 113338, 0x7509356e2ed5b94aull},
    {kMixedSorted, 1, 700, 78486, 0x830384ec12bdddceull},
    {kMixedSorted, 1, 4096, 67501, 0x81861c1351996a6cull},
    {kMixedSorted, 1, 65536, 59913, 0x5ad018357f23cf6aull},
    {kMixedSorted, 2, 1, 118970, 0xa4e713801d9f148dull},
    {kMixedSorted, 2, 700, 104105, 0x5ca4eff8d3f5b4dcull},
    {kMixedSorted, 2, 4096, 100872, 0xccd68c2d1a818eb4ull},
    {kMixedSorted, 2, 65536, 100196, 0xf39ec0ca276d757eull},
    {kMixedSorted, 3, 1, 120562, 0x4e214593897ab871ull},
    {kMixedSorted, 3, 700, 79998, 0x384079de0175fd5cull},
    {kMixedSorted, 3, 4096, 67788, 0x4fdf440385949288ull},
    {kMixedSorted, 3, 65536, 59942, 0x2f0c47ca67d84d49ull},
    {kMixedSorted, 4, 1, 125940, 0x254e418d134e3c61ull},
    {kMixedSorted, 4, 700, 104140, 0x802773eabe598e58ull},
    {kMixedSorted, 4, 4096, 98045, 0x2406a60bd7e270eeull},
    {kMixedSorted, 4, 65536, 84544, 0xa407b7a86946190full},
    {kMixedShuffled, 0, 1, 126421, 0xb53b717d55825857ull},
    {kMixedShuffled, 0, 700, 103668, 0xa4580cbaafba2f6eull},
    {kMixedShuffled, 0, 4096, 97697, 0xfea117bc3850207full},
    {kMixedShuffled, 0, 65536, 86522, 0xa516f61d44f69dd9ull},
    {kMixedShuffled, 1, 1, 113339, 0x2c32120cea74b19cull},
    {kMixedShuffled, 1, 700, 78205, 0x1ca7fd4c2f036c00ull},
    {kMixedShuffled, 1, 4096, 67419, 0x60f96c47b8a763edull},
    {kMixedShuffled, 1, 65536, 60110, 0xa4eaba783be3b645ull},
    {kMixedShuffled, 2, 1, 118971, 0x4eb143a246986178ull},
    {kMixedShuffled, 2, 700, 104061, 0xda1cb03b6166eeb5ull},
    {kMixedShuffled, 2, 4096, 100886, 0xe7fdd75a5992156bull},
    {kMixedShuffled, 2, 65536, 100196, 0xf748ace4d66797e2ull},
    {kMixedShuffled, 3, 1, 120563, 0x737ee9eb1cb63a42ull},
    {kMixedShuffled, 3, 700, 79705, 0x86d2f2243b5537d1ull},
    {kMixedShuffled, 3, 4096, 67705, 0x738e26228387cf36ull},
    {kMixedShuffled, 3, 65536, 60129, 0x9536a441a354a716ull},
    {kMixedShuffled, 4, 1, 125941, 0x25e395e84f3f7395ull},
    {kMixedShuffled, 4, 700, 103836, 0x9be1b3d31690e836ull},
    {kMixedShuffled, 4, 4096, 98080, 0x4e5ea5d98ac9b950ull},
    {kMixedShuffled, 4, 65536, 90115, 0xb39f0b20d24eacfaull},
    {kLongPrefixShuffled, 2, 4096, 180593, 0xf734bcee841fa43dull},
    {kLargeSorted, 2, 4096, 4657043, 0xbca60ee151ea0fa4ull},
    {kLargeSorted, 2, 65536, 4625482, 0xb6d89cfa95dd1f6eull},
    {kLargeShuffled, 2, 4096, 4657043, 0x719cefb74b50ae3full},
    {kLargeShuffled, 2, 65536, 4625482, 0xb04ee5e0732731baull},
    {kLongPrefixShuffled, 4, 4096, 100603, 0x279596bafd00f36bull},
    {kLargeSorted, 4, 4096, 4187235, 0x9196c31bf1efa202ull},
    {kLargeSorted, 4, 65536, 3534850, 0xee80e8eaf7b7cc30ull},
    {kLargeShuffled, 4, 4096, 4187241, 0x534f7cc226eb526dull},
    {kLargeShuffled, 4, 65536, 3534838, 0xe52bcb33528ac129ull},
};

class BuilderOutputTest : public ::testing::Test {
 protected:
  // Builds |pairs| with |builder| and returns the file's bytes.
  std::string Build(SSTableBuilder* builder, const std::vector<KV>& pairs,
                    const std::string& path) {
    for (const KV& kv : pairs) EXPECT_TRUE(builder->Add(kv.first, kv.second));
    builder->AddMetaData("owner", "builder output test");
    builder->AddMetaData("created", "2026-12-15");
    EXPECT_TRUE(builder->Flush()) << path;
    std::string bytes;
    EXPECT_TRUE(sstable_test::ReadWholeFile(path, &bytes)) << path;
    return bytes;
  }

  sstable_test::TempDir dir_;
};

// The name the C interface takes for |codec|.
const char* CCodecName(int codec) {
  static const std::map<int, const char*> names = {
      {Compression_Codec::kLzo, "kLzo"},       {Compression_Codec::kZlib, "kZlib"},
      {Compression_Codec::kUnCompress, "kUnCompress"}, {Compression_Codec::kGzip, "kGzip"},
      {Compression_Codec::kSnappy, "kSnappy"}};
  return names.at(codec);
}

std::string Describe(const Digest& d) {
  return std::string(kInputNames[d.input]) + ", codec " + std::to_string(d.codec) +
         ", block size " + std::to_string(d.block_size);
}

void ExpectDigest(const Digest& d, const std::string& bytes, const std::string& builder) {
  EXPECT_EQ(d.size, static_cast<int64_t>(bytes.size())) << builder << ": " << Describe(d);
  EXPECT_EQ(d.fingerprint, base::Fingerprint(bytes)) << builder << ": " << Describe(d);
}

// The rows to pin: every codec at a few block sizes for the mixed input, in
// order and shuffled, and fewer combinations for the bigger inputs.
std::vector<Digest> Cases() {
  const int codecs[] = {Compression_Codec::kLzo, Compression_Codec::kZlib,
                        Compression_Codec::kUnCompress, Compression_Codec::kGzip,
                        Compression_Codec::kSnappy};
  std::vector<Digest> cases;
  for (Input input : {kMixedSorted, kMixedShuffled}) {
    for (int codec : codecs) {
      for (int block_size : {1, 700, 4096, 65536}) cases.push_back({input, codec, block_size, 0, 0});
    }
  }
  for (int codec : {Compression_Codec::kUnCompress, Compression_Codec::kSnappy}) {
    cases.push_back({kLongPrefixShuffled, codec, 4096, 0, 0});
    for (Input input : {kLargeSorted, kLargeShuffled}) {
      for (int block_size : {4096, 65536}) cases.push_back({input, codec, block_size, 0, 0});
    }
  }
  return cases;
}

TEST_F(BuilderOutputTest, PrintDigests) {
  if (getenv("SSTABLE_PRINT_OUTPUT_DIGESTS") == NULL) GTEST_SKIP();
  for (const Digest& c : Cases()) {
    const std::string path = dir_.File("print.sst");
    SingleSSTableBuilder builder(TableOption(path, c.codec, c.block_size));
    const std::string bytes = Build(&builder, Pairs(c.input), path);
    printf("    {%s, %d, %d, %lld, 0x%016llxull},\n", kInputNames[c.input], c.codec, c.block_size,
           static_cast<long long>(bytes.size()),
           static_cast<unsigned long long>(base::Fingerprint(bytes)));
  }
}

TEST_F(BuilderOutputTest, EveryCaseIsPinned) {
  if (getenv("SSTABLE_PRINT_OUTPUT_DIGESTS") != NULL) GTEST_SKIP();
  const std::vector<Digest> cases = Cases();
  ASSERT_EQ(cases.size(), sizeof(kDigests) / sizeof(kDigests[0]));
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].input, kDigests[i].input) << i;
    EXPECT_EQ(cases[i].codec, kDigests[i].codec) << i;
    EXPECT_EQ(cases[i].block_size, kDigests[i].block_size) << i;
  }
}

TEST_F(BuilderOutputTest, SortingBuilder) {
  for (const Digest& d : kDigests) {
    const std::string path = dir_.File("sorting.sst");
    SingleSSTableBuilder builder(TableOption(path, d.codec, d.block_size));
    ExpectDigest(d, Build(&builder, Pairs(d.input), path), "sorting builder");
  }
}

TEST_F(BuilderOutputTest, StreamingBuilder) {
  for (const Digest& d : kDigests) {
    if (!IsSorted(d.input)) continue;
    const std::string path = dir_.File("streaming.sst");
    UnsortedSSTableBuilder builder(TableOption(path, d.codec, d.block_size));
    ExpectDigest(d, Build(&builder, Pairs(d.input), path), "streaming builder");
  }
}

// The C interface builds with the sorting builder at block size 4096.
TEST_F(BuilderOutputTest, CInterface) {
  int built = 0;
  for (const Digest& d : kDigests) {
    if (d.block_size != 4096) continue;
    const std::string path = dir_.File("extern.sst");
    SingleSSTableBuilder* builder = CreateSSTableBuilder(path.c_str(), CCodecName(d.codec));
    ASSERT_TRUE(builder != NULL);
    for (const KV& kv : Pairs(d.input)) {
      ByteArray key = {const_cast<char*>(kv.first.data()), kv.first.size()};
      ByteArray value = {const_cast<char*>(kv.second.data()), kv.second.size()};
      SetKV(builder, key, value);
    }
    SetMetaData(builder, "owner", "builder output test");
    SetMetaData(builder, "created", "2026-12-15");
    BuildSSTable(builder);
    std::string bytes;
    ASSERT_TRUE(sstable_test::ReadWholeFile(path, &bytes)) << Describe(d);
    ExpectDigest(d, bytes, "C interface");
    ++built;
  }
  EXPECT_GT(built, 0);
}

// The C interface's streaming build writes what the streaming builder
// writes, at every pinned block size.
TEST_F(BuilderOutputTest, CInterfaceStreaming) {
  int built = 0;
  for (const Digest& d : kDigests) {
    if (!IsSorted(d.input)) continue;
    const std::string path = dir_.File("extern_streaming.sst");
    StreamingSSTableBuilder* builder =
        CreateStreamingSSTableBuilder(path.c_str(), CCodecName(d.codec), d.block_size, 0);
    ASSERT_TRUE(builder != NULL) << Describe(d) << ": " << SSTableLastError();
    for (const KV& kv : Pairs(d.input)) {
      ASSERT_TRUE(StreamingSetKVN(builder, kv.first.data(), kv.first.size(), kv.second.data(),
                                  kv.second.size()))
          << Describe(d) << ": " << SSTableLastError();
    }
    StreamingSetMetaDataN(builder, "owner", 5, "builder output test", 19);
    StreamingSetMetaDataN(builder, "created", 7, "2026-12-15", 10);
    ASSERT_TRUE(FinishStreamingSSTableBuilder(builder)) << Describe(d);
    std::string bytes;
    ASSERT_TRUE(sstable_test::ReadWholeFile(path, &bytes)) << Describe(d);
    ExpectDigest(d, bytes, "C interface, streaming");
    ++built;
  }
  EXPECT_GT(built, 0);
}

// A key out of order is refused with its reason and leaves the table as if
// it had not been offered.
TEST_F(BuilderOutputTest, CInterfaceStreamingRefusesKeyOutOfOrder) {
  const std::string path = dir_.File("out_of_order.sst");
  StreamingSSTableBuilder* builder =
      CreateStreamingSSTableBuilder(path.c_str(), "kUnCompress", 4096, 0);
  ASSERT_TRUE(builder != NULL);
  EXPECT_TRUE(StreamingSetKVN(builder, "b", 1, "1", 1));
  {
    testing_support::StderrCapture quiet;
    EXPECT_FALSE(StreamingSetKVN(builder, "a\xff", 2, "2", 1));
  }
  EXPECT_EQ(SSTABLE_FAILED, SSTableLastErrorCode());
  EXPECT_NE(std::string::npos,
            std::string(SSTableLastError())
                .find("pair 2 refused for " + path + ": its key sorts before the key of pair 1"))
      << SSTableLastError();
  // Equal keys are in order.
  EXPECT_TRUE(StreamingSetKVN(builder, "b", 1, "3", 1));
  ASSERT_TRUE(FinishStreamingSSTableBuilder(builder));

  const std::string ordered = dir_.File("ordered.sst");
  UnsortedSSTableBuilder expected(
      TableOption(ordered, Compression_Codec::kUnCompress, 4096));
  std::string expected_bytes;
  {
    EXPECT_TRUE(expected.Add("b", "1"));
    EXPECT_TRUE(expected.Add("b", "3"));
    ASSERT_TRUE(expected.Flush());
    ASSERT_TRUE(sstable_test::ReadWholeFile(ordered, &expected_bytes));
  }
  std::string bytes;
  ASSERT_TRUE(sstable_test::ReadWholeFile(path, &bytes));
  EXPECT_EQ(expected_bytes, bytes);
}

}  // namespace
}  // namespace file
