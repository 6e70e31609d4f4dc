// Cost of building and decoding one data block, per codec.
#include <stdint.h>

#include <iterator>
#include <string>

#include "benchmark/benchmark.h"
#include "file/sstable/internal/sstable_internal.h"

namespace {

using file::Compression_Codec;
using file::sstable::DataBlock;

// Benchmark argument 0 is a position in this array, so reordering it changes which codec a run's
// number stands for.
const Compression_Codec::CompressionCodec kCodecs[] = {
    Compression_Codec::kUnCompress, Compression_Codec::kLzo,
    Compression_Codec::kZlib, Compression_Codec::kGzip,
    Compression_Codec::kSnappy};
const int kCodecCount = static_cast<int>(std::size(kCodecs));

// A 64 KiB block of entries with 16-byte keys and |value_size|-byte values.
void Fill(DataBlock* block, int value_size) {
  // The size is tested before an entry is added, so the block may end slightly past 64 KiB. A
  // block that is already full gets nothing.
  for (int i = 0; block->GetUncompressedBufferSize() < (64 << 10); ++i) {
    // The offset keeps the number at 12 digits, which with "key:" makes 16 bytes and keeps the
    // keys in ascending order.
    std::string key = "key:" + std::to_string(100000000000LL + i);
    std::string value = key;
    // A 16-byte value stays equal to its key; a 100-byte one is the key followed by 84 copies of
    // one letter, which favours the compressing codecs.
    value.resize(value_size, static_cast<char>('a' + i % 26));
    block->AddItem(key, value);
  }
}

void BM_DataBlockBuild(benchmark::State& state) {
  DataBlock block(kCodecs[state.range(0)]);
  int64_t bytes = 0;
  for (auto _ : state) {
    // Fill stops at a size limit, so the previous iteration's entries must go first or there would
    // be nothing new to build.
    block.ClearItems();
    Fill(&block, state.range(1));
    std::string stored;
    block.Serialize(&stored);
    bytes += block.GetUncompressedBufferSize();
    benchmark::DoNotOptimize(stored.data());
  }
  state.SetBytesProcessed(bytes);
}

void BM_DataBlockDecode(benchmark::State& state) {
  DataBlock writer(kCodecs[state.range(0)]);
  Fill(&writer, state.range(1));
  const std::string stored = writer.ToString();
  for (auto _ : state) {
    // A fresh reader is made per iteration, so its construction is part of the decode time;
    // BM_DataBlockCreate measures that part alone.
    DataBlock reader(kCodecs[state.range(0)]);
    if (!reader.FromString(stored)) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(reader.GetDataItemSize());
  }
  state.SetBytesProcessed(state.iterations() *
                          writer.GetUncompressedBufferSize());
}

void BlockArgs(benchmark::internal::Benchmark* b) {
  for (int codec = 0; codec < kCodecCount; ++codec) {
    for (int value_size : {16, 100, 1000}) b->Args({codec, value_size});
  }
}

BENCHMARK(BM_DataBlockBuild)->Apply(BlockArgs);
BENCHMARK(BM_DataBlockDecode)->Apply(BlockArgs);

// Creating a block creates its codec object, scratch buffers included; the
// on-disk reader does this once per block it reads.
void BM_DataBlockCreate(benchmark::State& state) {
  for (auto _ : state) {
    DataBlock block(kCodecs[state.range(0)]);
    benchmark::DoNotOptimize(&block);
  }
}

// DenseRange includes both ends, hence the - 1 to stay inside kCodecs.
BENCHMARK(BM_DataBlockCreate)->DenseRange(0, kCodecCount - 1);

}  // namespace
