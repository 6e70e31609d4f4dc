// Lookups and scans on one table file of 100k entries in ~4 KB blocks, and
// lookups and scans without a block cache, from one thread and from several
// sharing one table, on snappy and uncompressed tables; and the open of a
// table of 1M entries.
//   sstable_read_benchmark [--benchmark_filter=...]
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/flags.h"
#include "bench/record_table.h"
#include "bench/scratch_dir.h"
#include "benchmark/benchmark.h"
#include "file/sstable/public/sstable.h"

DECLARE_int32(on_disk_sstable_block_cache);

namespace {

// Measures point lookups and full scans in both directions over one generated table. The first
// benchmark to call TablePath builds the file, and later ones open the same file, so they all read
// identical data. Each benchmark opens its table before the timed loop and keeps it open across
// iterations, so blocks cached by one iteration can serve the next.
const int kEntries = 100000;
const int kBlockBytes = 4096;

std::string Key(int i) {
  char key[32];
  // Zero padding makes string order match numeric order, so TablePath can add keys by rising i
  // without sorting. Key(3) is "user0000000021".
  snprintf(key, sizeof(key), "user%010d", i * 7);
  return key;
}

// Writes a table of |codec| and |entries| straight from the format records.
std::string WriteTable(file::Compression_Codec::CompressionCodec codec,
                       int entries = kEntries) {
  const std::string path = ScratchDir("sstable_bench") + "/bench" +
                           std::to_string(static_cast<int>(codec)) + "-" +
                           std::to_string(entries) + ".sst";
  const std::string value(100, 'v');
  WriteRecordTable(path, codec, entries, kBlockBytes, Key, [&](int) { return value; },
                   /*sync=*/false);
  return path;
}

const std::string& TablePath() {
  static const std::string path = WriteTable(file::Compression_Codec::kSnappy);
  return path;
}

// Lookups striding over the first range(1) keys: 2000 keys lie in ~60
// blocks, which the default cache of 128 blocks holds; 20000 keys lie in
// ~600 blocks, so most on-disk lookups read and decode a block.
void BM_Lookup(benchmark::State& state) {
  std::unique_ptr<file::SSTable> table(
      file::SSTable::Open(TablePath(), static_cast<file::SSTable::Type>(state.range(0))));
  if (!table) abort();
  const int range = static_cast<int>(state.range(1));
  std::string value;
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table->Lookup(Key(i), &value));
    // 7919 shares no factor with 2000 or 20000, so every key in the range comes up once before any
    // repeats. For 20000, i runs 0, 7919, 15838, 3757.
    i = (i + 7919) % range;
  }
}
BENCHMARK(BM_Lookup)
    ->Args({file::SSTable::ON_DISK, 2000})
    ->Args({file::SSTable::ON_DISK, 20000})
    ->Args({file::SSTable::IN_MEMORY, 20000});

void BM_ForwardScan(benchmark::State& state) {
  std::unique_ptr<file::SSTable> table(
      file::SSTable::Open(TablePath(), static_cast<file::SSTable::Type>(state.range(0))));
  if (!table) abort();
  for (auto _ : state) {
    std::unique_ptr<file::SSTable::Iterator> it(table->NewIterator());
    int n = 0;
    // Reads neither key nor value, so this times stepping alone.
    for (; !it->done(); it->Next()) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ForwardScan)->Arg(file::SSTable::ON_DISK)->Arg(file::SSTable::IN_MEMORY);

void BM_ReverseScan(benchmark::State& state) {
  std::unique_ptr<file::SSTable> table(file::SSTable::Open(TablePath(), file::SSTable::ON_DISK));
  if (!table) abort();
  for (auto _ : state) {
    // The reverse iterator also advances with Next until done.
    std::unique_ptr<file::SSTable::Iterator> it(table->NewReverseIterator());
    int n = 0;
    for (; !it->done(); it->Next()) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ReverseScan);

// One on-disk table without a block cache per codec, opened once and shared
// by every thread of a run.
const file::SSTable* UncachedTable(int codec) {
  static const file::SSTable* tables[2] = {NULL, NULL};
  static const bool opened = [] {
    const int32_t saved = FLAGS_on_disk_sstable_block_cache;
    FLAGS_on_disk_sstable_block_cache = 0;
    tables[0] = file::SSTable::Open(WriteTable(file::Compression_Codec::kUnCompress),
                                    file::SSTable::ON_DISK);
    tables[1] = file::SSTable::Open(WriteTable(file::Compression_Codec::kSnappy),
                                    file::SSTable::ON_DISK);
    FLAGS_on_disk_sstable_block_cache = saved;
    return tables[0] != NULL && tables[1] != NULL;
  }();
  if (!opened) abort();
  return tables[codec];
}

// Lookups of present keys in random order, every one a block read; range(0)
// is 0 for an uncompressed table, 1 for snappy.
void BM_UncachedLookup(benchmark::State& state) {
  const file::SSTable* table = UncachedTable(static_cast<int>(state.range(0)));
  std::string value;
  uint32_t i = 12345u + 7919u * static_cast<uint32_t>(state.thread_index());
  for (auto _ : state) {
    i = i * 1103515245u + 12345u;
    if (!table->Lookup(Key(static_cast<int>((i >> 8) % kEntries)), &value)) abort();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UncachedLookup)->Arg(0)->Arg(1)->Threads(1)->Threads(4)->UseRealTime();

// Snappy tables shared by every thread of a run, with the default cache of
// 128 blocks (which evicts: lookups over the first 20000 keys touch ~600
// blocks) and with one that holds every block.
const file::SSTable* CachedTable(int holds_all) {
  static const file::SSTable* tables[2] = {NULL, NULL};
  static const bool opened = [] {
    const int32_t saved = FLAGS_on_disk_sstable_block_cache;
    tables[0] = file::SSTable::Open(TablePath(), file::SSTable::ON_DISK);
    FLAGS_on_disk_sstable_block_cache = 1 << 20;
    tables[1] = file::SSTable::Open(TablePath(), file::SSTable::ON_DISK);
    FLAGS_on_disk_sstable_block_cache = saved;
    return tables[0] != NULL && tables[1] != NULL;
  }();
  if (!opened) abort();
  return tables[holds_all];
}

// Lookups of present keys in random order through the cache; range(0) is
// 0 for the evicting cache, 1 for the one holding every block.
void BM_CachedLookup(benchmark::State& state) {
  const int holds_all = static_cast<int>(state.range(0));
  const file::SSTable* table = CachedTable(holds_all);
  const int range = holds_all ? kEntries : 20000;
  std::string value;
  uint32_t i = 12345u + 7919u * static_cast<uint32_t>(state.thread_index());
  for (auto _ : state) {
    i = i * 1103515245u + 12345u;
    if (!table->Lookup(Key(static_cast<int>((i >> 8) % range)), &value)) abort();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedLookup)->Arg(0)->Arg(1)->Threads(1)->Threads(4)->UseRealTime();

// Opening (and closing) a table of 1M entries in ~4 KB blocks: the trailer,
// file info and a data index of ~30000 entries.
void BM_Open(benchmark::State& state) {
  static const std::string path = WriteTable(file::Compression_Codec::kUnCompress, 1000000);
  for (auto _ : state) {
    std::unique_ptr<file::SSTable> table(file::SSTable::Open(path, file::SSTable::ON_DISK));
    if (!table) abort();
    benchmark::DoNotOptimize(table.get());
  }
}
BENCHMARK(BM_Open);

// A whole walk through views without a block cache.
void BM_UncachedScan(benchmark::State& state) {
  const file::SSTable* table = UncachedTable(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::unique_ptr<file::SSTable::Iterator> it(table->NewIterator());
    size_t bytes = 0;
    for (; !it->done(); it->Next()) bytes += it->value_view().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_UncachedScan)->Arg(0)->Arg(1)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
