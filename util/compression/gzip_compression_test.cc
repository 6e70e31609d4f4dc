/*
 * Checks the gzip codec at its edges: empty input, header bytes, the output bound, truncated
 * streams and the ownership of raw buffers. Most tests go through GzipCompression, while the last
 * two call the free functions directly. Each round trip compresses first and feeds that result to
 * decompression, so a failure there can come from either half.
 */
#include "util/compression/gzip_compression.h"

#include <stdlib.h>

#include <string>

#include "gtest/gtest.h"

namespace util {
namespace {

TEST(GzipCompressionTest, EmptyInputGivesEmptyOutputBothWays) {
  GzipCompression gzip;
  // The old content shows that an empty input still overwrites the result.
  std::string output = "stale";
  ASSERT_TRUE(gzip.Compress(std::string(), &output));
  EXPECT_EQ("", output);
  output = "stale";
  ASSERT_TRUE(gzip.Uncompress(std::string(), &output));
  EXPECT_EQ("", output);
}

TEST(GzipCompressionTest, OutputIsAGzipMember) {
  GzipCompression gzip;
  std::string compressed;
  ASSERT_TRUE(gzip.Compress(std::string("x"), &compressed));
  ASSERT_GE(compressed.size(), 18u);  // header, data, CRC-32 and size
  EXPECT_EQ('\x1f', compressed[0]);
  EXPECT_EQ('\x8b', compressed[1]);
  EXPECT_EQ('\x08', compressed[2]);  // deflate
  EXPECT_EQ('\x02', compressed[8]);  // best compression
}

TEST(GzipCompressionTest, BoundFailsWithoutAMessage) {
  GzipCompression gzip;
  std::string input(1000, 'b');
  std::string compressed;
  ASSERT_TRUE(gzip.Compress(input, &compressed));
  std::string output;
  ::testing::internal::CaptureStderr();
  // The first buffer is twice the compressed size, already more than 10 bytes but too small for
  // 1000. When it fills, the bound forbids growth and the call fails.
  bool ok = gzip.Uncompress(compressed, 10, &output);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  EXPECT_EQ("", log);
  // A bound the output fits in, and no bound at all, succeed.
  ASSERT_TRUE(gzip.Uncompress(compressed, 4096, &output));
  EXPECT_EQ(input, output);
  ASSERT_TRUE(gzip.Uncompress(compressed, 0, &output));
  EXPECT_EQ(input, output);
}

TEST(GzipCompressionTest, StreamEndingEarlyFailsInsteadOfGrowingForever) {
  GzipCompression gzip;
  std::string input(200000, 'e');
  std::string compressed;
  ASSERT_TRUE(gzip.Compress(input, &compressed));
  // Without its trailer, and cut in the middle of the deflate data.
  const size_t kCuts[] = {compressed.size() - 8, compressed.size() - 1,
                          compressed.size() / 2, 10};
  // Dropping 8 bytes removes the whole CRC-32 and size trailer, dropping 1 leaves it incomplete,
  // and 10 bytes are just the header. None of these reaches the end of the stream, so each must
  // fail.
  for (size_t cut : kCuts) {
    std::string output;
    EXPECT_FALSE(gzip.Uncompress(compressed.substr(0, cut), &output)) << cut;
  }
}

TEST(GzipCompressionTest, FreeFunctionsHandBackMallocedBuffers) {
  const std::string input = "gzip free functions";
  char* compressed = NULL;
  size_t compressed_size = 0;
  ASSERT_TRUE(GzipCompressData(input.data(), input.size(), &compressed,
                               &compressed_size));
  ASSERT_NE(nullptr, compressed);
  char* output = NULL;
  size_t output_size = 0;
  ASSERT_TRUE(GzipDecompressData(compressed, compressed_size, 0, &output,
                                 &output_size));
  EXPECT_EQ(input, std::string(output, output_size));
  free(compressed);
  free(output);
}

// The input must not be empty, because an empty one returns before the checks and accepts null
// pointers. The second call passes a valid out so that it gets as far as the check of out_size.
TEST(GzipCompressionDeathTest, MissingOutputPointersAreFatal) {
  size_t size = 0;
  char* out = NULL;
  EXPECT_DEATH(GzipCompressData("abc", 3, NULL, &size), "Check failed: out. ");
  EXPECT_DEATH(GzipDecompressData("abc", 3, 0, &out, NULL),
               "Check failed: out_size. ");
}

}  // namespace
}  // namespace util
