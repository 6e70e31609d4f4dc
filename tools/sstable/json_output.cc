/*
 * Builds one-line JSON records for a table entry or a key lookup, and holds the text that
 * describes the JSON shapes. Both functions run a fresh JsonWriter over the caller's string and
 * only append, so records from successive calls collect in one buffer. The writer supplies commas,
 * quoting and the "_encoding" members, while the order of calls here fixes the order of members.
 * Nothing is kept between calls.
 */
#include "tools/sstable/json_output.h"

#include "tools/sstable/json_writer.h"

namespace sstable_tool {

// Adjacent literals join into one string with a newline after every line but the last, so the
// printer has to end the text. The rule for F at the top covers the later shapes too, which is why
// dump lists "key" and "value" without their "_encoding" members.
const char kJsonSchema[] =
    "With --format=json, get, scan and count write one JSON object a line, and\n"
    "dump, stats and verify one JSON document. A byte string F (a key, a value,\n"
    "a metadata item) comes as two members: \"F\", a string, and \"F_encoding\",\n"
    "\"utf-8\" when the bytes are valid UTF-8 and the string holds them, or\n"
    "\"base64\" when the string is their base64. KEY arguments and --start,\n"
    "--stop and --prefix are then read in the text form.\n"
    "  scan:   {\"key\", \"key_encoding\", \"value\", \"value_encoding\"} a line\n"
    "          (no value with --keys_only)\n"
    "  get:    {\"key\", \"key_encoding\", \"found\": true, \"value\", \"value_encoding\"}\n"
    "          or {\"key\", \"key_encoding\", \"found\": false[, \"error\"]} a KEY\n"
    "  count:  {\"entries\", \"source\": \"trailer\" or \"blocks\", \"tables\": [PATH...]}\n"
    "  dump:   {\"table\", \"file_size\", \"trailer\": {\"offset\", \"size\",\n"
    "          \"file_info_offset\", \"data_index_offset\", \"data_index_count\",\n"
    "          \"meta_index_offset\", \"meta_index_count\", \"total_uncompressed_bytes\",\n"
    "          \"entry_count\", \"codec\", \"codec_name\", \"version\"}, \"file_info\":\n"
    "          {\"offset\", \"size\", \"item_count\", \"avg_key_len\", \"avg_value_len\",\n"
    "          \"comparator\", \"last_key\", \"metadata\": [{\"key\", \"value\"}]},\n"
    "          \"data_index\": {\"offset\", \"size\", \"blocks\": [{\"block\", \"offset\",\n"
    "          \"stored\", \"uncompressed\", \"first_key\"}]}, \"meta_section\":\n"
    "          {\"offset\", \"size\", \"checksums\", \"sections\": [SECTION...]} or\n"
    "          null[, \"block_entries\":\n"
    "          [{\"block\", \"entries\": [{\"key\", \"value\"}]}] with --blocks]}\n"
    "  stats:  {\"tables\": [{\"table\", \"entries\", \"trailer_entries\", \"keys\" and\n"
    "          \"values\": {\"total\", \"average\", \"min\", \"max\"} (bytes; null\n"
    "          when there are none), \"blocks\": {\"count\", \"stored\": {\"total\",\n"
    "          \"average\", \"min\", \"max\"}, \"histogram\": [{\"min\", \"max\",\n"
    "          \"count\"}]}, \"codec\", \"uncompressed_bytes\", \"compression_ratio\"\n"
    "          (null without data), \"checksums\", \"sections\": [SECTION...],\n"
    "          \"stored_form_blocks\" (null for codec none), \"file\": {\"size\",\n"
    "          \"data\", \"file_info\", \"data_index\", \"meta\", \"trailer\"}}]}\n"
    "  SECTION: {\"name\", \"offset\", \"size\", \"known\"[, \"error\"]}, and for\n"
    "          entry-index \"interval\", \"indexed_entries\", \"slice_checksums\",\n"
    "          for key-filter.bloom512 \"keys\", \"bits_per_key\", \"probes\"\n"
    "  verify: {\"tables\": [{\"table\", \"ok\", \"problems\": [TEXT...], \"notes\":\n"
    "          [TEXT...]}], \"ok\"}\n"
    "Errors still go to standard error as one line, and set the exit code.";

// Key a with the single byte 0xff as value gives
// {"key":"a","key_encoding":"utf-8","value":"/w==","value_encoding":"base64"}.
void AppendEntryJson(const base::StringPiece& key, const base::StringPiece& value,
                     bool with_value, std::string* out) {
  // A writer accepts one top-level value, so each record needs its own.
  JsonWriter json(out);
  json.BeginObject();
  json.Bytes("key", key);
  if (with_value) json.Bytes("value", value);
  json.EndObject();
  // Newlines inside strings are escaped, so this is the only raw one and readers can split records
  // on it.
  out->push_back('\n');
}

// Null, not emptiness, marks a miss: a pointer to an empty string still gives "found":true and
// "value":"".
void AppendLookupJson(const base::StringPiece& key, const std::string* value,
                      const std::string& error, std::string* out) {
  JsonWriter json(out);
  json.BeginObject();
  json.Bytes("key", key);
  json.Key("found");
  json.Bool(value != NULL);
  if (value != NULL) json.Bytes("value", *value);
  // An empty |error| means a plain miss. The message goes through String, so it has no "_encoding"
  // member and ill-formed bytes in it become U+FFFD.
  if (value == NULL && !error.empty()) {
    json.Key("error");
    json.String(error);
  }
  json.EndObject();
  out->push_back('\n');
}

}  // namespace sstable_tool
