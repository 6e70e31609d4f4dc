// Batched lookups against the same keys looked up one by one, on tables of
// 1M entries in 4 KiB and 64 KiB blocks: batches of 1, 16, 256 and 10,000
// random keys (all stored, or 10% stored), with a block cache that holds
// the whole table, without a cache, and without a cache from a file evicted
// from the page cache before each repetition (so that reads reach the
// device). Prints, per cell, the time per batch of both and their ratio.
//   taskset -c 2 batch_lookup_benchmark [--benchmark_filter=...]
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/load_average.h"
#include "bench/ratio_reporter.h"
#include "bench/record_table.h"
#include "bench/scratch_dir.h"
#include "benchmark/benchmark.h"
#include "file/sstable/internal/on_disk_sstable.h"
#include "file/sstable/public/sstable.h"

namespace {

const int kEntries = 1000000;
// Keys are i * 7 for stored entries; i * 7 + 3 is never stored.
std::string Key(int64_t n) {
  char key[32];
  snprintf(key, sizeof(key), "user%012lld", static_cast<long long>(n));
  return key;
}

// Writes a table of kEntries entries (100-byte values that compress about
// 2:1) in blocks of |block_bytes|, once per process, straight from the
// format records, and syncs it so that it can be evicted.
std::string WriteTable(int block_bytes) {
  const std::string path =
      ScratchDir("sstable_batch_bench") + "/t" + std::to_string(block_bytes) + ".sst";
  std::mt19937 random(1);
  std::string value(100, 'v');
  WriteRecordTable(
      path, file::Compression_Codec::kSnappy, kEntries, block_bytes,
      [](int i) { return Key(int64_t{i} * 7); },
      [&](int) {
        for (size_t c = 0; c < value.size(); c += 2) {
          value[c] = static_cast<char>('a' + random() % 26);
        }
        return value;
      },
      /*sync=*/true);
  return path;
}

const std::string& TablePath(int block_bytes) {
  static const std::string small = WriteTable(4 << 10);
  static const std::string large = WriteTable(64 << 10);
  return block_bytes == (4 << 10) ? small : large;
}

enum Mode { kCached, kUncached, kEvicted };
const char* const kModeNames[] = {"cache", "nocache", "evicted"};

// A pool of batches drawn once, so that drawing keys is not timed.
std::vector<std::vector<std::string> > Batches(int size, int present_percent, int count) {
  std::mt19937_64 random(size * 31 + present_percent);
  std::vector<std::vector<std::string> > batches(count);
  for (auto& batch : batches) {
    for (int i = 0; i < size; ++i) {
      const int64_t n = static_cast<int64_t>(random() % kEntries) * 7;
      const bool present = static_cast<int>(random() % 100) < present_percent;
      batch.push_back(Key(present ? n : n + 3));
    }
  }
  return batches;
}

void Run(benchmark::State& state, int block_bytes, Mode mode, int batch_size,
         int present_percent, bool batched) {
  const std::string& path = TablePath(block_bytes);
  FLAGS_on_disk_sstable_block_cache = mode == kCached ? (1 << 30) : 0;
  std::unique_ptr<file::SSTable> table(file::SSTable::Open(path, file::SSTable::ON_DISK));
  if (!table) abort();
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) abort();
  const auto batches = Batches(batch_size, present_percent, batch_size >= 10000 ? 8 : 64);
  if (mode == kCached) {
    // Warm the cache with every block.
    std::unique_ptr<file::SSTable::Iterator> it(table->NewIterator());
    for (; !it->done(); it->Next()) {
    }
  }
  file::LookupResults results;
  std::string value;
  size_t next = 0;
  int64_t found = 0;
  for (auto _ : state) {
    if (mode == kEvicted) {
      state.PauseTiming();
      posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      state.ResumeTiming();
    }
    const std::vector<std::string>& keys = batches[next];
    next = (next + 1) % batches.size();
    if (batched) {
      table->LookupBatch(keys, &results);
      found += static_cast<int64_t>(results.found_count());
    } else {
      for (const std::string& key : keys) found += table->Lookup(key, &value);
    }
  }
  close(fd);
  state.counters["found"] = static_cast<double>(found) / state.iterations() / batch_size;
  state.SetItemsProcessed(state.iterations() * batch_size);
}

struct Cell {
  std::string name;
  std::function<void(benchmark::State&)> run;
  int iterations;  // 0: as many as the benchmark picks
};

std::string CellName(int block_bytes, Mode mode, int present, int size) {
  return std::to_string(block_bytes >> 10) + "KiB/" + kModeNames[mode] + "/present" +
         std::to_string(present) + "/batch" + std::to_string(size);
}

std::vector<Cell> Cells() {
  std::vector<Cell> cells;
  for (int block_bytes : {4 << 10, 64 << 10}) {
    for (Mode mode : {kCached, kUncached, kEvicted}) {
      for (int present : {100, 10}) {
        for (int size : {1, 16, 256, 10000}) {
          // An evicted file is slow to read: a fixed number of keys each.
          const int iterations = mode == kEvicted ? std::max(3, 3000 / size) : 0;
          for (bool batched : {true, false}) {
            cells.push_back(Cell{
                std::string(batched ? "batch/" : "single/") +
                    CellName(block_bytes, mode, present, size),
                [=](benchmark::State& state) {
                  Run(state, block_bytes, mode, size, present, batched);
                },
                iterations});
          }
        }
      }
    }
  }
  return cells;
}

using bench::LoadAverage;

void PrintTable(const RatioReporter& r, const std::string& load_before) {
  printf("\nmedian real time per batch; ratio: one by one over batched (> 1: batched is "
         "faster)\n");
  printf("| %-36s | %12s | %12s | %7s |\n", "cell", "batched", "one by one", "ratio");
  for (int block_bytes : {4 << 10, 64 << 10}) {
    for (Mode mode : {kCached, kUncached, kEvicted}) {
      for (int present : {100, 10}) {
        for (int size : {1, 16, 256, 10000}) {
          const std::string cell = CellName(block_bytes, mode, present, size);
          const double batched = r.Median("batch/" + cell);
          const double single = r.Median("single/" + cell);
          if (batched < 0 || single < 0) continue;
          printf("| %-36s | %10.1fus | %10.1fus | %7.2f |\n", cell.c_str(), batched / 1e3,
                 single / 1e3, single / batched);
        }
      }
    }
  }
  printf("goals: 10000 present, nocache >= 2; 10000 evicted >= 4; batch16 >= 1 everywhere\n");
  printf("load average before: %s\nload average after:  %s\n", load_before.c_str(),
         LoadAverage().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (!InitializeInterleaved(argc, argv)) return 1;
  const std::string load_before = LoadAverage();
  for (const Cell& cell : Cells()) {
    auto run = cell.run;
    auto* b = benchmark::RegisterBenchmark(cell.name.c_str(),
                                           [run](benchmark::State& state) { run(state); });
    b->Unit(benchmark::kNanosecond)->UseRealTime();
    if (cell.iterations > 0) {
      b->Iterations(cell.iterations);
    } else {
      b->MinTime(0.2);
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTable(reporter, load_before);
  benchmark::Shutdown();
  return 0;
}
