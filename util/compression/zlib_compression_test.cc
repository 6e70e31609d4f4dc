#include "util/compression/zlib_compression.h"

#include <string>

#include "gtest/gtest.h"

namespace util {
namespace {

TEST(ZlibCompressionTest, EmptyInputIsACompleteStream) {
  ZlibCompression zlib;
  std::string compressed;
  ASSERT_TRUE(zlib.Compress(std::string(), &compressed));
  ASSERT_FALSE(compressed.empty());
  EXPECT_EQ('\x78', compressed[0]);  // deflate, 32 KiB window
  std::string output = "stale";
  ASSERT_TRUE(zlib.Uncompress(compressed, &output));
  EXPECT_EQ("", output);
  // No bytes at all are not a zlib stream.
  EXPECT_FALSE(zlib.Uncompress(std::string(), &output));
}

TEST(ZlibCompressionTest, DecompressesFarBeyondTheFirstGuess) {
  // Expansion ratios from below the first guess (4x) to about 1000x, which
  // needs many restarts with a larger buffer.
  const size_t kSizes[] = {10, 1000, 100000, 4 << 20};
  ZlibCompression zlib;
  for (size_t size : kSizes) {
    std::string input(size, 'z');
    input[size / 2] = 'a';
    std::string compressed;
    ASSERT_TRUE(zlib.Compress(input, &compressed));
    std::string output;
    ASSERT_TRUE(zlib.Uncompress(compressed, &output)) << size;
    EXPECT_TRUE(input == output) << size;
  }
}

TEST(ZlibCompressionTest, ScratchBufferServesSmallerCallsAfterLargerOnes) {
  ZlibCompression zlib;
  std::string big(1 << 20, 'q');
  std::string small = "small input";
  std::string compressed_big, compressed_small, output;
  ASSERT_TRUE(zlib.Compress(big, &compressed_big));
  ASSERT_TRUE(zlib.Compress(small, &compressed_small));
  ASSERT_TRUE(zlib.Uncompress(compressed_big, &output));
  EXPECT_TRUE(big == output);
  ASSERT_TRUE(zlib.Uncompress(compressed_small, &output));
  EXPECT_EQ(small, output);
}

}  // namespace
}  // namespace util
