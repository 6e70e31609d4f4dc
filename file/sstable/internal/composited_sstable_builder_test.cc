#include "file/sstable/internal/composited_sstable_builder.h"

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/flags.h"
#include "base/hash.h"
#include "base/logging.h"
#include "base/string_util.h"
#include "base/time.h"
#include "file/sstable/internal/intermediate_tables.h"
#include "file/sstable/internal/merged_sstable.h"
#include "file/sstable/internal/sstable.h"
#include "file/sstable/internal/sstable_builder.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"
#include "file/sstable/public/types.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"
#include "testing/sstable_test_util.h"
#include "util/sharding/sharding.h"

namespace util {

// Sends keys starting with "x" one past the last shard, every other key to
// shard 0: a policy result no built-in policy produces.
class OutOfRangeTestSharding : public ShardingPolicy {
 public:
  uint64_t Shard(const std::string& key) const override {
    return !key.empty() && key[0] == 'x' ? sharding_number_ : 0;
  }
};
REGISTER_CLASS(ShardingPolicy, OutOfRangeTestSharding);

}  // namespace util

namespace file {
namespace {

using sstable_test::RunWithFileSizeLimit;
using sstable_test::Drain;
using sstable_test::KeyValues;
using sstable_test::ListDir;
using sstable_test::ReadAll;
using sstable_test::TempDir;
using testing_support::LogCapture;

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

KeyValues ReadBack(const std::string& path) {
  std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
  EXPECT_TRUE(table != NULL) << path;
  if (table == NULL) return KeyValues();
  std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
  return Drain(it.get(), 1000000);
}

std::string Meta(const std::string& path, const std::string& key) {
  std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
  EXPECT_TRUE(table != NULL) << path;
  return table == NULL ? std::string() : table->GetMetaData(key);
}

// The codec number in the trailer of the table at |path|.
int TrailerCodec(const std::string& path) {
  const std::string bytes = ReadAll(path);
  if (bytes.size() < 60) return -1;
  const unsigned char* p =
      reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size() - 60 + 52);
  return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Pairs of about |value_size| + 8 bytes with keys in a scrambled order and
// some keys repeated with other values.
KeyValues Scrambled(int count, size_t value_size, int seed) {
  std::mt19937 rng(seed);
  KeyValues pairs;
  for (int i = 0; i < count; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "k%06d", static_cast<int>(rng() % (count * 3 / 4 + 1)));
    std::string value(value_size, 'v');
    for (size_t j = 0; j < value.size(); j += 3) value[j] = static_cast<char>('a' + rng() % 26);
    pairs.push_back(std::make_pair(key, value));
  }
  return pairs;
}

class CompositedTest : public ::testing::Test {
 protected:
  CompositedTest() {
    // Intermediate tables land in the test directory, so that a listing
    // shows every file a build left.
    FLAGS_tmp_dir_and_prefix = dir_.File("run");
    FLAGS_codec = "none";
  }

  static SSTableBuildOption Option(const std::string& path, int codec = 2, int block = 256) {
    SSTableBuildOption option;
    option.SetPath(path);
    option.SetCompressionCodec(codec);
    option.SetBlockSize(block);
    return option;
  }

  // The name of this process's owner file of the intermediates, present
  // while a builder lives.
  static std::string OwnerFileName() {
    return "run" + sstable::IntermediateOwnerFile("", geteuid(), getpid());
  }

  // The intermediate tables written so far (not the names reserved for the
  // batch being filled, which are empty).
  std::vector<std::string> WrittenIntermediates() const {
    std::vector<std::string> written;
    for (const std::string& name : ListDir(dir_.path())) {
      if (name.compare(0, 3, "run") != 0) continue;
      struct stat st;
      if (lstat(dir_.File(name).c_str(), &st) == 0 && st.st_size > 0) {
        written.push_back(dir_.File(name));
      }
    }
    return written;
  }

  base::FlagSaver flag_saver_;
  TempDir dir_;
};

// ---------------------------------------------------------------------------
// The merge

// The merge of the merged table: the order the merger must reproduce.
KeyValues MergedIteratorOrder(const std::vector<std::string>& paths) {
  MergedSSTable merged;
  EXPECT_TRUE(merged.Open(paths, SSTable::ON_DISK, true));
  std::unique_ptr<SSTable::Iterator> it(merged.NewIterator());
  return Drain(it.get(), 1000000);
}

KeyValues MergerOrder(const std::vector<std::string>& paths) {
  sstable::TableMerger merger;
  EXPECT_TRUE(merger.Open(paths));
  KeyValues out;
  while (merger.Next()) out.push_back(std::make_pair(merger.key().as_string(),
                                                     merger.value().as_string()));
  EXPECT_TRUE(merger.status().ok()) << merger.status().ToString();
  return out;
}

TEST_F(CompositedTest, MergerFollowsTheMergedIterator) {
  // Tables hold equal keys with values out of order, the same pair in
  // several tables, and pairs with empty keys and values, so that the order
  // in which tied tables are taken shows.
  const std::vector<std::vector<KeyValues> > cases = {
      // Taking b's (k, 1) first would give (k, 1), (k, 1), (k, 0), (k, 5).
      {{{"k", "1"}, {"k", "0"}}, {{"k", "1"}, {"k", "5"}}},
      {{{"a", "1"}, {"c", "3"}}, {{"b", "2"}, {"c", "0"}}},
      {{{"k", "v"}}, {{"k", "v"}}, {{"k", "v"}, {"k", "u"}}},
      {{{"", ""}, {"", "x"}, {"a", ""}}, {{"", ""}}, {{"a", ""}, {"a", "b"}}},
  };
  std::vector<std::vector<KeyValues> > all = cases;
  // And random tables, keys with values in arrival order.
  std::mt19937 rng(7);
  for (int round = 0; round < 6; ++round) {
    std::vector<KeyValues> tables(1 + rng() % 6);
    for (KeyValues& table : tables) {
      const int n = rng() % 40;
      for (int i = 0; i < n; ++i) {
        table.push_back(std::make_pair(std::string(1, 'a' + rng() % 6),
                                       std::string(rng() % 3, 'a' + rng() % 3)));
      }
      if (table.empty()) table.push_back(std::make_pair("z", "z"));
    }
    all.push_back(tables);
  }
  for (size_t c = 0; c < all.size(); ++c) {
    std::vector<std::string> paths;
    for (size_t t = 0; t < all[c].size(); ++t) {
      // Written as the batches are, in blocks of a few entries.
      paths.push_back(dir_.File("m" + std::to_string(c) + "_" + std::to_string(t)));
      SingleSSTableBuilder builder(Option(paths.back(), Compression_Codec::kUnCompress, 30));
      for (const auto& kv : all[c][t]) ASSERT_TRUE(builder.Add(kv.first, kv.second));
      ASSERT_TRUE(builder.Flush());
    }
    const KeyValues expected = MergedIteratorOrder(paths);
    EXPECT_EQ(expected, MergerOrder(paths)) << "case " << c;
    if (c == 0) {
      const KeyValues pinned = {{"k", "1"}, {"k", "0"}, {"k", "1"}, {"k", "5"}};
      EXPECT_EQ(pinned, expected);
    }
  }
}

TEST_F(CompositedTest, MergerReportsWhatStoppedIt) {
  const std::string good = dir_.File("good");
  const std::string bad = dir_.File("bad");
  sstable_test::TableOptions options;
  options.entries_per_block = 2;
  KeyValues entries;
  for (int i = 0; i < 10; ++i) entries.push_back(std::make_pair("k" + std::to_string(i), "v"));
  ASSERT_TRUE(sstable_test::WriteTable(good, entries, options));
  sstable_test::TableLayout layout;
  ASSERT_TRUE(sstable_test::WriteTable(bad, entries, options, &layout));
  // The key length of the first entry of the third block points far past
  // the block.
  ASSERT_TRUE(sstable_test::CorruptFile(bad, layout.block_offsets[2] + 8, 0x7f));

  LogCapture capture;
  sstable::TableMerger merger;
  ASSERT_TRUE(merger.Open({good, bad}));
  int entries_seen = 0;
  while (merger.Next()) ++entries_seen;
  EXPECT_LT(entries_seen, 20);
  EXPECT_TRUE(merger.status().IsCorruption());
  EXPECT_NE(std::string::npos, merger.status().ToString().find("data block 2"));
  EXPECT_NE(std::string::npos, merger.status().ToString().find(bad));
  EXPECT_TRUE(capture.Contains(logging::LOG_ERROR, "data block 2"));
  EXPECT_FALSE(merger.Next());

  sstable::TableMerger missing;
  EXPECT_FALSE(missing.Open({good, dir_.File("missing")}));
  EXPECT_FALSE(missing.status().ok());
}

// ---------------------------------------------------------------------------
// Composited builder

TEST_F(CompositedTest, BatchesCloseWhenTheBudgetIsReached) {
  struct Case {
    int pairs;
    size_t batches;  // intermediate tables written during the Adds
  };
  // Budget 10, pairs of 4 bytes: a batch closes at 12 bytes. With 12 pairs
  // the last Add closes a batch, leaving an empty one for Flush to skip.
  const Case cases[] = {{12, 4}, {13, 4}, {2, 0}};
  for (const Case& c : cases) {
    const std::string path = dir_.File("out" + std::to_string(c.pairs) + ".sst");
    CompositedSingleSSTableBuilder builder(Option(path), 10);
    KeyValues added;
    for (int i = 0; i < c.pairs; ++i) {
      const std::string key = base::StringPrintf("%02d", (i * 7) % c.pairs);
      added.push_back(std::make_pair(key, "vv"));
      ASSERT_TRUE(builder.Add(key, "vv"));
      EXPECT_EQ(static_cast<size_t>((i + 1) / 3), WrittenIntermediates().size()) << i;
    }
    const std::vector<std::string> written = WrittenIntermediates();
    ASSERT_EQ(c.batches, written.size());
    for (const std::string& batch : written) {
      EXPECT_EQ(3u, ReadBack(batch).size()) << batch;
    }
    ASSERT_TRUE(builder.Flush()) << c.pairs;
    std::sort(added.begin(), added.end());
    EXPECT_EQ(added, ReadBack(path));
    // Nothing but the final tables is left.
    for (const std::string& name : ListDir(dir_.path())) {
      EXPECT_EQ(0u, name.compare(0, 3, "out")) << name;
    }
  }
}

TEST_F(CompositedTest, IntermediateNamesAndCodec) {
  const std::string path = dir_.File("sub/out.sst");
  ASSERT_EQ(0, mkdir(dir_.File("sub").c_str(), 0755));
  std::string base = path;
  std::replace(base.begin(), base.end(), '/', '_');
  base = dir_.File("run") + base + "_";
  struct Case {
    const char* flag;
    int codec;
  };
  const Case cases[] = {{"lzo", Compression_Codec::kLzo},
                        {"zlib", Compression_Codec::kZlib},
                        {"none", Compression_Codec::kUnCompress},
                        {"gzip", Compression_Codec::kUnCompress}};
  for (const Case& c : cases) {
    FLAGS_codec = c.flag;
    CompositedSingleSSTableBuilder builder(Option(path, Compression_Codec::kSnappy), 10);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(builder.Add("key" + std::to_string(i), "value"));
    const std::vector<std::string> written = WrittenIntermediates();
    ASSERT_EQ(1u, written.size()) << c.flag;
    // base, "_", YYYYMMDDhhmmssmmm, the process id in at least five digits.
    const std::string& name = written[0];
    ASSERT_EQ(0u, name.compare(0, base.size(), base)) << name;
    const std::string digits = name.substr(base.size());
    EXPECT_EQ(std::string::npos, digits.find_first_not_of("0123456789")) << name;
    EXPECT_EQ(base::StringPrintf("%05d", static_cast<int>(getpid())), digits.substr(17));
    EXPECT_EQ(c.codec, TrailerCodec(name)) << c.flag;
    ASSERT_TRUE(builder.Flush());
    EXPECT_EQ(Compression_Codec::kSnappy, TrailerCodec(path));
    EXPECT_EQ(3u, ReadBack(path).size());
    EXPECT_TRUE(WrittenIntermediates().empty());
    EXPECT_EQ(std::vector<std::string>{"sub"}, ListDir(dir_.path()));
  }
}

TEST_F(CompositedTest, EqualKeysAcrossAndWithinBatches) {
  const std::string path = dir_.File("order.sst");
  // Budget 5: each group below reaches it with its last pair.
  CompositedSingleSSTableBuilder builder(Option(path), 5);
  const KeyValues added = {
      {"k", "b"}, {"zzz", "1"},  // batch 1
      {"k", "a"}, {"zzz", "2"},  // batch 2
      {"j", "y"}, {"j", "x"}, {"j", "z"},  // batch 3
      {"", ""},  // batch 4: a table whose one pair is not stored
  };
  for (const auto& kv : added) ASSERT_TRUE(builder.Add(kv.first, kv.second));
  builder.AddMetaData("m", "1");
  builder.AddMetaData("m", "2");
  builder.AddMetaData("a", "x");
  ASSERT_TRUE(builder.Flush());
  const KeyValues expected = {{"j", "y"}, {"j", "x"}, {"j", "z"}, {"k", "a"},
                              {"k", "b"}, {"zzz", "1"}, {"zzz", "2"}};
  EXPECT_EQ(expected, ReadBack(path));
  EXPECT_EQ("2", Meta(path, "m"));
  EXPECT_EQ("x", Meta(path, "a"));
}

// The final file is byte for byte the one the merged table gives when the
// same batches are written by sorted builders, opened together and streamed
// into a streaming builder.
TEST_F(CompositedTest, SameBytesAsMergingThroughAMergedTable) {
  const int64_t kBudget = 1500;
  struct Case {
    const char* flag;
    int codec;
  };
  const Case cases[] = {{"lzo", Compression_Codec::kSnappy},
                        {"none", Compression_Codec::kUnCompress},
                        {"zlib", Compression_Codec::kLzo}};
  for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
    const Case& c = cases[n];
    FLAGS_codec = c.flag;
    const KeyValues pairs = Scrambled(400, 20 + n * 7, static_cast<int>(n));
    const std::string path = dir_.File("composited" + std::to_string(n));
    CompositedSingleSSTableBuilder builder(Option(path, c.codec, 512), kBudget);
    for (const auto& kv : pairs) ASSERT_TRUE(builder.Add(kv.first, kv.second));
    builder.AddMetaData("k", "1");
    builder.AddMetaData("k", "2");
    ASSERT_TRUE(builder.Flush());

    // The reference: batches cut by the same rule.
    std::vector<std::string> batches;
    std::unique_ptr<SingleSSTableBuilder> batch;
    int64_t bytes = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (batch == NULL) {
        batches.push_back(dir_.File("ref_batch" + std::to_string(batches.size())));
        SSTableBuildOption option;
        option.SetPath(batches.back());
        option.SetCompressionCodec(Compression_Codec::kUnCompress);
        if (std::string(c.flag) == "lzo") option.SetCompressionCodec(Compression_Codec::kLzo);
        if (std::string(c.flag) == "zlib") option.SetCompressionCodec(Compression_Codec::kZlib);
        batch.reset(new SingleSSTableBuilder(option));
      }
      ASSERT_TRUE(batch->Add(pairs[i].first, pairs[i].second));
      bytes += pairs[i].first.size() + pairs[i].second.size();
      if (bytes >= kBudget || i + 1 == pairs.size()) {
        ASSERT_TRUE(batch->Flush());
        batch.reset();
        bytes = 0;
      }
    }
    ASSERT_GT(batches.size(), 4u);
    const std::string reference = dir_.File("reference" + std::to_string(n));
    {
      MergedSSTable merged;
      ASSERT_TRUE(merged.Open(batches, SSTable::ON_DISK, true));
      UnsortedSSTableBuilder final_builder(Option(reference, c.codec, 512));
      std::unique_ptr<SSTable::Iterator> it(merged.NewIterator());
      for (; !it->done(); it->Next()) ASSERT_TRUE(final_builder.Add(it->key(), it->value()));
      final_builder.AddMetaData("k", "2");
      ASSERT_TRUE(final_builder.Flush());
    }
    const std::string bytes_out = ReadAll(path);
    EXPECT_GT(bytes_out.size(), 2000u);
    EXPECT_TRUE(bytes_out == ReadAll(reference)) << c.flag;
    EXPECT_EQ(pairs.size(), ReadBack(path).size());
    for (const std::string& b : batches) unlink(b.c_str());
  }
}

TEST_F(CompositedTest, EveryBuildPathWritesTheSameTableForNoPairs) {
  // An empty input is a valid input: each path writes the bytes the
  // streaming builder writes for no pairs and the same metadata.
  for (const bool checksum : {false, true}) {
    SCOPED_TRACE(checksum ? "checksums" : "no checksums");
    std::map<std::string, std::string> meta = {{"k", "v"}};
    auto build = [&](SSTableBuilder* builder) {
      for (const auto& item : meta) builder->AddMetaData(item.first, item.second);
      return builder->Flush();
    };
    auto option = [&](const std::string& path) {
      SSTableBuildOption o = Option(path, Compression_Codec::kSnappy);
      o.SetChecksum(checksum);
      o.SetShardingPolicy("FingerprintSharding");
      return o;
    };
    const std::string reference = dir_.File("reference.sst");
    {
      UnsortedSSTableBuilder streaming(option(reference));
      ASSERT_TRUE(build(&streaming));
    }
    const std::string bytes = ReadAll(reference);
    {
      SingleSSTableBuilder sorting(option(dir_.File("sorting.sst")));
      ASSERT_TRUE(build(&sorting));
      EXPECT_TRUE(bytes == ReadAll(dir_.File("sorting.sst")));
    }
    {
      CompositedSingleSSTableBuilder composited(option(dir_.File("composited.sst")), 10);
      ASSERT_TRUE(build(&composited));
      EXPECT_TRUE(bytes == ReadAll(dir_.File("composited.sst")));
    }
    // A shard also carries the shard-set entries.
    const std::string shard = ShardingSSTableBuilder::GetShardingPath(dir_.File("set"), 0, 1);
    {
      ShardingSSTableBuilder sharding(1, option(dir_.File("set")), 10);
      ASSERT_TRUE(build(&sharding));
    }
    meta[sstable::kShardID] = "0";
    meta[sstable::kShardTotalNum] = "1";
    meta[sstable::kShardPolicy] = "FingerprintSharding";
    meta[sstable::kSSTableSetID] = Meta(shard, sstable::kSSTableSetID);
    unlink(reference.c_str());
    {
      UnsortedSSTableBuilder streaming(option(reference));
      ASSERT_TRUE(build(&streaming));
    }
    EXPECT_TRUE(ReadAll(reference) == ReadAll(shard));
    std::vector<std::string> left = ListDir(dir_.path());
    EXPECT_EQ((std::vector<std::string>{"composited.sst", "reference.sst", "set-00000-of-00001",
                                        "sorting.sst"}),
              left);
    for (const std::string& name : left) unlink(dir_.File(name).c_str());
  }
}

TEST_F(CompositedTest, PairsWithEmptyKeyAndValueAreCountedAsBySortingBuilder) {
  // Kept in no batch, they still reach the final entry count, and the final
  // table is the sorting builder's for the same input, however batched.
  const KeyValues input = {{"", ""}, {"b", "1"}, {"", "x"}, {"", ""},
                           {"a", ""}, {"", ""}, {"c", "3"}};
  const std::string reference = dir_.File("reference.sst");
  {
    SingleSSTableBuilder sorting(Option(reference));
    for (const auto& kv : input) ASSERT_TRUE(sorting.Add(kv.first, kv.second));
    EXPECT_EQ(3, sorting.empty_pairs_not_stored());
    LogCapture capture;
    ASSERT_TRUE(sorting.Flush());
    EXPECT_TRUE(capture.Contains(logging::LOG_WARNING, "3 pairs with an empty key and an empty "
                                 "value counted in the entry count of " + reference));
  }
  for (const int64_t budget : {1, 3, 1000}) {
    SCOPED_TRACE(budget);
    const std::string path = dir_.File("out.sst");
    CompositedSingleSSTableBuilder builder(Option(path), budget);
    for (const auto& kv : input) ASSERT_TRUE(builder.Add(kv.first, kv.second));
    EXPECT_EQ(3, builder.empty_pairs_not_stored());
    LogCapture capture;
    ASSERT_TRUE(builder.Flush());
    EXPECT_TRUE(ReadAll(reference) == ReadAll(path));
    int warnings = 0;
    for (const auto& record : capture.Records()) {
      if (record.first == logging::LOG_WARNING &&
          record.second.find("with an empty key and an empty value") != std::string::npos) {
        ++warnings;
      }
    }
    EXPECT_EQ(1, warnings);
    unlink(path.c_str());
  }
  // Only such pairs: the table counts them and holds no entry.
  const std::string only = dir_.File("only.sst");
  CompositedSingleSSTableBuilder builder(Option(only), 1);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(builder.Add("", ""));
  ASSERT_TRUE(builder.Flush());
  int count = -1;
  EXPECT_TRUE(SSTable::GetEntryCount(only, &count));
  EXPECT_EQ(4, count);
}

// A build whose pairs all fit one batch writes its table straight from the
// batch: the sorting builder's bytes, and its intermediate table is never
// opened (a directory planted at the reserved name would fail the write).
TEST_F(CompositedTest, OneBatchIsWrittenWithoutAnIntermediate) {
  struct Case {
    int codec;
    bool checksum;
    bool empty_pairs;  // pairs with empty key and value among the rest
  };
  const Case cases[] = {{Compression_Codec::kSnappy, true, false},
                        {Compression_Codec::kUnCompress, false, true},
                        {Compression_Codec::kZlib, true, true}};
  for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
    const Case& c = cases[n];
    KeyValues pairs = Scrambled(500, 30, static_cast<int>(n));
    // Equal keys keep their arrival order.
    pairs.push_back(std::make_pair(pairs[3].first, std::string("again")));
    if (c.empty_pairs) pairs.insert(pairs.begin() + 10, 2, std::make_pair("", ""));
    const std::string path = dir_.File("one" + std::to_string(n));
    SSTableBuildOption option = Option(path, c.codec, 512);
    option.SetChecksum(c.checksum);
    std::string planted;
    {
      CompositedSingleSSTableBuilder builder(option, 1 << 20);
      for (const auto& kv : pairs) ASSERT_TRUE(builder.Add(kv.first, kv.second));
      builder.AddMetaData("k", "v");
      ASSERT_EQ(1u, builder.intermediate_paths().size());
      planted = builder.intermediate_paths()[0];
      ASSERT_EQ(0, unlink(planted.c_str()));
      ASSERT_EQ(0, mkdir(planted.c_str(), 0700));
      ASSERT_TRUE(builder.Flush()) << n;
    }
    ASSERT_EQ(0, rmdir(planted.c_str()));
    const std::string reference = dir_.File("ref" + std::to_string(n));
    SSTableBuildOption reference_option = option;
    reference_option.SetPath(reference);
    SingleSSTableBuilder sorting(reference_option);
    for (const auto& kv : pairs) ASSERT_TRUE(sorting.Add(kv.first, kv.second));
    sorting.AddMetaData("k", "v");
    ASSERT_TRUE(sorting.Flush());
    EXPECT_TRUE(ReadAll(path) == ReadAll(reference)) << n;
    EXPECT_EQ(pairs.size() - (c.empty_pairs ? 2 : 0), ReadBack(path).size());
    unlink(path.c_str());
    unlink(reference.c_str());
    EXPECT_TRUE(ListDir(dir_.path()).empty()) << n;
  }
}

TEST_F(CompositedTest, DestroyedWithoutFlushRemovesItsIntermediates) {
  const std::string path = dir_.File("dropped.sst");
  LogCapture capture;
  {
    CompositedSingleSSTableBuilder builder(Option(path), 10);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(builder.Add("k" + std::to_string(i), "vv"));
    ASSERT_EQ(2u, WrittenIntermediates().size());
  }
  EXPECT_TRUE(capture.Contains(logging::LOG_WARNING, "8 pairs dropped"));
  EXPECT_TRUE(ListDir(dir_.path()).empty());
}

TEST_F(CompositedTest, DamagedIntermediateFailsTheBuild) {
  struct Case {
    bool checksum;
    int offset;  // within the second data block of the first batch
  };
  const Case cases[] = {
      // The first key length points past the block, so the merge stops in
      // the middle rather than when opening.
      {false, 8},
      // A value byte: the block still decodes, and only its checksum tells.
      {true, 8 + 8 + 6 + 50},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.File("damaged.sst");
    SSTableBuildOption option = Option(path);
    option.SetChecksum(c.checksum);
    CompositedSingleSSTableBuilder builder(option, 100000);
    // Two batches of about 110 kB, each several default-size blocks.
    for (int i = 0; i < 2000; ++i) {
      ASSERT_TRUE(
          builder.Add(base::StringPrintf("k%05d", (i * 7919) % 2000), std::string(100, 'v')));
    }
    const std::vector<std::string> written = WrittenIntermediates();
    ASSERT_EQ(2u, written.size());
    SSTable::Impl table;
    ASSERT_TRUE(table.LoadFile(written[0]));
    ASSERT_GT(table.data_index().GetBlockSize(), 1);
    ASSERT_TRUE(
        sstable_test::CorruptFile(written[0], table.data_index().GetOffset(1) + c.offset, 0x7f));

    LogCapture capture;
    EXPECT_FALSE(builder.Flush()) << c.checksum;
    EXPECT_TRUE(capture.Contains(logging::LOG_ERROR, "merge for " + path + " stopped"));
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(ListDir(dir_.path()).empty());
  }
}

TEST_F(CompositedTest, PlantedFilesAtIntermediateNamesAreNeverUsed) {
  // Links to someone else's file, and files of someone else's, at every
  // intermediate name of the next 300 milliseconds.
  const std::string victim = dir_.File("victim");
  ASSERT_TRUE(sstable_test::WriteWholeFile(victim, "precious"));
  const std::string path = dir_.File("out.sst");
  std::string base = path;
  std::replace(base.begin(), base.end(), '/', '_');
  base = FLAGS_tmp_dir_and_prefix + base;
  const base::Time now = base::Time::Now();
  std::vector<std::string> planted;
  for (int ms = 0; ms < 300; ++ms) {
    base::Time::Exploded e;
    (now + base::TimeDelta::FromMilliseconds(ms)).UTCExplode(&e);
    planted.push_back(base::StringPrintf(
        "%s_%04d%02d%02d%02d%02d%02d%03d%05d", base.c_str(), e.year, e.month, e.day_of_month,
        e.hour, e.minute, e.second, e.millisecond, static_cast<int>(getpid())));
    if (ms % 2 == 0) {
      ASSERT_EQ(0, symlink(victim.c_str(), planted.back().c_str()));
    } else {
      ASSERT_TRUE(sstable_test::WriteWholeFile(planted.back(), "theirs"));
    }
  }
  {
    CompositedSingleSSTableBuilder builder(Option(path), 10);
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(builder.Add("k" + std::to_string(i), "vv"));
    ASSERT_TRUE(builder.Flush());
  }
  EXPECT_EQ(7u, ReadBack(path).size());
  EXPECT_EQ("precious", ReadAll(victim));
  // Only the victim, the final table and the untouched plants remain.
  EXPECT_EQ(planted.size() + 2, ListDir(dir_.path()).size());
  for (size_t i = 0; i < planted.size(); ++i) {
    struct stat st;
    ASSERT_EQ(0, lstat(planted[i].c_str(), &st)) << planted[i];
    if (i % 2 == 0) {
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    } else {
      EXPECT_EQ("theirs", ReadAll(planted[i]));
    }
  }
}

TEST_F(CompositedTest, FullDiskFailsCleanly) {
  const rlim_t kLimit = 50000;
  const std::string big(60000, 'm');
  struct Case {
    const char* phase;
    int64_t budget;
    const std::string* metadata;  // a value too large for the limit, or null
  };
  const Case cases[] = {
      // The first batch, 200 kB, cannot be written.
      {"batch", 200000, NULL},
      // Every batch fits; the final file outgrows the limit while merged
      // pairs stream into it.
      {"merge", 20000, NULL},
      // The data fit; the file info with the metadata does not.
      {"final write", 20000, &big},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.File("full.sst");
    const int status = RunWithFileSizeLimit(kLimit, [&]() {
      CompositedSingleSSTableBuilder builder(Option(path, 2, 4096), c.budget);
      const int pairs = c.metadata != NULL ? 40 : 500;
      for (int i = 0; i < pairs; ++i) {
        if (!builder.Add(base::StringPrintf("k%05d", (i * 7919) % pairs), std::string(500, 'v'))) {
          return std::string(c.phase) == "batch" && !builder.Flush();
        }
      }
      if (c.metadata != NULL) builder.AddMetaData("big", *c.metadata);
      return !builder.Flush();
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status)) << c.phase;
    EXPECT_TRUE(ListDir(dir_.path()).empty()) << c.phase << ": " << ListDir(dir_.path())[0];
  }
  // Under the same limit, a small build succeeds.
  const std::string path = dir_.File("small.sst");
  const int status = RunWithFileSizeLimit(kLimit, [&]() {
    CompositedSingleSSTableBuilder builder(Option(path), 20000);
    for (int i = 0; i < 60; ++i) builder.Add("k" + std::to_string(i), std::string(500, 'v'));
    return builder.Flush();
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(60u, ReadBack(path).size());
  EXPECT_EQ(std::vector<std::string>{"small.sst"}, ListDir(dir_.path()));
}

TEST_F(CompositedTest, PairsBeyondTheLimitsAreRefused) {
  // Blocks of at most 64 bytes and tables of at most 6 pairs: a pair of 8 +
  // 8 + 49 bytes no longer fits a block, and a seventh pair not the table.
  sstable::TableLimits limits;
  limits.max_block_size = 64;
  limits.max_entry_count = 6;
  sstable::ScopedTableLimitsForTesting scoped(limits);
  const std::string path = dir_.File("limits.sst");
  CompositedSingleSSTableBuilder builder(Option(path, Compression_Codec::kUnCompress, 32), 10);
  LogCapture capture;
  EXPECT_TRUE(builder.Add("a", std::string(39, 'v')));
  EXPECT_FALSE(builder.Add("b", std::string(48, 'v')));
  EXPECT_TRUE(capture.Contains(logging::LOG_ERROR, "pair refused for " + path));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(builder.Add("c" + std::to_string(i), "v"));
  EXPECT_FALSE(builder.Add("d", "v"));
  ASSERT_TRUE(builder.Flush());
  const KeyValues stored = ReadBack(path);
  ASSERT_EQ(6u, stored.size());
  EXPECT_EQ("a", stored[0].first);
  EXPECT_EQ("c4", stored[5].first);
  EXPECT_EQ(std::vector<std::string>{"limits.sst"}, ListDir(dir_.path()));
}

TEST_F(CompositedTest, SecondFlushIsFatal) {
  CompositedSingleSSTableBuilder builder(Option(dir_.File("twice.sst")), 10);
  ASSERT_TRUE(builder.Add("k", "v"));
  ASSERT_TRUE(builder.Flush());
  EXPECT_FALSE(builder.Add("l", "v"));
  EXPECT_DEATH(builder.Flush(), "Check failed: !flushed_\\. do not flush twice!");
}

// ---------------------------------------------------------------------------
// Sharding builder

class ShardingTest : public CompositedTest {
 protected:
  static int ShardOf(const std::string& policy_name, int num, const std::string& key) {
    std::unique_ptr<util::ShardingPolicy> policy(
        util::ShardingPolicyRegisterer::GetInstanceByName(policy_name));
    policy->SetShardingNumber(num);
    return static_cast<int>(policy->Shard(key));
  }

  static SSTableBuildOption ShardOption(const std::string& path, const std::string& policy,
                                        int codec = Compression_Codec::kSnappy) {
    SSTableBuildOption option = Option(path, codec, 128);
    option.SetShardingPolicy(policy);
    return option;
  }
};

TEST_F(ShardingTest, ShardPaths) {
  struct Case {
    const char* path;
    int shard;
    int num;
    const char* expected;
  };
  const Case cases[] = {{"/data/out", 3, 16, "/data/out-00003-of-00016"},
                        {"/t/x", 0, 1, "/t/x-00000-of-00001"},
                        {"p", 123456, 1234567, "p-123456-of-1234567"}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, ShardingSSTableBuilder::GetShardingPath(c.path, c.shard, c.num));
  }
}

TEST_F(ShardingTest, ShardSetIsCompleteAndRoutable) {
  struct Case {
    const char* policy;
    int num;
    int keys;  // fewer keys than shards leaves shards without pairs
  };
  const Case cases[] = {{"FingerprintSharding", 4, 300},
                        {"FingerprintSharding", 4, 3},
                        {"DocIDRangeSharding", 3, 200},
                        {"DocIDSharding", 1, 50}};
  for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
    const Case& c = cases[n];
    const std::string base = dir_.File("set" + std::to_string(n));
    KeyValues pairs;
    for (int i = 0; i < c.keys; ++i) {
      const uint64_t id = static_cast<uint64_t>(i) * (~uint64_t{0} / c.keys) + i;
      pairs.push_back(std::make_pair(base::FingerprintToString(id), "v" + std::to_string(i)));
    }
    ShardingSSTableBuilder builder(c.num, ShardOption(base, c.policy), 2000);
    std::vector<KeyValues> expected(c.num);
    for (size_t i = 0; i < pairs.size(); ++i) {
      // Scrambled input order.
      const auto& kv = pairs[(i * 7) % pairs.size()];
      ASSERT_TRUE(builder.Add(kv.first, kv.second));
      expected[ShardOf(c.policy, c.num, kv.first)].push_back(kv);
    }
    builder.AddMetaData("k", "1");
    builder.AddMetaData(sstable::kShardID, "mine");
    builder.AddMetaData("k", "2");
    ASSERT_TRUE(builder.Flush()) << c.policy;

    std::vector<std::string> paths;
    std::set<std::string> set_ids;
    for (int i = 0; i < c.num; ++i) {
      paths.push_back(ShardingSSTableBuilder::GetShardingPath(base, i, c.num));
      std::unique_ptr<SSTable> shard(SSTable::Open(paths.back(), SSTable::ON_DISK));
      ASSERT_TRUE(shard != NULL) << paths.back();
      EXPECT_EQ(std::to_string(i), shard->GetMetaData(sstable::kShardID));
      EXPECT_EQ(std::to_string(c.num), shard->GetMetaData(sstable::kShardTotalNum));
      EXPECT_EQ(c.policy, shard->GetMetaData(sstable::kShardPolicy));
      EXPECT_EQ("2", shard->GetMetaData("k"));
      set_ids.insert(shard->GetMetaData(sstable::kSSTableSetID));
      // Each key is in the shard its policy names, and only there.
      std::sort(expected[i].begin(), expected[i].end());
      std::unique_ptr<SSTable::Iterator> it(shard->NewIterator());
      EXPECT_EQ(expected[i], Drain(it.get(), 1000)) << c.policy << " shard " << i;
    }
    ASSERT_EQ(1u, set_ids.size());
    EXPECT_NE("", *set_ids.begin());

    // Read as one set: every key is found by asking the one shard it lives
    // in, in any load order.
    std::reverse(paths.begin(), paths.end());
    LogCapture capture;
    MergedSSTable merged;
    ASSERT_TRUE(merged.Open(paths, SSTable::ON_DISK, false)) << c.policy;
    for (const auto& kv : pairs) {
      std::string value;
      EXPECT_TRUE(merged.Lookup(kv.first, &value)) << kv.first;
      EXPECT_EQ(kv.second, value);
    }
    EXPECT_FALSE(capture.Contains(logging::LOG_WARNING, "invalid sharding policy"));
    EXPECT_TRUE(WrittenIntermediates().empty());
  }
}

TEST_F(ShardingTest, SetIdIsThePathAndTheMillisecond) {
  const std::string base = dir_.File("ids");
  // Each builder's id is the one of a millisecond within its making, and all
  // its shards carry it. Builders of one path made in one millisecond then
  // share the id, since the id is a function of path and millisecond only
  // (pinned below); whether two constructions land in one millisecond is up
  // to the machine's load, so that case is checked only when it happens.
  for (int attempt = 0; attempt < 20; ++attempt) {
    FLAGS_tmp_dir_and_prefix = dir_.File("a");
    const int64_t before = base::GetTimeInMs();
    std::unique_ptr<ShardingSSTableBuilder> a(
        new ShardingSSTableBuilder(2, ShardOption(base, "FingerprintSharding")));
    FLAGS_tmp_dir_and_prefix = dir_.File("b");
    std::unique_ptr<ShardingSSTableBuilder> b(
        new ShardingSSTableBuilder(2, ShardOption(base, "FingerprintSharding")));
    const int64_t after = base::GetTimeInMs();
    ASSERT_TRUE(a->Add("k", "v"));
    ASSERT_TRUE(a->Flush());
    const std::string first_id =
        Meta(ShardingSSTableBuilder::GetShardingPath(base, 0, 2), sstable::kSSTableSetID);
    EXPECT_EQ(first_id,
              Meta(ShardingSSTableBuilder::GetShardingPath(base, 1, 2), sstable::kSSTableSetID));
    ASSERT_TRUE(b->Add("k", "v"));
    ASSERT_TRUE(b->Flush());
    const std::string second_id =
        Meta(ShardingSSTableBuilder::GetShardingPath(base, 1, 2), sstable::kSSTableSetID);
    bool first_matched = false;
    bool second_matched = false;
    for (int64_t ms = before; ms <= after; ++ms) {
      const std::string id = std::to_string(ShardingSSTableBuilder::MakeSetId(base, ms));
      first_matched = first_matched || id == first_id;
      second_matched = second_matched || id == second_id;
    }
    ASSERT_TRUE(first_matched) << first_id << " made in " << before << ".." << after;
    ASSERT_TRUE(second_matched) << second_id << " made in " << before << ".." << after;
    if (before == after) {
      EXPECT_EQ(first_id, second_id);
      break;
    }
  }

  // The id is the signed fingerprint of path "/" milliseconds.
  EXPECT_EQ(static_cast<int64_t>(base::Fingerprint("/t/x/1234567890123")),
            ShardingSSTableBuilder::MakeSetId("/t/x", 1234567890123));
  EXPECT_NE(ShardingSSTableBuilder::MakeSetId("/t/x", 1), ShardingSSTableBuilder::MakeSetId("/t/x", 2));
  EXPECT_NE(ShardingSSTableBuilder::MakeSetId("/t/x", 1), ShardingSSTableBuilder::MakeSetId("/t/y", 1));
}

TEST_F(ShardingTest, ShardOutsideTheSetIsRefused) {
  const std::string base = dir_.File("guard");
  ShardingSSTableBuilder builder(2, ShardOption(base, "OutOfRangeTestSharding"), 10);
  LogCapture capture;
  EXPECT_FALSE(builder.Add("xkey", "lost"));
  EXPECT_TRUE(capture.Contains(logging::LOG_ERROR, "names shard 2, outside 0 .. 1"));
  EXPECT_TRUE(builder.Add("akey", "kept"));
  ASSERT_TRUE(builder.Flush());
  EXPECT_EQ(KeyValues({{"akey", "kept"}}),
            ReadBack(ShardingSSTableBuilder::GetShardingPath(base, 0, 2)));
  EXPECT_TRUE(ReadBack(ShardingSSTableBuilder::GetShardingPath(base, 1, 2)).empty());
}

TEST_F(ShardingTest, FullDiskDuringAShardLeavesNoShard) {
  const rlim_t kLimit = 50000;
  const int kShards = 3;
  const std::string base = dir_.File("full");
  // Shard 0 is small and written first; shard 1 outgrows the limit in its
  // final write, so shard 0 must be taken back and shard 2 never built.
  std::vector<std::string> keys(kShards);
  for (int i = 0; keys[0].empty() || keys[1].empty() || keys[2].empty(); ++i) {
    const std::string key = "key" + std::to_string(i);
    std::string& slot = keys[ShardOf("FingerprintSharding", kShards, key)];
    if (slot.empty()) slot = key;
  }
  // An older set at the same paths: a failed rebuild must not leave part of
  // it to be read as a set missing shards.
  for (int j = 0; j < kShards; ++j) {
    std::ofstream(ShardingSSTableBuilder::GetShardingPath(base, j, kShards)) << "old";
  }
  const int status = RunWithFileSizeLimit(kLimit, [&]() {
    ShardingSSTableBuilder builder(
        kShards, ShardOption(base, "FingerprintSharding", Compression_Codec::kUnCompress), 10000);
    if (!builder.Add(keys[0], "small")) return false;
    if (!builder.Add(keys[2], "small")) return false;
    // Batches of 10 kB fit; the shard's final file of 100 kB does not.
    for (int i = 0; i < 200; ++i) {
      std::string key;
      for (int k = 0; key.empty(); ++k) {
        const std::string candidate = "big" + std::to_string(i) + "_" + std::to_string(k);
        if (ShardOf("FingerprintSharding", kShards, candidate) == 1) key = candidate;
      }
      if (!builder.Add(key, std::string(500, 'b'))) return false;
    }
    return !builder.Flush();
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_TRUE(ListDir(dir_.path()).empty());
}

TEST_F(ShardingTest, MisuseIsFatal) {
  EXPECT_DEATH(ShardingSSTableBuilder(2, ShardOption(dir_.File("x"), "NoSuchSharding")),
               "Check failed: sharding_policy_.get\\(\\)\\. sharding policy is invalid: "
               "NoSuchSharding");
  EXPECT_DEATH(ShardingSSTableBuilder(0, ShardOption(dir_.File("x"), "FingerprintSharding")),
               "Check failed: shard_num_ >= 1");
  ShardingSSTableBuilder builder(2, ShardOption(dir_.File("x"), "FingerprintSharding"));
  ASSERT_TRUE(builder.Flush());
  EXPECT_DEATH(builder.Flush(), "do not flush twice!");
}

}  // namespace
}  // namespace file
