#include "file/sstable/internal/batch_lookup.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "file/sstable/internal/block_reader.h"
#include "file/sstable/internal/on_disk_sstable.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"
#include "testing/sstable_test_util.h"

namespace file {
namespace {

using sstable_test::KeyValues;
using sstable_test::TempDir;
using testing_support::LogCapture;

// Restores the block cache and map flags a test changes.
class BatchLookupTest : public ::testing::Test {
 protected:
  BatchLookupTest()
      : saved_cache_(FLAGS_on_disk_sstable_block_cache), saved_mmap_(FLAGS_on_disk_sstable_mmap) {}
  ~BatchLookupTest() override {
    FLAGS_on_disk_sstable_block_cache = saved_cache_;
    FLAGS_on_disk_sstable_mmap = saved_mmap_;
  }

  TempDir dir_;

 private:
  const int saved_cache_;
  const bool saved_mmap_;
};

// Every slot of |results| against a single Lookup of its key.
void ExpectSameAsLookups(const SSTable& table, const std::vector<std::string>& keys,
                         const LookupResults& results) {
  ASSERT_EQ(keys.size(), results.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "key " << i << " " << ::testing::PrintToString(keys[i]));
    std::string value;
    const bool found = table.Lookup(keys[i], &value);
    EXPECT_EQ(found ? LookupResults::kFound : LookupResults::kNotFound, results.state(i));
    if (found) {
      EXPECT_EQ(value, results.value(i).as_string());
    }
  }
}

// Batches over tables that mix sorted and unsorted blocks, keys repeated
// within and across blocks, a block without entries, and keys before,
// between and after the stored ones, read every way a table reads: the
// batch answers each key as Lookup does, whatever the order of the batch.
TEST_F(BatchLookupTest, AnswersAsLookupDoes) {
  const std::string path = dir_.File("t.sst");
  std::mt19937 random(7);
  for (const sstable_test::NamedBlockKeys& fixture : sstable_test::ReaderBlockFixtures()) {
    for (auto codec : {Compression_Codec::kUnCompress, Compression_Codec::kSnappy}) {
      sstable_test::BlockTable stored;
      ASSERT_TRUE(sstable_test::WriteBlockTable(path, fixture.keys, codec, &stored));
      std::vector<std::string> keys = sstable_test::SoughtKeys(stored.entries);
      // Repeats, next to each other and apart.
      const size_t distinct = keys.size();
      for (size_t i = 0; i < distinct; i += 3) keys.push_back(keys[i]);
      keys.push_back(keys[0]);
      std::shuffle(keys.begin(), keys.end(), random);
      struct Kind {
        SSTable::Type type;
        int cache;
        bool mmap;
      } kinds[] = {{SSTable::ON_DISK, 0, false},      {SSTable::ON_DISK, 0, true},
                   {SSTable::ON_DISK, 1, false},      {SSTable::ON_DISK, 3, false},
                   {SSTable::ON_DISK, 100000, false}, {SSTable::IN_MEMORY, 0, false}};
      for (const Kind& kind : kinds) {
        SCOPED_TRACE(::testing::Message() << fixture.name << ", codec " << codec << ", type "
                                          << kind.type << ", cache " << kind.cache << ", mmap "
                                          << kind.mmap);
        FLAGS_on_disk_sstable_block_cache = kind.cache;
        FLAGS_on_disk_sstable_mmap = kind.mmap;
        std::unique_ptr<SSTable> table(SSTable::Open(path, kind.type));
        ASSERT_TRUE(table != NULL);
        LookupResults results;
        table->LookupBatch(keys, &results);
        EXPECT_TRUE(results.status().ok());
        EXPECT_EQ(0u, results.failed_count());
        ExpectSameAsLookups(*table, keys, results);
        // Found at all, so the comparison above compared values too.
        EXPECT_GT(results.found_count(), distinct / 8);

        // Reused results start afresh; an empty batch gives no slots.
        const std::vector<std::string> one = {keys[1]};
        table->LookupBatch(one, &results);
        ExpectSameAsLookups(*table, one, results);
        table->LookupBatch(std::vector<std::string>(), &results);
        EXPECT_EQ(0u, results.size());
      }
    }
  }
}

TEST_F(BatchLookupTest, EmptyTableFindsNothing) {
  const std::string path = dir_.File("empty.sst");
  {
    SSTableBuildOption option;
    option.SetPath(path);
    UnsortedSSTableBuilder builder(option);
    ASSERT_TRUE(builder.Flush());
  }
  for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
    std::unique_ptr<SSTable> table(SSTable::Open(path, type));
    ASSERT_TRUE(table != NULL);
    LookupResults results;
    table->LookupBatch({"", "a", ""}, &results);
    ASSERT_EQ(3u, results.size());
    EXPECT_EQ(0u, results.found_count());
    EXPECT_TRUE(results.status().ok());
  }
}

// A damaged block fails the keys whose lookups need it, and only those; it
// is read once for all of them, so its failure is logged once.
TEST_F(BatchLookupTest, DamagedBlockFailsItsKeysOnly) {
  // Blocks [a c] [c e] [g i] [k]; block 2's magic is damaged.
  const std::string path = dir_.File("t.sst");
  sstable_test::TableLayout layout;
  ASSERT_TRUE(sstable_test::WriteTable(path, sstable_test::FourBlockEntries(),
                                       sstable_test::TableOptions(), &layout));
  ASSERT_TRUE(sstable_test::CorruptFile(path, layout.block_offsets[2]));
  const std::vector<std::string> keys = {"k", "g", "a", "h", "f", "i", "zz", "g", "e", "0"};
  // "f" lies between blocks 1 and 2, and "k" starts block 3: their lookups
  // read block 2 too.
  const std::vector<LookupResults::State> expected = {
      LookupResults::kFailed,   LookupResults::kFailed, LookupResults::kFound,
      LookupResults::kFailed,   LookupResults::kFailed, LookupResults::kFailed,
      LookupResults::kNotFound, LookupResults::kFailed, LookupResults::kFound,
      LookupResults::kNotFound};
  for (int cache : {0, 100}) {
    SCOPED_TRACE(::testing::Message() << "cache " << cache);
    FLAGS_on_disk_sstable_block_cache = cache;
    std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
    ASSERT_TRUE(table != NULL);
    // Again once the good blocks are cached: a hit after the failure must
    // not be taken for one.
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass);
      LookupResults results;
      size_t errors = 0;
      {
        LogCapture capture;
        table->LookupBatch(keys, &results);
        for (const auto& record : capture.Records()) errors += record.first == logging::LOG_ERROR;
      }
      EXPECT_EQ(1u, errors);
      for (size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i]);
        EXPECT_EQ(expected[i], results.state(i));
        std::string value;
        if (expected[i] != LookupResults::kFound) {
          LogCapture quiet;
          EXPECT_FALSE(table->Lookup(keys[i], &value));
        }
      }
      EXPECT_EQ(6u, results.failed_count());
      EXPECT_EQ(Status::kCorruption, results.status().code());
      EXPECT_NE(std::string::npos, results.status().message().find(path));
      EXPECT_EQ("4", results.value(8).as_string());
    }
  }
}

// Keys the key filter rules out read nothing: with every data block
// damaged after open, they are still plainly not found, without a cache,
// with one that holds every block (answered key by key) and with one that
// evicts (bypassed by a batch this large).
TEST_F(BatchLookupTest, KeysTheFilterRulesOutReadNothing) {
  for (int cache : {0, 100000, 2}) {
    SCOPED_TRACE(::testing::Message() << "cache " << cache);
    const std::string path = dir_.File("filtered" + std::to_string(cache) + ".sst");
    {
      SSTableBuildOption option;
      option.SetPath(path);
      option.SetBlockSize(64);
      option.SetKeyFilterBitsPerKey(10);
      SingleSSTableBuilder builder(option);
      for (int i = 0; i < 200; ++i) ASSERT_TRUE(builder.Add("key" + std::to_string(i), "v"));
      ASSERT_TRUE(builder.Flush());
    }
    FLAGS_on_disk_sstable_block_cache = cache;
    std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
    ASSERT_TRUE(table != NULL);
    const std::string bytes = sstable_test::ReadAll(path);
    for (size_t at = bytes.find("DATABLK*"); at != std::string::npos;
         at = bytes.find("DATABLK*", at + 1)) {
      ASSERT_TRUE(sstable_test::CorruptFile(path, at));
    }
    std::vector<std::string> keys;
    for (int i = 0; i < 200; ++i) keys.push_back("absent" + std::to_string(i));
    keys.push_back("key7");
    LookupResults results;
    {
      LogCapture quiet;
      table->LookupBatch(keys, &results);
    }
    size_t ruled_out = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (table->MayContain(keys[i])) {
        EXPECT_EQ(LookupResults::kFailed, results.state(i)) << keys[i];
      } else {
        EXPECT_EQ(LookupResults::kNotFound, results.state(i)) << keys[i];
        ++ruled_out;
      }
    }
    EXPECT_GT(ruled_out, 180u);
    EXPECT_EQ(LookupResults::kFailed, results.state(200));  // "key7" needs its block
  }
}

// Batches on one table from several threads at once find what one thread
// finds, with and without a cache.
TEST_F(BatchLookupTest, ConcurrentBatchesAgree) {
  const std::string path = dir_.File("t.sst");
  KeyValues entries;
  for (int i = 0; i < 400; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "k%05d", i * 2);
    entries.push_back(std::make_pair(key, "v" + std::to_string(i)));
  }
  sstable_test::TableOptions options;
  options.entries_per_block = 7;
  options.codec = Compression_Codec::kSnappy;
  ASSERT_TRUE(sstable_test::WriteTable(path, entries, options));
  std::vector<std::string> keys;
  for (int i = 0; i < 800; i += 3) {
    char key[16];
    snprintf(key, sizeof(key), "k%05d", i);
    keys.push_back(key);
  }
  for (int cache : {0, 10, 1000}) {
    SCOPED_TRACE(cache);
    FLAGS_on_disk_sstable_block_cache = cache;
    std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
    ASSERT_TRUE(table != NULL);
    LookupResults expected;
    table->LookupBatch(keys, &expected);
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        LookupResults results;
        for (int round = 0; round < 20; ++round) {
          table->LookupBatch(keys, &results);
          for (size_t i = 0; i < keys.size(); ++i) {
            mismatches[t] += results.state(i) != expected.state(i) ||
                             results.value(i) != expected.value(i);
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::vector<int>(4, 0), mismatches);
    EXPECT_EQ((keys.size() + 1) / 2, expected.found_count());
  }
}

// How often each file offset was read while a ReadLog lives.
std::map<int64_t, int> g_reads_at;
void LogRead(int64_t offset, int64_t /*length*/) { ++g_reads_at[offset]; }

class ReadLog {
 public:
  ReadLog() {
    g_reads_at.clear();
    sstable::BlockReader::SetReadObserverForTesting(&LogRead);
  }
  ~ReadLog() { sstable::BlockReader::SetReadObserverForTesting(NULL); }
  const std::map<int64_t, int>& reads() const { return g_reads_at; }
};

// Writes 400 entries k00000, k00002, ... four to a Snappy block at |path|:
// block b holds k(8b), k(8b+2), k(8b+4) and k(8b+6).
void WriteFourPerBlock(const std::string& path, KeyValues* entries,
                       sstable_test::TableLayout* layout) {
  for (int i = 0; i < 400; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "k%05d", i * 2);
    entries->push_back(std::make_pair(key, "v" + std::to_string(i)));
  }
  sstable_test::TableOptions options;
  options.entries_per_block = 4;
  options.codec = Compression_Codec::kSnappy;
  ASSERT_TRUE(sstable_test::WriteTable(path, *entries, options, layout));
}

// A cache that holds every block, half of them cached before the batch:
// batches small enough to be answered key by key and large ones walked in
// order answer as Lookup does, and read each block that is not cached
// once at most, only the blocks not cached.
TEST_F(BatchLookupTest, PartlyCachedBatchesReadMissingBlocksOnce) {
  const std::string path = dir_.File("t.sst");
  KeyValues entries;
  sstable_test::TableLayout layout;
  WriteFourPerBlock(path, &entries, &layout);
  ASSERT_FALSE(HasFatalFailure());
  std::mt19937 random(3);
  FLAGS_on_disk_sstable_block_cache = 1000;
  for (size_t size : {1, 5, 16, 17, 300, 3000}) {
    SCOPED_TRACE(size);
    std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
    ASSERT_TRUE(table != NULL);
    std::string value;
    // Blocks 0, 2, 4, ... cached; odd ones not.
    for (size_t b = 0; b < entries.size(); b += 8) {
      ASSERT_TRUE(table->Lookup(entries[b].first, &value));
    }
    std::vector<std::string> keys;
    for (size_t i = 0; i < size; ++i) {
      // Stored keys, keys between them (some past a block's last key), and
      // keys after the last.
      char key[16];
      snprintf(key, sizeof(key), "k%05d", static_cast<int>(random() % 820));
      keys.push_back(key);
    }
    LookupResults results;
    {
      ReadLog log;
      table->LookupBatch(keys, &results);
      for (const auto& read : log.reads()) {
        const auto block =
            std::find(layout.block_offsets.begin(), layout.block_offsets.end(), read.first);
        ASSERT_NE(layout.block_offsets.end(), block) << read.first;
        EXPECT_EQ(1, (block - layout.block_offsets.begin()) % 2) << read.first;
        EXPECT_EQ(1, read.second) << read.first;
      }
      if (size >= 300) {
        EXPECT_FALSE(log.reads().empty());
      }
    }
    ExpectSameAsLookups(*table, keys, results);
    EXPECT_EQ(0u, results.failed_count());
  }
}

// Without a cache, small batches whose keys lie in blocks far enough apart
// are answered key by key; keys past their block's last entry pass into
// the next block. Whichever way a batch goes, each block is read once at
// most and the answers are Lookup's.
TEST_F(BatchLookupTest, SmallUncachedBatchesReadEachBlockOnce) {
  const std::string path = dir_.File("t.sst");
  KeyValues entries;
  WriteFourPerBlock(path, &entries, NULL);
  ASSERT_FALSE(HasFatalFailure());
  FLAGS_on_disk_sstable_block_cache = 0;
  std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
  ASSERT_TRUE(table != NULL);
  // k(8b+7) passes from block b into b+1.
  auto key = [](int n) {
    char text[16];
    snprintf(text, sizeof(text), "k%05d", n);
    return std::string(text);
  };
  std::vector<std::vector<std::string> > batches = {
      {key(8 * 10 + 7), key(8 * 11 + 2)},  // blocks 10 and 11: walked
      {key(8 * 10 + 7), key(8 * 12)},      // 10 (and 11) and 12: key by key
      {key(8 * 10 + 7), key(8 * 12 + 7), key(8 * 14 + 1)},
      {key(3), key(8 * 49 + 7), key(900)},  // past the last key of the table
  };
  std::mt19937 random(5);
  for (size_t size : {2, 16, 32}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<std::string> keys;
      for (size_t i = 0; i < size; ++i) keys.push_back(key(random() % 820));
      batches.push_back(keys);
    }
  }
  for (const std::vector<std::string>& keys : batches) {
    SCOPED_TRACE(::testing::PrintToString(keys));
    LookupResults results;
    {
      ReadLog log;
      table->LookupBatch(keys, &results);
      for (const auto& read : log.reads()) EXPECT_EQ(1, read.second) << read.first;
    }
    ExpectSameAsLookups(*table, keys, results);
    EXPECT_EQ(0u, results.failed_count());
  }
}

// A batch needing more blocks than a cache that evicts can hold takes the
// cache's hits and leaves it as it was: the blocks others were using are
// not pushed out by blocks the batch reads once.
TEST_F(BatchLookupTest, LargeBatchLeavesAnEvictingCacheAlone) {
  const std::string path = dir_.File("t.sst");
  KeyValues entries;
  for (int i = 0; i < 300; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "k%05d", i);
    entries.push_back(std::make_pair(key, "v" + std::to_string(i)));
  }
  sstable_test::TableOptions options;
  options.entries_per_block = 3;
  options.codec = Compression_Codec::kSnappy;
  ASSERT_TRUE(sstable_test::WriteTable(path, entries, options));
  FLAGS_on_disk_sstable_block_cache = 4;
  std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
  ASSERT_TRUE(table != NULL);
  std::string value;
  // Second entries: their lookups need their own blocks only, 0, 10, 20
  // and 30.
  const std::vector<int> warm = {1, 31, 61, 91};
  for (int i : warm) ASSERT_TRUE(table->Lookup(entries[i].first, &value));
  std::vector<std::string> keys;
  for (const auto& kv : entries) keys.push_back(kv.first);
  LookupResults results;
  table->LookupBatch(keys, &results);
  EXPECT_EQ(entries.size(), results.found_count());
  ReadLog log;
  for (int i : warm) ASSERT_TRUE(table->Lookup(entries[i].first, &value));
  EXPECT_TRUE(log.reads().empty());
}

// Without a cache, nearby blocks a batch needs are read as one run. A
// damaged block inside a run fails only the keys whose lookups need it;
// the blocks around it, from the same read, still answer. A file cut short
// after open fails the blocks the run no longer holds whole, and only
// those, each read alone to report it.
TEST_F(BatchLookupTest, RunsOfNearbyBlocksFailOnlyTheirDamagedBlocks) {
  const std::string path = dir_.File("t.sst");
  KeyValues entries;
  for (int i = 0; i < 600; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "k%05d", i * 2);
    entries.push_back(std::make_pair(key, "value" + std::to_string(i * 31)));
  }
  sstable_test::TableOptions options;
  options.entries_per_block = 3;
  options.codec = Compression_Codec::kSnappy;
  options.checksums = true;
  sstable_test::TableLayout layout;
  ASSERT_TRUE(sstable_test::WriteTable(path, entries, options, &layout));
  // A byte in the middle of block 50, whose entries are those 150 to 152.
  const size_t damaged = 50;
  ASSERT_TRUE(sstable_test::CorruptFile(
      path, (layout.block_offsets[damaged] + layout.block_offsets[damaged + 1]) / 2, 0x01));
  FLAGS_on_disk_sstable_block_cache = 0;
  std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
  ASSERT_TRUE(table != NULL);
  // Every other stored key, in reverse: most blocks, all of them nearby.
  std::vector<std::string> keys;
  for (int i = 598; i >= 0; i -= 2) keys.push_back(entries[i].first);
  LookupResults results;
  size_t reads = 0;
  {
    LogCapture quiet;
    ReadLog log;
    table->LookupBatch(keys, &results);
    for (const auto& read : log.reads()) reads += read.second;
  }
  EXPECT_LT(reads, layout.block_offsets.size() / 4);
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    const size_t block = (598 - 2 * i) / 3;
    if (block == damaged) {
      EXPECT_EQ(LookupResults::kFailed, results.state(i));
    } else {
      ASSERT_EQ(LookupResults::kFound, results.state(i));
      EXPECT_EQ(entries[598 - 2 * i].second, results.value(i).as_string());
    }
  }
  EXPECT_EQ(Status::kCorruption, results.status().code());
  EXPECT_NE(std::string::npos, results.status().message().find("checksum"));
  EXPECT_EQ(2u, results.failed_count());  // keys 150 and 152

  // Cut inside block 150: blocks from there on fail as short reads.
  ASSERT_EQ(0, truncate(path.c_str(), layout.block_offsets[150] + 2));
  {
    LogCapture quiet;
    table->LookupBatch(keys, &results);
  }
  size_t failed = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    const size_t block = (598 - 2 * i) / 3;
    const bool fails = block == damaged || block >= 150;
    EXPECT_EQ(fails ? LookupResults::kFailed : LookupResults::kFound, results.state(i));
    failed += fails;
  }
  EXPECT_EQ(failed, results.failed_count());
}

// The default for other kinds of table asks Lookup key by key.
class ListTable : public SSTable {
 public:
  explicit ListTable(const KeyValues& entries) : entries_(entries) {}
  Iterator* Seek(const std::string& /*key*/) const override { return NULL; }
  bool Lookup(const std::string& key, std::string* value) const override {
    ++lookups_;
    for (const auto& kv : entries_) {
      if (kv.first == key) {
        *value = kv.second;
        return true;
      }
    }
    return false;
  }
  mutable int lookups_ = 0;

 private:
  KeyValues entries_;
};

TEST_F(BatchLookupTest, DefaultAsksLookupOncePerDistinctKey) {
  ListTable table({{"b", "2"}, {"a", "1"}, {"e", ""}});
  LookupResults results;
  const std::vector<std::string> keys = {"e", "a", "x", "a", "b", "e"};
  table.LookupBatch(keys, &results);
  EXPECT_EQ(4, table.lookups_);
  table.lookups_ = 0;
  ExpectSameAsLookups(table, keys, results);
  EXPECT_EQ(5u, results.found_count());
}

TEST(SortBatchTest, OrdersPositionsByKeyAsBytes) {
  const std::vector<std::string> stored = {"b", "\xff", "a", "", "b", std::string("a\0", 2)};
  const std::vector<base::StringPiece> keys(stored.begin(), stored.end());
  std::vector<uint32_t> order;
  sstable::SortBatch(keys.data(), keys.size(), &order);
  ASSERT_EQ(6u, order.size());
  EXPECT_EQ(3u, order[0]);
  EXPECT_EQ(2u, order[1]);
  EXPECT_EQ(5u, order[2]);
  EXPECT_EQ(keys[order[3]], "b");
  EXPECT_EQ(keys[order[4]], "b");
  EXPECT_EQ(1u, order[5]);
}

}  // namespace
}  // namespace file
