// String utilities over byte strings, wide strings (32-bit characters) and
// 16-bit strings (string16). Most families exist once per width with the same
// behaviour; byte-string members treat bytes as ASCII unless they say
// otherwise.
//
// Failure: parsers return false, conversions return false with U+FFFD in
// place of bad input, formatting logs a warning and leaves the destination
// unchanged. Violated preconditions are fatal checks.
//
// Thread safety: every function is reentrant; none keeps shared state except
// the lazily created empty strings.
#ifndef BASE_STRING_UTIL_H_
#define BASE_STRING_UTIL_H_

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "base/string16.h"
#include "base/string_piece.h"
#include "base/utf_string_conversions.h"

#define SSTABLE_PRINTF_FORMAT(format_param, dots_param) \
  __attribute__((format(printf, format_param, dots_param)))

namespace base {

// Copies at most |dst_size| - 1 characters of |src| into |dst| and always
// terminates it when |dst_size| > 0. Returns strlen(src), so a result of
// |dst_size| or more means the copy was cut.
size_t strlcpy(char* dst, const char* src, size_t dst_size);
size_t wcslcpy(wchar_t* dst, const wchar_t* src, size_t dst_size);

// ---------------------------------------------------------------------------
// Character tables.

// Tab, line feed, vertical tab, form feed, carriage return, space.
extern const char kWhitespaceASCII[];
// The ASCII set plus the Unicode spaces (27 code points).
extern const wchar_t kWhitespaceWide[];
extern const char16 kWhitespaceUTF16[];
// EF BB BF.
extern const char kUtf8ByteOrderMark[];
// "0123456789ABCDEF".
extern const char kHexChars[];

// ---------------------------------------------------------------------------
// The empty strings, for functions that return a const reference. They live
// in a singleton, so the host must have created a base::AtExitManager.
const std::string& EmptyString();
const std::wstring& EmptyWString();
const string16& EmptyString16();

// ---------------------------------------------------------------------------
// printf family. Output of any length up to 32 MiB is produced; beyond that,
// or when the format cannot be applied, a warning is logged and nothing is
// produced. errno is preserved.
std::string StringPrintf(const char* format, ...) SSTABLE_PRINTF_FORMAT(1, 2);
std::wstring StringPrintf(const wchar_t* format, ...);
std::string StringPrintV(const char* format, va_list ap);
std::wstring StringPrintV(const wchar_t* format, va_list ap);
// Replaces the content of |*dst|; returns it.
const std::string& SStringPrintf(std::string* dst, const char* format, ...)
    SSTABLE_PRINTF_FORMAT(2, 3);
const std::wstring& SStringPrintf(std::wstring* dst, const wchar_t* format, ...);
// Appends to |*dst|.
void StringAppendF(std::string* dst, const char* format, ...) SSTABLE_PRINTF_FORMAT(2, 3);
void StringAppendF(std::wstring* dst, const wchar_t* format, ...);
void StringAppendV(std::string* dst, const char* format, va_list ap);
void StringAppendV(std::wstring* dst, const wchar_t* format, va_list ap);

// ---------------------------------------------------------------------------
// Numbers to text: decimal, '-' for negatives, nothing else.
std::string IntToString(int value);
std::wstring IntToWString(int value);
string16 IntToString16(int value);
std::string UintToString(unsigned int value);
std::wstring UintToWString(unsigned int value);
string16 UintToString16(unsigned int value);
std::string Int64ToString(int64_t value);
std::wstring Int64ToWString(int64_t value);
string16 Int64ToString16(int64_t value);
std::string Uint64ToString(uint64_t value);
std::wstring Uint64ToWString(uint64_t value);
string16 Uint64ToString16(uint64_t value);

// The shortest text that reads back as the same double, laid out as David M.
// Gay's g_fmt does: "0.5" is ".5", 1e21 is "1e21", 1e-7 is "1e-07",
// infinities are "Infinity"/"-Infinity" and NaN is "NaN".
std::string DoubleToString(double value);
std::wstring DoubleToWString(double value);

// Exactly 16 lower-case hexadecimal digits of the 64-bit pattern.
std::string Int64ToHexString(int64_t value);
void Int64ToHexString(int64_t value, std::string* dst);

// Text to numbers. True only when the whole text is one number of the type:
// not empty, no leading white space, nothing left over, no overflow. A
// leading '+' or '-' is accepted. |*output| receives the converted value in
// every case (clamped on overflow). StringToUint also accepts negative
// values down to INT32_MIN, as their 32-bit pattern ("-1" is 4294967295).
// StringToDouble is correctly rounded and ignores the process locale.
bool StringToInt(const std::string& input, int* output);
bool StringToInt(const string16& input, int* output);
bool StringToUint(const std::string& input, unsigned int* output);
bool StringToUint(const string16& input, unsigned int* output);
bool StringToInt64(const std::string& input, int64_t* output);
bool StringToInt64(const string16& input, int64_t* output);
bool StringToUint64(const std::string& input, uint64_t* output);
bool StringToUint64(const string16& input, uint64_t* output);
bool StringToDouble(const std::string& input, double* output);
bool StringToDouble(const string16& input, double* output);
// The same, returning whatever was converted even when parsing failed.
int StringToInt(const std::string& value);
int StringToInt(const string16& value);
unsigned int StringToUint(const std::string& value);
unsigned int StringToUint(const string16& value);
int64_t StringToInt64(const std::string& value);
int64_t StringToInt64(const string16& value);
uint64_t StringToUint64(const std::string& value);
uint64_t StringToUint64(const string16& value);
double StringToDouble(const std::string& value);
double StringToDouble(const string16& value);

// Base 16 with an optional "0x"/"0X" prefix, under the rules above.
// HexStringToInt takes values from -80000000 to FFFFFFFF and stores their
// 32-bit pattern; HexStringToInt64 takes any 64-bit pattern.
bool HexStringToInt(const std::string& input, int* output);
bool HexStringToInt(const string16& input, int* output);
bool HexStringToInt64(const std::string& input, int64_t* output);

// Pairs of hexadecimal digits (either case) to bytes. |*output| must be
// empty on entry. An empty or odd-length text or a non-hex digit fails.
bool HexStringToBytes(const std::string& input, std::vector<uint8_t>* output);

// Ignoring case: "1", "t", "true", "y", "yes" are true; "0", "f", "false",
// "n", "no" are false; anything else fails and leaves |*output| alone.
bool StringToBool(const std::string& text, bool* output);

// Two upper-case hexadecimal digits per byte, high nibble first.
std::string HexEncode(const void* bytes, size_t size);

// ---------------------------------------------------------------------------
// Fixed-width big-endian integer bytes. The readers do not test bounds: the
// caller guarantees that 4 (or 8) bytes are readable at |*cursor|, which then
// advances past them.
std::string IntToBytes(int32_t value);
std::string Int64ToBytes(int64_t value);
int32_t BytesToInt(const char** cursor);
int64_t BytesToInt64(const char** cursor);

// ---------------------------------------------------------------------------
// ASCII case mapping (only A-Z and a-z change).
char ToLowerASCII(char c);
char ToUpperASCII(char c);
wchar_t ToLowerASCII(wchar_t c);
wchar_t ToUpperASCII(wchar_t c);
char16 ToLowerASCII(char16 c);
char16 ToUpperASCII(char16 c);
void StringToLowerASCII(std::string* s);
void StringToUpperASCII(std::string* s);
std::string StringToLowerASCII(const std::string& s);
std::string StringToUpperASCII(const std::string& s);
std::wstring StringToLowerASCII(const std::wstring& s);
string16 StringToLowerASCII(const string16& s);

// ---------------------------------------------------------------------------
// Trimming and white space.

// Which ends to trim; also which ends had something removed.
enum TrimPositions {
  TRIM_NONE = 0,
  TRIM_LEADING = 1 << 0,
  TRIM_TRAILING = 1 << 1,
  TRIM_ALL = TRIM_LEADING | TRIM_TRAILING,
};

// Removes characters of |trim_chars| at both ends. True if anything was
// removed. |input| and |output| may be the same object.
bool TrimString(const std::string& input, const char trim_chars[], std::string* output);
bool TrimString(const std::wstring& input, const wchar_t trim_chars[], std::wstring* output);
bool TrimString(const string16& input, const char16 trim_chars[], string16* output);

// Removes white space at the ends selected by |positions| (the ASCII set for
// byte strings, the Unicode set otherwise). Returns the ends that had white
// space removed.
TrimPositions TrimWhitespace(const std::wstring& input, TrimPositions positions,
                             std::wstring* output);
TrimPositions TrimWhitespace(const string16& input, TrimPositions positions, string16* output);
TrimPositions TrimWhitespace(const std::string& input, TrimPositions positions,
                             std::string* output);
TrimPositions TrimWhitespaceASCII(const std::string& input, TrimPositions positions,
                                  std::string* output);

// Removes leading and trailing white space and turns every inner run of
// white space into one space; with |trim_sequences_with_line_breaks|, a run
// holding a line feed or carriage return is removed entirely.
std::wstring CollapseWhitespace(const std::wstring& text, bool trim_sequences_with_line_breaks);
string16 CollapseWhitespace(const string16& text, bool trim_sequences_with_line_breaks);
std::string CollapseWhitespaceASCII(const std::string& text, bool trim_sequences_with_line_breaks);

// Membership tests; true for an empty input.
bool ContainsOnlyWhitespaceASCII(const std::string& str);
bool ContainsOnlyWhitespace(const std::wstring& str);
bool ContainsOnlyWhitespace(const string16& str);
bool ContainsOnlyChars(const std::string& input, const std::string& characters);
bool ContainsOnlyChars(const std::wstring& input, const std::wstring& characters);
bool ContainsOnlyChars(const string16& input, const string16& characters);

// Removes every character of |remove_chars|; true if any was removed.
bool RemoveChars(const std::string& input, const char remove_chars[], std::string* output);
bool RemoveChars(const std::wstring& input, const wchar_t remove_chars[], std::wstring* output);
bool RemoveChars(const string16& input, const char16 remove_chars[], string16* output);

// The longest prefix of |input| of at most |byte_size| bytes that does not
// end inside (or on a broken) UTF-8 character.
void TruncateUTF8ToByteSize(const std::string& input, size_t byte_size, std::string* output);

// ---------------------------------------------------------------------------
// Splitting, tokenizing, joining. The split functions append to |*r|.

// Splits at every |c|; each piece is trimmed of white space. An empty input
// gives one empty piece; a trailing separator gives a trailing empty piece.
void SplitString(const std::string& str, char c, std::vector<std::string>* r);
void SplitString(const std::wstring& str, wchar_t c, std::vector<std::wstring>* r);
void SplitString(const string16& str, char16 c, std::vector<string16>* r);
// The same without trimming.
void SplitStringDontTrim(const std::string& str, char c, std::vector<std::string>* r);
void SplitStringDontTrim(const std::wstring& str, wchar_t c, std::vector<std::wstring>* r);
void SplitStringDontTrim(const string16& str, char16 c, std::vector<string16>* r);

// The separator is the non-empty substring |s|; pieces as above.
void SplitStringUsingSubstr(const std::string& str, const std::string& s,
                            std::vector<std::string>* r);
void SplitStringUsingSubstr(const std::wstring& str, const std::wstring& s,
                            std::vector<std::wstring>* r);
void SplitStringUsingSubstr(const string16& str, const string16& s, std::vector<string16>* r);
void SplitStringUsingSubstrDontTrim(const std::string& str, const std::string& s,
                                    std::vector<std::string>* r);
void SplitStringUsingSubstrDontTrim(const std::wstring& str, const std::wstring& s,
                                    std::vector<std::wstring>* r);
void SplitStringUsingSubstrDontTrim(const string16& str, const string16& s,
                                    std::vector<string16>* r);

// Splits |str| at the substring |s| and appends (offset, length) pairs of the
// pieces instead of copies. An empty piece between two adjacent separators
// gives (its offset, 0). Other pieces: with |is_trim| each is narrowed by
// the characters of |trim_chars| and left out when nothing remains; without
// it, non-empty pieces are kept whole. No piece is produced for the empty
// text before a leading separator or after a trailing one.
void SplitStringUsingSubstr(const std::string& str, const std::string& s, bool is_trim,
                            const std::string& trim_chars,
                            std::vector<std::pair<size_t, size_t> >* ranges);

// Pieces separated by runs of white space; never empty pieces.
void SplitStringAlongWhitespace(const std::string& str, std::vector<std::string>* result);
void SplitStringAlongWhitespace(const std::wstring& str, std::vector<std::wstring>* result);
void SplitStringAlongWhitespace(const string16& str, std::vector<string16>* result);

// Clears |tokens| and fills it with each maximal run of characters not in
// |delimiters|; returns the count. Never produces empty tokens.
size_t Tokenize(const std::string& str, const std::string& delimiters,
                std::vector<std::string>* tokens);
size_t Tokenize(const std::wstring& str, const std::wstring& delimiters,
                std::vector<std::wstring>* tokens);
size_t Tokenize(const string16& str, const string16& delimiters, std::vector<string16>* tokens);
size_t Tokenize(const StringPiece& str, const StringPiece& delimiters,
                std::vector<StringPiece>* tokens);

// The parts with |sep| between them; no parts give an empty string.
std::string JoinString(const std::vector<std::string>& parts, char sep);
std::wstring JoinString(const std::vector<std::wstring>& parts, wchar_t sep);
string16 JoinString(const std::vector<string16>& parts, char16 sep);
std::string JoinString(const std::vector<std::string>& parts, const std::string& sep);
std::wstring JoinString(const std::vector<std::wstring>& parts, const std::wstring& sep);
string16 JoinString(const std::vector<string16>& parts, const string16& sep);

// ---------------------------------------------------------------------------
// Comparison and search.

// True when |a| lower-cased (ASCII only) equals |b|, which must be lower case.
bool LowerCaseEqualsASCII(const std::string& a, const char* b);
bool LowerCaseEqualsASCII(const std::wstring& a, const char* b);
bool LowerCaseEqualsASCII(const string16& a, const char* b);
bool LowerCaseEqualsASCII(std::string::const_iterator a_begin, std::string::const_iterator a_end,
                          const char* b);
bool LowerCaseEqualsASCII(std::wstring::const_iterator a_begin,
                          std::wstring::const_iterator a_end, const char* b);
bool LowerCaseEqualsASCII(string16::const_iterator a_begin, string16::const_iterator a_end,
                          const char* b);
bool LowerCaseEqualsASCII(const char* a_begin, const char* a_end, const char* b);
bool LowerCaseEqualsASCII(const wchar_t* a_begin, const wchar_t* a_end, const char* b);
bool LowerCaseEqualsASCII(const char16* a_begin, const char16* a_end, const char* b);

// 16-bit text equals the ASCII text unit by unit.
bool EqualsASCII(const string16& a, const StringPiece& b);

// Whether |str| starts with |search|; case-insensitive comparison is ASCII
// only.
bool StartsWithASCII(const std::string& str, const std::string& search, bool case_sensitive);
bool StartsWith(const std::string& str, const std::string& search, bool case_sensitive);
bool StartsWith(const std::wstring& str, const std::wstring& search, bool case_sensitive);
bool StartsWith(const string16& str, const string16& search, bool case_sensitive);
// False when |search| is longer than |str|.
bool EndsWith(const std::string& str, const std::string& search, bool case_sensitive);
bool EndsWith(const std::wstring& str, const std::wstring& search, bool case_sensitive);
bool EndsWith(const string16& str, const string16& search, bool case_sensitive);

// Every character below 0x80.
bool IsStringASCII(const std::string& str);
bool IsStringASCII(const StringPiece& str);
bool IsStringASCII(const std::wstring& str);
bool IsStringASCII(const string16& str);
// Well-formed UTF-8 made only of valid characters.
bool IsStringUTF8(const std::string& str);
// Every character below 0x100.
bool IsString8Bit(const std::wstring& str);
bool IsString8Bit(const string16& str);
// False when |format| uses a wprintf conversion whose meaning differs between
// platforms (%S, %C, %s or %c without an l or h length, %ls is fine).
bool IsWprintfFormatPortable(const wchar_t* format);

// '*' matches any run of characters (also empty), '?' matches zero or one
// character, '\' makes the next pattern character literal. Patterns that
// nest '*' and '?' more than 16 deep do not match.
bool MatchPatternASCII(const std::string& eval, const std::string& pattern);
bool MatchPatternWide(const std::wstring& eval, const std::wstring& pattern);

// ---------------------------------------------------------------------------
// Replacement. |find_this| must not be empty (fatal check).

// Replaces every occurrence found at or after |start_offset|, scanning left
// to right and resuming after each inserted replacement. An offset at or past
// the end does nothing.
void ReplaceSubstringsAfterOffset(std::string* str, std::string::size_type start_offset,
                                  const std::string& find_this, const std::string& replace_with);
void ReplaceSubstringsAfterOffset(std::wstring* str, std::wstring::size_type start_offset,
                                  const std::wstring& find_this,
                                  const std::wstring& replace_with);
void ReplaceSubstringsAfterOffset(string16* str, string16::size_type start_offset,
                                  const string16& find_this, const string16& replace_with);
// Only the first such occurrence.
void ReplaceFirstSubstringAfterOffset(std::string* str, std::string::size_type start_offset,
                                      const std::string& find_this,
                                      const std::string& replace_with);
void ReplaceFirstSubstringAfterOffset(std::wstring* str, std::wstring::size_type start_offset,
                                      const std::wstring& find_this,
                                      const std::wstring& replace_with);
void ReplaceFirstSubstringAfterOffset(string16* str, string16::size_type start_offset,
                                      const string16& find_this, const string16& replace_with);

// Copies |format_string| with "$$" turned into "$" and "$1".."$9" into the
// matching string of |subst| (fewer than 10; a fatal check otherwise);
// placeholders beyond |subst| disappear, a final lone '$' is dropped, and '$'
// followed by a character below '1' other than '$' is a fatal check. When
// |offsets| is not null it receives the output position of each replaced
// placeholder, ordered by placeholder number (later occurrences of the same
// number first).
std::string ReplaceStringPlaceholders(const std::string& format_string,
                                      const std::vector<std::string>& subst,
                                      std::vector<size_t>* offsets);
string16 ReplaceStringPlaceholders(const string16& format_string,
                                   const std::vector<string16>& subst,
                                   std::vector<size_t>* offsets);
// The single-substitution form: "$1" becomes |a|; returns the offset through
// |offset| when not null.
string16 ReplaceStringPlaceholders(const string16& format_string, const string16& a,
                                   size_t* offset);

// ---------------------------------------------------------------------------
// Byte sizes, formatted as wide strings.

enum DataUnits {
  DATA_UNITS_BYTE = 0,
  DATA_UNITS_KIBIBYTE = 1,
  DATA_UNITS_MEBIBYTE = 2,
  DATA_UNITS_GIBIBYTE = 3,
};

// The largest unit whose threshold is at most |bytes|: GiB from 1 GiB, MiB
// from 2 MiB, KiB from 3 KiB. Negative |bytes| is a fatal check.
DataUnits GetByteDisplayUnits(int64_t bytes);
// |bytes| in |units| with one decimal below 100 (none for whole bytes or 0),
// followed by " B", " kB", " MB" or " GB" when |show_units|.
std::wstring FormatBytes(int64_t bytes, DataUnits units, bool show_units);
// The same with "B/s", "kB/s", "MB/s", "GB/s".
std::wstring FormatSpeed(int64_t bytes, DataUnits units, bool show_units);

// ---------------------------------------------------------------------------
// Other conversions.

// Keeps the start and the end of |input| around a middle "..." so that the
// result has at most |max_len| characters. Returns true when it elided.
bool ElideString(const std::wstring& input, int max_len, std::wstring* output);

// The caller passes ASCII text; characters are narrowed or widened as they
// are.
std::string WideToASCII(const std::wstring& wide);
std::wstring ASCIIToWide(const StringPiece& ascii);
std::string UTF16ToASCII(const string16& utf16);
string16 ASCIIToUTF16(const StringPiece& ascii);
// False (with |*latin1| cleared) when a character is above U+00FF.
bool WideToLatin1(const std::wstring& wide, std::string* latin1);

// Write the UTF-8 conversion of wide text, so wide text streamed into a log
// record comes out as UTF-8. A null pointer writes nothing. Wide strings have
// no associated namespace of ours, so the inserters are declared both here
// (for code in base, whose own inserters hide the global ones) and at global
// scope (for code elsewhere).
std::ostream& operator<<(std::ostream& out, const wchar_t* wstr);
std::ostream& operator<<(std::ostream& out, const std::wstring& wstr);

}  // namespace base

std::ostream& operator<<(std::ostream& out, const wchar_t* wstr);
std::ostream& operator<<(std::ostream& out, const std::wstring& wstr);

#endif  // BASE_STRING_UTIL_H_
