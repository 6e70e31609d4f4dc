// Full scans and random lookups through the C++ classes: the baseline that
// bench/package_benchmark.py holds the Python package against.
//
//   package_benchmark [--benchmark_filter=...]
//
// The table has SSTABLE_BENCH_ENTRIES entries (default 1000000) with keys
// "key%010d" and 100-byte values, Snappy blocks of 4096 bytes (what the C
// interface and the Python package build by default). With
// SSTABLE_BENCH_TABLE=PATH the table at PATH is read instead (it must hold
// the same keys); otherwise one is built in a temporary directory.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/scratch_dir.h"
#include "benchmark/benchmark.h"
#include "file/sstable/public/compression_codec.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"

namespace {

int Entries() {
  static const int entries = [] {
    const char* text = getenv("SSTABLE_BENCH_ENTRIES");
    return text != NULL ? atoi(text) : 1000000;
  }();
  return entries;
}

std::string KeyOf(int i) {
  char key[32];
  snprintf(key, sizeof(key), "key%010d", i);
  return key;
}

// Ten copies of a number that varies with |i|: compressible, like most
// stored values.
std::string ValueOf(int i) {
  char part[16];
  snprintf(part, sizeof(part), "%010u", static_cast<unsigned>(i * 2654435761u));
  std::string value;
  for (int n = 0; n < 10; ++n) value += part;
  return value;
}

const std::string& TablePath() {
  static const std::string* path = [] {
    const char* given = getenv("SSTABLE_BENCH_TABLE");
    if (given != NULL) return new std::string(given);
    std::string* p = new std::string(ScratchDir("sstable_package_bench") + "/bench.sst");
    file::SSTableBuildOption option;
    option.SetPath(*p);
    option.SetBlockSize(4096);
    option.SetCompressionCodec(file::Compression_Codec::kSnappy);
    file::SingleSSTableBuilder builder(option);
    for (int i = 0; i < Entries(); ++i) builder.Add(KeyOf(i), ValueOf(i));
    if (!builder.Flush()) abort();
    return p;
  }();
  return *path;
}

std::unique_ptr<file::SSTable> OpenTable() {
  std::unique_ptr<file::SSTable> table(file::SSTable::Open(TablePath(), file::SSTable::ON_DISK));
  if (!table || table->EntryCount() != Entries()) abort();
  return table;
}

// One full scan per iteration, taking a copy of every key and value, as a
// caller of the iterator does.
void BM_Scan(benchmark::State& state) {
  std::unique_ptr<file::SSTable> table = OpenTable();
  for (auto _ : state) {
    std::unique_ptr<file::SSTable::Iterator> it(table->NewIterator());
    int64_t n = 0;
    for (; !it->done(); it->Next()) {
      std::string key = it->key();
      std::string value = it->value();
      benchmark::DoNotOptimize(key);
      benchmark::DoNotOptimize(value);
      ++n;
    }
    if (n != Entries()) abort();
  }
  state.SetItemsProcessed(state.iterations() * Entries());
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->UseRealTime();

// One lookup of a stored key per iteration, keys drawn at random.
void BM_Lookup(benchmark::State& state) {
  std::unique_ptr<file::SSTable> table = OpenTable();
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> pick(0, Entries() - 1);
  std::vector<std::string> keys;
  for (int i = 0; i < 100000; ++i) keys.push_back(KeyOf(pick(rng)));
  std::string value;
  size_t i = 0;
  for (auto _ : state) {
    if (!table->Lookup(keys[i], &value)) abort();
    benchmark::DoNotOptimize(value);
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Lookup)->UseRealTime();

}  // namespace
