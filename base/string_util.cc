/*
 * Implements string helpers: formatted printing, conversion between numbers and text, case
 * mapping, trimming, splitting and joining, matching, replacement, byte-size display and
 * narrow/wide conversion. Most public functions are thin overloads for several string widths over
 * one template in an unnamed namespace, so a change to a template reaches each width that uses it.
 * Later sections build on earlier ones: the splitters trim through TrimStringT, and text-to-number
 * parsing runs its conversions under ParseNumber, which owns the errno handling. The functions
 * share constant tables and a lazily created set of empty strings, and need no order of calls.
 */
#include "base/string_util.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <unordered_map>

#include <double-conversion/double-conversion.h>

#include "base/logging.h"
#include "base/singleton.h"

namespace base {

// ---------------------------------------------------------------------------
// Tables.

#define WHITESPACE_UNICODE                                                              \
  0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680, 0x180E,       \
      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009,   \
      0x200A, 0x200C, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0

// The closing 0 ends the set for both kinds of reader: TrimStringT builds a string from the array
// up to it, and IsWhitespaceIn stops its loop there. A zero character therefore never counts as
// white space.
const wchar_t kWhitespaceWide[] = {WHITESPACE_UNICODE};
const char16 kWhitespaceUTF16[] = {WHITESPACE_UNICODE};
// Holds ASCII characters only. A byte of 0x80 or above is never trimmed, so multi-byte UTF-8
// sequences in a std::string stay whole, and a no-break space encoded that way is kept as text.
const char kWhitespaceASCII[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0};
const char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";
// HexEncode indexes this with a nibble from 0 to 15, which is why its output is upper-case.
const char kHexChars[] = "0123456789ABCDEF";

#undef WHITESPACE_UNICODE

namespace {

// Indexed by a DataUnits value, so the order must follow the enumerators from DATA_UNITS_BYTE to
// DATA_UNITS_GIBIBYTE.
const wchar_t* const kByteStrings[] = {L"B", L"kB", L"MB", L"GB"};
const wchar_t* const kSpeedStrings[] = {L"B/s", L"kB/s", L"MB/s", L"GB/s"};
// Smallest byte count shown in each unit, in ascending order. GetByteDisplayUnits walks down from
// the last entry: 3071 stays in bytes, 3072 becomes kibibytes and 2097152 becomes mebibytes. The
// leading 0 lets every non-negative count match the first unit.
const int64_t kUnitThresholds[] = {
    0,           // DATA_UNITS_BYTE
    3 * 1024,    // DATA_UNITS_KIBIBYTE
    2 * 1024 * 1024,     // DATA_UNITS_MEBIBYTE
    1024 * 1024 * 1024,  // DATA_UNITS_GIBIBYTE
};

// 256-entry maps that change only A-Z / a-z. Built at compile time, so they
// are ready for code that runs during static initialisation.
struct CaseMaps {
  unsigned char lower[256];
  unsigned char upper[256];
  // The range tests limit the change to ASCII letters, and the other indexes map to themselves.
  // 'A' is 65 and 'a' is 97, so lower[65] is 65 + 32 = 97, while lower[200] stays 200 whatever the
  // locale.
  constexpr CaseMaps() : lower(), upper() {
    for (int i = 0; i < 256; ++i) {
      lower[i] = static_cast<unsigned char>((i >= 'A' && i <= 'Z') ? i + ('a' - 'A') : i);
      upper[i] = static_cast<unsigned char>((i >= 'a' && i <= 'z') ? i - ('a' - 'A') : i);
    }
  }
};
constexpr CaseMaps kCaseMaps;
constexpr const unsigned char* kToLowerMap = kCaseMaps.lower;
constexpr const unsigned char* kToUpperMap = kCaseMaps.upper;

// Maps values below 256 through the table and returns larger ones unchanged. The detour through
// the unsigned type of the same width matters for a signed char: byte 0xE9 becomes 233 and not
// 0xFFFFFFE9, so it is a valid index.
template <typename Char>
inline Char LowerChar(Char c) {
  const uint32_t u = static_cast<uint32_t>(static_cast<typename std::make_unsigned<Char>::type>(c));
  return u < 256 ? static_cast<Char>(kToLowerMap[u]) : c;
}

// Upper-case twin of LowerChar, with the same unsigned index rule.
template <typename Char>
inline Char UpperChar(Char c) {
  const uint32_t u = static_cast<uint32_t>(static_cast<typename std::make_unsigned<Char>::type>(c));
  return u < 256 ? static_cast<Char>(kToUpperMap[u]) : c;
}

// Counts the characters before the terminating zero for any character width, so that LcpyT can
// measure the rest of a truncated source.
template <typename Char>
size_t TermLength(const Char* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// The white-space set of a string width.
inline const char* WhitespaceOf(const std::string*) { return kWhitespaceASCII; }
// The pointer argument only selects the overload by its type and is never read, so
// IsWhitespaceChar can pass a typed null pointer.
inline const wchar_t* WhitespaceOf(const std::wstring*) { return kWhitespaceWide; }
inline const char16* WhitespaceOf(const string16*) { return kWhitespaceUTF16; }

template <typename Char>
bool IsWhitespaceIn(const Char* set, Char c) {
  for (; *set != 0; ++set) {
    if (*set == c) return true;
  }
  return false;
}

template <typename STR>
inline bool IsWhitespaceChar(typename STR::value_type c) {
  return IsWhitespaceIn(WhitespaceOf(static_cast<const STR*>(NULL)), c);
}

}  // namespace

namespace {

// The three empty strings live in one lazily created singleton.
struct EmptyStrings {
  const std::string s;
  const std::wstring ws;
  const string16 s16;
};

}  // namespace

// These return references to members of the singleton, so a function that returns a const
// reference can give an empty result without referring to a local. Nothing is copied.
const std::string& EmptyString() { return Singleton<EmptyStrings>::get()->s; }
const std::wstring& EmptyWString() { return Singleton<EmptyStrings>::get()->ws; }
const string16& EmptyString16() { return Singleton<EmptyStrings>::get()->s16; }

// ---------------------------------------------------------------------------
// strlcpy.

namespace {

// Copies with truncation and returns the full length of src, so a result of dst_size or more tells
// the caller that the text was cut. With src "hello" and dst_size 3 the loop writes h, e, l, the
// last slot becomes 0, and the result is 3 + 2 = 5. A dst_size of 0 writes nothing and just
// measures src.
template <typename Char>
size_t LcpyT(Char* dst, const Char* src, size_t dst_size) {
  for (size_t i = 0; i < dst_size; ++i) {
    if ((dst[i] = src[i]) == 0) return i;  // the whole source fitted
  }
  // The loop filled the buffer without meeting a zero, so the last copied character gives way to
  // the terminator. For the same reason src + dst_size, read below, is at or before the source's
  // terminator.
  if (dst_size != 0) dst[dst_size - 1] = 0;
  return dst_size + TermLength(src + dst_size);
}

}  // namespace

size_t strlcpy(char* dst, const char* src, size_t dst_size) { return LcpyT(dst, src, dst_size); }
size_t wcslcpy(wchar_t* dst, const wchar_t* src, size_t dst_size) {
  return LcpyT(dst, src, dst_size);
}

// ---------------------------------------------------------------------------
// printf family.

namespace {

// Two overloads under one name let StringAppendVT be written once for both character widths. The
// size counts characters, not bytes.
inline int VsnprintfT(char* buffer, size_t size, const char* format, va_list ap) {
  return vsnprintf(buffer, size, format, ap);
}

inline int VsnprintfT(wchar_t* buffer, size_t size, const wchar_t* format, va_list ap) {
  return vswprintf(buffer, size, format, ap);
}

// Restores errno when the formatting is done, so callers can log errno after
// building a message.
class ErrnoRestorer {
 public:
  // Saving here and restoring in the destructor covers each early return of the owner, which may
  // set errno freely in between.
  ErrnoRestorer() : saved_(errno) {}
  ~ErrnoRestorer() { errno = saved_; }

 private:
  int saved_;
};

// Outputs longer than this are refused: a runaway format must not exhaust
// memory.
const int kMaxFormattedLength = 32 * 1024 * 1024;

// Formats into a stack buffer first and turns to the heap when the text has 1024 characters or
// more. Output is appended only after a complete success, so on a format error or an oversized
// result dst keeps its old contents and only a warning is logged. ap itself is never consumed:
// each attempt works on a copy, because a va_list cannot be read twice.
template <typename STR>
void StringAppendVT(STR* dst, const typename STR::value_type* format, va_list ap) {
  typedef typename STR::value_type Char;
  ErrnoRestorer restore_errno;

  Char stack_buf[1024];
  va_list ap_copy;
  va_copy(ap_copy, ap);
  // Cleared so that a negative result can be classified below: errno still 0, or EOVERFLOW, is
  // taken as a short buffer, and another value as a real failure.
  errno = 0;
  int result = VsnprintfT(stack_buf, sizeof(stack_buf) / sizeof(Char), format, ap_copy);
  va_end(ap_copy);
  if (result >= 0 && result < static_cast<int>(sizeof(stack_buf) / sizeof(Char))) {
    dst->append(stack_buf, result);
    return;
  }

  // vsnprintf reports the needed length; vswprintf only reports -1 when the
  // buffer is too small, so the buffer grows by doubling then.
  int mem_length = static_cast<int>(sizeof(stack_buf) / sizeof(Char));
  // When the needed length is known, one more pass is enough: a result of 5000 gives a buffer of
  // 5001. When only -1 comes back, the sizes tried are 2048, 4096 and so on, until the text fits
  // or the size limit ends the loop.
  while (true) {
    if (result < 0) {
      if (errno != 0 && errno != EOVERFLOW) {
        LOG(WARNING) << "Unable to printf the requested string due to error.";
        return;
      }
      mem_length *= 2;
    } else {
      mem_length = result + 1;
    }
    if (mem_length > kMaxFormattedLength) {
      LOG(WARNING) << "Unable to printf the requested string due to size.";
      return;
    }

    std::vector<Char> mem_buf(mem_length);
    va_copy(ap_copy, ap);
    errno = 0;
    result = VsnprintfT(&mem_buf[0], mem_length, format, ap_copy);
    va_end(ap_copy);
    // The comparison is strict because a result equal to mem_length would leave no room for the
    // terminator.
    if (result >= 0 && result < mem_length) {
      dst->append(&mem_buf[0], result);
      return;
    }
  }
}

}  // namespace

void StringAppendV(std::string* dst, const char* format, va_list ap) {
  StringAppendVT(dst, format, ap);
}

void StringAppendV(std::wstring* dst, const wchar_t* format, va_list ap) {
  StringAppendVT(dst, format, ap);
}

// If formatting fails nothing is appended, so the caller gets an empty string.
std::string StringPrintV(const char* format, va_list ap) {
  std::string result;
  StringAppendV(&result, format, ap);
  return result;
}

std::wstring StringPrintV(const wchar_t* format, va_list ap) {
  std::wstring result;
  StringAppendV(&result, format, ap);
  return result;
}

std::string StringPrintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string result;
  StringAppendV(&result, format, ap);
  va_end(ap);
  return result;
}

std::wstring StringPrintf(const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::wstring result;
  StringAppendV(&result, format, ap);
  va_end(ap);
  return result;
}

// dst is cleared before formatting starts, so no argument may point into dst's own buffer. The
// wide form has the same rule.
const std::string& SStringPrintf(std::string* dst, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  dst->clear();
  StringAppendV(dst, format, ap);
  va_end(ap);
  return *dst;
}

const std::wstring& SStringPrintf(std::wstring* dst, const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  dst->clear();
  StringAppendV(dst, format, ap);
  va_end(ap);
  return *dst;
}

// Keeps what dst already holds, unlike SStringPrintf. An argument may point into dst here, since
// formatting into a separate buffer ends before the append.
void StringAppendF(std::string* dst, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  StringAppendV(dst, format, ap);
  va_end(ap);
}

void StringAppendF(std::wstring* dst, const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  StringAppendV(dst, format, ap);
  va_end(ap);
}

// ---------------------------------------------------------------------------
// Numbers to text.

namespace {

// Writes the digits from the end of the buffer backwards, which avoids a reversal, then builds the
// string from pos on. The do loop runs at least once, so 0 gives "0". Three characters per byte
// are enough for the digits, with two more for the sign and some slack: a 4-byte int has 14 slots,
// and -2147483648 uses 11.
template <typename STR, typename INT>
STR IntToStringT(INT value) {
  typedef typename std::make_unsigned<INT>::type UINT;
  // For an unsigned INT this is false for every value, so no sign is written.
  const bool negative = value < 0;
  // Negate in the unsigned type so that the most negative value works.
  UINT u = negative ? static_cast<UINT>(0) - static_cast<UINT>(value) : static_cast<UINT>(value);
  typename STR::value_type buf[3 * sizeof(INT) + 2];
  size_t pos = sizeof(buf) / sizeof(buf[0]);
  do {
    buf[--pos] = static_cast<typename STR::value_type>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (negative) buf[--pos] = '-';
  return STR(buf + pos, sizeof(buf) / sizeof(buf[0]) - pos);
}

}  // namespace

std::string IntToString(int value) { return IntToStringT<std::string>(value); }
std::wstring IntToWString(int value) { return IntToStringT<std::wstring>(value); }
string16 IntToString16(int value) { return IntToStringT<string16>(value); }
std::string UintToString(unsigned int value) { return IntToStringT<std::string>(value); }
std::wstring UintToWString(unsigned int value) { return IntToStringT<std::wstring>(value); }
string16 UintToString16(unsigned int value) { return IntToStringT<string16>(value); }
std::string Int64ToString(int64_t value) { return IntToStringT<std::string>(value); }
std::wstring Int64ToWString(int64_t value) { return IntToStringT<std::wstring>(value); }
string16 Int64ToString16(int64_t value) { return IntToStringT<string16>(value); }
std::string Uint64ToString(uint64_t value) { return IntToStringT<std::string>(value); }
std::wstring Uint64ToWString(uint64_t value) { return IntToStringT<std::wstring>(value); }
string16 Uint64ToString16(uint64_t value) { return IntToStringT<string16>(value); }

// Produces the shortest decimal text that reads back as the same double, with an exponent form for
// very small and very large magnitudes. 0.5 gives .5 without a leading zero, 100000 stays 100000,
// 1000000 gives 1e06, and 0.00001 gives 1e-05.
std::string DoubleToString(double value) {
  using double_conversion::DoubleToStringConverter;
  // The sign comes first for every value, NaN included, as in g_fmt.
  std::string out;
  // signbit is used instead of a comparison with 0 so that negative zero and NaN show their sign
  // too; -0.0 gives -0.
  if (std::signbit(value)) out.push_back('-');
  if (value != value) return out + "NaN";
  if (value == std::numeric_limits<double>::infinity() ||
      value == -std::numeric_limits<double>::infinity()) {
    return out + "Infinity";
  }

  // Shortest round-tripping digits d1..dn with the value 0.d1..dn x 10^point.
  char digits[DoubleToStringConverter::kBase10MaximalLength + 1];
  bool sign;
  int length;
  int point;
  DoubleToStringConverter::DoubleToAscii(value, DoubleToStringConverter::SHORTEST, 0, digits,
                                         sizeof(digits), &sign, &length, &point);
  if (value == 0) {
    // The converter gives "0" with point 1 for zero.
    length = 1;
    digits[0] = '0';
    point = 1;
  }

  // The layout of David M. Gay's g_fmt.
  if (point <= -4 || point > length + 5) {
    // Here the decimal point follows the first digit, so the exponent is one less than point:
    // digits 15 with point 11 give 1.5e10.
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits + 1, length - 1);
    }
    out.push_back('e');
    int exponent = point - 1;
    if (exponent < 0) {
      out.push_back('-');
      exponent = -exponent;
    }
    // At least two exponent digits.
    char exp_buf[16];
    snprintf(exp_buf, sizeof(exp_buf), "%02d", exponent);
    out.append(exp_buf);
  } else if (point <= 0) {
    // The number is below 1: 0.0012 has digits 12 and point -2, so two zeros follow the dot and
    // the result is .0012.
    out.push_back('.');
    out.append(static_cast<size_t>(-point), '0');
    out.append(digits, length);
  } else if (point >= length) {
    // A whole number: 1200 has digits 12 and point 4, so two zeros are added.
    out.append(digits, length);
    out.append(static_cast<size_t>(point - length), '0');
  } else {
    // The point falls among the digits: 12.5 has digits 125 and point 2.
    out.append(digits, point);
    out.push_back('.');
    out.append(digits + point, length - point);
  }
  return out;
}

std::wstring DoubleToWString(double value) { return ASCIIToWide(DoubleToString(value)); }

std::string Int64ToHexString(int64_t value) {
  std::string out;
  Int64ToHexString(value, &out);
  return out;
}

void Int64ToHexString(int64_t value, std::string* dst) {
  char buf[17];
  // Precision 16 pads with zeros to a fixed width, so 255 gives 00000000000000ff. The digits are
  // lower-case, unlike those of HexEncode. buf holds the 16 digits and the terminator.
  snprintf(buf, sizeof(buf), "%.16lx", static_cast<unsigned long>(value));
  dst->assign(buf, 16);
}

// ---------------------------------------------------------------------------
// Text to numbers.

namespace {

// Converts |text| (NUL-free, as passed to the C conversions) with |convert|
// and applies the common acceptance rules.
template <typename T, typename Convert>
bool ParseNumber(const std::string& text, T* output, Convert convert) {
  // The caller's errno comes back on return, so the converters may use errno as their error
  // channel.
  ErrnoRestorer restore_errno;
  // The C conversions set errno on failure but do not clear it on success, so it has to start at
  // 0.
  errno = 0;
  const char* begin = text.c_str();
  char* end = NULL;
  *output = convert(begin, &end);
  // The whole text must have been used: "12ab" leaves end short of the last character and fails,
  // although 12 is already stored in *output. Comparing with text.size() also rejects a text with
  // an embedded zero, where the conversion stops early. The isspace test refuses the leading white
  // space that the C conversions would skip.
  return errno == 0 && !text.empty() && end == begin + text.size() &&
         !isspace(static_cast<unsigned char>(text[0]));
}

// Parses in the wider type and clamps to the int range, setting ERANGE so that ParseNumber reports
// failure. "2147483648" stores 2147483647 and fails. Text beyond long long has already been
// clamped by strtoll and takes the same branches.
int ConvertInt(const char* s, char** end, int base) {
  const long long v = strtoll(s, end, base);
  if (v > std::numeric_limits<int>::max()) {
    errno = ERANGE;
    return std::numeric_limits<int>::max();
  }
  if (v < std::numeric_limits<int>::min()) {
    errno = ERANGE;
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(v);
}

// Any value representable as a signed or unsigned 32-bit number, stored as
// its 32-bit pattern.
unsigned int ConvertUint(const char* s, char** end, int base) {
  const long long v = strtoll(s, end, base);
  // Relies on errno being 0 on entry, as ParseNumber sets it; an ERANGE left from earlier would be
  // taken for this call's.
  if (errno == ERANGE || v > static_cast<long long>(std::numeric_limits<unsigned int>::max())) {
    errno = ERANGE;
    return v < 0 ? 0 : std::numeric_limits<unsigned int>::max();
  }
  // Values from -2147483648 to -1 get past this test and wrap in the cast below, so "-1" gives
  // 4294967295. Anything lower stores 0 and fails.
  if (v < std::numeric_limits<int>::min()) {
    errno = ERANGE;
    return 0;
  }
  return static_cast<unsigned int>(v);
}

// Correctly rounded, and independent of the process locale (strtod would
// take the locale's decimal separator). Like the C conversion it stops at
// the first character that cannot continue the number, gives 0 when no
// number starts the text, and reports overflow, and underflow to zero, as
// ERANGE.
double ConvertDouble(const char* s, char** end) {
  using double_conversion::StringToDoubleConverter;
  // Built on first use and kept for later calls. Trailing junk is allowed here because ParseNumber
  // decides whether leftover characters are an error, by comparing end with the length of the
  // text.
  static const StringToDoubleConverter converter(
      StringToDoubleConverter::ALLOW_TRAILING_JUNK |
          StringToDoubleConverter::ALLOW_CASE_INSENSIBILITY,
      0.0, 0.0, "inf", "nan");
  int processed = 0;
  const double value = converter.StringToDouble(s, static_cast<int>(strlen(s)), &processed);
  // The converter knows only the symbol inf, so for "infinity" it stops after 3 characters.
  // Finding "inity" right behind adds the other 5, and all 8 count as used.
  if (processed >= 3 && strncasecmp(s + processed - 3, "inf", 3) == 0 &&
      strncasecmp(s + processed, "inity", 5) == 0) {
    processed += 5;  // "infinity" is accepted as the C conversion accepts it
  }
  *end = const_cast<char*>(s) + processed;
  // No number was read. end equals s, which ParseNumber turns into a failure.
  if (processed == 0) return value;

  const char* p = s;
  if (*p == '+' || *p == '-') ++p;
  const bool is_symbol = *p == 'i' || *p == 'I' || *p == 'n' || *p == 'N';
  // A written inf is a legal value, but an infinity that came from digits, as with 1e999, is an
  // overflow.
  if (!is_symbol && std::isinf(value)) {
    errno = ERANGE;
  } else if (value == 0) {
    // Only the digits before the exponent decide: 1e-999 has a 1 and so underflowed, while 0e5 is
    // a true zero.
    for (; p < *end && *p != 'e' && *p != 'E'; ++p) {
      if (*p >= '1' && *p <= '9') {
        errno = ERANGE;  // non-zero digits that underflowed
        break;
      }
    }
  }
  return value;
}

// The 16-bit forms parse the ASCII narrowing of their text; characters
// beyond ASCII become a byte that no conversion accepts.
std::string NarrowForParse(const string16& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '\x80');
  }
  return out;
}

}  // namespace

bool StringToInt(const std::string& input, int* output) {
  return ParseNumber(input, output, [](const char* s, char** e) { return ConvertInt(s, e, 10); });
}

bool StringToUint(const std::string& input, unsigned int* output) {
  return ParseNumber(input, output, [](const char* s, char** e) { return ConvertUint(s, e, 10); });
}

bool StringToInt64(const std::string& input, int64_t* output) {
  return ParseNumber(input, output,
                     [](const char* s, char** e) { return static_cast<int64_t>(strtoll(s, e, 10)); });
}

bool StringToUint64(const std::string& input, uint64_t* output) {
  return ParseNumber(input, output,
                     [](const char* s, char** e) { return static_cast<uint64_t>(strtoull(s, e, 10)); });
}

bool StringToDouble(const std::string& input, double* output) {
  return ParseNumber(input, output, ConvertDouble);
}

// The text is narrowed first, so both widths follow the same acceptance rules.
bool StringToInt(const string16& input, int* output) {
  return StringToInt(NarrowForParse(input), output);
}
bool StringToUint(const string16& input, unsigned int* output) {
  return StringToUint(NarrowForParse(input), output);
}
bool StringToInt64(const string16& input, int64_t* output) {
  return StringToInt64(NarrowForParse(input), output);
}
bool StringToUint64(const string16& input, uint64_t* output) {
  return StringToUint64(NarrowForParse(input), output);
}
bool StringToDouble(const string16& input, double* output) {
  return StringToDouble(NarrowForParse(input), output);
}

namespace {

// Drops the success flag and returns what the parser stored, so bad input still gives a value: for
// an int, "12ab" gives 12, "abc" gives 0 and an overflow gives the nearest limit. The typed
// function pointer makes the callers' overloaded name resolve to the two-argument form.
template <typename T, typename STR>
T ParseValue(const STR& text, bool (*parse)(const STR&, T*)) {
  T value = 0;
  parse(text, &value);
  return value;
}

}  // namespace

int StringToInt(const std::string& value) { return ParseValue<int>(value, StringToInt); }
int StringToInt(const string16& value) { return ParseValue<int>(value, StringToInt); }
unsigned int StringToUint(const std::string& value) {
  return ParseValue<unsigned int>(value, StringToUint);
}
unsigned int StringToUint(const string16& value) {
  return ParseValue<unsigned int>(value, StringToUint);
}
int64_t StringToInt64(const std::string& value) { return ParseValue<int64_t>(value, StringToInt64); }
int64_t StringToInt64(const string16& value) { return ParseValue<int64_t>(value, StringToInt64); }
uint64_t StringToUint64(const std::string& value) {
  return ParseValue<uint64_t>(value, StringToUint64);
}
uint64_t StringToUint64(const string16& value) {
  return ParseValue<uint64_t>(value, StringToUint64);
}
double StringToDouble(const std::string& value) { return ParseValue<double>(value, StringToDouble); }
double StringToDouble(const string16& value) { return ParseValue<double>(value, StringToDouble); }

// Goes through the unsigned conversion so that a full 32-bit pattern is accepted: "ffffffff"
// stores -1, where a signed parse would overflow. The base-16 conversion also takes a 0x prefix.
// *output is written on failure too.
bool HexStringToInt(const std::string& input, int* output) {
  unsigned int v = 0;
  const bool ok = ParseNumber(input, &v, [](const char* s, char** e) { return ConvertUint(s, e, 16); });
  *output = static_cast<int>(v);
  return ok;
}

bool HexStringToInt(const string16& input, int* output) {
  return HexStringToInt(NarrowForParse(input), output);
}

// Parsed as unsigned for the same reason as the 32-bit form: "ffffffffffffffff" gives -1 instead
// of overflowing.
bool HexStringToInt64(const std::string& input, int64_t* output) {
  return ParseNumber(input, output,
                     [](const char* s, char** e) { return static_cast<int64_t>(strtoull(s, e, 16)); });
}

namespace {

// Returns -1 for a character that is no hex digit, a value HexStringToBytes can tell from every
// real digit.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The output must be empty on entry. Each pair of digits makes one byte, high nibble first: "0aFF"
// gives 10 and 255. An empty or odd-length input fails before anything is written, but a bad digit
// later on leaves the bytes of the earlier pairs in the output, so the result must be checked
// before the bytes are used.
bool HexStringToBytes(const std::string& input, std::vector<uint8_t>* output) {
  CHECK_EQ(output->size(), 0);
  const size_t count = input.size();
  if (count == 0 || (count % 2) != 0) return false;
  for (size_t i = 0; i < count; i += 2) {
    const int msb = HexDigitValue(input[i]);
    const int lsb = HexDigitValue(input[i + 1]);
    if (msb < 0 || lsb < 0) return false;
    output->push_back(static_cast<uint8_t>((msb << 4) | lsb));
  }
  return true;
}

// Compares whole words without regard to ASCII case, so "YES" is true, but "yes" with a trailing
// space is not recognised. When the function returns false, *output is left as it was. Words added
// to the tables must be lower-case, because LowerCaseEqualsASCII lowers only its first argument.
bool StringToBool(const std::string& text, bool* output) {
  static const char* const kTrue[] = {"1", "t", "true", "y", "yes"};
  static const char* const kFalse[] = {"0", "f", "false", "n", "no"};
  for (const char* t : kTrue) {
    if (LowerCaseEqualsASCII(text, t)) {
      *output = true;
      return true;
    }
  }
  for (const char* f : kFalse) {
    if (LowerCaseEqualsASCII(text, f)) {
      *output = false;
      return true;
    }
  }
  return false;
}

// Writes two digits per byte, high nibble first, so byte 10 gives 0A and HexStringToBytes can read
// a non-empty result back. A size of 0 gives an empty string.
std::string HexEncode(const void* bytes, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  std::string out(size * 2, '\0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kHexChars[p[i] >> 4];
    out[2 * i + 1] = kHexChars[p[i] & 0xF];
  }
  return out;
}

// ---------------------------------------------------------------------------
// Fixed-width integer bytes.

std::string IntToBytes(int32_t value) {
  // The shifts work on an unsigned copy, most significant byte first, so the result does not
  // depend on the machine's byte order: 0x01020304 gives the bytes 1, 2, 3, 4. BytesToInt reads
  // them back.
  const uint32_t v = static_cast<uint32_t>(value);
  char buf[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                 static_cast<char>(v >> 8), static_cast<char>(v)};
  return std::string(buf, 4);
}

std::string Int64ToBytes(int64_t value) {
  const uint64_t v = static_cast<uint64_t>(value);
  char buf[8];
  // The shift runs 56, 48 and so on down to 0, again with the most significant byte first.
  for (int i = 0; i < 8; ++i) buf[i] = static_cast<char>(v >> (56 - 8 * i));
  return std::string(buf, 8);
}

// Reads four bytes and moves the cursor past them, so successive calls walk through a packed
// buffer. There is no length argument: the caller must know that four bytes remain.
int32_t BytesToInt(const char** cursor) {
  // Reading through unsigned char keeps a byte of 0x80 or above from being sign-extended into the
  // higher bits.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
  const uint32_t v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
                     (uint32_t(p[2]) << 8) | uint32_t(p[3]);
  *cursor += 4;
  return static_cast<int32_t>(v);
}

// Has the same contract as BytesToInt, with eight bytes. Shifting the value left before each new
// byte goes in makes the first byte the most significant.
int64_t BytesToInt64(const char** cursor) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  *cursor += 8;
  return static_cast<int64_t>(v);
}

// ---------------------------------------------------------------------------
// Case mapping.

char ToLowerASCII(char c) { return LowerChar(c); }
char ToUpperASCII(char c) { return UpperChar(c); }
wchar_t ToLowerASCII(wchar_t c) { return LowerChar(c); }
wchar_t ToUpperASCII(wchar_t c) { return UpperChar(c); }
char16 ToLowerASCII(char16 c) { return LowerChar(c); }
char16 ToUpperASCII(char16 c) { return UpperChar(c); }

namespace {

template <typename STR>
STR LowerCopy(const STR& s) {
  STR out(s);
  for (size_t i = 0; i < out.size(); ++i) out[i] = LowerChar(out[i]);
  return out;
}

}  // namespace

// Works in place, one byte for one byte, so the length stays the same. The bytes of multi-byte
// UTF-8 characters are above 0x7F and pass through unchanged.
void StringToLowerASCII(std::string* s) {
  for (size_t i = 0; i < s->size(); ++i) (*s)[i] = LowerChar((*s)[i]);
}

void StringToUpperASCII(std::string* s) {
  for (size_t i = 0; i < s->size(); ++i) (*s)[i] = UpperChar((*s)[i]);
}

std::string StringToLowerASCII(const std::string& s) { return LowerCopy(s); }

std::string StringToUpperASCII(const std::string& s) {
  std::string out(s);
  StringToUpperASCII(&out);
  return out;
}

std::wstring StringToLowerASCII(const std::wstring& s) { return LowerCopy(s); }

string16 StringToLowerASCII(const string16& s) { return LowerCopy(s); }

// ---------------------------------------------------------------------------
// Trimming.

namespace {

// Trims characters of |trim_chars| from the ends in |positions|; returns the
// ends that changed.
template <typename STR>
TrimPositions TrimStringT(const STR& input, const typename STR::value_type trim_chars[],
                          TrimPositions positions, STR* output) {
  const STR trim(trim_chars);
  // Wraps to the largest value for an empty input; the emptiness test below returns before it can
  // serve as an index.
  const typename STR::size_type last = input.size() - 1;
  // An end that is not to be trimmed keeps its own boundary, so one substr below handles each
  // combination. For "  ab " trimmed at both ends, first_good is 2, last_good is 3 and last is 4,
  // which gives "ab" and reports both ends.
  const typename STR::size_type first_good =
      (positions & TRIM_LEADING) ? input.find_first_not_of(trim) : 0;
  const typename STR::size_type last_good =
      (positions & TRIM_TRAILING) ? input.find_last_not_of(trim) : last;

  if (input.empty() || first_good == STR::npos || last_good == STR::npos) {
    // Nothing left: everything was white space (or the input was empty).
    const bool input_was_empty = input.empty();
    // input and *output may be the same string, as they are in the split functions, so the
    // emptiness had to be noted before this clear.
    output->clear();
    return input_was_empty ? TRIM_NONE : positions;
  }

  const int leading = first_good != 0 ? TRIM_LEADING : TRIM_NONE;
  const int trailing = last_good != last ? TRIM_TRAILING : TRIM_NONE;
  *output = input.substr(first_good, last_good - first_good + 1);
  return static_cast<TrimPositions>(leading | trailing);
}

}  // namespace

// True means that something was removed, not that anything is left.
bool TrimString(const std::string& input, const char trim_chars[], std::string* output) {
  return TrimStringT(input, trim_chars, TRIM_ALL, output) != TRIM_NONE;
}

bool TrimString(const std::wstring& input, const wchar_t trim_chars[], std::wstring* output) {
  return TrimStringT(input, trim_chars, TRIM_ALL, output) != TRIM_NONE;
}

bool TrimString(const string16& input, const char16 trim_chars[], string16* output) {
  return TrimStringT(input, trim_chars, TRIM_ALL, output) != TRIM_NONE;
}

TrimPositions TrimWhitespace(const std::wstring& input, TrimPositions positions,
                             std::wstring* output) {
  return TrimStringT(input, kWhitespaceWide, positions, output);
}

TrimPositions TrimWhitespace(const string16& input, TrimPositions positions, string16* output) {
  return TrimStringT(input, kWhitespaceUTF16, positions, output);
}

TrimPositions TrimWhitespaceASCII(const std::string& input, TrimPositions positions,
                                  std::string* output) {
  return TrimStringT(input, kWhitespaceASCII, positions, output);
}

TrimPositions TrimWhitespace(const std::string& input, TrimPositions positions,
                             std::string* output) {
  return TrimWhitespaceASCII(input, positions, output);
}

namespace {

// Turns each run of white space into one space and drops the runs at both ends. With the flag set,
// a run between words that holds a line break vanishes altogether: a, space, newline, space, b
// gives "ab", and without the flag "a b". The result cannot outgrow the input, so it is sized
// once, filled through chars_written and cut at the end.
template <typename STR>
STR CollapseWhitespaceT(const STR& text, bool trim_sequences_with_line_breaks) {
  STR result;
  result.resize(text.size());
  // Leading white space goes: start as if inside a run that already holds a
  // line break.
  bool in_whitespace = true;
  // True while the current run has no space in the result to take back. It guards both decrements,
  // so chars_written cannot drop below 0 for leading or all-white input.
  bool already_trimmed = true;
  size_t chars_written = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const typename STR::value_type c = text[i];
    if (IsWhitespaceChar<STR>(c)) {
      if (!in_whitespace) {
        in_whitespace = true;
        result[chars_written++] = ' ';
      }
      // Has to come after the space is written: a run that starts with the line break itself
      // writes its space in the step above and gives it back here.
      if (trim_sequences_with_line_breaks && !already_trimmed && (c == '\n' || c == '\r')) {
        // The run holds a line break: take back the space it wrote.
        already_trimmed = true;
        --chars_written;
      }
    } else {
      in_whitespace = false;
      already_trimmed = false;
      result[chars_written++] = c;
    }
  }
  if (in_whitespace && !already_trimmed) {
    // Trailing white space wrote one space; drop it.
    --chars_written;
  }
  result.resize(chars_written);
  return result;
}

}  // namespace

std::wstring CollapseWhitespace(const std::wstring& text, bool trim_sequences_with_line_breaks) {
  return CollapseWhitespaceT(text, trim_sequences_with_line_breaks);
}

string16 CollapseWhitespace(const string16& text, bool trim_sequences_with_line_breaks) {
  return CollapseWhitespaceT(text, trim_sequences_with_line_breaks);
}

std::string CollapseWhitespaceASCII(const std::string& text, bool trim_sequences_with_line_breaks) {
  return CollapseWhitespaceT(text, trim_sequences_with_line_breaks);
}

namespace {

// An empty input gives true, since no character breaks the rule.
template <typename STR>
bool ContainsOnlyCharsT(const STR& input, const STR& characters) {
  for (size_t i = 0; i < input.size(); ++i) {
    if (characters.find(input[i]) == STR::npos) return false;
  }
  return true;
}

template <typename STR>
bool ContainsOnlyWhitespaceT(const STR& str) {
  for (size_t i = 0; i < str.size(); ++i) {
    if (!IsWhitespaceChar<STR>(str[i])) return false;
  }
  return true;
}

// Builds the result apart from the input and swaps it in at the end, so input and output may be
// the same string. The output is written even if nothing was removed.
template <typename STR>
bool RemoveCharsT(const STR& input, const typename STR::value_type remove_chars[], STR* output) {
  const STR remove(remove_chars);
  STR result;
  result.reserve(input.size());
  bool removed = false;
  for (size_t i = 0; i < input.size(); ++i) {
    if (remove.find(input[i]) != STR::npos) {
      removed = true;
    } else {
      result.push_back(input[i]);
    }
  }
  output->swap(result);
  return removed;
}

}  // namespace

bool ContainsOnlyWhitespaceASCII(const std::string& str) { return ContainsOnlyWhitespaceT(str); }
bool ContainsOnlyWhitespace(const std::wstring& str) { return ContainsOnlyWhitespaceT(str); }
bool ContainsOnlyWhitespace(const string16& str) { return ContainsOnlyWhitespaceT(str); }

bool ContainsOnlyChars(const std::string& input, const std::string& characters) {
  return ContainsOnlyCharsT(input, characters);
}
bool ContainsOnlyChars(const std::wstring& input, const std::wstring& characters) {
  return ContainsOnlyCharsT(input, characters);
}
bool ContainsOnlyChars(const string16& input, const string16& characters) {
  return ContainsOnlyCharsT(input, characters);
}

bool RemoveChars(const std::string& input, const char remove_chars[], std::string* output) {
  return RemoveCharsT(input, remove_chars, output);
}
bool RemoveChars(const std::wstring& input, const wchar_t remove_chars[], std::wstring* output) {
  return RemoveCharsT(input, remove_chars, output);
}
bool RemoveChars(const string16& input, const char16 remove_chars[], string16* output) {
  return RemoveCharsT(input, remove_chars, output);
}

// Cuts so that the result ends with a complete, valid UTF-8 character, as late as byte_size
// allows. With byte_size 2 and the bytes 61 C3 A9, position 1 does not decode inside the limit but
// position 0 does, and the result is the single byte 61. If nothing decodes, the output is empty.
// An input that already fits is copied without any decoding.
void TruncateUTF8ToByteSize(const std::string& input, size_t byte_size, std::string* output) {
  if (byte_size >= input.size()) {
    *output = input;
    return;
  }
  // Walk back from the cut to the last character that decodes completely
  // before it, and cut after that character.
  const int32_t limit = static_cast<int32_t>(byte_size);
  for (int32_t start = limit - 1; start >= 0; --start) {
    int32_t index = start;
    uint32_t code_point;
    // Passing limit as the length makes a character that runs over the cut fail to decode. On
    // success index stands on the character's last byte, hence index + 1 as the length to keep.
    if (ReadUnicodeCharacter(input.data(), limit, &index, &code_point) &&
        IsValidCharacter(code_point)) {
      *output = input.substr(0, index + 1);
      return;
    }
  }
  output->clear();
}

// ---------------------------------------------------------------------------
// Splitting, tokenizing, joining.

namespace {

// Splitting at n separators gives n + 1 pieces, empty ones included: "a,,b" gives a, an empty
// piece and b, and an empty input gives one empty piece. Pieces are appended; r is not cleared.
template <typename STR>
void SplitStringT(const STR& str, typename STR::value_type c, bool trim_whitespace,
                  std::vector<STR>* r) {
  const size_t size = str.size();
  size_t last = 0;
  for (size_t i = 0; i <= size; ++i) {
    // The end of the text closes the last piece just as a separator does. Testing i == size first
    // keeps str[i] from being compared there.
    if (i == size || str[i] == c) {
      STR piece(str, last, i - last);
      if (trim_whitespace) TrimStringT(piece, WhitespaceOf(&piece), TRIM_ALL, &piece);
      r->push_back(piece);
      last = i + 1;
    }
  }
}

// Like SplitStringT, keeps empty pieces and appends to r, but the separator is a whole string.
template <typename STR>
void SplitStringUsingSubstrT(const STR& str, const STR& s, bool trim_whitespace,
                             std::vector<STR>* r) {
  // An empty separator would be found at begin each time without moving it, and the loop would not
  // end.
  CHECK(!s.empty());
  typename STR::size_type begin = 0;
  while (true) {
    const typename STR::size_type end = str.find(s, begin);
    // After a separator at the very end of the text begin equals str.size(), and substr gives the
    // empty last piece.
    STR piece = end == STR::npos ? str.substr(begin) : str.substr(begin, end - begin);
    if (trim_whitespace) TrimStringT(piece, WhitespaceOf(&piece), TRIM_ALL, &piece);
    r->push_back(piece);
    if (end == STR::npos) break;
    begin = end + s.size();
  }
}

// Yields only non-empty words, so runs of white space and white space at the ends add no pieces.
// Appends to result without clearing it.
template <typename STR>
void SplitStringAlongWhitespaceT(const STR& str, std::vector<STR>* result) {
  const size_t length = str.size();
  size_t last_non_ws_start = 0;
  bool in_token = false;
  for (size_t i = 0; i < length; ++i) {
    if (IsWhitespaceChar<STR>(str[i])) {
      if (in_token) {
        result->push_back(str.substr(last_non_ws_start, i - last_non_ws_start));
        in_token = false;
      }
    } else if (!in_token) {
      last_non_ws_start = i;
      in_token = true;
    }
  }
  // A word that reaches the end of the text has no white space behind it to close it in the loop.
  if (in_token) result->push_back(str.substr(last_non_ws_start));
}

// Treats each character of delimiters as a separator and drops empty tokens, unlike the split
// functions that take a separator: "a,;b" with the delimiters ",;" gives a and b. Clears tokens
// first and returns how many were found.
template <typename STR>
size_t TokenizeT(const STR& str, const STR& delimiters, std::vector<STR>* tokens) {
  tokens->clear();
  typename STR::size_type start = str.find_first_not_of(delimiters);
  while (start != STR::npos) {
    // The character at start is known not to be a delimiter, so the search begins one further on.
    const typename STR::size_type end = str.find_first_of(delimiters, start + 1);
    if (end == STR::npos) {
      tokens->push_back(str.substr(start));
      break;
    }
    tokens->push_back(str.substr(start, end - start));
    start = str.find_first_not_of(delimiters, end + 1);
  }
  return tokens->size();
}

// Separators go only between parts, so a single part comes back as it is and an empty vector gives
// an empty string.
template <typename STR>
STR JoinStringT(const std::vector<STR>& parts, const STR& sep) {
  STR result;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) result.append(sep);
    result.append(parts[i]);
  }
  return result;
}

}  // namespace

// The plain names trim white space from each piece; the DontTrim forms below keep it.
void SplitString(const std::string& str, char c, std::vector<std::string>* r) {
  SplitStringT(str, c, true, r);
}
void SplitString(const std::wstring& str, wchar_t c, std::vector<std::wstring>* r) {
  SplitStringT(str, c, true, r);
}
void SplitString(const string16& str, char16 c, std::vector<string16>* r) {
  SplitStringT(str, c, true, r);
}
void SplitStringDontTrim(const std::string& str, char c, std::vector<std::string>* r) {
  SplitStringT(str, c, false, r);
}
void SplitStringDontTrim(const std::wstring& str, wchar_t c, std::vector<std::wstring>* r) {
  SplitStringT(str, c, false, r);
}
void SplitStringDontTrim(const string16& str, char16 c, std::vector<string16>* r) {
  SplitStringT(str, c, false, r);
}

void SplitStringUsingSubstr(const std::string& str, const std::string& s,
                            std::vector<std::string>* r) {
  SplitStringUsingSubstrT(str, s, true, r);
}
void SplitStringUsingSubstr(const std::wstring& str, const std::wstring& s,
                            std::vector<std::wstring>* r) {
  SplitStringUsingSubstrT(str, s, true, r);
}
void SplitStringUsingSubstr(const string16& str, const string16& s, std::vector<string16>* r) {
  SplitStringUsingSubstrT(str, s, true, r);
}
void SplitStringUsingSubstrDontTrim(const std::string& str, const std::string& s,
                                    std::vector<std::string>* r) {
  SplitStringUsingSubstrT(str, s, false, r);
}
void SplitStringUsingSubstrDontTrim(const std::wstring& str, const std::wstring& s,
                                    std::vector<std::wstring>* r) {
  SplitStringUsingSubstrT(str, s, false, r);
}
void SplitStringUsingSubstrDontTrim(const string16& str, const string16& s,
                                    std::vector<string16>* r) {
  SplitStringUsingSubstrT(str, s, false, r);
}

// Reports fields as (start, length) pairs into str instead of copies. Empty fields count only
// between two separators: with "," as s, "a,,b" gives (0,1), (2,0), (3,1), while ",a," gives just
// (1,1). With is_trim, a non-empty field made up of trim characters is dropped, even between
// separators.
void SplitStringUsingSubstr(const std::string& str, const std::string& s, bool is_trim,
                            const std::string& trim_chars,
                            std::vector<std::pair<size_t, size_t> >* ranges) {
  CHECK(!s.empty());
  size_t begin = 0;
  bool after_separator = false;
  while (begin <= str.size()) {
    size_t end = str.find(s, begin);
    const bool before_separator = end != std::string::npos;
    if (!before_separator) end = str.size();
    if (begin == end) {
      // Only the empty field between two separators is a field of its own.
      if (after_separator && before_separator) ranges->push_back(std::make_pair(begin, 0));
    } else if (is_trim) {
      const size_t first = str.find_first_not_of(trim_chars, begin);
      // The search is not confined to this field and may stop in a later one, so first has to be
      // checked against end.
      if (first != std::string::npos && first < end) {
        // Cannot land before first, because the character at first is itself not a trim character.
        const size_t last = str.find_last_not_of(trim_chars, end - 1);
        ranges->push_back(std::make_pair(first, last - first + 1));
      }
    } else {
      ranges->push_back(std::make_pair(begin, end - begin));
    }
    if (!before_separator) break;
    begin = end + s.size();
    after_separator = true;
  }
}

void SplitStringAlongWhitespace(const std::string& str, std::vector<std::string>* result) {
  SplitStringAlongWhitespaceT(str, result);
}
void SplitStringAlongWhitespace(const std::wstring& str, std::vector<std::wstring>* result) {
  SplitStringAlongWhitespaceT(str, result);
}
void SplitStringAlongWhitespace(const string16& str, std::vector<string16>* result) {
  SplitStringAlongWhitespaceT(str, result);
}

size_t Tokenize(const std::string& str, const std::string& delimiters,
                std::vector<std::string>* tokens) {
  return TokenizeT(str, delimiters, tokens);
}
size_t Tokenize(const std::wstring& str, const std::wstring& delimiters,
                std::vector<std::wstring>* tokens) {
  return TokenizeT(str, delimiters, tokens);
}
size_t Tokenize(const string16& str, const string16& delimiters, std::vector<string16>* tokens) {
  return TokenizeT(str, delimiters, tokens);
}
// The tokens are views into str's bytes, so those bytes must outlive them.
size_t Tokenize(const StringPiece& str, const StringPiece& delimiters,
                std::vector<StringPiece>* tokens) {
  return TokenizeT(str, delimiters, tokens);
}

// The single character becomes a one-character string so that both kinds of separator share
// JoinStringT.
std::string JoinString(const std::vector<std::string>& parts, char sep) {
  return JoinStringT(parts, std::string(1, sep));
}
std::wstring JoinString(const std::vector<std::wstring>& parts, wchar_t sep) {
  return JoinStringT(parts, std::wstring(1, sep));
}
string16 JoinString(const std::vector<string16>& parts, char16 sep) {
  return JoinStringT(parts, string16(1, sep));
}
std::string JoinString(const std::vector<std::string>& parts, const std::string& sep) {
  return JoinStringT(parts, sep);
}
std::wstring JoinString(const std::vector<std::wstring>& parts, const std::wstring& sep) {
  return JoinStringT(parts, sep);
}
string16 JoinString(const std::vector<string16>& parts, const string16& sep) {
  return JoinStringT(parts, sep);
}

// ---------------------------------------------------------------------------
// Comparison and search.

namespace {

// Lowers only the first text, so b must already be lower-case: "ABC" equals b when b is "abc", but
// not when b is "ABC". Meeting b's terminator early and having characters of b left over both mean
// different lengths, so b needs no separate length count.
template <typename Iter>
bool DoLowerCaseEqualsASCII(Iter a_begin, Iter a_end, const char* b) {
  for (Iter it = a_begin; it != a_end; ++it, ++b) {
    if (*b == '\0' || LowerChar(*it) != static_cast<typename std::iterator_traits<Iter>::value_type>(
                                            static_cast<unsigned char>(*b))) {
      return false;
    }
  }
  return *b == '\0';
}

// Case-insensitive comparison through the C library's tolower, for the
// StartsWith / EndsWith family.
template <typename Char>
bool CaseInsensitiveEqual(Char a, Char b);

// The casts are needed because tolower is defined only for unsigned char values and EOF, and a
// signed char may be negative.
template <>
bool CaseInsensitiveEqual(char a, char b) {
  return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
}

template <>
bool CaseInsensitiveEqual(wchar_t a, wchar_t b) {
  return towlower(static_cast<wint_t>(a)) == towlower(static_cast<wint_t>(b));
}

// Compares single 16-bit units, so the two halves of a surrogate pair are compared separately and
// not folded as one character.
template <>
bool CaseInsensitiveEqual(char16 a, char16 b) {
  return towlower(static_cast<wint_t>(a)) == towlower(static_cast<wint_t>(b));
}

// The length test comes first and makes each index below valid; an empty search matches any text.
// The insensitive path follows the process locale, unlike LowerCaseEqualsASCII with its fixed
// table.
template <typename STR>
bool StartsWithT(const STR& str, const STR& search, bool case_sensitive) {
  if (search.size() > str.size()) return false;
  if (case_sensitive) return str.compare(0, search.size(), search) == 0;
  for (size_t i = 0; i < search.size(); ++i) {
    if (!CaseInsensitiveEqual(str[i], search[i])) return false;
  }
  return true;
}

// Lines the two ends up: for "hello" and "lo" the offset is 5 - 2 = 3, so search[0] is compared
// with str[3].
template <typename STR>
bool EndsWithT(const STR& str, const STR& search, bool case_sensitive) {
  if (search.size() > str.size()) return false;
  const size_t offset = str.size() - search.size();
  if (case_sensitive) return str.compare(offset, search.size(), search) == 0;
  for (size_t i = 0; i < search.size(); ++i) {
    if (!CaseInsensitiveEqual(str[offset + i], search[i])) return false;
  }
  return true;
}

// A negative char becomes a large value in the cast, so bytes of 0x80 and above fail whether char
// is signed or not. An empty string passes.
template <typename STR>
bool IsStringASCIIT(const STR& str) {
  for (size_t i = 0; i < str.size(); ++i) {
    if (static_cast<uint32_t>(str[i]) > 0x7F) return false;
  }
  return true;
}

// Instantiated for the wide and 16-bit strings only. With a signed char the cast would turn byte
// 0x80 into 0xFFFFFF80 and refuse it.
template <typename STR>
bool IsString8BitT(const STR& str) {
  for (size_t i = 0; i < str.size(); ++i) {
    if (static_cast<uint32_t>(str[i]) > 0xFF) return false;
  }
  return true;
}

}  // namespace

bool LowerCaseEqualsASCII(const std::string& a, const char* b) {
  return DoLowerCaseEqualsASCII(a.begin(), a.end(), b);
}
bool LowerCaseEqualsASCII(const std::wstring& a, const char* b) {
  return DoLowerCaseEqualsASCII(a.begin(), a.end(), b);
}
bool LowerCaseEqualsASCII(const string16& a, const char* b) {
  return DoLowerCaseEqualsASCII(a.begin(), a.end(), b);
}
bool LowerCaseEqualsASCII(std::string::const_iterator a_begin, std::string::const_iterator a_end,
                          const char* b) {
  return DoLowerCaseEqualsASCII(a_begin, a_end, b);
}
bool LowerCaseEqualsASCII(std::wstring::const_iterator a_begin,
                          std::wstring::const_iterator a_end, const char* b) {
  return DoLowerCaseEqualsASCII(a_begin, a_end, b);
}
bool LowerCaseEqualsASCII(string16::const_iterator a_begin, string16::const_iterator a_end,
                          const char* b) {
  return DoLowerCaseEqualsASCII(a_begin, a_end, b);
}
bool LowerCaseEqualsASCII(const char* a_begin, const char* a_end, const char* b) {
  return DoLowerCaseEqualsASCII(a_begin, a_end, b);
}
bool LowerCaseEqualsASCII(const wchar_t* a_begin, const wchar_t* a_end, const char* b) {
  return DoLowerCaseEqualsASCII(a_begin, a_end, b);
}
bool LowerCaseEqualsASCII(const char16* a_begin, const char16* a_end, const char* b) {
  return DoLowerCaseEqualsASCII(a_begin, a_end, b);
}

// Lengths are compared first, so a zero inside either text is an ordinary character. The cast
// keeps a byte of 0x80 or above from turning negative before the comparison.
bool EqualsASCII(const string16& a, const StringPiece& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != static_cast<unsigned char>(b[i])) return false;
  }
  return true;
}

// Has no length test of its own: compare clamps the count to what str holds, so a shorter str
// compares unequal, and strncasecmp stops at the terminator of a shorter str.
bool StartsWithASCII(const std::string& str, const std::string& search, bool case_sensitive) {
  if (case_sensitive) return str.compare(0, search.size(), search) == 0;
  return strncasecmp(str.c_str(), search.c_str(), search.size()) == 0;
}

bool StartsWith(const std::string& str, const std::string& search, bool case_sensitive) {
  return StartsWithT(str, search, case_sensitive);
}
bool StartsWith(const std::wstring& str, const std::wstring& search, bool case_sensitive) {
  return StartsWithT(str, search, case_sensitive);
}
bool StartsWith(const string16& str, const string16& search, bool case_sensitive) {
  return StartsWithT(str, search, case_sensitive);
}
bool EndsWith(const std::string& str, const std::string& search, bool case_sensitive) {
  return EndsWithT(str, search, case_sensitive);
}
bool EndsWith(const std::wstring& str, const std::wstring& search, bool case_sensitive) {
  return EndsWithT(str, search, case_sensitive);
}
bool EndsWith(const string16& str, const string16& search, bool case_sensitive) {
  return EndsWithT(str, search, case_sensitive);
}

bool IsStringASCII(const std::string& str) { return IsStringASCIIT(str); }
bool IsStringASCII(const StringPiece& str) { return IsStringASCIIT(str); }
bool IsStringASCII(const std::wstring& str) { return IsStringASCIIT(str); }
bool IsStringASCII(const string16& str) { return IsStringASCIIT(str); }
bool IsString8Bit(const std::wstring& str) { return IsString8BitT(str); }
bool IsString8Bit(const string16& str) { return IsString8BitT(str); }

bool IsStringUTF8(const std::string& str) {
  const int32_t len = static_cast<int32_t>(str.size());
  // ReadUnicodeCharacter moves i to the last byte of the character it read, and ++i then steps to
  // the next character. An empty string never enters the loop and counts as valid.
  for (int32_t i = 0; i < len; ++i) {
    uint32_t code_point;
    if (!ReadUnicodeCharacter(str.data(), len, &i, &code_point) || !IsValidCharacter(code_point)) {
      return false;
    }
  }
  return true;
}

// Scans each conversion from its % to a known specifier, passing over flags, widths and other
// modifiers. "%ls" and "%-5d" are portable; "%s" and "%-10s" are not. The scan ends at the first
// unportable conversion.
bool IsWprintfFormatPortable(const wchar_t* format) {
  for (const wchar_t* position = format; *position != L'\0'; ++position) {
    if (*position != L'%') continue;
    bool in_conversion = true;
    // Starts afresh for each conversion, so the l of "%ld" does not excuse a later "%s".
    bool modifier_l = false;
    while (in_conversion) {
      // Eat up characters until reaching a known specifier.
      if (*++position == L'\0') {
        // The format string ended in the middle of a conversion. Call it
        // portable: no unportable conversion was seen.
        return true;
      }
      if (*position == L'l') {
        modifier_l = true;
      } else if (((*position == L's' || *position == L'c') && !modifier_l) || *position == L'S' ||
                 *position == L'C') {
        // %s and %c without l mean wide text on some platforms and narrow
        // text on others; %S and %C are not standard at all.
        return false;
      }
      // The set includes %, so "%%" ends its own conversion and the second % does not start
      // another. s and c get this far only after an l.
      if (wcschr(L"diouxXeEfgGaAcspn%", *position)) {
        in_conversion = false;
      }
    }
  }
  return true;
}

namespace {

// Limits the nested wildcard steps. The first call has depth 0, so 16 levels work and a 17th
// counts as no match.
const int kMaxMatchDepth = 16;

// Matches eval[e..] against pattern[p..] with '*' (any run), '?' (zero or one
// character) and '\\' (next pattern character literal). Recursion at '*' and
// '?' deeper than kMaxMatchDepth gives up. A state that failed at some depth
// fails at every greater depth too, so failures are remembered with the
// smallest depth seen; this keeps patterns with many wildcards from taking
// exponential time without changing any result.
template <typename Char>
class PatternMatcher {
 public:
  PatternMatcher(const Char* eval, size_t eval_size, const Char* pattern, size_t pattern_size)
      : eval_(eval), eval_size_(eval_size), pattern_(pattern), pattern_size_(pattern_size) {}

  // Wraps MatchUncached with the depth limit and the record of failures. A success needs no
  // record, because each caller passes it straight up and the search ends.
  bool Match(size_t e, size_t p, int depth) {
    if (depth > kMaxMatchDepth) return false;
    // p runs from 0 to pattern_size_, so multiplying by pattern_size_ + 1 gives each pair its own
    // key: for a pattern of 4 characters, e = 2 and p = 3 give 2 * 5 + 3 = 13.
    const uint64_t key = static_cast<uint64_t>(e) * (pattern_size_ + 1) + p;
    typename std::unordered_map<uint64_t, int>::const_iterator failed = failed_at_.find(key);
    // A failure recorded at a greater depth may only have hit the limit, so it does not settle a
    // shallower try.
    if (failed != failed_at_.end() && failed->second <= depth) return false;
    const bool result = MatchUncached(e, p, depth);
    if (!result) {
      // Looked up again because the recursion may have added entries and rehashed the table, which
      // invalidates the iterator above. emplace keeps an existing entry, so its depth is lowered
      // separately.
      int& d = failed_at_.emplace(key, depth).first->second;
      if (depth < d) d = depth;
    }
    return result;
  }

 private:
  // Walks over literal characters in a loop and recurses only at wildcards, so a long plain text
  // costs no depth.
  bool MatchUncached(size_t e, size_t p, int depth) {
    while (p < pattern_size_) {
      const Char pc = pattern_[p];
      if (pc == '*') {
        while (p < pattern_size_ && pattern_[p] == '*') ++p;  // "**" is "*"
        // A star at the end takes whatever is left, without using another level of depth.
        if (p == pattern_size_) return true;
        // eval_size_ is included because the star may take all the remaining text while the rest
        // of the pattern matches nothing, as a '?' can.
        for (size_t split = e; split <= eval_size_; ++split) {
          if (Match(split, p, depth + 1)) return true;
        }
        return false;
      }
      if (pc == '?') {
        // Tries no character first and then one, so "a?b" matches both "ab" and "axb".
        if (Match(e, p + 1, depth + 1)) return true;
        return e < eval_size_ && Match(e + 1, p + 1, depth + 1);
      }
      // A backslash at the very end of the pattern has nothing to escape and is matched as itself.
      if (pc == '\\' && p + 1 < pattern_size_) ++p;
      if (e == eval_size_ || eval_[e] != pattern_[p]) return false;
      ++e;
      ++p;
    }
    // The pattern is used up, so the text must be as well: a match covers the whole text, not a
    // part of it.
    return e == eval_size_;
  }

  const Char* eval_;
  size_t eval_size_;
  const Char* pattern_;
  size_t pattern_size_;
  std::unordered_map<uint64_t, int> failed_at_;
};

}  // namespace

// Each call makes its own matcher, since the recorded failures hold only for one pair of text and
// pattern.
bool MatchPatternASCII(const std::string& eval, const std::string& pattern) {
  return PatternMatcher<char>(eval.data(), eval.size(), pattern.data(), pattern.size()).Match(0, 0, 0);
}

bool MatchPatternWide(const std::wstring& eval, const std::wstring& pattern) {
  return PatternMatcher<wchar_t>(eval.data(), eval.size(), pattern.data(), pattern.size())
      .Match(0, 0, 0);
}

// ---------------------------------------------------------------------------
// Replacement.

namespace {

// Searches and edits the string in place from left to right. An offset at or past the end changes
// nothing, and this is tested before find_this is looked at.
template <typename STR>
void DoReplaceSubstringsAfterOffset(STR* str, typename STR::size_type start_offset,
                                    const STR& find_this, const STR& replace_with,
                                    bool replace_all) {
  if (start_offset == STR::npos || start_offset >= str->size()) return;
  // An empty find_this would be found again at each new offset, and the loop would not end.
  CHECK(!find_this.empty());
  for (typename STR::size_type offs = str->find(find_this, start_offset); offs != STR::npos;
       offs = str->find(find_this, offs)) {
    str->replace(offs, find_this.size(), replace_with);
    // Skips the inserted text, so a replacement that contains find_this is not replaced again:
    // replacing a with aa turns "aa" into "aaaa" and stops.
    offs += replace_with.size();
    if (!replace_all) break;
  }
}

// Copies format_string, putting subst[0] for $1 up to subst[8] for $9, and one $ for $$. With "$2
// $1" and the texts x and yy the result is "yy x", and offsets receives 3 and then 0, because the
// position of $1 comes first. A number without a text inserts nothing and records no offset.
template <typename STR>
STR DoReplaceStringPlaceholders(const STR& format_string, const std::vector<STR>& subst,
                                std::vector<size_t>* offsets) {
  const size_t substitutions = subst.size();
  // A placeholder has a single digit from 1 to 9, so a tenth text could not be named.
  CHECK_LT(substitutions, 10);

  size_t sub_length = 0;
  for (size_t n = 0; n < substitutions; ++n) sub_length += subst[n].size();
  STR formatted;
  formatted.reserve(format_string.size() + sub_length);

  // (placeholder number, output offset), ordered by number; a later
  // occurrence of a number goes before earlier ones.
  std::vector<std::pair<size_t, size_t> > r_offsets;
  for (typename STR::const_iterator i = format_string.begin(); i != format_string.end(); ++i) {
    if ('$' != *i) {
      formatted.push_back(*i);
      continue;
    }
    if (i + 1 == format_string.end()) break;  // a final lone '$' is dropped
    ++i;
    CHECK('$' == *i || '1' <= *i) << "Invalid placeholder: " << static_cast<char>(*i);
    if ('$' == *i) {
      formatted.push_back('$');
    } else if ('1' <= *i) {
      // Only one character is read, so $12 means $1 followed by a plain 2.
      const size_t index = static_cast<size_t>(*i - '1');
      if (index < substitutions) {
        if (offsets != NULL) {
          // Taken before the append, so the size is the position where the inserted text will
          // start.
          const std::pair<size_t, size_t> entry(index, formatted.size());
          r_offsets.insert(std::lower_bound(r_offsets.begin(), r_offsets.end(), entry,
                                            [](const std::pair<size_t, size_t>& a,
                                               const std::pair<size_t, size_t>& b) {
                                              return a.first < b.first;
                                            }),
                           entry);
        }
        formatted.append(subst[index]);
      }
    }
  }
  if (offsets != NULL) {
    // Adds to offsets without clearing it, so entries the caller already had stay in front.
    for (size_t n = 0; n < r_offsets.size(); ++n) offsets->push_back(r_offsets[n].second);
  }
  return formatted;
}

}  // namespace

void ReplaceSubstringsAfterOffset(std::string* str, std::string::size_type start_offset,
                                  const std::string& find_this, const std::string& replace_with) {
  DoReplaceSubstringsAfterOffset(str, start_offset, find_this, replace_with, true);
}
void ReplaceSubstringsAfterOffset(std::wstring* str, std::wstring::size_type start_offset,
                                  const std::wstring& find_this,
                                  const std::wstring& replace_with) {
  DoReplaceSubstringsAfterOffset(str, start_offset, find_this, replace_with, true);
}
void ReplaceSubstringsAfterOffset(string16* str, string16::size_type start_offset,
                                  const string16& find_this, const string16& replace_with) {
  DoReplaceSubstringsAfterOffset(str, start_offset, find_this, replace_with, true);
}
void ReplaceFirstSubstringAfterOffset(std::string* str, std::string::size_type start_offset,
                                      const std::string& find_this,
                                      const std::string& replace_with) {
  DoReplaceSubstringsAfterOffset(str, start_offset, find_this, replace_with, false);
}
void ReplaceFirstSubstringAfterOffset(std::wstring* str, std::wstring::size_type start_offset,
                                      const std::wstring& find_this,
                                      const std::wstring& replace_with) {
  DoReplaceSubstringsAfterOffset(str, start_offset, find_this, replace_with, false);
}
void ReplaceFirstSubstringAfterOffset(string16* str, string16::size_type start_offset,
                                      const string16& find_this, const string16& replace_with) {
  DoReplaceSubstringsAfterOffset(str, start_offset, find_this, replace_with, false);
}

std::string ReplaceStringPlaceholders(const std::string& format_string,
                                      const std::vector<std::string>& subst,
                                      std::vector<size_t>* offsets) {
  return DoReplaceStringPlaceholders(format_string, subst, offsets);
}

string16 ReplaceStringPlaceholders(const string16& format_string,
                                   const std::vector<string16>& subst,
                                   std::vector<size_t>* offsets) {
  return DoReplaceStringPlaceholders(format_string, subst, offsets);
}

// Form for a single text. *offset is left alone when the format has no $1. If $1 occurs more than
// once, the ordering of the offsets puts the last occurrence first, and that is the one returned.
string16 ReplaceStringPlaceholders(const string16& format_string, const string16& a,
                                   size_t* offset) {
  std::vector<size_t> offsets;
  std::vector<string16> subst(1, a);
  string16 result = DoReplaceStringPlaceholders(format_string, subst, &offsets);
  if (offset != NULL && !offsets.empty()) *offset = offsets[0];
  return result;
}

// ---------------------------------------------------------------------------
// Byte sizes.

DataUnits GetByteDisplayUnits(int64_t bytes) {
  if (bytes < 0) {
    CHECK(false) << "Negative bytes value";
    return DATA_UNITS_BYTE;
  }
  // Starts at the largest unit and steps down until bytes reaches the threshold. The index is then
  // used as the unit, so the table must keep the order of the enumerators.
  int unit_index = static_cast<int>(sizeof(kUnitThresholds) / sizeof(kUnitThresholds[0])) - 1;
  while (unit_index > 0 && bytes < kUnitThresholds[unit_index]) --unit_index;
  return static_cast<DataUnits>(unit_index);
}

namespace {

// Shared body of FormatBytes and FormatSpeed, which differ only in the suffix table. With the byte
// suffixes, 1536 in kibibytes gives "1.5 kB" and 102400 gives "100 kB".
std::wstring FormatBytesInternal(int64_t bytes, DataUnits units, bool show_units,
                                 const wchar_t* const* suffix) {
  if (bytes < 0) {
    CHECK(false) << "Negative bytes value";
    return std::wstring();
  }
  CHECK(units >= DATA_UNITS_BYTE && units <= DATA_UNITS_GIBIBYTE);
  // Repeats the condition as a plain test, so that even if CHECK returns, an unknown unit cannot
  // index past the suffix table.
  if (!(units >= DATA_UNITS_BYTE && units <= DATA_UNITS_GIBIBYTE)) return std::wstring();

  double unit_amount = static_cast<double>(bytes);
  // Divides once for each step above bytes, so it relies on the enumerators counting up from 0.
  for (int i = 0; i < units; ++i) unit_amount /= 1024.0;

  char buf[64];
  // One decimal is shown only for a non-zero amount below 100 in a unit above bytes. A count in
  // bytes is whole anyway, and zero appears as 0 and not 0.0.
  if (bytes != 0 && units != DATA_UNITS_BYTE && unit_amount < 100) {
    snprintf(buf, sizeof(buf), "%.1lf", unit_amount);
  } else {
    snprintf(buf, sizeof(buf), "%.0lf", unit_amount);
  }
  std::wstring ret = ASCIIToWide(buf);
  if (show_units) {
    ret += L" ";
    ret += suffix[units];
  }
  return ret;
}

}  // namespace

std::wstring FormatBytes(int64_t bytes, DataUnits units, bool show_units) {
  return FormatBytesInternal(bytes, units, show_units, kByteStrings);
}

std::wstring FormatSpeed(int64_t bytes, DataUnits units, bool show_units) {
  return FormatBytesInternal(bytes, units, show_units, kSpeedStrings);
}

// ---------------------------------------------------------------------------
// Other conversions.

bool ElideString(const std::wstring& input, int max_len, std::wstring* output) {
  // A negative limit counts as 0; the cast below would otherwise turn it into a huge size and
  // nothing would be shortened.
  if (max_len < 0) max_len = 0;
  const size_t max = static_cast<size_t>(max_len);
  if (input.size() <= max) {
    output->assign(input);
    return false;
  }
  if (max <= 2) {
    // No room for an ellipsis between two ends.
    output->assign(input.substr(0, max));
  } else if (max <= 4) {
    // One character of each end around as many dots as fit.
    output->assign(input.substr(0, 1) + std::wstring(max - 2, L'.') +
                   input.substr(input.size() - 1));
  } else {
    // Three places go to the dots, and the left end gets the odd character: for max 8, right is 2
    // and left is 3, so "abcdefghijkl" becomes "abc...kl", which is 8 characters.
    const size_t right = (max - 3) / 2;
    const size_t left = max - 3 - right;
    output->assign(input.substr(0, left) + L"..." + input.substr(input.size() - right));
  }
  // True tells the caller that characters of the input were left out.
  return true;
}

std::string WideToASCII(const std::wstring& wide) {
  // Each character is narrowed by itself, which keeps its meaning only for ASCII. The message
  // converts to UTF-8 so that text failing the check can still be logged.
  DCHECK(IsStringASCII(wide)) << WideToUTF8(wide);
  return std::string(wide.begin(), wide.end());
}

std::wstring ASCIIToWide(const StringPiece& ascii) {
  DCHECK(IsStringASCII(ascii)) << ascii;
  // The length comes from the view, so no terminator is needed and zero bytes are carried over.
  return std::wstring(ascii.data(), ascii.data() + ascii.size());
}

std::string UTF16ToASCII(const string16& utf16) {
  DCHECK(IsStringASCII(utf16)) << UTF16ToUTF8(utf16);
  return std::string(utf16.begin(), utf16.end());
}

string16 ASCIIToUTF16(const StringPiece& ascii) {
  DCHECK(IsStringASCII(ascii)) << ascii;
  return string16(ascii.data(), ascii.data() + ascii.size());
}

// Latin-1 covers exactly the first 256 code points, so each character that fits narrows to one
// byte. latin1 is cleared before the loop and filled only after it, so a character above 0xFF
// returns false and leaves an empty result, not a partial one.
bool WideToLatin1(const std::wstring& wide, std::string* latin1) {
  std::string output;
  output.resize(wide.size());
  latin1->clear();
  for (size_t i = 0; i < wide.size(); ++i) {
    if (static_cast<uint32_t>(wide[i]) > 0xFF) return false;
    output[i] = static_cast<char>(wide[i]);
  }
  latin1->swap(output);
  return true;
}

std::ostream& operator<<(std::ostream& out, const wchar_t* wstr) {
  // A null pointer writes nothing, because building a std::wstring from it would read through it.
  if (wstr == NULL) return out;
  return out << WideToUTF8(std::wstring(wstr));
}

std::ostream& operator<<(std::ostream& out, const std::wstring& wstr) {
  return out << WideToUTF8(wstr);
}

}  // namespace base

// Argument-dependent lookup does not search base for a wchar_t pointer or a std::wstring, so code
// outside that namespace needs these forwarding versions in the global one.
std::ostream& operator<<(std::ostream& out, const wchar_t* wstr) {
  return base::operator<<(out, wstr);
}

std::ostream& operator<<(std::ostream& out, const std::wstring& wstr) {
  return base::operator<<(out, wstr);
}
