// Reading one table of 1M pairs (16-byte keys, 100-byte values) with this
// library and, when it was found at configure time, with LevelDB's table
// reader on a table LevelDB built from the same pairs. Cells: 4 KiB and
// 64 KiB blocks, stored and Snappy; lookups of stored keys without a block
// cache and with a warm one, lookups of absent keys with a warm cache, full
// scans with a warm cache and without one, opening at 1M and 10M entries,
// and the in-memory table (open time, memory against the pairs' size,
// lookups against the on-disk table's warm lookups). Every cell runs in one
// process with its repetitions interleaved at random, and the program ends
// with a table of both medians and their ratio (the other's time over ours:
// above 1 means ours is faster), with the machine's load before and after.
// Times are the thread's CPU time (kernel time included, so reads from the
// page cache count), which waiting for a busy machine's processors does not
// inflate.
//   sstable_read_peers_benchmark [--benchmark_repetitions=N]
//                                [--benchmark_filter=REGEX] [...]
// Tables are built once per process, outside every measurement, in
// $TMPDIR (or /tmp); the 10M-entry tables take about 2.5 GB there.
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/flags.h"
#include "base/string_piece.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "file/sstable/public/compression_codec.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"

#ifdef SSTABLE_HAVE_LEVELDB
#include "leveldb/cache.h"
#include "leveldb/env.h"
#include "leveldb/iterator.h"
#include "leveldb/options.h"
#include "leveldb/table.h"
#include "leveldb/table_builder.h"
#endif

DECLARE_int32(on_disk_sstable_block_cache);
DECLARE_bool(on_disk_sstable_mmap);

namespace {

const int kEntries = 1000000;
const int kBigEntries = 10000000;
const int kKeySize = 16;
const int kValueSize = 100;
const double kPairBytes = static_cast<double>(kEntries) * (kKeySize + kValueSize);

// Stored keys are the even numbers "key-%012d"; the odd ones between them
// are absent.
std::string Key(int64_t n) {
  char key[32];
  snprintf(key, sizeof(key), "key-%012lld", static_cast<long long>(n));
  return std::string(key, kKeySize);
}

// Half random bytes, half a repeated byte, so that Snappy has something to
// do; the same value for the same entry in every table.
std::string Value(int64_t i) {
  std::string value(kValueSize, 'v');
  uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 12345u;
  for (size_t j = 0; j < value.size(); j += 2) {
    x = x * 1103515245u + 12345u;
    value[j] = static_cast<char>(x >> 24);
  }
  return value;
}

struct Config {
  int block_size;
  bool snappy;
  int entries;

  std::string Name() const {
    return std::string(block_size == 4096 ? "4KiB" : "64KiB") + "/" +
           (snappy ? "snappy" : "none") + (entries == kEntries ? "" : "/10M");
  }
};

const Config kConfigs[] = {
    {4096, false, kEntries}, {4096, true, kEntries}, {65536, false, kEntries},
    {65536, true, kEntries}};
const Config kBigConfigs[] = {{4096, false, kBigEntries}, {4096, true, kBigEntries}};

char g_dir[] = "/tmp/sstable_read_peers.XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";

void RemoveDir() {
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
}

std::string TablePath(const std::string& who, const Config& config) {
  static bool made = false;
  if (!made) {
    const char* tmp = getenv("TMPDIR");
    snprintf(g_dir, sizeof(g_dir), "%s/sstable_read_peers.XXXXXX",
             tmp != NULL && tmp[0] != '\0' ? tmp : "/tmp");
    if (mkdtemp(g_dir) == NULL) abort();
    atexit(RemoveDir);
    made = true;
  }
  std::string name = who + "-" + config.Name();
  std::replace(name.begin(), name.end(), '/', '-');
  return std::string(g_dir) + "/" + name;
}

// Keys in a fixed random order: stored ones, and absent ones.
const std::vector<std::string>& ShuffledKeys(bool stored) {
  static std::vector<std::string>* keys[2] = {NULL, NULL};
  std::vector<std::string>*& out = keys[stored ? 1 : 0];
  if (out == NULL) {
    out = new std::vector<std::string>;
    out->reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) out->push_back(Key(2 * int64_t{i} + (stored ? 0 : 1)));
    uint32_t x = stored ? 777 : 999;
    for (size_t i = out->size(); i > 1; --i) {
      x = x * 1103515245u + 12345u;
      std::swap((*out)[i - 1], (*out)[(x >> 8) % i]);
    }
  }
  return *out;
}

// Builds this library's table for |config| once per process.
const std::string& OurTable(const Config& config) {
  static std::map<std::string, std::string> built;
  std::string& path = built[config.Name()];
  if (path.empty()) {
    path = TablePath("ours", config);
    file::SSTableBuildOption option;
    option.SetPath(path);
    option.SetBlockSize(config.block_size);
    option.SetCompressionCodec(config.snappy ? file::Compression_Codec::kSnappy
                                             : file::Compression_Codec::kUnCompress);
    file::UnsortedSSTableBuilder builder(option);
    for (int i = 0; i < config.entries; ++i) {
      if (!builder.Add(Key(2 * int64_t{i}), Value(i))) abort();
    }
    if (!builder.Flush()) abort();
  }
  return path;
}

// Fills |*table|'s block cache by reading every entry.
void Warm(const file::SSTable& table) {
  std::unique_ptr<file::SSTable::Iterator> it(table.NewIterator());
  int n = 0;
  for (; !it->done(); it->Next()) ++n;
  if (n != kEntries) abort();
}

// Tables of this library, opened once per process: on disk without a
// block cache, on disk with a cache that holds every block (read once
// before any measurement), in memory, and on disk without a cache with its
// blocks read through a memory map.
enum OurKind { kNoCache = 0, kWarm = 1, kInMemory = 2, kNoCacheMapped = 3 };

file::SSTable* OurReader(const Config& config, OurKind kind) {
  static std::map<std::pair<std::string, int>, file::SSTable*> open;
  file::SSTable*& table = open[std::make_pair(config.Name(), static_cast<int>(kind))];
  if (table == NULL) {
    const std::string& path = OurTable(config);
    base::FlagSaver saver;
    FLAGS_on_disk_sstable_block_cache = kind == kNoCache || kind == kNoCacheMapped ? 0 : 1 << 30;
    FLAGS_on_disk_sstable_mmap = kind == kNoCacheMapped;
    table = file::SSTable::Open(path, kind == kInMemory ? file::SSTable::IN_MEMORY
                                                         : file::SSTable::ON_DISK);
    if (table == NULL) abort();
    if (kind == kWarm) Warm(*table);
  }
  return table;
}

// A walk reads a byte of each key and value, as any consumer would.
struct ScanResult {
  int64_t entries = 0;
  int64_t checksum = 0;
};

ScanResult ScanOurs(const file::SSTable& table) {
  ScanResult result;
  std::unique_ptr<file::SSTable::Iterator> it(table.NewIterator());
  for (; !it->done(); it->Next()) {
    // Views, as the peer's walk uses.
    const base::StringPiece key = it->key_view();
    const base::StringPiece value = it->value_view();
    result.checksum += key[kKeySize - 1] + value[0] + key.size() + value.size();
    ++result.entries;
  }
  return result;
}

#ifdef SSTABLE_HAVE_LEVELDB

const std::string& LevelDBTable(const Config& config) {
  static std::map<std::string, std::string> built;
  std::string& path = built[config.Name()];
  if (path.empty()) {
    path = TablePath("leveldb", config);
    leveldb::WritableFile* file = NULL;
    if (!leveldb::Env::Default()->NewWritableFile(path, &file).ok()) abort();
    leveldb::Options options;
    options.block_size = config.block_size;
    options.compression = config.snappy ? leveldb::kSnappyCompression : leveldb::kNoCompression;
    {
      leveldb::TableBuilder builder(options, file);
      for (int i = 0; i < config.entries; ++i) builder.Add(Key(2 * int64_t{i}), Value(i));
      if (!builder.Finish().ok()) abort();
    }
    if (!file->Sync().ok() || !file->Close().ok()) abort();
    delete file;
  }
  return path;
}

// A LevelDB table with the file it reads and its own block cache (none for
// a cold reader).
struct LevelDBReader {
  leveldb::RandomAccessFile* file = NULL;
  leveldb::Cache* cache = NULL;
  leveldb::Table* table = NULL;
};

bool OpenLevelDB(const std::string& path, leveldb::Cache* cache, LevelDBReader* reader) {
  uint64_t size = 0;
  if (!leveldb::Env::Default()->GetFileSize(path, &size).ok() ||
      !leveldb::Env::Default()->NewRandomAccessFile(path, &reader->file).ok()) {
    return false;
  }
  leveldb::Options options;
  options.block_cache = cache;
  reader->cache = cache;
  return leveldb::Table::Open(options, reader->file, size, &reader->table).ok();
}

void CloseLevelDB(LevelDBReader* reader) {
  delete reader->table;
  delete reader->file;
  *reader = LevelDBReader();
}

ScanResult ScanLevelDB(const leveldb::Table& table) {
  ScanResult result;
  std::unique_ptr<leveldb::Iterator> it(table.NewIterator(leveldb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    const leveldb::Slice key = it->key();
    const leveldb::Slice value = it->value();
    result.checksum += key[kKeySize - 1] + value[0] + key.size() + value.size();
    ++result.entries;
  }
  return result;
}

const LevelDBReader& LevelDB(const Config& config, bool warm) {
  static std::map<std::pair<std::string, bool>, LevelDBReader> open;
  LevelDBReader& reader = open[std::make_pair(config.Name(), warm)];
  if (reader.table == NULL) {
    // Capacity in bytes, far above the table's size.
    if (!OpenLevelDB(LevelDBTable(config), warm ? leveldb::NewLRUCache(size_t{4} << 30) : NULL,
                     &reader)) {
      abort();
    }
    if (warm && ScanLevelDB(*reader.table).entries != kEntries) abort();
  }
  return reader;
}

bool LookupLevelDB(const leveldb::Table& table, const std::string& key, std::string* value) {
  std::unique_ptr<leveldb::Iterator> it(table.NewIterator(leveldb::ReadOptions()));
  it->Seek(key);
  if (!it->Valid() || it->key() != leveldb::Slice(key)) return false;
  value->assign(it->value().data(), it->value().size());
  return true;
}

#endif  // SSTABLE_HAVE_LEVELDB

// Lookups in a fixed random order; every stored key must be found and no
// absent one.
template <typename LookupFn>
void RunLookups(benchmark::State& state, bool stored, LookupFn lookup) {
  const std::vector<std::string>& keys = ShuffledKeys(stored);
  std::string value;
  size_t i = 0;
  int64_t found = 0;
  for (auto _ : state) {
    found += lookup(keys[i], &value);
    if (++i == keys.size()) i = 0;
  }
  if (found != (stored ? state.iterations() : 0)) state.SkipWithError("wrong lookup results");
  state.SetItemsProcessed(state.iterations());
}

template <typename ScanFn>
void RunScans(benchmark::State& state, ScanFn scan) {
  for (auto _ : state) {
    const ScanResult result = scan();
    if (result.entries != kEntries) state.SkipWithError("wrong scan length");
    benchmark::DoNotOptimize(result.checksum);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

// Bytes the allocator hands out (mapped chunks included).
double AllocatedBytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks) + static_cast<double>(info.hblkhd);
}

struct Cell {
  std::string name;
  std::function<void(benchmark::State&)> run;
};

std::vector<Cell> Cells() {
  std::vector<Cell> cells;
  auto add = [&cells](const std::string& name, std::function<void(benchmark::State&)> run) {
    cells.push_back({name, run});
  };
  for (const Config& config : kConfigs) {
    const std::string suffix = "/" + config.Name();
    add("lookup_nocache/ours" + suffix, [config](benchmark::State& state) {
      file::SSTable* table = OurReader(config, kNoCache);
      RunLookups(state, true, [table](const std::string& key, std::string* value) {
        return table->Lookup(key, value);
      });
    });
    add("lookup_nocache/ours_mmap" + suffix, [config](benchmark::State& state) {
      file::SSTable* table = OurReader(config, kNoCacheMapped);
      RunLookups(state, true, [table](const std::string& key, std::string* value) {
        return table->Lookup(key, value);
      });
    });
    add("lookup_warm/ours" + suffix, [config](benchmark::State& state) {
      file::SSTable* table = OurReader(config, kWarm);
      RunLookups(state, true, [table](const std::string& key, std::string* value) {
        return table->Lookup(key, value);
      });
    });
    add("absent_warm/ours" + suffix, [config](benchmark::State& state) {
      file::SSTable* table = OurReader(config, kWarm);
      RunLookups(state, false, [table](const std::string& key, std::string* value) {
        return table->Lookup(key, value);
      });
    });
    add("scan_warm/ours" + suffix, [config](benchmark::State& state) {
      file::SSTable* table = OurReader(config, kWarm);
      RunScans(state, [table]() { return ScanOurs(*table); });
    });
    add("scan_cold/ours" + suffix, [config](benchmark::State& state) {
      file::SSTable* table = OurReader(config, kNoCache);
      RunScans(state, [table]() { return ScanOurs(*table); });
    });
    add("scan_cold/ours_mmap" + suffix, [config](benchmark::State& state) {
      file::SSTable* table = OurReader(config, kNoCacheMapped);
      RunScans(state, [table]() { return ScanOurs(*table); });
    });
    add("open/ours" + suffix, [config](benchmark::State& state) {
      const std::string& path = OurTable(config);
      for (auto _ : state) {
        std::unique_ptr<file::SSTable> table(file::SSTable::Open(path, file::SSTable::ON_DISK));
        if (table == NULL) state.SkipWithError("open failed");
      }
    });
    add("inmemory_lookup/ours" + suffix, [config](benchmark::State& state) {
      file::SSTable* table = OurReader(config, kInMemory);
      RunLookups(state, true, [table](const std::string& key, std::string* value) {
        return table->Lookup(key, value);
      });
    });
    add("inmemory_open/ours" + suffix, [config](benchmark::State& state) {
      const std::string& path = OurTable(config);
      double growth = 0;
      for (auto _ : state) {
        const double before = AllocatedBytes();
        std::unique_ptr<file::SSTable> table(
            file::SSTable::Open(path, file::SSTable::IN_MEMORY));
        growth = AllocatedBytes() - before;
        if (table == NULL) state.SkipWithError("open failed");
      }
      state.counters["memory_per_pair_byte"] = growth / kPairBytes;
    });
#ifdef SSTABLE_HAVE_LEVELDB
    add("lookup_nocache/leveldb" + suffix, [config](benchmark::State& state) {
      const leveldb::Table* table = LevelDB(config, false).table;
      RunLookups(state, true, [table](const std::string& key, std::string* value) {
        return LookupLevelDB(*table, key, value);
      });
    });
    add("lookup_warm/leveldb" + suffix, [config](benchmark::State& state) {
      const leveldb::Table* table = LevelDB(config, true).table;
      RunLookups(state, true, [table](const std::string& key, std::string* value) {
        return LookupLevelDB(*table, key, value);
      });
    });
    add("absent_warm/leveldb" + suffix, [config](benchmark::State& state) {
      const leveldb::Table* table = LevelDB(config, true).table;
      RunLookups(state, false, [table](const std::string& key, std::string* value) {
        return LookupLevelDB(*table, key, value);
      });
    });
    add("scan_warm/leveldb" + suffix, [config](benchmark::State& state) {
      const leveldb::Table* table = LevelDB(config, true).table;
      RunScans(state, [table]() { return ScanLevelDB(*table); });
    });
    add("scan_cold/leveldb" + suffix, [config](benchmark::State& state) {
      const leveldb::Table* table = LevelDB(config, false).table;
      RunScans(state, [table]() { return ScanLevelDB(*table); });
    });
#endif
  }
  // Opening: this library with its default block cache, LevelDB with a
  // block cache made beforehand.
  for (const Config& config : kBigConfigs) {
    add("open/ours/" + config.Name(), [config](benchmark::State& state) {
      const std::string& path = OurTable(config);
      for (auto _ : state) {
        std::unique_ptr<file::SSTable> table(file::SSTable::Open(path, file::SSTable::ON_DISK));
        if (table == NULL) state.SkipWithError("open failed");
      }
    });
  }
#ifdef SSTABLE_HAVE_LEVELDB
  std::vector<Config> open_configs(std::begin(kConfigs), std::end(kConfigs));
  open_configs.insert(open_configs.end(), std::begin(kBigConfigs), std::end(kBigConfigs));
  for (const Config& config : open_configs) {
    add("open/leveldb/" + config.Name(), [config](benchmark::State& state) {
      const std::string& path = LevelDBTable(config);
      std::unique_ptr<leveldb::Cache> cache(leveldb::NewLRUCache(8 << 20));
      for (auto _ : state) {
        LevelDBReader reader;
        if (!OpenLevelDB(path, cache.get(), &reader)) state.SkipWithError("open failed");
        CloseLevelDB(&reader);
      }
    });
  }
#endif
  return cells;
}

// Keeps each cell's CPU time in seconds per iteration.
class CpuRatioReporter : public RatioReporter {
 protected:
  double TimeOf(const Run& run) const override {
    return run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
  }
};

std::string Time(double seconds) {
  char text[32];
  if (seconds < 0) return "-";
  if (seconds < 1e-6) {
    snprintf(text, sizeof(text), "%.0f ns", seconds * 1e9);
  } else if (seconds < 1e-3) {
    snprintf(text, sizeof(text), "%.2f us", seconds * 1e6);
  } else {
    snprintf(text, sizeof(text), "%.2f ms", seconds * 1e3);
  }
  return text;
}

// One row: ours, theirs, their time over ours, and the goal.
void PrintRow(const CpuRatioReporter& r, const std::string& label, const std::string& ours,
              const std::string& theirs, const char* goal) {
  const double a = r.Median(ours);
  const double b = r.Median(theirs);
  if (a < 0 && b < 0) return;
  char ratio[16] = "-";
  if (a > 0 && b > 0) snprintf(ratio, sizeof(ratio), "%.2f", b / a);
  printf("| %-40s | %10s | %10s | %6s | %-8s |\n", label.c_str(), Time(a).c_str(),
         Time(b).c_str(), ratio, goal);
}

std::string LoadAverage() {
  char text[128] = "unknown";
  FILE* f = fopen("/proc/loadavg", "r");
  if (f != NULL) {
    if (fgets(text, sizeof(text), f) == NULL) snprintf(text, sizeof(text), "unknown");
    fclose(f);
  }
  std::string load = text;
  while (!load.empty() && load.back() == '\n') load.pop_back();
  return load;
}

void PrintTable(const CpuRatioReporter& r, const std::string& load_before) {
  printf("\nmedian CPU time per operation (lookups: one key; scans: the whole table; opens: "
         "one open and close)\n");
  printf("ratio: the other's time over ours (> 1: ours is faster)\n");
  printf("| %-40s | %10s | %10s | %6s | %-8s |\n", "cell", "ours", "leveldb", "ratio", "goal");
  printf("|%s|%s|%s|%s|%s|\n", std::string(42, '-').c_str(), std::string(12, '-').c_str(),
         std::string(12, '-').c_str(), std::string(8, '-').c_str(), std::string(10, '-').c_str());
  const struct {
    const char* cell;
    const char* ours;
    const char* label;
    const char* goal;
  } kRows[] = {
      {"lookup_nocache", "ours", "lookups, no block cache", ">= 1.0"},
      {"lookup_nocache", "ours_mmap", "lookups, no block cache, mapped", ">= 1.0"},
      {"lookup_warm", "ours", "lookups, warm cache", ">= 1.2"},
      {"absent_warm", "ours", "absent keys, warm cache", ">= 1.2"},
      {"scan_warm", "ours", "full scan, warm cache", ">= 1.0"},
      {"scan_cold", "ours", "full scan, no block cache", ">= 1.0"},
      {"scan_cold", "ours_mmap", "full scan, no block cache, mapped", ">= 1.0"},
      {"open", "ours", "open + close", ""},
  };
  for (const auto& row : kRows) {
    for (const Config& config : kConfigs) {
      const std::string suffix = "/" + config.Name();
      PrintRow(r, std::string(row.label) + ", " + config.Name(),
               std::string(row.cell) + "/" + row.ours + suffix,
               std::string(row.cell) + "/leveldb" + suffix, row.goal);
    }
  }
  for (const Config& config : kBigConfigs) {
    const std::string suffix = "/" + config.Name();
    PrintRow(r, "open + close, " + config.Name(), "open/ours" + suffix, "open/leveldb" + suffix,
             "<= 10 ms");
  }

  printf("\nin-memory table (ratio: the on-disk table's warm lookup time over the in-memory "
         "one's)\n");
  printf("| %-14s | %10s | %16s | %12s | %14s | %6s |\n", "table", "open", "memory / pairs",
         "lookup", "on-disk warm", "ratio");
  for (const Config& config : kConfigs) {
    const std::string suffix = "/" + config.Name();
    const double lookup = r.Median("inmemory_lookup/ours" + suffix);
    const double disk = r.Median("lookup_warm/ours" + suffix);
    char ratio[16] = "-";
    if (lookup > 0 && disk > 0) snprintf(ratio, sizeof(ratio), "%.2f", disk / lookup);
    char memory[16] = "-";
    const double m = r.Counter("inmemory_open/ours" + suffix, "memory_per_pair_byte");
    if (m >= 0) snprintf(memory, sizeof(memory), "%.2f", m);
    printf("| %-14s | %10s | %16s | %12s | %14s | %6s |\n", config.Name().c_str(),
           Time(r.Median("inmemory_open/ours" + suffix)).c_str(), memory, Time(lookup).c_str(),
           Time(disk).c_str(), ratio);
  }
  printf("goals: memory <= 1.5 times the pairs' %.0f MB, lookups >= 2\n", kPairBytes / 1e6);
  printf("\nload average before: %s\nload average after:  %s\n", load_before.c_str(),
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
    auto starts = [&cell](const char* prefix) { return cell.name.rfind(prefix, 0) == 0; };
    if (starts("scan") || starts("inmemory_open")) {
      b->Unit(benchmark::kMillisecond);
    } else if (starts("open")) {
      b->Unit(benchmark::kMicrosecond);
    }
  }
  CpuRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTable(reporter, load_before);
  benchmark::Shutdown();
  return 0;
}
