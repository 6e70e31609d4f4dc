#include "base/path.h"

#include "gtest/gtest.h"

namespace base {
namespace path {
namespace {

TEST(NormalizePathTest, CollapsesDoubleSlashesOnceAndDropsATrailingSlash) {
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"a//b/", "a/b"},
      {"/", "/"},
      {"//", "/"},     // collapsed to "/", which stays
      {"///", "/"},    // "//" + "/": one pass leaves "//", then the trailing one goes
      {"a///b", "a//b"},  // a replacement is not searched again
      {"a////b", "a//b"},
      {"/a/b", "/a/b"},
      {"a/", "a"},
      {"", ""},
      {"a", "a"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(normalizePath(c.in), c.out) << "'" << c.in << "'";
  }
}

}  // namespace
}  // namespace path
}  // namespace base
