// Lookups and scans on one table file of 100k entries in ~4 KB blocks.
//   sstable_read_benchmark [--benchmark_filter=...]
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/sstable.h"

namespace {

// Measures point lookups and full scans in both directions over one generated table. The first
// benchmark to call TablePath builds the file, and later ones open the same file, so they all read
// identical data. Each benchmark opens its table before the timed loop and keeps it open across
// iterations, so blocks cached by one iteration can serve the next.
const int kEntries = 100000;
const int kBlockBytes = 4096;

std::string Key(int i) {
  char key[32];
  // Zero padding makes string order match numeric order, so TablePath can add keys by rising i
  // without sorting. Key(3) is "user0000000021".
  snprintf(key, sizeof(key), "user%010d", i * 7);
  return key;
}

char g_dir[] = "/tmp/sstable_bench.XXXXXX";

void RemoveDir() {
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
}

// Writes the table once per process, straight from the format records.
const std::string& TablePath() {
  static const std::string* path = [] {
    using namespace file::sstable;
    if (mkdtemp(g_dir) == NULL) abort();
    // Registered after mkdtemp has filled in g_dir, so RemoveDir deletes the real directory at
    // exit.
    atexit(RemoveDir);
    std::string* p = new std::string(std::string(g_dir) + "/bench.sst");
    DataBlock block(file::Compression_Codec::kSnappy);
    DataIndex index;
    std::string out, first_key;
    int32_t blocks = 0;
    const std::string value(100, 'v');
    for (int i = 0; i < kEntries; ++i) {
      // An empty buffer marks the start of a block, so its first key is noted before AddItem makes
      // the buffer non-empty.
      if (block.GetUncompressedBufferSize() == 0) first_key = Key(i);
      block.AddItem(Key(i), value);
      // A block closes on the entry that brings it to 4096 bytes or more; the last entry also
      // closes a partly filled one.
      if (block.GetUncompressedBufferSize() >= kBlockBytes || i == kEntries - 1) {
        std::string stored;
        if (!block.Serialize(&stored)) abort();
        // Must run before ClearItems, while the uncompressed size is still there to read. No
        // offset is passed, so calls follow the order of blocks in the file.
        index.AddDataBlockInfo(stored.size(), block.GetUncompressedBufferSize(), first_key);
        out += stored;
        block.ClearItems();
        ++blocks;
      }
    }
    FileInfo info;
    info.set_last_key(Key(kEntries - 1));
    FileTrailer trailer;
    // Each offset is the length of out just before its section is appended, so these pairs of
    // lines must stay in order.
    trailer.set_file_info_offset(out.size());
    out += info.ToString();
    trailer.set_data_index_offset(out.size());
    out += index.ToString();
    trailer.set_data_index_count(blocks);
    trailer.set_entry_count(kEntries);
    trailer.set_compression_codec(file::Compression_Codec::kSnappy);
    out += trailer.ToString();
    FILE* f = fopen(p->c_str(), "wb");
    if (f == NULL || fwrite(out.data(), 1, out.size(), f) != out.size()) abort();
    fclose(f);
    return p;
  }();
  return *path;
}

// Lookups striding over the first range(1) keys: 2000 keys lie in ~60
// blocks, which the default cache of 128 blocks holds; 20000 keys lie in
// ~600 blocks, so most on-disk lookups read and decode a block.
void BM_Lookup(benchmark::State& state) {
  std::unique_ptr<file::SSTable> table(
      file::SSTable::Open(TablePath(), static_cast<file::SSTable::Type>(state.range(0))));
  if (!table) abort();
  const int range = static_cast<int>(state.range(1));
  std::string value;
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table->Lookup(Key(i), &value));
    // 7919 shares no factor with 2000 or 20000, so every key in the range comes up once before any
    // repeats. For 20000, i runs 0, 7919, 15838, 3757.
    i = (i + 7919) % range;
  }
}
BENCHMARK(BM_Lookup)
    ->Args({file::SSTable::ON_DISK, 2000})
    ->Args({file::SSTable::ON_DISK, 20000})
    ->Args({file::SSTable::IN_MEMORY, 20000});

void BM_ForwardScan(benchmark::State& state) {
  std::unique_ptr<file::SSTable> table(
      file::SSTable::Open(TablePath(), static_cast<file::SSTable::Type>(state.range(0))));
  if (!table) abort();
  for (auto _ : state) {
    std::unique_ptr<file::SSTable::Iterator> it(table->NewIterator());
    int n = 0;
    // Reads neither key nor value, so this times stepping alone.
    for (; !it->done(); it->Next()) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ForwardScan)->Arg(file::SSTable::ON_DISK)->Arg(file::SSTable::IN_MEMORY);

void BM_ReverseScan(benchmark::State& state) {
  std::unique_ptr<file::SSTable> table(file::SSTable::Open(TablePath(), file::SSTable::ON_DISK));
  if (!table) abort();
  for (auto _ : state) {
    // The reverse iterator also advances with Next until done.
    std::unique_ptr<file::SSTable::Iterator> it(table->NewReverseIterator());
    int n = 0;
    for (; !it->done(); it->Next()) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ReverseScan);

}  // namespace
