// Throughput of the block codecs on one data block's worth of bytes.
#include <stdint.h>

#include <memory>
#include <random>
#include <string>

#include "benchmark/benchmark.h"
#include "util/compression/compression.h"

namespace {

// Benchmark argument 0 picks a row of the codec table.
const char* CodecName(const benchmark::State& state) {
  // The index is not checked here; CodecArgs keeps it below g_algo_num.
  return util::g_algo[state.range(0)].name;
}

// Entries of a typical table: sorted keys with a shared prefix and values
// that repeat parts of themselves. kind 1 is random bytes.
std::string BlockBytes(size_t size, int kind) {
  std::string out;
  out.reserve(size);
  if (kind == 1) {
    // The fixed seed yields the same bytes on each call, so codecs and runs are compared on
    // identical input.
    std::mt19937 gen(1);
    while (out.size() < size) out.push_back(static_cast<char>(gen() & 0xFF));
    return out;
  }
  // Entry 100 reads user:000100100{"name":"n3","visits":700}, since 100 % 97 is 3 and 700 is below
  // 1000.
  for (int i = 0; out.size() < size; ++i) {
    out.append("user:000");
    out.append(std::to_string(100000 + i));
    out.append("{\"name\":\"n");
    out.append(std::to_string(i % 97));
    out.append("\",\"visits\":");
    out.append(std::to_string(i * 7 % 1000));
    out.append("}");
  }
  // Whole entries are appended, so the last one may overshoot; cutting it keeps the block at
  // exactly |size| bytes.
  out.resize(size);
  return out;
}

void BM_Compress(benchmark::State& state) {
  std::unique_ptr<util::Compression> codec(
      util::Compression::GetCompressionAlgorithm(CodecName(state)));
  const std::string input = BlockBytes(state.range(1), state.range(2));
  std::string output;
  for (auto _ : state) {
    codec->Compress(input, &output);
    benchmark::DoNotOptimize(output.data());
  }
  // The rate counts uncompressed bytes, as in BM_Uncompress, so the two speeds can be compared
  // directly.
  state.SetBytesProcessed(state.iterations() * input.size());
  // The ratio is compressed size over input size, so lower is better: 16384 bytes from 65536 shows
  // as 0.250000. It reads |output| as the last iteration left it.
  state.SetLabel(
      std::string(CodecName(state)) +
      (state.range(2) == 1 ? " random" : " text") + " ratio " +
      std::to_string(static_cast<double>(output.size()) / input.size()));
}

void BM_Uncompress(benchmark::State& state) {
  std::unique_ptr<util::Compression> codec(
      util::Compression::GetCompressionAlgorithm(CodecName(state)));
  const std::string input = BlockBytes(state.range(1), state.range(2));
  std::string compressed;
  // Compression happens before the timed loop, so only decoding is measured.
  codec->Compress(input, &compressed);
  std::string output;
  for (auto _ : state) {
    if (!codec->Uncompress(compressed, &output)) {
      state.SkipWithError("uncompress failed");
      // SkipWithError does not leave the loop by itself.
      break;
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(state.iterations() * input.size());
  state.SetLabel(std::string(CodecName(state)) +
                 (state.range(2) == 1 ? " random" : " text"));
}

void CodecArgs(benchmark::internal::Benchmark* b) {
  // Following the codec table's length gives a new row its four runs, two sizes by two kinds,
  // without a change here.
  for (int codec = 0; codec < util::g_algo_num; ++codec) {
    for (int size : {64 << 10, 1 << 20}) {
      for (int kind = 0; kind < 2; ++kind) b->Args({codec, size, kind});
    }
  }
}

BENCHMARK(BM_Compress)->Apply(CodecArgs);
BENCHMARK(BM_Uncompress)->Apply(CodecArgs);

}  // namespace
