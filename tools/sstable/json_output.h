// The shapes of the sstable tool's JSON output (--format=json), and the
// lines that get and scan write in it. kJsonSchema describes every shape;
// `sstable help` and the man page print it, so the text users read is the
// one the code is held to.
//
// Byte strings (keys, values, metadata, first keys) appear as a member and
// its "_encoding" member (JsonWriter::Bytes): a JSON string when they are
// valid UTF-8, else base64.
#ifndef TOOLS_SSTABLE_JSON_OUTPUT_H_
#define TOOLS_SSTABLE_JSON_OUTPUT_H_

#include <string>

#include "base/string_piece.h"

namespace sstable_tool {

extern const char kJsonSchema[];

// Appends one scan line: {"key", "key_encoding"[, "value", "value_encoding"]}
// and a newline; the value only when |with_value|.
void AppendEntryJson(const base::StringPiece& key, const base::StringPiece& value,
                     bool with_value, std::string* out);

// Appends one get line and a newline: {"key", "key_encoding", "found": true,
// "value", "value_encoding"} for a key found (|value| not null), else
// {"key", "key_encoding", "found": false} and, when the lookup failed
// rather than missed, "error": |error|.
void AppendLookupJson(const base::StringPiece& key, const std::string* value,
                      const std::string& error, std::string* out);

}  // namespace sstable_tool

#endif  // TOOLS_SSTABLE_JSON_OUTPUT_H_
