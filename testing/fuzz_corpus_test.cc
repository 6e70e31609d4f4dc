// The committed seed corpora stay valid: fuzzing starts from inputs the
// decoders accept, so a format change that leaves stale seeds behind would
// quietly weaken every run. Regenerate with make_fuzz_corpus.
#include <dirent.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "file/sstable/internal/entry_index.h"
#include "file/sstable/internal/key_filter.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/sstable.h"
#include "gtest/gtest.h"
#include "testing/fuzz_inputs.h"
#include "testing/sstable_test_util.h"
#include "util/compression/compression.h"

namespace {

using file::Compression_Codec;

// Returns paths in whatever order readdir gives, which is enough because the callers only loop
// over them and collect sets. A directory that cannot be opened gives an empty list, not a
// failure: the loops then run zero times, and the comparisons after them are what fail.
std::vector<std::string> CorpusFiles(const std::string& target) {
  const std::string dir = std::string(SSTABLE_SOURCE_ROOT) + "testing/fuzz_corpus/" + target;
  std::vector<std::string> files;
  DIR* d = opendir(dir.c_str());
  if (d == NULL) return files;
  while (struct dirent* entry = readdir(d)) {
    // Skips "." and ".." along with hidden files. The name is copied into the path here because
    // the next readdir may overwrite the entry.
    if (entry->d_name[0] != '.') files.push_back(dir + "/" + entry->d_name);
  }
  closedir(d);
  return files;
}

// EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and so need a void
// function. After a failed read the caller still gets a string and has to check its size before
// indexing it.
std::string Contents(const std::string& path) {
  std::string contents;
  EXPECT_TRUE(sstable_test::ReadWholeFile(path, &contents)) << path;
  return contents;
}

TEST(FuzzCorpusTest, TablesOpenAndHoldTheirEntriesForEveryCodec) {
  std::set<int> codecs;
  std::set<int> checksummed;
  std::set<int> with_sections;
  std::set<int> entry_counts;
  for (const std::string& path : CorpusFiles("sstable_fuzzer")) {
    SCOPED_TRACE(path);
    for (file::SSTable::Type type : {file::SSTable::ON_DISK, file::SSTable::IN_MEMORY}) {
      std::unique_ptr<file::SSTable> table(file::SSTable::Open(path, type));
      ASSERT_TRUE(table != NULL);
      std::unique_ptr<file::SSTable::Iterator> it(table->NewIterator());
      // Compares the stored count with a full walk, in both open modes, so a seed must be readable
      // to its last entry.
      EXPECT_EQ(static_cast<size_t>(table->EntryCount()), sstable_test::Drain(it.get()).size());
      entry_counts.insert(table->EntryCount());
    }
    const std::string bytes = Contents(path);
    file::sstable::FileTrailer trailer;
    const size_t trailer_size = file::sstable::FileTrailer::TrailerSize();
    // Keeps the unsigned subtraction on the next line from wrapping when a seed is shorter than a
    // trailer.
    ASSERT_GE(bytes.size(), trailer_size);
    ASSERT_TRUE(trailer.FromString(bytes.substr(bytes.size() - trailer_size)));
    codecs.insert(trailer.get_compression_codec());
    if (trailer.names_meta_blocks()) checksummed.insert(trailer.get_compression_codec());
    // A plain byte search over the whole file, not a parse. Both names must occur in the same seed
    // for its codec to count.
    if (bytes.find(file::sstable::EntryIndex::kKindName) != std::string::npos &&
        bytes.find(file::sstable::KeyFilter::kKindName) != std::string::npos) {
      with_sections.insert(trailer.get_compression_codec());
    }
    // Sound seeds, sections included.
    std::vector<std::string> problems;
    // The streamed operand is evaluated only on failure, so a sound table never indexes the empty
    // list.
    EXPECT_TRUE(file::SSTable::Verify(path, &problems).ok()) << problems[0];
  }
  // Exact equality: a missing codec fails, and so does one not listed here.
  EXPECT_EQ((std::set<int>{Compression_Codec::kLzo, Compression_Codec::kZlib,
                           Compression_Codec::kUnCompress, Compression_Codec::kGzip,
                           Compression_Codec::kSnappy}),
            codecs);
  EXPECT_EQ(codecs, checksummed);
  EXPECT_EQ(codecs, with_sections);
  // Empty tables, single entries and tables of several blocks.
  EXPECT_EQ(3u, entry_counts.size());
}

TEST(FuzzCorpusTest, RecordsDecodeWithTheDecoderTheirFirstByteNames) {
  std::set<int> kinds;
  for (const std::string& path : CorpusFiles("sstable_internal_fuzzer")) {
    SCOPED_TRACE(path);
    const std::string input = Contents(path);
    ASSERT_FALSE(input.empty());
    // The cast matters where char is signed: byte 0xff gives 255 % 10 = 5, but would give -1
    // without it.
    const int kind = static_cast<unsigned char>(input[0]) % fuzz_inputs::kRecordKinds;
    const std::string record = input.substr(1);
    kinds.insert(kind);
    if (kind == fuzz_inputs::kFileInfo) {
      file::sstable::FileInfo info;
      EXPECT_TRUE(info.FromString(record));
    } else if (kind == fuzz_inputs::kDataIndex) {
      file::sstable::DataIndex index;
      EXPECT_TRUE(index.FromString(record));
      EXPECT_GT(index.GetBlockSize(), 0);
    } else if (kind == fuzz_inputs::kTrailer) {
      file::sstable::FileTrailer trailer;
      EXPECT_TRUE(trailer.FromString(record));
    } else if (kind == fuzz_inputs::kChecksumSection) {
      file::sstable::ChecksumBlock sums;
      EXPECT_TRUE(sums.FromString(record));
    } else if (kind == fuzz_inputs::kMetaIndex) {
      // Byte 0 of the input is already stripped, so record[0] is the entry count and record[1] the
      // data block count; "\1\3" means one entry and three blocks.
      ASSERT_GE(record.size(), 2u);
      std::unique_ptr<file::sstable::ChecksumBlock> sums;
      std::string reason;
      const int64_t offset = fuzz_inputs::kMetaIndexOffset;
      EXPECT_EQ(file::sstable::MetaSectionKind::kChecksums,
                file::sstable::FindChecksumSection(
                    record.substr(2), offset, offset, static_cast<unsigned char>(record[0]),
                    static_cast<unsigned char>(record[1]), &sums, &reason))
          << reason;
      EXPECT_TRUE(sums != NULL);
    } else {
      // Kinds 0 to 4 land here, and the kind itself is the codec number.
      file::sstable::DataBlock block(static_cast<Compression_Codec::CompressionCodec>(kind));
      EXPECT_TRUE(block.FromString(record));
    }
  }
  // Five data block codecs plus the five named kinds make ten.
  EXPECT_EQ(static_cast<size_t>(fuzz_inputs::kRecordKinds), kinds.size());
}

TEST(FuzzCorpusTest, CompressedSeedsDecompressForEveryAlgorithm) {
  std::set<int> decompressed;
  std::set<int> round_trips;
  for (const std::string& path : CorpusFiles("compression_fuzzer")) {
    SCOPED_TRACE(path);
    const std::string input = Contents(path);
    ASSERT_FALSE(input.empty());
    const uint8_t selector = static_cast<uint8_t>(input[0]);
    // Selector 6, for example, is row 6 & 3 = 2 with mode (6 >> 2) % 2 = 1, a round trip.
    const int row = fuzz_inputs::SelectedAlgorithm(selector);
    if (fuzz_inputs::SelectedMode(selector) == fuzz_inputs::kRoundTrip) {
      // These seeds carry plain text, which Uncompress is not meant to accept, so they only count
      // towards coverage.
      round_trips.insert(row);
      continue;
    }
    std::unique_ptr<util::Compression> compression(util::g_algo[row].create());
    std::string plain;
    EXPECT_TRUE(compression->Uncompress(input.substr(1), &plain));
    EXPECT_FALSE(plain.empty());
    decompressed.insert(row);
  }
  // Sets of rows count an algorithm once however many seeds it has, so each one needs a seed in
  // both modes.
  EXPECT_EQ(static_cast<size_t>(util::g_algo_num), decompressed.size());
  EXPECT_EQ(static_cast<size_t>(util::g_algo_num), round_trips.size());
}

}  // namespace
