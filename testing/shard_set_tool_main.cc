// Shard sets for tests that write them from another language or process.
//
//   shard_set_tool check PAIRS POLICY NUM_SHARDS SHARD_PATH...
//   shard_set_tool build PAIRS BASE NUM_SHARDS POLICY SET_ID CODEC BLOCK_SIZE CHECKSUMS
//                        [BUDGET [ENTRY_INDEX_INTERVAL KEY_FILTER_BITS STORED_FORM]]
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
// or 1), and the batch budget of each shard in bytes (the builder's default
// when not given or "-") and the optional sections (none when not given;
// STORED_FORM 0 or 1), for comparison with a set written elsewhere. The pairs
// are read as they are added. Exits 0 when the set was written.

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

// Reads the records of a pairs file one at a time.
class PairReader {
 public:
  explicit PairReader(const std::string& path) : file_(fopen(path.c_str(), "rb")), bad_(false) {}
  ~PairReader() {
    if (file_ != NULL) fclose(file_);
  }

  // The next pair; false at the end of the file and on a damaged record
  // (bad() then says so).
  bool Next(std::string* key, std::string* value) {
    if (file_ == NULL) {
      bad_ = true;
      return false;
    }
    unsigned char length[4];
    const size_t got = fread(length, 1, 4, file_);
    if (got == 0 && feof(file_)) return false;
    if (got != 4 || !ReadBytes(length, key) || fread(length, 1, 4, file_) != 4 ||
        !ReadBytes(length, value)) {
      bad_ = true;
      return false;
    }
    return true;
  }

  bool bad() const { return bad_; }

 private:
  bool ReadBytes(const unsigned char* length, std::string* bytes) {
    bytes->resize(length[0] | (length[1] << 8) | (length[2] << 16) |
                  (static_cast<size_t>(length[3]) << 24));
    return bytes->empty() || fread(&(*bytes)[0], 1, bytes->size(), file_) == bytes->size();
  }

  FILE* file_;
  bool bad_;
};

bool ReadPairs(const std::string& path, Pairs* pairs) {
  PairReader reader(path);
  std::string key;
  std::string value;
  while (reader.Next(&key, &value)) pairs->push_back(std::make_pair(key, value));
  return !reader.bad();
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

int Build(const std::string& pairs_path, char** args, int count) {
  file::SSTableBuildOption option;
  option.SetPath(args[0]);
  const int num_shards = atoi(args[1]);
  option.SetShardingPolicy(args[2]);
  option.SetCompressionCodec(atoi(args[4]));
  option.SetBlockSize(atoi(args[5]));
  option.SetChecksum(atoi(args[6]) != 0);
  if (count > 10) {
    option.SetEntryIndexInterval(atoi(args[8]));
    option.SetKeyFilterBitsPerKey(atoi(args[9]));
    option.SetStoredFormBlocks(atoi(args[10]) != 0);
  }
  std::unique_ptr<file::ShardingSSTableBuilder> builder(
      count > 7 && std::string(args[7]) != "-" ? new file::ShardingSSTableBuilder(num_shards, option, strtoll(args[7], NULL, 10))
                : new file::ShardingSSTableBuilder(num_shards, option));
  builder->set_set_id(strtoll(args[3], NULL, 10));
  PairReader reader(pairs_path);
  std::string key;
  std::string value;
  while (reader.Next(&key, &value)) {
    if (!builder->Add(key, value)) return 1;
  }
  if (reader.bad()) {
    fprintf(stderr, "cannot read the pairs in %s\n", pairs_path.c_str());
    return 2;
  }
  return builder->Flush() ? 0 : 1;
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
  for (const std::string& line : merged.IncompleteSets()) problems.Add(line);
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
  if (!((command == "check" && argc >= 6) ||
        (command == "build" && (argc == 10 || argc == 11 || argc == 14)))) {
    fprintf(stderr,
            "usage: %s check PAIRS POLICY NUM_SHARDS SHARD_PATH...\n"
            "       %s build PAIRS BASE NUM_SHARDS POLICY SET_ID CODEC BLOCK_SIZE CHECKSUMS "
            "[BUDGET [ENTRY_INDEX_INTERVAL KEY_FILTER_BITS STORED_FORM]]\n",
            argv[0], argv[0]);
    return 2;
  }
  if (command == "build") return Build(argv[2], argv + 3, argc - 3);
  Pairs pairs;
  if (!ReadPairs(argv[2], &pairs)) {
    fprintf(stderr, "cannot read the pairs in %s\n", argv[2]);
    return 2;
  }
  return Check(pairs, argv + 3, argc - 3);
}
