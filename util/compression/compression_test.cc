#include "util/compression/compression.h"

#include <string.h>

#include <stdint.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/compression/gzip_compression.h"
#include "util/compression/lzo_compression.h"
#include "util/compression/snappy_compression.h"
#include "util/compression/zlib_compression.h"

namespace util {
namespace {

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(gen() & 0xFF);
  return out;
}

// Text-like data: short words from a small vocabulary, highly compressible.
std::string CompressibleBytes(size_t size) {
  static const char* const kWords[] = {"block ",  "index ",  "trailer ",
                                       "key\x01", "value\n", "\0\0\xff "};
  std::string out;
  out.reserve(size + 16);
  for (size_t i = 0; out.size() < size; ++i) {
    out.append(kWords[(i * 7 + i / 3) % 6]);
  }
  out.resize(size);
  return out;
}

TEST(CompressionFactoryTest, CreatesTheAlgorithmOfEachName) {
  std::unique_ptr<Compression> snappy(
      Compression::GetCompressionAlgorithm("snappy"));
  std::unique_ptr<Compression> zlib(
      Compression::GetCompressionAlgorithm("zlib"));
  std::unique_ptr<Compression> lzo(Compression::GetCompressionAlgorithm("lzo"));
  std::unique_ptr<Compression> gzip(
      Compression::GetCompressionAlgorithm("gzip"));
  EXPECT_NE(nullptr, dynamic_cast<SnappyCompression*>(snappy.get()));
  EXPECT_NE(nullptr, dynamic_cast<ZlibCompression*>(zlib.get()));
  EXPECT_NE(nullptr, dynamic_cast<LzoCompression*>(lzo.get()));
  EXPECT_NE(nullptr, dynamic_cast<GzipCompression*>(gzip.get()));
}

TEST(CompressionFactoryTest, OtherNamesGiveNull) {
  const char* const kNames[] = {"ZLIB",    "Zlib", "",     "lzo ",
                                "snappy2", "none", "kZlib"};
  for (const char* name : kNames) {
    std::unique_ptr<Compression> algo(
        Compression::GetCompressionAlgorithm(name));
    EXPECT_EQ(nullptr, algo.get()) << "name: '" << name << "'";
  }
}

TEST(CompressionFactoryTest, ListsTheFourNamesInTableOrder) {
  std::vector<std::string> expected = {"snappy", "zlib", "lzo", "gzip"};
  EXPECT_EQ(expected, Compression::GetAllAlgorithm());
  ASSERT_EQ(4, g_algo_num);
  for (int i = 0; i < g_algo_num; ++i) EXPECT_EQ(expected[i], g_algo[i].name);
}

TEST(CompressionBaseTest, IsTheIdentity) {
  Compression identity;
  std::string out = "stale";
  EXPECT_TRUE(identity.Compress("ab\0cd", 5, &out));
  EXPECT_EQ(std::string("ab\0cd", 5), out);
  out = "stale";
  EXPECT_TRUE(identity.Uncompress(std::string("xy\0z\xff", 5), &out));
  EXPECT_EQ(std::string("xy\0z\xff", 5), out);
}

// Behaviour every codec shares: lossless round trips of any size, and clean
// rejection of damaged input.
class CodecTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    codec_.reset(Compression::GetCompressionAlgorithm(GetParam()));
    ASSERT_NE(nullptr, codec_.get());
  }
  bool IsZlibFamily() const {
    return std::string(GetParam()) == "zlib" ||
           std::string(GetParam()) == "gzip";
  }
  std::unique_ptr<Compression> codec_;
};

TEST_P(CodecTest, RoundTripsAllSizes) {
  // Sizes around both chunk lengths and the scratch-buffer sizes, up to a
  // few MiB; one object serves all of them, so shrinking and growing inputs
  // exercise the reused buffers.
  const size_t kSizes[] = {0,
                           1,
                           100,
                           SnappyCompression::UN_COMPRESS_BUF_LEN - 1,
                           SnappyCompression::UN_COMPRESS_BUF_LEN,
                           SnappyCompression::UN_COMPRESS_BUF_LEN + 1,
                           LzoCompression::IN_LEN - 1,
                           LzoCompression::IN_LEN,
                           LzoCompression::IN_LEN + 1,
                           3 * LzoCompression::IN_LEN + 7,
                           5 << 20,
                           17};
  for (size_t size : kSizes) {
    for (int kind = 0; kind < 2; ++kind) {
      std::string input = kind == 0
                              ? CompressibleBytes(size)
                              : RandomBytes(size, static_cast<uint32_t>(size));
      std::string compressed;
      ASSERT_TRUE(codec_->Compress(input, &compressed))
          << "size " << size << " kind " << kind;
      if (kind == 0 && size >= 10000) {
        EXPECT_LT(compressed.size(), input.size() / 2) << "size " << size;
      }
      std::string output = "stale";
      ASSERT_TRUE(codec_->Uncompress(compressed, &output))
          << "size " << size << " kind " << kind;
      ASSERT_EQ(input.size(), output.size());
      EXPECT_TRUE(input == output) << "size " << size << " kind " << kind;
    }
  }
}

TEST_P(CodecTest, RejectsEveryTruncation) {
  // One input shorter than any chunk, so no cut lands on a chunk boundary:
  // every proper, non-empty prefix is damaged.
  std::string input = CompressibleBytes(30000) + RandomBytes(20000, 7);
  std::string compressed;
  ASSERT_TRUE(codec_->Compress(input, &compressed));
  for (size_t cut = 1; cut < compressed.size();
       cut += (cut < 64 || compressed.size() - cut < 64) ? 1 : 97) {
    std::string output;
    EXPECT_FALSE(codec_->Uncompress(compressed.substr(0, cut), &output))
        << "prefix of " << cut << " of " << compressed.size() << " bytes";
  }
}

TEST_P(CodecTest, SurvivesBitFlips) {
  std::string input = CompressibleBytes(20000) + RandomBytes(3000, 11);
  std::string compressed;
  ASSERT_TRUE(codec_->Compress(input, &compressed));
  std::mt19937 gen(42);
  int rejected = 0;
  for (int round = 0; round < 300; ++round) {
    std::string damaged = compressed;
    size_t pos = round < 24 ? round : gen() % damaged.size();
    damaged[pos] = static_cast<char>(damaged[pos] ^ (1 << (gen() % 8)));
    std::string output;
    if (!codec_->Uncompress(damaged, &output)) {
      ++rejected;
      continue;
    }
    if (IsZlibFamily()) {
      // Checksummed: a flip that decodes (gzip's time stamp, say) must
      // leave the data intact.
      EXPECT_TRUE(output == input) << "flip at " << pos;
    } else {
      // No checksum: a flipped literal decodes to other bytes, but the
      // framing still holds the output to its recorded length.
      EXPECT_EQ(input.size(), output.size()) << "flip at " << pos;
    }
  }
  EXPECT_GT(rejected, 0);
}

// The size hint sizes the first output buffer only: a value hundreds of
// times larger than its compressed form decodes the same whether the hint
// is missing, right, far too small, too large, or absurd.
TEST_P(CodecTest, SizeHintNeverChangesTheResult) {
  const size_t kSize = 24 << 20;
  std::string input(kSize, 'v');
  for (size_t i = 0; i < kSize; i += 999983) input[i] = static_cast<char>('a' + i % 26);
  std::string compressed;
  ASSERT_TRUE(codec_->Compress(input, &compressed));
  ASSERT_LT(compressed.size() * 20, input.size());
  const uint64_t kHints[] = {0, kSize, 1, kSize / 7, kSize - 1, kSize + 1, 3 * kSize,
                             UINT64_MAX};
  for (uint64_t hint : kHints) {
    std::string output = "stale";
    ASSERT_TRUE(codec_->Uncompress(compressed.data(), compressed.size(), hint, &output))
        << "hint " << hint;
    ASSERT_EQ(input.size(), output.size()) << "hint " << hint;
    EXPECT_TRUE(input == output) << "hint " << hint;
  }
  // A hint does not make damaged input acceptable.
  std::string cut = compressed.substr(0, compressed.size() / 2);
  std::string output;
  EXPECT_FALSE(codec_->Uncompress(cut.data(), cut.size(), kSize, &output));
}

TEST_P(CodecTest, RejectsGarbage) {
  for (uint32_t seed = 1; seed <= 50; ++seed) {
    std::string garbage = RandomBytes(1 + seed * 37, seed);
    std::string output;
    EXPECT_FALSE(codec_->Uncompress(garbage, &output)) << "seed " << seed;
  }
}

// Decompression into a reused buffer gives what decompression into a string
// gives, whatever the buffer held before, and refuses what it refuses.
TEST_P(CodecTest, UncompressToMatchesUncompress) {
  const size_t kSizes[] = {5 << 20, 0, 100, SnappyCompression::UN_COMPRESS_BUF_LEN + 1, 17,
                           3 * LzoCompression::IN_LEN + 7};
  ByteBuffer output;
  for (size_t size : kSizes) {
    for (int kind = 0; kind < 2; ++kind) {
      SCOPED_TRACE(::testing::Message() << "size " << size << " kind " << kind);
      const std::string input =
          kind == 0 ? CompressibleBytes(size) : RandomBytes(size, static_cast<uint32_t>(size));
      std::string compressed;
      ASSERT_TRUE(codec_->Compress(input, &compressed));
      for (uint64_t hint : {uint64_t{0}, uint64_t{size}, uint64_t{1}}) {
        ASSERT_TRUE(codec_->UncompressTo(compressed.data(), compressed.size(), hint, &output));
        ASSERT_EQ(input.size(), output.size());
        EXPECT_TRUE(input.empty() || memcmp(input.data(), output.data(), input.size()) == 0);
      }
      // Inputs shorter than a chunk: no cut lands on a chunk boundary.
      if (size > 0 && size <= 100) {
        EXPECT_FALSE(codec_->UncompressTo(compressed.data(), compressed.size() / 2, 0, &output));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllCodecs, CodecTest,
                         ::testing::Values("snappy", "zlib", "lzo", "gzip"));

}  // namespace
}  // namespace util
