#include "file/sstable/internal/sstable_builder.h"

#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/flags.h"
#include "base/hash.h"
#include "base/logging.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"
#include "testing/sstable_test_util.h"

namespace file {
namespace {

using sstable_test::TableOption;
using sstable_test::RunWithFileSizeLimit;
using sstable_test::NoiseBytes;
using sstable_test::ReadAll;

typedef std::pair<std::string, std::string> KV;

const int kAllCodecs[] = {Compression_Codec::kLzo, Compression_Codec::kZlib,
                          Compression_Codec::kUnCompress, Compression_Codec::kGzip,
                          Compression_Codec::kSnappy};

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

int64_t BigEndian(const std::string& bytes, size_t offset, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  }
  return width == 4 ? static_cast<int32_t>(value) : static_cast<int64_t>(value);
}

// Every byte value, so that the codecs see incompressible and compressible
// stretches alike.
std::string Bytes(int seed, size_t length) {
  std::string s(length, '\0');
  uint32_t x = 2654435761u * (seed + 1);
  for (size_t i = 0; i < length; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = (i % 3 == 0) ? 'v' : static_cast<char>(x >> 24);
  }
  return s;
}

// Everything a test needs to know about one table file, decoded from its
// raw bytes.
struct Layout {
  int64_t file_info_offset = 0;
  int64_t data_index_offset = 0;
  int32_t data_index_count = 0;
  int64_t meta_index_offset = 0;
  int32_t meta_index_count = 0;
  int64_t total_uncompressed_bytes = 0;
  int32_t entry_count = 0;
  int32_t codec = 0;
  int32_t version = 0;
  std::string file_info_bytes;
  std::vector<int64_t> block_offsets;
  std::vector<int32_t> block_sizes;   // uncompressed, as recorded
  std::vector<std::string> first_keys;
  std::vector<std::vector<KV> > blocks;  // decoded entries
  std::vector<KV> meta_items;
  std::string last_key;
  int32_t avg_key_len = 0;
  int32_t avg_value_len = 0;
  int32_t item_num = 0;
};

// Decodes the file at |path| section by section, checking that the sections
// tile the file exactly.
void DecodeLayout(const std::string& path, Layout* layout) {
  const std::string file = ReadAll(path);
  ASSERT_GE(file.size(), 60u);
  const size_t t = file.size() - 60;
  ASSERT_EQ(std::string("TRABLK\"$"), file.substr(t, 8));
  layout->file_info_offset = BigEndian(file, t + 8, 8);
  layout->data_index_offset = BigEndian(file, t + 16, 8);
  layout->data_index_count = static_cast<int32_t>(BigEndian(file, t + 24, 4));
  layout->meta_index_offset = BigEndian(file, t + 28, 8);
  layout->meta_index_count = static_cast<int32_t>(BigEndian(file, t + 36, 4));
  layout->total_uncompressed_bytes = BigEndian(file, t + 40, 8);
  layout->entry_count = static_cast<int32_t>(BigEndian(file, t + 48, 4));
  layout->codec = static_cast<int32_t>(BigEndian(file, t + 52, 4));
  layout->version = static_cast<int32_t>(BigEndian(file, t + 56, 4));

  ASSERT_LE(layout->file_info_offset, layout->data_index_offset);
  ASSERT_LE(layout->data_index_offset, static_cast<int64_t>(t));

  sstable::DataIndex index;
  ASSERT_TRUE(index.FromString(
      file.substr(layout->data_index_offset, t - layout->data_index_offset)));
  ASSERT_EQ(layout->data_index_count, index.GetBlockSize());

  layout->file_info_bytes = file.substr(
      layout->file_info_offset, layout->data_index_offset - layout->file_info_offset);
  sstable::FileInfo info;
  ASSERT_TRUE(info.FromString(layout->file_info_bytes));
  layout->meta_items = info.meta_items;
  layout->last_key = info.get_last_key();
  layout->avg_key_len = info.get_avg_key_len();
  layout->avg_value_len = info.get_avg_value_len();
  layout->item_num = info.get_item_num();

  for (int i = 0; i < index.GetBlockSize(); ++i) {
    const int64_t begin = index.GetOffset(i);
    const int64_t end =
        i + 1 < index.GetBlockSize() ? index.GetOffset(i + 1) : layout->file_info_offset;
    ASSERT_LE(begin, end);
    layout->block_offsets.push_back(begin);
    layout->block_sizes.push_back(index.GetDataSize(i));
    layout->first_keys.push_back(index.GetKey(i));
    sstable::DataBlock block(static_cast<Compression_Codec::CompressionCodec>(layout->codec));
    std::vector<KV> entries;
    if (end > begin) {
      ASSERT_TRUE(block.FromString(file.substr(begin, end - begin))) << "block " << i;
      for (int j = 0; j < block.GetDataItemSize(); ++j) {
        entries.push_back(KV(block.GetKey(j), block.GetValue(j)));
      }
    }
    layout->blocks.push_back(entries);
  }
  if (!layout->block_offsets.empty()) {
    ASSERT_EQ(0, layout->block_offsets[0]);
  }
}

// Serialized size of one pair inside a data block.
int64_t PairSize(const KV& kv) { return 8 + kv.first.size() + kv.second.size(); }

std::vector<KV> ReadBack(const std::string& path) {
  std::vector<KV> result;
  std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
  EXPECT_TRUE(table != NULL) << path;
  if (table == NULL) return result;
  std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
  for (; !it->done(); it->Next()) result.push_back(KV(it->key(), it->value()));
  return result;
}

class BuilderTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }

  sstable_test::TempDir dir_;
};

// Kind 0 is the sorting builder, kind 1 the streaming builder.
std::unique_ptr<SSTableBuilder> NewBuilder(int kind, const SSTableBuildOption& option) {
  if (kind == 0) return std::unique_ptr<SSTableBuilder>(new SingleSSTableBuilder(option));
  return std::unique_ptr<SSTableBuilder>(new UnsortedSSTableBuilder(option));
}

// ---------------------------------------------------------------------------
// Options and the base builder

TEST(SSTableBuildOptionTest, DefaultsAndAccessors) {
  SSTableBuildOption option;
  EXPECT_EQ(Compression_Codec::kUnCompress, option.GetCompressionCodec());
  EXPECT_EQ(65536u, option.GetBlockSize());
  EXPECT_EQ("", option.GetPath());
  EXPECT_EQ("", option.ShardingPolicy());

  option.SetPath("/data/a.sst");
  option.SetShardingPolicy("FingerprintSharding");
  option.SetCompressionCodec(Compression_Codec::kSnappy);
  option.SetBlockSize(-1);
  // A negative size reads back as the largest size: no block closes early.
  EXPECT_EQ(static_cast<size_t>(-1), option.GetBlockSize());

  SSTableBuildOption copy(option);
  option.SetPath("/other");
  option.SetCompressionCodec(-3);  // negative codecs pass the option's check
  EXPECT_EQ(-3, option.GetCompressionCodec());
  EXPECT_EQ("/data/a.sst", copy.GetPath());
  EXPECT_EQ("FingerprintSharding", copy.ShardingPolicy());
  EXPECT_EQ(Compression_Codec::kSnappy, copy.GetCompressionCodec());
  EXPECT_EQ(static_cast<size_t>(-1), copy.GetBlockSize());
}

TEST(SSTableBuildOptionDeathTest, CodecAboveSnappyIsFatal) {
  SSTableBuildOption option;
  EXPECT_DEATH(option.SetCompressionCodec(5),
               "Check failed: codec < Compression_Codec::kUnknown\\.");
}

TEST(SSTableBuilderTest, BaseOperationsRefuse) {
  SSTableBuildOption option;
  option.SetPath("/unused");
  SSTableBuilder builder(option);
  EXPECT_FALSE(builder.Add("k", "v"));
  builder.AddMetaData("k", "v");
  EXPECT_FALSE(builder.Flush());
  EXPECT_DEATH(builder.AddOrDie("k", "v"), "Check failed: Add\\(key, value\\)\\. add entry error!");
}

TEST(SSTableBuilderTest, TempPath) {
  base::FlagSaver flag_saver;
  FLAGS_output_path_as_temp_sstable_dir = true;
  EXPECT_EQ("/data/a.sst.sstmp", SSTableBuilder::GetTempSSTablePath("/data/a.sst"));

  FLAGS_output_path_as_temp_sstable_dir = false;
  FLAGS_temp_sstable_dir = "/tmp";
  const std::string temp = SSTableBuilder::GetTempSSTablePath("/data/a.sst");
  EXPECT_EQ("/tmp/" + base::FingerprintToString(base::Fingerprint("/data/a.sst")) + ".sstmp",
            temp);
  ASSERT_EQ(5u + 16u + 6u, temp.size());
  EXPECT_EQ(std::string::npos, temp.substr(5, 16).find_first_not_of("0123456789abcdef"));
  EXPECT_EQ(temp, SSTableBuilder::GetTempSSTablePath("/data/a.sst"));
  EXPECT_NE(temp, SSTableBuilder::GetTempSSTablePath("/data/b.sst"));
  FLAGS_temp_sstable_dir = "/var/tmp/";
  EXPECT_EQ("/var/tmp/" + temp.substr(5), SSTableBuilder::GetTempSSTablePath("/data/a.sst"));
}

TEST(CompairStringTest, ByteOrder) {
  // Unsigned bytes, a proper prefix first.
  const std::string ordered[] = {"", std::string("\0", 1), "a", std::string("a\0", 2), "ab",
                                 "b", "\x7f", "\x80", "\xff"};
  const size_t n = sizeof(ordered) / sizeof(ordered[0]);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      EXPECT_EQ(i < j, CompairString(ordered[i], ordered[j])) << i << " " << j;
    }
  }
}

// ---------------------------------------------------------------------------
// Sorted builder: layout

class SortedLayoutTest : public BuilderTest, public ::testing::WithParamInterface<int> {};

TEST_P(SortedLayoutTest, FileLayoutIsExactAndReadsBack) {
  const int codec = GetParam();
  const int kMinBlock = 300;
  const std::string path = Path("t.sst");

  // Pairs of varied sizes, added in a scrambled order, with one pair larger
  // than a whole block.
  std::vector<KV> pairs;
  for (int i = 0; i < 120; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "key%04d", i);
    pairs.push_back(KV(key, Bytes(i, (i * 37) % 90 + (i == 50 ? 1000 : 0))));
  }
  SingleSSTableBuilder builder(TableOption(path, codec, kMinBlock));
  for (size_t n = 0; n < pairs.size(); ++n) {
    EXPECT_TRUE(builder.Add(pairs[(n * 53) % pairs.size()].first,
                            pairs[(n * 53) % pairs.size()].second));
  }
  builder.AddMetaData("zeta", "last");
  builder.AddMetaData("alpha", std::string("a\0b", 3));
  builder.AddMetaData("mid", "");
  ASSERT_TRUE(builder.Flush());
  EXPECT_FALSE(Exists(SSTableBuilder::GetTempSSTablePath(path)));

  Layout layout;
  ASSERT_NO_FATAL_FAILURE(DecodeLayout(path, &layout));

  // Blocks: the entries in key order, cut by the minimum-size rule.
  std::vector<KV> stored;
  int64_t total = 0;
  ASSERT_GT(layout.blocks.size(), 3u);
  for (size_t b = 0; b < layout.blocks.size(); ++b) {
    const std::vector<KV>& entries = layout.blocks[b];
    ASSERT_FALSE(entries.empty()) << "block " << b;
    EXPECT_EQ(entries[0].first, layout.first_keys[b]);
    int64_t size = 8;
    for (size_t e = 0; e < entries.size(); ++e) size += PairSize(entries[e]);
    EXPECT_EQ(size, layout.block_sizes[b]) << "block " << b;
    if (b + 1 < layout.blocks.size()) {
      EXPECT_GE(size, kMinBlock) << "block " << b;
      EXPECT_LT(size, kMinBlock + PairSize(entries.back())) << "block " << b;
    }
    total += size;
    stored.insert(stored.end(), entries.begin(), entries.end());
  }
  EXPECT_EQ(pairs, stored);

  // File info: four reserved items, then the metadata in key order.
  EXPECT_EQ(4 + 3, layout.item_num);
  const std::vector<KV> meta = {KV("alpha", std::string("a\0b", 3)), KV("mid", ""),
                                KV("zeta", "last")};
  EXPECT_EQ(meta, layout.meta_items);
  EXPECT_EQ("key0119", layout.last_key);
  int64_t key_bytes = 0, value_bytes = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    key_bytes += pairs[i].first.size();
    value_bytes += pairs[i].second.size();
  }
  EXPECT_EQ(key_bytes / 120, layout.avg_key_len);
  EXPECT_EQ(value_bytes / 120, layout.avg_value_len);  // truncated
  sstable::FileInfo expected_info;
  for (size_t i = 0; i < meta.size(); ++i) expected_info.AddItem(meta[i].first, meta[i].second);
  expected_info.set_last_key("key0119");
  expected_info.set_avg_key_len(static_cast<int32_t>(key_bytes / 120));
  expected_info.set_avg_value_len(static_cast<int32_t>(value_bytes / 120));
  EXPECT_EQ(expected_info.ToString(), layout.file_info_bytes);

  // Trailer.
  EXPECT_EQ(static_cast<int32_t>(layout.blocks.size()), layout.data_index_count);
  EXPECT_EQ(layout.file_info_offset + static_cast<int64_t>(layout.file_info_bytes.size()),
            layout.data_index_offset);
  EXPECT_EQ(0, layout.meta_index_offset);
  EXPECT_EQ(0, layout.meta_index_count);
  EXPECT_EQ(total, layout.total_uncompressed_bytes);
  EXPECT_EQ(120, layout.entry_count);
  EXPECT_EQ(codec, layout.codec);
  EXPECT_EQ(1, layout.version);

  // And the reading classes agree.
  EXPECT_EQ(pairs, ReadBack(path));
  std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
  ASSERT_TRUE(table != NULL);
  EXPECT_EQ(120, table->EntryCount());
  EXPECT_EQ("last", table->GetMetaData("zeta"));
  std::string value;
  ASSERT_TRUE(table->Lookup("key0050", &value));
  EXPECT_EQ(pairs[50].second, value);
  EXPECT_FALSE(table->Lookup("key0050x", &value));
}

INSTANTIATE_TEST_SUITE_P(AllCodecs, SortedLayoutTest, ::testing::ValuesIn(kAllCodecs));

TEST_F(BuilderTest, WrittenAtTempPathThenRenamed) {
  base::FlagSaver flag_saver;
  FLAGS_output_path_as_temp_sstable_dir = false;
  FLAGS_temp_sstable_dir = Path("scratch");
  ASSERT_EQ(0, mkdir(FLAGS_temp_sstable_dir.c_str(), 0755));
  const std::string path = Path("out.sst");
  const std::string temp = SSTableBuilder::GetTempSSTablePath(path);

  for (int kind = 0; kind < 2; ++kind) {
    // A directory at the final path makes the rename fail: the record says
    // why, and neither the temporary file nor anything new is left.
    ASSERT_EQ(0, mkdir(path.c_str(), 0755));
    std::unique_ptr<SSTableBuilder> blocked =
        NewBuilder(kind, TableOption(path, Compression_Codec::kZlib, 64));
    for (int i = 0; i < 20; ++i) blocked->Add("k" + std::to_string(100 + i), "v");
    {
      testing_support::LogCapture capture;
      EXPECT_FALSE(blocked->Flush()) << kind;
      EXPECT_TRUE(capture.Contains(logging::LOG_ERROR, "cannot move " + temp + " to " + path +
                                                           ": IO error : " + strerror(EISDIR)))
          << kind;
    }
    EXPECT_FALSE(Exists(temp)) << kind;
    ASSERT_EQ(0, rmdir(path.c_str())) << kind;  // still the empty directory

    // With the way clear, the same build ends at the final path and the
    // temporary name is gone. The streaming builder shows the file at the
    // temporary name while it writes.
    std::unique_ptr<SSTableBuilder> builder =
        NewBuilder(kind, TableOption(path, Compression_Codec::kZlib, 64));
    for (int i = 0; i < 20; ++i) builder->Add("k" + std::to_string(100 + i), "v");
    if (kind == 1) {
      EXPECT_TRUE(Exists(temp));
    }
    EXPECT_TRUE(builder->Flush()) << kind;
    EXPECT_FALSE(Exists(temp)) << kind;
    EXPECT_EQ(20u, ReadBack(path).size()) << kind;
    ASSERT_EQ(0, unlink(path.c_str()));
  }
}

// ---------------------------------------------------------------------------
// Sorted builder: order and edge cases

TEST_F(BuilderTest, SortedOrderIsStableByteOrder) {
  const std::string path = Path("order.sst");
  SingleSSTableBuilder builder(TableOption(path, Compression_Codec::kUnCompress, 4096));
  const std::vector<KV> added = {KV("b", "1"), KV("\x80z", "x"), KV("ab", "y"),
                                 KV("a", "2"), KV(std::string("a\0", 2), "z"), KV("b", "3"),
                                 KV("a", "4")};
  for (size_t i = 0; i < added.size(); ++i) builder.Add(added[i].first, added[i].second);
  ASSERT_TRUE(builder.Flush());
  const std::vector<KV> expected = {KV("a", "2"), KV("a", "4"), KV(std::string("a\0", 2), "z"),
                                    KV("ab", "y"), KV("b", "1"), KV("b", "3"),
                                    KV("\x80z", "x")};
  EXPECT_EQ(expected, ReadBack(path));
}

TEST_F(BuilderTest, SortedOrderAroundTheEighthByte) {
  // Keys that agree in their first 8 bytes, differ only in zero bytes or
  // length, or carry bytes from 0x80 up, in a scrambled order.
  const std::string z(1, '\0');
  const std::vector<std::string> keys = {
      "\xff\xff\xff\xff\xff\xff\xff\xff\x01", "abcdefgh", z + z, "abcdefgh" + z,
      "abcdefg", "\xff\xff\xff\xff\xff\xff\xff\xff", "", "abcdefgh\x80", z,
      "abcdefg" + z, "abcdefghi", "abcdefg" + z + z, "\x7f", "\x80", "abcdefgh" + z + "b",
      "abcdefgh" + z + "a", "abcdefg\xff"};
  const std::string path = Path("prefix.sst");
  SingleSSTableBuilder builder(TableOption(path, Compression_Codec::kUnCompress, 4096));
  for (size_t i = 0; i < keys.size(); ++i) builder.Add(keys[i], std::to_string(i));
  ASSERT_TRUE(builder.Flush());
  // std::string compares bytes as unsigned, a proper prefix first.
  std::vector<KV> expected;
  for (size_t i = 0; i < keys.size(); ++i) expected.push_back(KV(keys[i], std::to_string(i)));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, ReadBack(path));
}

TEST_F(BuilderTest, BothEmptyPairsAreCountedNotStored) {
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "sorting" : "streaming");
    const std::string path = Path("empty_pairs" + std::to_string(kind) + ".sst");
    std::unique_ptr<SSTableBuilder> builder =
        NewBuilder(kind, TableOption(path, Compression_Codec::kSnappy, 4096));
    ASSERT_TRUE(builder->Add("", ""));
    ASSERT_TRUE(builder->Add("", ""));
    ASSERT_TRUE(builder->Add("", "only value"));
    ASSERT_TRUE(builder->Add("k", "vvvv"));
    EXPECT_EQ(2, builder->empty_pairs_not_stored());
    testing_support::LogCapture capture;
    ASSERT_TRUE(builder->Flush());
    // Said once, with the number and the table.
    const std::vector<std::pair<int, std::string> > records = capture.Records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(logging::LOG_WARNING, records[0].first);
    EXPECT_NE(std::string::npos,
              records[0].second.find("2 pairs with an empty key and an empty value counted in "
                                     "the entry count of " + path + " but not stored"))
        << records[0].second;
    Layout layout;
    ASSERT_NO_FATAL_FAILURE(DecodeLayout(path, &layout));
    EXPECT_EQ(4, layout.entry_count);
    EXPECT_EQ(1 / 4, layout.avg_key_len);
    EXPECT_EQ(14 / 4, layout.avg_value_len);
    const std::vector<KV> expected = {KV("", "only value"), KV("k", "vvvv")};
    EXPECT_EQ(expected, ReadBack(path));
  }
  // Without such pairs nothing is said.
  const std::string path = Path("plain.sst");
  SingleSSTableBuilder builder(TableOption(path, Compression_Codec::kSnappy, 4096));
  ASSERT_TRUE(builder.Add("", "v"));
  EXPECT_EQ(0, builder.empty_pairs_not_stored());
  testing_support::LogCapture capture;
  ASSERT_TRUE(builder.Flush());
  EXPECT_TRUE(capture.Records().empty());
}

TEST_F(BuilderTest, MetadataFirstValueWins) {
  const std::string path = Path("meta.sst");
  SingleSSTableBuilder builder(TableOption(path, Compression_Codec::kUnCompress, 4096));
  builder.Add("k", "v");
  builder.AddMetaData("k", "1");
  builder.AddMetaData("k", "2");
  ASSERT_TRUE(builder.Flush());
  std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
  ASSERT_TRUE(table != NULL);
  EXPECT_EQ("1", table->GetMetaData("k"));
}

TEST_F(BuilderTest, EmptySortedBuilderWritesTheStreamingBuildersEmptyTable) {
  const std::string reference = Path("reference.sst");
  UnsortedSSTableBuilder streaming(TableOption(reference, Compression_Codec::kSnappy, 4096));
  streaming.AddMetaData("k", "v");
  ASSERT_TRUE(streaming.Flush());

  const std::string path = Path("none.sst");
  const std::string temp = SSTableBuilder::GetTempSSTablePath(path);
  // A file left by an earlier build is taken over.
  ASSERT_TRUE(sstable_test::WriteWholeFile(temp, "leftover"));
  SingleSSTableBuilder builder(TableOption(path, Compression_Codec::kSnappy, 4096));
  builder.AddMetaData("k", "v");
  testing_support::LogCapture capture;
  ASSERT_TRUE(builder.Flush());
  EXPECT_TRUE(capture.Records().empty());
  EXPECT_TRUE(ReadAll(reference) == ReadAll(path));
  EXPECT_FALSE(Exists(temp));
  int count = -1;
  EXPECT_TRUE(SSTable::GetEntryCount(path, &count));
  EXPECT_EQ(0, count);
}

// Address-space limits break the sanitizers' own reservations.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SSTABLE_TEST_NO_MEMORY_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SSTABLE_TEST_NO_MEMORY_LIMIT 1
#endif
#endif

// Runs |body| in a child process whose address space, from the moment
// |limit_now| is called, may grow by |headroom| bytes only, and returns the
// child's exit code (what |body| returns), or -1 when it did not exit.
int RunWithMemoryLimit(const std::function<int(const std::function<bool(size_t)>&)>& body) {
  fflush(NULL);
  const pid_t pid = fork();
  if (pid == 0) {
    const std::function<bool(size_t)> limit_now = [](size_t headroom) {
      unsigned long pages = 0;
      FILE* statm = fopen("/proc/self/statm", "r");
      if (statm == NULL || fscanf(statm, "%lu", &pages) != 1) return false;
      fclose(statm);
      struct rlimit rl;
      rl.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + headroom;
      rl.rlim_max = RLIM_INFINITY;
      return setrlimit(RLIMIT_AS, &rl) == 0;
    };
    _exit(body(limit_now));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(BuilderTest, OutOfMemoryFailsTheSortingBuildCleanly) {
#ifdef SSTABLE_TEST_NO_MEMORY_LIMIT
  GTEST_SKIP() << "address-space limits do not work under a sanitizer";
#endif
  const std::string path = Path("oom.sst");
  const std::string temp = SSTableBuilder::GetTempSSTablePath(path);
  // Exit codes: 0 as it should be; 1 no limit; 2 no Add failed; 3 no
  // ERROR record; 4 Flush succeeded; 5 a file at the path or the temporary
  // path.
  auto finish = [&](SingleSSTableBuilder* builder, testing_support::LogCapture* capture,
                    const char* record) {
    if (builder->Flush()) return 4;
    if (!capture->Contains(logging::LOG_ERROR, record)) {
      for (const auto& r : capture->Records()) {
        fprintf(stderr, "child record: %s\n", r.second.c_str());
      }
      return 3;
    }
    if (Exists(path) || Exists(temp)) return 5;
    return 0;
  };
  struct Case {
    const char* phase;
    std::function<int(const std::function<bool(size_t)>&)> body;
  };
  const Case cases[] = {
      {"add",
       [&](const std::function<bool(size_t)>& limit_now) {
         SingleSSTableBuilder builder(TableOption(path, Compression_Codec::kSnappy, 4096));
         testing_support::LogCapture capture;
         if (!limit_now(64 << 20)) return 1;
         const std::string value(1000, 'v');
         bool refused = false;
         for (int i = 0; i < 1000000 && !refused; ++i) {
           refused = !builder.Add("k" + std::to_string(i), value);
         }
         if (!refused) return 2;
         // Dead from then on, though memory is free again.
         if (builder.Add("k", "v")) return 2;
         return finish(&builder, &capture, "out of memory for pair");
       }},
      {"sort",
       [&](const std::function<bool(size_t)>& limit_now) {
         SingleSSTableBuilder builder(TableOption(path, Compression_Codec::kSnappy, 4096));
         // Unordered, so that the sort needs 8 bytes a pair: 16 MiB.
         for (int i = 0; i < 2000000; ++i) {
           const uint32_t key = static_cast<uint32_t>(i) * 2654435761u;
           builder.Add(std::string(reinterpret_cast<const char*>(&key), 4), "");
         }
         testing_support::LogCapture capture;
         if (!limit_now(1 << 20)) return 1;
         return finish(&builder, &capture, "out of memory for sorting the 2000000 pairs");
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(0, RunWithMemoryLimit(c.body)) << c.phase;
  }
}

TEST_F(BuilderTest, BlockSizeExtremes) {
  struct Case {
    int min_block;
    size_t expected_blocks;
  };
  // 0 closes a block after every pair but never an empty one; -1 never
  // closes a block before Flush.
  const Case cases[] = {{0, 5}, {1, 5}, {-1, 1}};
  for (const Case& c : cases) {
    const std::string path = Path("extreme" + std::to_string(c.min_block) + ".sst");
    SingleSSTableBuilder builder(TableOption(path, Compression_Codec::kUnCompress, c.min_block));
    builder.Add("", "");  // sorts first; dropped from the block
    for (int i = 0; i < 5; ++i) builder.Add("k" + std::to_string(i), "v");
    ASSERT_TRUE(builder.Flush());
    Layout layout;
    ASSERT_NO_FATAL_FAILURE(DecodeLayout(path, &layout));
    ASSERT_EQ(c.expected_blocks, layout.blocks.size()) << c.min_block;
    for (size_t b = 0; b < layout.blocks.size(); ++b) {
      EXPECT_FALSE(layout.blocks[b].empty()) << c.min_block << " block " << b;
    }
    EXPECT_EQ(6, layout.entry_count);
    EXPECT_EQ(5u, ReadBack(path).size());
  }
}

TEST_F(BuilderTest, SecondSortedFlushIsFatal) {
  SingleSSTableBuilder builder(
      TableOption(Path("twice.sst"), Compression_Codec::kUnCompress, 4096));
  builder.Add("k", "v");
  ASSERT_TRUE(builder.Flush());
  EXPECT_DEATH(builder.Flush(), "Check failed: !flushed_\\. do not flush twice!");
}

TEST(SingleSSTableBuilderDeathTest, EmptyPathIsFatal) {
  SSTableBuildOption option;
  EXPECT_DEATH(SingleSSTableBuilder builder(option),
               "Check failed: !option_.GetPath\\(\\).empty\\(\\)\\.");
  EXPECT_DEATH(UnsortedSSTableBuilder builder(option),
               "Check failed: !option_.GetPath\\(\\).empty\\(\\)\\.");
}

TEST_F(BuilderTest, SortedBuilderCannotOpenTempFile) {
  const std::string path = Path("missing_dir/t.sst");
  SingleSSTableBuilder builder(TableOption(path, Compression_Codec::kUnCompress, 4096));
  builder.Add("k", "v");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(builder.Flush());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("open file error: " + path + ".sstmp")) << log;
}

// ---------------------------------------------------------------------------
// Streaming builder

TEST_F(BuilderTest, StreamingMatchesSortedBuilderByteForByte) {
  // Both builders share one writing procedure: the same pairs, sorted for
  // the streaming builder and scrambled for the sorted one, give the same
  // file. The duplicate key arrives in the same relative order in both.
  std::vector<KV> pairs;
  for (int i = 0; i < 200; ++i) {
    pairs.push_back(KV("key" + std::to_string(1000 + i), Bytes(i, i % 70)));
  }
  pairs.push_back(KV("key1199", "duplicate"));
  for (int codec : kAllCodecs) {
    const std::string sorted_path = Path("sorted" + std::to_string(codec));
    const std::string stream_path = Path("stream" + std::to_string(codec));
    SingleSSTableBuilder sorted(TableOption(sorted_path, codec, 512));
    UnsortedSSTableBuilder stream(TableOption(stream_path, codec, 512));
    for (size_t i = 0; i < 200; ++i) sorted.Add(pairs[i * 37 % 200].first, pairs[i * 37 % 200].second);
    sorted.Add(pairs[200].first, pairs[200].second);
    for (size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_TRUE(stream.Add(pairs[i].first, pairs[i].second));
    }
    sorted.AddMetaData("m", "1");
    stream.AddMetaData("m", "1");
    stream.AddMetaData("m", "2");  // the first value stays
    sorted.AddMetaData("a", "x");
    stream.AddMetaData("a", "x");
    ASSERT_TRUE(sorted.Flush());
    ASSERT_TRUE(stream.Flush());
    EXPECT_FALSE(Exists(SSTableBuilder::GetTempSSTablePath(stream_path)));
    EXPECT_EQ(pairs, ReadBack(stream_path)) << codec;
    const std::string bytes = ReadAll(sorted_path);
    EXPECT_GT(bytes.size(), 600u);
    EXPECT_TRUE(bytes == ReadAll(stream_path)) << codec;
    Layout layout;
    ASSERT_NO_FATAL_FAILURE(DecodeLayout(stream_path, &layout));
    EXPECT_GT(layout.blocks.size(), 3u);
    const std::vector<KV> meta = {KV("a", "x"), KV("m", "1")};
    EXPECT_EQ(meta, layout.meta_items);
  }
}

TEST_F(BuilderTest, StreamingRefusesKeysOutOfOrder) {
  // Small blocks, so that the accepted keys span several blocks and the
  // index is searched too.
  const std::string path = Path("order.sst");
  UnsortedSSTableBuilder builder(TableOption(path, Compression_Codec::kUnCompress, 16));
  struct Step {
    std::string key;
    bool accepted;
  };
  const Step steps[] = {{"b", true},  {"d", true}, {"c", false}, {"d", true},
                        {"a", false}, {"e", true}, {"", false},  {"e", true}};
  std::vector<KV> expected;
  testing_support::LogCapture capture;
  for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
    const std::string value = "v" + std::to_string(i + 1);
    EXPECT_EQ(steps[i].accepted, builder.Add(steps[i].key, value)) << "pair " << i + 1;
    if (steps[i].accepted) expected.push_back(KV(steps[i].key, value));
  }
  // Pairs are numbered by Add call from 1; the refused one names the last
  // pair accepted before it.
  for (const char* record : {"pair 3 refused for %s: its key sorts before the key of pair 2,",
                             "pair 5 refused for %s: its key sorts before the key of pair 4,",
                             "pair 7 refused for %s: its key sorts before the key of pair 6,"}) {
    char text[512];
    snprintf(text, sizeof(text), record, path.c_str());
    EXPECT_TRUE(capture.Contains(logging::LOG_ERROR, text)) << text;
  }
  ASSERT_TRUE(builder.Flush());

  EXPECT_EQ(expected, ReadBack(path));
  Layout layout;
  ASSERT_NO_FATAL_FAILURE(DecodeLayout(path, &layout));
  EXPECT_GT(layout.blocks.size(), 2u);
  EXPECT_EQ(5, layout.entry_count);
  EXPECT_EQ("e", layout.last_key);
  std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
  ASSERT_TRUE(table != NULL);
  for (const char* key : {"b", "d", "e"}) {
    std::string value;
    EXPECT_TRUE(table->Lookup(key, &value)) << key;
  }
  std::unique_ptr<SSTable::Iterator> it(table->Seek("c"));
  ASSERT_FALSE(it->done());
  EXPECT_EQ("d", it->key());
  EXPECT_EQ("v2", it->value());
}

TEST_F(BuilderTest, StreamingClosesBlockOnTheAddAfterReachingMinimum) {
  // Magic (8) + two pairs of 8 + 1 + 3 bytes = 32 bytes: exactly the
  // minimum after the second Add, so the third Add opens a new block.
  const std::string path = Path("exact.sst");
  UnsortedSSTableBuilder builder(TableOption(path, Compression_Codec::kUnCompress, 32));
  builder.Add("a", "xyz");
  builder.Add("b", "xyz");
  builder.Add("c", "xyz");
  ASSERT_TRUE(builder.Flush());
  Layout layout;
  ASSERT_NO_FATAL_FAILURE(DecodeLayout(path, &layout));
  ASSERT_EQ(2u, layout.blocks.size());
  EXPECT_EQ(2u, layout.blocks[0].size());
  EXPECT_EQ(32, layout.block_sizes[0]);
  EXPECT_EQ("c", layout.first_keys[1]);
}

TEST_F(BuilderTest, StreamingFlushWithoutPairs) {
  const std::string path = Path("nopairs.sst");
  UnsortedSSTableBuilder builder(TableOption(path, Compression_Codec::kUnCompress, 4096));
  ASSERT_TRUE(builder.Flush());
  Layout layout;
  ASSERT_NO_FATAL_FAILURE(DecodeLayout(path, &layout));
  ASSERT_EQ(1, layout.data_index_count);
  EXPECT_EQ(0, layout.block_offsets[0]);
  EXPECT_EQ("", layout.first_keys[0]);
  EXPECT_EQ(0, layout.block_sizes[0]);
  EXPECT_EQ(0, layout.file_info_offset);
  EXPECT_EQ(0, layout.entry_count);
  EXPECT_EQ("", layout.last_key);
  EXPECT_EQ(0, layout.avg_key_len);
  EXPECT_EQ(0, layout.avg_value_len);
  std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
  ASSERT_TRUE(table != NULL);
  EXPECT_EQ(0, table->EntryCount());
  std::string value;
  EXPECT_FALSE(table->Lookup("", &value));
  EXPECT_DEATH(builder.Flush(), "Check failed: file_base_.get\\(\\)\\. don't call Flush twice!");
}

// FinishWriting leaves the whole table at the temporary path and refuses
// more pairs; Flush then puts the same bytes in place that a plain Flush
// writes.
TEST_F(BuilderTest, StreamingFinishWritingThenFlush) {
  const std::string plain = Path("plain.sst");
  const std::string staged = Path("staged.sst");
  std::string reference;
  for (const std::string& path : {plain, staged}) {
    UnsortedSSTableBuilder builder(TableOption(path, Compression_Codec::kSnappy, 256));
    for (int i = 0; i < 500; ++i) {
      ASSERT_TRUE(builder.Add("k" + std::to_string(1000 + i), std::string(40, 'v')));
    }
    builder.AddMetaData("m", "1");
    if (path == staged) {
      ASSERT_TRUE(builder.FinishWriting());
      EXPECT_FALSE(Exists(path));
      EXPECT_TRUE(Exists(SSTableBuilder::GetTempSSTablePath(path)));
      EXPECT_FALSE(builder.Add("k9999", "late"));
      EXPECT_DEATH(builder.FinishWriting(), "FinishWriting after Flush or twice");
    }
    ASSERT_TRUE(builder.Flush());
    EXPECT_FALSE(Exists(SSTableBuilder::GetTempSSTablePath(path)));
  }
  EXPECT_TRUE(ReadAll(plain) == ReadAll(staged));
  EXPECT_EQ(500u, ReadBack(staged).size());
}

TEST_F(BuilderTest, NoEmptyBlockAfterTheLast) {
  // The both-empty pair arrives after a block closed: the block it opens
  // stays empty and must not reach the index.
  const std::string path = Path("tail.sst");
  UnsortedSSTableBuilder builder(TableOption(path, Compression_Codec::kSnappy, 8));
  EXPECT_TRUE(builder.Add("", "1"));
  EXPECT_TRUE(builder.Add("", "2"));
  EXPECT_TRUE(builder.Add("", ""));
  ASSERT_TRUE(builder.Flush());
  Layout layout;
  ASSERT_NO_FATAL_FAILURE(DecodeLayout(path, &layout));
  const std::vector<std::string> first_keys = {"", ""};
  EXPECT_EQ(first_keys, layout.first_keys);
  EXPECT_EQ(3, layout.entry_count);
  const std::vector<KV> expected = {KV("", "1"), KV("", "2")};
  EXPECT_EQ(expected, ReadBack(path));
}

TEST_F(BuilderTest, StreamingBuilderWhoseFileCannotBeOpened) {
  const std::string path = Path("missing_dir/t.sst");
  testing::internal::CaptureStderr();
  UnsortedSSTableBuilder builder(TableOption(path, Compression_Codec::kUnCompress, 4096));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find(":ERROR:")) << log;
  EXPECT_NE(std::string::npos, log.find("open file error: " + path + "\n")) << log;
  EXPECT_FALSE(builder.Add("k", "v"));
  EXPECT_FALSE(builder.Flush());
  EXPECT_FALSE(builder.Flush());
  EXPECT_FALSE(Exists(path));
}

TEST_F(BuilderTest, StreamingTempFileLifetime) {
  const std::string path = Path("life.sst");
  const std::string temp = SSTableBuilder::GetTempSSTablePath(path);
  {
    UnsortedSSTableBuilder builder(TableOption(path, Compression_Codec::kUnCompress, 16));
    EXPECT_TRUE(Exists(temp));  // created at construction
    for (int i = 0; i < 10; ++i) builder.Add("k" + std::to_string(i), "value");
  }
  // Abandoned without Flush: nothing is left behind.
  EXPECT_FALSE(Exists(temp));
  EXPECT_FALSE(Exists(path));

  UnsortedSSTableBuilder builder(TableOption(path, Compression_Codec::kUnCompress, 16));
  builder.Add("k", "v");
  ASSERT_TRUE(builder.Flush());
  const std::string bytes = ReadAll(path);
  // After Flush the file is finished; further pairs are refused.
  EXPECT_FALSE(builder.Add("l", "w"));
  EXPECT_EQ(bytes, ReadAll(path));
}

// ---------------------------------------------------------------------------
// Limits of the format, lowered so that small input reaches them

TEST_F(BuilderTest, BlocksNeverExceedTheRecordableSize) {
  const int64_t kLimit = 200;
  sstable::TableLimits limits;
  limits.max_block_size = kLimit;
  sstable::ScopedTableLimitsForTesting scoped(limits);

  // Pairs of 24 to 73 bytes that compress well, so that only the
  // uncompressed size decides where blocks end.
  std::vector<KV> pairs;
  for (int i = 0; i < 40; ++i) {
    char key[8];
    snprintf(key, sizeof(key), "key%03d", i);
    pairs.push_back(KV(key, std::string(10 + (i * 7) % 50, static_cast<char>('a' + i % 26))));
  }
  for (int codec : {Compression_Codec::kUnCompress, Compression_Codec::kSnappy}) {
    for (int kind = 0; kind < 2; ++kind) {
      const std::string path = Path("limit" + std::to_string(codec) + std::to_string(kind));
      // A minimum size of -1 never closes a block: only the limit does.
      std::unique_ptr<SSTableBuilder> builder = NewBuilder(kind, TableOption(path, codec, -1));
      for (size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_TRUE(builder->Add(pairs[i].first, pairs[i].second));
      }
      ASSERT_TRUE(builder->Flush());
      Layout layout;
      ASSERT_NO_FATAL_FAILURE(DecodeLayout(path, &layout));
      ASSERT_GT(layout.blocks.size(), 10u);
      for (size_t b = 0; b < layout.blocks.size(); ++b) {
        int64_t size = 8;
        for (const KV& kv : layout.blocks[b]) size += PairSize(kv);
        EXPECT_EQ(size, layout.block_sizes[b]);
        EXPECT_LE(size, kLimit) << "block " << b;
        const int64_t end = b + 1 < layout.blocks.size() ? layout.block_offsets[b + 1]
                                                          : layout.file_info_offset;
        EXPECT_LE(end - layout.block_offsets[b], kLimit) << "block " << b;
        // Closed only because the next pair did not fit.
        if (b + 1 < layout.blocks.size()) {
          EXPECT_GT(size + PairSize(layout.blocks[b + 1][0]), kLimit) << "block " << b;
        }
      }
      EXPECT_EQ(pairs, ReadBack(path)) << codec << " " << kind;
    }
  }
}

TEST_F(BuilderTest, PairTooLargeForAnyBlockIsRefused) {
  sstable::TableLimits limits;
  limits.max_block_size = 200;
  sstable::ScopedTableLimitsForTesting scoped(limits);
  // A block of one pair: magic 8 + lengths 8 + key 1 + value.
  struct Case {
    size_t value_length;
    bool accepted;
  };
  const Case cases[] = {{183, true}, {184, false}, {1000, false}};
  for (int kind = 0; kind < 2; ++kind) {
    for (const Case& c : cases) {
      const std::string path =
          Path("big" + std::to_string(kind) + "_" + std::to_string(c.value_length));
      std::unique_ptr<SSTableBuilder> builder =
          NewBuilder(kind, TableOption(path, Compression_Codec::kUnCompress, 64));
      testing_support::LogCapture capture;
      ASSERT_TRUE(builder->Add("a", "small"));
      EXPECT_EQ(c.accepted, builder->Add("b", std::string(c.value_length, 'v')))
          << kind << " " << c.value_length;
      EXPECT_EQ(!c.accepted,
                capture.Contains(logging::LOG_ERROR,
                                 "pair refused for " + path + ": key length 1 and value length " +
                                     std::to_string(c.value_length) + " need a data block of " +
                                     std::to_string(17 + c.value_length) +
                                     " bytes; a block holds at most 200"))
          << kind << " " << c.value_length;
      // The refusal does not end the build.
      ASSERT_TRUE(builder->Add("c", "after"));
      ASSERT_TRUE(builder->Flush());
      std::vector<KV> expected = {KV("a", "small")};
      if (c.accepted) expected.push_back(KV("b", std::string(c.value_length, 'v')));
      expected.push_back(KV("c", "after"));
      EXPECT_EQ(expected, ReadBack(path)) << kind << " " << c.value_length;
    }
  }
}

TEST_F(BuilderTest, CompressedBlockTooLargeToRecordFailsTheBuild) {
  const int64_t kLimit = 1000;
  sstable::TableLimits limits;
  limits.max_block_size = kLimit;
  sstable::ScopedTableLimitsForTesting scoped(limits);
  // One pair filling a block to the limit with bytes that zlib can only
  // store, adding its own framing.
  const std::string value = NoiseBytes(7, kLimit - 17);
  {
    sstable::DataBlock block(Compression_Codec::kZlib);
    block.AddItem("k", value);
    ASSERT_EQ(kLimit, block.GetUncompressedBufferSize());
    std::string stored;
    ASSERT_TRUE(block.Serialize(&stored));
    ASSERT_GT(static_cast<int64_t>(stored.size()), kLimit);
  }
  for (int kind = 0; kind < 2; ++kind) {
    const std::string path = Path("grown" + std::to_string(kind));
    std::unique_ptr<SSTableBuilder> builder =
        NewBuilder(kind, TableOption(path, Compression_Codec::kZlib, 64));
    testing_support::LogCapture capture;
    EXPECT_TRUE(builder->Add("k", value));
    EXPECT_FALSE(builder->Flush()) << kind;
    EXPECT_TRUE(capture.Contains(logging::LOG_ERROR, "data block 0 of " + path + " takes "))
        << kind;
    EXPECT_FALSE(Exists(path)) << kind;
    EXPECT_FALSE(Exists(SSTableBuilder::GetTempSSTablePath(path))) << kind;
  }
}

TEST_F(BuilderTest, EntryCountStaysInRange) {
  sstable::TableLimits limits;
  limits.max_entry_count = 3;
  sstable::ScopedTableLimitsForTesting scoped(limits);
  for (int kind = 0; kind < 2; ++kind) {
    const std::string path = Path("count" + std::to_string(kind));
    std::unique_ptr<SSTableBuilder> builder =
        NewBuilder(kind, TableOption(path, Compression_Codec::kUnCompress, 16));
    testing_support::LogCapture capture;
    // The both-empty pair is counted although no block stores it.
    EXPECT_TRUE(builder->Add("", ""));
    EXPECT_TRUE(builder->Add("a", "1"));
    EXPECT_TRUE(builder->Add("b", "2"));
    EXPECT_FALSE(builder->Add("c", "3")) << kind;
    EXPECT_FALSE(builder->Add("d", "4")) << kind;
    EXPECT_TRUE(capture.Contains(
        logging::LOG_ERROR,
        "pair refused for " + path + ": the table holds 3 pairs, as many as its entry count"))
        << kind;
    ASSERT_TRUE(builder->Flush());
    Layout layout;
    ASSERT_NO_FATAL_FAILURE(DecodeLayout(path, &layout));
    EXPECT_EQ(3, layout.entry_count);
    const std::vector<KV> expected = {KV("a", "1"), KV("b", "2")};
    EXPECT_EQ(expected, ReadBack(path));
  }
}

// ---------------------------------------------------------------------------
// Temporary files and failing writes

TEST_F(BuilderTest, PlantedSymlinkAtTempPathIsNotFollowed) {
  const std::string victim = Path("victim");
  for (int kind = 0; kind < 2; ++kind) {
    ASSERT_TRUE(sstable_test::WriteWholeFile(victim, "precious"));
    const std::string path = Path("linked" + std::to_string(kind) + ".sst");
    ASSERT_EQ(0, symlink(victim.c_str(), SSTableBuilder::GetTempSSTablePath(path).c_str()));
    std::unique_ptr<SSTableBuilder> builder;
    if (kind == 0) {
      builder.reset(
          new SingleSSTableBuilder(TableOption(path, Compression_Codec::kUnCompress, 64)));
    } else {
      builder.reset(
          new UnsortedSSTableBuilder(TableOption(path, Compression_Codec::kUnCompress, 64)));
    }
    EXPECT_TRUE(builder->Add("k", "v"));
    EXPECT_TRUE(builder->Flush()) << kind;
    EXPECT_EQ("precious", ReadAll(victim)) << kind;
    struct stat st;
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode)) << kind;
    EXPECT_EQ(1u, ReadBack(path).size());
  }
}

TEST_F(BuilderTest, FullDiskFailsCleanly) {
  const size_t kLimit = 50000;
  struct Case {
    int codec;
    int pairs;
    size_t value_size;
  };
  const Case cases[] = {
      // The disk fills while data blocks are written.
      {Compression_Codec::kUnCompress, 400, 500},
      {Compression_Codec::kSnappy, 400, 500},
      // The one data block fits; only the buffered file info, index and
      // trailer overflow, when the file is flushed at the end.
      {Compression_Codec::kUnCompress, 1, kLimit - 120},
  };
  for (const Case& c : cases) {
    for (int kind = 0; kind < 2; ++kind) {
      const std::string path =
          Path("full" + std::to_string(c.codec) + "_" + std::to_string(c.pairs) + "_" +
               std::to_string(kind));
      const int status = RunWithFileSizeLimit(kLimit, [&]() {
        SSTableBuildOption option = TableOption(path, c.codec, 4096);
        std::unique_ptr<SSTableBuilder> builder;
        if (kind == 0) {
          builder.reset(new SingleSSTableBuilder(option));
        } else {
          builder.reset(new UnsortedSSTableBuilder(option));
        }
        bool added = true;
        for (int i = 0; i < c.pairs && added; ++i) {
          added = builder->Add("key" + std::to_string(10000 + i), Bytes(i, c.value_size));
        }
        // The build must fail, in Add or in Flush, and say so; a dead
        // streaming builder then refuses everything.
        if (added && builder->Flush()) return false;
        return kind == 0 || (!builder->Add("zzz", "v") && !builder->Flush());
      });
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(0, WEXITSTATUS(status))
          << "codec " << c.codec << " pairs " << c.pairs << " builder " << kind;
      EXPECT_FALSE(Exists(path));
      EXPECT_FALSE(Exists(SSTableBuilder::GetTempSSTablePath(path)));
    }
  }
  // A small table under the same limit still builds.
  const std::string path = Path("small");
  const int status = RunWithFileSizeLimit(kLimit, [&]() {
    SingleSSTableBuilder builder(TableOption(path, Compression_Codec::kUnCompress, 4096));
    builder.Add("k", "v");
    return builder.Flush();
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(1u, ReadBack(path).size());
}

// ---------------------------------------------------------------------------
// Builds of one path at the same time

// |n| pairs whose values all carry |tag|, so that a reader can tell one
// build's whole table from anything else.
std::vector<KV> TaggedPairs(const std::string& tag, int n) {
  std::vector<KV> pairs;
  for (int i = 0; i < n; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "key%05d", i);
    pairs.push_back(KV(key, tag + ":" + Bytes(i, 40)));
  }
  return pairs;
}

// Builds |pairs|, which are sorted, at |path| with the streaming builder:
// its temporary file is open for the whole build, so concurrent builds
// overlap.
bool BuildTable(const std::string& path, const std::vector<KV>& pairs) {
  SSTableBuildOption option;
  option.SetPath(path);
  option.SetCompressionCodec(Compression_Codec::kUnCompress);
  option.SetBlockSize(128);
  UnsortedSSTableBuilder builder(option);
  for (const KV& kv : pairs) builder.Add(kv.first, kv.second);
  return builder.Flush();
}

// The tag of the table at |path| when it is exactly TaggedPairs(tag, n) for
// one of |tags|; otherwise "" (a missing file included).
std::string WholeTableTag(const std::string& path, const std::vector<std::string>& tags, int n) {
  std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
  if (table == NULL) return "";
  std::vector<KV> got;
  std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
  for (; !it->done(); it->Next()) got.push_back(KV(it->key(), it->value()));
  for (const std::string& tag : tags) {
    if (got == TaggedPairs(tag, n)) return tag;
  }
  return "";
}

// Pairs a streaming build holds while another build of its path is tried:
// enough (about 370 KB) that its blocks have passed the writer's and the
// stream's buffers and show in the file's length. Twice as many make the
// whole table.
const size_t kHalfBuilt = 6000;

bool SameFileAndSize(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size;
}

// Attempts to build |path| while another build holds it: each must fail at
// once. Returns how many did not.
int BuildsThatDidNotFail(const std::string& path) {
  SSTableBuildOption option;
  option.SetPath(path);
  int not_failed = 0;
  {
    UnsortedSSTableBuilder stream(option);
    if (stream.Add("x", "y")) ++not_failed;
    if (stream.Flush()) ++not_failed;
  }
  {
    SingleSSTableBuilder sorted(option);
    sorted.Add("x", "y");
    if (sorted.Flush()) ++not_failed;
  }
  {
    // A build without pairs must not remove the other build's file either.
    SingleSSTableBuilder empty(option);
    if (empty.Flush()) ++not_failed;
  }
  return not_failed;
}

TEST_F(BuilderTest, ConcurrentBuildOfOnePathFailsAtOnceAndTouchesNothing) {
  const std::string path = Path("shared.sst");
  const std::string temp = SSTableBuilder::GetTempSSTablePath(path);
  const std::vector<KV> pairs = TaggedPairs("first", 2 * kHalfBuilt);
  UnsortedSSTableBuilder first(TableOption(path, Compression_Codec::kUnCompress, 64));
  for (size_t i = 0; i < kHalfBuilt; ++i) {
    ASSERT_TRUE(first.Add(pairs[i].first, pairs[i].second));
  }
  struct stat before;
  ASSERT_EQ(0, lstat(temp.c_str(), &before));
  ASSERT_GT(before.st_size, 0);

  testing_support::LogCapture capture;
  int not_failed = -1;
  std::thread other([&]() { not_failed = BuildsThatDidNotFail(path); });
  other.join();
  EXPECT_EQ(0, not_failed);
  EXPECT_TRUE(capture.Contains(logging::LOG_ERROR,
                               temp + " is locked: another writer is writing it"));
  struct stat after;
  ASSERT_EQ(0, lstat(temp.c_str(), &after));
  EXPECT_TRUE(SameFileAndSize(before, after));
  EXPECT_FALSE(Exists(path));

  // The first build goes on undisturbed and its own table lands.
  for (size_t i = kHalfBuilt; i < pairs.size(); ++i) {
    ASSERT_TRUE(first.Add(pairs[i].first, pairs[i].second));
  }
  ASSERT_TRUE(first.Flush());
  EXPECT_EQ(pairs, ReadBack(path));
  EXPECT_FALSE(Exists(temp));
}

TEST_F(BuilderTest, ConcurrentBuildsOfOnePathNeverShowAPartialTable) {
  const std::string path = Path("raced.sst");
  const std::vector<std::string> tags = {"w0", "w1"};
  const int kPairs = 2000;
  const int kRounds = 25;
  testing_support::LogCapture capture;
  std::atomic<bool> writing(true);
  std::atomic<int> built(0);
  std::atomic<int> reads(0);
  std::atomic<int> bad_reads(0);
  std::thread reader([&]() {
    while (writing.load()) {
      if (!Exists(path)) continue;
      ++reads;
      if (WholeTableTag(path, tags, kPairs).empty()) ++bad_reads;
    }
  });
  // The writers start each round together, so that their builds overlap.
  std::mutex round_mu;
  std::condition_variable round_cv;
  int waiting = 0;
  int round = 0;
  auto start_round = [&]() {
    std::unique_lock<std::mutex> lock(round_mu);
    const int this_round = round;
    if (++waiting == 2) {
      waiting = 0;
      ++round;
      round_cv.notify_all();
    } else {
      round_cv.wait(lock, [&]() { return round != this_round; });
    }
  };
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w]() {
      const std::vector<KV> pairs = TaggedPairs(tags[w], kPairs);
      for (int r = 0; r < kRounds; ++r) {
        // Both builders exist before either writes a pair.
        UnsortedSSTableBuilder builder(TableOption(path, Compression_Codec::kUnCompress, 128));
        start_round();
        for (const KV& kv : pairs) builder.Add(kv.first, kv.second);
        if (!builder.Flush()) continue;
        ++built;
        // Whichever build's table stands there now, it must be whole.
        ++reads;
        if (WholeTableTag(path, tags, kPairs).empty()) ++bad_reads;
      }
    });
  }
  for (std::thread& t : writers) t.join();
  writing = false;
  reader.join();

  // One build of each round holds the file and succeeds.
  EXPECT_EQ(kRounds, built.load());
  EXPECT_EQ(0, bad_reads.load()) << "of " << reads.load();
  EXPECT_NE("", WholeTableTag(path, tags, kPairs));
  EXPECT_FALSE(Exists(SSTableBuilder::GetTempSSTablePath(path)));
}

TEST_F(BuilderTest, ConcurrentBuildsOfOnePathInTwoProcesses) {
  const std::string path = Path("forked.sst");
  const std::string temp = SSTableBuilder::GetTempSSTablePath(path);
  testing_support::LogCapture capture;

  // The child holds a streaming build half done while the parent tries.
  int to_child[2];
  int to_parent[2];
  ASSERT_EQ(0, pipe(to_child));
  ASSERT_EQ(0, pipe(to_parent));
  const std::vector<KV> child_pairs = TaggedPairs("child", 2 * kHalfBuilt);
  fflush(NULL);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Each side closes the ends it does not use, so that the other's exit
    // ends a blocked read.
    close(to_child[1]);
    close(to_parent[0]);
    UnsortedSSTableBuilder builder(TableOption(path, Compression_Codec::kUnCompress, 64));
    bool ok = true;
    for (size_t i = 0; i < kHalfBuilt; ++i) {
      ok = builder.Add(child_pairs[i].first, child_pairs[i].second) && ok;
    }
    char c = 'h';
    ok = write(to_parent[1], &c, 1) == 1 && ok;
    ok = read(to_child[0], &c, 1) == 1 && ok;
    for (size_t i = kHalfBuilt; i < child_pairs.size(); ++i) {
      ok = builder.Add(child_pairs[i].first, child_pairs[i].second) && ok;
    }
    _exit(builder.Flush() && ok ? 0 : 1);
  }
  close(to_child[0]);
  close(to_parent[1]);
  char c = 0;
  ASSERT_EQ(1, read(to_parent[0], &c, 1));
  struct stat before;
  ASSERT_EQ(0, lstat(temp.c_str(), &before));
  ASSERT_GT(before.st_size, 0);
  EXPECT_EQ(0, BuildsThatDidNotFail(path));
  struct stat after;
  ASSERT_EQ(0, lstat(temp.c_str(), &after));
  EXPECT_TRUE(SameFileAndSize(before, after));
  ASSERT_EQ(1, write(to_child[1], &c, 1));
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(child_pairs, ReadBack(path));
  close(to_child[1]);
  close(to_parent[0]);

  // Then both race, the parent checking the table at the final path after
  // each of its own builds.
  ASSERT_EQ(0, unlink(path.c_str()));
  const std::vector<std::string> tags = {"parent", "child"};
  const int kPairs = 2000;
  const int kRounds = 20;
  fflush(NULL);
  pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::vector<KV> pairs = TaggedPairs("child", kPairs);
    for (int r = 0; r < kRounds; ++r) BuildTable(path, pairs);
    _exit(0);
  }
  const std::vector<KV> pairs = TaggedPairs("parent", kPairs);
  int bad_reads = 0;
  for (int r = 0; r < kRounds; ++r) {
    if (BuildTable(path, pairs) || Exists(path)) {
      if (WholeTableTag(path, tags, kPairs).empty()) ++bad_reads;
    }
  }
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(0, bad_reads);
  EXPECT_NE("", WholeTableTag(path, tags, kPairs));
  EXPECT_FALSE(Exists(temp));
}

// ---------------------------------------------------------------------------
// Durability

// Every fsync of this program passes through here (the library's calls
// included), so that a test can see what was synced, and whether the watched
// path existed at that moment.
struct SyncEvent {
  dev_t dev;
  ino_t ino;
  bool is_dir;
  bool watched_exists;
  ino_t watched_ino;
};

std::mutex sync_mu;
std::string sync_watched;  // empty: nothing is recorded
std::vector<SyncEvent> sync_events;

}  // namespace
}  // namespace file

extern "C" int fsync(int fd) {
  static int (*const real_fsync)(int) =
      reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  {
    std::lock_guard<std::mutex> lock(file::sync_mu);
    struct stat st;
    if (!file::sync_watched.empty() && fstat(fd, &st) == 0) {
      struct stat watched;
      const bool exists = lstat(file::sync_watched.c_str(), &watched) == 0;
      file::sync_events.push_back(
          {st.st_dev, st.st_ino, S_ISDIR(st.st_mode), exists, exists ? watched.st_ino : 0});
    }
  }
  return real_fsync(fd);
}

namespace file {
namespace {

TEST_F(BuilderTest, SyncsTheFileBeforeTheRenameAndItsDirectoryAfter) {
  for (int kind = 0; kind < 2; ++kind) {
    const std::string path = Path("durable" + std::to_string(kind));
    {
      std::lock_guard<std::mutex> lock(sync_mu);
      sync_watched = path;
      sync_events.clear();
    }
    std::unique_ptr<SSTableBuilder> builder =
        NewBuilder(kind, TableOption(path, Compression_Codec::kUnCompress, 64));
    for (int i = 0; i < 50; ++i) builder->Add("k" + std::to_string(100 + i), "value");
    const bool built = builder->Flush();
    std::vector<SyncEvent> events;
    {
      std::lock_guard<std::mutex> lock(sync_mu);
      sync_watched.clear();
      events.swap(sync_events);
    }
    ASSERT_TRUE(built);
    struct stat table;
    struct stat dir;
    ASSERT_EQ(0, stat(path.c_str(), &table));
    ASSERT_EQ(0, stat(dir_.path().c_str(), &dir));
    size_t file_synced = events.size();
    size_t dir_synced = events.size();
    for (size_t i = 0; i < events.size(); ++i) {
      const SyncEvent& e = events[i];
      if (!e.is_dir && e.dev == table.st_dev && e.ino == table.st_ino && !e.watched_exists &&
          file_synced == events.size()) {
        file_synced = i;
      }
      if (e.is_dir && e.dev == dir.st_dev && e.ino == dir.st_ino && e.watched_exists &&
          e.watched_ino == table.st_ino) {
        dir_synced = i;
      }
    }
    EXPECT_LT(file_synced, events.size()) << kind << ": the table was not synced before the rename";
    EXPECT_LT(dir_synced, events.size()) << kind << ": the directory was not synced after it";
    EXPECT_LT(file_synced, dir_synced) << kind;
  }
}

// ---------------------------------------------------------------------------
// Pairs dropped without Flush

// Discard on either kind of builder.
void Discard(int kind, SSTableBuilder* builder) {
  if (kind == 0) {
    static_cast<SingleSSTableBuilder*>(builder)->Discard();
  } else {
    static_cast<UnsortedSSTableBuilder*>(builder)->Discard();
  }
}

// A builder dropped by accident warns; one flushed or discarded on purpose
// does not.
TEST_F(BuilderTest, DestroyedWithoutFlushWarnsOfDroppedPairs) {
  struct Case {
    int kind;
    int pairs;
    bool flush;
    bool discard;         // after the flush, if any
    const char* warning;  // "" for none
  };
  const Case cases[] = {
      {0, 3, false, false, "SingleSSTableBuilder destroyed without Flush: 3 pairs dropped, table "},
      {1, 2, false, false,
       "UnsortedSSTableBuilder destroyed without Flush: 2 pairs dropped, table "},
      {0, 0, false, false, ""},
      {1, 0, false, false, ""},
      {0, 3, true, false, ""},
      {1, 3, true, false, ""},
      {0, 3, false, true, ""},
      {1, 3, false, true, ""},
      // A discard after Flush leaves the table.
      {0, 3, true, true, ""},
      {1, 3, true, true, ""},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    const std::string path = Path("dropped" + std::to_string(i));
    const std::string temp = SSTableBuilder::GetTempSSTablePath(path);
    testing_support::LogCapture capture;
    {
      std::unique_ptr<SSTableBuilder> builder =
          NewBuilder(c.kind, TableOption(path, Compression_Codec::kUnCompress, 16));
      builder->AddMetaData("m", "v");
      for (int p = 0; p < c.pairs; ++p) builder->Add("k" + std::to_string(p), "v");
      if (c.flush) {
        ASSERT_TRUE(builder->Flush());
      }
      if (c.discard) {
        Discard(c.kind, builder.get());
        // Gone at once, not only when the builder is destroyed.
        EXPECT_FALSE(Exists(temp)) << i;
        // The build is over: a later pair changes nothing.
        builder->Add("late", "v");
      }
    }
    bool warned = false;
    for (const auto& record : capture.Records()) {
      if (record.first == logging::LOG_WARNING &&
          record.second.find("destroyed without Flush") != std::string::npos) {
        warned = true;
        EXPECT_NE(std::string::npos, record.second.find(std::string(c.warning) + path)) << i;
      }
    }
    EXPECT_EQ(c.warning[0] != '\0', warned) << i;
    EXPECT_EQ(c.flush, Exists(path)) << i;
    EXPECT_FALSE(Exists(temp)) << i;
  }
}

TEST_F(BuilderTest, FlushAfterDiscardIsFatal) {
  for (int kind = 0; kind < 2; ++kind) {
    const std::string path = Path("discarded" + std::to_string(kind));
    std::unique_ptr<SSTableBuilder> builder =
        NewBuilder(kind, TableOption(path, Compression_Codec::kUnCompress, 16));
    builder->Add("k", "v");
    Discard(kind, builder.get());
    EXPECT_DEATH(builder->Flush(), "Check failed: .*(do not flush twice|don't call Flush twice)")
        << kind;
  }
}

// ---------------------------------------------------------------------------
// The sorting builder's pair arena

// Adds |pairs| to an arena, sorts it and returns the pairs in its order.
std::vector<KV> ArenaOrder(const std::vector<KV>& pairs, bool* arrived_sorted) {
  sstable::PairArena arena;
  for (const KV& kv : pairs) arena.Add(kv.first, kv.second);
  *arrived_sorted = arena.sorted();
  arena.Sort();
  std::vector<KV> order;
  arena.ForEach([&order](const base::StringPiece& key, const base::StringPiece& value) {
    order.push_back(KV(key.as_string(), value.as_string()));
    return true;
  });
  return order;
}

// Keys from |alphabet|, of lengths |min_length| to |max_length|, after
// |prefix|; each value names the pair's arrival, so that the order of equal
// keys shows.
std::vector<KV> AlphabetPairs(int count, const std::string& prefix, const std::string& alphabet,
                              int min_length, int max_length, uint32_t seed) {
  std::vector<KV> pairs;
  uint32_t x = seed;
  for (int i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    const int length = min_length + static_cast<int>((x >> 8) % (max_length - min_length + 1));
    std::string key = prefix;
    for (int j = 0; j < length; ++j) {
      x = x * 1103515245u + 12345u;
      key.push_back(alphabet[(x >> 8) % alphabet.size()]);
    }
    pairs.push_back(KV(key, std::to_string(i)));
  }
  return pairs;
}

TEST(PairArenaTest, OrderIsTheStableByteOrderOfKeys) {
  const std::string binary("\x00\x01\x7f\x80\xff", 5);
  const std::string prefix(40, 'p');
  struct Case {
    const char* name;
    std::vector<KV> pairs;
  };
  std::vector<Case> cases = {
      // Few distinct bytes, zero bytes among them, keys of every length up
      // to and past the bytes a sort entry carries: ties, prefixes, and
      // zero bytes against the end of a key.
      {"short binary keys", AlphabetPairs(3000, "", binary, 0, 12, 1)},
      {"long shared prefix", AlphabetPairs(3000, prefix, binary, 0, 9, 2)},
      {"prefixes of a long run", AlphabetPairs(2000, "", std::string(1, '\0'), 0, 60, 3)},
      {"two long prefixes", AlphabetPairs(1000, prefix + "a", "ab", 0, 30, 4)},
      {"all keys equal", AlphabetPairs(500, "same", "x", 0, 0, 5)},
      {"keys of many chunks", AlphabetPairs(60000, "k", "0123456789", 6, 6, 6)},
  };
  // Pairs shaped to change record forms inside chunks: one size, then
  // another, an empty pair, and pairs too big to share a chunk.
  std::vector<KV> forms = AlphabetPairs(400, "", "abc", 4, 4, 7);
  for (size_t i = 0; i < forms.size(); ++i) {
    const size_t size = i % 50 == 49 ? sstable::PairArena::kChunkSize / 4 : 20;
    forms[i].second = std::string(size, 'v') + std::to_string(i);
    if (i == 200) forms[i] = KV("", "");
  }
  cases.push_back({"records of every form", forms});

  for (const Case& c : cases) {
    std::vector<KV> expected = c.pairs;
    // std::string orders its bytes as unsigned char.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const KV& a, const KV& b) { return a.first < b.first; });
    bool arrived_sorted = true;
    EXPECT_TRUE(expected == ArenaOrder(c.pairs, &arrived_sorted)) << c.name;
    EXPECT_EQ(expected == c.pairs, arrived_sorted) << c.name;
    // Input already in order is taken as it is.
    EXPECT_TRUE(expected == ArenaOrder(expected, &arrived_sorted)) << c.name;
    EXPECT_TRUE(arrived_sorted) << c.name;
  }
}

// Sorting builds on several threads take chunks from, and give them back
// to, the memory kept for later builds; each table must hold its own pairs.
TEST_F(BuilderTest, ConcurrentSortingBuildsKeepTheirOwnPairs) {
  const int kThreads = 4;
  const int kRounds = 3;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &failures]() {
      // About 2.5 MiB of pairs: several chunks per build.
      std::vector<KV> pairs = AlphabetPairs(20000, "t" + std::to_string(t), "0123456789", 8, 8,
                                            static_cast<uint32_t>(t + 1));
      for (KV& kv : pairs) kv.second += std::string(100, 'v');
      std::vector<KV> expected = pairs;
      std::stable_sort(expected.begin(), expected.end(),
                       [](const KV& a, const KV& b) { return a.first < b.first; });
      for (int r = 0; r < kRounds; ++r) {
        const std::string path = Path("concurrent" + std::to_string(t) + "_" + std::to_string(r));
        SingleSSTableBuilder builder(TableOption(path, Compression_Codec::kUnCompress, 4096));
        for (const KV& kv : pairs) builder.Add(kv.first, kv.second);
        if (!builder.Flush() || ReadBack(path) != expected) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, failures[t]) << "thread " << t;
}

// A file that keeps what is written and the ranges handed to the device.
class WriteBackRecorder : public FileBase {
 public:
  Status Write(const void*, size_type length) override {
    size += length;
    return Status::OK();
  }
  Status Read(size_type, std::string*) override { return Status::Unsupported("write only"); }
  Status Seek(size_type, SeekPos) override { return Status::Unsupported("write only"); }
  Status Flush() override {
    return fail_flush ? Status::IOError("No space left on device") : Status::OK();
  }
  size_type Position() const override { return size; }
  bool Eof() const override { return false; }
  Status StartWriteBack(size_type offset, size_type length) override {
    ranges.push_back(std::make_pair(offset, length));
    return Status::OK();
  }

  bool fail_flush = false;
  size_type size = 0;
  std::vector<std::pair<size_type, size_type> > ranges;

 protected:
  Status OpenInternal(const std::string&, Mode) override { return Status::OK(); }
  bool IsSeekable() const override { return false; }
};

// With write behind on, the writer hands the file's bytes to the device in
// order, each range starting where the last ended, in steps of at least
// 8 MiB, never past what it wrote; off (intermediate tables), none.
TEST(TableWriterTest, WriteBehindHandsOverWhatWasWrittenInOrder) {
  for (bool on : {false, true}) {
    WriteBackRecorder file;
    sstable::TableWriter writer(
        TableOption("memory", Compression_Codec::kUnCompress, 4096));
    writer.set_file(&file);
    writer.set_write_behind(on);
    const std::string value(1000, 'v');
    for (int i = 0; i < 30000; ++i) {
      ASSERT_TRUE(writer.AddPair("k" + std::to_string(100000000 + i), value));
    }
    ASSERT_TRUE(writer.Finish(std::map<std::string, std::string>()));
    ASSERT_GT(file.size, 3 * (8 << 20));
    if (!on) {
      EXPECT_TRUE(file.ranges.empty());
      continue;
    }
    ASSERT_GE(file.ranges.size(), 3u);
    FileBase::size_type next = 0;
    for (const auto& range : file.ranges) {
      EXPECT_EQ(next, range.first);
      EXPECT_GE(range.second, 8 << 20);
      next = range.first + range.second;
    }
    EXPECT_LE(next, file.size);
  }
}

// The push before a write behind is checked: bytes it could not write fail
// the table, which is not handed over.
TEST(TableWriterTest, FailedPushBeforeWriteBehindFailsTheTable) {
  WriteBackRecorder file;
  file.fail_flush = true;
  sstable::TableWriter writer(TableOption("memory", Compression_Codec::kUnCompress, 4096));
  writer.set_file(&file);
  writer.set_write_behind(true);
  const std::string value(1000, 'v');
  testing_support::LogCapture capture;
  bool ok = true;
  for (int i = 0; i < 30000 && ok; ++i) {
    ok = writer.AddPair("k" + std::to_string(100000000 + i), value);
  }
  EXPECT_FALSE(ok);
  EXPECT_TRUE(capture.Contains(logging::LOG_ERROR, "No space left on device"));
  EXPECT_TRUE(file.ranges.empty());
}

}  // namespace
}  // namespace file
