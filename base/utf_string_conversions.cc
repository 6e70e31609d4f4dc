/*
 * Converts text between UTF-8, UTF-16 and wide strings one character at a time. The functions that
 * take a pointer and a length run one template loop, where overload resolution picks the reader
 * from the source unit type and the writer from the destination string type. A reader leaves the
 * index on the last unit it consumed, and the loop's increment steps past it. Readers reject what
 * is not a code point, and the loop further replaces noncharacters. The string-returning forms
 * call the pointer forms and drop the success flag, so their callers cannot tell a replaced
 * character from a U+FFFD already in the input.
 */
#include "base/utf_string_conversions.h"

#include <unicode/utf8.h>

namespace base {

namespace {

const uint32_t kReplacementCharacter = 0xFFFD;

// Masking off the low 11 bits matches 0xD800..0xDFFF; the two tests below keep one bit more, which
// splits that range at 0xDC00.
inline bool IsSurrogate(uint32_t c) { return (c & 0xFFFFF800u) == 0xD800u; }
inline bool IsLeadSurrogate(uint32_t c) { return (c & 0xFFFFFC00u) == 0xD800u; }
inline bool IsTrailSurrogate(uint32_t c) { return (c & 0xFFFFFC00u) == 0xDC00u; }

// Converts |src_len| units of one encoding into another. Ill-formed input and
// characters that are not valid become U+FFFD and make the result false.
template <typename SrcChar, typename DestString>
bool ConvertUnicode(const SrcChar* src, size_t src_len, DestString* output) {
  // The output is emptied before anything is read, so |src| must not point into |*output|.
  output->clear();
  bool success = true;
  // The readers index with int32_t; inputs of 2^31 units or more are beyond
  // what this library handles anywhere.
  const int32_t len = static_cast<int32_t>(src_len);
  for (int32_t i = 0; i < len; ++i) {
    uint32_t code_point;
    // The second test runs only after a successful read. It catches noncharacters such as U+FFFE,
    // which the readers accept.
    if (ReadUnicodeCharacter(src, len, &i, &code_point) && IsValidCharacter(code_point)) {
      WriteUnicodeCharacter(code_point, output);
    } else {
      // In UTF-8 the replacement takes three bytes (EF BF BD), so one bad input byte can make the
      // output longer than the input.
      WriteUnicodeCharacter(kReplacementCharacter, output);
      success = false;
    }
  }
  return success;
}

}  // namespace

bool ReadUnicodeCharacter(const char* src, int32_t src_len, int32_t* char_index,
                          uint32_t* code_point) {
  // ICU's safe decoder rejects exactly the ill-formed sequences (overlongs,
  // surrogates, values above U+10FFFF, truncations) and consumes one maximal
  // ill-formed subpart at a time.
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  int32_t i = *char_index;
  UChar32 c;
  // U8_NEXT moves |i| past the sequence and sets |c| negative on ill-formed input. For E2 82 AC at
  // index 0 it gives 0x20AC and i = 3, so |*char_index| becomes 2.
  U8_NEXT(s, i, src_len, c);
  *char_index = i - 1;
  if (c < 0) {
    *code_point = kReplacementCharacter;
    return false;
  }
  *code_point = static_cast<uint32_t>(c);
  return IsValidCodepoint(*code_point);
}

bool ReadUnicodeCharacter(const char16* src, int32_t src_len, int32_t* char_index,
                          uint32_t* code_point) {
  const uint32_t unit = src[*char_index];
  if (!IsSurrogate(unit)) {
    *code_point = unit;
    return true;
  }
  // The bounds test must come before the next unit is read, since a lead surrogate may be the last
  // unit. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  if (IsLeadSurrogate(unit) && *char_index + 1 < src_len && IsTrailSurrogate(src[*char_index + 1])) {
    *code_point = 0x10000u + ((unit - 0xD800u) << 10) + (src[*char_index + 1] - 0xDC00u);
    ++*char_index;
    return true;
  }
  // An unpaired surrogate: only this unit is consumed.
  *code_point = unit;
  // The raw surrogate is handed back here, while the UTF-8 reader stores U+FFFD on failure;
  // ConvertUnicode ignores the value in both cases.
  return false;
}

bool ReadUnicodeCharacter(const wchar_t* src, int32_t /*src_len*/, int32_t* char_index,
                          uint32_t* code_point) {
  *code_point = static_cast<uint32_t>(src[*char_index]);
  // One unit is one character, so the index stays where it is, even on failure.
  return IsValidCodepoint(*code_point);
}

size_t WriteUnicodeCharacter(uint32_t c, std::string* output) {
  if (c < 0x80) {
    output->push_back(static_cast<char>(c));
    return 1;
  }
  if (c < 0x800) {
    output->push_back(static_cast<char>(0xC0 | (c >> 6)));
    output->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    return 2;
  }
  // Four bits go into the lead byte and six into each of the other two: 0x20AC becomes E2 82 AC.
  if (c < 0x10000) {
    output->push_back(static_cast<char>(0xE0 | (c >> 12)));
    output->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    output->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    return 3;
  }
  // There is no upper bound test. For the largest code point, 0x10FFFF >> 18 is 4, which fits the
  // lead byte's three free bits.
  output->push_back(static_cast<char>(0xF0 | (c >> 18)));
  output->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
  output->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
  output->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  return 4;
}

size_t WriteUnicodeCharacter(uint32_t c, string16* output) {
  if (c < 0x10000) {
    output->push_back(static_cast<char16>(c));
    return 1;
  }
  // Undoes the reader's formula: 0x1F600 less 0x10000 is 0xF600, whose top ten bits (0x3D) give
  // D83D and low ten (0x200) give DE00.
  output->push_back(static_cast<char16>(0xD800u + ((c - 0x10000u) >> 10)));
  output->push_back(static_cast<char16>(0xDC00u + ((c - 0x10000u) & 0x3FFu)));
  return 2;
}

size_t WriteUnicodeCharacter(uint32_t c, std::wstring* output) {
  output->push_back(static_cast<wchar_t>(c));
  return 1;
}

bool WideToUTF8(const wchar_t* src, size_t src_len, std::string* output) {
  return ConvertUnicode(src, src_len, output);
}

std::string WideToUTF8(const std::wstring& wide) {
  std::string out;
  // The length is passed explicitly, so embedded zero characters are converted like others.
  WideToUTF8(wide.data(), wide.size(), &out);
  return out;
}

bool UTF8ToWide(const char* src, size_t src_len, std::wstring* output) {
  return ConvertUnicode(src, src_len, output);
}

std::wstring UTF8ToWide(const StringPiece& utf8) {
  std::wstring out;
  UTF8ToWide(utf8.data(), utf8.size(), &out);
  return out;
}

bool WideToUTF16(const wchar_t* src, size_t src_len, string16* output) {
  return ConvertUnicode(src, src_len, output);
}

string16 WideToUTF16(const std::wstring& wide) {
  string16 out;
  WideToUTF16(wide.data(), wide.size(), &out);
  return out;
}

bool UTF16ToWide(const char16* src, size_t src_len, std::wstring* output) {
  return ConvertUnicode(src, src_len, output);
}

std::wstring UTF16ToWide(const string16& utf16) {
  std::wstring out;
  UTF16ToWide(utf16.data(), utf16.size(), &out);
  return out;
}

bool UTF8ToUTF16(const char* src, size_t src_len, string16* output) {
  return ConvertUnicode(src, src_len, output);
}

string16 UTF8ToUTF16(const std::string& utf8) {
  string16 out;
  UTF8ToUTF16(utf8.data(), utf8.size(), &out);
  return out;
}

bool UTF16ToUTF8(const char16* src, size_t src_len, std::string* output) {
  return ConvertUnicode(src, src_len, output);
}

std::string UTF16ToUTF8(const string16& utf16) {
  std::string out;
  UTF16ToUTF8(utf16.data(), utf16.size(), &out);
  return out;
}

}  // namespace base
