/*
 * Exercises LzoCompression with real output and with altered chunk framing. Compressed produces
 * framed bytes, which the tests either walk header by header with Chunks or take apart and
 * reassemble under lengths that may no longer match. Damaged framing must make Uncompress return
 * false, while intact data must round-trip exactly.
 */
#include "util/compression/lzo_compression.h"

#include <string>

#include "base/string_util.h"
#include "gtest/gtest.h"

namespace util {
namespace {

struct Chunk {
  int32_t uncompressed;
  int32_t compressed;
};

// Splits a framed buffer into its chunk headers, checking that the chunks
// tile it exactly.
std::vector<Chunk> Chunks(const std::string& framed) {
  std::vector<Chunk> chunks;
  const char* cursor = framed.data();
  const char* end = cursor + framed.size();
  while (end - cursor >= 8) {
    Chunk chunk;
    chunk.uncompressed = base::BytesToInt(&cursor);
    chunk.compressed = base::BytesToInt(&cursor);
    chunks.push_back(chunk);
    cursor += chunk.compressed;
  }
  // Fails if fewer than 8 stray bytes follow the last chunk, or if a compressed length runs past
  // the end.
  EXPECT_EQ(end, cursor);
  return chunks;
}

std::string Compressed(const std::string& input) {
  LzoCompression lzo;
  std::string out;
  EXPECT_TRUE(lzo.Compress(input, &out));
  return out;
}

TEST(LzoCompressionTest, EmptyInputGivesEmptyOutputBothWays) {
  LzoCompression lzo;
  // Stale text shows that the output is replaced, not appended to or left alone.
  std::string output = "stale";
  ASSERT_TRUE(lzo.Compress(std::string(), &output));
  EXPECT_EQ("", output);
  output = "stale";
  ASSERT_TRUE(lzo.Uncompress(std::string(), &output));
  EXPECT_EQ("", output);
}

TEST(LzoCompressionTest, CutsInputIntoChunksOfInLen) {
  std::vector<Chunk> one =
      Chunks(Compressed(std::string(LzoCompression::IN_LEN, 'a')));
  ASSERT_EQ(1u, one.size());
  EXPECT_EQ(LzoCompression::IN_LEN, one[0].uncompressed);

  std::vector<Chunk> two =
      Chunks(Compressed(std::string(LzoCompression::IN_LEN + 1, 'a')));
  ASSERT_EQ(2u, two.size());
  EXPECT_EQ(LzoCompression::IN_LEN, two[0].uncompressed);
  EXPECT_EQ(1, two[1].uncompressed);
}

TEST(LzoCompressionTest, AcceptsPiecesThatAddUpToTheChunk) {
  const std::string first(5000, 'f');
  const std::string second = "second piece";
  const std::string a = Compressed(first);
  const std::string b = Compressed(second);
  // One chunk of both lengths made of the two compressed pieces.
  auto chunk = [&](int32_t length) {
    // Dropping 4 bytes removes each uncompressed length but keeps the compressed length and bytes,
    // so one total covers both pieces: 5000 + 12 = 5012. Each input must fit a single chunk for
    // this to work.
    return base::IntToBytes(length) + a.substr(4) + b.substr(4);
  };
  const int32_t total = static_cast<int32_t>(first.size() + second.size());
  LzoCompression lzo;
  std::string output;
  ASSERT_TRUE(lzo.Uncompress(chunk(total), &output));
  EXPECT_EQ(first + second, output);
  // Pieces that overshoot the chunk, or stop short of it.
  EXPECT_FALSE(lzo.Uncompress(chunk(total - 1), &output));
  // At 4999 the first piece alone is too long; at 5011 only the second overshoots.
  EXPECT_FALSE(
      lzo.Uncompress(chunk(static_cast<int32_t>(first.size()) - 1), &output));
  // At 5013 the input runs out one byte short of the chunk.
  EXPECT_FALSE(lzo.Uncompress(chunk(total + 1), &output));
}

TEST(LzoCompressionTest, RejectsCorruptLengthFields) {
  const std::string input(3000, 'x');
  const std::string good = Compressed(input);
  // 3000 bytes fit one chunk, so all that follows its 8-byte header is one compressed piece.
  const int32_t c = static_cast<int32_t>(good.size()) - 8;
  struct Case {
    const char* what;
    int32_t uncompressed;
    int32_t compressed;
  };
  const Case kCases[] = {
      {"negative chunk length", -1, c},
      {"chunk longer than its piece", 3001, c},
      {"chunk shorter than its piece", 2999, c},
      {"negative piece length", 3000, -1},
      {"piece past the end", 3000, c + 1},
      {"huge piece", 3000, 0x7fffffff},
      {"piece cut short", 3000, c - 1},
      {"empty piece", 3000, 0},
  };
  LzoCompression lzo;
  for (const Case& test : kCases) {
    std::string damaged = base::IntToBytes(test.uncompressed) +
                          base::IntToBytes(test.compressed) + good.substr(8);
    std::string output;
    EXPECT_FALSE(lzo.Uncompress(damaged, &output)) << test.what;
  }
  std::string output;
  // Reusing the object shows that rejected input does not spoil later calls.
  ASSERT_TRUE(lzo.Uncompress(good, &output));
  EXPECT_EQ(input, output);
}

}  // namespace
}  // namespace util
