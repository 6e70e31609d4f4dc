// Opening tables: the loader's checks, metadata, entry counts, and damaged
// files of every kind.
#include "file/sstable/internal/sstable.h"

#include <stdint.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/sstable_builder.h"
#include "gtest/gtest.h"
#include "testing/sstable_test_util.h"

namespace file {
namespace {

using sstable::Block;
using sstable::FileInfo;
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
       "parse file trailer failed, invalid format!"},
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
  } cases[] = {
      {"shorter than a trailer", [](std::string* b) { b->resize(59); }, "no room for a trailer"},
      {"bad trailer magic", [&](std::string* b) { (*b)[trailer] = 'X'; },
       "parse file trailer failed, invalid format!"},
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
       "parse data index failed, invalid format."},
      {"codec 9", [&](std::string* b) { Patch(b, trailer + 52, 9, 4); },
       "unsupported compression codec: 9"},
      {"codec -1", [&](std::string* b) { Patch(b, trailer + 52, -1, 4); },
       "unsupported compression codec: -1"},
      {"count larger than index",
       [&](std::string* b) { Patch(b, trailer + 24, 5, 4); }, "data index count mismatch"},
      {"count smaller than index",
       [&](std::string* b) { Patch(b, trailer + 24, 3, 4); }, "data index count mismatch"},
      // Index entries are 14 bytes here: offset, size, key length, 1-byte key.
      {"offsets going back",
       [&](std::string* b) { Patch(b, index + 8 + 2 * 14, layout_.block_offsets[1] - 1, 8); },
       "invalid data block offset"},
      {"offset past the file info",
       [&](std::string* b) { Patch(b, index + 8 + 14, layout_.file_info_offset + 1, 8); },
       "invalid data block offset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = bytes_;
    c.damage(&bytes);
    ASSERT_TRUE(sstable_test::WriteWholeFile(path_, bytes));
    for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
      Status status;
      ::testing::internal::CaptureStderr();
      std::unique_ptr<SSTable> table(SSTable::Open(path_, type, &status));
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

// Tables written by the builders, with every codec and small blocks so that
// repeated keys span blocks, read back the same through both table kinds.
TEST(SSTableBuilderRoundTripTest, BuiltTablesReadBack) {
  KeyValues entries;
  for (int i = 0; i < 60; ++i) {
    entries.push_back({"key" + std::to_string(100 + i / 3), "value" + std::to_string(i)});
  }
  TempDir dir;
  for (int codec = Compression_Codec::kLzo; codec <= Compression_Codec::kSnappy; ++codec) {
    for (bool streaming : {false, true}) {
      for (bool empty : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "codec " << codec << " streaming " << streaming
                                          << " empty " << empty);
        const std::string path = dir.File("built.sst");
        SSTableBuildOption option;
        option.SetPath(path);
        option.SetBlockSize(64);
        option.SetCompressionCodec(codec);
        std::unique_ptr<SSTableBuilder> builder(
            streaming ? static_cast<SSTableBuilder*>(new UnsortedSSTableBuilder(option))
                      : new SingleSSTableBuilder(option));
        const KeyValues expected = empty ? KeyValues() : entries;
        for (const auto& kv : expected) ASSERT_TRUE(builder->Add(kv.first, kv.second));
        builder->AddMetaData("owner", "me");
        // The sorted builder refuses to write a table without entries; the
        // streaming one writes it with a single block spanning no bytes.
        if (empty && !streaming) {
          ::testing::internal::CaptureStderr();
          EXPECT_FALSE(builder->Flush());
          ::testing::internal::GetCapturedStderr();
          continue;
        }
        ASSERT_TRUE(builder->Flush());

        int count = -1;
        EXPECT_TRUE(SSTable::GetEntryCount(path, &count));
        EXPECT_EQ(static_cast<int>(expected.size()), count);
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
