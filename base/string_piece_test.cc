/*
 * Checks the byte view against std::string and against fixed expectations, in four independent
 * tests that share only npos. Construction and ordering pin down the length rules and the unsigned
 * byte order. The search test takes std::string as its oracle and runs each search from every
 * start position, so a new search case needs only another needle or character. The last test
 * covers slicing, copying out and streaming.
 */
#include "base/string_piece.h"

#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

const StringPiece::size_type npos = StringPiece::npos;

TEST(StringPieceTest, Construction) {
  EXPECT_EQ(0u, StringPiece(static_cast<const char*>(NULL)).size());
  EXPECT_TRUE(StringPiece().empty());
  EXPECT_EQ(3u, StringPiece("abc").size());
  // The explicit count keeps the zero byte; from the literal alone the string would end after the
  // a.
  const std::string with_nul("a\0b", 3);
  const StringPiece p(with_nul);
  EXPECT_EQ(3u, p.length());
  EXPECT_EQ('\0', p[1]);
  // Equal pointers show that the view refers to the string's own bytes.
  EXPECT_EQ(with_nul.data(), p.data());
  EXPECT_EQ(2u, StringPiece("abc", 2).size());
}

TEST(StringPieceTest, EqualityAndOrder) {
  EXPECT_EQ(StringPiece("ab"), StringPiece("abc", 2));
  EXPECT_NE(StringPiece("ab"), StringPiece("abc"));
  // A null pointer and a pointer to an empty literal compare equal, because neither view holds any
  // bytes.
  EXPECT_EQ(StringPiece(), StringPiece(""));
  // Bytes compare unsigned, a proper prefix first.
  EXPECT_LT(StringPiece("ab"), StringPiece("abc"));
  EXPECT_LT(StringPiece("a"), StringPiece("\xff"));
  EXPECT_GT(StringPiece("b"), StringPiece("abc"));
  EXPECT_EQ(0, StringPiece("x").compare("x"));
}

TEST(StringPieceTest, FindFamilyMatchesStdString) {
  // Every search agrees with std::string for every start position,
  // including past the end.
  const std::string text = "abcabc  a\xff" "b";
  const StringPiece piece(text);
  // The last needle is one byte longer than the 11-byte text. The literals are split after \xff
  // because b is a hex digit and would be read as part of the escape.
  const char* const kNeedles[] = {"", "a", "bc", "abc", "ca", "zz", "a\xff", " b", "abcabc  a\xff" "bX"};
  for (const char* needle : kNeedles) {
    for (size_t pos = 0; pos <= text.size() + 1; ++pos) {
      SCOPED_TRACE(std::string(needle) + " @" + std::to_string(pos));
      EXPECT_EQ(text.find(needle, pos), piece.find(needle, pos));
      EXPECT_EQ(text.rfind(needle, pos), piece.rfind(needle, pos));
      EXPECT_EQ(text.find_first_of(needle, pos), piece.find_first_of(needle, pos));
      EXPECT_EQ(text.find_first_not_of(needle, pos), piece.find_first_not_of(needle, pos));
      EXPECT_EQ(text.find_last_of(needle, pos), piece.find_last_of(needle, pos));
      EXPECT_EQ(text.find_last_not_of(needle, pos), piece.find_last_not_of(needle, pos));
    }
  }
  for (char c : {'a', 'b', ' ', '\xff', 'q'}) {
    for (size_t pos = 0; pos <= text.size() + 1; ++pos) {
      EXPECT_EQ(text.find(c, pos), piece.find(c, pos)) << c << pos;
      EXPECT_EQ(text.rfind(c, pos), piece.rfind(c, pos)) << c << pos;
      EXPECT_EQ(text.find_first_not_of(c, pos), piece.find_first_not_of(c, pos)) << c << pos;
      EXPECT_EQ(text.find_last_not_of(c, pos), piece.find_last_not_of(c, pos)) << c << pos;
    }
  }
  EXPECT_EQ(npos, StringPiece().find("a"));
  EXPECT_EQ(npos, StringPiece().rfind('a'));
  EXPECT_EQ(npos, StringPiece().find_last_not_of("a"));
}

TEST(StringPieceTest, SubstrCopyAndStrings) {
  const StringPiece p("hello");
  EXPECT_EQ("ell", p.substr(1, 3).as_string());
  EXPECT_EQ("llo", p.substr(2).as_string());
  EXPECT_EQ("", p.substr(9).as_string());
  EXPECT_EQ("lo", p.substr(3, 100).as_string());

  char buf[8] = {0};
  EXPECT_EQ(3u, p.copy(buf, 3, 1));
  EXPECT_EQ(std::string("ell"), std::string(buf, 3));
  EXPECT_EQ(2u, p.copy(buf, 8, 3));
  // Position 5 is the end of the 5-byte view, so nothing is left to copy.
  EXPECT_EQ(0u, p.copy(buf, 8, 5));

  std::string s = "old";
  p.CopyToString(&s);
  EXPECT_EQ("hello", s);
  StringPiece("!").AppendToString(&s);
  EXPECT_EQ("hello!", s);
  // An empty view must still overwrite the old contents.
  StringPiece().CopyToString(&s);
  EXPECT_EQ("", s);

  EXPECT_TRUE(p.starts_with("he"));
  EXPECT_TRUE(p.ends_with("lo"));
  EXPECT_FALSE(p.ends_with("hello!"));

  std::ostringstream out;
  out << StringPiece("a\0b", 3);
  EXPECT_EQ(std::string("a\0b", 3), out.str());
}

}  // namespace
}  // namespace base
