#include "util/compression/snappy_compression.h"

#include <string>
#include <vector>

#include "base/string_util.h"
#include "gtest/gtest.h"

namespace util {
namespace {

std::string Compressed(const std::string& input) {
  SnappyCompression snappy;
  std::string out;
  EXPECT_TRUE(snappy.Compress(input, &out));
  return out;
}

// A raw Snappy block holding |data| as one literal: the length as a varint,
// then a literal tag with a 3-byte length.
std::string RawLiteral(const std::string& data, uint32_t claimed_length) {
  // The varint holds 7 bits per byte, lowest first, with the high bit set on all but the last:
  // 300000 becomes E0 A7 12.
  std::string out;
  for (uint32_t v = claimed_length;; v >>= 7) {
    if (v < 0x80) {
      out.push_back(static_cast<char>(v));
      break;
    }
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
  }
  // Snappy stores a literal's length minus one, so |data| must not be empty: zero would wrap
  // around. Three length bytes limit it to 16 MiB.
  uint32_t n = static_cast<uint32_t>(data.size()) - 1;
  out.push_back(static_cast<char>(62 << 2));
  out.push_back(static_cast<char>(n & 0xff));
  out.push_back(static_cast<char>((n >> 8) & 0xff));
  out.push_back(static_cast<char>((n >> 16) & 0xff));
  return out + data;
}

std::string Frame(int32_t uncompressed, const std::string& raw) {
  return base::IntToBytes(uncompressed) +
         base::IntToBytes(static_cast<int32_t>(raw.size())) + raw;
}

TEST(SnappyCompressionTest, EmptyInputGivesEmptyOutputBothWays) {
  SnappyCompression snappy;
  std::string output = "stale";
  ASSERT_TRUE(snappy.Compress(std::string(), &output));
  EXPECT_EQ("", output);
  output = "stale";
  ASSERT_TRUE(snappy.Uncompress(std::string(), &output));
  EXPECT_EQ("", output);
}

TEST(SnappyCompressionTest, CutsInputIntoChunksOfUnCompressBufLen) {
  std::string framed =
      Compressed(std::string(SnappyCompression::UN_COMPRESS_BUF_LEN + 1, 's'));
  const char* cursor = framed.data();
  EXPECT_EQ(SnappyCompression::UN_COMPRESS_BUF_LEN, base::BytesToInt(&cursor));
  int32_t first = base::BytesToInt(&cursor);
  cursor += first;
  EXPECT_EQ(1, base::BytesToInt(&cursor));
  int32_t second = base::BytesToInt(&cursor);
  // The second chunk must end exactly where the buffer does, so no third chunk or stray bytes
  // follow.
  EXPECT_EQ(framed.data() + framed.size(), cursor + second);
}

TEST(SnappyCompressionTest, GrowsItsBufferForLargerChunks) {
  // Chunks longer than the initial buffer come from other chunk sizes; a
  // real one decodes, a forged length claim does not size the buffer.
  const std::string big(300000, 'g');
  SnappyCompression snappy;
  std::string output;
  // 300000 exceeds UN_COMPRESS_BUF_LEN (218422), so Uncompress validates the whole block before it
  // resizes the result.
  ASSERT_TRUE(
      snappy.Uncompress(Frame(300000, RawLiteral(big, 300000)), &output));
  EXPECT_TRUE(big == output);
  std::string small = Compressed("after growth");
  ASSERT_TRUE(snappy.Uncompress(small, &output));
  EXPECT_EQ("after growth", output);

  // Framing and block header both claim 0x7ffffff0 bytes, so the check that they agree passes.
  // Validation then rejects the block, since four literal bytes cannot fill that length, before
  // the result is resized to it.
  const std::string forged = RawLiteral("tiny", 0x7ffffff0);
  EXPECT_FALSE(snappy.Uncompress(Frame(0x7ffffff0, forged), &output));
}

// Chunk headers are checked before the result is sized from them: a chunk
// that claims more than its bytes could ever expand to allocates nothing.
TEST(SnappyCompressionTest, ClaimsBeyondTheExpansionBoundAllocateNothing) {
  SnappyCompression snappy;
  ByteBuffer output;
  const std::string forged = Frame(200000, RawLiteral("tiny", 200000));
  EXPECT_FALSE(snappy.UncompressTo(forged.data(), forged.size(), 0, &output));
  EXPECT_EQ(0u, output.capacity());
  std::string text;
  EXPECT_FALSE(snappy.Uncompress(forged, &text));
  EXPECT_LT(text.capacity(), 200000u);
  // A literal of as many bytes as it claims is fine, through either call.
  const std::string real(200000, 'r');
  const std::string framed = Frame(200000, RawLiteral(real, 200000));
  ASSERT_TRUE(snappy.UncompressTo(framed.data(), framed.size(), 0, &output));
  EXPECT_EQ(real, std::string(output.data(), output.size()));
}

TEST(SnappyCompressionTest, RejectsLengthsThatDisagree) {
  const std::string input = "snappy framing snappy framing snappy framing";
  const std::string good = Compressed(input);
  // The input fits one chunk, so removing the 8-byte header leaves one complete Snappy block. Its
  // own length field stays intact in every case below; only the framing changes.
  const std::string raw = good.substr(8);
  const int32_t s = static_cast<int32_t>(input.size());
  const int32_t c = static_cast<int32_t>(raw.size());
  struct Case {
    const char* what;
    int32_t uncompressed;
    int32_t compressed;
  };
  const Case kCases[] = {
      {"framing says fewer bytes than the chunk header", s - 1, c},
      {"framing says more bytes than the chunk header", s + 1, c},
      {"negative chunk length", -1, c},
      {"negative data length", s, -1},
      {"data past the end", s, c + 1},
      {"data cut short", s, c - 1},
      {"huge data length", s, 0x7fffffff},
  };
  SnappyCompression snappy;
  for (const Case& test : kCases) {
    std::string damaged = base::IntToBytes(test.uncompressed) +
                          base::IntToBytes(test.compressed) + raw;
    std::string output;
    // With the data cut short, the lengths still agree at 44 bytes, so it is the decoding itself
    // that fails.
    EXPECT_FALSE(snappy.Uncompress(damaged, &output)) << test.what;
  }
  std::string output;
  ASSERT_TRUE(snappy.Uncompress(good, &output));
  EXPECT_EQ(input, output);
}

}  // namespace
}  // namespace util
