// How the sstable tool writes keys and values as text and reads them back.
//
// Text form (the default): a byte string is written as it is, except
//   tab        \t
//   newline    \n
//   return     \r
//   backslash  \\ (two backslashes)
//   any other byte below 0x20, 0x7f, and every byte at or above 0x80 that is
//   not part of a well-formed UTF-8 character (or that encodes one of the C1
//   controls U+0080..U+009F)   \xHH (two hex digits, lower case)
// so output never carries a control character to a terminal, readable UTF-8
// stays readable, and every byte string reads back unchanged. When reading,
// the same escapes are accepted (hex digits in either case), any other byte
// is taken as it is, and a backslash followed by anything else is an error.
//
// Base64 form: standard alphabet with "=" padding (RFC 4648); the empty
// string is empty.
//
// Hex form: two hex digits a byte, lower case when written, either case
// when read; the empty string is empty.
//
// A pair is one line: the key, one tab, the value. Since tabs and newlines
// inside either are escaped (and base64 and hex have neither), the first tab of a
// line ends the key and the value runs to the end of the line.
#ifndef TOOLS_SSTABLE_TEXT_FORMAT_H_
#define TOOLS_SSTABLE_TEXT_FORMAT_H_

#include <string>

#include "base/string_piece.h"

namespace sstable_tool {

enum class Format {
  kText,
  kBase64,
  kHex,
};

// "text", "base64" or "hex"; false for anything else.
bool ParseFormat(const std::string& name, Format* format);

// Appends |bytes| in the text form to |*out|.
void AppendEscaped(const base::StringPiece& bytes, std::string* out);
// The same, but backslashes stay as they are: for messages meant to be read
// rather than decoded, which must still keep to one line and carry no
// control characters.
void AppendPrintable(const base::StringPiece& bytes, std::string* out);
// Decodes the text form |text| into |*out| (replacing it). False, with
// |*error| saying what and where, for a malformed escape.
bool Unescape(const base::StringPiece& text, std::string* out, std::string* error);

// Appends |bytes| in base64 to |*out|.
void AppendBase64(const base::StringPiece& bytes, std::string* out);
// Decodes base64 |text| into |*out| (replacing it). False, with |*error|
// set, for a character outside the alphabet, a length that is not a
// multiple of four, or misplaced padding.
bool DecodeBase64(const base::StringPiece& text, std::string* out, std::string* error);

// Appends |bytes| in the hex form to |*out|.
void AppendHex(const base::StringPiece& bytes, std::string* out);
// Decodes hex |text| into |*out| (replacing it). False, with |*error| set,
// for a character that is no hex digit or an odd number of digits.
bool DecodeHex(const base::StringPiece& text, std::string* out, std::string* error);

// The forms above, chosen by |format|.
void AppendField(Format format, const base::StringPiece& bytes, std::string* out);
bool DecodeField(Format format, const base::StringPiece& text, std::string* out,
                 std::string* error);

// Splits |line| (without its newline) at its first tab and decodes both
// halves. False, with |*error| set, for a line without a tab or with a
// malformed field.
bool ParsePairLine(Format format, const base::StringPiece& line, std::string* key,
                   std::string* value, std::string* error);

// Appends key, tab, value, newline.
void AppendPairLine(Format format, const base::StringPiece& key, const base::StringPiece& value,
                    std::string* out);

}  // namespace sstable_tool

#endif  // TOOLS_SSTABLE_TEXT_FORMAT_H_
