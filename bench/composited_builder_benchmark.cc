// Building one table from shuffled input ten times larger than the external
// merge's batch budget: the composited builder against the sorting builder,
// which holds all of it in memory. Besides throughput, each run reports the
// growth of the process's peak resident memory while it built
// (peak_rss_MiB) and that growth over the batch budget (peak_per_budget).
//
// Pairs are made while they are added (16-byte keys in a scrambled order,
// 100-byte values), so the input itself takes no memory.
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "file/sstable/public/compression_codec.h"
#include "file/sstable/public/sstable_builder.h"

namespace {

const int kKeySize = 16;
const int kValueSize = 100;
const int64_t kMiB = 1 << 20;

// A /proc/self/status field in bytes.
int64_t StatusBytes(const char* field) {
  FILE* f = fopen("/proc/self/status", "r");
  if (f == NULL) return -1;
  char line[256];
  int64_t kib = -1;
  const size_t n = strlen(field);
  while (fgets(line, sizeof(line), f) != NULL) {
    if (strncmp(line, field, n) == 0 && line[n] == ':') {
      kib = strtoll(line + n + 1, NULL, 10);
      break;
    }
  }
  fclose(f);
  return kib * 1024;
}

// Returns the resident size after freed memory went back to the system and
// the peak was reset to it, or -1 when the peak cannot be reset.
int64_t ResetPeak() {
  malloc_trim(0);
  FILE* f = fopen("/proc/self/clear_refs", "w");
  if (f == NULL) return -1;
  const bool ok = fputs("5", f) >= 0;
  if (fclose(f) != 0 || !ok) return -1;
  return StatusBytes("VmRSS");
}

// Adds |count| pairs; key i is the number (i * 7919) mod count, a
// permutation for counts that 7919 does not divide.
bool AddShuffled(file::SSTableBuilder* builder, int64_t count) {
  std::string key(kKeySize, ' ');
  std::string value(kValueSize, 'v');
  uint32_t x = 12345;
  for (int64_t i = 0; i < count; ++i) {
    char buffer[32];
    snprintf(buffer, sizeof(buffer), "key-%012lld", static_cast<long long>((i * 7919) % count));
    key.assign(buffer, kKeySize);
    for (size_t j = 0; j < value.size(); j += 4) {
      x = x * 1103515245u + 12345u;
      value[j] = static_cast<char>(x >> 24);
    }
    if (!builder->Add(key, value)) return false;
  }
  return true;
}

enum Contestant { kComposited, kSorted };

void Build(benchmark::State& state, Contestant contestant) {
  const int64_t budget = state.range(0) * kMiB;
  const int64_t count = 10 * budget / (kKeySize + kValueSize);
  char path[64];
  snprintf(path, sizeof(path), "/tmp/composited_builder_benchmark.%d.sst",
           static_cast<int>(getpid()));
  file::SSTableBuildOption option;
  option.SetPath(path);
  option.SetCompressionCodec(static_cast<int>(state.range(1)));
  int64_t peak = 0;
  for (auto _ : state) {
    const int64_t base = ResetPeak();
    if (base < 0) {
      state.SkipWithError("cannot reset the peak resident size");
      break;
    }
    bool ok;
    {
      std::unique_ptr<file::SSTableBuilder> builder;
      if (contestant == kComposited) {
        builder.reset(new file::CompositedSingleSSTableBuilder(option, budget));
      } else {
        builder.reset(new file::SingleSSTableBuilder(option));
      }
      ok = AddShuffled(builder.get(), count) && builder->Flush();
    }
    if (!ok) state.SkipWithError("build failed");
    const int64_t grown = StatusBytes("VmHWM") - base;
    if (grown > peak) peak = grown;
  }
  state.SetBytesProcessed(state.iterations() * count * (kKeySize + kValueSize));
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / kMiB;
  state.counters["peak_per_budget"] = static_cast<double>(peak) / budget;
  unlink(path);
}

void BM_CompositedShuffled(benchmark::State& state) { Build(state, kComposited); }
void BM_SortedShuffled(benchmark::State& state) { Build(state, kSorted); }

// Batch budget in MiB, final codec.
void Args(benchmark::internal::Benchmark* b) {
  for (int codec : {file::Compression_Codec::kUnCompress, file::Compression_Codec::kSnappy}) {
    b->Args({16, codec});
  }
  // Writing and reading the intermediate tables is part of the cost: the
  // rates are per wall-clock second.
  b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}

BENCHMARK(BM_CompositedShuffled)->Apply(Args);
BENCHMARK(BM_SortedShuffled)->Apply(Args);

}  // namespace
