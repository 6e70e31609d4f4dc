/*
 * Checks the in-memory table through the SSTable interface, by writing real table files, opening
 * them with IN_MEMORY and reading them back by iteration, seek and lookup. The expected results
 * are the entries that were written or, in one test, what the same file yields when opened
 * ON_DISK. Tests with ordinary contents go through the table writer; those for an empty or damaged
 * table assemble the file from blocks, so that they control the stored bytes. The remaining tests
 * share one table between threads and ask for a reverse iterator, which must end the process.
 */
#include "file/sstable/internal/in_memory_sstable.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "file/sstable/internal/sstable_internal.h"
#include "gtest/gtest.h"
#include "testing/sstable_test_util.h"

namespace file {
namespace sstable {
namespace {

using sstable_test::Drain;
using sstable_test::KeyValues;
using sstable_test::StoredBlock;
using sstable_test::TableLayout;
using sstable_test::TableOptions;
using sstable_test::TempDir;

// Every table of a test goes to the one path, so an open reads whatever was written last.
class InMemorySSTableTest : public ::testing::Test {
 protected:
  // The caller owns the result, which is null when the open failed. A failed write is recorded but
  // does not stop the test, since ASSERT_TRUE cannot be used in a function that returns a value;
  // callers therefore check for null themselves.
  SSTable* Write(const KeyValues& entries, int entries_per_block) {
    TableOptions options;
    options.entries_per_block = entries_per_block;
    EXPECT_TRUE(sstable_test::WriteTable(path(), entries, options, &layout_));
    return SSTable::Open(path(), SSTable::IN_MEMORY);
  }
  std::string path() const { return dir_.File("t.sst"); }

  TempDir dir_;
  // Filled in as a table is written; UnloadableBlockFailsOpen takes the offset of the damaged
  // block from it.
  TableLayout layout_;
};

TEST_F(InMemorySSTableTest, GroupsEqualKeysAndIteratesInFileOrder) {
  // a, a, b in one block; and "c" repeated across a block boundary.
  const KeyValues entries = {{"a", "1"}, {"a", "2"}, {"b", "3"}, {"c", "4"},
                             {"c", "5"}, {"c", "6"}, {"d", "7"}};
  // Four entries to a block gives a, a, b, c and then c, c, d. The keys never decrease, so seeks
  // use the binary search over all entries.
  std::unique_ptr<SSTable> table(Write(entries, 4));
  ASSERT_TRUE(table != NULL);
  std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
  EXPECT_EQ(entries, Drain(it.get()));
  // The iterator is already at its end here; one more step must leave it done.
  it->Next();
  EXPECT_TRUE(it->done());

  std::string value;
  EXPECT_TRUE(table->Lookup("a", &value));
  EXPECT_EQ("1", value);
  EXPECT_TRUE(table->Lookup("c", &value));
  EXPECT_EQ("4", value);
  // A miss must leave the output alone, so the value found for "c" is still there.
  EXPECT_FALSE(table->Lookup("bb", &value));
  EXPECT_EQ("4", value);

  struct Case {
    std::string key;
    size_t from;  // position in |entries|, or entries.size() for done
  } cases[] = {{"", 0}, {"a", 0}, {"a\x01", 2}, {"b", 2}, {"bb", 3},
               {"c", 3}, {"cc", 6}, {"d", 6}, {"e", 7}};
  // This one iterator goes through all the cases and starts out done, so the first SeekKey also
  // shows that a done iterator can be used again.
  std::unique_ptr<SSTable::Iterator> moving(table->Seek("zzz"));
  EXPECT_TRUE(moving->done());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::unique_ptr<SSTable::Iterator> seek(table->Seek(c.key));
    // For "cc" the three entries of c at 3 to 5 are less, so only position 6, the entry of d,
    // remains. For "e" the expected list is empty.
    EXPECT_EQ(KeyValues(entries.begin() + c.from, entries.end()), Drain(seek.get()));
    moving->SeekKey(c.key);
    EXPECT_EQ(c.from == entries.size(), moving->done());
    if (!moving->done()) {
      EXPECT_EQ(entries[c.from].second, moving->value());
    }
  }
}

// Whatever the grouping, the in-memory table yields what the on-disk table
// yields, from every starting key, however the repeated keys fall into blocks.
TEST_F(InMemorySSTableTest, AgreesWithOnDiskTable) {
  const KeyValues entries = {{"", "empty"}, {"a", "1"}, {"a", "2"}, {"a", "3"},
                             {"b", "4"},     {"b", "5"}, {"d", "6"}, {"e", "7"}};
  // Size 1 puts each repeat in a block of its own, 2 and 3 split the run of a but not that of b,
  // and 100 keeps all eight entries in one block.
  for (int per_block : {1, 2, 3, 100}) {
    SCOPED_TRACE(per_block);
    std::unique_ptr<SSTable> memory(Write(entries, per_block));
    ASSERT_TRUE(memory != NULL);
    std::unique_ptr<SSTable> disk(SSTable::Open(path(), SSTable::ON_DISK));
    ASSERT_TRUE(disk != NULL);
    // "c" is not stored and lands on d, "f" is past the last key and yields nothing, and the empty
    // string is itself a stored key.
    for (const std::string key : {"", "a", "b", "c", "d", "e", "f"}) {
      SCOPED_TRACE(key);
      std::unique_ptr<SSTable::Iterator> m(memory->Seek(key));
      std::unique_ptr<SSTable::Iterator> d(disk->Seek(key));
      EXPECT_EQ(Drain(d.get()), Drain(m.get()));
    }
  }
}

// An iterator that is done still gives the entry it last stood on, and one
// that never stood on an entry gives empty strings.
TEST_F(InMemorySSTableTest, DoneIteratorKeepsItsLastEntry) {
  std::unique_ptr<SSTable> table(Write({{"a", "1"}, {"b", "2"}, {"c", "3"}}, 2));
  ASSERT_TRUE(table != NULL);
  std::unique_ptr<SSTable::Iterator> it(table->Seek("zzz"));
  ASSERT_TRUE(it->done());
  EXPECT_EQ("", it->key());
  EXPECT_EQ("", it->value());
  it->SeekKey("b");
  ASSERT_FALSE(it->done());
  // The iterator stands on b when this seek finds nothing, so b is the entry it goes on giving.
  it->SeekKey("zzz");
  ASSERT_TRUE(it->done());
  EXPECT_EQ("b", it->key());
  EXPECT_EQ("2", it->value());
  it->SeekKey("c");
  it->Next();
  ASSERT_TRUE(it->done());
  // A step on a done iterator must not disturb the remembered entry, which is still c.
  it->Next();
  EXPECT_EQ("c", it->key());
  EXPECT_EQ("3", it->value());
}

TEST_F(InMemorySSTableTest, EmptyTableHasNothingToFind) {
  // The builder's empty table: one index entry for a block spanning no bytes.
  ASSERT_TRUE(sstable_test::WriteWholeFile(
      path(), sstable_test::AssembleTableFromBlocks({StoredBlock()}, 0, "", TableOptions())));
  std::unique_ptr<SSTable> table(SSTable::Open(path(), SSTable::IN_MEMORY));
  ASSERT_TRUE(table != NULL);
  EXPECT_EQ(0, table->EntryCount());
  std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
  EXPECT_TRUE(it->done());
  it->Next();
  EXPECT_TRUE(it->done());
  // Set beforehand to show that a lookup in a table without slots returns before it touches the
  // output.
  std::string value = "kept";
  EXPECT_FALSE(table->Lookup("", &value));
  EXPECT_FALSE(table->Lookup("a", &value));
  EXPECT_EQ("kept", value);
}

// A block that cannot be loaded must not let the previous block's entries be
// grouped again: the table fails to open, and the status says which block of
// which file, and why.
TEST_F(InMemorySSTableTest, UnloadableBlockFailsOpen) {
  struct Case {
    const char* name;
    Compression_Codec::CompressionCodec codec;
    std::function<void(std::string*)> damage;  // applied to block 1's bytes
    // The text that must directly follow the block's position in the status message.
    const char* reason;
  } cases[] = {
      {"broken magic", Compression_Codec::kUnCompress, [](std::string* b) { (*b)[0] ^= 0x20; },
       "invalid data block header."},
      {"entry cut short", Compression_Codec::kUnCompress, [](std::string* b) { b->pop_back(); },
       "not a complete data block"},
      {"damaged zlib stream", Compression_Codec::kZlib, [](std::string* b) { (*b)[3] ^= 0x20; },
       "uncompress failed!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<StoredBlock> blocks;
    // Makes the blocks a, ab and c, cb. Only the second is damaged, so the first has already been
    // decoded into the shared block object when the load fails.
    for (const char* key : {"a", "c"}) {
      DataBlock block(c.codec);
      block.AddItem(key, "1");
      block.AddItem(std::string(key) + "b", "2");
      StoredBlock stored;
      ASSERT_TRUE(block.Serialize(&stored.bytes));
      stored.first_key = key;
      stored.uncompressed_size = static_cast<int32_t>(block.GetUncompressedBufferSize());
      blocks.push_back(stored);
    }
    c.damage(&blocks[1].bytes);
    TableOptions options;
    options.codec = c.codec;
    ASSERT_TRUE(sstable_test::WriteWholeFile(
        path(), sstable_test::AssembleTableFromBlocks(blocks, 4, "cb", options, &layout_)));
    ::testing::internal::CaptureStderr();
    Status status;
    SSTable* table = SSTable::Open(path(), SSTable::IN_MEMORY, &status);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(table == NULL);
    // Does nothing for the expected null; it frees the table if the open wrongly succeeded.
    delete table;
    EXPECT_TRUE(status.IsCorruption()) << status.ToString();
    const std::string where = "data block 1 at offset " +
                              std::to_string(layout_.block_offsets[1]) + " of " + path() + ": ";
    // Position 0 means that the message begins with this text, not merely that it contains it.
    EXPECT_EQ(0u, status.message().find(where + c.reason)) << status.ToString();
    // The reason names the path; the record does not repeat it.
    EXPECT_NE(std::string::npos, log.find("open sstable failed: " + where)) << log;
  }
}

TEST_F(InMemorySSTableTest, ConcurrentReaders) {
  KeyValues entries;
  // Counting from 1000 keeps every number four digits long, so k1000 to k1199 ascend as strings
  // too.
  for (int i = 0; i < 200; ++i) {
    entries.push_back(std::make_pair("k" + std::to_string(1000 + i), std::to_string(i)));
  }
  std::unique_ptr<SSTable> table(Write(entries, 7));
  ASSERT_TRUE(table != NULL);
  // One counter per thread, so the threads write to separate elements and need no lock; they are
  // compared only after every join.
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t]() {
      // Threads 0 and 2 take the even positions and 1 and 3 the odd ones, so from position 2 on
      // each key is looked up by two threads.
      for (size_t i = t; i < entries.size(); i += 2) {
        std::string value;
        if (!table->Lookup(entries[i].first, &value) || value != entries[i].second) {
          ++failures[t];
        }
      }
      std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
      if (Drain(it.get()) != entries) ++failures[t];
    });
  }
  for (size_t i = 0; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(std::vector<int>(4, 0), failures);
}

// gtest runs suites whose names end in DeathTest ahead of the others, so the child process is
// forked before the test that starts threads.
TEST(InMemorySSTableDeathTest, NoReverseIterator) {
  TempDir dir;
  const std::string path = dir.File("t.sst");
  ASSERT_TRUE(sstable_test::WriteTable(path, {{"a", "1"}}));
  std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::IN_MEMORY));
  ASSERT_TRUE(table != NULL);
  EXPECT_DEATH(table->NewReverseIterator(), "NewReverseIterator not supported!");
}

}  // namespace
}  // namespace sstable
}  // namespace file
