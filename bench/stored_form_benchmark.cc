// What a stored-form block costs a reader: the codec's own decoder against
// recognising the form and viewing the bytes where they lie, on a 64 KiB
// block of random bytes (what compression cannot shrink); and a key filter
// probe against a million keys.
#include <stdint.h>

#include <memory>
#include <random>
#include <string>

#include "benchmark/benchmark.h"
#include "file/sstable/internal/key_filter.h"
#include "util/compression/compression.h"
#include "util/compression/stored_form.h"

namespace {

const char* const kNames[] = {"snappy", "zlib", "gzip", "lzo"};

std::string Stored(int row, size_t size) {
  std::mt19937 gen(1);
  std::string input(size, '\0');
  for (char& c : input) c = static_cast<char>(gen());
  util::StoredFormCodec codec;
  StoredFormCodecForName(kNames[row], &codec);
  std::string stored;
  util::EncodeStoredForm(codec, input.data(), input.size(), &stored);
  return stored;
}

void BM_CodecUncompress(benchmark::State& state) {
  std::unique_ptr<util::Compression> codec(
      util::Compression::GetCompressionAlgorithm(kNames[state.range(0)]));
  const std::string stored = Stored(state.range(0), state.range(1));
  std::string out;
  for (auto _ : state) {
    codec->Uncompress(stored, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(kNames[state.range(0)]);
  state.SetBytesProcessed(state.iterations() * state.range(1));
}

// Argument 2: 1 checks the zlib and gzip streams' own checksums.
void BM_StoredFormView(benchmark::State& state) {
  util::StoredFormCodec codec;
  StoredFormCodecForName(kNames[state.range(0)], &codec);
  const std::string stored = Stored(state.range(0), state.range(1));
  std::string scratch;
  base::StringPiece view;
  for (auto _ : state) {
    StoredFormView(codec, stored.data(), stored.size(), state.range(2) != 0, &scratch, &view);
    benchmark::DoNotOptimize(view.data());
  }
  state.SetLabel(kNames[state.range(0)]);
  state.SetBytesProcessed(state.iterations() * state.range(1));
}

void Codecs(benchmark::internal::Benchmark* b) {
  for (int row = 0; row < 4; ++row) b->Args({row, 65536 + 200});
}

void ViewArgs(benchmark::internal::Benchmark* b) {
  for (int row = 0; row < 4; ++row) {
    for (int verify : {0, 1}) b->Args({row, 65536 + 200, verify});
  }
}

BENCHMARK(BM_CodecUncompress)->Apply(Codecs);
BENCHMARK(BM_StoredFormView)->Apply(ViewArgs);

// Argument 0: 1 probes keys that were added, 0 absent ones.
void BM_KeyFilterProbe(benchmark::State& state) {
  file::sstable::KeyFilterBuilder builder;
  for (int i = 0; i < 1000000; ++i) builder.AddKey("user:" + std::to_string(i));
  file::sstable::KeyFilter filter;
  std::string error;
  filter.Parse(builder.Finish(), &error);
  std::vector<std::string> probes;
  std::mt19937 gen(2);
  for (int i = 0; i < 4096; ++i) {
    probes.push_back((state.range(0) ? "user:" : "none:") + std::to_string(gen() % 1000000));
  }
  size_t i = 0;
  int64_t positives = 0;
  for (auto _ : state) {
    positives += filter.MayContain(probes[i++ & 4095]);
  }
  benchmark::DoNotOptimize(positives);
  state.counters["positive"] =
      benchmark::Counter(static_cast<double>(positives) / state.iterations());
}

BENCHMARK(BM_KeyFilterProbe)->Arg(0)->Arg(1);

}  // namespace
