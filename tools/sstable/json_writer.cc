/*
 * Streams one JSON text straight into a caller's string, without building a tree. Values pass
 * through BeforeValue, which uses the stack of open containers to place commas and check nesting;
 * Key does the same for member names. A call that does not fit the current state stops at a CHECK
 * rather than writing malformed JSON. The text is complete once each Begin call has its End.
 * IsValidUtf8 and AppendJsonString share one decoder, so a string the first accepts is written by
 * the second without replacement characters.
 */
#include "tools/sstable/json_writer.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <limits>

#include "base/logging.h"
#include "base/utf_string_conversions.h"
#include "tools/sstable/text_format.h"

namespace sstable_tool {

namespace {

const char kHexDigits[] = "0123456789abcdef";

// The length of the well-formed character at |text|[|i|] (the decoder
// consumes one maximal ill-formed subpart when there is none), and whether
// there is one.
bool NextCharacter(const base::StringPiece& text, size_t i, size_t* length,
                   uint32_t* code_point) {
  // The decoder leaves |index| on the last byte it consumed, not past it, hence the + 1 below: a
  // three-byte character at 5 ends with index 7, and 7 + 1 - 5 = 3.
  int32_t index = static_cast<int32_t>(i);
  const bool valid = base::ReadUnicodeCharacter(text.data(), static_cast<int32_t>(text.size()),
                                                &index, code_point);
  *length = static_cast<size_t>(index) + 1 - i;
  return valid;
}

// Characters that JSON allows raw but that are escaped all the same: DEL
// and the C1 controls, which terminals act on, and the line and paragraph
// separators, at which many line readers (Python's splitlines, older
// JavaScript) break a line of JSON.
bool NeedsEscape(uint32_t code_point) {
  return (code_point >= 0x7f && code_point <= 0x9f) || code_point == 0x2028 ||
         code_point == 0x2029;
}

// The decoder counts in 32-bit indexes.
bool TooLongToDecode(const base::StringPiece& text) {
  return text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max());
}

}  // namespace

// Input too long for the decoder counts as invalid, even if it is all ASCII, which makes Bytes
// fall back to base64.
bool IsValidUtf8(const base::StringPiece& bytes) {
  if (TooLongToDecode(bytes)) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  while (i < bytes.size()) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t code_point;
    if (!NextCharacter(bytes, i, &length, &code_point)) return false;
    i += length;
  }
  return true;
}

// Bytes that need no change are copied in runs: |i| moves ahead while |run_start| waits, and the
// run is flushed only when something must be escaped or replaced, and once more at the end.
void AppendJsonString(const base::StringPiece& text, std::string* out) {
  const bool decodable = !TooLongToDecode(text);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  out->push_back('"');
  size_t run_start = 0;  // start of the bytes copied as they are
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x7f) {
      ++i;
      continue;
    }
    size_t length = 1;
    uint32_t code_point = c;
    // Bytes from 0x80 up stay invalid when the text is too long to decode, so each is replaced
    // singly with |length| 1.
    bool valid = c < 0x80;
    if (c >= 0x80 && decodable) {
      valid = NextCharacter(text, i, &length, &code_point);
      if (valid && !NeedsEscape(code_point)) {
        i += length;
        continue;
      }
    }
    out->append(text.data() + run_start, i - run_start);
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        if (valid) {
          const char escape[6] = {'\\',
                                  'u',
                                  kHexDigits[(code_point >> 12) & 15],
                                  kHexDigits[(code_point >> 8) & 15],
                                  kHexDigits[(code_point >> 4) & 15],
                                  kHexDigits[code_point & 15]};
          out->append(escape, 6);
        } else {
          out->append("\xef\xbf\xbd");  // U+FFFD for an ill-formed subpart
        }
    }
    i += length;
    run_start = i;
  }
  out->append(text.data() + run_start, text.size() - run_start);
  out->push_back('"');
}

JsonWriter::JsonWriter(std::string* out) : out_(out), after_key_(false), wrote_value_(false) {}

// Must run before any byte of a value is written. In an array the first value only clears |empty|,
// and later ones get a comma; in an object Key has already written the comma, so this just uses up
// the pending name.
void JsonWriter::BeforeValue() {
  if (open_.empty()) {
    CHECK(!wrote_value_) << "a JSON text holds one value";
    wrote_value_ = true;
    return;
  }
  Open& open = open_.back();
  if (open.container == kObject) {
    CHECK(after_key_) << "a member of a JSON object needs its name first";
    after_key_ = false;
    return;
  }
  if (!open.empty) out_->push_back(',');
  open.empty = false;
}

void JsonWriter::BeginObject() {
  // Comes before the push because it concerns the enclosing container, not the new one.
  BeforeValue();
  out_->push_back('{');
  open_.push_back(Open{kObject, true});
}

void JsonWriter::EndObject() {
  // A pending name here would leave a member without its value.
  CHECK(!open_.empty() && open_.back().container == kObject && !after_key_);
  open_.pop_back();
  out_->push_back('}');
}

void JsonWriter::BeginArray() {
  BeforeValue();
  out_->push_back('[');
  open_.push_back(Open{kArray, true});
}

void JsonWriter::EndArray() {
  CHECK(!open_.empty() && open_.back().container == kArray);
  open_.pop_back();
  out_->push_back(']');
}

void JsonWriter::Key(const base::StringPiece& name) {
  CHECK(!open_.empty() && open_.back().container == kObject && !after_key_);
  Open& open = open_.back();
  if (!open.empty) out_->push_back(',');
  open.empty = false;
  AppendJsonString(name, out_);
  out_->push_back(':');
  after_key_ = true;
}

void JsonWriter::String(const base::StringPiece& text) {
  BeforeValue();
  AppendJsonString(text, out_);
}

void JsonWriter::Int(int64_t value) {
  BeforeValue();
  out_->append(std::to_string(value));
}

void JsonWriter::Double(double value) {
  BeforeValue();
  // JSON has no form for NaN or infinity.
  if (!isfinite(value)) {
    out_->append("null");
    return;
  }
  char text[32];
  snprintf(text, sizeof(text), "%.15g", value);
  // Fifteen digits keep 0.1 short; if they don't read back to the same double, seventeen do. The
  // longest such text, about 24 characters, fits the buffer.
  if (strtod(text, NULL) != value) snprintf(text, sizeof(text), "%.17g", value);
  out_->append(text);
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_->append(value ? "true" : "false");
}

void JsonWriter::Null() {
  BeforeValue();
  out_->append("null");
}

void JsonWriter::Bytes(const base::StringPiece& name, const base::StringPiece& bytes) {
  const bool utf8 = IsValidUtf8(bytes);
  Key(name);
  // Called directly because the value is written by hand below; without it the name would still be
  // pending and the next Key would fail its CHECK.
  BeforeValue();
  if (utf8) {
    AppendJsonString(bytes, out_);
  } else {
    out_->push_back('"');
    AppendBase64(bytes, out_);
    out_->push_back('"');
  }
  Key(name.as_string() + "_encoding");
  String(utf8 ? "utf-8" : "base64");
}

}  // namespace sstable_tool
