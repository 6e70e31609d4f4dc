// Opening tables: the loader's checks, metadata, entry counts, and damaged
// files of every kind.
#include "file/sstable/internal/sstable.h"

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/flags.h"
#include "file/sstable/internal/on_disk_sstable.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/sstable_builder.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"
#include "testing/sstable_test_util.h"

namespace file {
namespace {

using sstable::Block;
using sstable::FileInfo;
using sstable::FileTrailer;
using sstable_test::Drain;
using sstable_test::FourBlockEntries;
using sstable_test::KeyValues;
using sstable_test::TableLayout;
using sstable_test::TableOptions;
using sstable_test::TempDir;

TableOptions FixtureOptions() {
  TableOptions options;
  options.metadata = {{"owner", "me"}, {"empty", ""}, {"owner", "second"}, {"zone", "z1"}};
  return options;
}

// Overwrites |width| (4 or 8) bytes at |pos| with a big-endian |value|.
void Patch(std::string* bytes, size_t pos, int64_t value, int width) {
  std::string encoded = width == 8 ? Block::WriteInt64(value)
                                   : Block::WriteInt32(static_cast<int32_t>(value));
  bytes->replace(pos, encoded.size(), encoded);
}

class SSTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("t.sst");
    bytes_ = sstable_test::AssembleTable(FourBlockEntries(), FixtureOptions(), &layout_);
    ASSERT_FALSE(bytes_.empty());
    ASSERT_EQ(4u, layout_.block_offsets.size());
  }

  // Writes |bytes| and opens it, returning the table and what was logged.
  SSTable* OpenBytes(const std::string& bytes, SSTable::Type type, std::string* log) {
    EXPECT_TRUE(sstable_test::WriteWholeFile(path_, bytes));
    return OpenFile(type, log);
  }

  SSTable* OpenFile(SSTable::Type type, std::string* log) {
    ::testing::internal::CaptureStderr();
    SSTable* table = SSTable::Open(path_, type);
    *log = ::testing::internal::GetCapturedStderr();
    return table;
  }

  TempDir dir_;
  std::string path_;
  std::string bytes_;
  TableLayout layout_;
};

TEST_F(SSTableTest, OpensBothKindsAndAnswersMetadata) {
  for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
    SCOPED_TRACE(type);
    std::string log;
    std::unique_ptr<SSTable> table(OpenBytes(bytes_, type, &log));
    ASSERT_TRUE(table != NULL) << log;
    EXPECT_EQ(path_, table->GetPath());
    EXPECT_EQ(7, table->EntryCount());
    EXPECT_TRUE(table->GetStatus().ok());

    // The first item of a repeated key wins; reserved items are not caller
    // metadata.
    EXPECT_EQ("me", table->GetMetaData("owner"));
    EXPECT_EQ("z1", table->GetMetaData("zone"));
    EXPECT_EQ("", table->GetMetaData("missing"));
    for (const char* reserved : {FileInfo::LASTKEY, FileInfo::AVG_KEY_LEN,
                                 FileInfo::AVG_VALUE_LEN, FileInfo::COMPARATOR}) {
      EXPECT_EQ("", table->GetMetaData(reserved)) << reserved;
    }

    std::string value = "untouched";
    EXPECT_TRUE(table->Lookup("c", &value));
    EXPECT_EQ("2", value);  // the first stored occurrence
    EXPECT_FALSE(table->Lookup("b", &value));
    EXPECT_FALSE(table->Lookup("z", &value));
    EXPECT_EQ("2", value);
    std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
    EXPECT_EQ(FourBlockEntries(), Drain(it.get(), 100));
  }
}

// Collects metadata items and stops after |limit| of them.
class Collector : public SSTable::MetaDataCallback {
 public:
  explicit Collector(size_t limit) : limit_(limit) {}
  bool Run(const std::string& key, const std::string& value) override {
    items.push_back(std::make_pair(key, value));
    return items.size() < limit_;
  }
  KeyValues items;

 private:
  size_t limit_;
};

TEST_F(SSTableTest, IterMetaDataInStoredOrderUntilFalse) {
  std::string log;
  std::unique_ptr<SSTable> table(OpenBytes(bytes_, SSTable::ON_DISK, &log));
  ASSERT_TRUE(table != NULL) << log;
  const KeyValues metadata = FixtureOptions().metadata;
  Collector all(100);
  table->IterMetaData(&all);
  EXPECT_EQ(metadata, all.items);
  Collector two(2);
  table->IterMetaData(&two);
  EXPECT_EQ(KeyValues(metadata.begin(), metadata.begin() + 2), two.items);
}

TEST_F(SSTableTest, ClassLevelMetaDataAndEntryCount) {
  ASSERT_TRUE(sstable_test::WriteWholeFile(path_, bytes_));
  std::string value;
  EXPECT_TRUE(SSTable::GetMetaData(path_, "owner", &value));
  EXPECT_EQ("me", value);
  // An item stored with an empty value reads as absent.
  value = "x";
  EXPECT_FALSE(SSTable::GetMetaData(path_, "empty", &value));
  EXPECT_EQ("", value);
  EXPECT_FALSE(SSTable::GetMetaData(path_, FileInfo::LASTKEY, &value));
  int count = -1;
  EXPECT_TRUE(SSTable::GetEntryCount(path_, &count));
  EXPECT_EQ(7, count);

  const std::string missing = dir_.File("missing.sst");
  count = -1;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(SSTable::GetMetaData(missing, "owner", &value));
  EXPECT_FALSE(SSTable::GetEntryCount(missing, &count));
  EXPECT_EQ(-1, count);  // untouched
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("open sstable failed: " + missing)) << log;
}

// A program can tell a missing file from an unreadable or damaged one: the
// status says which, and the ERROR record gives the reason after the path.
TEST_F(SSTableTest, OpenFailureSaysWhy) {
  std::string damaged = bytes_;
  damaged[layout_.trailer_offset] = 'X';
  ASSERT_TRUE(sstable_test::WriteWholeFile(dir_.File("damaged.sst"), damaged));
  struct Case {
    std::string path;
    Status::Code code;
    const char* reason;
  } cases[] = {
      {dir_.File("none.sst"), Status::kNotFound, "No such file or directory"},
      {dir_.path(), Status::kIOError, "Is a directory"},
      {"hdfs://host/t.sst", Status::kUnsupported, "hdfs://host/t.sst"},
      {dir_.File("damaged.sst"), Status::kCorruption,
       "not a table: its last 60 bytes do not begin with the trailer magic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
      Status status;
      ::testing::internal::CaptureStderr();
      EXPECT_EQ(NULL, SSTable::Open(c.path, type, &status));
      std::string log = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(c.code, status.code()) << status.ToString();
      EXPECT_EQ(0u, status.message().find(c.path + ": ")) << status.ToString();
      EXPECT_NE(std::string::npos, status.message().find(c.reason)) << status.ToString();
      const size_t record = log.find("open sstable failed: " + c.path + ": ");
      ASSERT_NE(std::string::npos, record) << log;
      EXPECT_NE(std::string::npos, log.find(c.reason, record)) << log;
      EXPECT_NE(std::string::npos, log.rfind(":ERROR:", record)) << log;
    }
  }
  Status status = Status::IOError("stale");
  std::unique_ptr<SSTable> table(SSTable::Open(dir_.File("damaged.sst"), SSTable::ON_DISK,
                                               &status));
  EXPECT_TRUE(table == NULL);
  ASSERT_TRUE(sstable_test::WriteWholeFile(path_, bytes_));
  table.reset(SSTable::Open(path_, SSTable::ON_DISK, &status));
  EXPECT_TRUE(table != NULL);
  EXPECT_TRUE(status.ok());
}

// Each case damages one thing the loader relies on; Open must refuse the
// file with an ERROR record naming the problem.
TEST_F(SSTableTest, RejectsInconsistentSections) {
  const size_t trailer = layout_.trailer_offset;
  const size_t index = layout_.data_index_offset;
  struct Case {
    const char* name;
    std::function<void(std::string*)> damage;
    const char* message;
    // Damage only the index's bytes show: an on-disk table that leaves its
    // index to first use opens, and that use fails.
    bool seen_at_first_use = false;
  } cases[] = {
      {"shorter than a trailer", [](std::string* b) { b->resize(59); },
       "not a table: the file holds 59 bytes, fewer than its 60-byte trailer takes"},
      {"empty", [](std::string* b) { b->clear(); }, "not a table: the file holds 0 bytes"},
      {"bad trailer magic", [&](std::string* b) { (*b)[trailer] = 'X'; },
       "not a table: its last 60 bytes do not begin with the trailer magic"},
      {"negative entry count", [&](std::string* b) { Patch(b, trailer + 48, -5, 4); },
       "impossible entry count: -5"},
      {"index before file info",
       [&](std::string* b) { Patch(b, trailer + 16, layout_.file_info_offset - 3, 8); },
       "get invalid file info length: -3"},
      {"file info past the trailer",
       [&](std::string* b) { Patch(b, trailer + 8, trailer + 1, 8); },
       "invalid section offsets"},
      {"negative file info offset", [&](std::string* b) { Patch(b, trailer + 8, -1, 8); },
       "invalid section offsets"},
      {"huge data index offset",
       [&](std::string* b) { Patch(b, trailer + 16, INT64_MAX, 8); },
       "invalid section offsets"},
      {"meta index past the trailer",
       [&](std::string* b) { Patch(b, trailer + 28, trailer + 100, 8); },
       "invalid meta index offset"},
      {"meta index before the data index",
       [&](std::string* b) { Patch(b, trailer + 28, index - 1, 8); },
       "get invalid data index length: -1"},
      {"bad index magic", [&](std::string* b) { (*b)[index] = 'X'; },
       "parse data index failed, invalid format.", true},
      {"codec 9", [&](std::string* b) { Patch(b, trailer + 52, 9, 4); },
       "unsupported compression codec: 9"},
      {"codec -1", [&](std::string* b) { Patch(b, trailer + 52, -1, 4); },
       "unsupported compression codec: -1"},
      {"count larger than index",
       [&](std::string* b) { Patch(b, trailer + 24, 5, 4); }, "data index count mismatch"},
      {"count smaller than index",
       [&](std::string* b) { Patch(b, trailer + 24, 3, 4); }, "data index count mismatch",
       true},
      // Index entries are 14 bytes here: offset, size, key length, 1-byte key.
      {"offsets going back",
       [&](std::string* b) { Patch(b, index + 8 + 2 * 14, layout_.block_offsets[1] - 1, 8); },
       "invalid data block offset", true},
      {"offset past the file info",
       [&](std::string* b) { Patch(b, index + 8 + 14, layout_.file_info_offset + 1, 8); },
       "invalid data block offset", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = bytes_;
    c.damage(&bytes);
    ASSERT_TRUE(sstable_test::WriteWholeFile(path_, bytes));
    for (int mode = 0; mode < 3; ++mode) {
      SSTable::OpenOptions options;
      options.type = mode == 1 ? SSTable::IN_MEMORY : SSTable::ON_DISK;
      options.check_index_at_open = mode == 2;
      SCOPED_TRACE(mode == 0 ? "on disk" : mode == 1 ? "in memory" : "on disk, index at open");
      Status status;
      ::testing::internal::CaptureStderr();
      std::unique_ptr<SSTable> table(SSTable::Open(path_, options, &status));
      if (table != NULL && mode == 0 && c.seen_at_first_use) {
        EXPECT_TRUE(table->GetStatus().ok());
        std::string value = "untouched";
        EXPECT_FALSE(table->Lookup("a", &value));
        EXPECT_EQ("untouched", value);
        std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
        EXPECT_TRUE(it->done());
        status = it->status();
        EXPECT_EQ(status, table->GetStatus());
        EXPECT_NE(std::string::npos, status.message().find(path_)) << status.ToString();
        table.reset();
      }
      std::string log = ::testing::internal::GetCapturedStderr();
      EXPECT_TRUE(table == NULL);
      EXPECT_TRUE(status.IsCorruption()) << status.ToString();
      EXPECT_NE(std::string::npos, log.find("ERROR")) << log;
      EXPECT_NE(std::string::npos, log.find(c.message)) << log;
      EXPECT_NE(std::string::npos, status.message().find(c.message)) << status.ToString();
    }
  }
}

// Every possible truncation of a multi-block table moves the trailer away
// from the end, so Open must fail cleanly for each of them.
TEST_F(SSTableTest, EveryTruncationFailsToOpen) {
  for (size_t length = 0; length < bytes_.size(); ++length) {
    SCOPED_TRACE(length);
    for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
      std::string log;
      std::unique_ptr<SSTable> table(OpenBytes(bytes_.substr(0, length), type, &log));
      EXPECT_TRUE(table == NULL);
      EXPECT_NE(std::string::npos, log.find("ERROR")) << log;
    }
  }
}

// Reads everything a table offers: forward and reverse walks, a seek and a
// lookup for every stored key. Each walk must end by itself.
void ReadEverything(const SSTable& table, bool reverse, size_t bound) {
  std::unique_ptr<SSTable::Iterator> it(table.NewIterator());
  EXPECT_LE(Drain(it.get(), bound).size(), bound);
  if (reverse) {
    std::unique_ptr<SSTable::Iterator> back(table.NewReverseIterator());
    EXPECT_LE(Drain(back.get(), bound).size(), bound);
  }
  std::string value;
  for (const auto& kv : FourBlockEntries()) {
    table.Lookup(kv.first, &value);
    std::unique_ptr<SSTable::Iterator> seek(table.Seek(kv.first));
    EXPECT_LE(Drain(seek.get(), bound).size(), bound);
  }
}

// Flipped bytes anywhere: Open fails, or every read ends cleanly. Runs over
// each byte with several masks, for an uncompressed and a compressed table,
// and the sanitizer build checks that nothing is read out of bounds.
TEST_F(SSTableTest, FlippedBytesFailOpenOrReadCleanly) {
  std::mt19937 random(20261215);
  for (auto codec : {Compression_Codec::kUnCompress, Compression_Codec::kZlib}) {
    TableOptions options = FixtureOptions();
    options.codec = codec;
    const std::string original = sstable_test::AssembleTable(FourBlockEntries(), options);
    ASSERT_FALSE(original.empty());
    // Far more entries than any damaged copy of the table can decode.
    const size_t bound = 1000;
    int opened = 0;
    for (size_t pos = 0; pos < original.size(); ++pos) {
      for (int mask : {0xFF, 0x01, static_cast<int>(random() % 255 + 1)}) {
        SCOPED_TRACE(::testing::Message() << "codec " << codec << " byte " << pos << " mask "
                                          << mask);
        std::string bytes = original;
        bytes[pos] = static_cast<char>(bytes[pos] ^ mask);
        ASSERT_TRUE(sstable_test::WriteWholeFile(path_, bytes));
        for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
          std::string log;
          std::unique_ptr<SSTable> table(OpenFile(type, &log));
          if (table == NULL) {
            EXPECT_NE(std::string::npos, log.find("ERROR")) << log;
            continue;
          }
          ++opened;
          // Damaged blocks are logged at each read; keep the test's output short.
          ::testing::internal::CaptureStderr();
          ReadEverything(*table, type == SSTable::ON_DISK, bound);
          ::testing::internal::GetCapturedStderr();
        }
      }
    }
    // Flips inside keys and values leave a readable table.
    EXPECT_GT(opened, 0);
  }
}

// What a reader of a damaged checksummed table may see: nothing (Open
// refuses it), the stored data, or less of it together with a failure
// status; never different data.
struct FlipOutcome {
  int refused = 0;    // Open failed
  int reported = 0;   // opened; some read failed with a status
  int intact = 0;     // opened and read everything unchanged
  int unchecked = 0;  // opened without checksums
};

void ReadFlippedTable(const std::string& path, const KeyValues& entries,
                      const KeyValues& metadata, FlipOutcome* outcome) {
  std::map<std::string, std::string> first_values;
  for (const auto& kv : entries) first_values.insert(kv);
  for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
    SCOPED_TRACE(type);
    Status status;
    std::unique_ptr<SSTable> table(SSTable::Open(path, type, &status));
    bool failed = false;
    if (table == NULL) {
      EXPECT_TRUE(status.IsCorruption()) << status.ToString();
      ++outcome->refused;
      continue;
    }
    EXPECT_EQ(static_cast<int>(entries.size()), table->EntryCount());
    Collector items(1000);
    table->IterMetaData(&items);
    EXPECT_EQ(metadata, items.items);

    std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
    const KeyValues forward = Drain(it.get(), entries.size());
    ASSERT_LE(forward.size(), entries.size());
    EXPECT_EQ(KeyValues(entries.begin(), entries.begin() + forward.size()), forward);
    EXPECT_EQ(forward.size() < entries.size(), !it->status().ok());
    failed |= !it->status().ok();
    if (type == SSTable::ON_DISK) {
      std::unique_ptr<SSTable::Iterator> back(table->NewReverseIterator());
      const KeyValues reverse = Drain(back.get(), entries.size());
      ASSERT_LE(reverse.size(), entries.size());
      EXPECT_EQ(KeyValues(entries.rbegin(), entries.rbegin() + reverse.size()), reverse);
      EXPECT_EQ(reverse.size() < entries.size(), !back->status().ok());
      failed |= !back->status().ok();
    }
    for (const auto& kv : first_values) {
      std::string value;
      if (table->Lookup(kv.first, &value)) {
        EXPECT_EQ(kv.second, value) << kv.first;
      } else {
        EXPECT_FALSE(table->GetStatus().ok()) << kv.first;
        failed = true;
      }
      std::unique_ptr<SSTable::Iterator> seek(table->Seek(kv.first));
      if (seek->done()) {
        EXPECT_FALSE(seek->status().ok()) << kv.first;
      } else {
        EXPECT_EQ(kv.first, seek->key());
        EXPECT_EQ(kv.second, seek->value());
      }
    }
    EXPECT_EQ(failed, !table->GetStatus().ok());
    ++(failed ? outcome->reported : outcome->intact);
  }
}

// Every single-bit flip of a checksummed table, in every section, is
// refused at open or reported when its block is read; none leaves a table
// that opens without its checksums.
void FlipEveryBit(const std::string& original, const std::string& path,
                  const KeyValues& entries, const KeyValues& metadata, FlipOutcome* outcome) {
  for (size_t byte = 0; byte < original.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      SCOPED_TRACE(::testing::Message() << "byte " << byte << " bit " << bit);
      std::string bytes = original;
      bytes[byte] ^= static_cast<char>(1 << bit);
      ASSERT_TRUE(sstable_test::WriteWholeFile(path, bytes));
      // Damaged reads log; the records stay out of the test's output.
      testing_support::LogCapture records;
      ReadFlippedTable(path, entries, metadata, outcome);
      if (::testing::Test::HasFatalFailure()) return;
      SSTable::Impl loader;
      if (loader.Load(path).ok() && !loader.has_checksums()) ++outcome->unchecked;
    }
  }
}

// The fixture's entries written by the sorted builder into 4 blocks, with
// or without a checksum section.
std::string BuildTable(const std::string& path, int codec, bool checksum) {
  SSTableBuildOption option;
  option.SetPath(path);
  option.SetBlockSize(24);  // two entries per block
  option.SetCompressionCodec(codec);
  option.SetChecksum(checksum);
  SingleSSTableBuilder builder(option);
  for (const auto& kv : FourBlockEntries()) EXPECT_TRUE(builder.Add(kv.first, kv.second));
  builder.AddMetaData("owner", "me");
  EXPECT_TRUE(builder.Flush());
  std::string bytes;
  EXPECT_TRUE(sstable_test::ReadWholeFile(path, &bytes));
  return bytes;
}

TEST_F(SSTableTest, ChecksummedTablesRefuseOrReportEveryBitFlip) {
  const KeyValues metadata = {{"owner", "me"}};
  for (int codec = Compression_Codec::kLzo; codec <= Compression_Codec::kSnappy; ++codec) {
    SCOPED_TRACE(codec);
    const std::string original = BuildTable(path_, codec, true);
    SSTable::Impl loader;
    ASSERT_TRUE(loader.Load(path_).ok());
    ASSERT_TRUE(loader.has_checksums());
    ASSERT_EQ(4, loader.data_index().GetBlockSize());
    // Unflipped, the table reads whole.
    FlipOutcome clean;
    ReadFlippedTable(path_, FourBlockEntries(), metadata, &clean);
    ASSERT_EQ(2, clean.intact);

    FlipOutcome outcome;
    FlipEveryBit(original, path_, FourBlockEntries(), metadata, &outcome);
    EXPECT_GT(outcome.refused, 0);
    EXPECT_GT(outcome.reported, 0);
    // No flip hides the checksums (the section is known by several marks),
    // so none reads as intact.
    EXPECT_EQ(0, outcome.unchecked);
    EXPECT_EQ(0, outcome.intact) << outcome.refused << " " << outcome.reported;
  }
}

// Everything a reader gets from |table|: walks both ways, a seek and a
// lookup for every key of |entries|, and whether each ended cleanly.
std::string Transcript(const SSTable& table, const KeyValues& entries) {
  std::string out;
  auto walk = [&out](SSTable::Iterator* it) {
    for (const auto& kv : Drain(it, 1000)) out += kv.first + "=" + kv.second + " ";
    out += it->status().ok() ? "| ok\n" : "| failed\n";
  };
  std::unique_ptr<SSTable::Iterator> forward(table.NewIterator());
  walk(forward.get());
  std::unique_ptr<SSTable::Iterator> reverse(table.NewReverseIterator());
  walk(reverse.get());
  for (const auto& kv : entries) {
    std::string value = "none";
    out += kv.first + (table.Lookup(kv.first, &value) ? " found " : " missing ") + value + "\n";
    std::unique_ptr<SSTable::Iterator> seek(table.Seek(kv.first));
    walk(seek.get());
  }
  return out + (table.GetStatus().ok() ? "ok" : "failed");
}

// A damaged index or checksum section read on first use: every flip of
// every byte of the index region and, with checksums, of the meta index and
// checksum section (two masks). Wherever the open that checks everything
// refuses the table, the deferred open refuses it too or opens it and its
// first use fails cleanly, leaving a status that names the path and says
// what the full open says; wherever it opens the table, the deferred one
// reads exactly the same. Verify reports every table the open refuses.
TEST_F(SSTableTest, DeferredIndexFailsFirstUseWhereOpenWouldFail) {
  const KeyValues entries = FourBlockEntries();
  for (bool checksums : {false, true}) {
    TableOptions options = FixtureOptions();
    options.checksums = checksums;
    TableLayout layout;
    const std::string original = sstable_test::AssembleTable(entries, options, &layout);
    ASSERT_FALSE(original.empty());
    const int64_t index_end = checksums ? layout.meta_index_offset : layout.trailer_offset;
    // The checksum section's own CRC is checked on first use too; the
    // CRCs of the trailer and the file info at open.
    const int64_t meta_end = checksums ? layout.trailer_offset : index_end;
    int refused_at_open = 0;
    int failed_at_first_use = 0;
    int sections_failed_at_first_use = 0;
    for (int64_t pos = layout.data_index_offset; pos < meta_end; ++pos) {
      for (int mask : {0xFF, 0x01}) {
        SCOPED_TRACE(::testing::Message() << "checksums " << checksums << " byte " << pos
                                          << " mask " << mask);
        std::string bytes = original;
        bytes[pos] = static_cast<char>(bytes[pos] ^ mask);
        ASSERT_TRUE(sstable_test::WriteWholeFile(path_, bytes));
        testing_support::LogCapture records;
        SSTable::OpenOptions eager_options;
        eager_options.check_index_at_open = true;
        Status eager_status;
        std::unique_ptr<SSTable> eager(SSTable::Open(path_, eager_options, &eager_status));
        Status lazy_status;
        std::unique_ptr<SSTable> lazy(SSTable::Open(path_, SSTable::OpenOptions(), &lazy_status));
        if (lazy == NULL) {
          EXPECT_TRUE(eager == NULL) << lazy_status.ToString();
          ++refused_at_open;
          continue;
        }
        if (eager != NULL) {
          EXPECT_FALSE(checksums);
          EXPECT_EQ(Transcript(*eager, entries), Transcript(*lazy, entries));
          continue;
        }
        ++(pos < index_end ? failed_at_first_use : sections_failed_at_first_use);
        EXPECT_TRUE(lazy->GetStatus().ok());
        EXPECT_EQ(static_cast<int>(entries.size()), lazy->EntryCount());
        EXPECT_EQ("me", lazy->GetMetaData("owner"));
        std::string transcript;
        for (const auto& kv : entries) transcript += kv.first + " missing none\n| failed\n";
        EXPECT_EQ("| failed\n| failed\n" + transcript + "failed", Transcript(*lazy, entries));
        const Status status = lazy->GetStatus();
        EXPECT_TRUE(status.IsCorruption()) << status.ToString();
        // A batch fails every key: each may be stored.
        std::vector<std::string> keys;
        for (const auto& kv : entries) keys.push_back(kv.first);
        LookupResults batch;
        lazy->LookupBatch(keys, &batch);
        EXPECT_EQ(keys.size(), batch.failed_count());
        EXPECT_EQ(status, batch.status());
        EXPECT_EQ(path_ + ": ", status.message().substr(0, path_.size() + 2));
        // What the eager open refused it for, and what Verify finds.
        EXPECT_NE(std::string::npos, eager_status.message().find(status.message().substr(
                                         path_.size() + 2)))
            << eager_status.ToString() << " / " << status.ToString();
        std::vector<std::string> problems;
        EXPECT_FALSE(SSTable::Verify(path_, &problems).ok());
        EXPECT_FALSE(problems.empty());
      }
    }
    EXPECT_GT(failed_at_first_use, 0);
    if (checksums) {
      EXPECT_GT(failed_at_first_use + sections_failed_at_first_use, refused_at_open);
      // Flips of the block checksums.
      EXPECT_GT(sections_failed_at_first_use, 0);
    }
  }
}

// A compressed table whose trailer totals no uncompressed bytes has only
// its index's recorded block sizes to vouch for its entry count: the open
// reads the index then and there, and a damaged one fails it.
TEST_F(SSTableTest, CountVouchedForOnlyByTheIndexReadsItAtOpen) {
  std::string bytes = BuildTable(path_, Compression_Codec::kSnappy, false);
  const size_t trailer = bytes.size() - 60;
  Patch(&bytes, trailer + 40, 0, 8);
  ASSERT_TRUE(sstable_test::WriteWholeFile(path_, bytes));
  testing_support::LogCapture records;
  Status status;
  std::unique_ptr<SSTable> table(SSTable::Open(path_, SSTable::OpenOptions(), &status));
  ASSERT_TRUE(table != NULL) << status.ToString();
  EXPECT_EQ(static_cast<int>(FourBlockEntries().size()), table->EntryCount());
  std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
  EXPECT_EQ(FourBlockEntries(), Drain(it.get()));
  table.reset();

  // The index's magic, where the trailer says the index starts.
  const char* at = bytes.data() + trailer + 16;
  const int64_t index = Block::ReadInt64(&at);
  bytes[index] ^= 0x01;
  ASSERT_TRUE(sstable_test::WriteWholeFile(path_, bytes));
  table.reset(SSTable::Open(path_, SSTable::OpenOptions(), &status));
  EXPECT_TRUE(table == NULL);
  EXPECT_EQ(Status::Corruption(path_ + ": parse data index failed, invalid format."), status);
}

// A reader that follows the layout exactly and knows no meta blocks: the
// trailer names the file info and the data index, the index ends at the meta
// index offset when there is one, and each block ends where the next starts.
KeyValues StrictRead(const std::string& file) {
  auto int_at = [&file](size_t pos, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(file[pos + i]);
    return static_cast<int64_t>(width == 4 ? static_cast<int32_t>(value) : value);
  };
  const size_t trailer = file.size() - 60;
  EXPECT_EQ("TRABLK\"$", file.substr(trailer, 8));
  const int64_t info_offset = int_at(trailer + 8, 8);
  const int64_t index_offset = int_at(trailer + 16, 8);
  const int64_t meta_offset = int_at(trailer + 28, 8);
  const int64_t index_end = meta_offset >= 1 ? meta_offset : static_cast<int64_t>(trailer);
  EXPECT_EQ("IDXBLK)+", file.substr(index_offset, 8));
  std::vector<int64_t> offsets;
  for (int64_t at = index_offset + 8; at < index_end;) {
    offsets.push_back(int_at(at, 8));
    const int key_length = file[at + 12];  // one-byte vints: short keys
    at += 13 + key_length;
  }
  offsets.push_back(info_offset);
  KeyValues entries;
  for (size_t b = 0; b + 1 < offsets.size(); ++b) {
    const size_t end = offsets[b + 1];
    EXPECT_EQ("DATABLK*", file.substr(offsets[b], 8));
    for (size_t at = offsets[b] + 8; at < end;) {
      const size_t key_length = int_at(at, 4);
      const size_t value_length = int_at(at + 4, 4);
      entries.push_back({file.substr(at + 8, key_length),
                         file.substr(at + 8 + key_length, value_length)});
      at += 8 + key_length + value_length;
    }
  }
  return entries;
}

// The meta blocks a reader of the format's meta index finds: the trailer
// names the index and its entry count; each entry holds a block's offset,
// stored size and name, and each block opens with "METABLKc".
KeyValues StrictMetaBlocks(const std::string& file) {
  auto int_at = [&file](size_t pos, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(file[pos + i]);
    return static_cast<int64_t>(width == 4 ? static_cast<int32_t>(value) : value);
  };
  const size_t trailer = file.size() - 60;
  const int64_t meta_offset = int_at(trailer + 28, 8);
  const int64_t count = int_at(trailer + 36, 4);
  KeyValues blocks;
  if (meta_offset == 0) return blocks;
  EXPECT_EQ("IDXBLK)+", file.substr(meta_offset, 8));
  size_t at = meta_offset + 8;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t offset = int_at(at, 8);
    const int64_t size = int_at(at + 8, 4);
    const int name_length = file[at + 12];  // one-byte vints: short names
    EXPECT_LE(static_cast<size_t>(offset + size), trailer);
    EXPECT_EQ("METABLKc", file.substr(offset, 8));
    blocks.push_back({file.substr(at + 13, name_length), file.substr(offset, size)});
    at += 13 + name_length;
  }
  return blocks;
}

// The checksum section changes nothing for readers that ignore it, and
// tables without it read as they always did. A reader of meta blocks finds
// it as one, named by the meta index.
TEST_F(SSTableTest, ChecksumSectionIsInvisibleToStrictReaders) {
  const std::string plain = BuildTable(dir_.File("plain.sst"), Compression_Codec::kUnCompress,
                                       false);
  const std::string checked = BuildTable(path_, Compression_Codec::kUnCompress, true);
  SSTable::Impl loader;
  ASSERT_TRUE(loader.Load(path_).ok());
  ASSERT_TRUE(loader.has_checksums());
  const FileTrailer& trailer = loader.file_trailer();
  const int64_t section = trailer.get_meta_index_offset();
  EXPECT_EQ(1, trailer.get_meta_index_count());
  // The same blocks, file info and index; the section sits between the
  // index and the trailer, which differs only in naming it.
  ASSERT_EQ(plain.size() - 60, static_cast<size_t>(section));
  EXPECT_EQ(plain.substr(0, section), checked.substr(0, section));
  EXPECT_EQ(std::string(12, '\0'), plain.substr(plain.size() - 60 + 28, 12));
  EXPECT_EQ(plain.substr(plain.size() - 60, 28), checked.substr(checked.size() - 60, 28));
  EXPECT_EQ(plain.substr(plain.size() - 20), checked.substr(checked.size() - 20));

  EXPECT_EQ(FourBlockEntries(), StrictRead(plain));
  EXPECT_EQ(FourBlockEntries(), StrictRead(checked));
  EXPECT_TRUE(StrictMetaBlocks(plain).empty());
  const KeyValues meta = StrictMetaBlocks(checked);
  ASSERT_EQ(1u, meta.size());
  EXPECT_EQ("crc32c", meta[0].first);
  // The index, then the block, which ends at the trailer.
  EXPECT_EQ(checked.substr(section + 27, checked.size() - 60 - section - 27), meta[0].second);
  for (const std::string* bytes : {&plain, &checked}) {
    ASSERT_TRUE(sstable_test::WriteWholeFile(path_, *bytes));
    for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
      std::unique_ptr<SSTable> table(SSTable::Open(path_, type));
      ASSERT_TRUE(table != NULL);
      std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
      EXPECT_EQ(FourBlockEntries(), Drain(it.get()));
      EXPECT_EQ("me", table->GetMetaData("owner"));
    }
    EXPECT_TRUE(SSTable::Verify(path_, NULL).ok());
  }
}

// Verify reads the whole table and lists every problem with where it is,
// going on after each.
TEST_F(SSTableTest, VerifyListsEveryProblem) {
  testing_support::LogCapture quiet;
  auto where = [this](int block) {
    return "data block " + std::to_string(block) + " at offset " +
           std::to_string(layout_.block_offsets[block]) + " of " + path_ + ": ";
  };
  const size_t trailer = layout_.trailer_offset;
  // Where the checksummed fixture's meta index lies.
  TableOptions checked = FixtureOptions();
  checked.checksums = true;
  TableLayout checked_layout;
  sstable_test::AssembleTable(FourBlockEntries(), checked, &checked_layout);
  const int64_t meta_index = checked_layout.meta_index_offset;
  struct Case {
    const char* name;
    bool checksums;
    std::function<std::string()> bytes;
    std::vector<std::string> problems;  // each line must start with one of these, in order
    std::vector<std::string> notes;     // the lines after the problems
  };
  std::vector<Case> cases = {
      {"sound table", false, [&]() { return bytes_; }, {}, {}},
      {"sound checksummed table", true, [&]() { return bytes_; }, {}, {}},
      {"two damaged blocks", false,
       [&]() {
         std::string b = bytes_;
         b[layout_.block_offsets[1]] ^= 1;
         b[layout_.block_offsets[3] + 3] ^= 1;
         return b;
       },
       {where(1) + "invalid data block header.", where(3) + "invalid data block header."},
       {}},
      {"checksum mismatch", true,
       [&]() {
         std::string b = bytes_;
         b[layout_.block_offsets[2] + 12] ^= 1;  // inside a key: decodes, but changed
         return b;
       },
       {where(2) + "checksum mismatch"},
       {}},
      {"counts and last key", false,
       [&]() {
         std::string b = bytes_;
         Patch(&b, trailer + 48, 6, 4);  // entry count
         Patch(&b, trailer + 40, 1, 8);  // total uncompressed bytes
         const size_t last_key = b.rfind(std::string(FileInfo::LASTKEY) + "\x01\x01" + "k");
         b[last_key + 15] = 'j';
         return b;
       },
       {path_ + ": the trailer counts 6 entries, the blocks hold 7",
        path_ + ": the file info's last key \"j\" is not the last key stored, \"k\""},
       {"note: " + path_ + ": the trailer totals 1 uncompressed bytes"}},
      // Pairs whose key and value are both empty are counted, not stored.
      {"count above the stored entries", false,
       [&]() {
         std::string b = bytes_;
         Patch(&b, trailer + 48, 9, 4);
         return b;
       },
       {},
       {"note: " + path_ + ": the trailer counts 9 entries, the blocks hold 7 (pairs whose key "
                           "and value are both empty are counted, not stored)"}},
      {"fields no read uses", false,
       [&]() {
         std::string b = bytes_;
         Patch(&b, trailer + 56, 999, 4);                     // trailer version
         Patch(&b, layout_.file_info_offset, 0x7fffffff, 4);  // file info item count
         return b;
       },
       {},
       {"note: " + path_ + ": the trailer's version is 999, this library writes 1",
        "note: " + path_ + ": the file info counts 2147483647 items, it holds 8"}},
      {"negative file info item count", false,
       [&]() {
         std::string b = bytes_;
         Patch(&b, layout_.file_info_offset, -1, 4);
         return b;
       },
       {},
       {"note: " + path_ + ": the file info counts -1 items, it holds 8"}},
      {"a negative entry count", false,
       [&]() {
         std::string b = bytes_;
         Patch(&b, trailer + 48, -5, 4);
         return b;
       },
       {path_ + ": impossible entry count: -5"},
       {}},
      {"foreign meta blocks", false,
       [&]() {
         std::string t = bytes_.substr(trailer);
         Patch(&t, 28, trailer, 8);
         Patch(&t, 36, 1, 4);
         return bytes_.substr(0, trailer) + "a meta index of another writer" + t;
       },
       {},
       {"note: " + path_ + ": the meta index at offset " + std::to_string(trailer) +
        " is not one this library writes; blocks are read unchecked"}},
      {"sizes no read uses", false,
       [&]() {
         std::string b = bytes_;
         Patch(&b, layout_.data_index_offset + 8 + 8, 0, 4);  // block 0's recorded size
         Patch(&b, trailer + 40, 0, 8);
         return b;
       },
       {},
       {"note: " + where(0) + "the index records 0 uncompressed bytes, the block holds 28",
        "note: " + path_ + ": the trailer totals 0 uncompressed bytes"}},
      // The section's own magic and name still mark it.
      {"checksum section renamed", true,
       [&]() {
         std::string b = bytes_;
         b[layout_.meta_index_offset + 8 + 13 + 5] = 'C';  // "crc32C"
         return b;
       },
       {path_ + ": checksum section of 51 bytes at offset " + std::to_string(meta_index + 27) +
        " (found where the meta index points): the meta index at offset " +
        std::to_string(meta_index) + " with 1 entries does not name it"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableOptions options = FixtureOptions();
    options.checksums = c.checksums;
    bytes_ = sstable_test::AssembleTable(FourBlockEntries(), options, &layout_);
    ASSERT_TRUE(sstable_test::WriteWholeFile(path_, c.bytes()));
    std::vector<std::string> problems = {"kept"};
    const Status status = SSTable::Verify(path_, &problems);
    std::vector<std::string> lines = c.problems;
    lines.insert(lines.end(), c.notes.begin(), c.notes.end());
    ASSERT_EQ(lines.size() + 1, problems.size()) << ::testing::PrintToString(problems);
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(0u, problems[i + 1].find(lines[i])) << problems[i + 1];
    }
    if (c.problems.empty()) {
      EXPECT_TRUE(status.ok()) << status.ToString();
    } else {
      EXPECT_TRUE(status.IsCorruption());
      EXPECT_EQ(0u, status.message().find(problems[1]));
      if (c.problems.size() > 1) {
        EXPECT_NE(std::string::npos,
                  status.message().find("(and " + std::to_string(c.problems.size() - 1) +
                                        " more)"));
      }
    }
  }
  bytes_ = sstable_test::AssembleTable(FourBlockEntries(), FixtureOptions(), &layout_);

  // Keys out of order across blocks, an index key that would lead a search
  // past entries it must find, and a size the index records wrongly.
  const KeyValues unsorted = {{"a", "1"}, {"d", "2"}, {"b", "3"}, {"e", "4"}, {"f", "5"}};
  std::vector<sstable_test::StoredBlock> blocks;
  for (size_t first : {0, 2, 4}) {
    sstable::DataBlock block(Compression_Codec::kUnCompress);
    for (size_t i = first; i < first + 2 && i < unsorted.size(); ++i) {
      block.AddItem(unsorted[i].first, unsorted[i].second);
    }
    sstable_test::StoredBlock stored;
    ASSERT_TRUE(block.Serialize(&stored.bytes));
    stored.first_key = unsorted[first].first;
    stored.uncompressed_size = static_cast<int32_t>(block.GetUncompressedBufferSize());
    blocks.push_back(stored);
  }
  blocks[2].uncompressed_size = 0;
  ASSERT_TRUE(sstable_test::WriteWholeFile(
      path_, sstable_test::AssembleTableFromBlocks(blocks, 5, "f", TableOptions(), &layout_)));
  std::vector<std::string> problems;
  EXPECT_TRUE(SSTable::Verify(path_, &problems).IsCorruption());
  const std::vector<std::string> expected = {
      where(1) + "index key \"b\" does not lie between the previous block's last key \"d\" "
                 "and the block's first key \"b\"",
      where(1) + "1 keys sort before the key preceding them, the first at entry 0",
      "note: " + where(2) + "the index records 0 uncompressed bytes, the block holds 18",
      // The trailer's total adds the sizes as recorded.
      "note: " + path_ + ": the trailer totals 56 uncompressed bytes, the blocks hold 74",
  };
  EXPECT_EQ(expected, problems);

  // A table that cannot be opened is one problem; so is a missing one.
  problems.clear();
  const Status missing = SSTable::Verify(dir_.File("none.sst"), &problems);
  EXPECT_TRUE(missing.IsNotFound());
  ASSERT_EQ(1u, problems.size());
  EXPECT_EQ(dir_.File("none.sst") + ": No such file or directory", problems[0]);
  EXPECT_TRUE(SSTable::Verify(dir_.File("none.sst"), NULL).IsNotFound());
}

// A table of 40 entries written by the sorted builder, without checksums
// (with them the trailer's CRC refuses any changed count), with |empty_pairs|
// more pairs whose key and value are both empty.
std::string BuildCountedTable(const std::string& path, int empty_pairs) {
  SSTableBuildOption option;
  option.SetPath(path);
  option.SetBlockSize(64);
  option.SetCompressionCodec(Compression_Codec::kUnCompress);
  option.SetChecksum(false);
  SingleSSTableBuilder builder(option);
  for (int i = 0; i < 40; ++i) {
    EXPECT_TRUE(builder.Add("key" + std::to_string(100 + i), "value" + std::to_string(i)));
  }
  for (int i = 0; i < empty_pairs; ++i) EXPECT_TRUE(builder.Add("", ""));
  testing_support::LogCapture quiet;
  EXPECT_TRUE(builder.Flush());
  return sstable_test::ReadAll(path);
}

// A count is handed to callers only when the table can hold it: never
// negative, never more pairs than the averages of the file info fit into the
// blocks. Above the stored entries is sound (pairs whose key and value are
// both empty are counted, not stored); below them only the in-memory table,
// which decodes every block, can tell.
TEST_F(SSTableTest, EntryCountsAreCheckedAgainstTheTable) {
  const std::string original = BuildCountedTable(path_, 0);
  const size_t trailer = original.size() - 60;
  struct Case {
    const char* name;
    int32_t count;
    bool opens_on_disk;
    bool opens_in_memory;
    const char* problem;  // Verify's first line after the path, or "" for none
  };
  const Case cases[] = {
      {"as stored", 40, true, true, ""},
      {"one empty pair more", 41, true, true, ""},
      {"none", 0, true, false, "the trailer counts 0 entries, the blocks hold 40"},
      {"one fewer", 39, true, false, "the trailer counts 39 entries, the blocks hold 40"},
      {"negative", -5, false, false, "impossible entry count: -5"},
      {"-1", -1, false, false, "impossible entry count: -1"},
      {"largest", 0x7fffffff, false, false,
       "impossible entry count: 2147483647 entries of average key length 6 and value length 6 "
       "take more than the "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = original;
    Patch(&bytes, trailer + 48, c.count, 4);
    ASSERT_TRUE(sstable_test::WriteWholeFile(path_, bytes));
    testing_support::LogCapture records;
    for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
      SCOPED_TRACE(type);
      Status status;
      std::unique_ptr<SSTable> table(SSTable::Open(path_, type, &status));
      const bool opens = type == SSTable::ON_DISK ? c.opens_on_disk : c.opens_in_memory;
      ASSERT_EQ(opens, table != NULL) << status.ToString();
      if (opens) {
        EXPECT_EQ(c.count, table->EntryCount());
        std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
        EXPECT_EQ(40u, Drain(it.get()).size());
      } else if (!c.opens_on_disk) {
        EXPECT_TRUE(status.IsCorruption());
        EXPECT_NE(std::string::npos, status.message().find(c.problem)) << status.ToString();
      }
    }
    int count = 12345;
    EXPECT_EQ(c.opens_on_disk, SSTable::GetEntryCount(path_, &count));
    EXPECT_EQ(c.opens_on_disk ? c.count : 12345, count);
    std::vector<std::string> problems;
    const Status verified = SSTable::Verify(path_, &problems);
    if (*c.problem == '\0') {
      EXPECT_TRUE(verified.ok()) << verified.ToString();
    } else {
      // Reported, and the rest of the table is still checked: nothing else
      // is wrong with it.
      ASSERT_EQ(1u, problems.size()) << ::testing::PrintToString(problems);
      EXPECT_EQ(0u, problems[0].find(path_ + ": " + c.problem)) << problems[0];
    }
  }
}

// Pairs whose key and value are both empty are counted but not stored:
// such tables open, read and verify (with a note) like any other.
TEST_F(SSTableTest, TablesWithEmptyPairsAreSound) {
  BuildCountedTable(path_, 3);
  for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
    std::unique_ptr<SSTable> table(SSTable::Open(path_, type));
    ASSERT_TRUE(table != NULL);
    EXPECT_EQ(43, table->EntryCount());
    std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
    EXPECT_EQ(40u, Drain(it.get()).size());
  }
  std::vector<std::string> problems;
  EXPECT_TRUE(SSTable::Verify(path_, &problems).ok());
  EXPECT_EQ(std::vector<std::string>{"note: " + path_ +
                                     ": the trailer counts 43 entries, the blocks hold 40 (pairs "
                                     "whose key and value are both empty are counted, not "
                                     "stored)"},
            problems);
}

// Meta blocks of another writer: a reader that follows the layout ends the
// data index at the meta index offset, and so does this one, reading the
// table without checksums after one WARNING. Readers that require checksums
// refuse such a table, and any table without them.
TEST_F(SSTableTest, ForeignMetaBlocksOpenUnchecked) {
  const size_t trailer = layout_.trailer_offset;
  std::string tail = bytes_.substr(trailer);
  Patch(&tail, 28, trailer, 8);
  Patch(&tail, 36, 2, 4);
  const std::string foreign_index = "IDXBLK)+" + Block::WriteInt64(0) + Block::WriteInt32(4) +
                                    Block::WriteVint(5) + "bloom";
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"another kind of meta index", bytes_.substr(0, trailer) + "a foreign meta index" + tail,
       "is not one this library writes"},
      {"a meta index naming other blocks", bytes_.substr(0, trailer) + foreign_index + tail,
       "names no checksum section"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sstable_test::WriteWholeFile(path_, c.bytes));
    for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
      testing_support::LogCapture records;
      std::unique_ptr<SSTable> table(SSTable::Open(path_, type));
      ASSERT_TRUE(table != NULL);
      std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
      EXPECT_EQ(FourBlockEntries(), Drain(it.get()));
      EXPECT_EQ("me", table->GetMetaData("owner"));
      size_t warnings = 0;
      for (const auto& record : records.Records()) {
        if (record.first == logging::LOG_WARNING) {
          ++warnings;
          EXPECT_NE(std::string::npos, record.second.find(path_ + ": the meta index at offset " +
                                                          std::to_string(trailer) + " " +
                                                          c.reason +
                                                          "; blocks are read unchecked"))
              << record.second;
        }
      }
      EXPECT_EQ(1u, warnings);
      EXPECT_EQ(0u, records.Records().size() - warnings) << "records above WARNING";
    }
    SSTable::OpenOptions required;
    required.require_checksums = true;
    Status status;
    {
      testing_support::LogCapture records;
      EXPECT_TRUE(SSTable::Open(path_, required, &status) == NULL);
    }
    EXPECT_TRUE(status.IsUnsupported()) << status.ToString();
    EXPECT_NE(std::string::npos, status.message().find("checksums required, the meta index"));
    std::vector<std::string> problems;
    EXPECT_TRUE(SSTable::Verify(path_, &problems).ok());
    ASSERT_EQ(1u, problems.size());
    EXPECT_EQ(0u, problems[0].find("note: " + path_ + ": the meta index at offset "));
    EXPECT_TRUE(SSTable::Verify(path_, required, &problems).IsCorruption());
  }

  // Required checksums: a table with them opens, one without is refused.
  TableOptions options = FixtureOptions();
  options.checksums = true;
  SSTable::OpenOptions required;
  required.require_checksums = true;
  for (bool checksums : {true, false}) {
    SCOPED_TRACE(checksums);
    options.checksums = checksums;
    ASSERT_TRUE(sstable_test::WriteTable(path_, FourBlockEntries(), options));
    for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
      required.type = type;
      Status status;
      testing_support::LogCapture records;
      std::unique_ptr<SSTable> table(SSTable::Open(path_, required, &status));
      EXPECT_EQ(checksums, table != NULL);
      EXPECT_EQ(checksums, status.ok()) << status.ToString();
      if (!checksums) {
        EXPECT_EQ(path_ + ": checksums required, the table has none", status.message());
        EXPECT_TRUE(records.Contains(logging::LOG_ERROR, "checksums required"));
      }
    }
    std::vector<std::string> problems;
    EXPECT_EQ(checksums, SSTable::Verify(path_, required, &problems).ok());
    EXPECT_EQ(checksums ? std::vector<std::string>()
                        : std::vector<std::string>{path_ + ": checksums required, the table has "
                                                           "none"},
              problems);
  }
}

// A table without entries opens as one through every reader: the one the
// builders write (a single empty block), and ones of writers that write no
// block at all, with an index of only its magic or of no bytes.
TEST_F(SSTableTest, TablesWithoutEntriesOpen) {
  const std::string built = dir_.File("built.sst");
  {
    SSTableBuildOption option;
    option.SetPath(built);
    UnsortedSSTableBuilder builder(option);
    builder.AddMetaData("owner", "me");
    ASSERT_TRUE(builder.Flush());
  }
  // No block: the index, which lies between the file info and the trailer,
  // holds nothing, or only its magic.
  std::string no_block = sstable_test::AssembleTableFromBlocks({}, 0, "", FixtureOptions());
  ASSERT_TRUE(sstable_test::WriteWholeFile(dir_.File("no_index.sst"), no_block));
  no_block.insert(no_block.size() - 60, "IDXBLK)+");
  ASSERT_TRUE(sstable_test::WriteWholeFile(dir_.File("magic_index.sst"), no_block));
  for (const std::string& path : {built, dir_.File("no_index.sst"), dir_.File("magic_index.sst")}) {
    SCOPED_TRACE(path);
    testing_support::LogCapture records;
    for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
      Status status;
      std::unique_ptr<SSTable> table(SSTable::Open(path, type, &status));
      ASSERT_TRUE(table != NULL) << status.ToString();
      EXPECT_EQ(0, table->EntryCount());
      EXPECT_EQ("me", table->GetMetaData("owner"));
      std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
      EXPECT_TRUE(it->done());
      EXPECT_TRUE(it->status().ok());
      std::unique_ptr<SSTable::Iterator> seek(table->Seek("k"));
      EXPECT_TRUE(seek->done());
      std::string value;
      EXPECT_FALSE(table->Lookup("", &value));
      if (type == SSTable::ON_DISK) {
        std::unique_ptr<SSTable::Iterator> back(table->NewReverseIterator());
        EXPECT_TRUE(back->done());
      }
    }
    int count = -1;
    EXPECT_TRUE(SSTable::GetEntryCount(path, &count));
    EXPECT_EQ(0, count);
    std::vector<std::string> problems;
    EXPECT_TRUE(SSTable::Verify(path, &problems).ok()) << ::testing::PrintToString(problems);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    EXPECT_TRUE(records.Records().empty()) << records.Records()[0].second;
  }
}

// Tables written by the builders, with every codec and small blocks so that
// repeated keys span blocks, read back the same through both table kinds.
TEST(SSTableBuilderRoundTripTest, BuiltTablesReadBack) {
  KeyValues entries;
  for (int i = 0; i < 60; ++i) {
    entries.push_back({"key" + std::to_string(100 + i / 3), "value" + std::to_string(i)});
  }
  TempDir dir;
  for (int codec = Compression_Codec::kLzo; codec <= Compression_Codec::kSnappy; ++codec) {
    for (int variant = 0; variant < 8; ++variant) {
      const bool streaming = variant & 1;
      const bool empty = variant & 2;
      const bool checksum = variant & 4;
      {
        SCOPED_TRACE(::testing::Message() << "codec " << codec << " streaming " << streaming
                                          << " empty " << empty << " checksum " << checksum);
        const std::string path = dir.File("built.sst");
        SSTableBuildOption option;
        option.SetPath(path);
        option.SetBlockSize(64);
        option.SetCompressionCodec(codec);
        option.SetChecksum(checksum);
        std::unique_ptr<SSTableBuilder> builder(
            streaming ? static_cast<SSTableBuilder*>(new UnsortedSSTableBuilder(option))
                      : new SingleSSTableBuilder(option));
        const KeyValues expected = empty ? KeyValues() : entries;
        for (const auto& kv : expected) ASSERT_TRUE(builder->Add(kv.first, kv.second));
        builder->AddMetaData("owner", "me");
        // Without entries, either builder writes a single block spanning no
        // bytes.
        ASSERT_TRUE(builder->Flush());

        int count = -1;
        EXPECT_TRUE(SSTable::GetEntryCount(path, &count));
        EXPECT_EQ(static_cast<int>(expected.size()), count);
        SSTable::Impl loader;
        ASSERT_TRUE(loader.Load(path).ok());
        EXPECT_EQ(checksum, loader.has_checksums());
        std::vector<std::string> problems;
        EXPECT_TRUE(SSTable::Verify(path, &problems).ok()) << ::testing::PrintToString(problems);
        for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
          std::unique_ptr<SSTable> table(SSTable::Open(path, type));
          ASSERT_TRUE(table != NULL);
          EXPECT_EQ("me", table->GetMetaData("owner"));
          std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
          EXPECT_EQ(expected, Drain(it.get(), 1000));
          if (type == SSTable::ON_DISK) {
            std::unique_ptr<SSTable::Iterator> back(table->NewReverseIterator());
            EXPECT_EQ(KeyValues(expected.rbegin(), expected.rend()), Drain(back.get(), 1000));
          }
          std::string value;
          EXPECT_EQ(!empty, table->Lookup("key105", &value));
          if (!empty) {
            EXPECT_EQ("value15", value);  // the first of three
          }
          EXPECT_FALSE(table->Lookup("key1050", &value));
          EXPECT_FALSE(table->Lookup("", &value));
        }
      }
    }
  }
}

// What every read returns, pinned for both table kinds, stored and
// compressed blocks, and block caches that keep nothing, one block, a few,
// or every block: seeks (fresh and repositioned), lookups, and walks in
// both directions, also with several iterators of one table moving in turn.
TEST(SSTableReadResultsTest, SeeksLookupsAndWalksAgreeWithTheStoredEntries) {
  base::FlagSaver flag_saver;
  TempDir dir;
  const std::string path = dir.File("t.sst");
  for (const sstable_test::NamedBlockKeys& fixture : sstable_test::ReaderBlockFixtures()) {
    for (auto codec : {Compression_Codec::kUnCompress, Compression_Codec::kSnappy}) {
      sstable_test::BlockTable stored;
      ASSERT_TRUE(sstable_test::WriteBlockTable(path, fixture.keys, codec, &stored));
      const KeyValues& entries = stored.entries;
      const std::vector<std::string> sought = sstable_test::SoughtKeys(entries);
      struct Kind {
        SSTable::Type type;
        int cache;
      } kinds[] = {{SSTable::ON_DISK, 0},        {SSTable::ON_DISK, 1}, {SSTable::ON_DISK, 3},
                   {SSTable::ON_DISK, 100000}, {SSTable::IN_MEMORY, 0}};
      for (const Kind& kind : kinds) {
        SCOPED_TRACE(::testing::Message() << fixture.name << ", codec " << codec << ", type "
                                          << kind.type << ", cache " << kind.cache);
        FLAGS_on_disk_sstable_block_cache = kind.cache;
        std::unique_ptr<SSTable> table(SSTable::Open(path, kind.type));
        ASSERT_TRUE(table != NULL);
        const bool on_disk = kind.type == SSTable::ON_DISK;
        auto expected_seek = [&](const std::string& key) {
          return on_disk ? sstable_test::ExpectedOnDiskSeek(stored, key)
                         : sstable_test::ExpectedInMemorySeek(stored, key);
        };

        std::unique_ptr<SSTable::Iterator> moving(table->NewIterator());
        // The entry |moving| last stood on, which a done iterator's views
        // keep showing (compared byte by byte, so that a sanitizer sees a
        // view left on bytes the iterator let go).
        KeyValues::value_type last_stood = entries.front();
        for (const std::string& key : sought) {
          SCOPED_TRACE(::testing::PrintToString(key));
          const size_t expected = expected_seek(key);
          std::unique_ptr<SSTable::Iterator> it(table->Seek(key));
          EXPECT_EQ(KeyValues(entries.begin() + expected, entries.end()), Drain(it.get()));
          EXPECT_TRUE(it->status().ok());
          moving->SeekKey(key);
          ASSERT_EQ(expected == entries.size(), moving->done());
          if (!moving->done()) {
            EXPECT_EQ(entries[expected].first, moving->key());
            EXPECT_EQ(entries[expected].second, moving->value());
            last_stood = entries[expected];
          }
          EXPECT_EQ(base::StringPiece(last_stood.first), moving->key_view());
          EXPECT_EQ(base::StringPiece(last_stood.second), moving->value_view());
          std::string value = "untouched";
          const bool found = expected < entries.size() && entries[expected].first == key;
          EXPECT_EQ(found, table->Lookup(key, &value));
          EXPECT_EQ(found ? entries[expected].second : "untouched", value);
        }

        // A forward walk, and on disk a reverse walk, moving in turn with
        // lookups in between: with small caches they evict each other's
        // blocks.
        std::unique_ptr<SSTable::Iterator> forward(table->NewIterator());
        std::unique_ptr<SSTable::Iterator> reverse(on_disk ? table->NewReverseIterator() : NULL);
        KeyValues forward_seen;
        KeyValues reverse_seen;
        for (size_t step = 0; step <= entries.size(); ++step) {
          if (!forward->done()) {
            forward_seen.push_back(std::make_pair(forward->key(), forward->value()));
            forward->Next();
          }
          if (reverse != NULL && !reverse->done()) {
            reverse_seen.push_back(std::make_pair(reverse->key(), reverse->value()));
            reverse->Next();
          }
          const std::string& probe = entries[(step * 7) % entries.size()].first;
          const size_t expected = expected_seek(probe);
          std::string value;
          EXPECT_EQ(expected < entries.size() && entries[expected].first == probe,
                    table->Lookup(probe, &value));
        }
        EXPECT_TRUE(forward->done());
        EXPECT_EQ(entries, forward_seen);
        EXPECT_EQ(base::StringPiece(entries.back().first), forward->key_view());
        EXPECT_EQ(base::StringPiece(entries.back().second), forward->value_view());
        if (reverse != NULL) {
          EXPECT_TRUE(reverse->done());
          EXPECT_EQ(base::StringPiece(entries.front().first), reverse->key_view());
          EXPECT_EQ(base::StringPiece(entries.front().second), reverse->value_view());
          EXPECT_EQ(KeyValues(entries.rbegin(), entries.rend()), reverse_seen);
          EXPECT_TRUE(reverse->status().ok());
        }
        EXPECT_TRUE(table->GetStatus().ok());
      }
    }
  }
}

TEST(SSTableDeathTest, LoaderMisuseIsFatal) {
  TempDir dir;
  const std::string path = dir.File("t.sst");
  ASSERT_TRUE(sstable_test::WriteTable(path, FourBlockEntries()));
  SSTable::Impl impl;
  ASSERT_TRUE(impl.LoadFile(path));
  EXPECT_DEATH(impl.LoadFile(path),
               "Check failed: !file_base_.get\\(\\). the sstable is already opened.");
  sstable::DataBlock block(Compression_Codec::kUnCompress);
  EXPECT_DEATH(impl.LoadDataBlock(4, &block), "invalid block_id: 4");
  EXPECT_DEATH(impl.LoadDataBlock(-1, &block), "invalid block_id: -1");
  ASSERT_TRUE(impl.LoadDataBlock(3, &block));
  EXPECT_EQ("k", block.GetKey(0));
}

TEST(SSTableDeathTest, UnknownTypeIsFatal) {
  EXPECT_DEATH(SSTable::Open("/nonexistent", SSTable::ON_HADOOP),
               "Check failed: false. invalid sstable type: 2");
}

}  // namespace
}  // namespace file
