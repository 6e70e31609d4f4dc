// Lookups and full scans through a merged table of 16 tables of 100k entries
// each, next to one table holding the same 1.6M entries, so that the cost
// of merging shows as entries/s (scans) and lookups/s.
//   merged_sstable_benchmark [--benchmark_filter=...]
//       [--benchmark_repetitions=3 --benchmark_enable_random_interleaving=true]
//
// Keys are the 16-digit hexadecimal text of 0 .. 1.6M-1, so "DocIDSharding"
// over 16 shards gives each table exactly 100k of them, interleaved in key
// order: a scan really merges. The 16 tables exist twice: as one shard set
// (a lookup reads one table) and as plain tables (a lookup asks all 16).
// Snappy blocks of ~4 KB, values of 100 bytes.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/logging.h"
#include "bench/scratch_dir.h"
#include "benchmark/benchmark.h"
#include "file/sstable/internal/merged_sstable.h"
#include "file/sstable/public/compression_codec.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"
#include "file/sstable/public/types.h"

namespace {

const int kTables = 16;
const int kEntriesPerTable = 100000;
const int kEntries = kTables * kEntriesPerTable;
const int kBlockBytes = 4096;

std::string Key(int i) { return base::FingerprintToString(static_cast<uint64_t>(i)); }

std::unique_ptr<file::SSTableBuilder> NewBuilder(const std::string& path) {
  file::SSTableBuildOption option;
  option.SetPath(path);
  option.SetBlockSize(kBlockBytes);
  option.SetCompressionCodec(file::Compression_Codec::kSnappy);
  return std::unique_ptr<file::SSTableBuilder>(new file::UnsortedSSTableBuilder(option));
}

struct Files {
  std::string single;
  std::vector<std::string> shards;
  std::vector<std::string> plain;
};

// Writes every table once per process with the streaming builder (keys come
// in ascending order).
const Files& TableFiles() {
  static const Files* files = [] {
    const std::string& dir = ScratchDir("sstable_merged_bench");
    Files* f = new Files;
    f->single = dir + "/single.sst";
    std::unique_ptr<file::SSTableBuilder> single = NewBuilder(f->single);
    std::vector<std::unique_ptr<file::SSTableBuilder> > shards, plain;
    for (int t = 0; t < kTables; ++t) {
      char name[64];
      snprintf(name, sizeof(name), "/set-%05d-of-%05d", t, kTables);
      f->shards.push_back(dir + name);
      shards.push_back(NewBuilder(f->shards.back()));
      shards.back()->AddMetaData(file::sstable::kSSTableSetID, "1");
      shards.back()->AddMetaData(file::sstable::kShardPolicy, "DocIDSharding");
      shards.back()->AddMetaData(file::sstable::kShardTotalNum, std::to_string(kTables));
      shards.back()->AddMetaData(file::sstable::kShardID, std::to_string(t));
      f->plain.push_back(dir + "/plain-" + std::to_string(t));
      plain.push_back(NewBuilder(f->plain.back()));
    }
    const std::string value(100, 'v');
    for (int i = 0; i < kEntries; ++i) {
      const std::string key = Key(i);
      if (!single->Add(key, value) || !shards[i % kTables]->Add(key, value) ||
          !plain[i % kTables]->Add(key, value)) {
        abort();
      }
    }
    if (!single->Flush()) abort();
    for (int t = 0; t < kTables; ++t) {
      if (!shards[t]->Flush() || !plain[t]->Flush()) abort();
    }
    return f;
  }();
  return *files;
}

enum Layout { kSingle = 0, kShardSet = 1, kPlainTables = 2 };

std::unique_ptr<file::SSTable> OpenLayout(int layout) {
  const Files& files = TableFiles();
  if (layout == kSingle) {
    return std::unique_ptr<file::SSTable>(file::SSTable::Open(files.single, file::SSTable::ON_DISK));
  }
  std::unique_ptr<file::MergedSSTable> merged(new file::MergedSSTable);
  // Plain tables warn about their missing policy once at load and on every
  // lookup; only ERROR records are written here.
  logging::SetMinLogLevel(logging::LOG_ERROR);
  if (!merged->Open(layout == kShardSet ? files.shards : files.plain, file::SSTable::ON_DISK,
                    false)) {
    return std::unique_ptr<file::SSTable>();
  }
  return std::unique_ptr<file::SSTable>(merged.release());
}

const char* LayoutName(int layout) {
  return layout == kSingle ? "single" : layout == kShardSet ? "shard_set" : "plain_tables";
}

// Lookups of existing keys striding over all 1.6M entries (~45k blocks, far
// more than any block cache here holds).
void BM_Lookup(benchmark::State& state) {
  std::unique_ptr<file::SSTable> table = OpenLayout(static_cast<int>(state.range(0)));
  if (!table) abort();
  state.SetLabel(LayoutName(static_cast<int>(state.range(0))));
  std::string value;
  int i = 0;
  int64_t found = 0;
  for (auto _ : state) {
    found += table->Lookup(Key(i), &value);
    i = (i + 7919) % kEntries;
  }
  if (found != state.iterations()) abort();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Lookup)->Arg(kSingle)->Arg(kShardSet)->Arg(kPlainTables);

// A full forward scan; items are entries.
void BM_Scan(benchmark::State& state) {
  std::unique_ptr<file::SSTable> table = OpenLayout(static_cast<int>(state.range(0)));
  if (!table) abort();
  state.SetLabel(LayoutName(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    std::unique_ptr<file::SSTable::Iterator> it(table->NewIterator());
    int n = 0;
    for (; !it->done(); it->Next()) ++n;
    if (n != kEntries) abort();
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_Scan)->Arg(kSingle)->Arg(kShardSet)->Unit(benchmark::kMillisecond);

// A full reverse scan.
void BM_ReverseScan(benchmark::State& state) {
  std::unique_ptr<file::SSTable> table = OpenLayout(static_cast<int>(state.range(0)));
  if (!table) abort();
  state.SetLabel(LayoutName(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    std::unique_ptr<file::SSTable::Iterator> it(table->NewReverseIterator());
    int n = 0;
    for (; !it->done(); it->Next()) ++n;
    if (n != kEntries) abort();
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ReverseScan)->Arg(kSingle)->Arg(kShardSet)->Unit(benchmark::kMillisecond);

}  // namespace
