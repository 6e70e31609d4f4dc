// Reading one table of 1M pairs (16-byte keys, 100-byte values) with this
// library and, when they were found at configure time, with LevelDB's,
// RocksDB's and mtbl's table readers on tables they built from the same
// pairs, in one process with every cell's repetitions interleaved at random
// (each repetition runs every contestant once). The program ends with tables
// of medians and of ratios to the best peer (the best peer's time over ours:
// above 1 means ours is faster), our key filter's false-positive rate on
// the absent keys, file sizes, and the machine's load before and after.
//
// Values come in two sets: "comp", 50 random bytes twice, which Snappy
// halves as it does a database benchmark's values, and "incomp", 100 random
// bytes. Tables: 4 KiB and 64 KiB blocks, uncompressed and Snappy. Cells:
// lookups of stored keys without a block cache and with a warm one (every
// block cached beforehand), absent keys with and without a cache, full
// scans reading entries as views with a warm cache and without one, lookups
// from 1, 2, 4 and 8 threads (no more than the processors this process may
// use) on one shared table with and without a cache, opening, and this
// library's in-memory table.
//
// The peers are set up as a careful user would: the same block size and
// codec, no checksum verification on reads (ours are built without
// checksums), one iterator per thread sought for each lookup (their fastest
// public point lookup on a single table). "No cache": LevelDB's table gets
// no block cache, RocksDB's no_block_cache is set; mtbl has no block cache
// (it reads through a memory map), so its one reader serves both kinds of
// cell. LevelDB's default environment also maps its table files, so its
// uncompressed blocks are used where they lie: the "ours_mmap" cells are
// the like-for-like reading. Peers with a Bloom filter at 10 bits per key answer the absent-key
// cells through the only public lookup that consults it: LevelDB a database
// holding the pairs compacted into one table file (DB::Get; its block cache
// holds nothing, or everything), RocksDB a table with the filter and a
// prefix extractor spanning the whole key, so that its iterator's Seek asks
// the filter. This library's table with a key filter races them when the
// build option for it exists.
//
// Times are the thread's CPU time (kernel time included, so reads from the
// page cache count), which waiting for a busy machine's processors does not
// inflate; the thread cells ("threads_") use wall time, since a thread
// waiting on a lock uses none.
//   taskset -c 2-9 sstable_read_peers_benchmark --benchmark_repetitions=3
//       [--entries=N] [--benchmark_filter=REGEX] [--benchmark_min_time=S]
// --entries sets the pairs per table (default 1000000) for a quicker run.
// Tables are built once per process, outside every measurement, in $TMPDIR
// (or /tmp), and only for the cells that run; the "10x" open cells build
// tables of ten times the entries.
#include <malloc.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/flags.h"
#include "base/string_piece.h"
#include "bench/load_average.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "file/sstable/public/compression_codec.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"

#ifdef SSTABLE_HAVE_LEVELDB
#include "leveldb/cache.h"
#include "leveldb/db.h"
#include "leveldb/env.h"
#include "leveldb/filter_policy.h"
#include "leveldb/iterator.h"
#include "leveldb/options.h"
#include "leveldb/table.h"
#include "leveldb/table_builder.h"
#include "leveldb/write_batch.h"
#endif
#ifdef SSTABLE_HAVE_ROCKSDB
#include "rocksdb/cache.h"
#include "rocksdb/filter_policy.h"
#include "rocksdb/iterator.h"
#include "rocksdb/options.h"
#include "rocksdb/slice_transform.h"
#include "rocksdb/sst_file_reader.h"
#include "rocksdb/sst_file_writer.h"
#include "rocksdb/table.h"
#endif
#ifdef SSTABLE_HAVE_MTBL
#include <mtbl.h>
#endif

DECLARE_int32(on_disk_sstable_block_cache);
DECLARE_bool(on_disk_sstable_mmap);

namespace {

const int kKeySize = 16;
const int kValueSize = 100;
const int kFilterBitsPerKey = 10;

int g_entries = 1000000;

// Lazily built tables and readers are shared by the threads of a cell.
std::recursive_mutex g_setup;

// This library's key filter, when the build option exists.
template <typename Option, typename = void>
struct HasKeyFilter : std::false_type {};
template <typename Option>
struct HasKeyFilter<
    Option, std::void_t<decltype(std::declval<Option&>().SetKeyFilterBitsPerKey(10))> >
    : std::true_type {};

constexpr bool kOursHaveFilter = HasKeyFilter<file::SSTableBuildOption>::value;

template <typename Option>
void SetKeyFilter(Option* option, int bits) {
  if constexpr (HasKeyFilter<Option>::value) option->SetKeyFilterBitsPerKey(bits);
}

// Stored keys are the even numbers "key-%012d"; the odd ones between them
// are absent.
std::string Key(int64_t n) {
  char key[32];
  snprintf(key, sizeof(key), "key-%012lld", static_cast<long long>(n));
  return std::string(key, kKeySize);
}

uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

enum ValueSet { kCompressible, kIncompressible };

// The same value for the same entry in every table. Compressible values
// repeat their random first half, so Snappy stores about half of them.
std::string Value(ValueSet set, int64_t i) {
  std::string value(kValueSize, '\0');
  const size_t random = set == kCompressible ? kValueSize / 2 : kValueSize;
  for (size_t j = 0; j < random; j += 8) {
    const uint64_t r = Mix(static_cast<uint64_t>(i) * 16 + j / 8);
    memcpy(&value[j], &r, std::min<size_t>(8, random - j));
  }
  for (size_t j = random; j < value.size(); ++j) value[j] = value[j - random];
  return value;
}

struct Config {
  ValueSet values;
  int block_size;
  bool snappy;
  int scale;  // entries are |scale| times g_entries

  int64_t entries() const { return int64_t{g_entries} * scale; }

  std::string Name() const {
    return std::string(values == kCompressible ? "comp" : "incomp") + "/" +
           (block_size == 4096 ? "4KiB" : "64KiB") + "/" + (snappy ? "snappy" : "none") +
           (scale == 1 ? "" : "/" + std::to_string(scale) + "x");
  }
};

const Config kConfigs[] = {
    {kCompressible, 4096, false, 1},    {kCompressible, 4096, true, 1},
    {kCompressible, 65536, false, 1},   {kCompressible, 65536, true, 1},
    {kIncompressible, 4096, false, 1},  {kIncompressible, 4096, true, 1},
    {kIncompressible, 65536, false, 1}, {kIncompressible, 65536, true, 1}};
const Config kThreadConfigs[] = {{kCompressible, 4096, false, 1},
                                 {kCompressible, 4096, true, 1},
                                 {kCompressible, 65536, false, 1},
                                 {kCompressible, 65536, true, 1}};
const Config kOpenConfigs[] = {{kCompressible, 4096, false, 1},
                               {kCompressible, 4096, true, 1},
                               {kCompressible, 4096, false, 10},
                               {kCompressible, 4096, true, 10}};

char g_dir[] = "/tmp/sstable_read_peers.XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";

void RemoveDir() {
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
}

// Every table (or database directory) built, by contestant and config
// name, for the file sizes.
std::map<std::string, std::map<std::string, std::string> >& BuiltFiles() {
  static auto* files = new std::map<std::string, std::map<std::string, std::string> >;
  return *files;
}

std::string TablePath(const std::string& who, const Config& config) {
  std::lock_guard<std::recursive_mutex> lock(g_setup);
  static bool made = false;
  if (!made) {
    const char* tmp = getenv("TMPDIR");
    snprintf(g_dir, sizeof(g_dir), "%s/sstable_read_peers.XXXXXX",
             tmp != NULL && tmp[0] != '\0' ? tmp : "/tmp");
    if (mkdtemp(g_dir) == NULL) abort();
    atexit(RemoveDir);
    made = true;
  }
  std::string name = who + "-" + config.Name();
  std::replace(name.begin(), name.end(), '/', '-');
  const std::string path = std::string(g_dir) + "/" + name;
  BuiltFiles()[who][config.Name()] = path;
  return path;
}

// Keys in a fixed random order: stored ones, and absent ones.
const std::vector<std::string>& ShuffledKeys(bool stored) {
  std::lock_guard<std::recursive_mutex> lock(g_setup);
  static std::vector<std::string>* keys[2] = {NULL, NULL};
  std::vector<std::string>*& out = keys[stored ? 1 : 0];
  if (out == NULL) {
    out = new std::vector<std::string>;
    out->reserve(g_entries);
    for (int i = 0; i < g_entries; ++i) out->push_back(Key(2 * int64_t{i} + (stored ? 0 : 1)));
    uint32_t x = stored ? 777 : 999;
    for (size_t i = out->size(); i > 1; --i) {
      x = x * 1103515245u + 12345u;
      std::swap((*out)[i - 1], (*out)[(x >> 8) % i]);
    }
  }
  return *out;
}

// A walk reads a byte of each key and value, as any consumer would.
struct ScanResult {
  int64_t entries = 0;
  int64_t checksum = 0;
};

// ---- this library

// Builds this library's table for |config| once per process, with a key
// filter when |filter|, with a checksum section when |checksum|.
const std::string& OurTable(const Config& config, bool filter, bool checksum = false) {
  std::lock_guard<std::recursive_mutex> lock(g_setup);
  static std::map<std::string, std::string> built;
  std::string& path =
      built[config.Name() + (filter ? "+filter" : "") + (checksum ? "+checksum" : "")];
  if (path.empty()) {
    path = TablePath(filter ? "ours_filter" : checksum ? "ours_checksum" : "ours", config);
    file::SSTableBuildOption option;
    option.SetPath(path);
    option.SetBlockSize(config.block_size);
    option.SetCompressionCodec(config.snappy ? file::Compression_Codec::kSnappy
                                             : file::Compression_Codec::kUnCompress);
    if (filter) SetKeyFilter(&option, kFilterBitsPerKey);
    option.SetChecksum(checksum);
    // The read aids the tool writes by default: lookups walk at most 16
    // entries (an uncompressed table reads only that slice), and blocks
    // snappy cannot shrink are kept in its stored form.
    option.SetEntryIndexInterval(16);
    option.SetStoredFormBlocks(true);
    file::UnsortedSSTableBuilder builder(option);
    for (int64_t i = 0; i < config.entries(); ++i) {
      if (!builder.Add(Key(2 * i), Value(config.values, i))) abort();
    }
    if (!builder.Flush()) abort();
  }
  return path;
}

ScanResult ScanOurs(const file::SSTable& table) {
  ScanResult result;
  std::unique_ptr<file::SSTable::Iterator> it(table.NewIterator());
  for (; !it->done(); it->Next()) {
    const base::StringPiece key = it->key_view();
    const base::StringPiece value = it->value_view();
    result.checksum += key[kKeySize - 1] + value[0] + key.size() + value.size();
    ++result.entries;
  }
  return result;
}

// Tables of this library, opened once per process: on disk without a
// block cache, on disk with a cache that holds every block (read once
// before any measurement), in memory, and on disk without a cache with its
// blocks read through a memory map.
enum OurKind { kNoCache = 0, kWarm = 1, kInMemory = 2, kNoCacheMapped = 3 };

file::SSTable* OurReader(const Config& config, OurKind kind, bool filter = false) {
  std::lock_guard<std::recursive_mutex> lock(g_setup);
  static std::map<std::string, file::SSTable*> open;
  file::SSTable*& table =
      open[config.Name() + "/" + std::to_string(kind) + (filter ? "+filter" : "")];
  if (table == NULL) {
    const std::string& path = OurTable(config, filter);
    base::FlagSaver saver;
    FLAGS_on_disk_sstable_block_cache = kind == kNoCache || kind == kNoCacheMapped ? 0 : 1 << 30;
    FLAGS_on_disk_sstable_mmap = kind == kNoCacheMapped;
    table = file::SSTable::Open(path, kind == kInMemory ? file::SSTable::IN_MEMORY
                                                         : file::SSTable::ON_DISK);
    if (table == NULL) abort();
    if (kind == kWarm && ScanOurs(*table).entries != config.entries()) abort();
  }
  return table;
}

// A lookup function for one thread: (key, value) -> found.
auto OurLookup(const Config& config, OurKind kind, bool filter = false) {
  return [config, kind, filter]() {
    const file::SSTable* table = OurReader(config, kind, filter);
    return [table](const std::string& key, std::string* value) {
      return table->Lookup(key, value);
    };
  };
}

// ---- LevelDB

#ifdef SSTABLE_HAVE_LEVELDB

leveldb::Options LevelDBOptions(const Config& config) {
  leveldb::Options options;
  options.block_size = config.block_size;
  options.compression = config.snappy ? leveldb::kSnappyCompression : leveldb::kNoCompression;
  return options;
}

const std::string& LevelDBTable(const Config& config) {
  std::lock_guard<std::recursive_mutex> lock(g_setup);
  static std::map<std::string, std::string> built;
  std::string& path = built[config.Name()];
  if (path.empty()) {
    path = TablePath("leveldb", config);
    leveldb::WritableFile* file = NULL;
    if (!leveldb::Env::Default()->NewWritableFile(path, &file).ok()) abort();
    {
      leveldb::TableBuilder builder(LevelDBOptions(config), file);
      for (int64_t i = 0; i < config.entries(); ++i) {
        builder.Add(Key(2 * i), Value(config.values, i));
      }
      if (!builder.Finish().ok()) abort();
    }
    if (!file->Sync().ok() || !file->Close().ok()) abort();
    delete file;
  }
  return path;
}

// A LevelDB table with the file it reads and its own block cache (none for
// a cold reader).
struct LevelDBReader {
  leveldb::RandomAccessFile* file = NULL;
  leveldb::Cache* cache = NULL;
  leveldb::Table* table = NULL;
};

bool OpenLevelDB(const std::string& path, leveldb::Cache* cache, LevelDBReader* reader) {
  uint64_t size = 0;
  if (!leveldb::Env::Default()->GetFileSize(path, &size).ok() ||
      !leveldb::Env::Default()->NewRandomAccessFile(path, &reader->file).ok()) {
    return false;
  }
  leveldb::Options options;
  options.block_cache = cache;
  reader->cache = cache;
  return leveldb::Table::Open(options, reader->file, size, &reader->table).ok();
}

void CloseLevelDB(LevelDBReader* reader) {
  delete reader->table;
  delete reader->file;
  *reader = LevelDBReader();
}

ScanResult ScanLevelDB(leveldb::Iterator* it) {
  ScanResult result;
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    const leveldb::Slice key = it->key();
    const leveldb::Slice value = it->value();
    result.checksum += key[kKeySize - 1] + value[0] + key.size() + value.size();
    ++result.entries;
  }
  return result;
}

ScanResult ScanLevelDB(const leveldb::Table& table) {
  std::unique_ptr<leveldb::Iterator> it(table.NewIterator(leveldb::ReadOptions()));
  return ScanLevelDB(it.get());
}

const leveldb::Table* LevelDB(const Config& config, bool warm) {
  std::lock_guard<std::recursive_mutex> lock(g_setup);
  static std::map<std::pair<std::string, bool>, LevelDBReader> open;
  LevelDBReader& reader = open[std::make_pair(config.Name(), warm)];
  if (reader.table == NULL) {
    // Capacity in bytes, far above the table's size.
    if (!OpenLevelDB(LevelDBTable(config), warm ? leveldb::NewLRUCache(size_t{4} << 30) : NULL,
                     &reader)) {
      abort();
    }
    if (warm && ScanLevelDB(*reader.table).entries != config.entries()) abort();
  }
  return reader.table;
}

auto LevelDBLookup(const Config& config, bool warm) {
  return [config, warm]() {
    std::shared_ptr<leveldb::Iterator> it(LevelDB(config, warm)->NewIterator(leveldb::ReadOptions()));
    return [it](const std::string& key, std::string* value) {
      it->Seek(key);
      if (!it->Valid() || it->key() != leveldb::Slice(key)) return false;
      value->assign(it->value().data(), it->value().size());
      return true;
    };
  };
}

// The pairs in a LevelDB database with a Bloom filter, compacted into one
// table file: a table's filter is consulted only by the database's Get.
// Built once, then copied, since a process opens a database only once.
const std::string& LevelDBBloomDir(const Config& config) {
  std::lock_guard<std::recursive_mutex> lock(g_setup);
  static std::map<std::string, std::string> built;
  std::string& path = built[config.Name()];
  if (path.empty()) {
    path = TablePath("leveldb_bloom", config);
    leveldb::Options options = LevelDBOptions(config);
    options.create_if_missing = true;
    options.filter_policy = leveldb::NewBloomFilterPolicy(kFilterBitsPerKey);
    // One memtable flushed once: flushes of sorted input land side by side
    // in a deeper level, where compacting the range leaves them.
    options.write_buffer_size = size_t{1} << 30;
    options.max_file_size = size_t{1} << 30;
    leveldb::DB* db = NULL;
    if (!leveldb::DB::Open(options, path, &db).ok()) abort();
    leveldb::WriteBatch batch;
    for (int64_t i = 0; i < config.entries(); ++i) {
      batch.Put(Key(2 * i), Value(config.values, i));
      if (i % 1000 == 999 || i + 1 == config.entries()) {
        if (!db->Write(leveldb::WriteOptions(), &batch).ok()) abort();
        batch.Clear();
      }
    }
    db->CompactRange(NULL, NULL);
    delete db;
    delete options.filter_policy;
    // More than one table file would make each Get look in several.
    int tables = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      tables += entry.path().extension() == ".ldb";
    }
    if (tables != 1) fprintf(stderr, "%s: %d table files after compaction\n", path.c_str(), tables);
  }
  return path;
}

leveldb::DB* LevelDBBloom(const Config& config, bool warm) {
  std::lock_guard<std::recursive_mutex> lock(g_setup);
  static std::map<std::pair<std::string, bool>, leveldb::DB*> open;
  leveldb::DB*& db = open[std::make_pair(config.Name(), warm)];
  if (db == NULL) {
    const std::string copy = LevelDBBloomDir(config) + (warm ? "-warm" : "-cold");
    std::filesystem::copy(LevelDBBloomDir(config), copy, std::filesystem::copy_options::recursive);
    leveldb::Options options = LevelDBOptions(config);
    options.filter_policy = leveldb::NewBloomFilterPolicy(kFilterBitsPerKey);
    // A cache of capacity 0 keeps nothing.
    options.block_cache = leveldb::NewLRUCache(warm ? size_t{4} << 30 : 0);
    if (!leveldb::DB::Open(options, copy, &db).ok()) abort();
    if (warm) {
      std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
      if (ScanLevelDB(it.get()).entries != config.entries()) abort();
    }
  }
  return db;
}

auto LevelDBBloomLookup(const Config& config, bool warm) {
  return [config, warm]() {
    leveldb::DB* db = LevelDBBloom(config, warm);
    leveldb::ReadOptions options;
    options.fill_cache = warm;
    return [db, options](const std::string& key, std::string* value) {
      return db->Get(options, key, value).ok();
    };
  };
}

#endif  // SSTABLE_HAVE_LEVELDB

// ---- RocksDB

#ifdef SSTABLE_HAVE_ROCKSDB

// With |bloom|, a Bloom filter and a prefix extractor spanning the whole
// key, so that a Seek asks the filter.
rocksdb::Options RocksDBOptions(const Config& config, bool bloom,
                                const std::shared_ptr<rocksdb::Cache>& cache) {
  rocksdb::Options options;
  options.compression = config.snappy ? rocksdb::kSnappyCompression : rocksdb::kNoCompression;
  rocksdb::BlockBasedTableOptions table_options;
  table_options.block_size = config.block_size;
  if (cache != nullptr) {
    table_options.block_cache = cache;
  } else {
    table_options.no_block_cache = true;
  }
  if (bloom) {
    table_options.filter_policy.reset(rocksdb::NewBloomFilterPolicy(kFilterBitsPerKey));
    options.prefix_extractor.reset(rocksdb::NewFixedPrefixTransform(kKeySize));
  }
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table_options));
  return options;
}

rocksdb::ReadOptions RocksDBReadOptions() {
  rocksdb::ReadOptions options;
  options.verify_checksums = false;
  return options;
}

const std::string& RocksDBTable(const Config& config, bool bloom) {
  std::lock_guard<std::recursive_mutex> lock(g_setup);
  static std::map<std::pair<std::string, bool>, std::string> built;
  std::string& path = built[std::make_pair(config.Name(), bloom)];
  if (path.empty()) {
    path = TablePath(bloom ? "rocksdb_bloom" : "rocksdb", config);
    rocksdb::SstFileWriter writer(rocksdb::EnvOptions(), RocksDBOptions(config, bloom, nullptr));
    if (!writer.Open(path).ok()) abort();
    for (int64_t i = 0; i < config.entries(); ++i) {
      if (!writer.Put(Key(2 * i), Value(config.values, i)).ok()) abort();
    }
    if (!writer.Finish().ok()) abort();
  }
  return path;
}

ScanResult ScanRocksDB(rocksdb::SstFileReader* reader) {
  ScanResult result;
  std::unique_ptr<rocksdb::Iterator> it(reader->NewIterator(RocksDBReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    const rocksdb::Slice key = it->key();
    const rocksdb::Slice value = it->value();
    result.checksum += key[kKeySize - 1] + value[0] + key.size() + value.size();
    ++result.entries;
  }
  if (!it->status().ok()) result.entries = -1;
  return result;
}

rocksdb::SstFileReader* RocksDB(const Config& config, bool warm, bool bloom = false) {
  std::lock_guard<std::recursive_mutex> lock(g_setup);
  static std::map<std::string, rocksdb::SstFileReader*> open;
  rocksdb::SstFileReader*& reader =
      open[config.Name() + (warm ? "/warm" : "/cold") + (bloom ? "/bloom" : "")];
  if (reader == NULL) {
    // Capacity in bytes, far above the table's size.
    reader = new rocksdb::SstFileReader(RocksDBOptions(
        config, bloom, warm ? rocksdb::NewLRUCache(size_t{4} << 30) : nullptr));
    if (!reader->Open(RocksDBTable(config, bloom)).ok()) abort();
    if (warm && ScanRocksDB(reader).entries != config.entries()) abort();
  }
  return reader;
}

auto RocksDBLookup(const Config& config, bool warm, bool bloom = false) {
  return [config, warm, bloom]() {
    std::shared_ptr<rocksdb::Iterator> it(
        RocksDB(config, warm, bloom)->NewIterator(RocksDBReadOptions()));
    return [it](const std::string& key, std::string* value) {
      it->Seek(key);
      if (!it->Valid() || it->key() != rocksdb::Slice(key)) return false;
      value->assign(it->value().data(), it->value().size());
      return true;
    };
  };
}

#endif  // SSTABLE_HAVE_ROCKSDB

// ---- mtbl

#ifdef SSTABLE_HAVE_MTBL

const std::string& MtblTable(const Config& config) {
  std::lock_guard<std::recursive_mutex> lock(g_setup);
  static std::map<std::string, std::string> built;
  std::string& path = built[config.Name()];
  if (path.empty()) {
    path = TablePath("mtbl", config);
    struct mtbl_writer_options* options = mtbl_writer_options_init();
    mtbl_writer_options_set_compression(
        options, config.snappy ? MTBL_COMPRESSION_SNAPPY : MTBL_COMPRESSION_NONE);
    mtbl_writer_options_set_block_size(options, config.block_size);
    struct mtbl_writer* writer = mtbl_writer_init(path.c_str(), options);
    mtbl_writer_options_destroy(&options);
    if (writer == NULL) abort();
    for (int64_t i = 0; i < config.entries(); ++i) {
      const std::string key = Key(2 * i);
      const std::string value = Value(config.values, i);
      if (mtbl_writer_add(writer, reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                          reinterpret_cast<const uint8_t*>(value.data()),
                          value.size()) != mtbl_res_success) {
        abort();
      }
    }
    // Destroying the writer writes the index and the trailer.
    mtbl_writer_destroy(&writer);
  }
  return path;
}

struct mtbl_reader* OpenMtbl(const std::string& path) {
  struct mtbl_reader_options* options = mtbl_reader_options_init();
  mtbl_reader_options_set_verify_checksums(options, false);
  struct mtbl_reader* reader = mtbl_reader_init(path.c_str(), options);
  mtbl_reader_options_destroy(&options);
  return reader;
}

const struct mtbl_source* Mtbl(const Config& config) {
  std::lock_guard<std::recursive_mutex> lock(g_setup);
  static std::map<std::string, struct mtbl_reader*> open;
  struct mtbl_reader*& reader = open[config.Name()];
  if (reader == NULL) {
    reader = OpenMtbl(MtblTable(config));
    if (reader == NULL) abort();
  }
  return mtbl_reader_source(reader);
}

ScanResult ScanMtbl(const struct mtbl_source* source) {
  ScanResult result;
  struct mtbl_iter* it = mtbl_source_iter(source);
  const uint8_t* key;
  const uint8_t* value;
  size_t key_size;
  size_t value_size;
  while (mtbl_iter_next(it, &key, &key_size, &value, &value_size) == mtbl_res_success) {
    result.checksum += key[kKeySize - 1] + value[0] + key_size + value_size;
    ++result.entries;
  }
  mtbl_iter_destroy(&it);
  return result;
}

auto MtblLookup(const Config& config) {
  return [config]() {
    std::shared_ptr<struct mtbl_iter> it(mtbl_source_iter(Mtbl(config)),
                                         [](struct mtbl_iter* i) { mtbl_iter_destroy(&i); });
    return [it](const std::string& key, std::string* value) {
      const uint8_t* k = reinterpret_cast<const uint8_t*>(key.data());
      const uint8_t* found_key;
      const uint8_t* found_value;
      size_t key_size;
      size_t value_size;
      if (mtbl_iter_seek(it.get(), k, key.size()) != mtbl_res_success ||
          mtbl_iter_next(it.get(), &found_key, &key_size, &found_value, &value_size) !=
              mtbl_res_success ||
          key_size != key.size() || memcmp(found_key, k, key_size) != 0) {
        return false;
      }
      value->assign(reinterpret_cast<const char*>(found_value), value_size);
      return true;
    };
  };
}

#endif  // SSTABLE_HAVE_MTBL

// ---- running cells

// Lookups in a fixed random order, each thread from its own starting point;
// every stored key must be found and no absent one. |make| returns the
// thread's lookup function; it is called before the timing starts.
template <typename MakeLookup>
void RunLookups(benchmark::State& state, bool stored, MakeLookup make) {
  auto lookup = make();
  const std::vector<std::string>& keys = ShuffledKeys(stored);
  std::string value;
  size_t i = keys.size() / state.threads() * state.thread_index();
  int64_t found = 0;
  for (auto _ : state) {
    found += lookup(keys[i], &value);
    if (++i == keys.size()) i = 0;
  }
  if (found != (stored ? state.iterations() : 0)) state.SkipWithError("wrong lookup results");
  state.SetItemsProcessed(state.iterations());
}

// Absent keys may pass a filter; the lookup must still say absent.
template <typename MakeLookup>
void RunAbsent(benchmark::State& state, MakeLookup make) {
  RunLookups(state, false, make);
}

template <typename ScanFn>
void RunScans(benchmark::State& state, int64_t entries, ScanFn scan) {
  for (auto _ : state) {
    const ScanResult result = scan();
    if (result.entries != entries) state.SkipWithError("wrong scan length");
    benchmark::DoNotOptimize(result.checksum);
  }
  state.SetItemsProcessed(state.iterations() * entries);
}

// Bytes the allocator hands out (mapped chunks included).
double AllocatedBytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks) + static_cast<double>(info.hblkhd);
}

// Processors this process may run on (taskset narrows them).
int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

std::vector<int> ThreadCounts() {
  const int usable = UsableProcessors();
  std::vector<int> counts;
  for (int n : {1, 2, 4, 8}) {
    if (n <= usable) counts.push_back(n);
  }
  if (usable < 8 && counts.back() != usable) counts.push_back(usable);
  return counts;
}

struct Cell {
  std::string name;
  std::function<void(benchmark::State&)> run;
  int threads;  // 0: one thread, timed by CPU time
};

// The contestants of a lookup cell: name and thread lookup maker.
struct Contestant {
  std::string name;
  std::function<void(benchmark::State&, bool stored)> run;
};

// Lookup contestants for |config|, warm (every block cached) or not.
std::vector<Contestant> LookupContestants(const Config& config, bool warm) {
  std::vector<Contestant> out;
  const OurKind kind = warm ? kWarm : kNoCache;
  out.push_back({"ours", [config, kind](benchmark::State& s, bool stored) {
                   RunLookups(s, stored, OurLookup(config, kind));
                 }});
#ifdef SSTABLE_HAVE_LEVELDB
  out.push_back({"leveldb", [config, warm](benchmark::State& s, bool stored) {
                   RunLookups(s, stored, LevelDBLookup(config, warm));
                 }});
#endif
#ifdef SSTABLE_HAVE_ROCKSDB
  out.push_back({"rocksdb", [config, warm](benchmark::State& s, bool stored) {
                   RunLookups(s, stored, RocksDBLookup(config, warm));
                 }});
#endif
#ifdef SSTABLE_HAVE_MTBL
  out.push_back({"mtbl", [config](benchmark::State& s, bool stored) {
                   RunLookups(s, stored, MtblLookup(config));
                 }});
#endif
  (void)warm;
  return out;
}

// Contestants for absent keys with a filter at the same bits per key.
std::vector<Contestant> FilterContestants(const Config& config, bool warm) {
  std::vector<Contestant> out;
  if (kOursHaveFilter) {
    const OurKind kind = warm ? kWarm : kNoCache;
    out.push_back({"ours_filter", [config, kind](benchmark::State& s, bool) {
                     RunAbsent(s, OurLookup(config, kind, true));
                   }});
  }
#ifdef SSTABLE_HAVE_LEVELDB
  out.push_back({"leveldb_bloom", [config, warm](benchmark::State& s, bool) {
                   RunAbsent(s, LevelDBBloomLookup(config, warm));
                 }});
#endif
#ifdef SSTABLE_HAVE_ROCKSDB
  out.push_back({"rocksdb_bloom", [config, warm](benchmark::State& s, bool) {
                   RunAbsent(s, RocksDBLookup(config, warm, true));
                 }});
#endif
  (void)config;
  (void)warm;
  return out;
}

// Scan contestants, warm or cold.
std::vector<Cell> ScanCells(const Config& config, bool warm) {
  std::vector<Cell> cells;
  const std::string prefix = warm ? "scan_warm/" : "scan_cold/";
  const std::string suffix = "/" + config.Name();
  const int64_t n = config.entries();
  auto add = [&](const std::string& who, std::function<ScanResult()> scan) {
    cells.push_back(
        {prefix + who + suffix,
         [n, scan](benchmark::State& state) { RunScans(state, n, scan); }, 0});
  };
  add("ours", [config, warm]() { return ScanOurs(*OurReader(config, warm ? kWarm : kNoCache)); });
  if (!warm) {
    add("ours_mmap", [config]() { return ScanOurs(*OurReader(config, kNoCacheMapped)); });
  }
#ifdef SSTABLE_HAVE_LEVELDB
  add("leveldb", [config, warm]() { return ScanLevelDB(*LevelDB(config, warm)); });
#endif
#ifdef SSTABLE_HAVE_ROCKSDB
  add("rocksdb", [config, warm]() { return ScanRocksDB(RocksDB(config, warm)); });
#endif
#ifdef SSTABLE_HAVE_MTBL
  add("mtbl", [config]() { return ScanMtbl(Mtbl(config)); });
#endif
  return cells;
}

std::vector<Cell> OpenCells(const Config& config) {
  std::vector<Cell> cells;
  const std::string suffix = "/" + config.Name();
  for (bool checksum : {false, true}) {
    cells.push_back({(checksum ? "open/ours_checksum" : "open/ours") + suffix,
                     [config, checksum](benchmark::State& state) {
                       const std::string& path = OurTable(config, false, checksum);
                       for (auto _ : state) {
                         std::unique_ptr<file::SSTable> table(
                             file::SSTable::Open(path, file::SSTable::ON_DISK));
                         if (table == NULL) state.SkipWithError("open failed");
                       }
                     },
                     0});
  }
  // The index (and a checksummed table's block checksums) is read on first
  // use: an open followed by one lookup of a stored key (in the middle of
  // the table) shows what that use costs, and against an open that checks
  // them itself, that nothing is lost.
  for (int variant = 0; variant < 4; ++variant) {
    const bool eager = variant % 2 == 1;
    const bool checksum = variant >= 2;
    const std::string name = std::string(checksum ? "ours_checksum" : "ours") +
                             (eager ? "_eager" : "");
    cells.push_back({"open_lookup/" + name + suffix,
                     [config, eager, checksum](benchmark::State& state) {
                       const std::string& path = OurTable(config, false, checksum);
                       const std::string key = Key(config.entries() / 2 * 2);
                       file::SSTable::OpenOptions options;
                       options.check_index_at_open = eager;
                       for (auto _ : state) {
                         file::Status status;
                         std::unique_ptr<file::SSTable> table(
                             file::SSTable::Open(path, options, &status));
                         std::string value;
                         if (table == NULL || !table->Lookup(key, &value)) {
                           state.SkipWithError("open or lookup failed");
                         }
                       }
                     },
                     0});
  }
#ifdef SSTABLE_HAVE_LEVELDB
  // Peers open with a block cache made beforehand.
  cells.push_back({"open/leveldb" + suffix, [config](benchmark::State& state) {
                     const std::string& path = LevelDBTable(config);
                     std::unique_ptr<leveldb::Cache> cache(leveldb::NewLRUCache(8 << 20));
                     for (auto _ : state) {
                       LevelDBReader reader;
                       if (!OpenLevelDB(path, cache.get(), &reader)) {
                         state.SkipWithError("open failed");
                       }
                       CloseLevelDB(&reader);
                     }
                   },
                   0});
#endif
#ifdef SSTABLE_HAVE_ROCKSDB
  cells.push_back({"open/rocksdb" + suffix, [config](benchmark::State& state) {
                     const std::string& path = RocksDBTable(config, false);
                     const rocksdb::Options options =
                         RocksDBOptions(config, false, rocksdb::NewLRUCache(8 << 20));
                     for (auto _ : state) {
                       rocksdb::SstFileReader reader(options);
                       if (!reader.Open(path).ok()) state.SkipWithError("open failed");
                     }
                   },
                   0});
#endif
#ifdef SSTABLE_HAVE_MTBL
  cells.push_back({"open/mtbl" + suffix, [config](benchmark::State& state) {
                     const std::string& path = MtblTable(config);
                     for (auto _ : state) {
                       struct mtbl_reader* reader = OpenMtbl(path);
                       if (reader == NULL) state.SkipWithError("open failed");
                       mtbl_reader_destroy(&reader);
                     }
                   },
                   0});
#endif
  return cells;
}

std::vector<Cell> Cells() {
  std::vector<Cell> cells;
  auto add = [&cells](const std::string& name, std::function<void(benchmark::State&)> run) {
    cells.push_back({name, run, 0});
  };
  for (const Config& config : kConfigs) {
    const std::string suffix = "/" + config.Name();
    for (bool warm : {false, true}) {
      const std::string cache = warm ? "warm" : "nocache";
      for (const Contestant& c : LookupContestants(config, warm)) {
        auto run = c.run;
        add("lookup_" + cache + "/" + c.name + suffix,
            [run](benchmark::State& state) { run(state, true); });
        add("absent_" + cache + "/" + c.name + suffix,
            [run](benchmark::State& state) { run(state, false); });
      }
      for (const Contestant& c : FilterContestants(config, warm)) {
        auto run = c.run;
        add("absent_" + cache + "/" + c.name + suffix,
            [run](benchmark::State& state) { run(state, false); });
      }
      for (Cell& cell : ScanCells(config, warm)) cells.push_back(std::move(cell));
    }
    add("lookup_nocache/ours_mmap" + suffix, [config](benchmark::State& state) {
      RunLookups(state, true, OurLookup(config, kNoCacheMapped));
    });
    if (config.values == kCompressible) {
      add("inmemory_lookup/ours" + suffix, [config](benchmark::State& state) {
        RunLookups(state, true, OurLookup(config, kInMemory));
      });
      add("inmemory_open/ours" + suffix, [config](benchmark::State& state) {
        const std::string& path = OurTable(config, false);
        double growth = 0;
        for (auto _ : state) {
          const double before = AllocatedBytes();
          std::unique_ptr<file::SSTable> table(
              file::SSTable::Open(path, file::SSTable::IN_MEMORY));
          growth = AllocatedBytes() - before;
          if (table == NULL) state.SkipWithError("open failed");
        }
        state.counters["memory_per_pair_byte"] =
            growth / (static_cast<double>(config.entries()) * (kKeySize + kValueSize));
      });
    }
  }
  for (const Config& config : kThreadConfigs) {
    for (bool warm : {false, true}) {
      for (const Contestant& c : LookupContestants(config, warm)) {
        for (int threads : ThreadCounts()) {
          auto run = c.run;
          cells.push_back({std::string(warm ? "threads_warm/" : "threads_nocache/") + c.name +
                               "/" + config.Name() + "/t" + std::to_string(threads),
                           [run](benchmark::State& state) { run(state, true); }, threads});
        }
      }
    }
  }
  for (const Config& config : kOpenConfigs) {
    for (Cell& cell : OpenCells(config)) cells.push_back(std::move(cell));
  }
  return cells;
}

// ---- the report

// Keeps each cell's CPU time in seconds per operation, and wall time for
// the thread cells.
class ReadRatioReporter : public RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ran_ = true;
    RatioReporter::ReportRuns(runs);
  }

  // False when no cell ran (a listing, or a filter matching nothing).
  bool ran() const { return ran_; }

 protected:
  double TimeOf(const Run& run) const override {
    const double time = run.run_name.function_name.rfind("threads_", 0) == 0
                            ? run.GetAdjustedRealTime()
                            : run.GetAdjustedCPUTime();
    return time / benchmark::GetTimeUnitMultiplier(run.time_unit);
  }

 private:
  bool ran_ = false;
};

std::string Time(double seconds) {
  char text[32];
  if (seconds < 0) return "-";
  if (seconds < 1e-6) {
    snprintf(text, sizeof(text), "%.0f ns", seconds * 1e9);
  } else if (seconds < 1e-3) {
    snprintf(text, sizeof(text), "%.2f us", seconds * 1e6);
  } else {
    snprintf(text, sizeof(text), "%.2f ms", seconds * 1e3);
  }
  return text;
}

std::string Ratio(double theirs, double ours) {
  char text[16] = "-";
  if (theirs > 0 && ours > 0) snprintf(text, sizeof(text), "%.2f", theirs / ours);
  return text;
}

// The fastest of |peers| for |cell| and |suffix|, or -1.
double BestPeer(const RatioReporter& r, const std::string& cell,
                const std::vector<std::string>& peers, const std::string& suffix) {
  double best = -1;
  for (const std::string& peer : peers) {
    const double t = r.Median(cell + "/" + peer + suffix);
    if (t > 0 && (best < 0 || t < best)) best = t;
  }
  return best;
}

std::string Rule(int width) { return std::string(width, '-'); }

// One table: for every row kind and config, ours, each peer, and the best
// peer's time over ours.
struct RowKind {
  const char* cell;
  const char* ours;
  const char* label;
  const char* goal;
};

void PrintSection(const RatioReporter& r, const char* title, const std::vector<std::string>& peers,
                  const std::vector<RowKind>& kinds, const std::vector<Config>& configs) {
  printf("\n%s\n", title);
  printf("| %-44s | %10s |", "cell", "ours");
  for (const std::string& peer : peers) printf(" %13s |", peer.c_str());
  printf(" %6s | %-8s |\n", "best/us", "goal");
  printf("|%s|%s|", Rule(46).c_str(), Rule(12).c_str());
  for (size_t i = 0; i < peers.size(); ++i) printf("%s|", Rule(15).c_str());
  printf("%s|%s|\n", Rule(9).c_str(), Rule(10).c_str());
  for (const RowKind& kind : kinds) {
    for (const Config& config : configs) {
      const std::string suffix = "/" + config.Name();
      const double ours = r.Median(std::string(kind.cell) + "/" + kind.ours + suffix);
      const double best = BestPeer(r, kind.cell, peers, suffix);
      if (ours < 0 && best < 0) continue;
      const std::string label = std::string(kind.label) + ", " + config.Name();
      printf("| %-44s | %10s |", label.c_str(), Time(ours).c_str());
      for (const std::string& peer : peers) {
        printf(" %13s |", Time(r.Median(std::string(kind.cell) + "/" + peer + suffix)).c_str());
      }
      printf(" %7s | %-8s |\n", Ratio(best, ours).c_str(), kind.goal);
    }
  }
}

void PrintThreads(const RatioReporter& r, const std::vector<std::string>& peers) {
  printf("\nlookups of stored keys from N threads on one shared table, thousands per second "
         "(wall time); x1: against the same contestant on one thread; best/us: the best "
         "peer's time over ours at the same N\n");
  printf("| %-32s |", "cell");
  printf(" %16s |", "ours");
  for (const std::string& peer : peers) printf(" %16s |", peer.c_str());
  printf(" %7s | %-24s |\n", "best/us", "goal");
  printf("|%s|%s|", Rule(34).c_str(), Rule(18).c_str());
  for (size_t i = 0; i < peers.size(); ++i) printf("%s|", Rule(18).c_str());
  printf("%s|%s|\n", Rule(9).c_str(), Rule(26).c_str());
  auto rate = [&r](const std::string& name, const std::string& one) {
    const double t = r.Median(name);
    const double t1 = r.Median(one);
    char text[32] = "-";
    if (t > 0 && t1 > 0) {
      snprintf(text, sizeof(text), "%.0fK (%.2fx)", 1e-3 / t, t1 / t);
    } else if (t > 0) {
      snprintf(text, sizeof(text), "%.0fK", 1e-3 / t);
    }
    return std::string(text);
  };
  for (const char* cache : {"threads_nocache", "threads_warm"}) {
    for (const Config& config : kThreadConfigs) {
      for (int threads : ThreadCounts()) {
        const std::string suffix = "/" + config.Name() + "/t" + std::to_string(threads);
        const std::string one = "/" + config.Name() + "/t1";
        const std::string ours = std::string(cache) + "/ours";
        if (r.Median(ours + suffix) < 0 && BestPeer(r, cache, peers, suffix) < 0) continue;
        const std::string label = std::string(cache + 8) + ", " + config.Name() + ", " +
                                  std::to_string(threads) + " thr";
        printf("| %-32s | %16s |", label.c_str(), rate(ours + suffix, ours + one).c_str());
        for (const std::string& peer : peers) {
          const std::string name = std::string(cache) + "/" + peer;
          printf(" %16s |", rate(name + suffix, name + one).c_str());
        }
        const char* goal = threads == 1 ? "" : threads == 4 ? "x1 >= 3.5, best/us >= 1.2"
                                                            : "best/us >= 1.2";
        printf(" %7s | %-24s |\n",
               Ratio(BestPeer(r, cache, peers, suffix), r.Median(ours + suffix)).c_str(), goal);
      }
    }
  }
}

// A file's size, or a directory's total.
int64_t SizeOf(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) {
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<int64_t>(size);
  }
  int64_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    if (entry.is_regular_file(error)) total += static_cast<int64_t>(entry.file_size(error));
  }
  return total;
}

void PrintSizes() {
  printf("\nfile sizes in MB (leveldb_bloom: its database directory, one table file after "
         "compaction, plus its log and manifest; keys carry 8 more bytes there)\n");
  std::vector<std::string> who;
  for (const auto& w : BuiltFiles()) who.push_back(w.first);
  std::vector<std::string> configs;
  for (const auto& w : BuiltFiles()) {
    for (const auto& c : w.second) {
      if (std::find(configs.begin(), configs.end(), c.first) == configs.end()) {
        configs.push_back(c.first);
      }
    }
  }
  std::sort(configs.begin(), configs.end());
  printf("| %-22s |", "table");
  for (const std::string& w : who) printf(" %13s |", w.c_str());
  printf("\n|%s|", Rule(24).c_str());
  for (size_t i = 0; i < who.size(); ++i) printf("%s|", Rule(15).c_str());
  printf("\n");
  for (const std::string& config : configs) {
    printf("| %-22s |", config.c_str());
    for (const std::string& w : who) {
      auto path = BuiltFiles()[w].find(config);
      char text[32] = "-";
      if (path != BuiltFiles()[w].end()) {
        const int64_t size = SizeOf(path->second);
        if (size >= 0) snprintf(text, sizeof(text), "%.2f", size / 1e6);
      }
      printf(" %13s |", text);
    }
    printf("\n");
  }
}

using bench::LoadAverage;

// Our key filter's false-positive rate on the absent keys the cells look
// up, for every table whose filtered absent-key cells ran; counted after
// the measurements, so that it costs them nothing. The theoretical rate is
// that of the blocked Bloom filter at 10 bits per key.
void PrintFalsePositives(const RatioReporter& r) {
  const double kTheory = 0.957;
  printf("\nour filter's false positives on the absent keys (theory %.3f%% at %d bits per key; "
         "goal within 1.3x)\n",
         kTheory, kFilterBitsPerKey);
  for (const Config& config : kConfigs) {
    const std::string suffix = "/" + config.Name();
    if (r.Median("absent_nocache/ours_filter" + suffix) < 0 &&
        r.Median("absent_warm/ours_filter" + suffix) < 0) {
      continue;
    }
    const file::SSTable* table = OurReader(config, kNoCache, true);
    int64_t passed = 0;
    const std::vector<std::string>& keys = ShuffledKeys(false);
    for (const std::string& key : keys) passed += table->MayContain(key);
    const double percent = 100.0 * passed / keys.size();
    printf("  %-22s %lld of %zu: %.3f%% (%.2fx theory)\n", config.Name().c_str(),
           static_cast<long long>(passed), keys.size(), percent, percent / kTheory);
  }
}

void PrintReport(const RatioReporter& r, const std::string& load_before) {
  std::vector<std::string> peers;
#ifdef SSTABLE_HAVE_LEVELDB
  peers.push_back("leveldb");
#endif
#ifdef SSTABLE_HAVE_ROCKSDB
  peers.push_back("rocksdb");
#endif
#ifdef SSTABLE_HAVE_MTBL
  peers.push_back("mtbl");
#endif
  printf("\n%d entries per table; median time per operation (lookups: one key; scans: the "
         "whole table; opens: one open and close)\n",
         g_entries);
  printf("best/us: the best peer's time over ours (> 1: ours is faster)\n");
  const std::vector<Config> configs(std::begin(kConfigs), std::end(kConfigs));
  PrintSection(r, "one thread (CPU time)", peers,
               {{"lookup_nocache", "ours", "lookups, no block cache", ">= 1.2"},
                {"lookup_nocache", "ours_mmap", "lookups, no cache, mapped", ""},
                {"lookup_warm", "ours", "lookups, warm cache", ">= 1.4"},
                {"absent_nocache", "ours", "absent keys, no cache", ""},
                {"absent_warm", "ours", "absent keys, warm cache", ">= 1.4"},
                {"scan_warm", "ours", "full scan, warm cache", ">= 1.2"},
                {"scan_cold", "ours", "full scan, no block cache", ">= 1.2"},
                {"scan_cold", "ours_mmap", "full scan, no cache, mapped", ""}},
               configs);
  std::vector<std::string> bloom_peers;
#ifdef SSTABLE_HAVE_LEVELDB
  bloom_peers.push_back("leveldb_bloom");
#endif
#ifdef SSTABLE_HAVE_ROCKSDB
  bloom_peers.push_back("rocksdb_bloom");
#endif
  PrintSection(r,
               kOursHaveFilter
                   ? "absent keys against the peers' Bloom filters at 10 bits per key"
                   : "absent keys against the peers' Bloom filters at 10 bits per key "
                     "(ours without a filter: the build option is missing)",
               bloom_peers,
               {{"absent_nocache", "ours_filter", "absent, no cache, filter", ">= 1.2"},
                {"absent_nocache", "ours", "absent, no cache, no filter", ""},
                {"absent_warm", "ours_filter", "absent, warm, filter", ">= 1.4"},
                {"absent_warm", "ours", "absent, warm, no filter", ""}},
               configs);
  if (kOursHaveFilter) {
    printf("\nour filter's gain, absent keys without a cache (the table without the filter "
           "over the one with it; goal >= 5)\n");
    for (const Config& config : kConfigs) {
      const std::string suffix = "/" + config.Name();
      const double with = r.Median("absent_nocache/ours_filter" + suffix);
      const double without = r.Median("absent_nocache/ours" + suffix);
      if (with > 0 && without > 0) {
        printf("  %-22s %s\n", config.Name().c_str(), Ratio(without, with).c_str());
      }
    }
  }
  if (kOursHaveFilter) PrintFalsePositives(r);
  PrintThreads(r, peers);
  PrintSection(r, "opening and closing (goal: at most twice the best peer's time)", peers,
               {{"open", "ours", "open + close", ">= 0.5"},
                {"open", "ours_checksum", "open + close, checksummed table", ""}},
               std::vector<Config>(std::begin(kOpenConfigs), std::end(kOpenConfigs)));
  PrintSection(r, "open, one lookup of a stored key, close (the index read on that lookup, "
               "or at open)", {},
               {{"open_lookup", "ours", "open + lookup, index on first use", ""},
                {"open_lookup", "ours_eager", "open + lookup, index at open", ""}},
               std::vector<Config>(std::begin(kOpenConfigs), std::end(kOpenConfigs)));

  printf("\nin-memory table (ratio: the on-disk table's warm lookup time over the in-memory "
         "one's)\n");
  printf("| %-22s | %10s | %16s | %12s | %14s | %6s |\n", "table", "open", "memory / pairs",
         "lookup", "on-disk warm", "ratio");
  for (const Config& config : kConfigs) {
    const std::string suffix = "/" + config.Name();
    const double lookup = r.Median("inmemory_lookup/ours" + suffix);
    const double disk = r.Median("lookup_warm/ours" + suffix);
    const double open = r.Median("inmemory_open/ours" + suffix);
    if (lookup < 0 && open < 0) continue;
    char memory[16] = "-";
    const double m = r.Counter("inmemory_open/ours" + suffix, "memory_per_pair_byte");
    if (m >= 0) snprintf(memory, sizeof(memory), "%.2f", m);
    printf("| %-22s | %10s | %16s | %12s | %14s | %6s |\n", config.Name().c_str(),
           Time(open).c_str(), memory, Time(lookup).c_str(), Time(disk).c_str(),
           Ratio(disk, lookup).c_str());
  }
  PrintSizes();
  printf("\nprocessors usable: %d\nload average before: %s\nload average after:  %s\n",
         UsableProcessors(), load_before.c_str(), LoadAverage().c_str());
}

// Takes --entries=N out of the arguments; false when its value is bad.
bool TakeEntriesFlag(int* argc, char** argv) {
  static const char kFlag[] = "--entries=";
  int out = 1;
  for (int i = 1; i < *argc; ++i) {
    if (strncmp(argv[i], kFlag, strlen(kFlag)) == 0) {
      char* end = NULL;
      const long n = strtol(argv[i] + strlen(kFlag), &end, 10);
      if (end == argv[i] + strlen(kFlag) || *end != '\0' || n < 1 || n > 100000000) {
        fprintf(stderr, "bad %s: expected a count from 1 to 100000000\n", argv[i]);
        return false;
      }
      g_entries = static_cast<int>(n);
    } else {
      argv[out++] = argv[i];
    }
  }
  *argc = out;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!TakeEntriesFlag(&argc, argv)) return 1;
  if (!InitializeInterleaved(argc, argv)) return 1;

  const std::string load_before = LoadAverage();
  for (const Cell& cell : Cells()) {
    auto run = cell.run;
    auto* b = benchmark::RegisterBenchmark(cell.name.c_str(),
                                           [run](benchmark::State& state) { run(state); });
    auto starts = [&cell](const char* prefix) { return cell.name.rfind(prefix, 0) == 0; };
    if (starts("scan") || starts("inmemory_open")) {
      b->Unit(benchmark::kMillisecond);
    } else if (starts("open")) {
      b->Unit(benchmark::kMicrosecond);
    }
    if (cell.threads > 0) b->Threads(cell.threads)->UseRealTime();
  }
  ReadRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.ran()) PrintReport(reporter, load_before);
  benchmark::Shutdown();
  return 0;
}
