// Writes JSON (RFC 8259) into a string, for the tool's machine-readable
// output: objects, arrays, strings, numbers, booleans and null, compact, in
// the order the caller gives them.
//
//   std::string out;
//   JsonWriter json(&out);
//   json.BeginObject();
//   json.Bytes("key", key);   // "key": "...", "key_encoding": "utf-8"
//   json.Key("found");
//   json.Bool(true);
//   json.EndObject();
//
// Byte strings that may hold anything (keys, values, metadata) go through
// Bytes: valid UTF-8 is written as a JSON string, anything else as base64,
// and a second member says which, so every byte string reads back exactly.
// The writer keeps its state apart from the text: the caller may write out
// and clear |*out| between calls, which keeps a long document's memory
// bounded.
//
// Misuse (a value where a member name is due, an unbalanced End) is a
// programming error and a failed check. Not thread-safe.
#ifndef TOOLS_SSTABLE_JSON_WRITER_H_
#define TOOLS_SSTABLE_JSON_WRITER_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "base/string_piece.h"

namespace sstable_tool {

// Whether |bytes| is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF). Noncharacters such as U+FFFE are well-formed
// and allowed in JSON text, so they count as valid.
bool IsValidUtf8(const base::StringPiece& bytes);

// Appends |text| as a JSON string literal, quotes included: '"', '\' and
// the controls below U+0020 are escaped (\" \\ \b \f \n \r \t, else
// \u00XX), and so are DEL, the C1 controls and U+2028 and U+2029 (\uXXXX),
// so that the text is one line to every reader and safe on a terminal;
// other characters are written as they are. A byte that is not
// part of well-formed UTF-8 is written as U+FFFD: callers that must keep
// every byte use JsonWriter::Bytes.
void AppendJsonString(const base::StringPiece& text, std::string* out);

class JsonWriter {
 public:
  explicit JsonWriter(std::string* out);

  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();

  // The name of the next member of the open object.
  void Key(const base::StringPiece& name);

  // Values, as a member's value (after Key) or an array element.
  void String(const base::StringPiece& text);  // as AppendJsonString
  void Int(int64_t value);
  // Non-finite numbers have no JSON form and are written as null. Others
  // are written in the shortest form that reads back as the same double.
  void Double(double value);
  void Bool(bool value);
  void Null();

  // Two members of the open object: |name| with |bytes| as a string when
  // they are valid UTF-8, else in base64 (RFC 4648, with padding), and
  // |name| + "_encoding" with "utf-8" or "base64".
  void Bytes(const base::StringPiece& name, const base::StringPiece& bytes);

  // Whether every container begun has ended.
  bool complete() const { return open_.empty() && wrote_value_; }

 private:
  enum Container { kObject, kArray };
  struct Open {
    Container container;
    bool empty;
  };

  // Writes the separator a value needs where it stands.
  void BeforeValue();

  std::string* out_;
  std::vector<Open> open_;
  bool after_key_;    // a member name was written; its value is due
  bool wrote_value_;  // a top-level value was written
};

}  // namespace sstable_tool

#endif  // TOOLS_SSTABLE_JSON_WRITER_H_
