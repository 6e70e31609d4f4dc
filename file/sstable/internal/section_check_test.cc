#include "file/sstable/internal/section_check.h"

#include <stdio.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "file/sstable/internal/entry_index.h"
#include "file/sstable/internal/key_filter.h"
#include "file/sstable/internal/meta_block.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/compression_codec.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"
#include "testing/sstable_test_util.h"

namespace file {
namespace sstable {
namespace {

typedef std::vector<std::pair<std::string, std::string> > Blocks;

// A table of 40 pairs in blocks of about 8 entries, with the entry index
// (every 3rd entry) and the key filter; |tag| changes every key without
// changing its length, so two tags give tables of one layout.
std::string BuildTable(const std::string& path, char tag, bool checksum) {
  SSTableBuildOption option =
      sstable_test::TableOption(path, Compression_Codec::kUnCompress, 200);
  option.SetChecksum(checksum);
  option.SetEntryIndexInterval(3);
  option.SetKeyFilterBitsPerKey(10);
  SingleSSTableBuilder builder(option);
  for (int i = 0; i < 40; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "%c-key-%03d", tag, i);
    EXPECT_TRUE(builder.Add(key, "value"));
  }
  EXPECT_TRUE(builder.Flush());
  return sstable_test::ReadAll(path);
}

void TrailerOf(const std::string& table, FileTrailer* trailer) {
  EXPECT_TRUE(trailer->FromString(table.substr(table.size() - FileTrailer::TrailerSize())));
}

// The meta blocks of |table|, by name in index order.
Blocks MetaBlocksOf(const std::string& path) {
  const std::string table = sstable_test::ReadAll(path);
  std::string meta;
  std::vector<MetaBlockEntry> entries;
  std::string error;
  FileTrailer trailer;
  TrailerOf(table, &trailer);
  EXPECT_TRUE(ReadMetaBlocks(path, trailer, &meta, &entries, &error)) << error;
  Blocks blocks;
  for (const MetaBlockEntry& e : entries) {
    blocks.push_back(
        {e.name, meta.substr(e.offset - trailer.get_meta_index_offset(), e.size)});
  }
  return blocks;
}

// |table| (without checksums) with its meta blocks replaced by |blocks|.
std::string WithMetaBlocks(const std::string& table, const Blocks& blocks) {
  FileTrailer trailer;
  TrailerOf(table, &trailer);
  const int64_t offset = trailer.get_meta_index_offset();
  trailer.set_meta_index_count(static_cast<int32_t>(blocks.size()));
  return table.substr(0, offset) + MetaSection(blocks, offset) + trailer.ToString();
}

std::vector<std::string> Problems(const std::string& path, bool* ok) {
  std::vector<std::string> lines;
  testing_support::LogCapture records;
  *ok = SSTable::Verify(path, &lines).ok();
  return lines;
}

bool AnyLineHas(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class SectionCheckTest : public ::testing::Test {
 protected:
  sstable_test::TempDir dir_;
};

TEST_F(SectionCheckTest, SoundSectionsPass) {
  for (bool checksum : {false, true}) {
    const std::string path = dir_.File("t.sst");
    BuildTable(path, 'a', checksum);
    bool ok = false;
    const std::vector<std::string> lines = Problems(path, &ok);
    EXPECT_TRUE(ok) << (lines.empty() ? "" : lines[0]);
    EXPECT_TRUE(lines.empty()) << lines[0];
    const Blocks blocks = MetaBlocksOf(path);
    ASSERT_EQ(checksum ? 3u : 2u, blocks.size());
    EXPECT_EQ(EntryIndex::kKindName, blocks[0].first);
    EXPECT_EQ(KeyFilter::kKindName, blocks[1].first);
  }
}

// Sections that are sound in themselves but describe other blocks: the
// index's keys and the filter's keys are another table's.
TEST_F(SectionCheckTest, SectionsOfAnotherTableAreProblems) {
  const std::string path = dir_.File("t.sst");
  const std::string other = dir_.File("other.sst");
  const std::string table = BuildTable(path, 'a', false);
  BuildTable(other, 'b', false);
  const Blocks theirs = MetaBlocksOf(other);
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {{EntryIndex::kKindName, "the entry index does not match"},
                        {KeyFilter::kKindName, "the key filter rules out"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Blocks blocks = MetaBlocksOf(path);
    for (auto& block : blocks) {
      if (block.first == c.name) {
        for (const auto& their : theirs) {
          if (their.first == c.name) block.second = their.second;
        }
      }
    }
    ASSERT_TRUE(sstable_test::WriteWholeFile(path, WithMetaBlocks(table, blocks)));
    bool ok = true;
    const std::vector<std::string> lines = Problems(path, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(AnyLineHas(lines, c.expected)) << (lines.empty() ? "" : lines[0]);
  }
}

// A byte flipped in either section's payload breaks its frame's CRC: a
// problem naming the section. The checksum section does not cover them,
// so the table still opens.
TEST_F(SectionCheckTest, DamagedSectionsAreProblems) {
  const std::string path = dir_.File("t.sst");
  for (bool checksum : {false, true}) {
    for (const char* name : {EntryIndex::kKindName, KeyFilter::kKindName}) {
      SCOPED_TRACE(::testing::Message() << name << (checksum ? ", checksums" : ""));
      const std::string table = BuildTable(path, 'a', checksum);
      FileTrailer trailer;
  TrailerOf(table, &trailer);
      std::string meta;
      std::vector<MetaBlockEntry> entries;
      std::string error;
      ASSERT_TRUE(ReadMetaBlocks(path, trailer, &meta, &entries, &error));
      for (const MetaBlockEntry& e : entries) {
        if (e.name == name) sstable_test::CorruptFile(path, e.offset + e.size / 2, 0x10);
      }
      bool ok = true;
      const std::vector<std::string> lines = Problems(path, &ok);
      EXPECT_FALSE(ok);
      EXPECT_TRUE(AnyLineHas(lines, std::string("the ") + name + " section")) << lines[0];
      EXPECT_TRUE(AnyLineHas(lines, "is damaged")) << lines[0];
    }
  }
}

// Every lookup of a stored key, of keys between them and past the ends, and
// the whole scan, for the same answers from two tables.
sstable_test::KeyValues Answers(const std::string& path, SSTable::Type type) {
  std::unique_ptr<SSTable> table(SSTable::Open(path, type));
  EXPECT_TRUE(table != NULL) << path;
  if (table == NULL) return {};
  std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
  sstable_test::KeyValues answers = sstable_test::Drain(it.get());
  for (int i = -1; i <= 40; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "a-key-%03d", i);
    for (const std::string& probe : {std::string(key), std::string(key) + '\0'}) {
      std::string value = "?";
      const bool found = table->Lookup(probe, &value);
      answers.push_back({probe, found ? value : "absent"});
    }
  }
  EXPECT_TRUE(table->GetStatus().ok());
  return answers;
}

// Sections of names the library does not know are skipped: an extra block
// of another writer, or the entry index or the filter under another name
// (meta index and frame alike). The table opens, answers as the one it was
// made from, and Verify passes with a note naming the section.
TEST_F(SectionCheckTest, UnknownSectionsAreSkippedAndNoted) {
  const std::string original = dir_.File("original.sst");
  const std::string table = BuildTable(original, 'a', false);
  const Blocks blocks = MetaBlocksOf(original);
  ASSERT_EQ(2u, blocks.size());
  ASSERT_EQ(EntryIndex::kKindName, blocks[0].first);
  ASSERT_EQ(KeyFilter::kKindName, blocks[1].first);
  const struct {
    const char* name;
    int renamed;  // the block renamed, or -1 to insert one
  } kCases[] = {{"zz-future", -1}, {"entry-index.v9", 0}, {"key-filter.other", 1}};
  for (const SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
    const sstable_test::KeyValues expected = Answers(original, type);
    ASSERT_EQ(40u + 2 * 42, expected.size());
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      Blocks changed = blocks;
      if (c.renamed < 0) {
        changed.insert(changed.begin() + 1, {c.name, FrameMetaBlock(c.name, "payload")});
      } else {
        base::StringPiece payload;
        std::string error;
        ASSERT_TRUE(UnframeMetaBlock(blocks[c.renamed].second, blocks[c.renamed].first, &payload,
                                     &error))
            << error;
        changed[c.renamed] = {c.name, FrameMetaBlock(c.name, payload)};
      }
      const std::string path = dir_.File(std::string(c.name) + ".sst");
      ASSERT_TRUE(sstable_test::WriteWholeFile(path, WithMetaBlocks(table, changed)));
      bool ok = false;
      const std::vector<std::string> lines = Problems(path, &ok);
      ASSERT_FALSE(lines.empty());
      EXPECT_TRUE(ok) << lines[0];
      EXPECT_TRUE(AnyLineHas(lines, "note: " + path + ": the " + c.name + " section of"))
          << lines[0];
      EXPECT_TRUE(AnyLineHas(lines, "readers skip it"));

      testing_support::LogCapture records;
      EXPECT_EQ(expected, Answers(path, type));
    }
  }
}

// A meta index entry renamed by damage no longer names what its block's
// frame says: a problem, not an unknown section.
TEST_F(SectionCheckTest, RenamedSectionIsAProblem) {
  const std::string path = dir_.File("t.sst");
  const std::string table = BuildTable(path, 'a', false);
  Blocks blocks = MetaBlocksOf(path);
  blocks[0].first = "0ntry-index";
  ASSERT_TRUE(sstable_test::WriteWholeFile(path, WithMetaBlocks(table, blocks)));
  bool ok = true;
  const std::vector<std::string> lines = Problems(path, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(AnyLineHas(lines, "does not match the meta index")) << lines[0];
}

// An index of fewer blocks than the table has is a problem at once.
TEST_F(SectionCheckTest, IndexOfTheWrongBlockCount) {
  const std::string path = dir_.File("t.sst");
  const std::string table = BuildTable(path, 'a', false);
  Blocks blocks = MetaBlocksOf(path);
  EntryIndexBuilder short_index(3);
  std::string error;
  ASSERT_TRUE(short_index.AddBlock("", &error));
  blocks[0].second = short_index.Finish();
  ASSERT_TRUE(sstable_test::WriteWholeFile(path, WithMetaBlocks(table, blocks)));
  bool ok = true;
  const std::vector<std::string> lines = Problems(path, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(AnyLineHas(lines, "indexes 1 blocks of")) << lines[0];
}

// Without checksums a meta index with one entry out of place is not
// decoded whole, but the readers still find the sections they know by
// name and use them: Verify checks those, so a filter that rules out
// stored keys (and so makes lookups miss them) is still a problem.
TEST_F(SectionCheckTest, SectionsTheReadersFindInADamagedMetaIndexAreChecked) {
  const std::string path = dir_.File("t.sst");
  const std::string other = dir_.File("other.sst");
  const std::string table = BuildTable(path, 'a', false);
  BuildTable(other, 'b', false);
  Blocks blocks = MetaBlocksOf(path);
  ASSERT_EQ(KeyFilter::kKindName, blocks[1].first);
  blocks[1].second = MetaBlocksOf(other)[1].second;
  // The entry index under a name no reader looks for, at an offset past
  // the file.
  blocks[0].first = "entr\xf9-index";
  std::string bytes = WithMetaBlocks(table, blocks);
  FileTrailer trailer;
  TrailerOf(bytes, &trailer);
  const size_t first_offset = static_cast<size_t>(trailer.get_meta_index_offset()) + 8;
  bytes[first_offset + 3] = '\x4d';
  ASSERT_TRUE(sstable_test::WriteWholeFile(path, bytes));
  {
    // The readers use the other table's filter: a stored key is missed.
    testing_support::LogCapture records;
    std::unique_ptr<SSTable> opened(SSTable::Open(path, SSTable::ON_DISK));
    ASSERT_TRUE(opened != NULL);
    std::string value;
    ASSERT_FALSE(opened->Lookup("a-key-007", &value));
  }
  bool ok = true;
  const std::vector<std::string> lines = Problems(path, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(AnyLineHas(lines, "the key filter rules out")) << (lines.empty() ? "" : lines[0]);
}

}  // namespace
}  // namespace sstable
}  // namespace file
