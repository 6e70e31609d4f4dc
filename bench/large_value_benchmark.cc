// Decompression of one large, highly compressible value, as a table holding
// one big value stores it: the cost per output byte must not grow with the
// value's size.
//   large_value_benchmark [--benchmark_filter=...]
// Arguments: codec row (util::g_algo), value size in MiB, and whether the
// caller passes the value's size as a hint.
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "benchmark/benchmark.h"
#include "util/compression/compression.h"

namespace {

// The compressed form of a value of |mib| MiB, made once per process. The
// value is one repeated byte with a few others sprinkled in, so that every
// codec compresses it far below its size.
const std::string& Compressed(int codec, int mib) {
  static std::map<std::pair<int, int>, std::string>* cache =
      new std::map<std::pair<int, int>, std::string>;
  std::string& compressed = (*cache)[std::make_pair(codec, mib)];
  if (compressed.empty()) {
    std::string value(static_cast<size_t>(mib) << 20, 'v');
    for (size_t i = 0; i < value.size(); i += 1000003) value[i] = 'a' + i % 26;
    std::unique_ptr<util::Compression> c(
        util::Compression::GetCompressionAlgorithm(util::g_algo[codec].name));
    if (!c->Compress(value, &compressed)) abort();
  }
  return compressed;
}

void BM_DecompressLargeValue(benchmark::State& state) {
  const int codec = static_cast<int>(state.range(0));
  const int mib = static_cast<int>(state.range(1));
  const uint64_t size = static_cast<uint64_t>(mib) << 20;
  const uint64_t hint = state.range(2) != 0 ? size : 0;
  const std::string& input = Compressed(codec, mib);
  std::unique_ptr<util::Compression> c(
      util::Compression::GetCompressionAlgorithm(util::g_algo[codec].name));
  for (auto _ : state) {
    std::string output;
    if (!c->Uncompress(input.data(), input.size(), hint, &output) || output.size() != size) {
      state.SkipWithError("decompression failed");
      break;
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.SetLabel(std::string(util::g_algo[codec].name) + ", " + std::to_string(input.size()) +
                 " bytes in");
  state.SetBytesProcessed(state.iterations() * size);
}
// zlib (1) and gzip (3) without and with the hint; snappy (0) and lzo (2)
// for comparison.
BENCHMARK(BM_DecompressLargeValue)
    ->ArgsProduct({{1, 3}, {64, 512}, {0, 1}})
    ->ArgsProduct({{0, 2}, {64, 512}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
