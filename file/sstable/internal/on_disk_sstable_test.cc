#include "file/sstable/internal/on_disk_sstable.h"

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/flags.h"
#include "file/sstable/internal/read_descriptors.h"
#include "file/sstable/public/lookup_results.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"
#include "testing/sstable_test_util.h"
#include "util/compression/compression.h"

namespace file {
namespace sstable {
namespace {

using sstable_test::Drain;
using sstable_test::FourBlockEntries;
using sstable_test::KeyValues;
using sstable_test::StoredBlock;
using sstable_test::TableLayout;
using sstable_test::TableOptions;
using sstable_test::TempDir;

// The fixture's entries from position |from| on.
KeyValues From(size_t from) { return KeyValues(FourBlockEntries().begin() + from, FourBlockEntries().end()); }

class OnDiskSSTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("t.sst");
    ASSERT_TRUE(sstable_test::WriteTable(path_, FourBlockEntries(), TableOptions(), &layout_));
    ASSERT_EQ(4u, layout_.block_offsets.size());
  }

  SSTable* Open() { return SSTable::Open(path_, SSTable::ON_DISK); }

  // Makes block |block| of the file undecodable (its magic no longer matches).
  void BreakBlock(int block) {
    ASSERT_TRUE(sstable_test::CorruptFile(path_, layout_.block_offsets[block], 0xFF));
  }

  base::FlagSaver flag_saver_;
  TempDir dir_;
  std::string path_;
  TableLayout layout_;
};

TEST_F(OnDiskSSTableTest, SeekLandsOnFirstKeyNotLess) {
  std::unique_ptr<SSTable> table(Open());
  ASSERT_TRUE(table != NULL);
  struct Case {
    std::string key;
    int expected;  // fixture position, or -1 for done
  } cases[] = {
      {"", 0},  {"0", 0},   {"a", 0},
      {"b", 1},                 // between two keys of one block
      {"c", 1},                 // first key of block 1, also ending block 0
      {"c\x01", 3}, {"d", 3}, {"e", 3},
      {"f", 4},                 // after block 1's last key, before block 2's first
      {"g", 4}, {"h", 5}, {"j", 6}, {"k", 6},
      {std::string("k\0", 2), -1}, {"l", -1}, {"\xff", -1},
  };
  // One iterator repositioned through every case, in both directions and
  // from done, must agree with a fresh iterator for each.
  std::unique_ptr<SSTable::Iterator> moving(table->Seek("zz"));
  EXPECT_TRUE(moving->done());
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
      const Case& c = pass == 0 ? cases[i] : cases[sizeof(cases) / sizeof(cases[0]) - 1 - i];
      SCOPED_TRACE(c.key);
      std::unique_ptr<SSTable::Iterator> it(table->Seek(c.key));
      moving->SeekKey(c.key);
      if (c.expected < 0) {
        EXPECT_TRUE(it->done());
        EXPECT_TRUE(moving->done());
        continue;
      }
      EXPECT_EQ(From(c.expected), Drain(it.get()));
      ASSERT_FALSE(moving->done());
      EXPECT_EQ(FourBlockEntries()[c.expected].first, moving->key());
      EXPECT_EQ(FourBlockEntries()[c.expected].second, moving->value());
    }
  }
}

// A streaming build writes pairs in the caller's order, sorted or not. A seek
// scans from the first entry of the block the index picks and stops at the
// first entry not less than the key, so on unsorted blocks it can stop early
// and a lookup of a stored key can miss.
TEST_F(OnDiskSSTableTest, SeekScansUnsortedBlocksInStoredOrder) {
  // Blocks of three: [c a b] [e d f].
  const KeyValues entries = {{"c", "1"}, {"a", "2"}, {"b", "3"},
                             {"e", "4"}, {"d", "5"}, {"f", "6"}};
  TableOptions options;
  options.entries_per_block = 3;
  ASSERT_TRUE(sstable_test::WriteTable(path_, entries, options, &layout_));
  ASSERT_EQ(2u, layout_.block_offsets.size());
  std::unique_ptr<SSTable> table(Open());
  ASSERT_TRUE(table != NULL);
  struct Case {
    std::string key;
    int expected;  // position in |entries|, or -1 for done
    bool found;    // Lookup result
  } cases[] = {
      {"a", 0, false}, {"a\x01", 0, false}, {"b", 0, false}, {"c", 0, true},
      // Block 0 holds nothing as large: the scan restarts at block 1's first
      // entry, not at the smallest fitting entry of block 1.
      {"d", 3, false}, {"d\x01", 3, false}, {"e", 3, true},
      {"e\x01", 5, false}, {"f", 5, true}, {"g", -1, false},
  };
  std::unique_ptr<SSTable::Iterator> moving(table->NewIterator());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::unique_ptr<SSTable::Iterator> it(table->Seek(c.key));
    moving->SeekKey(c.key);
    std::string value = "untouched";
    EXPECT_EQ(c.found, table->Lookup(c.key, &value));
    if (c.expected < 0) {
      EXPECT_TRUE(it->done());
      EXPECT_TRUE(moving->done());
      continue;
    }
    const KeyValues rest(entries.begin() + c.expected, entries.end());
    EXPECT_EQ(rest, Drain(it.get()));
    ASSERT_FALSE(moving->done());
    EXPECT_EQ(entries[c.expected].first, moving->key());
    EXPECT_EQ(c.found ? entries[c.expected].second : "untouched", value);
  }
}

// Seeks binary-search blocks whose keys are sorted and scan the others; both
// must land where a forward scan over the stored entries lands, starting at
// the first entry of the block the index picks.
TEST_F(OnDiskSSTableTest, SeekMatchesAForwardScanOverMixedBlocks) {
  // Sorted and unsorted blocks, repeated keys inside and across blocks, and a
  // last block whose first key is smaller than its predecessor's.
  const std::vector<std::vector<std::string> > kBlocks = {
      {"a", "b", "b", "d"},                     // sorted, repeat
      {"d", "c", "f", "e"},                     // unsorted, starts with "d"
      {"f", "f", "f", "h", std::string("h\0", 2)},  // sorted, repeats
      {"h", "j", "h", "i"},                     // unsorted, repeat
      {"k"},                                    // one entry
      {"k", "k", "m", "\x80", "\xff"},          // sorted, high bytes
      {"b", "z", "y"},                          // unsorted, small first key
  };
  const Compression_Codec::CompressionCodec kCodecs[] = {Compression_Codec::kUnCompress,
                                                         Compression_Codec::kSnappy};
  // Without a cache the walk iterator searches blocks in place; with one
  // the iterator searches decoded blocks.
  for (auto codec : kCodecs) for (int cache : {0, 128}) {
    SCOPED_TRACE(::testing::Message() << "codec " << codec << ", cache " << cache);
    FLAGS_on_disk_sstable_block_cache = cache;
    KeyValues entries;
    std::vector<size_t> block_starts;
    std::vector<StoredBlock> blocks;
    for (const std::vector<std::string>& keys : kBlocks) {
      DataBlock writer(codec);
      block_starts.push_back(entries.size());
      for (const std::string& key : keys) {
        entries.push_back(std::make_pair(key, "v" + std::to_string(entries.size())));
        writer.AddItem(key, entries.back().second);
      }
      StoredBlock block;
      ASSERT_TRUE(writer.Serialize(&block.bytes));
      block.first_key = keys[0];
      block.uncompressed_size = static_cast<int32_t>(writer.GetUncompressedBufferSize());
      blocks.push_back(block);
    }
    TableOptions options;
    options.codec = codec;
    ASSERT_TRUE(sstable_test::WriteWholeFile(
        path_, sstable_test::AssembleTableFromBlocks(blocks, entries.size(), "\xff", options)));
    std::unique_ptr<SSTable> table(Open());
    ASSERT_TRUE(table != NULL);
    const OnDiskSSTable* on_disk = dynamic_cast<const OnDiskSSTable*>(table.get());
    ASSERT_TRUE(on_disk != NULL);

    std::vector<std::string> sought = {"",   "0",  "ba", "c\x01", "e",   "e0", "g",
                                       "ha", "l",  "n",  "x",     "\x7f", "\xfe", "\xff\xff"};
    for (const auto& entry : entries) {
      sought.push_back(entry.first);                            // equal
      sought.push_back(entry.first + std::string("\0", 1));     // just after
      sought.push_back(entry.first.substr(0, entry.first.size() - 1));  // prefix
    }
    std::unique_ptr<SSTable::Iterator> moving(table->NewIterator());
    for (const std::string& key : sought) {
      SCOPED_TRACE(testing::PrintToString(key));
      // The reference: scan the stored entries from the picked block on.
      size_t expected = entries.size();
      const int start = on_disk->FindMinimalBlock(key);
      ASSERT_GE(start, 0);
      for (size_t i = block_starts[start]; i < entries.size(); ++i) {
        if (!(entries[i].first < key)) {
          expected = i;
          break;
        }
      }
      std::unique_ptr<SSTable::Iterator> it(table->Seek(key));
      moving->SeekKey(key);
      std::string value = "untouched";
      const bool found = expected < entries.size() && entries[expected].first == key;
      EXPECT_EQ(found, table->Lookup(key, &value));
      EXPECT_EQ(found ? entries[expected].second : "untouched", value);
      EXPECT_EQ(KeyValues(entries.begin() + expected, entries.end()), Drain(it.get()));
      ASSERT_EQ(expected == entries.size(), moving->done());
      if (!moving->done()) {
        EXPECT_EQ(entries[expected].first, moving->key());
        EXPECT_EQ(entries[expected].second, moving->value());
      }
    }
  }
}

TEST_F(OnDiskSSTableTest, ForwardAndReverseWalks) {
  std::unique_ptr<SSTable> table(Open());
  ASSERT_TRUE(table != NULL);
  std::unique_ptr<SSTable::Iterator> forward(table->NewIterator());
  EXPECT_EQ(FourBlockEntries(), Drain(forward.get()));
  forward->Next();  // done stays done
  EXPECT_TRUE(forward->done());

  std::unique_ptr<SSTable::Iterator> reverse(table->NewReverseIterator());
  EXPECT_EQ(KeyValues(FourBlockEntries().rbegin(), FourBlockEntries().rend()), Drain(reverse.get()));
  reverse->Next();
  EXPECT_TRUE(reverse->done());
}

TEST_F(OnDiskSSTableTest, SingleEntryTable) {
  ASSERT_TRUE(sstable_test::WriteTable(path_, {{"only", "v"}}));
  std::unique_ptr<SSTable> table(Open());
  ASSERT_TRUE(table != NULL);
  std::unique_ptr<SSTable::Iterator> reverse(table->NewReverseIterator());
  EXPECT_EQ(KeyValues({{"only", "v"}}), Drain(reverse.get()));
  std::string value;
  EXPECT_TRUE(table->Lookup("only", &value));
  EXPECT_FALSE(table->Lookup("", &value));
  EXPECT_FALSE(table->Lookup("onlz", &value));
}

// A cached block comes back as the very same object; an uncached one is
// read and decoded again into a new object on every use.
TEST_F(OnDiskSSTableTest, CacheFlagDecidesWhetherBlocksAreReadAgain) {
  struct Case {
    int capacity;
    bool cached;
  } cases[] = {{0, false}, {-5, false}, {1, true}, {128, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    FLAGS_on_disk_sstable_block_cache = c.capacity;
    std::unique_ptr<SSTable> table(Open());
    ASSERT_TRUE(table != NULL);
    const OnDiskSSTable* disk = static_cast<const OnDiskSSTable*>(table.get());
    base::shared_ptr<DataBlock> first = disk->LoadDiskDataBlock(2);
    base::shared_ptr<DataBlock> second = disk->LoadDiskDataBlock(2);
    ASSERT_TRUE(first.get() != NULL && second.get() != NULL);
    EXPECT_EQ(c.cached, first.get() == second.get());
    // Ours, plus the cache's when cached.
    EXPECT_EQ(c.cached ? 3 : 1, first.use_count());
    EXPECT_EQ("g", first->GetKey(0));
    EXPECT_EQ("i", second->GetKey(1));
  }
}

// A block handed out stays valid after the cache evicted it; asking again
// then reads a new copy.
TEST_F(OnDiskSSTableTest, HeldBlockOutlivesEviction) {
  FLAGS_on_disk_sstable_block_cache = 1;
  std::unique_ptr<SSTable> table(Open());
  ASSERT_TRUE(table != NULL);
  const OnDiskSSTable* disk = static_cast<const OnDiskSSTable*>(table.get());
  base::shared_ptr<DataBlock> held = disk->LoadDiskDataBlock(0);
  ASSERT_TRUE(held.get() != NULL);
  EXPECT_EQ(2, held.use_count());
  ASSERT_TRUE(disk->LoadDiskDataBlock(1).get() != NULL);  // evicts block 0
  EXPECT_TRUE(held.unique());
  EXPECT_EQ("a", held->GetKey(0));
  EXPECT_EQ("2", held->GetValue(1));
  EXPECT_NE(held.get(), disk->LoadDiskDataBlock(0).get());

  // Iterators likewise keep walking blocks that others pushed out.
  std::unique_ptr<SSTable::Iterator> holder(table->NewIterator());
  ASSERT_EQ("a", holder->key());
  std::unique_ptr<SSTable::Iterator> walker(table->NewReverseIterator());
  EXPECT_EQ(KeyValues(FourBlockEntries().rbegin(), FourBlockEntries().rend()), Drain(walker.get()));
  EXPECT_EQ(FourBlockEntries(), Drain(holder.get()));
}

// A block read for the cache keeps its entries but not the codec that
// decoded it: the codec's scratch buffers are far larger than most blocks.
TEST_F(OnDiskSSTableTest, CachedBlocksKeepNoCodec) {
  TableOptions options;
  options.codec = Compression_Codec::kSnappy;
  ASSERT_TRUE(sstable_test::WriteTable(path_, FourBlockEntries(), options, &layout_));
  std::unique_ptr<SSTable> table(Open());
  ASSERT_TRUE(table != NULL);
  const OnDiskSSTable* disk = static_cast<const OnDiskSSTable*>(table.get());
  base::shared_ptr<DataBlock> block = disk->LoadDiskDataBlock(1);
  ASSERT_TRUE(block.get() != NULL);
  EXPECT_FALSE(block->holds_codec());
  EXPECT_EQ("c", block->GetKey(0));
  EXPECT_EQ("4", block->GetValue(1));
  std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
  EXPECT_EQ(FourBlockEntries(), Drain(it.get()));
}

// A damaged block stops every walk that reaches it, and says so: the
// iterator's status and the table's name the block, its offset and the
// path, where an undamaged walk ends with OK.
TEST_F(OnDiskSSTableTest, DamagedBlockStopsWalksWithAStatus) {
  {
    std::unique_ptr<SSTable> table(Open());
    ASSERT_TRUE(table != NULL);
    std::unique_ptr<SSTable::Iterator> forward(table->NewIterator());
    EXPECT_EQ(FourBlockEntries(), Drain(forward.get()));
    EXPECT_TRUE(forward->status().ok());
    std::unique_ptr<SSTable::Iterator> reverse(table->NewReverseIterator());
    Drain(reverse.get());
    EXPECT_TRUE(reverse->status().ok());
  }
  struct Case {
    int block;
    size_t forward;        // entries a forward walk yields
    KeyValues reverse;     // what a reverse walk yields
    const char* readable;  // a key stored before the damage
    const char* lost;      // a key stored in the damaged block
  } cases[] = {
      {1, 2, {{"k", "7"}, {"i", "6"}, {"g", "5"}}, "a", "e"},
      {3, 6, {}, "i", "k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    ASSERT_TRUE(sstable_test::WriteTable(path_, FourBlockEntries(), TableOptions(), &layout_));
    BreakBlock(c.block);
    std::unique_ptr<SSTable> table(Open());
    ASSERT_TRUE(table != NULL);
    EXPECT_TRUE(table->GetStatus().ok());
    const std::string reason = "data block " + std::to_string(c.block) + " at offset " +
                               std::to_string(layout_.block_offsets[c.block]) + " of " + path_ +
                               ": invalid data block header.";

    ::testing::internal::CaptureStderr();
    std::unique_ptr<SSTable::Iterator> forward(table->NewIterator());
    EXPECT_EQ(KeyValues(FourBlockEntries().begin(), FourBlockEntries().begin() + c.forward),
              Drain(forward.get()));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(forward->status().IsCorruption());
    EXPECT_EQ(reason, forward->status().message());
    EXPECT_EQ(Status::Corruption(reason), table->GetStatus());
    EXPECT_NE(std::string::npos, log.find(":ERROR:")) << log;
    EXPECT_NE(std::string::npos, log.find(reason)) << log;

    ::testing::internal::CaptureStderr();
    std::unique_ptr<SSTable::Iterator> reverse(table->NewReverseIterator());
    EXPECT_EQ(c.reverse, Drain(reverse.get()));
    EXPECT_EQ(reason, reverse->status().message());
    std::unique_ptr<SSTable::Iterator> seek(table->Seek(c.lost));
    EXPECT_TRUE(seek->done());
    EXPECT_EQ(reason, seek->status().message());
    std::string value;
    EXPECT_FALSE(table->Lookup(c.lost, &value));
    ::testing::internal::GetCapturedStderr();
    // A reposition starts afresh, and a later good read does not hide the
    // table's failure.
    seek->SeekKey(c.readable);
    EXPECT_FALSE(seek->done());
    EXPECT_TRUE(seek->status().ok());
    EXPECT_TRUE(table->Lookup(c.readable, &value));
    EXPECT_EQ(Status::Corruption(reason), table->GetStatus());
    // Nothing is cached for the broken block; it fails again.
    const OnDiskSSTable* disk = static_cast<const OnDiskSSTable*>(table.get());
    ::testing::internal::CaptureStderr();
    Status status;
    EXPECT_TRUE(disk->LoadDiskDataBlock(c.block, &status).get() == NULL);
    EXPECT_EQ(reason, status.message());
    EXPECT_TRUE(disk->LoadDiskDataBlock(c.block).get() == NULL);
    ::testing::internal::GetCapturedStderr();
  }
}

// A file cut short after it was opened: reads stop, and the status says why,
// whether blocks are read with system calls or from a map of the file (where
// the read past the file's end faults, and the process carries on).
TEST_F(OnDiskSSTableTest, ShrunkFileReportsStatus) {
  // Blocks of several pages, larger than any read buffer, so that block 2
  // is really read and lies mostly past the new end.
  KeyValues entries;
  for (char c = 'a'; c < 'e'; ++c) entries.push_back({std::string(1, c), std::string(20000, c)});
  TableOptions options;
  options.entries_per_block = 1;
  for (bool mapped : {false, true}) {
    for (int cache : {0, 128}) {
      SCOPED_TRACE(::testing::Message() << "mapped " << mapped << ", cache " << cache);
      FLAGS_on_disk_sstable_mmap = mapped;
      FLAGS_on_disk_sstable_block_cache = cache;
      ASSERT_TRUE(sstable_test::WriteTable(path_, entries, options, &layout_));
      std::unique_ptr<SSTable> table(Open());
      ASSERT_TRUE(table != NULL);
      EXPECT_TRUE(table->GetStatus().ok());
      // The index is read on first use: a table cut before it has none to
      // find its blocks by, and says so.
      std::unique_ptr<SSTable> unused(Open());
      ASSERT_TRUE(unused != NULL);
      std::string value;
      EXPECT_TRUE(table->Lookup("a", &value));
      ASSERT_TRUE(sstable_test::TruncateFile(path_, layout_.block_offsets[2] + 3));
      ::testing::internal::CaptureStderr();
      EXPECT_FALSE(unused->Lookup("a", &value));
      std::unique_ptr<SSTable::Iterator> none(unused->NewIterator());
      EXPECT_TRUE(none->done());
      EXPECT_NE(std::string::npos, none->status().message().find("fread failed."))
          << none->status().ToString();
      EXPECT_EQ(none->status(), unused->GetStatus());
      EXPECT_NE(std::string::npos, none->status().message().find(path_))
          << none->status().ToString();
      std::unique_ptr<SSTable::Iterator> forward(table->NewIterator());
      EXPECT_EQ(KeyValues(entries.begin(), entries.begin() + 2), Drain(forward.get()));
      EXPECT_FALSE(forward->status().ok());
      EXPECT_FALSE(table->GetStatus().ok());
      EXPECT_NE(std::string::npos, table->GetStatus().ToString().find("short read"))
          << table->GetStatus().ToString();
      EXPECT_FALSE(table->Lookup("c", &value));
      EXPECT_FALSE(table->Lookup("d", &value));
      EXPECT_TRUE(table->Lookup("b", &value));
      EXPECT_EQ(entries[1].second, value);
      const std::string log = ::testing::internal::GetCapturedStderr();
      EXPECT_NE(std::string::npos, log.find("data block 2 at offset")) << log;
    }
  }
}

// What a reader sees of a table: every lookup (and one of a missing key),
// both walks with their statuses, and the table's status after them.
struct Observed {
  std::vector<std::string> lookups;
  KeyValues forward;
  std::string forward_status;
  KeyValues reverse;
  std::string reverse_status;
  std::string table_status;
};

bool operator==(const Observed& a, const Observed& b) {
  return a.lookups == b.lookups && a.forward == b.forward &&
         a.forward_status == b.forward_status && a.reverse == b.reverse &&
         a.reverse_status == b.reverse_status && a.table_status == b.table_status;
}

std::ostream& operator<<(std::ostream& out, const Observed& o) {
  out << "lookups:";
  for (const std::string& l : o.lookups) out << " " << l;
  out << "\nforward: " << o.forward.size() << " entries, " << o.forward_status
      << "\nreverse: " << o.reverse.size() << " entries, " << o.reverse_status
      << "\ntable: " << o.table_status;
  return out;
}

Observed Observe(const std::string& path, const KeyValues& entries) {
  Observed seen;
  std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
  if (table == NULL) {
    seen.table_status = "not opened";
    return seen;
  }
  ::testing::internal::CaptureStderr();
  for (const auto& kv : entries) {
    std::string value = "-";
    seen.lookups.push_back(table->Lookup(kv.first, &value) ? value : "(none)");
  }
  std::string value;
  seen.lookups.push_back(table->Lookup("zz-missing", &value) ? value : "(none)");
  std::unique_ptr<SSTable::Iterator> forward(table->NewIterator());
  seen.forward = Drain(forward.get());
  seen.forward_status = forward->status().ToString();
  std::unique_ptr<SSTable::Iterator> reverse(table->NewReverseIterator());
  seen.reverse = Drain(reverse.get());
  seen.reverse_status = reverse->status().ToString();
  seen.table_status = table->GetStatus().ToString();
  ::testing::internal::GetCapturedStderr();
  return seen;
}

// Blocks read from a map of the file give what positional reads give:
// the same entries, values and, for damaged blocks (a broken magic, an entry
// length running past the block, a changed value byte), the same failures,
// with and without checksums, cache and compression.
TEST_F(OnDiskSSTableTest, MappedReadsMatchPositionalReads) {
  KeyValues entries;
  for (int i = 0; i < 24; ++i) {
    entries.push_back({"key" + std::to_string(100 + i), std::string(i % 5 + 1, 'a' + i)});
  }
  enum Damage { kNone, kMagic, kEntryLength, kValueByte };
  for (auto codec : {Compression_Codec::kUnCompress, Compression_Codec::kSnappy}) {
    for (bool checksums : {false, true}) {
      TableOptions options;
      options.codec = codec;
      options.checksums = checksums;
      options.entries_per_block = 5;
      for (Damage damage : {kNone, kMagic, kEntryLength, kValueByte}) {
        ASSERT_TRUE(sstable_test::WriteTable(path_, entries, options, &layout_));
        // Block 2 of 5 is damaged: its first bytes, its first entry's key
        // length, or the last byte of its last value.
        const size_t offsets[] = {0, static_cast<size_t>(layout_.block_offsets[2]),
                                  static_cast<size_t>(layout_.block_offsets[2] + 8),
                                  static_cast<size_t>(layout_.block_offsets[3] - 1)};
        if (damage != kNone) {
          ASSERT_TRUE(sstable_test::CorruptFile(path_, offsets[damage], 0x40));
        }
        for (int cache : {0, 128}) {
          SCOPED_TRACE(::testing::Message() << "codec " << codec << ", checksums " << checksums
                                            << ", damage " << damage << ", cache " << cache);
          FLAGS_on_disk_sstable_block_cache = cache;
          FLAGS_on_disk_sstable_mmap = false;
          const Observed positional = Observe(path_, entries);
          FLAGS_on_disk_sstable_mmap = true;
          const Observed mapped = Observe(path_, entries);
          EXPECT_EQ(positional, mapped);
          if (damage == kNone) {
            EXPECT_EQ(entries, mapped.forward);
            EXPECT_EQ("OK", mapped.table_status);
          } else if (damage != kValueByte || checksums) {
            // A changed value byte passes unseen without checksums.
            EXPECT_NE("OK", mapped.table_status);
          }
        }
      }
    }
  }
}

// Whether a block is empty is decided by its bytes, not by the uncompressed
// size its index entry records (which plays no part in reading): a block
// recorded with size 0 that holds entries is read, and blocks whose bytes
// hold no entries (no bytes at all, only the magic, or a codec's form of
// nothing) are stepped over in both directions and by both table kinds.
TEST_F(OnDiskSSTableTest, EmptyBlocksAreDecidedByTheirBytes) {
  for (auto codec : {Compression_Codec::kUnCompress, Compression_Codec::kZlib}) {
    auto make = [codec](const KeyValues& entries, const std::string& first_key) {
      DataBlock writer(codec);
      for (const auto& kv : entries) writer.AddItem(kv.first, kv.second);
      StoredBlock block;
      EXPECT_TRUE(writer.Serialize(&block.bytes));
      block.first_key = first_key;
      block.uncompressed_size = static_cast<int32_t>(writer.GetUncompressedBufferSize());
      return block;
    };
    const StoredBlock empty = make({}, "");  // zlib: a stream of nothing
    const StoredBlock data = make({{"k", "v"}}, "k");
    StoredBlock recorded_zero = make({{"m", "1"}, {"n", "2"}}, "m");
    recorded_zero.uncompressed_size = 0;
    const StoredBlock magic_only = [&]() {
      StoredBlock block;
      std::string magic = "DATABLK*";
      if (codec == Compression_Codec::kUnCompress) {
        block.bytes = magic;
      } else {
        std::unique_ptr<util::Compression> zlib(util::Compression::GetCompressionAlgorithm("zlib"));
        EXPECT_TRUE(zlib->Compress(magic, &block.bytes));
      }
      block.first_key = "l";
      block.uncompressed_size = 8;
      return block;
    }();

    struct Case {
      const char* name;
      std::vector<StoredBlock> blocks;
      KeyValues entries;
    } cases[] = {
        {"empty table", {empty}, {}},
        {"empty first block", {empty, data}, {{"k", "v"}}},
        {"empty blocks around", {empty, data, empty}, {{"k", "v"}}},
        {"magic-only last block", {data, magic_only}, {{"k", "v"}}},
        {"magic-only middle block", {data, magic_only, recorded_zero},
         {{"k", "v"}, {"m", "1"}, {"n", "2"}}},
        {"size 0 recorded for entries", {data, recorded_zero},
         {{"k", "v"}, {"m", "1"}, {"n", "2"}}},
        {"only size 0 recorded", {recorded_zero}, {{"m", "1"}, {"n", "2"}}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", codec " << codec);
      TableOptions options;
      options.codec = codec;
      ASSERT_TRUE(sstable_test::WriteWholeFile(
          path_, sstable_test::AssembleTableFromBlocks(
                     c.blocks, c.entries.size(),
                     c.entries.empty() ? "" : c.entries.back().first, options)));
      for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
        SCOPED_TRACE(type);
        std::unique_ptr<SSTable> table(SSTable::Open(path_, type));
        ASSERT_TRUE(table != NULL);
        std::unique_ptr<SSTable::Iterator> forward(table->NewIterator());
        EXPECT_EQ(c.entries, Drain(forward.get()));
        EXPECT_TRUE(forward->status().ok());
        if (type == SSTable::ON_DISK) {
          std::unique_ptr<SSTable::Iterator> reverse(table->NewReverseIterator());
          EXPECT_EQ(KeyValues(c.entries.rbegin(), c.entries.rend()), Drain(reverse.get()));
          EXPECT_TRUE(reverse->status().ok());
        }
        std::string value;
        EXPECT_FALSE(table->Lookup("", &value));
        for (const auto& kv : c.entries) {
          EXPECT_TRUE(table->Lookup(kv.first, &value)) << kv.first;
          EXPECT_EQ(kv.second, value);
          std::unique_ptr<SSTable::Iterator> seek(table->Seek(kv.first));
          EXPECT_EQ(kv.first, seek->key());
        }
        std::unique_ptr<SSTable::Iterator> past(table->Seek("o"));
        EXPECT_TRUE(past->done());
        EXPECT_TRUE(past->status().ok());
        EXPECT_TRUE(table->GetStatus().ok());
      }
    }
  }
}

TEST_F(OnDiskSSTableTest, CompressedBlocksReadLikeStoredOnes) {
  TableOptions options;
  options.codec = Compression_Codec::kZlib;
  ASSERT_TRUE(sstable_test::WriteTable(path_, FourBlockEntries(), options));
  std::unique_ptr<SSTable> table(Open());
  ASSERT_TRUE(table != NULL);
  std::unique_ptr<SSTable::Iterator> forward(table->NewIterator());
  EXPECT_EQ(FourBlockEntries(), Drain(forward.get()));
  std::unique_ptr<SSTable::Iterator> seek(table->Seek("c"));
  EXPECT_EQ(From(1), Drain(seek.get()));
}

// One entry per block, blocks from 100 bytes to more than the largest
// read-ahead window, so that walks read runs of several blocks, lone blocks
// and runs whose ends fall anywhere in the table.
KeyValues MixedSizeBlocks() {
  const size_t sizes[] = {500,  3000,  40000, 1200,   90000, 300000, 7000, 20000,
                          150000, 800, 60000, 250000, 4000,  33000,  100,  70000};
  KeyValues entries;
  for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i) {
    const std::string key = "k" + std::to_string(10 + i);
    entries.push_back({key, std::string(sizes[i], static_cast<char>('a' + i))});
  }
  return entries;
}

// Blocks served from a read-ahead window are checked and decoded as blocks
// read alone are: walks in both directions yield the same entries, and a
// damaged block anywhere (inside a run, larger than any run, last) stops
// them with the same status, with or without checksums and a cache.
TEST_F(OnDiskSSTableTest, ReadAheadKeepsResultsAndFailures) {
  const KeyValues entries = MixedSizeBlocks();
  const int blocks = static_cast<int>(entries.size());
  TableOptions options;
  options.entries_per_block = 1;
  for (bool checksums : {false, true}) {
    for (int cache : {0, 128}) {
      SCOPED_TRACE(std::string(checksums ? "checksums" : "plain") + ", cache " +
                   std::to_string(cache));
      FLAGS_on_disk_sstable_block_cache = cache;
      options.checksums = checksums;
      for (int damaged : {-1, 3, 5, 9, blocks - 1}) {
        SCOPED_TRACE(damaged);
        ASSERT_TRUE(sstable_test::WriteTable(path_, entries, options, &layout_));
        ASSERT_EQ(entries.size(), layout_.block_offsets.size());
        std::string reason;
        if (damaged >= 0) {
          // Without checksums the magic is broken; with them a value byte,
          // which only the checksum catches.
          ASSERT_TRUE(sstable_test::CorruptFile(
              path_, layout_.block_offsets[damaged] + (checksums ? 50 : 0), 0x01));
          reason = "data block " + std::to_string(damaged) + " at offset " +
                   std::to_string(layout_.block_offsets[damaged]) + " of " + path_ + ": " +
                   (checksums ? "checksum mismatch" : "invalid data block header.");
        }
        std::unique_ptr<SSTable> table(Open());
        ASSERT_TRUE(table != NULL);
        ::testing::internal::CaptureStderr();
        std::unique_ptr<SSTable::Iterator> forward(table->NewIterator());
        const KeyValues forward_entries = Drain(forward.get());
        std::unique_ptr<SSTable::Iterator> reverse(table->NewReverseIterator());
        const KeyValues reverse_entries = Drain(reverse.get());
        ::testing::internal::GetCapturedStderr();
        const size_t stop = damaged < 0 ? entries.size() : static_cast<size_t>(damaged);
        EXPECT_EQ(KeyValues(entries.begin(), entries.begin() + stop), forward_entries);
        KeyValues after(entries.rbegin(), entries.rend() - (damaged < 0 ? 0 : damaged + 1));
        EXPECT_EQ(after, reverse_entries);
        for (SSTable::Iterator* it : {forward.get(), reverse.get()}) {
          if (damaged < 0) {
            EXPECT_TRUE(it->status().ok()) << it->status().ToString();
          } else {
            EXPECT_TRUE(it->status().IsCorruption());
            EXPECT_EQ(0u, it->status().message().find(reason)) << it->status().message();
          }
        }
      }
    }
  }
}

// A walk's window holds runs of consecutive blocks, never more bytes than
// its limit; a block larger than that is read alone.
TEST_F(OnDiskSSTableTest, ReadAheadWindowIsBounded) {
  const KeyValues entries = MixedSizeBlocks();
  TableOptions options;
  options.entries_per_block = 1;
  ASSERT_TRUE(sstable_test::WriteTable(path_, entries, options, &layout_));
  FLAGS_on_disk_sstable_block_cache = 0;
  std::unique_ptr<SSTable> table(Open());
  ASSERT_TRUE(table != NULL);
  const OnDiskSSTable* disk = static_cast<const OnDiskSSTable*>(table.get());
  for (int step : {1, -1}) {
    SCOPED_TRACE(step);
    OnDiskSSTable::ReadAhead ahead;
    int served = 0;
    const int blocks = static_cast<int>(entries.size());
    for (int b = step > 0 ? 0 : blocks - 1; b >= 0 && b < blocks; b += step) {
      Status status;
      const base::shared_ptr<DataBlock> block =
          disk->LoadDiskDataBlock(b, &status, &ahead, step, NULL);
      ASSERT_TRUE(block.get() != NULL) << status.ToString();
      ASSERT_EQ(1, block->GetDataItemSize());
      EXPECT_EQ(entries[b].first, block->GetKey(0));
      EXPECT_EQ(entries[b].second, block->GetValue(0));
      EXPECT_LE(ahead.bytes.capacity(), OnDiskSSTable::ReadAhead::kMaxBytes);
      if (ahead.Holds(b)) ++served;
      if (entries[b].second.size() > OnDiskSSTable::ReadAhead::kMaxBytes) {
        EXPECT_FALSE(ahead.Holds(b));
      }
    }
    EXPECT_GE(served, blocks / 2);
  }
}

// Without a cache a walk decodes each block into the block object it holds
// when nobody shares it, and an uncompressed (or stored-form) block views
// its bytes in the walk's buffers; with a cache every block is a new object of its own.
TEST_F(OnDiskSSTableTest, WalksWithoutACacheReuseTheirBlock) {
  for (auto codec : {Compression_Codec::kUnCompress, Compression_Codec::kSnappy}) {
    for (int capacity : {0, 128}) {
      SCOPED_TRACE(::testing::Message() << "codec " << codec << ", capacity " << capacity);
      TableOptions options;
      options.codec = codec;
      ASSERT_TRUE(sstable_test::WriteTable(path_, FourBlockEntries(), options, &layout_));
      FLAGS_on_disk_sstable_block_cache = capacity;
      std::unique_ptr<SSTable> table(Open());
      ASSERT_TRUE(table != NULL);
      const OnDiskSSTable* disk = static_cast<const OnDiskSSTable*>(table.get());
      OnDiskSSTable::ReadAhead ahead;
      Status status;
      base::shared_ptr<DataBlock> held = disk->LoadDiskDataBlock(0, &status, &ahead, 1, NULL);
      ASSERT_TRUE(held.get() != NULL);
      for (int b = 1; b < 4; ++b) {
        const DataBlock* before = held.get();
        held = disk->LoadDiskDataBlock(b, &status, &ahead, 1, &held);
        ASSERT_TRUE(held.get() != NULL) << status.ToString();
        EXPECT_EQ(capacity == 0, held.get() == before);
        EXPECT_EQ(FourBlockEntries()[2 * b].first, held->GetKey(0));
        const char* key = held->KeyPiece(0).data();
        const bool in_window = ahead.bytes.data() != NULL && key >= ahead.bytes.data() &&
                               key < ahead.bytes.data() + ahead.bytes.size();
        // A snappy block whose output is all literals (a stored form) is
        // viewed where it lies too; others are decompressed.
        if (codec == Compression_Codec::kUnCompress || capacity != 0) {
          EXPECT_EQ(capacity == 0, in_window);
        }
      }
      // A block someone else shares is left alone.
      const base::shared_ptr<DataBlock> shared = held;
      const base::shared_ptr<DataBlock> next =
          disk->LoadDiskDataBlock(0, &status, &ahead, 1, &held);
      ASSERT_TRUE(next.get() != NULL);
      EXPECT_NE(shared.get(), next.get());
      EXPECT_EQ("k", shared->GetKey(0));
    }
  }
}

// An uncached lookup reads its block only up to its entry: without
// checksums, damage after that entry is found by whoever reads the whole
// block (a scan, a cached read), not by the lookup; with checksums the
// whole block is checked first, so the lookup fails too. A walk without a
// cache finds the damage when it steps onto it, after the entries before
// it; with a cache or checksums the block fails as a whole.
TEST_F(OnDiskSSTableTest, UncachedLookupStopsAtItsEntry) {
  struct Case {
    bool checksums;
    int capacity;
    bool found_before_damage;
    size_t walked;  // entries a forward walk yields
  } cases[] = {{false, 0, true, 5}, {true, 0, false, 4}, {false, 128, false, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "checksums " << c.checksums << ", capacity "
                                      << c.capacity);
    TableOptions options;
    options.checksums = c.checksums;
    ASSERT_TRUE(sstable_test::WriteTable(path_, FourBlockEntries(), options, &layout_));
    // Block 2 is [g i]: the magic, then two entries of 8 + 1 + 1 bytes. The
    // key length of "i" now runs far past the block.
    ASSERT_TRUE(sstable_test::CorruptFile(path_, layout_.block_offsets[2] + 18, 0x7f));
    FLAGS_on_disk_sstable_block_cache = c.capacity;
    std::unique_ptr<SSTable> table(Open());
    ASSERT_TRUE(table != NULL);
    std::string value;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(c.found_before_damage, table->Lookup("g", &value));
    EXPECT_FALSE(table->Lookup("i", &value));
    std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
    const KeyValues seen = Drain(it.get());
    ::testing::internal::GetCapturedStderr();
    if (c.found_before_damage) {
      EXPECT_EQ("5", value);
    }
    EXPECT_EQ(KeyValues(FourBlockEntries().begin(), FourBlockEntries().begin() + c.walked),
              seen);
    EXPECT_EQ(Status::kCorruption, it->status().code());
    EXPECT_EQ(0u, it->status().message().find(
                      "data block 2 at offset " + std::to_string(layout_.block_offsets[2])))
        << it->status().message();
    EXPECT_EQ(it->status(), table->GetStatus());
    // Blocks before the damage serve lookups either way ("k" starts its
    // search in the damaged block, where a copy of it could end).
    EXPECT_TRUE(table->Lookup("a", &value));
    EXPECT_TRUE(table->Lookup("e", &value));
  }
}

// A Snappy block is decoded only up to the entry an uncached lookup stops
// at: a damaged tag after it does not fail keys before it, as damage after
// the entry in an uncompressed block does not, and every key whose search
// reaches the tag fails, never answering from bytes the tag would write. A
// cached lookup decodes the whole block and fails for every key.
TEST_F(OnDiskSSTableTest, UncachedSnappyLookupStopsBeforeADamagedTag) {
  DataBlock writer(Compression_Codec::kUnCompress);
  const KeyValues entries = {{"b", "1"}, {"d", "2"}, {"f", "3"}, {"h", "4"}};
  for (const auto& kv : entries) writer.AddItem(kv.first, kv.second);
  const std::string plain = writer.GetUncompressedBuffer().as_string();
  // The magic and the entries of "b" and "d" (8 + 1 + 1 bytes each) as a
  // literal; then where "f" starts a copy of 4 bytes from offset 0, which
  // no stream may hold; then the rest as a literal, so that every length
  // of the framing still adds up.
  const size_t prefix = 8 + 2 * 10;
  const size_t rest = plain.size() - prefix - 4;
  ASSERT_LT(prefix, 60u);
  ASSERT_LT(plain.size(), 128u);
  std::string stream(1, static_cast<char>(plain.size()));
  stream += static_cast<char>((prefix - 1) << 2);
  stream += plain.substr(0, prefix);
  stream += std::string("\x0e\x00\x00", 3);
  stream += static_cast<char>((rest - 1) << 2);
  stream += plain.substr(prefix + 4);
  auto big_endian = [](size_t n) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(n >> (24 - 8 * i));
    return out;
  };
  StoredBlock block;
  block.bytes = big_endian(plain.size()) + big_endian(stream.size()) + stream;
  block.first_key = "b";
  block.uncompressed_size = static_cast<int32_t>(plain.size());
  TableOptions options;
  options.codec = Compression_Codec::kSnappy;
  ASSERT_TRUE(sstable_test::WriteWholeFile(
      path_, sstable_test::AssembleTableFromBlocks({block}, entries.size(), "h", options)));

  const std::vector<std::string> keys = {"b", "c", "d", "e", "f", "h"};
  for (bool mapped : {false, true}) {
    for (int capacity : {0, 128}) {
      SCOPED_TRACE(::testing::Message() << "mapped " << mapped << ", capacity " << capacity);
      FLAGS_on_disk_sstable_mmap = mapped;
      FLAGS_on_disk_sstable_block_cache = capacity;
      std::unique_ptr<SSTable> table(Open());
      ASSERT_TRUE(table != NULL);
      const bool uncached = capacity == 0;
      ::testing::internal::CaptureStderr();
      std::string value = "untouched";
      EXPECT_EQ(uncached, table->Lookup("b", &value));
      EXPECT_EQ(uncached ? "1" : "untouched", value);
      EXPECT_FALSE(table->Lookup("c", &value));
      EXPECT_EQ(uncached, table->Lookup("d", &value));
      EXPECT_EQ(uncached ? "2" : "untouched", value);
      EXPECT_EQ(uncached, table->GetStatus().ok()) << table->GetStatus().ToString();
      // "e" needs the entry that starts where the damaged tag writes.
      value = "untouched";
      EXPECT_FALSE(table->Lookup("e", &value));
      EXPECT_FALSE(table->Lookup("f", &value));
      EXPECT_FALSE(table->Lookup("h", &value));
      EXPECT_EQ("untouched", value);
      EXPECT_EQ(Status::kCorruption, table->GetStatus().code());
      EXPECT_NE(std::string::npos,
                table->GetStatus().message().find(
                    uncached ? "uncompress failed: a copy from offset 0 reaches before its chunk"
                             : "uncompress failed!"))
          << table->GetStatus().message();
      // A batch reads the block once and searches it as a lookup does.
      LookupResults results;
      table->LookupBatch(keys, &results);
      const LookupResults::State before =
          uncached ? LookupResults::kFound : LookupResults::kFailed;
      const LookupResults::State expected[] = {before,
                                               uncached ? LookupResults::kNotFound
                                                        : LookupResults::kFailed,
                                               before,
                                               LookupResults::kFailed,
                                               LookupResults::kFailed,
                                               LookupResults::kFailed};
      for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(expected[i], results.state(i)) << keys[i];
      }
      if (uncached) {
        EXPECT_EQ("1", results.value(0));
        EXPECT_EQ("2", results.value(2));
      }
      // A walk decompresses the whole block first.
      std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
      EXPECT_EQ(KeyValues(), Drain(it.get()));
      EXPECT_EQ(Status::kCorruption, it->status().code());
      const std::string log = ::testing::internal::GetCapturedStderr();
      EXPECT_NE(std::string::npos, log.find("data block 0 at offset 0 of " + path_)) << log;
    }
  }
}

TEST(OnDiskSSTableDeathTest, ReverseSeekKeyIsFatal) {
  TempDir dir;
  const std::string path = dir.File("t.sst");
  ASSERT_TRUE(sstable_test::WriteTable(path, FourBlockEntries()));
  std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
  ASSERT_TRUE(table != NULL);
  std::unique_ptr<SSTable::Iterator> reverse(table->NewReverseIterator());
  EXPECT_DEATH(reverse->SeekKey("a"), "Not supported!");
}

// Many threads share one table, each with its own iterators: lookups, seeks
// with short walks from them, and whole walks both ways, every result
// checked. Blocks are read with system calls or from a map of the file,
// with no cache (every read a block read into the thread's or the
// iterator's buffers), or one small enough that blocks are evicted and read
// again all the time, or one that holds every block. The large tables span
// hundreds of blocks, so walks refill their read-ahead windows many times.
TEST(OnDiskSSTableConcurrentTest, ConcurrentLookupsAndScans) {
  struct Case {
    int entries;
    int per_block;
    Compression_Codec::CompressionCodec codec;
    bool checksums;
    int capacity;
    bool mapped;
  } cases[] = {
      {300, 8, Compression_Codec::kUnCompress, false, 0, false},
      {300, 8, Compression_Codec::kUnCompress, false, 0, true},
      {300, 8, Compression_Codec::kUnCompress, false, 3, false},
      {300, 8, Compression_Codec::kUnCompress, false, 3, true},
      {300, 8, Compression_Codec::kUnCompress, false, 128, false},
      {300, 8, Compression_Codec::kSnappy, true, 0, false},
      {300, 8, Compression_Codec::kZlib, false, 0, false},
      {4000, 16, Compression_Codec::kUnCompress, true, 0, false},
      {4000, 16, Compression_Codec::kUnCompress, false, 0, true},
      {4000, 16, Compression_Codec::kSnappy, false, 0, false},
      {4000, 16, Compression_Codec::kSnappy, true, 40, false},
      {4000, 16, Compression_Codec::kLzo, false, 0, false},
  };
  const int kThreads = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.entries << " entries, codec " << c.codec
                                      << ", checksums " << c.checksums << ", capacity "
                                      << c.capacity << ", mapped " << c.mapped);
    base::FlagSaver flag_saver;
    TempDir dir;
    const std::string path = dir.File("t.sst");
    KeyValues entries;
    for (int i = 0; i < c.entries; ++i) {
      char key[16];
      snprintf(key, sizeof(key), "key%06d", i);
      entries.push_back(std::make_pair(key, std::string(i % 97 + 1, 'a' + i % 26)));
    }
    TableOptions options;
    options.entries_per_block = c.per_block;
    options.codec = c.codec;
    options.checksums = c.checksums;
    ASSERT_TRUE(sstable_test::WriteTable(path, entries, options));
    FLAGS_on_disk_sstable_block_cache = c.capacity;
    FLAGS_on_disk_sstable_mmap = c.mapped;
    std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
    ASSERT_TRUE(table != NULL);
    const KeyValues reversed(entries.rbegin(), entries.rend());
    const size_t n = entries.size();
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t]() {
        for (size_t i = t; i < n; i += 5) {
          std::string value;
          if (!table->Lookup(entries[i].first, &value) || value != entries[i].second) {
            ++failures[t];
          }
          // Absent keys: one just after a stored key, one past the end.
          if (table->Lookup(entries[i].first + "+", &value)) ++failures[t];
        }
        std::string value;
        if (table->Lookup("zzz", &value)) ++failures[t];
        // Seeks into the middle, each followed by a walk over a few blocks.
        std::unique_ptr<SSTable::Iterator> seeker(table->Seek(""));
        for (size_t i = t * 7 % n; i < n; i += n / 9 + 1) {
          // A prefix of the key: lands on the first key of its ten.
          seeker->SeekKey(entries[i].first.substr(0, 8));
          const size_t start = (i / 10) * 10;
          for (size_t k = start; k < std::min(n, start + 40); ++k, seeker->Next()) {
            if (seeker->done() || seeker->key_view() != entries[k].first ||
                seeker->value_view() != entries[k].second) {
              ++failures[t];
              break;
            }
          }
        }
        std::unique_ptr<SSTable::Iterator> it(t % 2 == 0 ? table->NewIterator()
                                                          : table->NewReverseIterator());
        if (Drain(it.get(), n + 1) != (t % 2 == 0 ? entries : reversed)) ++failures[t];
      });
    }
    for (size_t i = 0; i < threads.size(); ++i) threads[i].join();
    EXPECT_EQ(std::vector<int>(kThreads, 0), failures);
    EXPECT_TRUE(table->GetStatus().ok()) << table->GetStatus().ToString();
    // Threads reading with system calls went through descriptors of their
    // own, which close with the table.
    const int extras = ReadDescriptors::ProcessExtras();
    if (!c.mapped && c.capacity == 0) {
      EXPECT_GT(extras, 0);
      EXPECT_LE(extras, ReadDescriptors::kSlots - 1);
    }
    table.reset();
    EXPECT_EQ(0, ReadDescriptors::ProcessExtras());
  }
}

// The index is read on first use: threads released at once after open all
// race to be first, through every way in (a lookup, a seek, a reverse walk,
// a block load). Each gets its right answer from a sound table; from one
// whose index, or whose checksum section (its block checksums, read on
// first use too), fails its checksum each gets the same failure, and the
// table is refused once.
TEST(OnDiskSSTableConcurrentTest, ConcurrentFirstUseOfTheIndex) {
  KeyValues entries;
  for (int i = 0; i < 600; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "key%06d", i);
    entries.push_back(std::make_pair(key, std::string(i % 13 + 1, 'a' + i % 26)));
  }
  TableOptions options;
  options.entries_per_block = 4;
  options.checksums = true;
  const int kThreads = 8;
  enum Damage { kSound, kIndex, kBlockChecksums };
  for (Damage damage : {kSound, kIndex, kBlockChecksums}) {
    const bool damaged = damage != kSound;
    for (int cache : {0, 128}) {
      SCOPED_TRACE(::testing::Message() << "damage " << damage << ", cache " << cache);
      base::FlagSaver flag_saver;
      FLAGS_on_disk_sstable_block_cache = cache;
      TempDir dir;
      const std::string path = dir.File("t.sst");
      TableLayout layout;
      ASSERT_TRUE(sstable_test::WriteTable(path, entries, options, &layout));
      if (damaged) {
        std::string bytes = sstable_test::ReadAll(path);
        // A byte of the middle of the index, or of the block checksums: the
        // open cannot see it.
        bytes[damage == kIndex ? (layout.data_index_offset + layout.meta_index_offset) / 2
                               : (layout.meta_index_offset + layout.trailer_offset) / 2] ^= 0x20;
        ASSERT_TRUE(sstable_test::WriteWholeFile(path, bytes));
      }
      testing_support::LogCapture records;
      std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
      ASSERT_TRUE(table != NULL);
      const OnDiskSSTable* disk = static_cast<const OnDiskSSTable*>(table.get());
      std::atomic<bool> go(false);
      std::vector<int> wrong(kThreads, 0);
      std::vector<Status> seen(kThreads);
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t]() {
          while (!go.load()) {
          }
          const std::pair<std::string, std::string>& mine = entries[t * 71 % entries.size()];
          std::string value;
          switch (t % 4) {
            case 0:
              if (table->Lookup(mine.first, &value) != !damaged) ++wrong[t];
              if (!damaged && value != mine.second) ++wrong[t];
              break;
            case 1: {
              std::unique_ptr<SSTable::Iterator> it(table->Seek(mine.first));
              if (it->done() != damaged) ++wrong[t];
              if (!damaged && (it->key() != mine.first || it->value() != mine.second)) ++wrong[t];
              seen[t] = it->status();
              break;
            }
            case 2: {
              std::unique_ptr<SSTable::Iterator> it(table->NewReverseIterator());
              const KeyValues got = Drain(it.get(), entries.size() + 1);
              if (got != (damaged ? KeyValues() : KeyValues(entries.rbegin(), entries.rend()))) {
                ++wrong[t];
              }
              seen[t] = it->status();
              break;
            }
            case 3: {
              Status status;
              const bool loaded = disk->LoadDiskDataBlock(t % 5, &status).get() != NULL;
              if (loaded == damaged) ++wrong[t];
              seen[t] = status;
              break;
            }
          }
        });
      }
      go.store(true);
      for (std::thread& thread : threads) thread.join();
      EXPECT_EQ(std::vector<int>(kThreads, 0), wrong);
      const Status status = table->GetStatus();
      EXPECT_EQ(damaged, !status.ok()) << status.ToString();
      int refusals = 0;
      for (const auto& record : records.Records()) {
        if (record.second.find("read data index failed") != std::string::npos) ++refusals;
      }
      EXPECT_EQ(damaged ? 1 : 0, refusals);
      if (damaged) {
        EXPECT_NE(std::string::npos,
                  status.message().find(damage == kIndex ? "data index checksum mismatch"
                                                         : "section checksum mismatch"))
            << status.ToString();
        for (int t = 0; t < kThreads; ++t) {
          if (t % 4 != 0) {
            EXPECT_EQ(status, seen[t]) << t;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace sstable
}  // namespace file
