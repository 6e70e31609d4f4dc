// Shard sets for tests that write them from another language or process.
//
//   shard_set_tool check PAIRS POLICY NUM_SHARDS SHARD_PATH...
//   shard_set_tool build PAIRS BASE NUM_SHARDS POLICY SET_ID CODEC BLOCK_SIZE CHECKSUMS
//
// PAIRS is a file of records: a 32-bit little-endian key length, the key, a
// 32-bit little-endian value length, the value.
//
// check: the pairs' keys are distinct. Checks that the shard files open as
// one merged table holding exactly those pairs (lookup of every key, and a
// full ordered scan), and that every entry of shard i is one whose key
// POLICY routes to shard i. Prints one line saying what was checked and
// exits 0, or prints the first problems and exits 1.
//
// build: writes the pairs, in file order, as a set with ShardingSSTableBuilder
// under the given set id, codec number, block size and checksum setting (0
// or 1), for comparison with a set written elsewhere. Exits 0 when the set
// was written.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "file/sstable/internal/merged_sstable.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"
#include "file/sstable/public/types.h"
#include "testing/sstable_test_util.h"
#include "util/sharding/sharding.h"

namespace {

typedef std::vector<std::pair<std::string, std::string> > Pairs;

bool ReadLength(const std::string& bytes, size_t* at, uint32_t* length) {
  if (bytes.size() - *at < 4) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data() + *at);
  *length = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  *at += 4;
  return bytes.size() - *at >= *length;
}

bool ReadPairs(const std::string& path, Pairs* pairs) {
  std::string bytes;
  if (!sstable_test::ReadWholeFile(path, &bytes)) return false;
  size_t at = 0;
  while (at < bytes.size()) {
    uint32_t length = 0;
    if (!ReadLength(bytes, &at, &length)) return false;
    std::string key = bytes.substr(at, length);
    at += length;
    if (!ReadLength(bytes, &at, &length)) return false;
    pairs->push_back(std::make_pair(key, bytes.substr(at, length)));
    at += length;
  }
  return true;
}

class Problems {
 public:
  Problems() : count_(0) {}
  void Add(const std::string& problem) {
    if (++count_ <= 10) fprintf(stderr, "%s\n", problem.c_str());
  }
  int count() const { return count_; }

 private:
  int count_;
};

int Build(const Pairs& pairs, char** args) {
  file::SSTableBuildOption option;
  option.SetPath(args[0]);
  const int num_shards = atoi(args[1]);
  option.SetShardingPolicy(args[2]);
  option.SetCompressionCodec(atoi(args[4]));
  option.SetBlockSize(atoi(args[5]));
  option.SetChecksum(atoi(args[6]) != 0);
  file::ShardingSSTableBuilder builder(num_shards, option);
  builder.set_set_id(strtoll(args[3], NULL, 10));
  for (const auto& kv : pairs) {
    if (!builder.Add(kv.first, kv.second)) return 1;
  }
  return builder.Flush() ? 0 : 1;
}

int Check(const Pairs& pairs, char** args, int count) {
  const std::string policy = args[0];
  const int num_shards = atoi(args[1]);
  const std::vector<std::string> paths(args + 2, args + count);
  Problems problems;

  file::MergedSSTable merged;
  if (!merged.Open(paths, file::SSTable::ON_DISK, false)) {
    fprintf(stderr, "the shard files do not open as one table\n");
    return 1;
  }
  if (merged.EntryCount() != static_cast<int>(pairs.size())) {
    problems.Add("entry count " + std::to_string(merged.EntryCount()) + ", expected " +
                 std::to_string(pairs.size()));
  }
  for (const auto& kv : pairs) {
    std::string value;
    if (!merged.Lookup(kv.first, &value)) {
      problems.Add("key not found: " + kv.first);
    } else if (value != kv.second) {
      problems.Add("wrong value for " + kv.first);
    }
  }
  Pairs sorted = pairs;
  std::sort(sorted.begin(), sorted.end());
  std::unique_ptr<file::SSTable::Iterator> it(merged.NewIterator());
  if (sstable_test::Drain(it.get(), pairs.size()) != sorted) {
    problems.Add("an ordered scan of the set differs from the pairs");
  }

  // Every entry sits in the shard its policy names, and nowhere else: the
  // shards together hold each pair once.
  std::unique_ptr<util::ShardingPolicy> sharding(
      util::ShardingPolicyRegisterer::GetInstanceByName(policy));
  if (sharding == NULL || num_shards < 1) {
    fprintf(stderr, "no policy %s for %d shards\n", policy.c_str(), num_shards);
    return 2;
  }
  sharding->SetShardingNumber(num_shards);
  size_t in_shards = 0;
  for (const std::string& path : paths) {
    std::unique_ptr<file::SSTable> shard(file::SSTable::Open(path, file::SSTable::ON_DISK));
    if (shard == NULL) {
      problems.Add("cannot open " + path);
      continue;
    }
    const int index = atoi(shard->GetMetaData(file::sstable::kShardID).c_str());
    std::unique_ptr<file::SSTable::Iterator> entries(shard->NewIterator());
    for (; !entries->done(); entries->Next()) {
      ++in_shards;
      if (util::ShardOfKey(*sharding, num_shards, entries->key()) != index) {
        problems.Add("key " + entries->key() + " in shard " + std::to_string(index) + " of " +
                     path + ", but its policy names another");
      }
    }
  }
  if (in_shards != pairs.size()) {
    problems.Add("the shards hold " + std::to_string(in_shards) + " entries, expected " +
                 std::to_string(pairs.size()));
  }
  if (problems.count() > 0) {
    fprintf(stderr, "%d problems\n", problems.count());
    return 1;
  }
  printf("checked %zu pairs in %zu shards\n", pairs.size(), paths.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (!((command == "check" && argc >= 6) || (command == "build" && argc == 10))) {
    fprintf(stderr,
            "usage: %s check PAIRS POLICY NUM_SHARDS SHARD_PATH...\n"
            "       %s build PAIRS BASE NUM_SHARDS POLICY SET_ID CODEC BLOCK_SIZE CHECKSUMS\n",
            argv[0], argv[0]);
    return 2;
  }
  Pairs pairs;
  if (!ReadPairs(argv[2], &pairs)) {
    fprintf(stderr, "cannot read the pairs in %s\n", argv[2]);
    return 2;
  }
  return command == "build" ? Build(pairs, argv + 3) : Check(pairs, argv + 3, argc - 3);
}
