/*
 * Checks that shards built one at a time are byte for byte the files that the builder of a whole
 * set writes, and that a lone shard refuses foreign keys, leaves no partial file and aborts on
 * misuse. The fixture gives each test its own directory and sends intermediate tables there too,
 * so directory listings reveal leftovers. Input pairs come from a fixed formula, so runs are
 * repeatable. Tables are read back through the ordinary readers, both singly and merged into one
 * set.
 */
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/flags.h"
#include "base/hash.h"
#include "base/string_util.h"
#include "file/sstable/internal/merged_sstable.h"
#include "file/sstable/internal/sstable_builder.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"
#include "file/sstable/public/types.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"
#include "testing/sstable_test_util.h"
#include "util/sharding/sharding.h"

namespace file {
namespace {

using sstable_test::RunWithFileSizeLimit;
using sstable_test::Drain;
using sstable_test::KeyValues;
using sstable_test::ListDir;
using sstable_test::ReadAll;
using sstable_test::TempDir;
using testing_support::LogCapture;

class ShardBuilderTest : public ::testing::Test {
 protected:
  ShardBuilderTest() {
    // Intermediate tables land in the test directory, so that a listing
    // shows every file a build left.
    FLAGS_tmp_dir_and_prefix = dir_.File("run");
  }

  // The small block size makes a few hundred short pairs fill many blocks, so that the tests cover
  // more than tables of a single block.
  static SSTableBuildOption Option(const std::string& base, const std::string& policy,
                                   int codec = Compression_Codec::kSnappy) {
    SSTableBuildOption option;
    option.SetPath(base);
    option.SetCompressionCodec(codec);
    option.SetBlockSize(128);
    option.SetShardingPolicy(policy);
    return option;
  }

  // Takes its copy of the flags before the constructor body changes one, and puts them back on
  // destruction, so the directory set here does not reach other tests.
  base::FlagSaver flag_saver_;
  TempDir dir_;
};

// Keys in scrambled order, some of them repeated with other values, so
// that equal keys meet within one batch and across batches.
KeyValues Input(int count) {
  KeyValues pairs;
  for (int i = 0; i < count; ++i) {
    // For 400 pairs the modulus is 301 and 7919 leaves 93, so k runs 0, 93, 186, 279, 71 and so
    // on. It takes all 301 values before repeating, which makes the last 99 pairs repeat the keys
    // of the first 99.
    const int k = (i * 7919) % (count * 3 / 4 + 1);
    // Multiplying by an odd constant modulo 2^64 maps different k to different numbers, so keys
    // repeat only where k does. The value follows i and not k: pairs 0 and 301 share a key but
    // hold v0 and v19.
    pairs.push_back(std::make_pair(base::FingerprintToString(static_cast<uint64_t>(k) * 0x9E3779B97F4A7C15ULL),
                                   "v" + std::to_string((i * 31) % 97)));
  }
  return pairs;
}

// Feeds the same pairs to one builder for the whole set and to one builder per shard, then
// compares the files of each shard. Block size, checksum setting, set id and memory budget must
// agree on both sides for the bytes to be comparable.
TEST_F(ShardBuilderTest, ShardByShardIsTheShardingBuildersSet) {
  struct Case {
    const char* policy;
    int num;
    int pairs;  // fewer pairs than shards leaves shards without any
    bool checksum;
  };
  // The last case puts 3 pairs into 8 shards, so at least 5 shards are written without a pair and
  // must still open and match.
  const Case cases[] = {{"FingerprintSharding", 4, 400, false},
                        {"DocIDSharding", 3, 300, true},
                        {"FingerprintSharding", 8, 3, false}};
  const int64_t kBudget = 1500;
  for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.policy + std::string(" ") + std::to_string(c.num));
    const KeyValues pairs = Input(c.pairs);
    // Made once and given to both sides, because the id is stored in the metadata of each shard
    // and two different ids would make the files differ.
    const int64_t set_id = ShardingSSTableBuilder::MakeSetId("job" + std::to_string(n), 42);

    SSTableBuildOption whole_option = Option(dir_.File("whole" + std::to_string(n)), c.policy);
    whole_option.SetChecksum(c.checksum);
    ShardingSSTableBuilder whole(c.num, whole_option, kBudget);
    whole.set_set_id(set_id);
    EXPECT_EQ(set_id, whole.set_id());

    // Each shard on its own gets its pairs in input order and the same
    // metadata, given in another order.
    const std::string base = dir_.File("set" + std::to_string(n));
    SSTableBuildOption shard_option = Option(base, c.policy);
    shard_option.SetChecksum(c.checksum);
    std::vector<std::unique_ptr<SingleShardSSTableBuilder> > shards;
    for (int i = 0; i < c.num; ++i) {
      shards.emplace_back(new SingleShardSSTableBuilder(shard_option, i, c.num, set_id, kBudget));
      EXPECT_EQ(ShardingSSTableBuilder::GetShardingPath(base, i, c.num), shards.back()->path());
    }
    for (const auto& kv : pairs) {
      ASSERT_TRUE(whole.Add(kv.first, kv.second));
      const int64_t shard = util::ShardOfKey(c.policy, c.num, kv.first);
      // Checked before the value is used as an index into shards.
      ASSERT_TRUE(shard >= 0 && shard < c.num) << shard;
      ASSERT_TRUE(shards[shard]->Add(kv.first, kv.second));
    }
    // The key k is given twice and the later value must win. The shard id and set id given by the
    // caller must lose to the builder's own, which the metadata checks after Flush confirm.
    whole.AddMetaData("k", "1");
    whole.AddMetaData(sstable::kShardID, "mine");
    whole.AddMetaData("k", "2");
    for (auto& shard_builder : shards) {
      shard_builder->AddMetaData(sstable::kSSTableSetID, "mine");
      shard_builder->AddMetaData("k", "1");
      shard_builder->AddMetaData(sstable::kShardID, "mine");
      shard_builder->AddMetaData("k", "2");
    }
    ASSERT_TRUE(whole.Flush());
    std::vector<std::string> paths;
    for (int i = 0; i < c.num; ++i) {
      ASSERT_TRUE(shards[i]->Flush()) << i;
      paths.push_back(shards[i]->path());
      EXPECT_EQ(ReadAll(ShardingSSTableBuilder::GetShardingPath(whole_option.GetPath(), i, c.num)),
                ReadAll(paths.back()))
          << "shard " << i;
      std::unique_ptr<SSTable> shard(SSTable::Open(paths.back(), SSTable::ON_DISK));
      ASSERT_TRUE(shard != NULL);
      EXPECT_EQ(std::to_string(i), shard->GetMetaData(sstable::kShardID));
      EXPECT_EQ(std::to_string(set_id), shard->GetMetaData(sstable::kSSTableSetID));
      EXPECT_EQ("2", shard->GetMetaData("k"));
    }

    // The shards read as one set, every key found.
    MergedSSTable merged;
    ASSERT_TRUE(merged.Open(paths, SSTable::ON_DISK, false));
    // Pairs with equal keys are all kept: the first case expects 400 entries, although it has only
    // 301 different keys.
    EXPECT_EQ(static_cast<int>(pairs.size()), merged.EntryCount());
    for (const auto& kv : pairs) {
      std::string value;
      // Only the presence of the key is checked, since a repeated key has several values and
      // Lookup returns just one of them.
      EXPECT_TRUE(merged.Lookup(kv.first, &value)) << kv.first;
    }
  }
  // No intermediate table is left.
  for (const std::string& name : ListDir(dir_.path())) EXPECT_NE(0u, name.find("run")) << name;
}

// Shard 1 of 4 is offered five keys. Ids 1 and 13 (hex d) leave 1 modulo 4 and are taken. Ids 2
// and 4 go to shards 2 and 0, and a key that is no hexadecimal number goes to shard 0.
TEST_F(ShardBuilderTest, KeysOfOtherShardsAreRefused) {
  const std::string base = dir_.File("refuse");
  SingleShardSSTableBuilder builder(Option(base, "DocIDSharding"), 1, 4, 7, 100);
  struct Case {
    const char* key;
    int shard;  // DocIDSharding: the key's hexadecimal id mod 4
  };
  const Case cases[] = {{"0000000000000001", 1}, {"0000000000000002", 2},
                        {"0000000000000004", 0}, {"000000000000000d", 1},
                        {"not hex", 0}};
  for (const Case& c : cases) {
    LogCapture capture;
    EXPECT_EQ(c.shard == 1, builder.Add(c.key, "v")) << c.key;
    // The error must appear for refused keys and stay absent for accepted ones. These keys are at
    // most 16 bytes long, so the log shows them whole, without the dots that follow a cut after 32
    // bytes.
    EXPECT_EQ(c.shard != 1,
              capture.Contains(logging::LOG_ERROR,
                               "pair refused for " + builder.path() + ": policy DocIDSharding "
                               "routes its key (" + std::to_string(strlen(c.key)) + " bytes, hex " +
                                   base::HexEncode(c.key, strlen(c.key)) + ") to shard " +
                                   std::to_string(c.shard) + ", not 1"))
        << c.key;
  }
  ASSERT_TRUE(builder.Flush());
  std::unique_ptr<SSTable> table(SSTable::Open(builder.path(), SSTable::ON_DISK));
  ASSERT_TRUE(table != NULL);
  std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
  // Exactly the two accepted pairs are stored, so the refusals in between neither left anything
  // behind nor spoiled the flush.
  EXPECT_EQ(KeyValues({{"0000000000000001", "v"}, {"000000000000000d", "v"}}), Drain(it.get()));
  // The key belongs to this shard, so only the earlier Flush can be the reason for the refusal.
  EXPECT_FALSE(builder.Add("0000000000000001", "late"));
}

TEST_F(ShardBuilderTest, NoIncompleteShardAtTheFinalPath) {
  const std::string base = dir_.File("final");
  const std::string path = ShardingSSTableBuilder::GetShardingPath(base, 0, 1);
  // Without compression the file is about as large as its input. Values of one repeated letter
  // would otherwise shrink far below the size limit used further down.
  const SSTableBuildOption option = Option(base, "FingerprintSharding",
                                           Compression_Codec::kUnCompress);
  // Given up before Flush: nothing at the final path, no intermediate table.
  {
    SingleShardSSTableBuilder builder(option, 0, 1, 5, 1000);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(builder.Add("k" + std::to_string(i), "v"));
  }
  // The streamed text is evaluated only when the expectation fails, that is when the list has a
  // first element.
  EXPECT_TRUE(ListDir(dir_.path()).empty()) << ListDir(dir_.path())[0];

  // A full disk during the final write.
  const int status = RunWithFileSizeLimit(20000, [&]() {
    SingleShardSSTableBuilder builder(option, 0, 1, 5, 5000);
    for (int i = 0; i < 100; ++i) {
      if (!builder.Add("k" + std::to_string(i), std::string(500, 'v'))) return false;
    }
    return !builder.Flush();
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_TRUE(ListDir(dir_.path()).empty()) << ListDir(dir_.path())[0];

  // A build killed mid-write leaves its temporary file; the next build of
  // the shard takes it over and completes.
  ASSERT_TRUE(sstable_test::WriteWholeFile(SSTableBuilder::GetTempSSTablePath(path),
                                           "half a table"));
  SingleShardSSTableBuilder again(option, 0, 1, 5, 1000);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(again.Add("k" + std::to_string(i), "v"));
  ASSERT_TRUE(again.Flush());
  std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
  ASSERT_TRUE(table != NULL);
  // Exactly the 50 new pairs: nothing of the leftover content got into the table.
  EXPECT_EQ(50, table->EntryCount());
  // The leftover temporary file must be gone as well, so the finished shard is the only name
  // listed.
  EXPECT_EQ(std::vector<std::string>{"final-00000-of-00001"}, ListDir(dir_.path()));
}

// Each death statement runs in a child process, so an abort there leaves the test itself running.
// The expected texts are regular expressions, hence the escaped dots.
TEST_F(ShardBuilderTest, MisuseIsFatal) {
  const SSTableBuildOption option = Option(dir_.File("x"), "FingerprintSharding");
  EXPECT_DEATH(SingleShardSSTableBuilder(option, 2, 2, 1),
               "Check failed: shard_index_ >= 0 && shard_index_ < shard_num_\\. shard index 2 "
               "outside 0 \\.\\. 1");
  EXPECT_DEATH(SingleShardSSTableBuilder(option, -1, 2, 1), "shard index -1 outside");
  EXPECT_DEATH(SingleShardSSTableBuilder(option, 0, 0, 1), "Check failed: shard_num_ >= 1");
  EXPECT_DEATH(SingleShardSSTableBuilder(Option(dir_.File("x"), "NoSuchSharding"), 0, 2, 1),
               "sharding policy is invalid: NoSuchSharding");
  SingleShardSSTableBuilder builder(option, 1, 2, 1);
  ASSERT_TRUE(builder.Flush());
  // The parent's builder was flushed once just above, and the child inherits that state, so its
  // call is the second one.
  EXPECT_DEATH(builder.Flush(), "do not flush twice!");
}

}  // namespace
}  // namespace file
