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

std::string OutputPath() {
  char path[64];
  snprintf(path, sizeof(path), "/tmp/sstable_builder_benchmark.%d.sst", static_cast<int>(getpid()));
  return path;
}

// |count| pairs with 16-byte keys and 100-byte values, keys shuffled or
// ascending.
std::vector<std::pair<std::string, std::string> > Pairs(int count, bool shuffled) {
  std::vector<std::pair<std::string, std::string> > pairs;
  pairs.reserve(count);
  uint32_t x = 12345;
  for (int i = 0; i < count; ++i) {
    const int k = shuffled ? static_cast<int>((static_cast<int64_t>(i) * 7919) % count) : i;
    char key[32];
    snprintf(key, sizeof(key), "key-%012d", k);
    std::string value(100, 'v');
    for (size_t j = 0; j < value.size(); j += 4) {
      x = x * 1103515245u + 12345u;
      value[j] = static_cast<char>(x >> 24);
    }
    pairs.push_back(std::make_pair(key, value));
  }
  return pairs;
}

template <typename Builder>
void Build(benchmark::State& state, bool shuffled) {
  const int count = static_cast<int>(state.range(0));
  const int codec = static_cast<int>(state.range(1));
  const std::vector<std::pair<std::string, std::string> > pairs = Pairs(count, shuffled);
  const std::string path = OutputPath();
  file::SSTableBuildOption option;
  option.SetPath(path);
  option.SetCompressionCodec(codec);
  int64_t bytes = 0;
  for (auto _ : state) {
    Builder builder(option);
    for (size_t i = 0; i < pairs.size(); ++i) builder.Add(pairs[i].first, pairs[i].second);
    if (!builder.Flush()) state.SkipWithError("build failed");
    bytes += count * (16 + 100);
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations() * count);
  unlink(path.c_str());
}

void BM_SortedShuffled(benchmark::State& state) {
  Build<file::SingleSSTableBuilder>(state, true);
}
void BM_SortedOrdered(benchmark::State& state) {
  Build<file::SingleSSTableBuilder>(state, false);
}
void BM_Streaming(benchmark::State& state) {
  Build<file::UnsortedSSTableBuilder>(state, false);
}

void Args(benchmark::internal::Benchmark* b) {
  for (int codec : {file::Compression_Codec::kUnCompress, file::Compression_Codec::kSnappy,
                    file::Compression_Codec::kLzo}) {
    b->Args({200000, codec});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SortedShuffled)->Apply(Args);
BENCHMARK(BM_SortedOrdered)->Apply(Args);
BENCHMARK(BM_Streaming)->Apply(Args);

}  // namespace
