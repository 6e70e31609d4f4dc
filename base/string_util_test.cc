/*
 * Exercises a string library from formatting and number conversion through trimming, splitting,
 * matching and replacement to Unicode transcoding. Many tests are tables: a row holds an input
 * with its expected result, and one loop sends it through the narrow overload and often the wide
 * and 16-bit ones too, so a new row covers several character types at once. Output variables are
 * often seeded with a value no row expects, which exposes a call that returns without writing.
 * Death tests match the text of failed checks, so rewording a check in the library breaks them.
 * The tests share no data apart from the process-wide log handler that LogCapture installs for its
 * own lifetime.
 */
#include "base/string_util.h"

#include <errno.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <string.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/at_exit.h"
#include "base/logging.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Collects WARNING and higher records instead of printing them.
class LogCapture {
 public:
  // The target pointer is set before the handler is installed, so a message logged straight
  // afterwards already has a string to go to.
  LogCapture() {
    records_ = &text_;
    logging::SetLogMessageHandler(&Handler);
  }
  // Undoes the constructor in reverse: the handler goes first, so no message can reach it once the
  // pointer is null. A handler installed earlier is not put back.
  ~LogCapture() {
    logging::SetLogMessageHandler(NULL);
    records_ = NULL;
  }
  const std::string& text() const { return text_; }

 private:
  // Has to be static because the logging hook takes a plain function, which is why the target
  // string is reached through a static pointer. Returning true marks the message as handled, so it
  // is not printed as well. Severity is ignored here; whatever is delivered gets appended.
  static bool Handler(int /*severity*/, const std::string& str) {
    records_->append(str);
    return true;
  }
  // Shared by all instances and pointing into the live one, so two captures must not overlap: the
  // second would take over the messages, and its destructor would clear the pointer.
  static std::string* records_;
  std::string text_;
};
std::string* LogCapture::records_ = NULL;

// Lets a table store its text once as a narrow literal and still drive the 16-bit overloads. The
// argument must be ASCII; other characters are added to the result by hand.
string16 U16(const char* ascii) { return ASCIIToUTF16(ascii); }



// ---------------------------------------------------------------------------
// printf family.

TEST(StringPrintfTest, FormatsIntoNewAndExistingStrings) {
  EXPECT_EQ("7 x 0.50", StringPrintf("%d %s %.2f", 7, "x", 0.5));
  // Wide text needs %ls here, because a bare %s in a wide format means narrow text on some
  // platforms and wide text on others.
  EXPECT_EQ(L"7 x", StringPrintf(L"%d %ls", 7, L"x"));
  // A result of length zero is a success, not a sign that formatting failed.
  EXPECT_EQ("", StringPrintf("%s", ""));

  std::string s = "old";
  // SStringPrintf replaces the old content and returns the string, while StringAppendF below keeps
  // what is there and adds to it.
  EXPECT_EQ("new 1", SStringPrintf(&s, "new %d", 1));
  EXPECT_EQ("new 1", s);
  StringAppendF(&s, "+%c", 'z');
  EXPECT_EQ("new 1+z", s);

  std::wstring w = L"a";
  StringAppendF(&w, L"%d", 42);
  EXPECT_EQ(L"a42", w);
  SStringPrintf(&w, L"%ls", L"b");
  EXPECT_EQ(L"b", w);
}

TEST(StringPrintfTest, OutputsAroundAndBeyondTheStackBuffer) {
  // 1023 characters fit the first attempt; 1024 and more take the heap path.
  for (int n : {1023, 1024, 1025, 5000, 100000}) {
    // The leading character shows that existing content survives when the output is too long for
    // the first attempt and has to be formatted again.
    std::string s = "<";
    StringAppendF(&s, "%s", std::string(n, 'q').c_str());
    // A fatal assertion, because the lines below index into the string and take a substring, which
    // needs at least one character.
    ASSERT_EQ(static_cast<size_t>(n) + 1, s.size()) << n;
    EXPECT_EQ('<', s[0]);
    EXPECT_EQ(std::string(n, 'q'), s.substr(1));
  }
  // The wide formatter reports no length when the buffer is short; the
  // buffer must grow until it fits.
  for (int n : {1023, 1024, 5000}) {
    std::wstring w;
    StringAppendF(&w, L"%ls", std::wstring(n, L'w').c_str());
    EXPECT_EQ(std::wstring(n, L'w'), w) << n;
  }
}

TEST(StringPrintfTest, RefusesOutputAbove32MiB) {
  const int kLimit = 32 * 1024 * 1024;
  {
    // Exactly fits: 32 MiB - 1 characters plus the terminator.
    std::string s;
    // A field width applied to an empty string yields 33554431 blanks, so a huge output can be
    // made without building a huge argument.
    StringAppendF(&s, "%*s", kLimit - 1, "");
    EXPECT_EQ(static_cast<size_t>(kLimit - 1), s.size());
  }
  // Created after the fitting case, so the captured text can come only from the refused call that
  // follows.
  LogCapture capture;
  std::string s = "keep";
  // One character more than before: 33554432 blanks plus the terminator exceed the limit by one.
  // The refused append must leave the string as it was, not half written.
  StringAppendF(&s, "%*s", kLimit, "");
  EXPECT_EQ("keep", s);
  EXPECT_NE(std::string::npos,
            capture.text().find("Unable to printf the requested string due to size."))
      << capture.text();
}

TEST(StringPrintfTest, PreservesErrno) {
  // Set to a known nonzero value first, so that both a reset to 0 and a new error code would show.
  // At 4000 characters the output also goes through the retry on the heap, not just the first
  // attempt.
  errno = EACCES;
  std::string s = StringPrintf("%s", std::string(4000, 'e').c_str());
  EXPECT_EQ(EACCES, errno);
  EXPECT_EQ(4000u, s.size());
}

// ---------------------------------------------------------------------------
// Fixed-width integer bytes.

TEST(IntBytesTest, BigEndianRoundTrip) {
  // The explicit lengths matter: these literals contain zero bytes, and building the string
  // without a length would stop at the first of them.
  EXPECT_EQ(std::string("\x00\x00\x00\x01", 4), IntToBytes(1));
  EXPECT_EQ(std::string("\x80\x00\x00\x00", 4), IntToBytes(INT_MIN));
  EXPECT_EQ(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), Int64ToBytes(0x0102030405060708LL));

  // Three values packed back to back, 4 + 4 + 8 = 16 bytes. The readers move the cursor past what
  // they consume, so they must be called in the order and with the widths used for writing.
  const std::string bytes = IntToBytes(1) + IntToBytes(INT_MIN) + Int64ToBytes(-2);
  const char* cursor = bytes.data();
  EXPECT_EQ(1, BytesToInt(&cursor));
  EXPECT_EQ(bytes.data() + 4, cursor);
  EXPECT_EQ(INT_MIN, BytesToInt(&cursor));
  EXPECT_EQ(-2, BytesToInt64(&cursor));
  // Landing exactly on the end proves that the three reads together consumed the 16 bytes.
  EXPECT_EQ(bytes.data() + bytes.size(), cursor);
}

// ---------------------------------------------------------------------------
// Numbers to text.

TEST(NumberToStringTest, DecimalForms) {
  EXPECT_EQ("0", IntToString(0));
  // The magnitude 2147483648 does not fit in an int, so a conversion that simply negates the value
  // and prints it would overflow. The 64-bit minimum below has the same problem.
  EXPECT_EQ("-2147483648", IntToString(INT_MIN));
  EXPECT_EQ("2147483647", IntToString(INT_MAX));
  EXPECT_EQ("4294967295", UintToString(UINT_MAX));
  EXPECT_EQ("-9223372036854775808", Int64ToString(std::numeric_limits<int64_t>::min()));
  EXPECT_EQ("18446744073709551615", Uint64ToString(std::numeric_limits<uint64_t>::max()));
  EXPECT_EQ(L"-12", IntToWString(-12));
  EXPECT_EQ(L"7", UintToWString(7));
  // Nine billion is outside the 32-bit range, so an overload that narrowed its argument to int
  // would print different digits.
  EXPECT_EQ(L"-9000000000", Int64ToWString(-9000000000LL));
  EXPECT_EQ(L"9000000000", Uint64ToWString(9000000000ULL));
  EXPECT_EQ(U16("-12"), IntToString16(-12));
  EXPECT_EQ(U16("7"), UintToString16(7));
  EXPECT_EQ(U16("-9000000000"), Int64ToString16(-9000000000LL));
  EXPECT_EQ(U16("9000000000"), Uint64ToString16(9000000000ULL));
}

TEST(NumberToStringTest, DoubleToStringIsShortestInGayLayout) {
  // The rows pin a layout that differs from printf: no zero before the point, no trailing ".0",
  // and an exponent of at least two digits without a plus sign. Size alone does not decide between
  // fixed and exponent form: 1e6 has one significant digit and becomes 1e06, while 1234567, of the
  // same magnitude, stays fixed.
  const struct {
    double value;
    const char* expected;
  } kCases[] = {
      {0.0, "0"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      {0.5, ".5"},
      {0.1, ".1"},
      {0.001, ".001"},
      {0.0001, ".0001"},
      {0.00001, "1e-05"},
      {-0.000012, "-1.2e-05"},
      {1.0 / 3, ".3333333333333333"},
      {100.0, "100"},
      {100000.0, "100000"},
      {1e6, "1e06"},
      {1234567.0, "1234567"},
      {1000000.5, "1000000.5"},
      {1e21, "1e21"},
      {1.5e300, "1.5e300"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      // The sign is written for NaN too; 0.0 / 0.0 on x86-64 has it set.
      {copysign(std::numeric_limits<double>::quiet_NaN(), -1.0), "-NaN"},
      {-0.0, "-0"},
  };
  for (const auto& c : kCases) {
    // Comparing text rather than numbers is what makes the last rows meaningful: -0.0 equals 0.0
    // numerically, and NaN equals nothing, itself included.
    EXPECT_EQ(c.expected, DoubleToString(c.value)) << c.value;
  }
  EXPECT_EQ(L".25", DoubleToWString(0.25));
}

TEST(NumberToStringTest, DoubleTextReadsBackExactly) {
  // The list includes the smallest subnormal, the smallest normal and the largest finite double,
  // where digits are easily lost. The literal 9007199254740993.0 is 2^53 + 1 and is rounded to
  // 9007199254740992 at compile time, so that is the value making the round trip.
  for (double v : {0.1, 1.0 / 3, 2.0 / 3e-10, 123456789.125, 5e-324, 2.2250738585072014e-308,
                   1.7976931348623157e308, -7e22, 9007199254740993.0}) {
    double back = 0;
    EXPECT_TRUE(StringToDouble(DoubleToString(v), &back)) << DoubleToString(v);
    // Exact equality is intended here; a tolerance would hide a conversion that drops the last
    // digit.
    EXPECT_EQ(v, back) << DoubleToString(v);
  }
}

TEST(NumberToStringTest, Int64ToHexString) {
  // The result is padded to 16 lower-case digits, and a negative number shows its two's complement
  // bits, so -1 becomes sixteen f's.
  EXPECT_EQ("00000000000000ff", Int64ToHexString(255));
  EXPECT_EQ("ffffffffffffffff", Int64ToHexString(-1));
  std::string out = "junk";
  Int64ToHexString(0x123456789abcdef0LL, &out);
  EXPECT_EQ("123456789abcdef0", out);
}

// ---------------------------------------------------------------------------
// Text to numbers.

TEST(StringToNumberTest, Int) {
  // The value column counts for refused rows too. A refusal still stores the best available
  // result: the digits read before the stray character (12 for "12abc"), the nearest limit on
  // overflow, or 0 when there are no digits. "0x10" yields 0 because decimal parsing stops at the
  // x. Leading blanks are a refusal even though the number after them is converted.
  const struct {
    const char* text;
    bool ok;
    int value;
  } kCases[] = {
      {"12", true, 12},
      {"+12", true, 12},
      {"-12", true, -12},
      {"0", true, 0},
      {"2147483647", true, INT_MAX},
      {"-2147483648", true, INT_MIN},
      {" 12", false, 12},
      {"\t12", false, 12},
      {"12 ", false, 12},
      {"12abc", false, 12},
      {"2147483648", false, INT_MAX},
      {"-2147483649", false, INT_MIN},
      {"99999999999999999999", false, INT_MAX},
      {"", false, 0},
      {"-", false, 0},
      {"0x10", false, 0},
  };
  for (const auto& c : kCases) {
    // No row expects -7, so an output left unwritten fails the comparison.
    int value = -7;
    EXPECT_EQ(c.ok, StringToInt(std::string(c.text), &value)) << c.text;
    EXPECT_EQ(c.value, value) << c.text;
    int value16 = -7;
    EXPECT_EQ(c.ok, StringToInt(U16(c.text), &value16)) << c.text;
    EXPECT_EQ(c.value, value16) << c.text;
    // The one-argument form returns the same best-effort value but drops the success flag, so its
    // caller cannot tell "0" from an empty string.
    EXPECT_EQ(c.value, StringToInt(std::string(c.text))) << c.text;
  }
  // Text with an embedded NUL is not one number.
  int value = 0;
  // The literal is split because "\02" would be read as a single octal escape. The length of 3
  // passes the text as '1', NUL, '2'; a parser that trusted the terminator would accept it as 1.
  EXPECT_FALSE(StringToInt(std::string("1\0" "2", 3), &value));
  // A 16-bit text with a character beyond ASCII never parses.
  string16 wide_digit = U16("1");
  // Added by hand because U16 takes ASCII only. The character is a digit in Unicode terms, yet the
  // text must be refused.
  wide_digit.push_back(0x0661);  // ARABIC-INDIC DIGIT ONE
  EXPECT_FALSE(StringToInt(wide_digit, &value));
}

TEST(StringToNumberTest, UintTakesSignedAndUnsigned32BitValues) {
  // Negative text is accepted down to -2147483648 and wraps modulo 2^32, so -1 becomes 4294967295
  // and -2147483648 becomes 2147483648. One below that is refused with 0, and one above the
  // unsigned maximum is refused with the maximum.
  const struct {
    const char* text;
    bool ok;
    unsigned int value;
  } kCases[] = {
      {"4294967295", true, 4294967295u},
      {"-1", true, 4294967295u},
      {"-2147483648", true, 2147483648u},
      {"+5", true, 5u},
      {"4294967296", false, 4294967295u},
      {"-2147483649", false, 0u},
      {"1 ", false, 1u},
  };
  for (const auto& c : kCases) {
    unsigned int value = 7;
    EXPECT_EQ(c.ok, StringToUint(std::string(c.text), &value)) << c.text;
    EXPECT_EQ(c.value, value) << c.text;
    EXPECT_EQ(c.ok, StringToUint(U16(c.text), &value)) << c.text;
  }
}

TEST(StringToNumberTest, SixtyFourBit) {
  int64_t i = 0;
  EXPECT_TRUE(StringToInt64("9223372036854775807", &i));
  EXPECT_EQ(std::numeric_limits<int64_t>::max(), i);
  EXPECT_TRUE(StringToInt64("-9223372036854775808", &i));
  EXPECT_EQ(std::numeric_limits<int64_t>::min(), i);
  EXPECT_FALSE(StringToInt64("9223372036854775808", &i));
  // The variable held the minimum just before, so finding the maximum here proves that the refused
  // call wrote its clamped value.
  EXPECT_EQ(std::numeric_limits<int64_t>::max(), i);
  EXPECT_FALSE(StringToInt64(" 1", &i));
  EXPECT_EQ(-5, StringToInt64(U16("-5")));

  uint64_t u = 0;
  EXPECT_TRUE(StringToUint64("18446744073709551615", &u));
  EXPECT_EQ(std::numeric_limits<uint64_t>::max(), u);
  EXPECT_FALSE(StringToUint64("18446744073709551616", &u));
  EXPECT_EQ(std::numeric_limits<uint64_t>::max(), u);
  EXPECT_FALSE(StringToUint64("12x", &u));
  // As with int, trailing text makes the call fail while the digits before it are still stored.
  EXPECT_EQ(12u, u);
  EXPECT_EQ(42u, StringToUint64(U16("42")));
}

TEST(StringToNumberTest, DoubleIsCorrectlyRounded) {
  // A row fails when text is left over or the magnitude is out of range, not when the value is
  // merely rounded. "1e-400" underflows and is refused with 0, but "0e-400" is exactly zero and
  // passes. "infinit" is read as "inf" with "init" left over, hence infinity with a refusal. The
  // two long rows differ in their last digit alone, so a parser that cuts its input short would
  // round one of them wrongly.
  const struct {
    const char* text;
    bool ok;
    double value;
  } kCases[] = {
      {"1.5", true, 1.5},
      {"-0.25", true, -0.25},
      {"+2", true, 2.0},
      {".5", true, 0.5},
      {"1e5", true, 1e5},
      {"0.1", true, 0.1},
      {"2.2250738585072011e-308", true, 2.2250738585072011e-308},
      // Halfway between 2^53 and 2^53 + 2: ties to even.
      {"9007199254740993", true, 9007199254740992.0},
      // Exactly halfway between 1 and the next double, then just above it.
      {"1.00000000000000011102230246251565404236316680908203125", true, 1.0},
      {"1.00000000000000011102230246251565404236316680908203126", true, 1.0000000000000002},
      {"-inf", true, -std::numeric_limits<double>::infinity()},
      {"Infinity", true, std::numeric_limits<double>::infinity()},
      {"infinit", false, std::numeric_limits<double>::infinity()},
      {"1e400", false, std::numeric_limits<double>::infinity()},
      {"1e-400", false, 0.0},
      {"0e-400", true, 0.0},
      {" 1", false, 0.0},
      {"1x", false, 1.0},
      {"", false, 0.0},
      // No number at all: the converted value is 0, as from the C conversion.
      {"abc", false, 0.0},
      {"-", false, 0.0},
      {"e5", false, 0.0},
  };
  for (const auto& c : kCases) {
    double value = -1;
    EXPECT_EQ(c.ok, StringToDouble(std::string(c.text), &value)) << c.text;
    // For text starting with a blank, the refusal is tested but not the stored value. Reading
    // index 0 is valid for the empty row as well, where it gives the terminator.
    if (c.text[0] != ' ') {
      EXPECT_EQ(c.value, value) << c.text;
    }
  }
  double value = 0;
  EXPECT_TRUE(StringToDouble(U16("-3.75"), &value));
  EXPECT_EQ(-3.75, value);
  // Without a success flag, the leading number is returned and the rest ignored; text with no
  // number gives 0.
  EXPECT_EQ(2.5, StringToDouble(std::string("2.5 apples")));
  EXPECT_EQ(0.0, StringToDouble(std::string("apples")));
}

TEST(StringToNumberTest, Hex) {
  // The prefix is optional and its x may be in either case. Eight digits are taken as a 32-bit
  // pattern, so "ffffffff" is -1, while a ninth significant digit makes the text too large.
  const struct {
    const char* text;
    bool ok;
    int value;
  } kCases[] = {
      {"0x1F", true, 31},
      {"1f", true, 31},
      {"0X1f", true, 31},
      {"7fffffff", true, INT_MAX},
      {"ffffffff", true, -1},
      {"-80000000", true, INT_MIN},
      {"100000000", false, 0},
      {"", false, 0},
      {"0x", false, 0},
      {"g", false, 0},
      {" 1", false, 1},
      {"1g", false, 1},
  };
  for (const auto& c : kCases) {
    int value = -7;
    EXPECT_EQ(c.ok, HexStringToInt(std::string(c.text), &value)) << c.text;
    // The stored value is compared for accepted rows only, so the value column of a refused row is
    // not a promise to callers.
    if (c.ok) {
      EXPECT_EQ(c.value, value) << c.text;
    }
    EXPECT_EQ(c.ok, HexStringToInt(U16(c.text), &value)) << c.text;
  }
  int64_t v = 0;
  EXPECT_TRUE(HexStringToInt64("0xffffffffffffffff", &v));
  // Sixteen f's fill the 64 bits and read as -1 in two's complement; the last call below needs
  // more than 64 bits and is refused.
  EXPECT_EQ(-1, v);
  EXPECT_TRUE(HexStringToInt64("7FFFFFFFFFFFFFFF", &v));
  EXPECT_EQ(std::numeric_limits<int64_t>::max(), v);
  EXPECT_FALSE(HexStringToInt64("1ffffffffffffffff", &v));
}

TEST(StringToNumberTest, HexStringToBytes) {
  std::vector<uint8_t> out;
  // Two digits make a byte, in either case, so the six digits give three bytes.
  EXPECT_TRUE(HexStringToBytes("0aFf10", &out));
  EXPECT_EQ((std::vector<uint8_t>{0x0a, 0xff, 0x10}), out);
  // The refused inputs are an empty string, an odd number of digits, and pairs with a character
  // that is not a hex digit.
  for (const char* bad : {"", "abc", "zz", "0g", "1 "}) {
    // A new vector for every input, because the function requires an empty one on entry.
    std::vector<uint8_t> o;
    EXPECT_FALSE(HexStringToBytes(bad, &o)) << bad;
  }
}

TEST(StringToNumberDeathTest, HexStringToBytesNeedsEmptyOutput) {
  std::vector<uint8_t> out(1);
  // The call runs in a child process, and the pattern is matched as a regular expression against
  // its error output, so the parentheses of the check text need escaping.
  EXPECT_DEATH(HexStringToBytes("00", &out), "Check failed: output->size\\(\\) == 0");
}

TEST(StringToNumberTest, StringToBool) {
  const struct {
    const char* text;
    bool ok;
    bool value;
  } kCases[] = {
      {"1", true, true},    {"t", true, true},    {"TRUE", true, true},  {"y", true, true},
      {"Yes", true, true},  {"0", true, false},   {"f", true, false},    {"False", true, false},
      {"N", true, false},   {"no", true, false},  {"", false, false},    {"yess", false, false},
      {" yes", false, false}, {"2", false, false}, {"of", false, false},
  };
  for (const auto& c : kCases) {
    // Starting from the opposite of the expected answer means a call that reports success without
    // storing anything is caught.
    bool value = !c.value;
    EXPECT_EQ(c.ok, StringToBool(c.text, &value)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.value, value) << c.text;
    }
  }
}

TEST(StringToNumberTest, HexEncode) {
  const unsigned char bytes[] = {0x00, 0xAB, 0x7f, 0x10};
  EXPECT_EQ("00AB7F10", HexEncode(bytes, sizeof(bytes)));
  // With a length of zero the bytes are ignored and the result is empty.
  EXPECT_EQ("", HexEncode(bytes, 0));
}

// ---------------------------------------------------------------------------
// Trimming and white space.

TEST(TrimTest, TrimWhitespaceASCIIReportsTrimmedEnds) {
  // The returned flags name the ends where something was really removed, limited to those
  // requested: "  a" trimmed at the trailing end reports TRIM_NONE. A string of blanks alone
  // reports both ends under TRIM_ALL, whereas an empty one reports none.
  const struct {
    const char* input;
    TrimPositions positions;
    const char* output;
    TrimPositions result;
  } kCases[] = {
      {"  a b  ", TRIM_ALL, "a b", TRIM_ALL},
      {"  a b  ", TRIM_LEADING, "a b  ", TRIM_LEADING},
      {"  a b  ", TRIM_TRAILING, "  a b", TRIM_TRAILING},
      {"a  ", TRIM_ALL, "a", TRIM_TRAILING},
      {"  a", TRIM_TRAILING, "  a", TRIM_NONE},
      {"   ", TRIM_ALL, "", TRIM_ALL},
      {"   ", TRIM_NONE, "   ", TRIM_NONE},
      {"", TRIM_ALL, "", TRIM_NONE},
      {" \t\r\n\v\fx", TRIM_LEADING, "x", TRIM_LEADING},
      {"x\xc2\xa0", TRIM_ALL, "x\xc2\xa0", TRIM_NONE},  // no-break space is not ASCII
  };
  for (const auto& c : kCases) {
    std::string out = "junk";
    EXPECT_EQ(c.result, TrimWhitespaceASCII(c.input, c.positions, &out)) << c.input;
    EXPECT_EQ(c.output, out) << c.input;
    EXPECT_EQ(c.result, TrimWhitespace(std::string(c.input), c.positions, &out)) << c.input;
  }
  // Input and output may be the same object.
  std::string s = " x ";
  TrimWhitespaceASCII(s, TRIM_ALL, &s);
  EXPECT_EQ("x", s);
}

TEST(TrimTest, WideWhitespaceTableHasUnicodeSpaces) {
  std::wstring out;
  // The literal is split before the 'a' because a hex escape swallows all hex digits that follow;
  // joined, \x00A0 and 'a' would form one number. The blank between a and b stays, as trimming
  // touches the ends only.
  EXPECT_EQ(TRIM_ALL, TrimWhitespace(std::wstring(L"\x3000\x00A0" L"a b\x2029\x0085"), TRIM_ALL, &out));
  EXPECT_EQ(L"a b", out);
  // U+200B (zero width space) is not in the table.
  EXPECT_EQ(TRIM_NONE, TrimWhitespace(std::wstring(L"\x200B" L"a"), TRIM_ALL, &out));
  string16 out16;
  string16 in16 = U16("a");
  // Inserted as a number because the helper accepts only ASCII; U+1680 is a space outside the
  // Latin range.
  in16.insert(in16.begin(), 0x1680);
  EXPECT_EQ(TRIM_LEADING, TrimWhitespace(in16, TRIM_ALL, &out16));
  EXPECT_EQ(U16("a"), out16);
  // The wide and 16-bit tables must list equally many characters, or the two overload families
  // would trim differently. Adding a space character means changing both tables and this count.
  EXPECT_EQ(27u, std::wstring(kWhitespaceWide).size());
  EXPECT_EQ(27u, string16(kWhitespaceUTF16).size());
}

TEST(TrimTest, TrimStringAndRemoveChars) {
  std::string out;
  // The return value tells whether anything was removed, and trimming away the whole text still
  // counts as a success.
  EXPECT_TRUE(TrimString("xyhixy", "xy", &out));
  EXPECT_EQ("hi", out);
  EXPECT_FALSE(TrimString("hi", "xy", &out));
  EXPECT_EQ("hi", out);
  EXPECT_TRUE(TrimString("xxx", "x", &out));
  EXPECT_EQ("", out);
  std::wstring wout;
  EXPECT_TRUE(TrimString(std::wstring(L"--a-b--"), L"-", &wout));
  EXPECT_EQ(L"a-b", wout);

  // The second argument is a set, not a sequence: three characters disappear although "-_" does
  // not occur in the input.
  EXPECT_TRUE(RemoveChars("a-b_c-", "-_", &out));
  EXPECT_EQ("abc", out);
  EXPECT_FALSE(RemoveChars("abc", "-", &out));
  EXPECT_EQ("abc", out);
  EXPECT_TRUE(RemoveChars(std::wstring(L"a b"), L" ", &wout));
  EXPECT_EQ(L"ab", wout);
}

TEST(TrimTest, CollapseWhitespace) {
  // A run of white space shrinks to one blank and vanishes at the ends. With the flag set, a run
  // containing a line break disappears entirely, so "a \n b" becomes "ab", while a run of tabs or
  // blanks still leaves a blank between words.
  const struct {
    const char* input;
    bool trim_line_breaks;
    const char* output;
  } kCases[] = {
      {"", false, ""},
      {"   ", false, ""},
      {"  a   b  ", false, "a b"},
      {"a \n b", false, "a b"},
      {"a \n b", true, "ab"},
      {"a\r\nb c", true, "ab c"},
      {"\n a \n", true, "a"},
      {"a\tb\t\tc", true, "a b c"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.output, CollapseWhitespaceASCII(c.input, c.trim_line_breaks)) << c.input;
    EXPECT_EQ(ASCIIToWide(c.output), CollapseWhitespace(ASCIIToWide(c.input), c.trim_line_breaks));
    EXPECT_EQ(U16(c.output), CollapseWhitespace(U16(c.input), c.trim_line_breaks));
  }
  // With the flag off, even a line separator such as U+2028 just joins its run and leaves one
  // blank.
  EXPECT_EQ(L"a b", CollapseWhitespace(std::wstring(L"a\x3000\x2028" L"b"), false));
}

TEST(TrimTest, MembershipTests) {
  // Empty text passes, since it holds no character that breaks the rule. Callers that need actual
  // content must test for emptiness separately.
  EXPECT_TRUE(ContainsOnlyWhitespaceASCII(""));
  EXPECT_TRUE(ContainsOnlyWhitespaceASCII(" \t\r\n"));
  EXPECT_FALSE(ContainsOnlyWhitespaceASCII(" a"));
  EXPECT_TRUE(ContainsOnlyWhitespace(std::wstring(L"\x3000 ")));
  EXPECT_FALSE(ContainsOnlyWhitespace(U16(" .")));
  EXPECT_TRUE(ContainsOnlyChars("", "ab"));
  EXPECT_TRUE(ContainsOnlyChars("abba", "ab"));
  EXPECT_FALSE(ContainsOnlyChars("abc", "ab"));
  EXPECT_TRUE(ContainsOnlyChars(std::wstring(L"10"), std::wstring(L"01")));
}

TEST(TrimTest, TruncateUTF8ToByteSize) {
  // The size is an upper limit, and the cut moves back to the start of a character that would be
  // split. Two three-byte characters limited to 5 or 4 bytes both give the first one, 3 bytes
  // long. A four-byte character limited to 3 leaves nothing.
  const struct {
    const char* input;
    size_t size;
    const char* output;
  } kCases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"a\xc3\xa9", 2, "a"},
      {"a\xc3\xa9", 3, "a\xc3\xa9"},
      {"\xe4\xb8\xad\xe6\x96\x87", 5, "\xe4\xb8\xad"},
      {"\xe4\xb8\xad\xe6\x96\x87", 4, "\xe4\xb8\xad"},
      {"\xf0\x9f\x98\x80x", 3, ""},
      {"\xf0\x9f\x98\x80x", 4, "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : kCases) {
    std::string out = "junk";
    TruncateUTF8ToByteSize(c.input, c.size, &out);
    EXPECT_EQ(c.output, out) << c.input << " " << c.size;
  }
}

// ---------------------------------------------------------------------------
// Splitting, tokenizing, joining.

typedef std::vector<std::string> Strings;

TEST(SplitTest, SplitStringAtCharacter) {
  // The number of pieces is the number of separators plus one, so an empty input gives one empty
  // piece and a lone comma gives two. Trimming shortens pieces but does not drop them.
  const struct {
    const char* input;
    Strings trimmed;
    Strings untrimmed;
  } kCases[] = {
      {"", {""}, {""}},
      {"a", {"a"}, {"a"}},
      {"a,,b", {"a", "", "b"}, {"a", "", "b"}},
      {"a,", {"a", ""}, {"a", ""}},
      {",", {"", ""}, {"", ""}},
      {" a , b\t", {"a", "b"}, {" a ", " b\t"}},
  };
  for (const auto& c : kCases) {
    Strings r;
    SplitString(c.input, ',', &r);
    EXPECT_EQ(c.trimmed, r) << c.input;
    // Needed between the calls because splitting appends to the vector.
    r.clear();
    SplitStringDontTrim(c.input, ',', &r);
    EXPECT_EQ(c.untrimmed, r) << c.input;
  }
  // Pieces are appended.
  Strings r = {"keep"};
  SplitString("x", ',', &r);
  EXPECT_EQ((Strings{"keep", "x"}), r);

  std::vector<std::wstring> w;
  // Trimming in the wide overload follows the Unicode space table, so the ideographic spaces
  // around 'a' go as well.
  SplitString(std::wstring(L"\x3000" L"a\x3000;b"), L';', &w);
  EXPECT_EQ((std::vector<std::wstring>{L"a", L"b"}), w);
  std::vector<string16> r16;
  SplitStringDontTrim(U16("a; b"), ';', &r16);
  EXPECT_EQ((std::vector<string16>{U16("a"), U16(" b")}), r16);
}

TEST(SplitTest, SplitStringUsingSubstr) {
  Strings r;
  SplitStringUsingSubstr("a::b::", "::", &r);
  EXPECT_EQ((Strings{"a", "b", ""}), r);
  r.clear();
  SplitStringUsingSubstr("", "::", &r);
  EXPECT_EQ((Strings{""}), r);
  r.clear();
  // The search runs left to right and takes the first match: of the three colons, two are the
  // separator and the third starts the next piece.
  SplitStringUsingSubstr(" a :: b:::c", "::", &r);
  EXPECT_EQ((Strings{"a", "b", ":c"}), r);
  r.clear();
  SplitStringUsingSubstrDontTrim(" a :: b", "::", &r);
  EXPECT_EQ((Strings{" a ", " b"}), r);
}

TEST(SplitTest, SplitStringUsingSubstrIntoRanges) {
  typedef std::vector<std::pair<size_t, size_t> > Ranges;
  // A pair is the start and length of a piece within the input, so nothing is copied. An empty
  // piece between two separators is kept, as {2, 0} in "a,,b", but empty ones at either end are
  // dropped: ",a" gives {1, 1} alone. This differs from the string-returning splits above, which
  // keep them.
  const struct {
    const char* input;
    bool is_trim;
    Ranges expected;
  } kCases[] = {
      {"", false, {}},
      {"a", false, {{0, 1}}},
      {"a,,b", false, {{0, 1}, {2, 0}, {3, 1}}},
      {"a,,b", true, {{0, 1}, {2, 0}, {3, 1}}},
      {"a,b,", false, {{0, 1}, {2, 1}}},
      {",a", false, {{1, 1}}},
      {"x , y", false, {{0, 2}, {3, 2}}},
      {"x , y", true, {{0, 1}, {4, 1}}},
      {" , a", true, {{3, 1}}},
  };
  for (const auto& c : kCases) {
    Ranges ranges;
    SplitStringUsingSubstr(c.input, ",", c.is_trim, " ", &ranges);
    EXPECT_EQ(c.expected, ranges) << c.input << " trim " << c.is_trim;
  }
  // A multi-byte separator and trim characters other than blanks.
  Ranges ranges;
  // The pieces are "[a]" at 0, "[]" at 5 and "b" at 9. Trimming moves the first to {1, 1} and
  // empties the middle one, which is then dropped, unlike a middle piece that was empty from the
  // start.
  SplitStringUsingSubstr("[a]||[]||b", "||", true, "[]", &ranges);
  EXPECT_EQ((Ranges{{1, 1}, {9, 1}}), ranges);
}

TEST(SplitTest, AlongWhitespaceAndTokenize) {
  Strings r;
  // A run of white space acts as one separator and the ends are ignored, so no empty pieces arise
  // and empty input adds nothing.
  SplitStringAlongWhitespace("  a b\t\nc  ", &r);
  EXPECT_EQ((Strings{"a", "b", "c"}), r);
  r.clear();
  SplitStringAlongWhitespace("", &r);
  EXPECT_TRUE(r.empty());
  std::vector<std::wstring> w;
  SplitStringAlongWhitespace(std::wstring(L"x\x3000y"), &w);
  EXPECT_EQ((std::vector<std::wstring>{L"x", L"y"}), w);

  // Unlike the splits, Tokenize clears its output first, even when it finds no token. That is why
  // the calls below can reuse the vector without clearing it.
  Strings tokens = {"stale"};
  EXPECT_EQ(0u, Tokenize("", ",", &tokens));
  EXPECT_TRUE(tokens.empty());
  EXPECT_EQ(2u, Tokenize(",a,,b,", ",", &tokens));
  EXPECT_EQ((Strings{"a", "b"}), tokens);
  // The delimiters form a set in which any single character separates. With an empty set, the next
  // call returns the whole text as one token.
  EXPECT_EQ(3u, Tokenize("a;b,c", ",;", &tokens));
  EXPECT_EQ(1u, Tokenize("abc", "", &tokens));
  // The pieces point into the input instead of owning text. They stay valid here because the input
  // is a literal, which outlives them.
  std::vector<StringPiece> pieces;
  EXPECT_EQ(2u, Tokenize(StringPiece("  x  yz "), StringPiece(" "), &pieces));
  EXPECT_EQ("x", pieces[0].as_string());
  EXPECT_EQ("yz", pieces[1].as_string());
  std::vector<string16> t16;
  EXPECT_EQ(2u, Tokenize(U16("a b"), U16(" "), &t16));
}

TEST(SplitTest, JoinString) {
  EXPECT_EQ("", JoinString(Strings(), ','));
  EXPECT_EQ("a", JoinString(Strings{"a"}, ','));
  // Separators go between elements, empty ones included, so the result splits back into the same
  // three pieces.
  EXPECT_EQ("a,,b", JoinString(Strings{"a", "", "b"}, ','));
  EXPECT_EQ("a, b", JoinString(Strings{"a", "b"}, std::string(", ")));
  EXPECT_EQ(L"a-b", JoinString(std::vector<std::wstring>{L"a", L"b"}, L'-'));
  EXPECT_EQ(U16("a--b"), JoinString(std::vector<string16>{U16("a"), U16("b")}, U16("--")));
}

// ---------------------------------------------------------------------------
// Comparison and search.

TEST(CompareTest, LowerCaseEqualsASCII) {
  EXPECT_TRUE(LowerCaseEqualsASCII("HeLLo", "hello"));
  EXPECT_FALSE(LowerCaseEqualsASCII("hello", "hell"));
  EXPECT_FALSE(LowerCaseEqualsASCII("hell", "hello"));
  EXPECT_TRUE(LowerCaseEqualsASCII("", ""));
  EXPECT_TRUE(LowerCaseEqualsASCII(std::wstring(L"ABC"), "abc"));
  // U+0141 has the low byte 0x41, which is 'A'. Cutting the character down to 8 bits before
  // folding would wrongly make it match.
  EXPECT_FALSE(LowerCaseEqualsASCII(std::wstring(L"\x0141"), "a"));  // not folded
  EXPECT_TRUE(LowerCaseEqualsASCII(U16("Xy"), "xy"));
  const std::string s = "PREFIX-rest";
  EXPECT_TRUE(LowerCaseEqualsASCII(s.begin(), s.begin() + 6, "prefix"));
  EXPECT_TRUE(LowerCaseEqualsASCII(s.data(), s.data() + 6, "prefix"));
  // The range is one character longer than the literal, so both must end together for a match; a
  // common prefix is not enough.
  EXPECT_FALSE(LowerCaseEqualsASCII(s.data(), s.data() + 7, "prefix"));
  EXPECT_TRUE(EqualsASCII(U16("abc"), "abc"));
  EXPECT_FALSE(EqualsASCII(U16("abc"), "abd"));
  EXPECT_FALSE(EqualsASCII(U16("abc"), "ab"));
}

TEST(CompareTest, StartsAndEndsWith) {
  EXPECT_TRUE(StartsWithASCII("Hello", "HE", false));
  EXPECT_FALSE(StartsWithASCII("Hello", "HE", true));
  EXPECT_TRUE(StartsWithASCII("Hello", "He", true));
  EXPECT_FALSE(StartsWithASCII("He", "Hello", true));
  // The text is shorter than the prefix, so the comparison must fail instead of reading past its
  // end.
  EXPECT_FALSE(StartsWithASCII("He", "hello", false));
  EXPECT_TRUE(StartsWithASCII("x", "", true));

  EXPECT_TRUE(StartsWith(std::wstring(L"Word"), std::wstring(L"wo"), false));
  EXPECT_FALSE(StartsWith(std::wstring(L"Word"), std::wstring(L"wo"), true));
  EXPECT_FALSE(StartsWith(U16("a"), U16("ab"), false));

  EXPECT_TRUE(EndsWith(std::wstring(L"file.TXT"), std::wstring(L".txt"), false));
  EXPECT_FALSE(EndsWith(std::wstring(L"file.TXT"), std::wstring(L".txt"), true));
  // The suffix is longer than the text. Computing the start as 3 - 4 in unsigned arithmetic would
  // wrap around, so the lengths have to be compared first.
  EXPECT_FALSE(EndsWith(std::wstring(L"txt"), std::wstring(L".txt"), false));
  EXPECT_TRUE(EndsWith(std::string("a.sst"), std::string(".sst"), true));
  EXPECT_TRUE(EndsWith(U16("AB"), U16("b"), false));
  EXPECT_TRUE(EndsWith(std::string("x"), std::string(""), true));
}

TEST(CompareTest, ValidityTests) {
  // The three range tests sit on the borders: 0x7f is the last ASCII value, 0xff the last one that
  // fits in 8 bits.
  EXPECT_TRUE(IsStringASCII(std::string("abc\x7f")));
  EXPECT_FALSE(IsStringASCII(std::string("ab\x80")));
  EXPECT_FALSE(IsStringASCII(std::wstring(L"\x00e9")));
  EXPECT_TRUE(IsString8Bit(std::wstring(L"\x00ff")));
  EXPECT_FALSE(IsString8Bit(std::wstring(L"\x0100")));

  // The test is stricter than well-formed UTF-8: the encodings of U+FDD0, U+FFFE and U+1FFFF are
  // structurally correct but refused, because they are noncharacters.
  const struct {
    const char* input;
    bool utf8;
  } kCases[] = {
      {"", true},
      {"abc", true},
      {"\xc3\xa9", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbd", true},   // U+10FFFD
      {"\xc3", false},              // truncated
      {"\x80", false},              // lone continuation byte
      {"\xc0\x80", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xef\xb7\x90", false},      // U+FDD0, a noncharacter
      {"\xef\xbf\xbe", false},      // U+FFFE
      {"\xf0\x9f\xbf\xbf", false},  // U+1FFFF
      {"\xff", false},
  };
  for (const auto& c : kCases) {
    // The message shows the bytes in hex since many rows are not printable. Measuring with strlen
    // works as long as no row contains a zero byte.
    EXPECT_EQ(c.utf8, IsStringUTF8(c.input)) << HexEncode(c.input, strlen(c.input));
  }

  // In a wide format, %s and %c without a length modifier mean narrow or wide text depending on
  // the platform, so the l form is required. The doubled percent sign is literal text, not a
  // conversion.
  EXPECT_TRUE(IsWprintfFormatPortable(L"%ls %d %5.2f 100%%"));
  EXPECT_TRUE(IsWprintfFormatPortable(L"%lc %F %ld"));
  EXPECT_FALSE(IsWprintfFormatPortable(L"%s"));
  EXPECT_FALSE(IsWprintfFormatPortable(L"%c"));
  EXPECT_FALSE(IsWprintfFormatPortable(L"%S"));
  // Flags and width must be skipped to find the conversion letter; looking only at the character
  // after the percent sign would miss it.
  EXPECT_FALSE(IsWprintfFormatPortable(L"%-10C"));
}

TEST(CompareTest, MatchPattern) {
  // A pattern has to cover the whole text, so an empty one matches empty text alone. For "*ab?" on
  // "abcabd" the star must try again: the "ab" at 0 leaves "cabd", too much for one '?', while the
  // "ab" at 3 leaves just "d". A backslash makes the next pattern character literal.
  const struct {
    const char* eval;
    const char* pattern;
    bool match;
  } kCases[] = {
      {"ab", "a?b", true},  // '?' may match nothing
      {"axb", "a?b", true},
      {"axxb", "a?b", false},
      {"ab", "a*", true},
      {"", "*", true},
      {"", "", true},
      {"abc", "", false},
      {"abc", "*c", true},
      {"abc", "*d", false},
      {"abcabd", "*ab?", true},
      {"a*b", "a\\*b", true},
      {"axb", "a\\*b", false},
      {"a?", "a\\?", true},
      {"ab", "a\\?", false},
      {"file.sst", "*.sst", true},
      {"file.sst.tmp", "*.sst", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.match, MatchPatternASCII(c.eval, c.pattern)) << c.eval << " ~ " << c.pattern;
    EXPECT_EQ(c.match, MatchPatternWide(ASCIIToWide(c.eval), ASCIIToWide(c.pattern)));
  }
  EXPECT_TRUE(MatchPatternWide(L"\x65e5\x672c", L"\x65e5?"));
}

// A star is tried against many positions, and stars after it multiply the work, so the matcher
// stops at a fixed depth. Eight stars are within it and twenty are not. A false result can
// therefore also mean that the matcher gave up.
TEST(CompareTest, MatchPatternGivesUpWhenNestedTooDeep) {
  const std::string eval(40, 'a');
  std::string shallow, deep;
  for (int i = 0; i < 8; ++i) shallow += "*a";
  for (int i = 0; i < 20; ++i) deep += "*a";
  EXPECT_TRUE(MatchPatternASCII(eval, shallow));
  // Would match, but the wildcards nest deeper than the matcher goes.
  EXPECT_FALSE(MatchPatternASCII(eval, deep));
}

// ---------------------------------------------------------------------------
// Replacement.

TEST(ReplaceTest, ReplaceSubstringsAfterOffset) {
  // Matches are found from left to right and the inserted text is not searched again: in
  // "a//b///c" the three slashes become two, and those stay. An offset at or beyond the end
  // changes nothing.
  const struct {
    const char* input;
    size_t offset;
    const char* find;
    const char* replace;
    const char* all;
    const char* first;
  } kCases[] = {
      {"aaa", 0, "a", "b", "bbb", "baa"},
      {"aaa", 1, "a", "b", "abb", "aba"},
      {"aaa", 3, "a", "b", "aaa", "aaa"},
      {"aaa", 10, "a", "b", "aaa", "aaa"},
      {"a//b///c", 0, "//", "/", "a/b//c", "a/b///c"},  // one pass
      {"abc", 0, "b", "bb", "abbc", "abbc"},           // resumes after the insert
      {"abcabc", 0, "bc", "", "aa", "aabc"},
      {"abc", 0, "x", "y", "abc", "abc"},
  };
  for (const auto& c : kCases) {
    std::string s = c.input;
    ReplaceSubstringsAfterOffset(&s, c.offset, c.find, c.replace);
    EXPECT_EQ(c.all, s) << c.input;
    // The call above edited the string in place, so it is reset before the single replacement is
    // tried.
    s = c.input;
    ReplaceFirstSubstringAfterOffset(&s, c.offset, c.find, c.replace);
    EXPECT_EQ(c.first, s) << c.input;
    std::wstring w = ASCIIToWide(c.input);
    ReplaceSubstringsAfterOffset(&w, c.offset, ASCIIToWide(c.find), ASCIIToWide(c.replace));
    EXPECT_EQ(ASCIIToWide(c.all), w);
    string16 s16 = U16(c.input);
    ReplaceFirstSubstringAfterOffset(&s16, c.offset, U16(c.find), U16(c.replace));
    EXPECT_EQ(U16(c.first), s16);
  }
}

TEST(ReplaceDeathTest, EmptyFindIsFatal) {
  std::string s = "abc";
  // An empty search text would match at every position, so it is stopped by a check instead of
  // being treated as "nothing found".
  EXPECT_DEATH(ReplaceSubstringsAfterOffset(&s, 0, "", "x"), "Check failed: !find_this.empty\\(\\). ");
}

TEST(ReplaceTest, ReplaceStringPlaceholders) {
  std::vector<size_t> offsets;
  // "$$" produces one dollar sign, so "$$$2" is read as a literal "$" followed by placeholder 2.
  // The offsets are positions in the result, not in the format: "tea" starts at 0 and "3" at 11.
  EXPECT_EQ("tea costs $3", ReplaceStringPlaceholders("$1 costs $$$2", Strings{"tea", "3"}, &offsets));
  EXPECT_EQ((std::vector<size_t>{0, 11}), offsets);

  // Ordered by number; the later of two equal numbers first.
  offsets.clear();
  // With a repeated placeholder, the index into the offsets no longer equals the placeholder
  // number minus one: entries 0 and 1 both belong to $1, and $2 comes last.
  EXPECT_EQ("b-a-a", ReplaceStringPlaceholders("$2-$1-$1", Strings{"a", "b"}, &offsets));
  EXPECT_EQ((std::vector<size_t>{4, 2, 0}), offsets);

  // A number beyond the strings disappears, as does a final lone '$'.
  EXPECT_EQ("xy", ReplaceStringPlaceholders("x$3y$", Strings{"a"}, NULL));
  EXPECT_EQ("", ReplaceStringPlaceholders("", Strings(), NULL));

  // Seeded with a position that cannot occur in this short text. The overload for a single string
  // stores one offset instead of filling a vector.
  size_t offset = 99;
  EXPECT_EQ(U16("Hi Bob!"), ReplaceStringPlaceholders(U16("Hi $1!"), U16("Bob"), &offset));
  EXPECT_EQ(3u, offset);
  std::vector<string16> subst16 = {U16("x")};
  EXPECT_EQ(U16("$x"), ReplaceStringPlaceholders(U16("$$$1"), subst16, NULL));
}

TEST(ReplaceDeathTest, BadPlaceholdersAreFatal) {
  // Numbering starts at 1, so a zero after the dollar sign is a broken format and ends the
  // program, unlike a number that is merely too high.
  EXPECT_DEATH(ReplaceStringPlaceholders("$0", Strings{"a"}, NULL),
               "Check failed: '\\$' == \\*i \\|\\| '1' <= \\*i. Invalid placeholder: 0");
  // A placeholder is a single digit from 1 to 9, so ten strings are refused even though the format
  // uses just the first.
  EXPECT_DEATH(ReplaceStringPlaceholders("$1", Strings(10, "a"), NULL),
               "Check failed: substitutions < 10");
}

// ---------------------------------------------------------------------------
// Byte sizes.

TEST(ByteUnitsTest, DisplayUnitThresholds) {
  // The rows come in pairs just below and on a threshold. Kibibytes start at 3 * 1024 = 3072,
  // mebibytes at 2 * 1024 * 1024 = 2097152, and gibibytes at exactly one. There is no larger unit,
  // so 2^50 bytes is still given in gibibytes.
  const struct {
    int64_t bytes;
    DataUnits units;
  } kCases[] = {
      {0, DATA_UNITS_BYTE},
      {3071, DATA_UNITS_BYTE},
      {3072, DATA_UNITS_KIBIBYTE},
      {2097151, DATA_UNITS_KIBIBYTE},
      {2097152, DATA_UNITS_MEBIBYTE},
      {1073741823, DATA_UNITS_MEBIBYTE},
      {1073741824, DATA_UNITS_GIBIBYTE},
      {1LL << 50, DATA_UNITS_GIBIBYTE},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.units, GetByteDisplayUnits(c.bytes)) << c.bytes;
  }
}

TEST(ByteUnitsTest, FormatBytesAndSpeed) {
  // The unit is the caller's choice and is not adjusted to the size. Units above bytes show one
  // decimal below 100 and none from there on: 101376 / 1024 gives 99.0, while 102400 / 1024 gives
  // 100. Zero is written without a decimal in any case shown.
  const struct {
    int64_t bytes;
    DataUnits units;
    bool show_units;
    const wchar_t* bytes_text;
    const wchar_t* speed_text;
  } kCases[] = {
      {0, DATA_UNITS_BYTE, true, L"0 B", L"0 B/s"},
      {100, DATA_UNITS_BYTE, false, L"100", L"100"},
      {0, DATA_UNITS_KIBIBYTE, true, L"0 kB", L"0 kB/s"},
      {1536, DATA_UNITS_KIBIBYTE, true, L"1.5 kB", L"1.5 kB/s"},
      {3072, DATA_UNITS_KIBIBYTE, false, L"3.0", L"3.0"},
      {101376, DATA_UNITS_KIBIBYTE, true, L"99.0 kB", L"99.0 kB/s"},
      {102400, DATA_UNITS_KIBIBYTE, true, L"100 kB", L"100 kB/s"},
      {2097152, DATA_UNITS_MEBIBYTE, true, L"2.0 MB", L"2.0 MB/s"},
      {1073741824, DATA_UNITS_GIBIBYTE, true, L"1.0 GB", L"1.0 GB/s"},
      {1073741824, DATA_UNITS_BYTE, true, L"1073741824 B", L"1073741824 B/s"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.bytes_text, FormatBytes(c.bytes, c.units, c.show_units)) << c.bytes;
    EXPECT_EQ(c.speed_text, FormatSpeed(c.bytes, c.units, c.show_units)) << c.bytes;
  }
}

TEST(ByteUnitsDeathTest, NegativeBytesAndBadUnitsAreFatal) {
  // A negative size is a programming error here and ends the process, both when choosing a unit
  // and when formatting.
  EXPECT_DEATH(GetByteDisplayUnits(-1), "Check failed: false. Negative bytes value");
  EXPECT_DEATH(FormatBytes(-1, DATA_UNITS_BYTE, true), "Check failed: false. Negative bytes value");
  // The value is cast from outside the range the check accepts, since the enumerators themselves
  // would pass.
  EXPECT_DEATH(FormatBytes(1, static_cast<DataUnits>(7), true),
               "Check failed: units >= DATA_UNITS_BYTE && units <= DATA_UNITS_GIBIBYTE. ");
}

// ---------------------------------------------------------------------------
// Unicode.

TEST(UnicodeTest, UTF8ToWideReplacesBadInput) {
  // Bad input is replaced rather than dropped, and the whole text is still converted when the
  // result is false. The number of replacements depends on how far a sequence was plausible: E4 B8
  // is a proper beginning and gives one, but A0 cannot follow ED, so the three surrogate bytes
  // give one each. A noncharacter is well formed and gives one for the whole sequence.
  const struct {
    std::string utf8;
    std::wstring wide;
    bool ok;
  } kCases[] = {
      {"", L"", true},
      {"a\xc3\xa9", L"a\x00e9", true},
      {"\xf0\x9f\x98\x80", L"\U0001F600", true},
      {"\x80", L"\xFFFD", false},                      // lone continuation byte
      {"a\xffz", L"a\xFFFDz", false},
      {"\xe4\xb8", L"\xFFFD", false},                  // one maximal truncated sequence
      {"\xe4\xb8z", L"\xFFFDz", false},
      {"\xed\xa0\x80", L"\xFFFD\xFFFD\xFFFD", false},  // encoded surrogate
      {"\xc0\xaf", L"\xFFFD\xFFFD", false},            // overlong
      {"\xef\xb7\x90", L"\xFFFD", false},              // U+FDD0
      {"\xf4\x8f\xbf\xbf", L"\xFFFD", false},          // U+10FFFF is a noncharacter
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3), true},
  };
  for (const auto& c : kCases) {
    std::wstring out = L"junk";
    EXPECT_EQ(c.ok, UTF8ToWide(c.utf8.data(), c.utf8.size(), &out)) << HexEncode(c.utf8.data(), c.utf8.size());
    EXPECT_EQ(c.wide, out) << HexEncode(c.utf8.data(), c.utf8.size());
    EXPECT_EQ(c.wide, UTF8ToWide(c.utf8));
    string16 out16;
    EXPECT_EQ(c.ok, UTF8ToUTF16(c.utf8.data(), c.utf8.size(), &out16));
    // Going back to wide text lets one expected column serve both targets. It also checks that
    // U+1F600 survives as a surrogate pair.
    EXPECT_EQ(c.wide, UTF16ToWide(out16));
  }
}

TEST(UnicodeTest, SixteenAndThirtyTwoBitForms) {
  // U+1F600 minus 0x10000 is 0xF600. Its upper ten bits, 0x3D, are added to 0xD800 and its lower
  // ten, 0x200, to 0xDC00, which gives this pair.
  const string16 pair = {0xD83D, 0xDE00};
  EXPECT_EQ(pair, WideToUTF16(L"\U0001F600"));
  EXPECT_EQ(L"\U0001F600", UTF16ToWide(pair));
  EXPECT_EQ("\xf0\x9f\x98\x80", UTF16ToUTF8(pair));
  EXPECT_EQ(pair, UTF8ToUTF16("\xf0\x9f\x98\x80"));

  // Unpaired surrogates, in either order.
  const string16 lone = {0xD800, 'a', 0xDC00};
  std::wstring wide;
  // A high surrogate with no partner is replaced alone, and the 'a' after it must not be swallowed
  // as if it were the second half.
  EXPECT_FALSE(UTF16ToWide(lone.data(), lone.size(), &wide));
  EXPECT_EQ(L"\xFFFD" L"a\xFFFD", wide);
  std::string utf8;
  // The right halves in the wrong order do not form a pair, so the result is two replacement
  // characters of three bytes each.
  const string16 reversed = {0xDE00, 0xD83D};
  EXPECT_FALSE(UTF16ToUTF8(reversed.data(), reversed.size(), &utf8));
  EXPECT_EQ("\xef\xbf\xbd\xef\xbf\xbd", utf8);

  // Wide characters that are not code points.
  const std::wstring bad = {static_cast<wchar_t>(0x110000), static_cast<wchar_t>(0xD800), L'z'};
  // This relies on a wchar_t wider than 16 bits, as on Linux; in a narrower one 0x110000 could not
  // be stored.
  EXPECT_FALSE(WideToUTF8(bad.data(), bad.size(), &utf8));
  EXPECT_EQ("\xef\xbf\xbd\xef\xbf\xbdz", utf8);
  string16 out16;
  EXPECT_FALSE(WideToUTF16(bad.data(), bad.size(), &out16));
  // Two replacement characters and the 'z', at one unit each.
  EXPECT_EQ(3u, out16.size());
  EXPECT_TRUE(WideToUTF8(L"\x00e9\x4e2d", 2, &utf8));
  EXPECT_EQ("\xc3\xa9\xe4\xb8\xad", utf8);
}

TEST(UnicodeTest, CodePointPredicatesAndSingleCharacters) {
  // A code point is valid when it is at most 0x10FFFF and no surrogate. A valid character must
  // also not be a noncharacter, meaning U+FDD0 to U+FDEF or a value ending in FFFE or FFFF, so the
  // two predicates disagree on 0xFDD0 and 0x1FFFE.
  EXPECT_TRUE(IsValidCodepoint(0xFDD0));
  EXPECT_FALSE(IsValidCharacter(0xFDD0));
  EXPECT_FALSE(IsValidCharacter(0xFDEF));
  EXPECT_TRUE(IsValidCharacter(0xFDF0));
  EXPECT_FALSE(IsValidCodepoint(0xD800));
  EXPECT_FALSE(IsValidCodepoint(0xDFFF));
  EXPECT_FALSE(IsValidCodepoint(0x110000));
  EXPECT_TRUE(IsValidCodepoint(0x1FFFE));
  EXPECT_FALSE(IsValidCharacter(0x1FFFE));
  EXPECT_TRUE(IsValidCharacter(0x10FFFD));

  std::string s;
  // The return value counts the units written, bytes here and 16-bit units below, not characters.
  EXPECT_EQ(4u, WriteUnicodeCharacter(0x10FFFD, &s));
  EXPECT_EQ("\xf4\x8f\xbf\xbd", s);
  string16 s16;
  // The first code point that needs a pair, so both halves carry zero bits and show the bare
  // surrogate bases.
  EXPECT_EQ(2u, WriteUnicodeCharacter(0x10000, &s16));
  EXPECT_EQ((string16{0xD800, 0xDC00}), s16);

  const char text[] = "a\xe4\xb8\xad";
  // On entry the index names the first byte of the character. The call leaves it on the last byte,
  // not past it, so a loop with its own increment lands on the next character.
  int32_t index = 1;
  uint32_t code_point = 0;
  EXPECT_TRUE(ReadUnicodeCharacter(text, 4, &index, &code_point));
  EXPECT_EQ(0x4e2du, code_point);
  EXPECT_EQ(3, index);  // the last byte consumed
}

TEST(UnicodeTest, WideTextStreamsAsUTF8) {
  std::ostringstream out;
  // Without a dedicated operator, a narrow stream would print a wide literal as a pointer value
  // instead of its text.
  out << L"caf\x00e9" << " " << std::wstring(L"\x4e2d") << " " << U16("x");
  EXPECT_EQ("caf\xc3\xa9 \xe4\xb8\xad x", out.str());
}

TEST(UnicodeTest, NarrowingAndWidening) {
  EXPECT_EQ("abc", WideToASCII(L"abc"));
  EXPECT_EQ(L"abc", ASCIIToWide("abc"));
  EXPECT_EQ("abc", UTF16ToASCII(U16("abc")));
  std::string latin1 = "junk";
  EXPECT_TRUE(WideToLatin1(L"caf\x00e9", &latin1));
  EXPECT_EQ("caf\xe9", latin1);
  EXPECT_FALSE(WideToLatin1(L"\x0100", &latin1));
  // A character above 0xFF fails the conversion and empties the output, so the result of the call
  // before does not linger.
  EXPECT_EQ("", latin1);
  // Folding covers A to Z alone. The bytes C3 80 encode an accented capital and stay unchanged,
  // which keeps multi-byte text intact. The literal is split because 'B' would otherwise continue
  // the hex escape.
  EXPECT_EQ("\xc3\x80" "b", StringToLowerASCII(std::string("\xc3\x80" "B")));
  EXPECT_EQ("ABC1", StringToUpperASCII(std::string("aBc1")));
  EXPECT_EQ(L"\x00c0" L"b", StringToLowerASCII(std::wstring(L"\x00c0" L"B")));
}

// ---------------------------------------------------------------------------
// Other members.

TEST(MiscTest, Strlcpy) {
  // Filled with a nonzero character so that a missing terminator would show in the comparisons
  // below.
  char buf[4] = {'x', 'x', 'x', 'x'};
  // The return value is the full source length, 5, while the buffer takes three characters and the
  // terminator. A result equal to or above the buffer size therefore signals truncation.
  EXPECT_EQ(5u, strlcpy(buf, "hello", sizeof(buf)));
  EXPECT_STREQ("hel", buf);
  EXPECT_EQ(2u, strlcpy(buf, "hi", sizeof(buf)));
  EXPECT_STREQ("hi", buf);
  buf[0] = 'q';
  // A size of 0 writes nothing, not even a terminator, but the source is still measured.
  EXPECT_EQ(3u, strlcpy(buf, "abc", 0));
  EXPECT_EQ('q', buf[0]);
  wchar_t wbuf[3];
  // The size counts wide characters, not bytes, so passing sizeof here would overstate the room.
  EXPECT_EQ(4u, wcslcpy(wbuf, L"wxyz", 3));
  EXPECT_EQ(std::wstring(L"wx"), std::wstring(wbuf));
}

TEST(MiscTest, ElideString) {
  // The limit includes the dots. At 8, three dots leave 5 characters, split 3 in front and 2
  // behind, with the odd one going to the front. Tighter limits shorten the dots before the text:
  // 4 gives "H..d" and 3 gives "H.d". At 2 the text is simply cut, and a text that exactly fits is
  // left alone.
  const struct {
    const wchar_t* input;
    int max_len;
    const wchar_t* output;
    bool elided;
  } kCases[] = {
      {L"Hello World", 20, L"Hello World", false},
      {L"Hello World", 11, L"Hello World", false},
      {L"Hello World", 8, L"Hel...ld", true},
      {L"Hello World", 5, L"H...d", true},
      {L"Hello World", 4, L"H..d", true},
      {L"Hello World", 3, L"H.d", true},
      {L"Hello World", 2, L"He", true},
      {L"Hello World", 0, L"", true},
  };
  for (const auto& c : kCases) {
    std::wstring out;
    EXPECT_EQ(c.elided, ElideString(c.input, c.max_len, &out)) << c.max_len;
    EXPECT_EQ(c.output, out) << c.max_len;
  }
}

TEST(MiscTest, EmptyStringsComeFromOneSingleton) {
  // Must exist before the first accessor is called, because singletons register their cleanup with
  // the current exit manager.
  AtExitManager exit_manager;
  EXPECT_TRUE(EmptyString().empty());
  EXPECT_TRUE(EmptyWString().empty());
  EXPECT_TRUE(EmptyString16().empty());
  // The addresses are compared, not the contents: callers get a reference to one shared object,
  // which stays valid after the call returns, unlike a temporary.
  EXPECT_EQ(&EmptyString(), &EmptyString());
}

}  // namespace
}  // namespace base
