#include "file/sstable/internal/merged_sstable.h"

#include <stdio.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/flags.h"
#include "base/hash.h"
#include "base/logging.h"
#include "file/sstable/internal/on_disk_sstable.h"
#include "file/sstable/public/sstable_builder.h"
#include "file/sstable/public/types.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"
#include "testing/sstable_test_util.h"
#include "util/sharding/sharding.h"

namespace file {
namespace {

using sstable_test::Drain;
using sstable_test::KeyValues;
using sstable_test::TempDir;
using testing_support::LogCapture;

// Builds a table at |path| through the builders, with |meta| added through
// AddMetaData. Small blocks, so that every table of a few entries spans
// several blocks. A table without entries comes from the streaming builder,
// which writes one.
void Build(const std::string& path, const KeyValues& entries, const KeyValues& meta = KeyValues()) {
  SSTableBuildOption option;
  option.SetPath(path);
  option.SetBlockSize(24);
  std::unique_ptr<SSTableBuilder> builder;
  if (entries.empty()) {
    builder.reset(new UnsortedSSTableBuilder(option));
  } else {
    builder.reset(new SingleSSTableBuilder(option));
  }
  for (const auto& kv : entries) ASSERT_TRUE(builder->Add(kv.first, kv.second));
  for (const auto& kv : meta) builder->AddMetaData(kv.first, kv.second);
  ASSERT_TRUE(builder->Flush()) << path;
}

KeyValues ShardMeta(const std::string& set_id, const std::string& policy, const std::string& num,
                    const std::string& shard) {
  return KeyValues{{sstable::kSSTableSetID, set_id},
                   {sstable::kShardPolicy, policy},
                   {sstable::kShardTotalNum, num},
                   {sstable::kShardID, shard}};
}

std::string ShardPath(const TempDir& dir, const std::string& name, int shard, int num) {
  char suffix[32];
  snprintf(suffix, sizeof(suffix), "-%05d-of-%05d", shard, num);
  return dir.File(name + suffix);
}

int ShardOf(const std::string& policy_name, int num, const std::string& key) {
  std::unique_ptr<util::ShardingPolicy> policy(
      util::ShardingPolicyRegisterer::GetInstanceByName(policy_name));
  policy->SetShardingNumber(num);
  return static_cast<int>(policy->Shard(key));
}

// Writes one shard set, each entry into the shard its policy names, and
// returns the shard paths in shard order. |extra[i]| is added to shard i as
// it is, wherever the policy would put it.
std::vector<std::string> WriteShardSet(const TempDir& dir, const std::string& name,
                                       const std::string& set_id, const std::string& policy,
                                       int num, const KeyValues& entries,
                                       const std::vector<KeyValues>& extra = {}) {
  std::vector<KeyValues> shards(num);
  for (const auto& kv : entries) shards[ShardOf(policy, num, kv.first)].push_back(kv);
  for (size_t i = 0; i < extra.size(); ++i) {
    shards[i].insert(shards[i].end(), extra[i].begin(), extra[i].end());
  }
  std::vector<std::string> paths;
  for (int i = 0; i < num; ++i) {
    paths.push_back(ShardPath(dir, name, i, num));
    Build(paths.back(), shards[i],
          ShardMeta(set_id, policy, std::to_string(num), std::to_string(i)));
  }
  return paths;
}

// Keys that are the hexadecimal text of ids spread over the whole id range.
KeyValues HexEntries(int count) {
  KeyValues entries;
  const uint64_t step = ~uint64_t{0} / static_cast<uint64_t>(count);
  for (int i = 0; i < count; ++i) {
    const std::string key = base::FingerprintToString(step * static_cast<uint64_t>(i));
    entries.push_back(std::make_pair(key, "v-" + key));
  }
  return entries;
}

KeyValues NumberedEntries(int count, const std::string& prefix = "key") {
  KeyValues entries;
  for (int i = 0; i < count; ++i) {
    char key[32];
    snprintf(key, sizeof(key), "%s%03d", prefix.c_str(), i);
    entries.push_back(std::make_pair(key, std::string("v-") + key));
  }
  return entries;
}

// Every entry in merged order: ascending key, then ascending value, equal
// pairs in load order.
KeyValues MergedOrder(const std::vector<KeyValues>& tables) {
  KeyValues all;
  for (const KeyValues& t : tables) all.insert(all.end(), t.begin(), t.end());
  std::stable_sort(all.begin(), all.end());
  return all;
}

size_t CountRecords(const LogCapture& capture, int severity, const std::string& text) {
  size_t n = 0;
  for (const auto& record : capture.Records()) {
    if (record.first == severity && record.second.find(text) != std::string::npos) ++n;
  }
  return n;
}

class MergedSSTableTest : public ::testing::Test {
 protected:
  // A shard set of 40 keys in 4 shards under "FingerprintSharding".
  void WriteFourShards() {
    entries_ = NumberedEntries(40);
    shard_paths_ = WriteShardSet(dir_, "set", "7", "FingerprintSharding", 4, entries_);
  }

  void ExpectFindsEvery(const MergedSSTable& merged, const KeyValues& entries) {
    for (const auto& kv : entries) {
      std::string value;
      EXPECT_TRUE(merged.Lookup(kv.first, &value)) << kv.first;
      EXPECT_EQ(kv.second, value) << kv.first;
    }
  }

  base::FlagSaver flag_saver_;
  TempDir dir_;
  KeyValues entries_;
  std::vector<std::string> shard_paths_;
};

TEST_F(MergedSSTableTest, ShardFilesInAnyOrderFormOneSet) {
  WriteFourShards();
  std::vector<std::string> order = shard_paths_;
  std::sort(order.begin(), order.end());
  int permutations = 0;
  do {
    SCOPED_TRACE(testing::Message() << "permutation " << permutations);
    MergedSSTable merged;
    ASSERT_TRUE(merged.Open(order, SSTable::ON_DISK, false));
    std::vector<std::string> paths;
    merged.GetPaths(&paths);
    EXPECT_EQ(order, paths);
    EXPECT_EQ(40, merged.EntryCount());
    ExpectFindsEvery(merged, entries_);
    std::string value = "kept";
    EXPECT_FALSE(merged.Lookup("key040", &value));
    EXPECT_FALSE(merged.Lookup("", &value));
    std::unique_ptr<SSTable::Iterator> it(merged.NewIterator());
    EXPECT_EQ(entries_, Drain(it.get()));
    ++permutations;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(24, permutations);
}

// Every shard also holds decoys: each key of the other shards with a value
// that sorts first, and keys the policy places elsewhere. A lookup that
// asked more than the named shard would return a decoy or find a misplaced
// key.
TEST_F(MergedSSTableTest, LookupAsksOnlyTheShardThePolicyNames) {
  const KeyValues entries = NumberedEntries(40);
  std::vector<KeyValues> decoys(4);
  for (const auto& kv : entries) {
    const int home = ShardOf("FingerprintSharding", 4, kv.first);
    for (int s = 0; s < 4; ++s) {
      if (s != home) decoys[s].push_back(std::make_pair(kv.first, "a-decoy"));
    }
  }
  KeyValues misplaced;
  for (const auto& kv : NumberedEntries(40, "lost")) {
    const int wrong = (ShardOf("FingerprintSharding", 4, kv.first) + 1) % 4;
    decoys[wrong].push_back(kv);
    misplaced.push_back(kv);
  }
  const std::vector<std::string> paths =
      WriteShardSet(dir_, "decoy", "7", "FingerprintSharding", 4, entries, decoys);

  MergedSSTable merged;
  ASSERT_TRUE(merged.Open(paths, SSTable::ON_DISK, false));
  ExpectFindsEvery(merged, entries);
  for (const auto& kv : misplaced) {
    std::string value;
    EXPECT_FALSE(merged.Lookup(kv.first, &value)) << kv.first;
  }
}

// The same shown by I/O: with the other shards' files emptied after open,
// a lookup still finds its key, and no other table recorded a read. Values
// of 5000 bytes put every data block beyond what the file's read buffer
// holds after open, so a read of an emptied file really fails.
TEST_F(MergedSSTableTest, SetLookupReadsNoOtherShard) {
  for (int i = 0; i < 16; ++i) {
    const std::string key = "key" + std::to_string(i);
    entries_.push_back(std::make_pair(key, std::string(5000, 'v') + key));
  }
  shard_paths_ = WriteShardSet(dir_, "big", "7", "FingerprintSharding", 4, entries_);
  for (int home = 0; home < 4; ++home) {
    SCOPED_TRACE(home);
    std::vector<std::unique_ptr<SSTable> > tables;
    SSTableSet set("7", "FingerprintSharding", 4);
    for (int s = 0; s < 4; ++s) {
      const std::string copy = dir_.File("copy" + std::to_string(s));
      std::string bytes;
      ASSERT_TRUE(sstable_test::ReadWholeFile(shard_paths_[s], &bytes));
      ASSERT_TRUE(sstable_test::WriteWholeFile(copy, bytes));
      tables.emplace_back(SSTable::Open(copy, SSTable::ON_DISK));
      ASSERT_TRUE(tables.back() != NULL);
      ASSERT_TRUE(set.AddSSTable(tables.back().get(), "7", "FingerprintSharding", 4, s));
      if (s != home) {
        ASSERT_TRUE(sstable_test::TruncateFile(copy, 0));
      }
    }
    std::string other_key;
    for (const auto& kv : entries_) {
      if (ShardOf("FingerprintSharding", 4, kv.first) != home) {
        other_key = kv.first;
        continue;
      }
      std::string value;
      EXPECT_TRUE(set.Lookup(kv.first, &value)) << kv.first;
      EXPECT_EQ(kv.second, value);
    }
    for (int s = 0; s < 4; ++s) EXPECT_TRUE(tables[s]->GetStatus().ok()) << s;
    // The check sees a read: a key of an emptied shard fails and says so.
    std::string value;
    EXPECT_FALSE(set.Lookup(other_key, &value));
    const int other = ShardOf("FingerprintSharding", 4, other_key);
    EXPECT_FALSE(tables[other]->GetStatus().ok());
  }
}

TEST_F(MergedSSTableTest, SecondCopyOfAShardIsDiscarded) {
  WriteFourShards();
  std::vector<std::string> paths = shard_paths_;
  paths.push_back(shard_paths_[1]);
  LogCapture capture;
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open(paths, SSTable::ON_DISK, false));
  EXPECT_TRUE(capture.Contains(logging::LOG_WARNING, "index 1 is already in!"));
  std::vector<std::string> loaded;
  merged.GetPaths(&loaded);
  EXPECT_EQ(shard_paths_, loaded);
  EXPECT_EQ(40, merged.EntryCount());
  std::unique_ptr<SSTable::Iterator> it(merged.NewIterator());
  EXPECT_EQ(entries_, Drain(it.get()));
  ExpectFindsEvery(merged, entries_);
}

// Sets answer in ascending order of their set-id text ("10" before "9"),
// whatever the load order; the first set that has the key answers.
TEST_F(MergedSSTableTest, SetsAreAskedInSetIdOrder) {
  const std::vector<std::string> nine = WriteShardSet(
      dir_, "nine", "9", "FingerprintSharding", 2, {{"both", "from-9"}, {"only9", "x9"}});
  const std::vector<std::string> ten = WriteShardSet(
      dir_, "ten", "10", "DocIDSharding", 3, {{"both", "from-10"}, {"only10", "x10"}});
  std::vector<std::string> paths = nine;
  paths.insert(paths.end(), ten.begin(), ten.end());
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open(paths, SSTable::ON_DISK, false));
  ExpectFindsEvery(merged, {{"both", "from-10"}, {"only9", "x9"}, {"only10", "x10"}});
  std::string value;
  EXPECT_FALSE(merged.Lookup("neither", &value));
  EXPECT_EQ(4, merged.EntryCount());
}

// Tables without shard metadata form one set without a policy: every table
// is asked, the smallest non-empty value wins, and each lookup says so.
TEST_F(MergedSSTableTest, PlainTablesAskEveryTable) {
  Build(dir_.File("t1"), {{"e", ""}, {"k", "b"}, {"lonely", ""}, {"m", "b"}, {"z", "z"}});
  Build(dir_.File("t2"), {{"k", "a"}, {"m", ""}, {"only2", "x"}, {"z", ""}});
  Build(dir_.File("t3"), {{"e", "z"}, {"k", "c"}, {"m", "c"}});
  MergedSSTable merged;
  {
    LogCapture capture;
    ASSERT_TRUE(merged.Open({dir_.File("t1"), dir_.File("t2"), dir_.File("t3")},
                            SSTable::ON_DISK, false));
    // Plain tables are ordinary members: opening them is no warning.
    for (const auto& record : capture.Records()) {
      EXPECT_LT(record.first, logging::LOG_WARNING) << record.second;
    }
  }
  struct Case {
    std::string key;
    bool found;
    std::string value;
  } cases[] = {
      {"k", true, "a"},       // in all three
      {"e", true, "z"},       // an empty value loses to any other
      {"lonely", true, ""},   // and stands when alone
      {"m", true, "b"},       // an empty value between two never wins
      {"z", true, "z"},       // nor after a non-empty one
      {"only2", true, "x"},
      {"missing", false, ""},
  };
  LogCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::string value = "stale";
    EXPECT_EQ(c.found, merged.Lookup(c.key, &value));
    if (c.found) {
      EXPECT_EQ(c.value, value);
    }
  }
  // Asking every plain table is their normal use, not worth a warning.
  EXPECT_TRUE(capture.Records().empty());
}

// That lookups ask every table is a verbose record, shown at level 2.
TEST_F(MergedSSTableTest, PlainLookupRecordIsVerbose) {
  Build(dir_.File("t1"), {{"k", "v"}});
  Build(dir_.File("t2"), {{"m", "w"}});
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open({dir_.File("t1"), dir_.File("t2")}, SSTable::ON_DISK, false));
  const int saved = FLAGS_v;
  LogCapture capture;
  FLAGS_v = 2;
  std::string value;
  EXPECT_TRUE(merged.Lookup("k", &value));
  FLAGS_v = saved;
  EXPECT_EQ("v", value);
  EXPECT_EQ(1u, CountRecords(capture, logging::LOG_INFO,
                            "invalid sharding policy: , the performance may suffer! (table #: 2)"));
  for (const auto& record : capture.Records()) {
    EXPECT_LT(record.first, logging::LOG_WARNING) << record.second;
  }
}

// A batch answers each key as Lookup does: routed through each set's
// policy (decoys in other shards stay unseen), sets in set-id order, plain
// tables combined by the smallest non-empty value, repeats and misses
// anywhere in the batch; also with a shard of a set missing.
TEST_F(MergedSSTableTest, BatchAnswersAsLookupDoes) {
  const KeyValues entries = NumberedEntries(40);
  std::vector<KeyValues> decoys(4);
  for (const auto& kv : entries) {
    const int home = ShardOf("FingerprintSharding", 4, kv.first);
    decoys[(home + 1) % 4].push_back(std::make_pair(kv.first, "a-decoy"));
  }
  std::vector<std::string> paths =
      WriteShardSet(dir_, "decoy", "7", "FingerprintSharding", 4, entries, decoys);
  KeyValues later;
  for (int i = 30; i < 50; ++i) later.push_back(std::make_pair("key0" + std::to_string(i), "late"));
  const std::vector<std::string> second =
      WriteShardSet(dir_, "second", "8", "DocIDSharding", 2, later);
  paths.insert(paths.end(), second.begin(), second.end());
  Build(dir_.File("t1"), {{"e", ""}, {"k", "b"}, {"lonely", ""}, {"m", "b"}, {"z", "z"}});
  Build(dir_.File("t2"), {{"k", "a"}, {"m", ""}, {"only2", "x"}, {"z", ""}});
  Build(dir_.File("t3"), {{"e", "z"}, {"k", "c"}, {"m", "c"}, {"key005", "plain"}});
  for (const char* name : {"t1", "t2", "t3"}) paths.push_back(dir_.File(name));

  std::vector<std::string> keys;
  for (const auto& kv : MergedOrder({entries, later})) keys.push_back(kv.first);
  for (const char* key : {"e", "k", "lonely", "m", "z", "only2", "", "missing", "zzz", "key"}) {
    keys.push_back(key);
  }
  for (size_t i = 0; i < 20; ++i) keys.push_back(keys[i * 3]);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(3));

  for (int drop : {-1, 2}) {
    SCOPED_TRACE(::testing::Message() << "without shard " << drop);
    std::vector<std::string> opened = paths;
    if (drop >= 0) opened.erase(opened.begin() + drop);
    MergedSSTable merged;
    ASSERT_TRUE(merged.Open(opened, SSTable::ON_DISK, false));
    LookupResults results;
    merged.LookupBatch(keys, &results);
    ASSERT_EQ(keys.size(), results.size());
    size_t found = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE(keys[i]);
      std::string value;
      const bool expected = merged.Lookup(keys[i], &value);
      EXPECT_EQ(expected ? LookupResults::kFound : LookupResults::kNotFound, results.state(i));
      if (expected) {
        EXPECT_EQ(value, results.value(i).as_string());
        EXPECT_NE("a-decoy", value);
        ++found;
      }
    }
    EXPECT_EQ(found, results.found_count());
    EXPECT_GT(found, keys.size() / 2);
  }
}

// A damaged block of one plain table fails only the keys no other table
// holds.
TEST_F(MergedSSTableTest, BatchFailsOnlyKeysNoOtherTableHas) {
  const std::string damaged = dir_.File("damaged");
  sstable_test::TableLayout layout;
  ASSERT_TRUE(sstable_test::WriteTable(damaged, {{"a", "1"}, {"b", "2"}, {"c", "3"}},
                                       sstable_test::TableOptions(), &layout));
  Build(dir_.File("good"), {{"b", "x"}});
  FLAGS_on_disk_sstable_block_cache = 0;
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open({damaged, dir_.File("good")}, SSTable::ON_DISK, false));
  ASSERT_TRUE(sstable_test::CorruptFile(damaged, layout.block_offsets[0]));
  LookupResults results;
  {
    LogCapture capture;
    merged.LookupBatch({"a", "b", "d"}, &results);
  }
  EXPECT_EQ(LookupResults::kFailed, results.state(0));
  EXPECT_EQ(LookupResults::kFound, results.state(1));
  EXPECT_EQ("x", results.value(1).as_string());
  EXPECT_EQ(LookupResults::kNotFound, results.state(2));
  EXPECT_EQ(1u, results.failed_count());
  EXPECT_EQ(Status::kCorruption, results.status().code());
}

// Split points of a merged table cut all members' blocks together.
TEST_F(MergedSSTableTest, SplitPointsCoverEveryMember) {
  Build(dir_.File("low"), NumberedEntries(40, "a"));
  Build(dir_.File("high"), NumberedEntries(40, "b"));
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open({dir_.File("high"), dir_.File("low")}, SSTable::ON_DISK, false));
  std::vector<SSTable::IndexBlock> blocks;
  merged.GetIndexBlocks(&blocks);
  std::unique_ptr<SSTable> low(SSTable::Open(dir_.File("low"), SSTable::ON_DISK));
  std::unique_ptr<SSTable> high(SSTable::Open(dir_.File("high"), SSTable::ON_DISK));
  std::vector<SSTable::IndexBlock> own;
  low->GetIndexBlocks(&own);
  size_t count = own.size();
  high->GetIndexBlocks(&own);
  count += own.size();
  ASSERT_EQ(count, blocks.size());
  for (size_t i = 1; i < blocks.size(); ++i) EXPECT_LE(blocks[i - 1].first_key, blocks[i].first_key);
  const std::vector<std::string> cuts = merged.SplitPoints(2);
  ASSERT_EQ(1u, cuts.size());
  // The members are about the same size: the cut falls at the second's start.
  EXPECT_EQ("b000", cuts[0]);
}

// With ignore_sstable_setid, plain tables carrying a policy and a shard
// count take indexes in load order and are looked up through the policy.
TEST_F(MergedSSTableTest, IgnoredSetIdRoutesByLoadOrder) {
  KeyValues even, odd;
  for (int id = 1; id <= 8; ++id) {
    char key[17];
    snprintf(key, sizeof(key), "%016x", id);
    (id % 2 == 0 ? even : odd).push_back(std::make_pair(key, "v" + std::to_string(id)));
  }
  const KeyValues meta = {{sstable::kShardPolicy, "DocIDSharding"}, {sstable::kShardTotalNum, "2"}};
  Build(dir_.File("even"), even, meta);
  Build(dir_.File("odd"), odd, meta);
  KeyValues all = even;
  all.insert(all.end(), odd.begin(), odd.end());

  FLAGS_ignore_sstable_setid = true;
  {
    MergedSSTable merged;
    ASSERT_TRUE(merged.Open({dir_.File("even"), dir_.File("odd")}, SSTable::ON_DISK, false));
    ExpectFindsEvery(merged, all);
  }
  {
    // Loaded out of shard order, every key is routed to the wrong table.
    MergedSSTable merged;
    ASSERT_TRUE(merged.Open({dir_.File("odd"), dir_.File("even")}, SSTable::ON_DISK, false));
    for (const auto& kv : all) {
      std::string value;
      EXPECT_FALSE(merged.Lookup(kv.first, &value)) << kv.first;
    }
  }
  FLAGS_ignore_sstable_setid = false;
  {
    MergedSSTable merged;
    ASSERT_TRUE(merged.Open({dir_.File("odd"), dir_.File("even")}, SSTable::ON_DISK, false));
    ExpectFindsEvery(merged, all);
  }
}

// An empty partition is a table like any other: it joins, and adds nothing.
TEST_F(MergedSSTableTest, PlainTableWithoutEntriesIsAMember) {
  Build(dir_.File("good"), {{"k", "v"}});
  Build(dir_.File("empty"), {});
  LogCapture capture;
  MergedSSTable merged;
  EXPECT_TRUE(merged.Open({dir_.File("good"), dir_.File("empty")}, SSTable::ON_DISK, false));
  EXPECT_EQ(0u, CountRecords(capture, logging::LOG_ERROR, ""));
  ExpectFindsEvery(merged, {{"k", "v"}});
  EXPECT_EQ(1, merged.EntryCount());
  std::vector<std::string> paths;
  merged.GetPaths(&paths);
  EXPECT_EQ((std::vector<std::string>{dir_.File("good"), dir_.File("empty")}), paths);
  // Alone, too.
  MergedSSTable alone;
  ASSERT_TRUE(alone.Open({dir_.File("empty")}, SSTable::ON_DISK, false));
  EXPECT_EQ(0, alone.EntryCount());
  std::unique_ptr<SSTable::Iterator> it(alone.NewIterator());
  EXPECT_TRUE(it->done());
}

// A sharded build writes a shard that received no key as a table without
// entries; it is a valid member of its set.
TEST_F(MergedSSTableTest, EmptyShardIsAMemberOfItsSet) {
  const KeyValues entries = NumberedEntries(3);
  std::vector<std::string> paths;
  int empty_shards = 0;
  for (int s = 0; s < 4; ++s) {
    KeyValues mine;
    for (const auto& kv : entries) {
      if (ShardOf("FingerprintSharding", 4, kv.first) == s) mine.push_back(kv);
    }
    if (mine.empty()) ++empty_shards;
    paths.push_back(ShardPath(dir_, "sparse", s, 4));
    Build(paths.back(), mine, ShardMeta("5", "FingerprintSharding", "4", std::to_string(s)));
  }
  ASSERT_GE(empty_shards, 1);
  // A second copy of an empty shard is still a duplicate, not a failure.
  paths.push_back(paths[0]);
  for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
    SCOPED_TRACE(type);
    MergedSSTable merged;
    ASSERT_TRUE(merged.Open(paths, type, false));
    EXPECT_EQ(3, merged.EntryCount());
    ExpectFindsEvery(merged, entries);
    std::unique_ptr<SSTable::Iterator> it(merged.NewIterator());
    EXPECT_EQ(entries, Drain(it.get()));
    if (type == SSTable::ON_DISK) {
      std::unique_ptr<SSTable::Iterator> reverse(merged.NewReverseIterator());
      EXPECT_EQ(KeyValues(entries.rbegin(), entries.rend()), Drain(reverse.get()));
    }
  }
}

// Unparsable shard metadata fails the load; with ignore_bad_files the table
// is read but never asked by a lookup.
TEST_F(MergedSSTableTest, BadShardMetadata) {
  struct Case {
    std::string num;
    std::string shard;
    std::string warning;
  } cases[] = {
      // The good table is shard 1; what the bad text converts to (0) is free,
      // so the bad table is not taken for a duplicate.
      {"2", "one", "bad shard id: one"},
      {"2", "", "bad shard id: "},
      {"two", "0", "bad num shard: two, path: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    TempDir dir;
    const std::string good = dir.File("good");
    const std::string bad = dir.File("bad");
    // DocIDSharding reads keys as hexadecimal ids: "1" belongs to shard 1.
    const KeyValues good_entries = {{"1", "good"}};
    const KeyValues bad_entries = {{"0", "bad"}};
    Build(good, good_entries, ShardMeta("3", "DocIDSharding", "2", "1"));
    Build(bad, bad_entries, ShardMeta("3", "DocIDSharding", c.num, c.shard));
    for (bool ignore : {false, true}) {
      SCOPED_TRACE(ignore);
      LogCapture capture;
      MergedSSTable merged;
      EXPECT_EQ(ignore, merged.Open({good, bad}, SSTable::ON_DISK, ignore));
      EXPECT_TRUE(capture.Contains(logging::LOG_WARNING, c.warning));
      ExpectFindsEvery(merged, good_entries);
      std::string value;
      EXPECT_FALSE(merged.Lookup("0", &value));
      if (ignore) {
        EXPECT_EQ(2, merged.EntryCount());
        std::unique_ptr<SSTable::Iterator> it(merged.NewIterator());
        EXPECT_EQ((KeyValues{{"0", "bad"}, {"1", "good"}}), Drain(it.get()));
      } else {
        EXPECT_EQ(1, merged.EntryCount());
      }
    }
  }
}

// Metadata that contradicts the set fails the load, whatever
// ignore_bad_files says.
TEST_F(MergedSSTableTest, ShardContradictingItsSetFailsTheLoad) {
  struct Case {
    KeyValues meta;
    std::string warning;
  } cases[] = {
      {ShardMeta("3", "FingerprintSharding", "2", "1"), "sharding policy mismatch!"},
      {ShardMeta("3", "DocIDSharding", "3", "1"), "sharding number mismatch!"},
      {ShardMeta("3", "DocIDSharding", "2", "2"), "index out of range: 2[0, 2]"},
      {ShardMeta("3", "DocIDSharding", "2", "-1"), "index out of range: -1[0, 2]"},
  };
  const std::string good = dir_.File("good");
  Build(good, {{"g", "1"}}, ShardMeta("3", "DocIDSharding", "2", "0"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    const std::string bad = dir_.File("bad");
    Build(bad, {{"b", "2"}}, c.meta);
    for (bool ignore : {false, true}) {
      LogCapture capture;
      MergedSSTable merged;
      EXPECT_FALSE(merged.Open({good, bad}, SSTable::ON_DISK, ignore));
      EXPECT_TRUE(capture.Contains(logging::LOG_WARNING, c.warning));
      ExpectFindsEvery(merged, {{"g", "1"}});
    }
  }
}

// A set of no shards (its only table was refused, or unparsable and read
// anyway) has no policy answer; a lookup in it is simply not found.
TEST_F(MergedSSTableTest, SetOfNoShardsNeverAsksItsPolicy) {
  struct Case {
    std::string num;
    bool ignore;
    bool opens;
  } cases[] = {
      {"0", false, false},
      {"-2", false, false},
      {"zero", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.num);
    const std::string path = dir_.File("none" + c.num);
    Build(path, {{"0000000000000001", "v"}}, ShardMeta("z", "DocIDSharding", c.num, "0"));
    LogCapture capture;
    MergedSSTable merged;
    EXPECT_EQ(c.opens, merged.Open({path}, SSTable::ON_DISK, c.ignore));
    std::string value;
    EXPECT_FALSE(merged.Lookup("0000000000000001", &value));
    // The capture would swallow the policy's fatal check; none may occur.
    EXPECT_FALSE(capture.Contains(logging::LOG_FATAL, ""));
  }
}

TEST_F(MergedSSTableTest, UnregisteredPolicyFallsBackToEveryTable) {
  const KeyValues entries = NumberedEntries(6);
  const KeyValues first(entries.begin(), entries.begin() + 3);
  const KeyValues second(entries.begin() + 3, entries.end());
  Build(dir_.File("s0"), first, ShardMeta("8", "NoSuchPolicy", "2", "0"));
  Build(dir_.File("s1"), second, ShardMeta("8", "NoSuchPolicy", "2", "1"));
  LogCapture capture;
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open({dir_.File("s0"), dir_.File("s1")}, SSTable::ON_DISK, false));
  EXPECT_TRUE(
      capture.Contains(logging::LOG_ERROR, "Can get inst of sharding_polity named:NoSuchPolicy"));
  ExpectFindsEvery(merged, entries);
}

TEST_F(MergedSSTableTest, OpenStartsOverAndFailsOnNothingOrAMissingFile) {
  Build(dir_.File("a"), {{"a", "1"}});
  Build(dir_.File("b"), {{"b", "2"}});
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open({dir_.File("a")}, SSTable::ON_DISK, false));
  ASSERT_TRUE(merged.Open({dir_.File("b")}, SSTable::ON_DISK, false));
  std::string value;
  EXPECT_FALSE(merged.Lookup("a", &value));
  EXPECT_EQ(1, merged.EntryCount());
  ASSERT_TRUE(merged.LoadSSTable(dir_.File("a"), SSTable::ON_DISK, false));
  ExpectFindsEvery(merged, {{"a", "1"}, {"b", "2"}});

  EXPECT_FALSE(merged.Open({}, SSTable::ON_DISK, false));
  EXPECT_EQ(0, merged.EntryCount());

  LogCapture capture;
  EXPECT_FALSE(merged.Open({dir_.File("missing")}, SSTable::ON_DISK, true));
  EXPECT_TRUE(capture.Contains(logging::LOG_ERROR, "Failed to open sstable:" + dir_.File("missing")));
}

TEST_F(MergedSSTableTest, OpenByPatterns) {
  WriteFourShards();
  Build(dir_.File("other.sst"), {{"zz", "other"}});
  MergedSSTable merged;
  ASSERT_TRUE(merged.OpenByPatterns(dir_.path() + "/set-*, " + dir_.File("other.sst"),
                                    SSTable::ON_DISK, false));
  std::vector<std::string> paths;
  merged.GetPaths(&paths);
  std::vector<std::string> expected = shard_paths_;
  expected.push_back(dir_.File("other.sst"));
  EXPECT_EQ(expected, paths);
  KeyValues all = entries_;
  all.push_back(std::make_pair("zz", "other"));
  ExpectFindsEvery(merged, all);
  EXPECT_FALSE(merged.OpenByPatterns(dir_.path() + "/nothing*", SSTable::ON_DISK, false));
}

// Every truncation of a member fails its load, with or without
// ignore_bad_files, and leaves the tables loaded before it readable.
TEST_F(MergedSSTableTest, TruncatedMemberFailsAndOthersStayReadable) {
  const KeyValues entries = NumberedEntries(10);
  const std::vector<std::string> paths =
      WriteShardSet(dir_, "t", "1", "FingerprintSharding", 2, entries);
  KeyValues first_shard;
  for (const auto& kv : entries) {
    if (ShardOf("FingerprintSharding", 2, kv.first) == 0) first_shard.push_back(kv);
  }
  ASSERT_FALSE(first_shard.empty());
  std::string bytes;
  ASSERT_TRUE(sstable_test::ReadWholeFile(paths[1], &bytes));
  const std::string cut = dir_.File("cut");
  LogCapture capture;  // a few thousand ERROR records
  for (size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    ASSERT_TRUE(sstable_test::WriteWholeFile(cut, bytes.substr(0, length)));
    for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
      for (bool ignore : {false, true}) {
        MergedSSTable merged;
        ASSERT_FALSE(merged.Open({paths[0], cut}, type, ignore));
        EXPECT_EQ(static_cast<int>(first_shard.size()), merged.EntryCount());
        std::unique_ptr<SSTable::Iterator> it(merged.NewIterator());
        EXPECT_EQ(first_shard, Drain(it.get()));
        ExpectFindsEvery(merged, first_shard);
      }
    }
  }
}

// Each path's outcome is kept, with the reason a failed one did not load,
// so that a caller can report it without opening the file again.
TEST_F(MergedSSTableTest, LoadResultsSayWhatBecameOfEachPath) {
  typedef MergedSSTable::LoadResult Result;
  // The good shard is shard 1, so that the others (and what unparsable
  // text converts to, 0) find their index free and are judged on the rest.
  Build(dir_.File("good"), {{"1", "g"}}, ShardMeta("3", "DocIDSharding", "2", "1"));
  Build(dir_.File("plain"), {{"p", "1"}});
  Build(dir_.File("empty"), {});
  Build(dir_.File("policy"), {{"0", "x"}}, ShardMeta("3", "FingerprintSharding", "2", "0"));
  Build(dir_.File("count"), {{"0", "x"}}, ShardMeta("3", "DocIDSharding", "4", "0"));
  Build(dir_.File("range"), {{"0", "x"}}, ShardMeta("3", "DocIDSharding", "2", "5"));
  Build(dir_.File("unparsed"), {{"0", "x"}}, ShardMeta("3", "DocIDSharding", "2", "one"));
  ASSERT_TRUE(sstable_test::WriteWholeFile(dir_.File("garbage"), std::string(100, 'x')));
  struct Case {
    std::string name;
    bool ignore_bad_files;
    Result::State state;
    Status::Code code;
    std::string reason;
  } cases[] = {
      {"plain", false, Result::kLoaded, Status::kOk, ""},
      {"good", false, Result::kDuplicate, Status::kOk, ""},
      {"missing", false, Result::kNotOpened, Status::kNotFound, "No such file"},
      {"garbage", false, Result::kNotOpened, Status::kCorruption, ""},
      {"empty", false, Result::kLoaded, Status::kOk, ""},
      {"policy", false, Result::kRefused, Status::kCorruption,
       "its sharding policy \"FingerprintSharding\" differs from \"DocIDSharding\""},
      {"count", false, Result::kRefused, Status::kCorruption,
       "its shard count 4 differs from 2 of the other shards of set 3"},
      {"range", false, Result::kRefused, Status::kCorruption,
       "its shard index 5 lies outside 0 .. 1 of set 3"},
      {"unparsed", false, Result::kRefused, Status::kCorruption,
       "its shard index \"one\" is not a number"},
      {"unparsed", true, Result::kUnrouted, Status::kCorruption, "lookups skip it"},
  };
  LogCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File(c.name);
    MergedSSTable merged;
    ASSERT_TRUE(merged.Open({dir_.File("good")}, SSTable::ON_DISK, false));
    const bool loads = c.state == Result::kLoaded || c.state == Result::kDuplicate ||
                       c.state == Result::kUnrouted;
    EXPECT_EQ(loads, merged.LoadSSTable(path, SSTable::ON_DISK, c.ignore_bad_files));
    const std::vector<Result>& results = merged.load_results();
    ASSERT_EQ(2u, results.size());
    EXPECT_EQ(dir_.File("good"), results[0].path);
    EXPECT_EQ(Result::kLoaded, results[0].state);
    EXPECT_TRUE(results[0].status.ok());
    EXPECT_EQ(path, results[1].path);
    EXPECT_EQ(c.state, results[1].state);
    EXPECT_EQ(c.code, results[1].status.code()) << results[1].status.ToString();
    if (c.code != Status::kOk) {
      EXPECT_EQ(0u, results[1].status.message().find(path + ": "))
          << results[1].status.message();
    }
    EXPECT_NE(std::string::npos, results[1].status.message().find(c.reason))
        << results[1].status.message();
  }

  // Open starts the list over, and stops at the first failure.
  MergedSSTable merged;
  EXPECT_FALSE(merged.Open({dir_.File("plain"), dir_.File("missing"), dir_.File("good")},
                           SSTable::ON_DISK, false));
  ASSERT_EQ(2u, merged.load_results().size());
  EXPECT_EQ(Result::kNotOpened, merged.load_results().back().state);
  ASSERT_TRUE(merged.Open({dir_.File("good")}, SSTable::ON_DISK, false));
  EXPECT_EQ(1u, merged.load_results().size());
}

// A table opened by the caller loads as LoadSSTable would load it.
TEST_F(MergedSSTableTest, LoadOpenedSSTable) {
  WriteFourShards();
  MergedSSTable merged;
  for (const std::string& path : shard_paths_) {
    std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
    ASSERT_TRUE(table != NULL);
    ASSERT_TRUE(merged.LoadOpenedSSTable(std::move(table), false));
  }
  ExpectFindsEvery(merged, entries_);
  EXPECT_TRUE(merged.IncompleteSets().empty());
  ASSERT_EQ(4u, merged.load_results().size());
  EXPECT_EQ(shard_paths_[3], merged.load_results()[3].path);
}

// An incomplete set names the shards it lacks, runs of them shortened.
TEST_F(MergedSSTableTest, IncompleteSetsNameTheMissingShards) {
  const std::vector<std::string> paths =
      WriteShardSet(dir_, "eight", "42", "FingerprintSharding", 8, NumberedEntries(64));
  Build(dir_.File("plain"), {{"p", "1"}});
  struct Case {
    std::vector<int> shards;
    std::string line;  // "" when complete
  } cases[] = {
      {{0, 1, 2, 3, 4, 5, 6, 7}, ""},
      {{7, 6, 5, 4, 3, 2, 1}, "shard set 42 has 7 of its 8 shards, missing shard 0"},
      {{0, 1, 3, 4, 7}, "shard set 42 has 5 of its 8 shards, missing shards 2, 5-6"},
      {{0}, "shard set 42 has 1 of its 8 shards, missing shards 1-7"},
      {{1, 3, 5, 7}, "shard set 42 has 4 of its 8 shards, missing shards 0, 2, 4, 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> open = {dir_.File("plain")};
    for (int shard : c.shards) open.push_back(paths[shard]);
    MergedSSTable merged;
    ASSERT_TRUE(merged.Open(open, SSTable::ON_DISK, false));
    const std::vector<std::string> lines = merged.IncompleteSets();
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(std::vector<std::string>{c.line}, lines);
    }
  }

  // Sets are listed in set-id order; a shard lookups never reach counts as
  // missing.
  const std::vector<std::string> other =
      WriteShardSet(dir_, "two", "17", "FingerprintSharding", 2, NumberedEntries(8));
  Build(dir_.File("unparsed"), {{"u", "1"}}, ShardMeta("42", "FingerprintSharding", "8", "x"));
  std::vector<std::string> open(paths.begin() + 1, paths.end());
  open.push_back(other[1]);
  open.push_back(dir_.File("unparsed"));
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open(open, SSTable::ON_DISK, true));
  EXPECT_EQ((std::vector<std::string>{
                "shard set 17 has 1 of its 2 shards, missing shard 0",
                "shard set 42 has 7 of its 8 shards, missing shard 0"}),
            merged.IncompleteSets());
}

// A damaged shard count does not make the report walk billions of shards.
TEST_F(MergedSSTableTest, IncompleteSetOfAHugeShardCount) {
  Build(dir_.File("huge"), {{"k", "v"}},
        ShardMeta("9", "FingerprintSharding", "2147483647", "5"));
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open({dir_.File("huge")}, SSTable::ON_DISK, false));
  EXPECT_EQ(std::vector<std::string>{"shard set 9 has 1 of its 2147483647 shards, "
                                     "missing shards 0-4, 6-2147483646"},
            merged.IncompleteSets());
}

// Metadata reads go through the tables in load order.
TEST_F(MergedSSTableTest, MetadataAndCounts) {
  Build(dir_.File("t1"), {{"a", "1"}}, {{"owner", "one"}, {"only1", "x"}});
  Build(dir_.File("t2"), {{"b", "2"}, {"c", "3"}}, {{"owner", "two"}, {"only2", "y"}});
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open({dir_.File("t1"), dir_.File("t2")}, SSTable::ON_DISK, false));
  EXPECT_EQ("one", merged.GetMetaData("owner"));
  EXPECT_EQ("y", merged.GetMetaData("only2"));
  EXPECT_EQ("", merged.GetMetaData("none"));
  EXPECT_EQ(3, merged.EntryCount());

  // Stopping ends only the current table's items.
  struct FirstOnly : public SSTable::MetaDataCallback {
    bool Run(const std::string& key, const std::string& value) override {
      seen.push_back(std::make_pair(key, value));
      return false;
    }
    KeyValues seen;
  } callback;
  merged.IterMetaData(&callback);
  EXPECT_EQ((KeyValues{{"only1", "x"}, {"only2", "y"}}), callback.seen);
}

// ---------------------------------------------------------------------------
// Merged iterators

class MergedIteratorTest : public ::testing::Test {
 protected:
  // Tables A = {a->1, c->3} and B = {b->2, c->0}.
  void SetUp() override {
    Build(dir_.File("A"), {{"a", "1"}, {"c", "3"}});
    Build(dir_.File("B"), {{"b", "2"}, {"c", "0"}});
    ASSERT_TRUE(merged_.Open({dir_.File("A"), dir_.File("B")}, SSTable::ON_DISK, false));
  }

  TempDir dir_;
  MergedSSTable merged_;
};

TEST_F(MergedIteratorTest, ForwardFromAKey) {
  struct Case {
    std::string key;
    KeyValues expected;
  } cases[] = {
      {"", {{"a", "1"}, {"b", "2"}, {"c", "0"}, {"c", "3"}}},
      {"a", {{"a", "1"}, {"b", "2"}, {"c", "0"}, {"c", "3"}}},
      {"b", {{"b", "2"}, {"c", "0"}, {"c", "3"}}},
      {"a\x01", {{"b", "2"}, {"c", "0"}, {"c", "3"}}},
      {"c", {{"c", "0"}, {"c", "3"}}},
      {"c\x01", {}},
      {"m", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::unique_ptr<SSTable::Iterator> it(merged_.Seek(c.key));
    EXPECT_EQ(c.expected, Drain(it.get()));
  }
}

TEST_F(MergedIteratorTest, ReverseFromTheLargestEntry) {
  std::unique_ptr<SSTable::Iterator> it(merged_.NewReverseIterator());
  EXPECT_EQ((KeyValues{{"c", "3"}, {"c", "0"}, {"b", "2"}, {"a", "1"}}), Drain(it.get()));
}

TEST_F(MergedIteratorTest, DoneKeepsTheLastEntry) {
  std::unique_ptr<SSTable::Iterator> forward(merged_.Seek("c"));
  forward->Next();
  ASSERT_FALSE(forward->done());
  EXPECT_EQ("3", forward->value());
  forward->Next();
  EXPECT_TRUE(forward->done());
  EXPECT_EQ("c", forward->key());
  EXPECT_EQ("3", forward->value());
  forward->Next();
  EXPECT_TRUE(forward->done());

  std::unique_ptr<SSTable::Iterator> reverse(merged_.NewReverseIterator());
  for (int i = 0; i < 4; ++i) reverse->Next();
  EXPECT_TRUE(reverse->done());
  EXPECT_EQ("a", reverse->key());
  EXPECT_EQ("1", reverse->value());
}

// A re-seek of an iterator in any state stands where a fresh iterator from
// the same key stands.
TEST_F(MergedIteratorTest, SeekKeyOnAPopulatedIteratorReseeks) {
  const std::string keys[] = {"c", "", "b", "m", "a", "c", "a\x01", ""};
  std::unique_ptr<SSTable::Iterator> moving(merged_.Seek(""));
  moving->Next();  // stands on b, with both children queued
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    moving->SeekKey(key);
    std::unique_ptr<SSTable::Iterator> fresh(merged_.Seek(key));
    ASSERT_EQ(fresh->done(), moving->done());
    if (!fresh->done()) {
      EXPECT_EQ(fresh->key(), moving->key());
      EXPECT_EQ(fresh->value(), moving->value());
    }
    // Advance part way, so that the next seek starts from a mixed queue.
    moving->Next();
  }
  moving->SeekKey("b");
  EXPECT_EQ((KeyValues{{"b", "2"}, {"c", "0"}, {"c", "3"}}), Drain(moving.get()));
}

TEST_F(MergedIteratorTest, EqualPairsAcrossTablesAreAllProduced) {
  Build(dir_.File("C"), {{"c", "3"}, {"c", "3"}, {"d", "4"}});
  ASSERT_TRUE(merged_.LoadSSTable(dir_.File("C"), SSTable::ON_DISK, false));
  const KeyValues expected = {{"a", "1"}, {"b", "2"}, {"c", "0"}, {"c", "3"},
                              {"c", "3"}, {"c", "3"}, {"d", "4"}};
  std::unique_ptr<SSTable::Iterator> it(merged_.NewIterator());
  EXPECT_EQ(expected, Drain(it.get()));
  std::unique_ptr<SSTable::Iterator> reverse(merged_.NewReverseIterator());
  EXPECT_EQ(KeyValues(expected.rbegin(), expected.rend()), Drain(reverse.get()));
}

// A table whose block cannot be read stops the merge with its status
// instead of letting the merge end as if the table had no more entries.
TEST(MergedIteratorStatusTest, ADamagedTableStopsTheMerge) {
  TempDir dir;
  // Even numbers in one table, odd in the other, whose blocks of two are
  // [k01 k03] [k05 k07] [k09 k11] [k13 k15] [k17 k19], the third damaged.
  KeyValues even;
  KeyValues odd;
  for (int i = 0; i < 20; ++i) {
    char key[8];
    snprintf(key, sizeof(key), "k%02d", i);
    (i % 2 == 0 ? even : odd).push_back(std::make_pair(key, "v"));
  }
  sstable_test::TableOptions options;
  options.entries_per_block = 2;
  sstable_test::TableLayout layout;
  ASSERT_TRUE(sstable_test::WriteTable(dir.File("even"), even, options));
  ASSERT_TRUE(sstable_test::WriteTable(dir.File("odd"), odd, options, &layout));
  // The first key length of the block points far past its end.
  ASSERT_TRUE(sstable_test::CorruptFile(dir.File("odd"), layout.block_offsets[2] + 8, 0x7f));
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open({dir.File("even"), dir.File("odd")}, SSTable::ON_DISK, false));

  // Advancing into the damaged block: every entry before it, then done.
  std::unique_ptr<SSTable::Iterator> it(merged.Seek(""));
  ASSERT_FALSE(it->done());
  EXPECT_TRUE(it->status().ok());
  const KeyValues before = Drain(it.get());
  ASSERT_EQ(7u, before.size());
  EXPECT_EQ("k06", before.back().first);
  EXPECT_TRUE(it->status().IsCorruption()) << it->status().ToString();
  EXPECT_NE(std::string::npos, it->status().ToString().find(dir.File("odd")));
  it->Next();
  EXPECT_TRUE(it->done());
  EXPECT_FALSE(it->status().ok());

  // A re-seek starts over: past the damaged block the merge ends cleanly.
  it->SeekKey("k14");
  EXPECT_TRUE(it->status().ok());
  EXPECT_EQ(6u, Drain(it.get()).size());
  EXPECT_TRUE(it->status().ok());

  // Seeking into the damaged block stops at once.
  it->SeekKey("k09");
  EXPECT_TRUE(it->done());
  EXPECT_TRUE(it->status().IsCorruption());
  std::unique_ptr<SSTable::Iterator> fresh(merged.Seek("k10"));
  EXPECT_TRUE(fresh->done());
  EXPECT_TRUE(fresh->status().IsCorruption());

  // Backwards the same: from k19 down to the damaged block.
  std::unique_ptr<SSTable::Iterator> reverse(merged.NewReverseIterator());
  const KeyValues after = Drain(reverse.get());
  EXPECT_LT(after.size(), 20u);
  EXPECT_EQ("k19", after.front().first);
  EXPECT_TRUE(reverse->status().IsCorruption());
}

TEST(MergedIteratorEmptyTest, NoTablesNoEntries) {
  MergedSSTable merged;
  std::unique_ptr<SSTable::Iterator> forward(merged.NewIterator());
  EXPECT_TRUE(forward->done());
  forward->SeekKey("a");
  EXPECT_TRUE(forward->done());
  std::unique_ptr<SSTable::Iterator> reverse(merged.NewReverseIterator());
  EXPECT_TRUE(reverse->done());
  std::string value;
  EXPECT_FALSE(merged.Lookup("", &value));
  EXPECT_EQ(0, merged.EntryCount());
  EXPECT_EQ("", merged.GetMetaData("k"));
}

// Random tables over a small key space (many equal keys and equal pairs,
// across tables and within one), each spanning several blocks: the merge is
// the stable sort of their concatenation in load order.
TEST(MergedIteratorRandomTest, MergeIsTheSortedUnion) {
  TempDir dir;
  std::mt19937 rng(20240611);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::vector<KeyValues> tables;
    std::vector<std::string> paths;
    const int count = 1 + static_cast<int>(rng() % 6);
    for (int t = 0; t < count; ++t) {
      KeyValues entries;
      const int size = 1 + static_cast<int>(rng() % 30);
      for (int i = 0; i < size; ++i) {
        entries.push_back(std::make_pair(std::string(1 + rng() % 2, 'a' + rng() % 6),
                                         std::string(1, '0' + rng() % 3)));
      }
      // A table's own order counts for its equal keys; sorting them by value
      // makes that order agree with the order across tables.
      std::sort(entries.begin(), entries.end());
      tables.push_back(entries);
      paths.push_back(dir.File("r" + std::to_string(round) + "_" + std::to_string(t)));
      Build(paths.back(), entries);
    }
    const KeyValues expected = MergedOrder(tables);
    for (SSTable::Type type : {SSTable::ON_DISK, SSTable::IN_MEMORY}) {
      MergedSSTable merged;
      ASSERT_TRUE(merged.Open(paths, type, false));
      std::unique_ptr<SSTable::Iterator> it(merged.NewIterator());
      EXPECT_EQ(expected, Drain(it.get()));
      for (const std::string& from : {std::string("b"), std::string("cc"), std::string("f")}) {
        KeyValues tail;
        for (const auto& kv : expected) {
          if (kv.first >= from) tail.push_back(kv);
        }
        std::unique_ptr<SSTable::Iterator> seek(merged.Seek(from));
        EXPECT_EQ(tail, Drain(seek.get())) << from;
      }
      if (type == SSTable::ON_DISK) {
        std::unique_ptr<SSTable::Iterator> reverse(merged.NewReverseIterator());
        EXPECT_EQ(KeyValues(expected.rbegin(), expected.rend()), Drain(reverse.get()));
      }
    }
  }
}

TEST(MergedIteratorDeathTest, ReverseIteratorCannotSeek) {
  TempDir dir;
  Build(dir.File("t"), {{"k", "v"}});
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open({dir.File("t")}, SSTable::ON_DISK, false));
  std::unique_ptr<SSTable::Iterator> reverse(merged.NewReverseIterator());
  EXPECT_DEATH(reverse->SeekKey("k"), "Not supported!");

  MergedSSTable in_memory;
  ASSERT_TRUE(in_memory.Open({dir.File("t")}, SSTable::IN_MEMORY, false));
  EXPECT_DEATH(delete in_memory.NewReverseIterator(), "NewReverseIterator not supported!");
}

TEST(SSTableSetDeathTest, WrongSetIdIsFatal) {
  SSTableSet set("a", "", 0);
  EXPECT_DEATH(set.AddSSTable(NULL, "b", "", 0, 0), "Check failed: set_id == set_id_. wrong set id: b");
  EXPECT_DEATH(set.AlreadyIn("b", "", 0, 0), "Check failed: set_id == set_id_. wrong set id: b");
}

// Many threads share one merged table, each with its own lookups and
// iterators.
TEST_F(MergedSSTableTest, LookupsAndScansConcurrent) {
  const KeyValues entries = HexEntries(60);
  const std::vector<std::string> paths =
      WriteShardSet(dir_, "range", "r", "DocIDRangeSharding", 3, entries);
  Build(dir_.File("plain"), {{"plain", "p"}});
  std::vector<std::string> all = paths;
  all.push_back(dir_.File("plain"));
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open(all, SSTable::ON_DISK, false));
  KeyValues expected = entries;
  expected.push_back(std::make_pair("plain", "p"));
  std::sort(expected.begin(), expected.end());

  const int saved = logging::GetMinLogLevel();
  logging::SetMinLogLevel(logging::LOG_ERROR);  // the plain set warns per lookup
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int pass = 0; pass < 5; ++pass) {
        for (const auto& kv : expected) {
          std::string value;
          if (!merged.Lookup(kv.first, &value) || value != kv.second) ++failures[t];
        }
        std::unique_ptr<SSTable::Iterator> it(merged.NewIterator());
        if (Drain(it.get()) != expected) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  logging::SetMinLogLevel(saved);
  EXPECT_EQ(std::vector<int>(4, 0), failures);
}

}  // namespace
}  // namespace file
