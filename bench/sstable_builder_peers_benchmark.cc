// Building one table of 1M pairs (16-byte keys, 100-byte values), the final
// data sync included, against LevelDB's and RocksDB's table writers when
// they were found at configure time. Every cell runs in one process with
// its repetitions interleaved at random, and the program ends with a table
// of speed ratios (the other contestant's median time over ours: above 1
// means ours is faster) and of memory growth.
//   sstable_builder_peers_benchmark [--benchmark_repetitions=N] [...]
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/scratch_dir.h"
#include "benchmark/benchmark.h"
#include "file/sstable/public/sstable_c.h"
#include "file/sstable/public/compression_codec.h"
#include "file/sstable/public/sstable_builder.h"

#ifdef SSTABLE_HAVE_LEVELDB
#include "leveldb/env.h"
#include "leveldb/options.h"
#include "leveldb/table_builder.h"
#endif
#ifdef SSTABLE_HAVE_ROCKSDB
#include "rocksdb/options.h"
#include "rocksdb/sst_file_writer.h"
#include "rocksdb/table.h"
#endif

namespace {

const int kPairs = 1000000;
const int kKeySize = 16;
const int kValueSize = 100;
const int64_t kPairBytes = static_cast<int64_t>(kPairs) * (kKeySize + kValueSize);

typedef std::vector<std::pair<std::string, std::string> > Pairs;

// Keys "key-%012d" share a long prefix, as counters and ids in real keys
// do; values are half random bytes, half a repeated byte, so that Snappy
// has something to do.
Pairs MakePairs(bool shuffled) {
  Pairs pairs;
  pairs.reserve(kPairs);
  uint32_t x = 12345;
  for (int i = 0; i < kPairs; ++i) {
    char key[32];
    snprintf(key, sizeof(key), "key-%012d", i);
    std::string value(kValueSize, 'v');
    for (size_t j = 0; j < value.size(); j += 2) {
      x = x * 1103515245u + 12345u;
      value[j] = static_cast<char>(x >> 24);
    }
    pairs.push_back(std::make_pair(std::string(key, kKeySize), value));
  }
  if (shuffled) {
    for (size_t i = pairs.size(); i > 1; --i) {
      x = x * 1103515245u + 12345u;
      std::swap(pairs[i - 1], pairs[(x >> 8) % i]);
    }
  }
  return pairs;
}

const Pairs& SortedPairs() {
  static const Pairs* pairs = new Pairs(MakePairs(false));
  return *pairs;
}

const Pairs& ShuffledPairs() {
  static const Pairs* pairs = new Pairs(MakePairs(true));
  return *pairs;
}

std::string OutputPath() { return ScratchDir("sstable_builder_peers") + "/table"; }

// One contestant: builds |pairs| at |path| with blocks of |block_size|
// bytes, uncompressed or with Snappy, and syncs the file's data. False when
// the build failed.
typedef std::function<bool(const Pairs& pairs, const std::string& path, int block_size,
                           bool snappy)>
    Builder;

template <typename BuilderClass>
bool BuildWith(const Pairs& pairs, const std::string& path, int block_size, bool snappy) {
  file::SSTableBuildOption option;
  option.SetPath(path);
  option.SetBlockSize(block_size);
  option.SetCompressionCodec(snappy ? file::Compression_Codec::kSnappy
                                    : file::Compression_Codec::kUnCompress);
  BuilderClass builder(option);
  for (const auto& kv : pairs) {
    if (!builder.Add(kv.first, kv.second)) return false;
  }
  return builder.Flush();
}

// The C interface's block size is fixed at 4096.
bool BuildWithCInterface(const Pairs& pairs, const std::string& path, int /*block_size*/,
                         bool snappy) {
  SingleSSTableBuilder* builder =
      CreateSSTableBuilder(path.c_str(), snappy ? "kSnappy" : "kUnCompress");
  if (builder == NULL) return false;
  for (const auto& kv : pairs) {
    ByteArray key = {const_cast<char*>(kv.first.data()), kv.first.size()};
    ByteArray value = {const_cast<char*>(kv.second.data()), kv.second.size()};
    SetKV(builder, key, value);
  }
  BuildSSTable(builder);
  return access(path.c_str(), F_OK) == 0;
}

// The C interface's build for input in key order.
bool BuildWithCStreaming(const Pairs& pairs, const std::string& path, int block_size,
                         bool snappy) {
  StreamingSSTableBuilder* builder = CreateStreamingSSTableBuilder(
      path.c_str(), snappy ? "kSnappy" : "kUnCompress", block_size, 0);
  if (builder == NULL) return false;
  for (const auto& kv : pairs) {
    if (!StreamingSetKVN(builder, kv.first.data(), kv.first.size(), kv.second.data(),
                         kv.second.size())) {
      DiscardStreamingSSTableBuilder(builder);
      return false;
    }
  }
  return FinishStreamingSSTableBuilder(builder);
}

#ifdef SSTABLE_HAVE_LEVELDB
bool BuildWithLevelDB(const Pairs& pairs, const std::string& path, int block_size, bool snappy) {
  leveldb::Options options;
  options.block_size = block_size;
  options.compression = snappy ? leveldb::kSnappyCompression : leveldb::kNoCompression;
  leveldb::WritableFile* file = NULL;
  if (!leveldb::Env::Default()->NewWritableFile(path, &file).ok()) return false;
  std::unique_ptr<leveldb::WritableFile> owned(file);
  leveldb::TableBuilder builder(options, file);
  for (const auto& kv : pairs) builder.Add(kv.first, kv.second);
  return builder.Finish().ok() && file->Sync().ok() && file->Close().ok();
}

// What a caller without a sorting builder does: keep copies of the pairs,
// sort them, write them in order.
bool SortThenLevelDB(const Pairs& pairs, const std::string& path, int block_size, bool snappy) {
  Pairs copies;
  for (const auto& kv : pairs) copies.push_back(kv);
  std::sort(copies.begin(), copies.end(),
            [](const Pairs::value_type& a, const Pairs::value_type& b) {
              return a.first < b.first;
            });
  return BuildWithLevelDB(copies, path, block_size, snappy);
}
#endif

#ifdef SSTABLE_HAVE_ROCKSDB
bool BuildWithRocksDB(const Pairs& pairs, const std::string& path, int block_size, bool snappy) {
  rocksdb::Options options;
  options.compression = snappy ? rocksdb::kSnappyCompression : rocksdb::kNoCompression;
  rocksdb::BlockBasedTableOptions table_options;
  table_options.block_size = block_size;
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table_options));
  rocksdb::SstFileWriter writer(rocksdb::EnvOptions(), options);
  if (!writer.Open(path).ok()) return false;
  for (const auto& kv : pairs) {
    if (!writer.Put(kv.first, kv.second).ok()) return false;
  }
  // Finish syncs the file before closing it.
  return writer.Finish().ok();
}
#endif

void RunBuild(benchmark::State& state, const Builder& builder, const Pairs& pairs,
              int block_size, bool snappy) {
  const std::string path = OutputPath();
  for (auto _ : state) {
    if (!builder(pairs, path, block_size, snappy)) state.SkipWithError("build failed");
    state.PauseTiming();
    unlink(path.c_str());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
  state.SetBytesProcessed(state.iterations() * kPairBytes);
}

int64_t ProcStatusKiB(const char* field) {
  FILE* f = fopen("/proc/self/status", "r");
  if (f == NULL) return -1;
  char line[256];
  int64_t value = -1;
  const size_t n = strlen(field);
  while (fgets(line, sizeof(line), f) != NULL) {
    if (strncmp(line, field, n) == 0 && line[n] == ':') {
      value = strtoll(line + n + 1, NULL, 10);
      break;
    }
  }
  fclose(f);
  return value;
}

// The builds whose memory is measured, by name.
const std::map<std::string, std::pair<Builder, bool> >& MemoryBuilds() {
  static const auto* builds = new std::map<std::string, std::pair<Builder, bool> >{
      {"sorting_sorted", {BuildWith<file::SingleSSTableBuilder>, false}},
      {"sorting_shuffled", {BuildWith<file::SingleSSTableBuilder>, true}},
#ifdef SSTABLE_HAVE_LEVELDB
      {"sort_then_leveldb_shuffled", {SortThenLevelDB, true}},
#endif
  };
  return *builds;
}

const char kMemoryChildFlag[] = "--memory_child=";

// In a fresh process (so that no memory freed by earlier builds is reused):
// makes the pairs, then prints the peak resident memory that the build
// |name| adds, in bytes, or -1.
int MemoryChild(const std::string& name) {
  auto build = MemoryBuilds().find(name);
  if (build == MemoryBuilds().end()) return 1;
  const Pairs& pairs = build->second.second ? ShuffledPairs() : SortedPairs();
  int64_t growth = -1;
  // Writing 5 resets the peak to the current resident size.
  const int clear = open("/proc/self/clear_refs", O_WRONLY);
  if (clear >= 0 && write(clear, "5", 1) == 1) {
    const int64_t before = ProcStatusKiB("VmRSS");
    if (build->second.first(pairs, OutputPath(), 4096, false)) {
      growth = (ProcStatusKiB("VmHWM") - before) * 1024;
    }
  }
  printf("%lld\n", static_cast<long long>(growth));
  return 0;
}

// Runs MemoryChild(name) in a new process and returns what it printed.
int64_t PeakGrowth(const std::string& name) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (dup2(fds[1], STDOUT_FILENO) < 0) _exit(1);
    const std::string flag = kMemoryChildFlag + name;
    execl("/proc/self/exe", "sstable_builder_peers_benchmark", flag.c_str(),
          static_cast<char*>(NULL));
    _exit(1);
  }
  close(fds[1]);
  std::string out;
  char buffer[64];
  ssize_t n;
  while (pid > 0 && (n = read(fds[0], buffer, sizeof(buffer))) > 0) out.append(buffer, n);
  close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0 || out.empty()) {
    return -1;
  }
  return strtoll(out.c_str(), NULL, 10);
}

void RunMemory(benchmark::State& state, const std::string& name) {
  int64_t growth = -1;
  for (auto _ : state) {
    growth = PeakGrowth(name);
    if (growth < 0) state.SkipWithError("peak memory not measurable");
  }
  state.counters["growth_MiB"] = static_cast<double>(growth) / (1 << 20);
  state.counters["growth_per_pair_bytes"] = static_cast<double>(growth) / kPairBytes;
}

struct Cell {
  std::string name;
  std::function<void(benchmark::State&)> run;
};

const char* Codec(bool snappy) { return snappy ? "snappy" : "none"; }

std::string BlockName(int block_size) { return std::to_string(block_size / 1024) + "KiB"; }

std::vector<Cell> Cells() {
  std::vector<Cell> cells;
  auto add = [&cells](const std::string& name, Builder builder, bool shuffled, int block_size,
                      bool snappy) {
    cells.push_back({name + "/" + BlockName(block_size) + "/" + Codec(snappy),
                     [builder, shuffled, block_size, snappy](benchmark::State& state) {
                       RunBuild(state, builder, shuffled ? ShuffledPairs() : SortedPairs(),
                                block_size, snappy);
                     }});
  };
  for (int block_size : {4096, 65536}) {
    for (bool snappy : {false, true}) {
      add("streaming", BuildWith<file::UnsortedSSTableBuilder>, false, block_size, snappy);
#ifdef SSTABLE_HAVE_LEVELDB
      add("leveldb", BuildWithLevelDB, false, block_size, snappy);
#endif
#ifdef SSTABLE_HAVE_ROCKSDB
      add("rocksdb", BuildWithRocksDB, false, block_size, snappy);
#endif
    }
  }
  for (bool snappy : {false, true}) {
    add("sorting_sorted", BuildWith<file::SingleSSTableBuilder>, false, 4096, snappy);
    add("sorting_shuffled", BuildWith<file::SingleSSTableBuilder>, true, 4096, snappy);
#ifdef SSTABLE_HAVE_LEVELDB
    add("sort_then_leveldb_shuffled", SortThenLevelDB, true, 4096, snappy);
#endif
  }
  add("c_interface_shuffled", BuildWithCInterface, true, 4096, false);
  add("c_interface_sorted", BuildWithCInterface, false, 4096, false);
  add("c_interface_streaming", BuildWithCStreaming, false, 4096, false);

  for (const auto& build : MemoryBuilds()) {
    const std::string name = build.first;
    cells.push_back(
        {"memory/" + name, [name](benchmark::State& state) { RunMemory(state, name); }});
  }
  return cells;
}

// Prints how much faster |ours| is than |theirs| (their median time over
// ours), with the goal.
void PrintRatio(const RatioReporter& r, const std::string& ours, const std::string& theirs,
                const char* goal) {
  const double a = r.Median(ours);
  const double b = r.Median(theirs);
  if (a <= 0 || b <= 0) return;
  printf("  %-34s vs %-40s %6.2f   (goal %s)\n", ours.c_str(), theirs.c_str(), b / a, goal);
}

void PrintRatios(const RatioReporter& r) {
  printf("\nspeed ratios, median time of the second over the first (>1: the first is faster)\n");
  for (int block_size : {4096, 65536}) {
    for (bool snappy : {false, true}) {
      const std::string suffix = "/" + BlockName(block_size) + "/" + Codec(snappy);
      // Against the faster peer of the two.
      std::string best;
      for (const char* peer : {"leveldb", "rocksdb"}) {
        const double t = r.Median(peer + suffix);
        if (t > 0 && (best.empty() || t < r.Median(best))) best = peer + suffix;
      }
      if (!best.empty()) PrintRatio(r, "streaming" + suffix, best, ">= 1.0");
    }
  }
  for (bool snappy : {false, true}) {
    const std::string suffix = "/4KiB/" + std::string(Codec(snappy));
    PrintRatio(r, "sorting_sorted" + suffix, "streaming" + suffix, ">= 1/1.3 = 0.77");
    PrintRatio(r, "sorting_shuffled" + suffix, "sort_then_leveldb_shuffled" + suffix, ">= 1.2");
  }
  PrintRatio(r, "c_interface_shuffled/4KiB/none", "sorting_shuffled/4KiB/none",
             ">= 1/1.2 = 0.83");
  PrintRatio(r, "c_interface_sorted/4KiB/none", "sorting_sorted/4KiB/none", ">= 1/1.2 = 0.83");
  PrintRatio(r, "c_interface_streaming/4KiB/none", "streaming/4KiB/none", "(none)");

  printf("\npeak memory growth over the pairs' %.1f MB (goal for the sorting builder <= 1.1)\n",
         kPairBytes / 1e6);
  for (const char* name :
       {"memory/sorting_sorted", "memory/sorting_shuffled", "memory/sort_then_leveldb_shuffled"}) {
    const double g = r.Counter(name, "growth_per_pair_bytes");
    if (g >= 0) printf("  %-34s %6.2f\n", name, g);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strncmp(argv[1], kMemoryChildFlag, strlen(kMemoryChildFlag)) == 0) {
    return MemoryChild(argv[1] + strlen(kMemoryChildFlag));
  }
  if (!InitializeInterleaved(argc, argv)) return 1;

  // Inputs are made once, outside every measurement.
  SortedPairs();
  ShuffledPairs();
  for (const Cell& cell : Cells()) {
    auto run = cell.run;
    auto* b = benchmark::RegisterBenchmark(cell.name.c_str(),
                                           [run](benchmark::State& state) { run(state); })
                  ->Iterations(1)
                  ->UseRealTime()
                  ->Unit(benchmark::kMillisecond);
    // A peak is the same in every run; one run in a fresh process says it.
    if (cell.name.compare(0, 7, "memory/") == 0) b->Repetitions(1);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
