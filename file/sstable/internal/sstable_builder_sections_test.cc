// The optional sections as every builder writes them: the entry index and
// the key filter as meta blocks ahead of the checksum section, stored-form
// blocks for data a codec cannot shrink, and tables without the options
// byte for byte as before.
#include <stdio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/flags.h"
#include "base/string_piece.h"
#include "file/sstable/internal/entry_index.h"
#include "file/sstable/internal/key_filter.h"
#include "file/sstable/internal/meta_block.h"
#include "file/sstable/internal/sstable.h"
#include "file/sstable/internal/sstable_builder.h"
#include "file/sstable/internal/sstable_extern.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/compression_codec.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"
#include "testing/sstable_test_util.h"
#include "util/compression/stored_form.h"

namespace file {
namespace {

using sstable::ChecksumBlock;
using sstable::DataBlock;
using sstable::EntryIndex;
using sstable::KeyFilter;
using sstable_test::KeyValues;
using sstable_test::NoiseBytes;

const int kCodecs[] = {Compression_Codec::kLzo, Compression_Codec::kZlib,
                       Compression_Codec::kUnCompress, Compression_Codec::kGzip,
                       Compression_Codec::kSnappy};

// Sorted pairs: 16-byte keys with a duplicate, an empty key, an empty
// pair (counted, never stored) and values that compress well or not at all.
KeyValues Pairs(int count, bool noisy) {
  KeyValues pairs;
  pairs.push_back({"", ""});
  pairs.push_back({"", "the empty key"});
  for (int i = 0; i < count; ++i) {
    char key[32];
    snprintf(key, sizeof(key), "key-%012d", i * 7);
    const std::string value =
        noisy ? NoiseBytes(i, 100) : std::string(60 + i % 40, static_cast<char>('a' + i % 26));
    pairs.push_back({key, value});
    if (i == count / 2) pairs.push_back({key, "again"});
  }
  return pairs;
}

// The stored pairs a reader returns: those with a key or a value.
KeyValues StoredPairs(const KeyValues& pairs) {
  KeyValues out;
  for (const auto& kv : pairs) {
    if (!kv.first.empty() || !kv.second.empty()) out.push_back(kv);
  }
  return out;
}

SSTableBuildOption SectionOption(const std::string& path, int codec, bool checksum) {
  SSTableBuildOption option = sstable_test::TableOption(path, codec, 1024);
  option.SetChecksum(checksum);
  option.SetEntryIndexInterval(4);
  option.SetKeyFilterBitsPerKey(10);
  option.SetStoredFormBlocks(true);
  return option;
}

enum BuilderKind { kSorting, kStreaming, kComposited, kSharding };
const char* const kBuilderNames[] = {"sorting", "streaming", "composited", "sharding"};

// Builds |pairs| (sorted) with |kind| and returns the paths of its tables.
std::vector<std::string> Build(BuilderKind kind, const SSTableBuildOption& option,
                               const KeyValues& pairs) {
  std::unique_ptr<SSTableBuilder> builder;
  std::vector<std::string> paths = {option.GetPath()};
  switch (kind) {
    case kSorting:
      builder.reset(new SingleSSTableBuilder(option));
      break;
    case kStreaming:
      builder.reset(new UnsortedSSTableBuilder(option));
      break;
    case kComposited:
      // Batches of about 40 pairs: several intermediate tables to merge.
      builder.reset(new CompositedSingleSSTableBuilder(option, 4000));
      break;
    case kSharding: {
      SSTableBuildOption sharded = option;
      sharded.SetShardingPolicy("FingerprintSharding");
      builder.reset(new ShardingSSTableBuilder(3, sharded, 4000));
      paths.clear();
      for (int i = 0; i < 3; ++i) {
        paths.push_back(ShardingSSTableBuilder::GetShardingPath(option.GetPath(), i, 3));
      }
      break;
    }
  }
  // Shuffled for the builders that sort: the first half reversed.
  KeyValues input = pairs;
  if (kind != kStreaming) std::reverse(input.begin(), input.begin() + input.size() / 2);
  for (const auto& kv : input) EXPECT_TRUE(builder->Add(kv.first, kv.second));
  builder->AddMetaData("owner", "sections test");
  // The empty pair's WARNING stays out of the test's output.
  testing_support::LogCapture records;
  EXPECT_TRUE(builder->Flush());
  return paths;
}

// What a table's sections hold, read the way a reader of meta blocks reads
// them: the meta index in order, each block parsed by its unit.
struct Sections {
  std::vector<std::string> names;  // in meta index order
  bool has_index = false;
  bool has_filter = false;
  EntryIndex index;
  KeyFilter filter;
};

void ReadSections(const std::string& path, Sections* sections) {
  std::string bytes;
  ASSERT_TRUE(sstable_test::ReadWholeFile(path, &bytes));
  SSTable::Impl loader;
  ASSERT_TRUE(loader.Load(path).ok()) << path;
  const sstable::FileTrailer& trailer = loader.file_trailer();
  const int64_t meta_offset = trailer.get_meta_index_offset();
  ASSERT_GT(meta_offset, 0);
  const std::string meta = bytes.substr(meta_offset, bytes.size() - 60 - meta_offset);
  const int32_t count = trailer.get_meta_index_count();
  // Names in order, from the index itself.
  sstable::DataIndex index;
  size_t used = 0;
  std::string reason;
  ASSERT_TRUE(index.DecodeEntries(meta, count, &used, &reason)) << reason;
  for (int i = 0; i < index.GetBlockSize(); ++i) sections->names.push_back(index.GetKey(i));
  for (const char* name : {EntryIndex::kKindName, KeyFilter::kKindName}) {
    bool found = false;
    base::StringPiece block;
    std::string error;
    ASSERT_TRUE(sstable::FindMetaBlock(meta, meta_offset, count, name, &found, &block, &error))
        << error;
    if (!found) continue;
    if (std::string(name) == EntryIndex::kKindName) {
      sections->has_index = true;
      ASSERT_TRUE(sections->index.Parse(block, &error)) << error;
    } else {
      sections->has_filter = true;
      ASSERT_TRUE(sections->filter.Parse(block, &error)) << error;
    }
  }
}

// Every builder writes both sections for its final tables: the entry index
// agrees with every block, the filter passes every stored key, the checksum
// section stays last (and is found), and the table reads as it did.
TEST(SSTableBuilderSectionsTest, EveryBuilderWritesTheSections) {
  sstable_test::TempDir dir;
  FLAGS_tmp_dir_and_prefix = dir.File("tmp");
  const KeyValues pairs = Pairs(300, false);
  for (BuilderKind kind : {kSorting, kStreaming, kComposited, kSharding}) {
    for (int codec : {Compression_Codec::kUnCompress, Compression_Codec::kSnappy}) {
      for (bool checksum : {false, true}) {
        SCOPED_TRACE(::testing::Message() << kBuilderNames[kind] << ", codec " << codec
                                          << (checksum ? ", checksums" : ""));
        const std::string path =
            dir.File(std::string(kBuilderNames[kind]) + std::to_string(codec) +
                     (checksum ? "c" : "") + ".sst");
        KeyValues read;
        for (const std::string& table_path :
             Build(kind, SectionOption(path, codec, checksum), pairs)) {
          Sections sections;
          ReadSections(table_path, &sections);
          if (::testing::Test::HasFatalFailure()) return;
          std::vector<std::string> expected = {EntryIndex::kKindName, KeyFilter::kKindName};
          if (checksum) expected.push_back(ChecksumBlock::kKindName);
          EXPECT_EQ(expected, sections.names);
          ASSERT_TRUE(sections.has_index && sections.has_filter);
          EXPECT_EQ(4, sections.index.interval());
          EXPECT_EQ(checksum, sections.index.has_slice_checksums());

          SSTable::Impl loader;
          ASSERT_TRUE(loader.Load(table_path).ok());
          EXPECT_EQ(checksum, loader.has_checksums());
          // Sections without checksums are no foreign meta blocks.
          EXPECT_EQ("", loader.unchecked_reason());
          const int blocks = loader.data_index().GetBlockSize();
          ASSERT_EQ(blocks, sections.index.block_count());
          DataBlock block(loader.file_trailer().get_compression_codec());
          int64_t keys = 0;
          for (int b = 0; b < blocks; ++b) {
            ASSERT_TRUE(loader.ReadDataBlock(b, &block).ok());
            std::string error;
            EXPECT_TRUE(sections.index.Validate(b, block.GetDecoded(), &error))
                << "block " << b << ": " << error;
            for (int i = 0; i < block.GetDataItemSize(); ++i) {
              EXPECT_TRUE(sections.filter.MayContain(block.KeyPiece(i))) << block.GetKey(i);
              ++keys;
            }
          }
          // Duplicates count once in the filter.
          EXPECT_GE(static_cast<uint64_t>(keys), sections.filter.key_count());
          EXPECT_GT(sections.filter.key_count(), 0u);

          std::unique_ptr<SSTable> table(SSTable::Open(table_path, SSTable::ON_DISK));
          ASSERT_TRUE(table != NULL);
          std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
          const KeyValues got = sstable_test::Drain(it.get(), 10000);
          read.insert(read.end(), got.begin(), got.end());
        }
        if (kind == kSharding) std::sort(read.begin(), read.end());
        KeyValues want = StoredPairs(pairs);
        if (kind == kSharding) std::sort(want.begin(), want.end());
        // The composited builder orders equal keys of different batches
        // by value.
        if (kind == kComposited) std::sort(want.begin(), want.end());
        if (kind == kComposited) std::sort(read.begin(), read.end());
        EXPECT_EQ(want, read);
      }
    }
  }
}

// Keys absent from the table are mostly ruled out, at about the filter's
// rate for its bits per key, whether the builder sized the filter up front
// (sorting) or made it from hashes at Finish (streaming).
TEST(SSTableBuilderSectionsTest, FilterRulesOutAbsentKeys) {
  sstable_test::TempDir dir;
  const KeyValues pairs = Pairs(20000, false);
  for (BuilderKind kind : {kSorting, kStreaming}) {
    const std::string path = dir.File(std::string(kBuilderNames[kind]) + ".sst");
    Build(kind, SectionOption(path, Compression_Codec::kUnCompress, false), pairs);
    Sections sections;
    ReadSections(path, &sections);
    ASSERT_TRUE(sections.has_filter);
    int positives = 0;
    const int probes = 100000;
    for (int i = 0; i < probes; ++i) {
      char key[32];
      snprintf(key, sizeof(key), "key-%012d", i * 7 + 3);  // never stored
      positives += sections.filter.MayContain(key);
    }
    const double rate = static_cast<double>(positives) / probes;
    const double theory =
        KeyFilter::TheoreticalFalsePositiveRate(10, sections.filter.probes());
    EXPECT_LT(rate, theory * 1.5) << kBuilderNames[kind];
    EXPECT_GT(rate, theory / 1.5) << kBuilderNames[kind];
  }
}

// With stored-form blocks, a block of incompressible values is kept in its
// codec's stored form (which the codec's decoder reads back), and a block
// the codec shrinks stays compressed.
TEST(SSTableBuilderSectionsTest, IncompressibleBlocksAreStoredForm) {
  sstable_test::TempDir dir;
  for (int codec : kCodecs) {
    if (codec == Compression_Codec::kUnCompress) continue;
    for (bool noisy : {true, false}) {
      for (bool stored_form : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "codec " << codec << (noisy ? ", noise" : "")
                                          << (stored_form ? ", stored form" : ""));
        const std::string path = dir.File("t.sst");
        SSTableBuildOption option = SectionOption(path, codec, true);
        option.SetStoredFormBlocks(stored_form);
        const KeyValues pairs = Pairs(200, noisy);
        Build(kSorting, option, pairs);
        std::string bytes;
        ASSERT_TRUE(sstable_test::ReadWholeFile(path, &bytes));
        SSTable::Impl loader;
        ASSERT_TRUE(loader.Load(path).ok());
        util::StoredFormCodec stored_codec;
        const char* names[] = {"lzo", "zlib", "", "gzip", "snappy"};
        ASSERT_TRUE(util::StoredFormCodecForName(names[codec], &stored_codec));
        const int blocks = loader.data_index().GetBlockSize();
        int stored = 0;
        for (int b = 0; b < blocks; ++b) {
          std::vector<base::StringPiece> pieces;
          stored += util::ParseStoredForm(stored_codec,
                                          bytes.data() + loader.data_index().GetOffset(b),
                                          loader.GetBlockLength(b), true, &pieces);
        }
        if (noisy && stored_form) {
          EXPECT_EQ(blocks, stored);
        } else if (!noisy) {
          EXPECT_EQ(0, stored);
        }
        std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
        ASSERT_TRUE(table != NULL);
        std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
        EXPECT_EQ(StoredPairs(pairs), sstable_test::Drain(it.get(), 10000));
        std::vector<std::string> problems;
        EXPECT_TRUE(SSTable::Verify(path, &problems).ok()) << problems[0];
      }
    }
  }
}

// Options set to off, and stored form for an uncompressed table, change no
// byte of what the builders write.
TEST(SSTableBuilderSectionsTest, OptionsOffKeepTheBytes) {
  sstable_test::TempDir dir;
  const KeyValues pairs = Pairs(300, false);
  for (int codec : kCodecs) {
    for (bool checksum : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "codec " << codec << (checksum ? ", checksums" : ""));
      SSTableBuildOption plain = sstable_test::TableOption(dir.File("plain.sst"), codec, 1024);
      plain.SetChecksum(checksum);
      SSTableBuildOption off = SectionOption(dir.File("off.sst"), codec, checksum);
      off.SetEntryIndexInterval(0);
      off.SetKeyFilterBitsPerKey(0);
      off.SetStoredFormBlocks(codec == Compression_Codec::kUnCompress);
      for (BuilderKind kind : {kSorting, kStreaming}) {
        Build(kind, plain, pairs);
        Build(kind, off, pairs);
        EXPECT_EQ(sstable_test::ReadAll(plain.GetPath()), sstable_test::ReadAll(off.GetPath()))
            << kBuilderNames[kind];
      }
    }
  }
}

// An empty table still gets its sections: an index of its one empty block
// and a filter that holds nothing.
TEST(SSTableBuilderSectionsTest, EmptyTable) {
  sstable_test::TempDir dir;
  for (BuilderKind kind : {kSorting, kStreaming, kComposited}) {
    SCOPED_TRACE(kBuilderNames[kind]);
    const std::string path = dir.File("empty.sst");
    FLAGS_tmp_dir_and_prefix = dir.File("tmp");
    Build(kind, SectionOption(path, Compression_Codec::kSnappy, true), KeyValues{{"", ""}});
    Sections sections;
    ReadSections(path, &sections);
    ASSERT_TRUE(sections.has_index && sections.has_filter);
    EXPECT_EQ(1, sections.index.block_count());
    EXPECT_EQ(0u, sections.index.entry_count(0));
    EXPECT_EQ(0u, sections.filter.key_count());
    EXPECT_FALSE(sections.filter.MayContain(""));
    std::vector<std::string> problems;
    EXPECT_TRUE(SSTable::Verify(path, &problems).ok());
  }
}

// With the sections ahead of it, no single bit flip leaves a checksummed
// table that opens without its checksums.
TEST(SSTableBuilderSectionsTest, NoBitFlipHidesTheChecksums) {
  sstable_test::TempDir dir;
  const std::string path = dir.File("t.sst");
  SSTableBuildOption option = SectionOption(path, Compression_Codec::kSnappy, true);
  option.SetBlockSize(24);
  Build(kSorting, option, sstable_test::FourBlockEntries());
  const std::string original = sstable_test::ReadAll(path);
  int unchecked = 0;
  int opened = 0;
  for (size_t byte = 0; byte < original.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string bytes = original;
      bytes[byte] ^= static_cast<char>(1 << bit);
      ASSERT_TRUE(sstable_test::WriteWholeFile(path, bytes));
      testing_support::LogCapture records;
      SSTable::Impl loader;
      if (loader.Load(path).ok()) {
        ++opened;
        if (!loader.has_checksums()) {
          ++unchecked;
          ADD_FAILURE() << "byte " << byte << " bit " << bit << " hides the checksums";
        }
      }
    }
  }
  EXPECT_EQ(0, unchecked);
  EXPECT_GT(opened, 0);  // flips in data blocks show only when they are read
}

// The C interface's builders with sections write what the C++ builders
// write with the same options, and refuse options out of range.
TEST(SSTableBuilderSectionsTest, CInterface) {
  sstable_test::TempDir dir;
  FLAGS_tmp_dir_and_prefix = dir.File("tmp");
  const KeyValues pairs = Pairs(300, true);
  const std::string c_path = dir.File("c.sst");
  const std::string path = dir.File("cc.sst");
  const unsigned flags = SSTABLE_BUILD_CHECKSUMS | SSTABLE_BUILD_STORED_FORM;
  SSTableBuildOption option = SectionOption(path, Compression_Codec::kSnappy, true);
  option.SetEntryIndexInterval(SSTABLE_DEFAULT_ENTRY_INDEX_INTERVAL);
  option.SetKeyFilterBitsPerKey(SSTABLE_DEFAULT_KEY_FILTER_BITS_PER_KEY);
  for (BuilderKind kind : {kSorting, kStreaming}) {
    SCOPED_TRACE(kBuilderNames[kind]);
    Build(kind, option, pairs);
    if (kind == kSorting) {
      ::SingleSSTableBuilder* builder = CreateSSTableBuilderWithSections(
          c_path.c_str(), "kSnappy", 1024, flags, SSTABLE_DEFAULT_ENTRY_INDEX_INTERVAL,
          SSTABLE_DEFAULT_KEY_FILTER_BITS_PER_KEY);
      ASSERT_TRUE(builder != NULL);
      KeyValues input = pairs;
      std::reverse(input.begin(), input.begin() + input.size() / 2);
      for (const auto& kv : input) {
        SetKVN(builder, kv.first.data(), kv.first.size(), kv.second.data(), kv.second.size());
      }
      SetMetaData(builder, "owner", "sections test");
      testing_support::LogCapture records;
      ASSERT_TRUE(FinishSSTableBuilder(builder));
    } else {
      StreamingSSTableBuilder* builder = CreateStreamingSSTableBuilderWithSections(
          c_path.c_str(), "kSnappy", 1024, flags, SSTABLE_DEFAULT_ENTRY_INDEX_INTERVAL,
          SSTABLE_DEFAULT_KEY_FILTER_BITS_PER_KEY);
      ASSERT_TRUE(builder != NULL);
      for (const auto& kv : pairs) {
        StreamingSetKVN(builder, kv.first.data(), kv.first.size(), kv.second.data(),
                        kv.second.size());
      }
      StreamingSetMetaDataN(builder, "owner", 5, "sections test", 13);
      testing_support::LogCapture records;
      ASSERT_TRUE(FinishStreamingSSTableBuilder(builder));
    }
    EXPECT_EQ(sstable_test::ReadAll(path), sstable_test::ReadAll(c_path));
  }

  // One shard of a set, with sections.
  ShardSSTableBuilder* shard = CreateShardSSTableBuilderWithSections(
      c_path.c_str(), 0, 1, "FingerprintSharding", 7, "kSnappy", 1024, flags, 1 << 20, 16, 10);
  ASSERT_TRUE(shard != NULL);
  for (const auto& kv : pairs) {
    ShardSetKVN(shard, kv.first.data(), kv.first.size(), kv.second.data(), kv.second.size());
  }
  {
    testing_support::LogCapture records;
    ASSERT_TRUE(FinishShardSSTableBuilder(shard));
  }
  Sections sections;
  ReadSections(ShardingSSTableBuilder::GetShardingPath(c_path, 0, 1), &sections);
  EXPECT_TRUE(sections.has_index && sections.has_filter);
  EXPECT_EQ(16, sections.index.interval());

  struct Refused {
    unsigned flags;
    int interval;
    int bits;
  };
  const Refused refused[] = {{flags, -1, 10}, {flags, 16, -1}, {flags, 16, 65}, {4, 16, 10}};
  for (const Refused& r : refused) {
    testing_support::LogCapture records;
    EXPECT_TRUE(CreateSSTableBuilderWithSections(c_path.c_str(), "kSnappy", 1024, r.flags,
                                                 r.interval, r.bits) == NULL);
    EXPECT_EQ(SSTABLE_INVALID_ARGUMENT, SSTableLastErrorCode());
    EXPECT_TRUE(CreateStreamingSSTableBuilderWithSections(c_path.c_str(), "kSnappy", 1024,
                                                          r.flags, r.interval, r.bits) == NULL);
    EXPECT_TRUE(CreateShardSSTableBuilderWithSections(c_path.c_str(), 0, 1,
                                                      "FingerprintSharding", 7, "kSnappy", 1024,
                                                      r.flags, 1 << 20, r.interval,
                                                      r.bits) == NULL);
  }
  // The older functions still refuse the new flag.
  testing_support::LogCapture records;
  EXPECT_TRUE(CreateSSTableBuilderWithOptions(c_path.c_str(), "kSnappy", 1024,
                                              SSTABLE_BUILD_STORED_FORM) == NULL);
}

TEST(SSTableBuilderSectionsDeathTest, OptionsRefuseOutOfRange) {
  SSTableBuildOption option;
  EXPECT_DEATH(option.SetEntryIndexInterval(-1), "Check failed: .*entry index interval -1");
  EXPECT_DEATH(option.SetKeyFilterBitsPerKey(-1), "Check failed: .*bits per key -1");
  EXPECT_DEATH(option.SetKeyFilterBitsPerKey(65), "Check failed: .*bits per key 65");
  option.SetEntryIndexInterval(1);
  option.SetKeyFilterBitsPerKey(64);
  EXPECT_EQ(1, option.GetEntryIndexInterval());
  EXPECT_EQ(64, option.GetKeyFilterBitsPerKey());
  SSTableBuildOption copy(option);
  EXPECT_EQ(64, copy.GetKeyFilterBitsPerKey());
}

}  // namespace
}  // namespace file
