#include "util/compression/snappy_prefix_decoder.h"

#include <random>
#include <string>
#include <vector>

#include "base/string_util.h"
#include "gtest/gtest.h"
#include "util/compression/snappy_compression.h"

namespace util {
namespace {

std::string Compressed(const std::string& input) {
  SnappyCompression snappy;
  std::string out;
  EXPECT_TRUE(snappy.Compress(input, &out));
  return out;
}

// Inputs that make every kind of tag: literals with lengths in the tag and
// in 1 to 3 more bytes, copies with 1-, 2- and 4-byte offsets, copies that
// overlap their source (runs, short patterns), and several chunks.
std::vector<std::pair<std::string, std::string> > Inputs() {
  std::mt19937 random(5);
  auto noise = [&random](size_t size) {
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
  };
  std::string records;
  for (int i = 0; i < 3000; ++i) {
    records += "user" + std::to_string(100000 + i * 7) + "=";
    for (int c = 0; c < 24; ++c) records += static_cast<char>('a' + random() % 26), records += 'v';
  }
  std::string far = noise(70000);
  far += far.substr(0, 5000);  // a copy from more than 65535 bytes back
  return {{"empty", ""},
          {"one byte", "x"},
          {"run", std::string(1000, 'a')},
          {"pattern of 3", std::string(3000, 'x').replace(0, 3, "abc")},
          {"short patterns", [] {
             std::string s;
             for (int i = 0; i < 500; ++i) s += std::string(i % 13 + 1, static_cast<char>('a' + i % 5));
             return s;
           }()},
          {"noise 59", noise(59)},
          {"noise 61", noise(61)},
          {"noise 300", noise(300)},
          {"noise 70000", noise(70000)},
          {"records", records},
          {"far copy", far},
          {"chunks", records + noise(SnappyCompression::UN_COMPRESS_BUF_LEN) + records}};
}

TEST(SnappyPrefixDecoderTest, DecodesWhatSnappyWroteInAnySteps) {
  for (const auto& input : Inputs()) {
    SCOPED_TRACE(input.first);
    const std::string compressed = Compressed(input.second);
    for (size_t step : {size_t{1}, size_t{7}, size_t{100}, size_t{4096}, input.second.size()}) {
      SCOPED_TRACE(step);
      // Small steps on the large inputs only slow the test.
      if (step < 100 && input.second.size() > 10000) continue;
      ByteBuffer out;
      SnappyPrefixDecoder decoder;
      ASSERT_TRUE(decoder.Start(compressed.data(), compressed.size(), &out));
      ASSERT_EQ(input.second.size(), decoder.total());
      size_t wanted = 0;
      while (decoder.decoded() < decoder.total()) {
        wanted += step;
        ASSERT_TRUE(decoder.DecodeTo(wanted)) << decoder.error();
        ASSERT_GE(decoder.decoded(), std::min(wanted, decoder.total()));
        ASSERT_EQ(0, memcmp(decoder.data(), input.second.data(), decoder.decoded()));
      }
      EXPECT_TRUE(decoder.DecodeTo(decoder.total() + 1));
      EXPECT_EQ(std::string(decoder.data(), decoder.decoded()), input.second);
    }
  }
}

// A prefix costs what it spans: asking for the first bytes of a large
// input decodes little of it.
TEST(SnappyPrefixDecoderTest, StopsSoonAfterWhatWasAsked) {
  const std::string input = Inputs()[9].second;  // records
  const std::string compressed = Compressed(input);
  ByteBuffer out;
  SnappyPrefixDecoder decoder;
  ASSERT_TRUE(decoder.Start(compressed.data(), compressed.size(), &out));
  ASSERT_TRUE(decoder.DecodeTo(100));
  EXPECT_GE(decoder.decoded(), 100u);
  EXPECT_LT(decoder.decoded(), input.size() / 20);
}

// Damaged framing fails at Start; a damaged stream fails as it is decoded
// (or decodes to other bytes, which only a checksum can tell), and never
// where snappy's own decoder succeeds with other bytes.
TEST(SnappyPrefixDecoderTest, DamageFailsAsSnappyFails) {
  const std::string good = Compressed(Inputs()[9].second.substr(0, 3000));
  struct Case {
    const char* name;
    std::string bytes;
  } framing[] = {
      {"cut header", good.substr(0, 5)},
      {"cut stream", good.substr(0, good.size() - 1)},
      {"chunk length too large", base::IntToBytes(1 << 30) + good.substr(4)},
      {"negative chunk", base::IntToBytes(-1) + good.substr(4)},
      {"stated length differs", base::IntToBytes(2999) + good.substr(4)},
  };
  for (const Case& c : framing) {
    SCOPED_TRACE(c.name);
    ByteBuffer out;
    SnappyPrefixDecoder decoder;
    EXPECT_FALSE(decoder.Start(c.bytes.data(), c.bytes.size(), &out));
    EXPECT_FALSE(decoder.error().empty());
  }
  // Empty chunks are allowed after the others, but only empty ones.
  auto empty_chunk = [](const std::string& raw) {
    return base::IntToBytes(0) + base::IntToBytes(static_cast<int32_t>(raw.size())) + raw;
  };
  SnappyCompression snappy;
  for (const std::string& tail : {empty_chunk(std::string(1, '\0')), empty_chunk(std::string("\x00\x01", 2)),
                                  empty_chunk(std::string("\x00\x00", 2))}) {
    for (const std::string& head : {std::string(), good}) {
      const std::string bytes = head + tail;
      std::string expected;
      const bool reference = snappy.Uncompress(bytes.data(), bytes.size(), &expected);
      ByteBuffer out;
      SnappyPrefixDecoder decoder;
      const bool ok = decoder.Start(bytes.data(), bytes.size(), &out) &&
                      decoder.DecodeTo(decoder.total());
      // Alone, an empty chunk whose stream has bytes past its length is
      // accepted by the whole-block decoder and refused here; no data
      // block is only that (it holds no magic), so only the case after
      // other chunks is compared.
      if (!head.empty()) {
        EXPECT_EQ(reference, ok) << head.size() << " + " << tail.size();
      }
      EXPECT_EQ(tail.size() == 9, ok) << head.size() << " + " << tail.size();
    }
  }
  int failed = 0;
  for (size_t at = 8; at < good.size(); ++at) {
    for (unsigned char flip : {0x01, 0x5a, 0xff}) {
      std::string bad = good;
      bad[at] = static_cast<char>(bad[at] ^ flip);
      std::string expected;
      const bool reference = snappy.Uncompress(bad.data(), bad.size(), &expected);
      ByteBuffer out;
      SnappyPrefixDecoder decoder;
      bool ok = decoder.Start(bad.data(), bad.size(), &out);
      ok = ok && decoder.DecodeTo(decoder.total());
      ASSERT_EQ(reference, ok) << "byte " << at << " ^ " << int{flip} << ": " << decoder.error();
      if (ok) {
        ASSERT_EQ(expected, std::string(decoder.data(), decoder.decoded())) << at;
      } else {
        ++failed;
      }
    }
  }
  EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace util
