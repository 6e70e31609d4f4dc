/*
 * Converts raw byte strings to and from three printable forms (escaped text, base64 and hex) and
 * builds or splits lines holding a key, a tab and a value. The line functions pass each half to a
 * dispatcher that picks the codec for the format. No encoded form contains a raw tab or newline,
 * so the first tab in a built line is always the separator. Encoders append to their output, while
 * decoders replace it, and on failure return false with a message in *error and possibly partial
 * output.
 */
#include "tools/sstable/text_format.h"

#include <stdint.h>
#include <string.h>

#include "base/string_util.h"

namespace sstable_tool {

namespace {

const char kHexDigits[] = "0123456789abcdef";

const char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The length of the well-formed UTF-8 character of two or more bytes that
// starts at |p| (|left| bytes available), or 0 when there is none there. C1
// controls (U+0080..U+009F, C2 80..C2 9F) count as not well-formed: written
// raw, some terminals act on them.
size_t Utf8SequenceLength(const unsigned char* p, size_t left) {
  const unsigned char b0 = p[0];
  size_t length;
  // Only the second byte's range depends on the lead byte; later bytes always span 80..BF.
  unsigned char low = 0x80, high = 0xbf;  // range of the second byte
  // Leads C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    length = 2;
    if (b0 == 0xc2) low = 0xa0;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    length = 3;
    // E0 followed by less than A0 would be an overlong form of a character below U+0800.
    if (b0 == 0xe0) low = 0xa0;
    if (b0 == 0xed) high = 0x9f;  // no surrogates
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    length = 4;
    // F0 followed by less than 90 would be an overlong form of a character below U+10000.
    if (b0 == 0xf0) low = 0x90;
    if (b0 == 0xf4) high = 0x8f;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (left < length) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (p[i] < 0x80 || p[i] > 0xbf) return 0;
  }
  return length;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Inverse of kBase64Alphabet, so the two must change together. '=' gives -1 here, and DecodeBase64
// handles padding itself.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Matching is exact and case-sensitive; *format is left untouched when the name is unknown.
bool ParseFormat(const std::string& name, Format* format) {
  if (name == "text") {
    *format = Format::kText;
    return true;
  }
  if (name == "base64") {
    *format = Format::kBase64;
    return true;
  }
  if (name == "hex") {
    *format = Format::kHex;
    return true;
  }
  return false;
}

namespace {

// Gathers bytes that need no change into a run and copies the run in one append when an escape
// interrupts it. The bytes must not lie inside *out, which may reallocate as it grows.
void Escape(const base::StringPiece& bytes, bool escape_backslash, std::string* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  size_t run_start = 0;  // start of the bytes copied as they are
  size_t i = 0;
  while (i < size) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c < 0x7f && (c != '\\' || !escape_backslash)) {
      ++i;
      continue;
    }
    // A well-formed character joins the run whole. Otherwise only its first byte is escaped and
    // scanning resumes at the next one, so C2 85 comes out as \xc2\x85.
    if (c >= 0x80) {
      const size_t length = Utf8SequenceLength(p + i, size - i);
      if (length > 0) {
        i += length;
        continue;
      }
    }
    // Flush the run before writing the escape to keep the output in order; it is empty when two
    // escapes are adjacent.
    out->append(bytes.data() + run_start, i - run_start);
    switch (c) {
      case '\t':
        out->append("\\t", 2);
        break;
      case '\n':
        out->append("\\n", 2);
        break;
      case '\r':
        out->append("\\r", 2);
        break;
      // Reached only when escape_backslash is set, since otherwise the test above keeps the
      // backslash in the run.
      case '\\':
        out->append("\\\\", 2);
        break;
      default: {
        const char escape[4] = {'\\', 'x', kHexDigits[c >> 4], kHexDigits[c & 15]};
        out->append(escape, 4);
      }
    }
    ++i;
    run_start = i;
  }
  // Whatever follows the last escape is still pending here; with no escapes this copies the entire
  // input.
  out->append(bytes.data() + run_start, size - run_start);
}

}  // namespace

void AppendEscaped(const base::StringPiece& bytes, std::string* out) { Escape(bytes, true, out); }

// For display only: backslashes stay single, so a newline and a literal backslash followed by n
// look the same and Unescape cannot tell them apart.
void AppendPrintable(const base::StringPiece& bytes, std::string* out) {
  Escape(bytes, false, out);
}

// Accepts more than AppendEscaped writes: unescaped bytes of any value pass through, and hex
// digits may be upper case. Columns in errors count from 1 and point at the backslash. The text
// must not lie inside *out, which is overwritten while the text is still being read.
bool Unescape(const base::StringPiece& text, std::string* out, std::string* error) {
  const char* p = text.data();
  const size_t size = text.size();
  // The size test keeps memchr from being handed the null pointer an empty piece may hold.
  const void* first = size == 0 ? NULL : memchr(p, '\\', size);
  if (first == NULL) {
    out->assign(p, size);
    return true;
  }
  out->clear();
  size_t i = static_cast<const char*>(first) - p;
  out->append(p, i);
  while (i < size) {
    const char c = p[i];
    if (c != '\\') {
      out->push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= size) {
      *error = base::StringPrintf("backslash at the end (column %zu)", i + 1);
      return false;
    }
    switch (p[i + 1]) {
      case 't':
        out->push_back('\t');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case '\\':
        out->push_back('\\');
        break;
      case 'x': {
        // A digit beyond the end counts as invalid, so a truncated escape such as \x4 takes the
        // same error path as \xzz.
        const int high = i + 2 < size ? HexValue(p[i + 2]) : -1;
        const int low = i + 3 < size ? HexValue(p[i + 3]) : -1;
        if (high < 0 || low < 0) {
          *error = base::StringPrintf("\\x not followed by two hex digits (column %zu)", i + 1);
          return false;
        }
        out->push_back(static_cast<char>(high << 4 | low));
        // This escape is four characters long, so it skips the two-character step after the
        // switch.
        i += 4;
        continue;
      }
      default:
        *error = base::StringPrintf("unknown escape \\%c (column %zu); a literal backslash is \\\\",
                                    p[i + 1], i + 1);
        return false;
    }
    i += 2;
  }
  return true;
}

void AppendBase64(const base::StringPiece& bytes, std::string* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  const size_t start = out->size();
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  // Sizing up front lets the loop write through a plain pointer.
  out->resize(start + (size + 2) / 3 * 4);
  char* o = &(*out)[start];
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = p[i] << 16 | p[i + 1] << 8 | p[i + 2];
    *o++ = kBase64Alphabet[v >> 18];
    *o++ = kBase64Alphabet[(v >> 12) & 63];
    *o++ = kBase64Alphabet[(v >> 6) & 63];
    *o++ = kBase64Alphabet[v & 63];
  }
  // One or two bytes remain, and zero bits fill the gap. The single byte 4D gives v = 4D0000,
  // whose top sextets are 19 and 16, hence TQ==.
  if (i < size) {
    const uint32_t v = p[i] << 16 | (i + 1 < size ? p[i + 1] << 8 : 0);
    *o++ = kBase64Alphabet[v >> 18];
    *o++ = kBase64Alphabet[(v >> 12) & 63];
    *o++ = i + 1 < size ? kBase64Alphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
}

bool DecodeBase64(const base::StringPiece& text, std::string* out, std::string* error) {
  const size_t size = text.size();
  out->clear();
  if (size % 4 != 0) {
    *error = base::StringPrintf("base64 text of %zu characters, not a multiple of 4", size);
    return false;
  }
  // An upper bound, as padding can make the result one or two bytes shorter.
  out->reserve(size / 4 * 3);
  for (size_t i = 0; i < size; i += 4) {
    const bool last = i + 4 == size;
    int padding = 0;
    uint32_t v = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      int d = Base64Value(c);
      // Padding is accepted only in the final group, as its last character or its last two. It
      // adds zero bits to keep the others aligned: TQ== rebuilds 4D0000, and two pads leave just
      // the byte 4D.
      if (c == '=' && last && j >= 2 && (j == 3 || text[i + 3] == '=')) {
        ++padding;
        d = 0;
      } else if (d < 0 || padding > 0) {
        *error = base::StringPrintf("bad base64 character at column %zu", i + j + 1);
        return false;
      }
      v = v << 6 | d;
    }
    out->push_back(static_cast<char>(v >> 16));
    if (padding < 2) out->push_back(static_cast<char>(v >> 8));
    if (padding < 1) out->push_back(static_cast<char>(v));
  }
  return true;
}

void AppendHex(const base::StringPiece& bytes, std::string* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t start = out->size();
  out->resize(start + 2 * bytes.size());
  char* o = &(*out)[start];
  for (size_t i = 0; i < bytes.size(); ++i) {
    *o++ = kHexDigits[p[i] >> 4];
    *o++ = kHexDigits[p[i] & 15];
  }
}

bool DecodeHex(const base::StringPiece& text, std::string* out, std::string* error) {
  out->clear();
  if (text.size() % 2 != 0) {
    *error = base::StringPrintf("hex text of %zu digits, not an even number", text.size());
    return false;
  }
  out->reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    // The reported column is that of the first bad digit: "4g" fails at column 2.
    if (high < 0 || low < 0) {
      *error = base::StringPrintf("not a hex digit at column %zu", i + (high < 0 ? 1 : 2));
      return false;
    }
    out->push_back(static_cast<char>(high << 4 | low));
  }
  return true;
}

void AppendField(Format format, const base::StringPiece& bytes, std::string* out) {
  switch (format) {
    case Format::kBase64:
      AppendBase64(bytes, out);
      break;
    case Format::kHex:
      AppendHex(bytes, out);
      break;
    case Format::kText:
      AppendEscaped(bytes, out);
      break;
  }
}

bool DecodeField(Format format, const base::StringPiece& text, std::string* out,
                 std::string* error) {
  switch (format) {
    case Format::kBase64:
      return DecodeBase64(text, out, error);
    case Format::kHex:
      return DecodeHex(text, out, error);
    // Text leaves the switch for the shared return below, which also takes any value that matches
    // no case.
    case Format::kText:
      break;
  }
  return Unescape(text, out, error);
}

// Expects the line without its trailing newline, which would otherwise become part of the value in
// text format or an error in the others. If the value fails to decode, *key has already been
// overwritten.
bool ParsePairLine(Format format, const base::StringPiece& line, std::string* key,
                   std::string* value, std::string* error) {
  const void* tab = line.empty() ? NULL : memchr(line.data(), '\t', line.size());
  if (tab == NULL) {
    *error = "no tab between key and value";
    return false;
  }
  const size_t key_length = static_cast<const char*>(tab) - line.data();
  if (!DecodeField(format, base::StringPiece(line.data(), key_length), key, error)) {
    *error = "key: " + *error;
    return false;
  }
  // Later tabs stay in the value: text format keeps them, base64 and hex reject them. Columns in
  // value errors count from the start of the value, not of the line.
  const base::StringPiece value_text(line.data() + key_length + 1, line.size() - key_length - 1);
  if (!DecodeField(format, value_text, value, error)) {
    *error = "value: " + *error;
    return false;
  }
  return true;
}

void AppendPairLine(Format format, const base::StringPiece& key, const base::StringPiece& value,
                    std::string* out) {
  AppendField(format, key, out);
  out->push_back('\t');
  AppendField(format, value, out);
  out->push_back('\n');
}

}  // namespace sstable_tool
