// Building tables: the sorted builder on shuffled and on ordered input, and
// the streaming builder, with and without compression.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "file/sstable/public/compression_codec.h"
#include "file/sstable/public/sstable_builder.h"

namespace {

// Times whole table builds, from constructing a builder through its Flush. Each benchmark picks a
// builder class and a key order and hands both to Build, which makes its input with Pairs before
// the timed loop starts. Builds in one process reuse a single path that carries the process id, so
// two runs at once write different files.
std::string OutputPath() {
  char path[64];
  snprintf(path, sizeof(path), "/tmp/sstable_builder_benchmark.%d.sst", static_cast<int>(getpid()));
  return path;
}

enum KeyOrder { kAscending, kShuffled, kRandomText };

// |count| pairs with 16-byte keys and 100-byte values. Ascending and
// shuffled keys share a long prefix ("key-0000..."); random keys are 16 hex
// digits that differ early.
std::vector<std::pair<std::string, std::string> > Pairs(int count, KeyOrder order) {
  std::vector<std::pair<std::string, std::string> > pairs;
  pairs.reserve(count);
  uint32_t x = 12345;
  for (int i = 0; i < count; ++i) {
    // The stride visits each index once as long as count is not a multiple of the prime 7919. With
    // 200000 pairs, i = 1 gives 7919 and i = 26 gives 5894.
    const int k = order == kAscending ? i : static_cast<int>((static_cast<int64_t>(i) * 7919) % count);
    char key[32];
    if (order == kRandomText) {
      // Multiplying by an odd constant is one-to-one modulo 2^64, so distinct k give distinct
      // keys.
      snprintf(key, sizeof(key), "%016llx",
               static_cast<unsigned long long>(k) * 0x9E3779B97F4A7C15ull);
    } else {
      snprintf(key, sizeof(key), "key-%012d", k);
    }
    std::string value(100, 'v');
    // Overwrites 25 of the 100 bytes and leaves the rest 'v', so values stay compressible. The
    // fixed seed makes every run build the same data.
    for (size_t j = 0; j < value.size(); j += 4) {
      x = x * 1103515245u + 12345u;
      value[j] = static_cast<char>(x >> 24);
    }
    pairs.push_back(std::make_pair(key, value));
  }
  return pairs;
}

template <typename Builder>
void Build(benchmark::State& state, KeyOrder order) {
  const int count = static_cast<int>(state.range(0));
  const int codec = static_cast<int>(state.range(1));
  const std::vector<std::pair<std::string, std::string> > pairs = Pairs(count, order);
  const std::string path = OutputPath();
  file::SSTableBuildOption option;
  option.SetPath(path);
  option.SetCompressionCodec(codec);
  int64_t bytes = 0;
  for (auto _ : state) {
    Builder builder(option);
    for (size_t i = 0; i < pairs.size(); ++i) builder.Add(pairs[i].first, pairs[i].second);
    if (!builder.Flush()) state.SkipWithError("build failed");
    // 16 and 100 must match the sizes Pairs makes: 200000 pairs count as 23200000 bytes.
    bytes += count * (16 + 100);
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations() * count);
  unlink(path.c_str());
}

void BM_SortedShuffled(benchmark::State& state) {
  Build<file::SingleSSTableBuilder>(state, kShuffled);
}
void BM_SortedRandomKeys(benchmark::State& state) {
  Build<file::SingleSSTableBuilder>(state, kRandomText);
}
void BM_SortedOrdered(benchmark::State& state) {
  Build<file::SingleSSTableBuilder>(state, kAscending);
}
void BM_Streaming(benchmark::State& state) {
  Build<file::UnsortedSSTableBuilder>(state, kAscending);
}

// Build reads these by position: range(0) is the pair count, range(1) the codec.
void Args(benchmark::internal::Benchmark* b) {
  for (int codec : {file::Compression_Codec::kUnCompress, file::Compression_Codec::kSnappy,
                    file::Compression_Codec::kLzo}) {
    b->Args({200000, codec});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SortedShuffled)->Apply(Args);
BENCHMARK(BM_SortedRandomKeys)->Apply(Args);
BENCHMARK(BM_SortedOrdered)->Apply(Args);
BENCHMARK(BM_Streaming)->Apply(Args);

}  // namespace
