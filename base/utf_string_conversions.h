// Conversions between UTF-8 (byte strings), UTF-16 (string16) and UTF-32
// (wide strings, wchar_t being 32 bits here), plus single-character reading
// and writing.
//
// Every character that cannot be decoded (ill-formed UTF-8, an unpaired
// surrogate) or that is not a valid character (a surrogate code point,
// U+FDD0..U+FDEF, a code point whose low 16 bits are FFFE or FFFF, anything
// above U+10FFFF) is written as U+FFFD and makes the conversion return false;
// conversion goes on with what follows. One U+FFFD stands for each maximal
// ill-formed subsequence of UTF-8.
//
// Thread safety: all functions are reentrant.
#ifndef BASE_UTF_STRING_CONVERSIONS_H_
#define BASE_UTF_STRING_CONVERSIONS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "base/string16.h"
#include "base/string_piece.h"

namespace base {

// Not a surrogate and not above U+10FFFF.
inline bool IsValidCodepoint(uint32_t code_point) {
  return code_point < 0xD800u || (code_point >= 0xE000u && code_point <= 0x10FFFFu);
}

// A valid code point that is also not a noncharacter (U+FDD0..U+FDEF, or low
// 16 bits FFFE/FFFF).
inline bool IsValidCharacter(uint32_t code_point) {
  return IsValidCodepoint(code_point) && !(code_point >= 0xFDD0u && code_point <= 0xFDEFu) &&
         (code_point & 0xFFFEu) != 0xFFFEu;
}

// Reads the character starting at |*char_index| in |src| (|src_len| units)
// into |*code_point|. On return |*char_index| is the index of the LAST unit
// consumed (so that a loop's ++ moves to the next character). Returns false
// when the units there do not form a character with a valid code point; the
// units of the ill-formed sequence are still consumed.
bool ReadUnicodeCharacter(const char* src, int32_t src_len, int32_t* char_index,
                          uint32_t* code_point);
bool ReadUnicodeCharacter(const char16* src, int32_t src_len, int32_t* char_index,
                          uint32_t* code_point);
bool ReadUnicodeCharacter(const wchar_t* src, int32_t src_len, int32_t* char_index,
                          uint32_t* code_point);

// Appends |code_point| in the output's encoding; returns the number of units
// written. The caller passes a valid code point.
size_t WriteUnicodeCharacter(uint32_t code_point, std::string* output);
size_t WriteUnicodeCharacter(uint32_t code_point, string16* output);
size_t WriteUnicodeCharacter(uint32_t code_point, std::wstring* output);

// Each (src, len, output) form replaces |*output| and returns true when every
// character converted cleanly.
bool WideToUTF8(const wchar_t* src, size_t src_len, std::string* output);
std::string WideToUTF8(const std::wstring& wide);
bool UTF8ToWide(const char* src, size_t src_len, std::wstring* output);
std::wstring UTF8ToWide(const StringPiece& utf8);

bool WideToUTF16(const wchar_t* src, size_t src_len, string16* output);
string16 WideToUTF16(const std::wstring& wide);
bool UTF16ToWide(const char16* src, size_t src_len, std::wstring* output);
std::wstring UTF16ToWide(const string16& utf16);

bool UTF8ToUTF16(const char* src, size_t src_len, string16* output);
string16 UTF8ToUTF16(const std::string& utf8);
bool UTF16ToUTF8(const char16* src, size_t src_len, std::string* output);
std::string UTF16ToUTF8(const string16& utf16);

}  // namespace base

#endif  // BASE_UTF_STRING_CONVERSIONS_H_
