/*
 * Pins down the text, base64 and hex codecs and the splitting of pair lines, with tables of exact
 * cases and a sweep over short byte strings. Encoders are checked against expected text and
 * decoders against the original bytes, so an encoder and a decoder that are wrong in the same way
 * still fail on the fixed cases. Malformed input must be refused with an error, and most tables
 * also fix how its message begins.
 */
#include "tools/sstable/text_format.h"

#include <string>

#include "gtest/gtest.h"

namespace sstable_tool {
namespace {

// Starts from an empty string each time, since the encoder appends to what is already there.
std::string Escape(const std::string& bytes) {
  std::string out;
  AppendEscaped(bytes, &out);
  return out;
}

std::string Base64(const std::string& bytes) {
  std::string out;
  AppendBase64(bytes, &out);
  return out;
}

TEST(TextFormatTest, EscapesControlsAndBrokenUtf8AndKeepsReadableText) {
  struct Case {
    // A std::string, not a C string, because one case begins with a zero byte and needs its
    // explicit length of 5.
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"plain key 123", "plain key 123"},
      {"a\tb\nc\rd\\e", "a\\tb\\nc\\rd\\\\e"},
      {std::string("\x00\x01\x1b\x1f\x7f", 5), "\\x00\\x01\\x1b\\x1f\\x7f"},
      // Well-formed UTF-8 of two, three and four bytes stays as it is.
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      // A C1 control (U+0085), which some terminals act on.
      {"\xc2\x85", "\\xc2\\x85"},
      // Broken sequences: a lone lead byte, a lone continuation byte, a
      // truncated sequence at the end, an overlong form, a surrogate, a code
      // point above U+10FFFF, a lead byte followed by ASCII.
      {"\xc3", "\\xc3"},
      {"\x80x", "\\x80x"},
      {"a\xe2\x82", "a\\xe2\\x82"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"\xe2(x", "\\xe2(x"},
      {"\xff\xfe", "\\xff\\xfe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, Escape(c.bytes));
    // Decodes the expected text, not the encoder's output, so the decoder is tested on its own
    // even when the comparison above fails.
    std::string back, error;
    ASSERT_TRUE(Unescape(c.text, &back, &error)) << c.text << ": " << error;
    EXPECT_EQ(c.bytes, back);
  }
}

TEST(TextFormatTest, PrintableTextKeepsBackslashes) {
  std::string out;
  // Not decoded back: the kept backslash before "dir" would read as an unknown escape.
  AppendPrintable("C:\\dir\tname\n\x1b[2J\xc3", &out);
  EXPECT_EQ("C:\\dir\\tname\\n\\x1b[2J\\xc3", out);
}

TEST(TextFormatTest, EveryByteStringOfUpToTwoBytesRoundTrips) {
  // Reused by every round trip, so a decoder that appended instead of replacing would be caught.
  std::string back, error;
  // -1 means that the byte is absent, which brings in the empty string and the one-byte strings:
  // 257 * 257 passes cover 1 empty, 256 one-byte (each twice) and 65536 two-byte strings.
  for (int a = -1; a < 256; ++a) {
    for (int b = -1; b < 256; ++b) {
      std::string bytes;
      if (a >= 0) bytes.push_back(static_cast<char>(a));
      if (b >= 0) bytes.push_back(static_cast<char>(b));
      const std::string text = Escape(bytes);
      ASSERT_EQ(std::string::npos, text.find_first_of("\t\n\r")) << text;
      ASSERT_TRUE(Unescape(text, &back, &error)) << text << ": " << error;
      ASSERT_EQ(bytes, back) << text;
      ASSERT_TRUE(DecodeBase64(Base64(bytes), &back, &error)) << error;
      ASSERT_EQ(bytes, back);
      std::string hex;
      AppendHex(bytes, &hex);
      ASSERT_EQ(2 * bytes.size(), hex.size());
      ASSERT_TRUE(DecodeHex(hex, &back, &error)) << error;
      ASSERT_EQ(bytes, back);
    }
  }
}

TEST(TextFormatTest, UnescapeAcceptsRawBytesAndUpperCaseHex) {
  std::string out, error;
  // The raw 0x01 and 0xff are bytes the encoder would escape, yet they must pass; \x4A gives J.
  ASSERT_TRUE(Unescape("\x01\xff raw\\x4A\\xfF", &out, &error)) << error;
  EXPECT_EQ("\x01\xff rawJ\xff", out);
}

TEST(TextFormatTest, UnescapeRefusesMalformedEscapes) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"abc\\", "backslash at the end (column 4)"},
      {"a\\q", "unknown escape \\q (column 2)"},
      {"\\x4", "\\x not followed by two hex digits (column 1)"},
      {"\\xg0", "\\x not followed by two hex digits (column 1)"},
      {"ok\\x", "\\x not followed by two hex digits (column 3)"},
  };
  for (const Case& c : cases) {
    std::string out, error;
    EXPECT_FALSE(Unescape(c.text, &out, &error)) << c.text;
    // Position 0 makes this a prefix match, so a message may go on after the column. Columns count
    // from 1 and point at the backslash: in "abc\" it is column 4.
    EXPECT_EQ(0u, error.find(c.error)) << c.text << ": " << error;
  }
}

TEST(TextFormatTest, Base64MatchesTheStandardVectorsAndRefusesMalformedText) {
  // The last vector reaches the top of the alphabet: ff fe fd splits into the six-bit values 63,
  // 63, 59 and 61, written //79.
  const char* const vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                    {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                    {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& v : vectors) {
    EXPECT_EQ(v[1], Base64(v[0]));
    std::string out, error;
    ASSERT_TRUE(DecodeBase64(v[1], &out, &error)) << v[1] << ": " << error;
    EXPECT_EQ(v[0], out);
  }
  // Only the first has a length that is not a multiple of four; the others must fail on a
  // character or on where the padding stands.
  const char* const bad[] = {"Zg=", "Zg=a", "Z===", "====", "Zm9v!A==", "=AAA", "Zg==Zg==", "Zm 9"};
  for (const char* text : bad) {
    std::string out, error;
    EXPECT_FALSE(DecodeBase64(text, &out, &error)) << text;
    EXPECT_FALSE(error.empty());
  }
}

TEST(TextFormatTest, HexIsLowerCaseOutAndEitherCaseIn) {
  std::string out, error;
  // The literal is split before A because A is a hex digit and would otherwise be read as part of
  // the \xff escape.
  AppendHex(std::string("\x00\xab\xff" "A", 4), &out);
  EXPECT_EQ("00abff41", out);
  ASSERT_TRUE(DecodeHex("00ABfF41", &out, &error)) << error;
  EXPECT_EQ(std::string("\x00\xab\xff" "A", 4), out);
  // "00 1" and "0x41" have an even length, so they get past the digit count and show that spaces
  // and a 0x prefix are refused.
  struct Case {
    const char* text;
    const char* error;
  } bad[] = {
      {"abc", "hex text of 3 digits, not an even number"},
      {"0g", "not a hex digit at column 2"},
      {"00 1", "not a hex digit at column 3"},
      {"0x41", "not a hex digit at column 2"},
  };
  for (const Case& c : bad) {
    EXPECT_FALSE(DecodeHex(c.text, &out, &error)) << c.text;
    EXPECT_EQ(c.error, error) << c.text;
  }
  Format format;
  ASSERT_TRUE(ParseFormat("hex", &format));
  EXPECT_EQ(Format::kHex, format);
  EXPECT_FALSE(ParseFormat("HEX", &format));
}

TEST(TextFormatTest, PairLinesSplitAtTheFirstTab) {
  struct Case {
    Format format;
    std::string line;
    bool ok;
    // For a refused line, only the start of the message is compared; its "key: " or "value: "
    // prefix tells which half failed to decode.
    std::string key, value, error;
  } cases[] = {
      {Format::kText, "k\tv", true, "k", "v", ""},
      {Format::kText, "\t", true, "", "", ""},
      {Format::kText, "k\\tx\tv\twith tab", true, "k\tx", "v\twith tab", ""},
      {Format::kText, "k\\x00\t\\n", true, std::string("k\0", 2), "\n", ""},
      {Format::kText, "no value", false, "", "", "no tab between key and value"},
      {Format::kText, "k\t\\z", false, "", "", "value: unknown escape"},
      {Format::kText, "\\\tv", false, "", "", "key: backslash at the end"},
      {Format::kBase64, "YQ==\tYmM=", true, "a", "bc", ""},
      {Format::kBase64, "\t", true, "", "", ""},
      {Format::kBase64, "YQ\tYmM=", false, "", "", "key: base64 text of 2 characters"},
      {Format::kHex, "6100\t", true, std::string("a\0", 2), "", ""},
      {Format::kHex, "61\t6z", false, "", "", "value: not a hex digit at column 2"},
  };
  for (const Case& c : cases) {
    std::string key, value, error;
    EXPECT_EQ(c.ok, ParsePairLine(c.format, c.line, &key, &value, &error)) << c.line;
    if (c.ok) {
      EXPECT_EQ(c.key, key);
      EXPECT_EQ(c.value, value);
    } else {
      EXPECT_EQ(0u, error.find(c.error)) << c.line << ": " << error;
    }
  }
}

}  // namespace
}  // namespace sstable_tool
