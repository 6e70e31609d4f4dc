#include "file/sstable/internal/key_order.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace file {
namespace sstable {
namespace {

// What the order must be: std::string compares as memcmp does (unsigned
// bytes), then by length.
bool Expected(const std::string& a, const std::string& b) { return a < b; }

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

TEST(KeyOrderTest, Cases) {
  const std::string k16 = "key-000000000016";
  const std::string long40(40, 'k');
  struct Case {
    std::string a;
    std::string b;
  } cases[] = {
      {"", ""},
      {"", "a"},
      {"a", "b"},
      {"abc", "abcd"},                       // a proper prefix first
      {"abcdefgh", "abcdefgi"},              // last byte of the first word
      {"abcdefghi", "abcdefgha"},            // first byte past it
      {k16, "key-000000000017"},             // second word decides
      {k16, "key-000000000016\x01"},         // equal words, then length
      {k16, k16},
      {Bytes({0x7f}), Bytes({0x80})},        // bytes compare unsigned
      {Bytes({0x01, 0xff}), Bytes({0x02, 0x00})},
      {std::string(8, '\xff') + "a", std::string(8, '\xff') + "\x80"},
      {long40, long40 + "x"},                // past the inline length
      {long40 + "a", long40 + "\xe0"},
      {long40.substr(0, 31) + "b", long40},  // 32 bytes, then memcmp's side
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Expected(c.a, c.b), KeyLess(c.a, c.b)) << "'" << c.a << "' < '" << c.b << "'";
    EXPECT_EQ(Expected(c.b, c.a), KeyLess(c.b, c.a)) << "'" << c.b << "' < '" << c.a << "'";
  }
}

// Keys of every length around the word and inline limits from bytes that
// catch signed compares and word-order mistakes, against the expected order.
TEST(KeyOrderTest, AgreesWithMemcmpOrder) {
  const char alphabet[] = {'\x00', '\x01', '\x7f', '\x80', '\xff', 'a'};
  uint64_t x = 12345;
  auto next = [&x]() {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>(x >> 33);
  };
  std::vector<std::string> keys;
  for (int i = 0; i < 600; ++i) {
    std::string key(next() % 42, 'a');
    // Mostly equal bytes, so that keys share long prefixes.
    for (char& c : key) c = next() % 4 == 0 ? alphabet[next() % sizeof(alphabet)] : 'a';
    keys.push_back(key);
  }
  for (const std::string& a : keys) {
    for (const std::string& b : keys) {
      ASSERT_EQ(Expected(a, b), KeyLess(a, b)) << a.size() << " and " << b.size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace sstable
}  // namespace file
