// Writes the seed corpora of the fuzz targets, all made by the library's own
// builders, records and codecs:
//
//   build/release/testing/make_fuzz_corpus testing/fuzz_corpus
//
// fills testing/fuzz_corpus/<target>/, creating the directories and
// replacing files of the same names:
//   sstable_fuzzer/           small tables of every codec: several blocks
//                             with a key repeated across a block boundary
//                             (with and without checksums, and with the
//                             entry index, the key filter and stored-form
//                             blocks), one entry, and no entry at all;
//   sstable_internal_fuzzer/  each record kind, data blocks of every codec;
//   compression_fuzzer/       compressed buffers of every algorithm, and
//                             plain buffers for the round trip;
//   sections_fuzzer/          payloads of small entry indexes (with and
//                             without slice checksums) and key filters.
// Input layouts are described in testing/fuzz_inputs.h. Seeds stay small
// (well under 4 KiB) so that the fuzzers' default input size covers them.
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "file/sstable/internal/entry_index.h"
#include "file/sstable/internal/key_filter.h"
#include "file/sstable/internal/meta_block.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/compression_codec.h"
#include "file/sstable/public/sstable_builder.h"
#include "testing/fuzz_inputs.h"
#include "util/compression/compression.h"

namespace {

using file::Compression_Codec;

struct Codec {
  Compression_Codec::CompressionCodec number;
  const char* name;
};

const Codec kCodecs[] = {
    {Compression_Codec::kLzo, "lzo"},       {Compression_Codec::kZlib, "zlib"},
    {Compression_Codec::kUnCompress, "none"}, {Compression_Codec::kGzip, "gzip"},
    {Compression_Codec::kSnappy, "snappy"},
};

bool MakeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
  perror(path.c_str());
  return false;
}

bool WriteFile(const std::string& path, const std::string& contents) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == NULL) {
    perror(path.c_str());
    return false;
  }
  bool ok = fwrite(contents.data(), 1, contents.size(), f) == contents.size();
  if (fclose(f) != 0) ok = false;
  if (!ok) fprintf(stderr, "cannot write %s\n", path.c_str());
  return ok;
}

// Sorted entries with binary bytes, an empty value and "dup" stored three
// times, so that small blocks split its copies.
std::vector<std::pair<std::string, std::string> > SampleEntries() {
  return {
      {std::string("\0", 1), "zero"},
      {"apple", "red"},
      {"banana", ""},
      {"dup", "first"},
      {"dup", "second"},
      {"dup", "third"},
      {"kiwi", "green and small"},
      {"melon", std::string(40, 'm')},
      {"plum", "purple"},
      {std::string("\xff\xfe", 2), "high bytes"},
  };
}

bool BuildTable(const std::string& path, const Codec& codec, int block_size,
                const std::vector<std::pair<std::string, std::string> >& entries,
                bool checksums = false, bool sections = false) {
  file::SSTableBuildOption option;
  option.SetPath(path);
  option.SetCompressionCodec(codec.number);
  option.SetBlockSize(block_size);
  option.SetChecksum(checksums);
  if (sections) {
    // Every other entry indexed, so that a block of a few entries has
    // several slices.
    option.SetEntryIndexInterval(2);
    option.SetKeyFilterBitsPerKey(10);
    option.SetStoredFormBlocks(true);
  }
  // The streaming builder keeps the order given (and writes a table without
  // entries too); the entries here are already sorted.
  file::UnsortedSSTableBuilder builder(option);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!builder.Add(entries[i].first, entries[i].second)) return false;
  }
  builder.AddMetaData("owner", "fuzz corpus");
  builder.AddMetaData("ShardID", "0");
  if (!builder.Flush()) {
    fprintf(stderr, "cannot build %s\n", path.c_str());
    return false;
  }
  return true;
}

bool WriteTables(const std::string& dir) {
  bool ok = true;
  for (const Codec& codec : kCodecs) {
    const std::string prefix = dir + "/" + codec.name;
    ok &= BuildTable(prefix + "_blocks.sst", codec, 48, SampleEntries());
    ok &= BuildTable(prefix + "_blocks_checksummed.sst", codec, 48, SampleEntries(), true);
    ok &= BuildTable(prefix + "_sections.sst", codec, 48, SampleEntries(), true, true);
    ok &= BuildTable(prefix + "_sections_unchecked.sst", codec, 48, SampleEntries(), false,
                     true);
    ok &= BuildTable(prefix + "_one_entry.sst", codec, 65536, {{"key", "value"}});
    ok &= BuildTable(prefix + "_empty.sst", codec, 65536, {});
  }
  return ok;
}

std::string Tagged(int tag, const std::string& bytes) {
  return std::string(1, static_cast<char>(tag)) + bytes;
}

bool WriteRecords(const std::string& dir) {
  bool ok = true;
  for (const Codec& codec : kCodecs) {
    file::sstable::DataBlock block(codec.number);
    const std::vector<std::pair<std::string, std::string> > entries = SampleEntries();
    for (size_t i = 0; i < entries.size(); ++i) block.AddItem(entries[i].first, entries[i].second);
    std::string stored;
    ok &= block.Serialize(&stored);
    ok &= WriteFile(dir + "/data_block_" + codec.name, Tagged(codec.number, stored));
  }
  ok &= WriteFile(dir + "/data_block_magic_only",
                  Tagged(Compression_Codec::kUnCompress, file::sstable::BlockInfo::kDataBlockMagic));

  file::sstable::FileInfo info;
  info.set_last_key("plum");
  info.set_avg_key_len(5);
  info.set_avg_value_len(9);
  info.AddItem("owner", "fuzz corpus");
  info.AddItem("NumShard", "4");
  ok &= WriteFile(dir + "/file_info", Tagged(fuzz_inputs::kFileInfo, info.ToString()));

  file::sstable::DataIndex index;
  index.AddDataBlockInfo(120, 200, "apple");
  index.AddDataBlockInfo(90, 150, "dup");
  index.AddDataBlockInfo(300, 400, std::string(130, 'k'));  // a two-byte length
  ok &= WriteFile(dir + "/data_index", Tagged(fuzz_inputs::kDataIndex, index.ToString()));

  file::sstable::FileTrailer trailer;
  trailer.set_file_info_offset(510);
  trailer.set_data_index_offset(600);
  trailer.set_data_index_count(3);
  trailer.set_total_uncompressed_bytes(750);
  trailer.set_entry_count(10);
  trailer.set_compression_codec(Compression_Codec::kSnappy);
  ok &= WriteFile(dir + "/trailer", Tagged(fuzz_inputs::kTrailer, trailer.ToString()));

  file::sstable::ChecksumBlock sums;
  sums.block_crcs() = {0x12345678u, 0x9abcdef0u, 0u};
  sums.set_file_info_crc(1);
  sums.set_data_index_crc(2);
  sums.set_trailer_crc(3);
  ok &= WriteFile(dir + "/checksum_section",
                  Tagged(fuzz_inputs::kChecksumSection, sums.ToString()));
  ok &= WriteFile(dir + "/meta_index",
                  Tagged(fuzz_inputs::kMetaIndex,
                         std::string("\1\3", 2) +
                             file::sstable::ChecksumMetaSection(sums,
                                                                fuzz_inputs::kMetaIndexOffset)));
  // Another meta block named before the checksum section.
  const std::string other = std::string(file::sstable::BlockInfo::kMetaBlockMagic) + "bloom";
  const std::string section = sums.ToString();
  file::sstable::DataIndex meta_index;
  const int64_t first = fuzz_inputs::kMetaIndexOffset + 8 + (13 + 5) + (13 + 6);
  meta_index.AddEntry(first, static_cast<int32_t>(other.size()), "bloom");
  meta_index.AddEntry(first + other.size(), static_cast<int32_t>(section.size()),
                      file::sstable::ChecksumBlock::kKindName);
  ok &= WriteFile(dir + "/meta_index_two_blocks",
                  Tagged(fuzz_inputs::kMetaIndex,
                         std::string("\2\3", 2) + meta_index.ToString() + other + section));
  return ok;
}

bool WriteCompressed(const std::string& dir) {
  std::string text;
  for (int i = 0; i < 12; ++i) {
    text += "sorted string tables hold keys " + std::to_string(i * 7) + " in order; ";
  }
  bool ok = true;
  for (int row = 0; row < util::g_algo_num; ++row) {
    std::unique_ptr<util::Compression> compression(util::g_algo[row].create());
    const std::string name = util::g_algo[row].name;
    std::string compressed;
    ok &= compression->Compress(text, &compressed);
    ok &= WriteFile(dir + "/" + name + "_stream",
                    Tagged(fuzz_inputs::CompressionSelector(row, fuzz_inputs::kUncompress),
                           compressed));
    if (name == "lzo" || name == "snappy") {
      // These framings are a sequence of chunks: two buffers in a row are
      // one buffer of two chunks.
      std::string second;
      ok &= compression->Compress(std::string(300, 'x'), &second);
      ok &= WriteFile(dir + "/" + name + "_two_chunks",
                      Tagged(fuzz_inputs::CompressionSelector(row, fuzz_inputs::kUncompress),
                             compressed + second));
    }
    ok &= WriteFile(dir + "/" + name + "_round_trip",
                    Tagged(fuzz_inputs::CompressionSelector(row, fuzz_inputs::kRoundTrip), text));
  }
  return ok;
}

// A section's payload behind the fuzz target's selector byte (odd: the
// entry index, even: the key filter).
bool WriteSection(const std::string& path, int selector, const char* kind,
                  const std::string& framed) {
  base::StringPiece payload;
  std::string error;
  if (!file::sstable::UnframeMetaBlock(framed, kind, &payload, &error)) {
    fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return WriteFile(path, Tagged(selector, payload.as_string()));
}

bool WriteSections(const std::string& dir) {
  // Two blocks of 7 entries, every third indexed: slices of 3, 3 and 1.
  std::vector<std::string> plains;
  for (int first : {0, 10}) {
    file::sstable::DataBlock block(Compression_Codec::kUnCompress);
    for (int i = first; i < first + 7; ++i) {
      block.AddItem("key" + std::to_string(i), std::string(i % 5, 'v'));
    }
    std::string plain;
    if (!block.Serialize(&plain)) return false;
    plains.push_back(plain);
  }
  bool ok = true;
  for (bool sums : {false, true}) {
    file::sstable::EntryIndexBuilder builder(3, sums);
    for (const std::string& plain : plains) {
      std::string error;
      ok &= builder.AddBlock(plain, &error);
    }
    ok &= WriteSection(dir + (sums ? "/entry-index-sums" : "/entry-index"), 1,
                       file::sstable::EntryIndex::kKindName, builder.Finish());
  }
  for (int keys : {0, 40}) {
    file::sstable::KeyFilterBuilder builder;
    for (int i = 0; i < keys; ++i) builder.AddKey("key" + std::to_string(i));
    ok &= WriteSection(dir + "/filter-" + std::to_string(keys), 0,
                       file::sstable::KeyFilter::kKindName, builder.Finish());
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s CORPUS_ROOT (e.g. testing/fuzz_corpus)\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  const char* const kTargets[] = {"sstable_fuzzer", "sstable_internal_fuzzer",
                                  "compression_fuzzer", "sections_fuzzer"};
  for (const char* target : kTargets) {
    if (!MakeDir(root) || !MakeDir(root + "/" + target)) return 1;
  }
  bool ok = WriteTables(root + "/sstable_fuzzer");
  ok &= WriteRecords(root + "/sstable_internal_fuzzer");
  ok &= WriteCompressed(root + "/compression_fuzzer");
  ok &= WriteSections(root + "/sections_fuzzer");
  return ok ? 0 : 1;
}
