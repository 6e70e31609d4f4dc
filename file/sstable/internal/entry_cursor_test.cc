#include "file/sstable/internal/entry_cursor.h"

#include <string>
#include <utility>
#include <vector>

#include "file/sstable/internal/sstable_internal.h"
#include "gtest/gtest.h"
#include "testing/sstable_test_util.h"

namespace file {
namespace sstable {
namespace {

typedef std::vector<std::pair<std::string, std::string> > Pairs;

using sstable_test::PlainBlock;

// Everything a cursor yields from |plain|; |*error| is why it stopped
// early, empty when it reached the end.
Pairs Walk(const std::string& plain, std::string* error) {
  EntryCursor cursor;
  Pairs seen;
  error->clear();
  if (!cursor.Reset(plain, error)) return seen;
  base::StringPiece key;
  base::StringPiece value;
  while (!cursor.AtEnd()) {
    if (!cursor.Step(&key, &value)) {
      *error = cursor.Error();
      break;
    }
    seen.emplace_back(key.as_string(), value.as_string());
  }
  return seen;
}

const Pairs& ThreeEntries() {
  static const Pairs pairs = {{"a", "1"}, {"", "x"}, {"key", std::string(300, 'v')}};
  return pairs;
}

TEST(EntryCursorTest, WalksEveryEntryInPlace) {
  const std::string plain = PlainBlock(ThreeEntries());
  EntryCursor cursor;
  std::string error;
  ASSERT_TRUE(cursor.Reset(plain, &error));
  base::StringPiece key;
  base::StringPiece value;
  for (const auto& expected : ThreeEntries()) {
    ASSERT_FALSE(cursor.AtEnd());
    ASSERT_TRUE(cursor.Step(&key, &value));
    EXPECT_EQ(expected.first, key.as_string());
    EXPECT_EQ(expected.second, value.as_string());
    // Views of the walked bytes, not copies.
    EXPECT_TRUE(key.data() >= plain.data() && key.data() <= plain.data() + plain.size());
  }
  EXPECT_TRUE(cursor.AtEnd());
  // Back to the start of the same bytes.
  cursor.Rewind();
  ASSERT_TRUE(cursor.Step(&key, &value));
  EXPECT_EQ("a", key.as_string());
  cursor.Clear();
  EXPECT_TRUE(cursor.AtEnd());
  EXPECT_FALSE(cursor.Step(&key, &value));
}

// Blocks without entries, a missing magic, and lengths that run past the
// block: every entry before the damage is yielded, then the reason a decode
// of the whole block gives.
TEST(EntryCursorTest, StopsAtDamageWithTheDecodersReason) {
  const std::string good = PlainBlock(ThreeEntries());
  const size_t third = BlockInfo::kMagicSize + (8 + 1 + 1) + (8 + 0 + 1);  // the third entry
  std::string negative = good;
  negative[third] = '\x80';  // a negative key length
  std::string long_value = good;
  long_value[third + 4 + 2] = '\x02';  // value length 300 + 256
  struct Case {
    const char* name;
    std::string plain;
    size_t yielded;
  } cases[] = {
      {"empty", "", 0},
      {"magic only", good.substr(0, BlockInfo::kMagicSize), 0},
      {"whole", good, 3},
      {"bad magic", "XATABLK*" + good.substr(BlockInfo::kMagicSize), 0},
      {"lengths cut", good.substr(0, third + 5), 2},
      {"value cut", good.substr(0, good.size() - 1), 2},
      {"negative length", negative, 2},
      {"value too long", long_value, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const Pairs seen = Walk(c.plain, &error);
    EXPECT_EQ(Pairs(ThreeEntries().begin(), ThreeEntries().begin() + c.yielded), seen);
    DataBlock decoder(Compression_Codec::kUnCompress);
    std::string stored = c.plain;
    std::string decode_error;
    const bool decoded = decoder.Decode(&stored, 0, &decode_error);
    EXPECT_EQ(decoded, error.empty()) << error;
    EXPECT_EQ(decode_error, error);
  }
}

// A refused step leaves the views and the position as they were.
TEST(EntryCursorTest, RefusedStepChangesNothing) {
  const std::string plain = PlainBlock(ThreeEntries());
  const std::string cut = plain.substr(0, plain.size() - 1);
  EntryCursor cursor;
  std::string error;
  ASSERT_TRUE(cursor.Reset(cut, &error));
  base::StringPiece key;
  base::StringPiece value;
  ASSERT_TRUE(cursor.Step(&key, &value));
  ASSERT_TRUE(cursor.Step(&key, &value));
  const base::StringPiece kept_key = key;
  const base::StringPiece kept_value = value;
  EXPECT_FALSE(cursor.Step(&key, &value));
  EXPECT_EQ(kept_key.data(), key.data());
  EXPECT_EQ(kept_value.data(), value.data());
  EXPECT_FALSE(cursor.AtEnd());
  const std::string first_error = cursor.Error();
  EXPECT_FALSE(cursor.Step(&key, &value));
  EXPECT_EQ(first_error, cursor.Error());
}

}  // namespace
}  // namespace sstable
}  // namespace file
