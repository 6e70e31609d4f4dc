#include "file/sstable/internal/snappy_block_search.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "file/sstable/internal/sstable_internal.h"
#include "gtest/gtest.h"
#include "testing/sstable_test_util.h"
#include "util/compression/snappy_compression.h"

namespace file {
namespace sstable {
namespace {

using sstable_test::PlainBlock;

std::string Snappy(const std::string& plain) {
  util::SnappyCompression snappy;
  std::string out;
  EXPECT_TRUE(snappy.Compress(plain, &out));
  return out;
}

// Blocks of sorted and unsorted keys, empty keys and values, values long
// enough for every literal length, an empty block, and damaged ones: the
// search answers every key as DataBlock::Search does on the whole
// uncompressed form, failing where it fails.
TEST(SnappyBlockSearchTest, AnswersAsTheWholeBlockSearch) {
  std::mt19937 random(11);
  auto noise = [&random](size_t size) {
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>('a' + random() % 4);
    return s;
  };
  std::vector<std::pair<std::string, std::string> > sorted;
  for (int i = 0; i < 200; ++i) {
    sorted.push_back({"key" + std::to_string(1000 + i * 3), noise(i % 7 == 0 ? 400 : i % 40)});
  }
  sorted.insert(sorted.begin(), {"", ""});
  std::vector<std::pair<std::string, std::string> > unsorted = {
      {"m", "1"}, {"c", "2"}, {"x", ""}, {"a", "4"}, {"m", "5"}};
  const std::string whole = PlainBlock(sorted);
  struct Case {
    const char* name;
    std::string plain;
    bool damaged;  // some key's search meets the damage
  } cases[] = {
      {"sorted", whole, false},
      {"unsorted", PlainBlock(unsorted), false},
      {"no entries", "", false},
      {"magic only", PlainBlock({}), false},
      {"bad magic", "DATABLK-" + whole.substr(8), true},
      {"last entry cut", whole.substr(0, whole.size() - 3), true},
      {"cut in a length", whole.substr(0, 8 + 5), true},
  };
  std::vector<std::string> sought = {"", "a", "b", "key", "key1000", "key1001", "key1597",
                                     "key1598", "m", "n", "x", "z", "\xff"};
  for (const auto& kv : sorted) sought.push_back(kv.first);
  // Each key alone, then all of them in ascending order through one search.
  std::vector<std::string> ascending = sought;
  std::sort(ascending.begin(), ascending.end());
  for (const Case& c : cases) {
    for (bool one_pass : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (one_pass ? ", one pass" : ", alone"));
      const std::string stored = Snappy(c.plain);
      util::ByteBuffer out;
      SnappyBlockSearch search;
      std::string error;
      if (one_pass) {
        ASSERT_TRUE(search.Start(stored, &out, &error)) << error;
      }
      int failures = 0;
      for (const std::string& key : one_pass ? ascending : sought) {
        SCOPED_TRACE(key);
        bool expected_found = false;
        base::StringPiece expected_key, expected_value;
        std::string expected_error;
        const bool expected_ok = DataBlock::Search(c.plain, key, &expected_found, &expected_key,
                                                   &expected_value, &expected_error);
        if (!one_pass) {
          ASSERT_TRUE(search.Start(stored, &out, &error)) << error;
        }
        bool found = false;
        base::StringPiece entry_key, entry_value;
        const bool ok = search.Search(key, &found, &entry_key, &entry_value, &error);
        ASSERT_EQ(expected_ok, ok) << error;
        if (!ok) {
          EXPECT_FALSE(error.empty());
          ++failures;
          continue;
        }
        ASSERT_EQ(expected_found, found);
        if (found) {
          EXPECT_EQ(expected_key, entry_key);
          EXPECT_EQ(expected_value, entry_value);
        }
      }
      EXPECT_EQ(c.damaged, failures > 0);
    }
  }
}

// The point of the search: a key near the start of a large block leaves
// most of it compressed.
TEST(SnappyBlockSearchTest, DecodesOnlyUpToTheEntry) {
  std::vector<std::pair<std::string, std::string> > entries;
  for (int i = 0; i < 500; ++i) entries.push_back({"k" + std::to_string(10000 + i), "value"});
  const std::string stored = Snappy(PlainBlock(entries));
  util::ByteBuffer out;
  SnappyBlockSearch search;
  std::string error;
  ASSERT_TRUE(search.Start(stored, &out, &error));
  bool found = false;
  base::StringPiece entry_key, entry_value;
  ASSERT_TRUE(search.Search("k10002", &found, &entry_key, &entry_value, &error));
  EXPECT_TRUE(found);
  EXPECT_EQ("k10002", entry_key);
  EXPECT_LT(search.decoded(), search.total() / 10);
  // A later key goes on from there; the earlier answer's views stay.
  const base::StringPiece first = entry_key;
  ASSERT_TRUE(search.Search("k10400", &found, &entry_key, &entry_value, &error));
  EXPECT_EQ("k10400", entry_key);
  EXPECT_EQ("k10002", first);
  EXPECT_LT(search.decoded(), search.total());
}

}  // namespace
}  // namespace sstable
}  // namespace file
