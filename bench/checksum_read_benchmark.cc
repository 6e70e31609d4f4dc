// The cost of checking block checksums on reads: the same table written
// with and without its checksum section, read by scans and lookups.
//   checksum_read_benchmark --benchmark_enable_random_interleaving=true
//       --benchmark_repetitions=5
// Argument 0 says whether the table has checksums. Blocks are 64 KiB and
// stored uncompressed, where the checksum is the largest share of a read.
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "base/flags.h"
#include "bench/scratch_dir.h"
#include "benchmark/benchmark.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"

DECLARE_int32(on_disk_sstable_block_cache);

namespace {

const int kEntries = 400000;  // about 48 MiB in 64 KiB blocks

std::string Key(int i) {
  char key[32];
  snprintf(key, sizeof(key), "user%010d", i * 7);
  return key;
}

// Writes both tables once per process.
const std::string& TablePath(bool checksum) {
  static const std::string* paths = [] {
    std::string* p = new std::string[2];
    for (int c = 0; c < 2; ++c) {
      p[c] = ScratchDir("sstable_checksum_bench") + (c ? "/checksum.sst" : "/plain.sst");
      file::SSTableBuildOption option;
      option.SetPath(p[c]);
      option.SetBlockSize(64 << 10);
      option.SetChecksum(c == 1);
      file::SingleSSTableBuilder builder(option);
      const std::string value(100, 'v');
      for (int i = 0; i < kEntries; ++i) builder.Add(Key(i), value);
      if (!builder.Flush()) abort();
    }
    return p;
  }();
  return paths[checksum ? 1 : 0];
}

// Whole forward scans. The table is larger than the block cache holds, so
// every block is read, checked and decoded on each scan.
void BM_Scan(benchmark::State& state) {
  std::unique_ptr<file::SSTable> table(
      file::SSTable::Open(TablePath(state.range(0) != 0), file::SSTable::ON_DISK));
  if (!table) abort();
  for (auto _ : state) {
    std::unique_ptr<file::SSTable::Iterator> it(table->NewIterator());
    int n = 0;
    for (; !it->done(); it->Next()) ++n;
    if (n != kEntries) abort();
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_Scan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Lookups striding over the whole table: with range(1) = 0 the cache is
// off and every lookup reads a block; with the default cache most lookups
// hit a block read earlier, which is not checked again.
void BM_Lookup(benchmark::State& state) {
  const int saved = FLAGS_on_disk_sstable_block_cache;
  if (state.range(1) == 0) FLAGS_on_disk_sstable_block_cache = 0;
  std::unique_ptr<file::SSTable> table(
      file::SSTable::Open(TablePath(state.range(0) != 0), file::SSTable::ON_DISK));
  FLAGS_on_disk_sstable_block_cache = saved;
  if (!table) abort();
  std::string value;
  int i = 0;
  // 20000 keys lie in about 40 blocks, which the default cache holds.
  const int range = state.range(1) == 0 ? kEntries : 20000;
  for (auto _ : state) {
    if (!table->Lookup(Key(i), &value)) abort();
    i = (i + 7919) % range;
  }
}
BENCHMARK(BM_Lookup)->ArgsProduct({{0, 1}, {0, 128}});

}  // namespace
