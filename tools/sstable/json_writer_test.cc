/*
 * Checks the JSON text and the UTF-8 verdicts against literal expected values. A free-function
 * half feeds byte strings to AppendJsonString and IsValidUtf8. The other half drives a JsonWriter
 * through call sequences and compares the accumulated string, so separators and member order count
 * as much as values. Doubles are also parsed back, and wrong call orders must end the process.
 */
#include "tools/sstable/json_writer.h"

#include <math.h>
#include <stdlib.h>

#include <limits>
#include <string>

#include "gtest/gtest.h"

namespace sstable_tool {
namespace {

std::string Quoted(const std::string& text) {
  std::string out;
  AppendJsonString(text, &out);
  return out;
}

TEST(JsonWriterTest, StringsEscapeQuotesBackslashesAndControlsOnly) {
  // Inputs with a NUL byte pass an explicit length, because construction from a plain literal
  // stops at the first NUL. "a\xff" "b" is split because a hex escape would otherwise take the b
  // as another digit. Some inputs sit just past an escaped range: U+00A0 follows the C1 controls
  // and U+202A follows U+2029, and both must come out unescaped.
  struct Case {
    std::string text;
    std::string json;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"say \"hi\" \\ there/", "\"say \\\"hi\\\" \\\\ there/\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      // DEL, the C1 controls and the line and paragraph separators are
      // escaped too: terminals act on the first, line readers break at the
      // others.
      {"\x7f\xc2\x85\xc2\x9f\xc2\xa0", "\"\\u007f\\u0085\\u009f\xc2\xa0\""},
      {"\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaa", "\"\\u2028\\u2029\xe2\x80\xaa\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Ill-formed bytes become U+FFFD, one per maximal ill-formed subpart.
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
      {"\xe2\x82", "\"\xef\xbf\xbd\""},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.json, Quoted(c.text)) << c.text;
}

TEST(JsonWriterTest, Utf8ValidationFollowsTheUnicodeDefinition) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {std::string("a\0b", 3), true},
      {"\xc3\xa9", true},
      {"\xef\xbf\xbe", true},          // U+FFFE, a noncharacter but well-formed
      {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
      {"\xc3", false},                 // truncated
      {"\x80", false},                 // lone continuation byte
      {"\xc0\x80", false},             // overlong NUL
      {"\xe0\x80\xaf", false},         // overlong
      {"\xed\xa0\x80", false},         // surrogate U+D800
      {"\xf4\x90\x80\x80", false},     // above U+10FFFF
      {"ok\xff", false},
  };
  // The failure message goes through Quoted because several inputs are not printable text.
  for (const Case& c : cases) EXPECT_EQ(c.valid, IsValidUtf8(c.bytes)) << Quoted(c.bytes);
}

TEST(JsonWriterTest, BytesSayTheirEncoding) {
  std::string out;
  JsonWriter json(&out);
  json.BeginObject();
  json.Bytes("key", "caf\xc3\xa9");
  // The bytes ff 00 fe split into the six-bit groups 63, 48, 3 and 62, which base64 writes as
  // "/wD+".
  json.Bytes("value", std::string("\xff\x00\xfe", 3));
  json.Bytes("empty", "");
  json.EndObject();
  EXPECT_TRUE(json.complete());
  EXPECT_EQ(
      "{\"key\":\"caf\xc3\xa9\",\"key_encoding\":\"utf-8\","
      "\"value\":\"/wD+\",\"value_encoding\":\"base64\","
      "\"empty\":\"\",\"empty_encoding\":\"utf-8\"}",
      out);
}

TEST(JsonWriterTest, ContainersSeparateTheirMembers) {
  std::string out;
  JsonWriter json(&out);
  json.BeginObject();
  json.Key("n");
  // The smallest int64_t is built by subtraction because 9223372036854775808 does not fit in a
  // long long literal.
  json.Int(-9223372036854775807LL - 1);
  json.Key("list");
  json.BeginArray();
  json.Bool(true);
  json.Null();
  json.BeginObject();
  json.EndObject();
  json.BeginArray();
  json.EndArray();
  json.String("x");
  json.EndArray();
  EXPECT_FALSE(json.complete());
  // The caller may take the text written so far at any point.
  std::string first = out;
  // The comma before "ok" must come from the writer's own state, since the text that would show an
  // earlier member is gone.
  out.clear();
  json.Key("ok");
  json.Bool(false);
  json.EndObject();
  EXPECT_TRUE(json.complete());
  EXPECT_EQ("{\"n\":-9223372036854775808,\"list\":[true,null,{},[],\"x\"],\"ok\":false}",
            first + out);
}

TEST(JsonWriterTest, DoublesReadBackExactlyAndNonFiniteIsNull) {
  // 5e-324 is the smallest positive double. The last value lies above 2^53, where doubles are 16
  // apart, so it is stored as 123456789012345680.
  const double values[] = {0, 0.1, 1.0 / 3, 2.5, -1e300, 5e-324, 123456789012345678.0};
  for (double value : values) {
    std::string out;
    JsonWriter json(&out);
    json.Double(value);
    EXPECT_EQ(value, strtod(out.c_str(), NULL)) << out;
    // find_first_of matches either letter alone; a finite number needs only digits, signs, a point
    // and an e.
    EXPECT_EQ(std::string::npos, out.find_first_of("in")) << out;  // no inf, nan
  }
  std::string out;
  JsonWriter json(&out);
  json.BeginArray();
  // Exact text is compared here because the round trip above would also accept
  // 0.10000000000000001.
  json.Double(0.1);
  json.Double(std::numeric_limits<double>::infinity());
  json.Double(NAN);
  json.EndArray();
  EXPECT_EQ("[0.1,null,null]", out);
}

TEST(JsonWriterDeathTest, MisuseIsAFailedCheck) {
  EXPECT_DEATH(
      {
        std::string out;
        JsonWriter json(&out);
        json.BeginObject();
        json.Int(1);
      },
      "Check failed: ");
  // The End call must match the kind of the innermost container, not just find one open.
  EXPECT_DEATH(
      {
        std::string out;
        JsonWriter json(&out);
        json.BeginArray();
        json.EndObject();
      },
      "Check failed: ");
}

}  // namespace
}  // namespace sstable_tool
