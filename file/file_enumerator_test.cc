/*
 * Runs real directory walks and checks the exact sequence of paths that come back. A fixture
 * builds a small tree on disk before each of its tests; one helper drains an enumerator into a
 * vector, and whole vectors are compared, so a wrong order fails just as a missing or extra path
 * does. Most checks are tables of cases with a trace naming the failing one. The comma-separated
 * pattern lists are tested on a separate directory, since they are expanded by a free function
 * that makes its own enumerators.
 */
#include "file/file_enumerator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/sstable_test_util.h"

namespace file {
namespace {

using sstable_test::TempDir;

// Stops after 1001 paths, so a walk that never ends shows up as a failed comparison instead of a
// hang.
std::vector<std::string> All(FileEnumerator* e) {
  std::vector<std::string> paths;
  for (std::string path = e->Next(); !path.empty(); path = e->Next()) {
    paths.push_back(path);
    if (paths.size() > 1000) break;
  }
  return paths;
}

// root/ holds files b and a, directories d and c (c/x, d/y, d/sub/z), a
// file named "B" and one named "\xe9" that byte order places around them.
class FileEnumeratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.File("root");
    // mkdir makes one level at a time, so parents come first: "" is the root itself and "/d"
    // precedes "/d/sub".
    for (const char* d : {"", "/d", "/c", "/d/sub"}) {
      ASSERT_EQ(0, mkdir((root_ + d).c_str(), 0755)) << d;
    }
    // Each file's content is its own name with the leading slash, which gives "/b" the size of 2
    // bytes that the FindInfo test expects. "\xe9" would sort before "B" if bytes were compared as
    // signed.
    for (const char* f : {"/b", "/a", "/B", "/\xe9", "/c/x", "/d/y", "/d/sub/z"}) {
      ASSERT_TRUE(sstable_test::WriteWholeFile(root_ + f, f)) << f;
    }
  }

  std::string P(const std::string& rel) const { return root_ + "/" + rel; }

  TempDir dir_;
  std::string root_;
};

TEST_F(FileEnumeratorTest, DirectoriesFirstThenFilesByUnsignedBytes) {
  // Next tests the type bit by bit, so 1 | 2 = 3 asks for both kinds; the cast is needed because
  // the OR yields an int.
  const FileEnumerator::FILE_TYPE both =
      static_cast<FileEnumerator::FILE_TYPE>(FileEnumerator::FILES | FileEnumerator::DIRECTORIES);
  struct Case {
    bool recursive;
    FileEnumerator::FILE_TYPE type;
    std::vector<std::string> expected;
  } cases[] = {
      {false, both, {P("c"), P("d"), P("B"), P("a"), P("b"), P("\xe9")}},
      {false, FileEnumerator::FILES, {P("B"), P("a"), P("b"), P("\xe9")}},
      {false, FileEnumerator::DIRECTORIES, {P("c"), P("d")}},
      // Pre-order: a directory's own subdirectories (with their contents)
      // before its files.
      {true, both,
       {P("c"), P("c/x"), P("d"), P("d/sub"), P("d/sub/z"), P("d/y"), P("B"), P("a"), P("b"),
        P("\xe9")}},
      {true, FileEnumerator::FILES,
       {P("c/x"), P("d/sub/z"), P("d/y"), P("B"), P("a"), P("b"), P("\xe9")}},
      {true, FileEnumerator::DIRECTORIES, {P("c"), P("d"), P("d/sub")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "recursive " << c.recursive << ", type " << c.type);
    FileEnumerator e(root_, c.recursive, c.type);
    EXPECT_EQ(c.expected, All(&e));
    // Over is over.
    EXPECT_EQ("", e.Next());
    EXPECT_EQ("", e.Next());
    // A trailing "/" on the root changes nothing.
    FileEnumerator slash(root_ + "/", c.recursive, c.type);
    // Next drops one trailing slash before opening the walk, so the paths contain no "//".
    EXPECT_EQ(c.expected, All(&slash));
  }
}

TEST_F(FileEnumeratorTest, PatternFiltersDirectChildrenOnly) {
  ASSERT_EQ(0, mkdir(P("dir.sst").c_str(), 0755));
  ASSERT_TRUE(sstable_test::WriteWholeFile(P("dir.sst/inner.txt"), "x"));
  ASSERT_TRUE(sstable_test::WriteWholeFile(P("x.sst"), "x"));
  // As a full path this would match "*.sst", because "*" also crosses "/". It stays out because
  // its parent "d" fails the match at level 1 and is not descended into.
  ASSERT_TRUE(sstable_test::WriteWholeFile(P("d/y.sst"), "x"));
  ASSERT_TRUE(sstable_test::WriteWholeFile(P(".hidden.sst"), "x"));
  const FileEnumerator::FILE_TYPE both =
      static_cast<FileEnumerator::FILE_TYPE>(FileEnumerator::FILES | FileEnumerator::DIRECTORIES);

  struct Case {
    bool recursive;
    std::string pattern;
    std::vector<std::string> expected;
  } cases[] = {
      // d does not match, so d/y.sst is not reached even recursively; below
      // a matching directory nothing is filtered. "*" matches a leading dot.
      {true, "*.sst", {P("dir.sst"), P("dir.sst/inner.txt"), P(".hidden.sst"), P("x.sst")}},
      {false, "*.sst", {P("dir.sst"), P(".hidden.sst"), P("x.sst")}},
      {false, "[ab]", {P("a"), P("b")}},
      {false, "?", {P("c"), P("d"), P("B"), P("a"), P("b"), P("\xe9")}},
      {false, "nothing*", {}},
      // An empty pattern is the root itself with a slash: no child matches.
      {false, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    FileEnumerator e(root_, c.recursive, both, c.pattern);
    EXPECT_EQ(c.expected, All(&e));
  }
}

TEST_F(FileEnumeratorTest, LinksAreFollowedAndBrokenOnesSkipped) {
  ASSERT_EQ(0, symlink((root_ + "/d").c_str(), P("link_to_d").c_str()));
  ASSERT_EQ(0, symlink((root_ + "/a").c_str(), P("link_to_a").c_str()));
  ASSERT_EQ(0, symlink((root_ + "/missing").c_str(), P("broken").c_str()));
  FileEnumerator e(root_, true, FileEnumerator::FILES);
  // Files behind a link are reported under the link's path as well, so "y" and "z" each appear
  // twice. "link_to_d" sorts among the directories, because entries are classified by what the
  // link points to.
  EXPECT_EQ((std::vector<std::string>{P("c/x"), P("d/sub/z"), P("d/y"), P("link_to_d/sub/z"),
                                      P("link_to_d/y"), P("B"), P("a"), P("b"),
                                      P("link_to_a"), P("\xe9")}),
            All(&e));
}

TEST_F(FileEnumeratorTest, RootsThatCannotBeWalkedYieldNothing) {
  const std::string too_long = root_ + "/" + std::string(5000, 'x');
  // "/" becomes empty once its slash is stripped. "a" is a regular file, so the walk holds only
  // the root entry, which Next passes over.
  for (const std::string& root :
       {std::string("/"), std::string(""), P("missing"), P("a"), too_long}) {
    SCOPED_TRACE(root.substr(0, 80));
    FileEnumerator e(root, true, FileEnumerator::FILES);
    EXPECT_EQ("", e.Next());
    EXPECT_EQ("", e.Next());
  }
}

TEST_F(FileEnumeratorTest, FindInfoDescribesTheLastEntry) {
  FileEnumerator e(root_, false, FileEnumerator::FILES, "b");
  FileEnumerator::FindInfo info;
  info.filename = "untouched";
  e.GetFindInfo(&info);  // no walk open yet
  EXPECT_EQ("untouched", info.filename);

  EXPECT_EQ(P("b"), e.Next());
  // Must run before the following Next, which moves the walk on from this entry.
  e.GetFindInfo(&info);
  EXPECT_EQ("b", info.filename);
  EXPECT_TRUE(S_ISREG(info.stat.st_mode));
  EXPECT_EQ(2, info.stat.st_size);  // the file holds "/b"

  // This call ends the walk and closes it, so the next GetFindInfo leaves the struct alone.
  EXPECT_EQ("", e.Next());
  info.filename = "after";
  e.GetFindInfo(&info);
  EXPECT_EQ("after", info.filename);
}

// The null check precedes the test for an open walk, so it fires although Next was never called.
TEST(FileEnumeratorDeathTest, FindInfoNeedsAnArgument) {
  FileEnumerator e("/", false, FileEnumerator::FILES);
  EXPECT_DEATH(e.GetFindInfo(NULL), "Check failed: info. ");
}

TEST_F(FileEnumeratorTest, ShouldSkipOnlyDotEntries) {
  EXPECT_TRUE(FileEnumerator::ShouldSkip("."));
  EXPECT_TRUE(FileEnumerator::ShouldSkip(".."));
  EXPECT_FALSE(FileEnumerator::ShouldSkip("..."));
  // Whole paths are compared, not last components. Dot entries below a root therefore pass this
  // test and are dropped by the switch in Next.
  EXPECT_FALSE(FileEnumerator::ShouldSkip("a/.."));
}

TEST(MatchFileTest, ExpandsCommaSeparatedPatterns) {
  TempDir dir;
  for (const char* name : {"a1.sst", "a2.sst", "b.sst", "a3.txt"}) {
    ASSERT_TRUE(sstable_test::WriteWholeFile(dir.File(name), "x"));
  }
  ASSERT_EQ(0, mkdir(dir.File("a4.sst").c_str(), 0755));  // a directory: not a file
  ASSERT_EQ(0, mkdir(dir.File("empty").c_str(), 0755));
  // The directory becomes part of both the list and the fnmatch pattern, so a comma or "[" in it
  // would change what the cases mean.
  const std::string d = dir.path();
  // Each item gets its own enumerator: results follow list order, so "b.sst" can precede "a1.sst",
  // and an item given twice is reported twice.
  struct Case {
    std::string patterns;
    std::vector<std::string> expected;
  } cases[] = {
      {d + "/a*.sst, " + d + "/b.sst", {d + "/a1.sst", d + "/a2.sst", d + "/b.sst"}},
      {" " + d + "/b.sst ,, " + d + "/a1.sst,", {d + "/b.sst", d + "/a1.sst"}},
      {d + "/b.sst," + d + "/b.sst", {d + "/b.sst", d + "/b.sst"}},
      {d + "/missing.sst", {}},
      {d + "/empty/*", {}},
      {"a*.sst", {}},        // no directory part
      {"/a*.sst", {}},       // the directory part is empty
      {"", {}},
      {" , ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patterns);
    // The old element must vanish even when the patterns name nothing.
    std::vector<std::string> files = {"stale"};
    MatchFile(c.patterns, &files);
    EXPECT_EQ(c.expected, files);
  }
}

}  // namespace
}  // namespace file
