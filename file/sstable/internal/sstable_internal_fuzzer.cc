// Fuzz target: the record decoders. Byte 0 picks the record (a data block of
// each codec, the file info, the data index, the trailer, the checksum
// section, or a meta index with the blocks it names; see
// testing/fuzz_inputs.h), the rest is handed to its decoder. Besides
// crashes and sanitizer reports, the checks below fail on a decoder that
// accepts bytes it cannot account for or that loses what it decoded, and
// on a Snappy block searched as it decodes that answers otherwise than a
// search of its whole uncompressed form.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/string_piece.h"
#include "file/sstable/internal/snappy_block_search.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/compression_codec.h"
#include "testing/fuzz_inputs.h"
#include "testing/fuzz_util.h"
#include "util/compression/byte_buffer.h"
#include "util/compression/compression.h"

namespace {

using file::Compression_Codec;
using file::sstable::BlockInfo;
using file::sstable::ChecksumBlock;
using file::sstable::DataBlock;
using file::sstable::DataIndex;
using file::sstable::FileInfo;
using file::sstable::FileTrailer;

bool KeyLess(const base::StringPiece& a, const base::StringPiece& b) { return a < b; }

const char* AlgorithmName(Compression_Codec::CompressionCodec codec) {
  switch (codec) {
    case Compression_Codec::kLzo:
      return "lzo";
    case Compression_Codec::kZlib:
      return "zlib";
    case Compression_Codec::kGzip:
      return "gzip";
    default:
      return "snappy";
  }
}

uint32_t ReadLength(const char* at) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(at);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// A Snappy block searched as it decodes (SnappyBlockSearch), for ascending
// keys in one pass, answers each as DataBlock::Search does on the whole
// uncompressed form wherever that decompresses: the same entry, or a
// failure. Bytes that do not decompress may only fail or answer.
void FuzzSnappySearch(const std::string& data) {
  std::unique_ptr<util::Compression> snappy(util::Compression::GetCompressionAlgorithm("snappy"));
  std::string plain;
  const bool whole = snappy->Uncompress(data, &plain);
  // The keys the entries hold as far as they can be walked, and keys just
  // around them.
  std::vector<std::string> keys = {std::string(), std::string(2, '\xff')};
  for (size_t at = BlockInfo::kMagicSize; whole && at + 8 <= plain.size() && keys.size() < 96;) {
    const uint64_t key_length = ReadLength(plain.data() + at);
    const uint64_t size = 8 + key_length + ReadLength(plain.data() + at + 4);
    if (size > plain.size() - at) break;
    const std::string key = plain.substr(at + 8, key_length);
    keys.push_back(key);
    keys.push_back(key + '\0');
    if (!key.empty()) keys.push_back(key.substr(0, key.size() - 1));
    at += size;
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  file::sstable::SnappyBlockSearch search;
  util::ByteBuffer out;
  std::string error;
  const bool started = search.Start(data, &out, &error);
  if (whole) CHECK(started) << "the framing of a block that decompresses is refused: " << error;
  if (!started) return;
  for (const std::string& key : keys) {
    bool found = false;
    base::StringPiece entry_key;
    base::StringPiece entry_value;
    const bool searched = search.Search(key, &found, &entry_key, &entry_value, &error);
    if (!whole) {
      if (!searched) return;
      continue;
    }
    bool expected_found = false;
    base::StringPiece expected_key;
    base::StringPiece expected_value;
    std::string expected_error;
    const bool expected = DataBlock::Search(plain, key, &expected_found, &expected_key,
                                            &expected_value, &expected_error);
    CHECK(searched == expected) << "the search as it decodes "
                                << (searched ? "answers" : "fails") << ": " << error;
    if (!searched) return;
    CHECK(found == expected_found && entry_key == expected_key &&
          entry_value == expected_value)
        << "the search as it decodes stops at another entry";
  }
}

void FuzzDataBlock(Compression_Codec::CompressionCodec codec, const std::string& data) {
  if (codec == Compression_Codec::kSnappy) FuzzSnappySearch(data);
  DataBlock block(codec);
  if (!block.FromString(data)) return;
  // The decoded entries account for every byte of the uncompressed form.
  std::string plain = data;
  if (codec != Compression_Codec::kUnCompress) {
    std::unique_ptr<util::Compression> compression(
        util::Compression::GetCompressionAlgorithm(AlgorithmName(codec)));
    CHECK(compression->Uncompress(data, &plain))
        << "block decoded from bytes that do not uncompress";
  }
  const int entries = block.GetDataItemSize();
  size_t total = BlockInfo::kMagicSize;
  bool sorted = true;
  for (int i = 0; i < entries; ++i) {
    const base::StringPiece key = block.KeyPiece(i);
    total += 8 + key.size() + block.ValuePiece(i).size();
    if (i > 0 && KeyLess(key, block.KeyPiece(i - 1))) sorted = false;
  }
  CHECK(total == plain.size()) << "entries cover " << total << " of " << plain.size() << " bytes";
  CHECK(block.keys_sorted() == sorted);

  // Every stored key, and the keys just around it, are found where a scan
  // from the first entry stops.
  std::vector<std::string> sought;
  sought.push_back(std::string());
  for (int i = 0; i < entries && i < 32; ++i) {
    const std::string key = block.GetKey(i);
    sought.push_back(key);
    sought.push_back(key + '\0');
    if (!key.empty()) sought.push_back(key.substr(0, key.size() - 1));
  }
  for (size_t s = 0; s < sought.size(); ++s) {
    int scan = 0;
    while (scan < entries && KeyLess(block.KeyPiece(scan), sought[s])) ++scan;
    CHECK(block.FindFirstNotLess(sought[s]) == scan) << "search disagrees with a scan";
  }
}

void FuzzFileInfo(const std::string& data) {
  FileInfo info;
  if (!info.FromString(data)) return;
  // Encoding what was decoded and decoding it again gives the same record.
  FileInfo copy;
  for (size_t i = 0; i < info.meta_items.size(); ++i) {
    copy.AddItem(info.meta_items[i].first, info.meta_items[i].second);
  }
  copy.set_item_num(info.get_item_num());
  copy.set_avg_key_len(info.get_avg_key_len());
  copy.set_avg_value_len(info.get_avg_value_len());
  copy.set_comparator(info.get_comparator());
  copy.set_last_key(info.get_last_key());
  FileInfo again;
  CHECK(again.FromString(copy.ToString())) << "a file info we wrote does not decode";
  CHECK(again.get_item_num() == info.get_item_num() &&
        again.get_avg_key_len() == info.get_avg_key_len() &&
        again.get_avg_value_len() == info.get_avg_value_len() &&
        again.get_comparator() == info.get_comparator() &&
        again.get_last_key() == info.get_last_key() && again.meta_items == info.meta_items)
      << "file info changes on a round trip";
}

void FuzzDataIndex(const std::string& data) {
  DataIndex index;
  if (!index.FromString(data)) return;
  const int blocks = index.GetBlockSize();
  // Each entry takes 8 + 4 bytes and a vint of at least one byte.
  CHECK(static_cast<size_t>(blocks) * 13 + BlockInfo::kMagicSize <= data.size());
  bool sorted = true;
  std::vector<std::string> sought;
  sought.push_back(std::string());
  for (int i = 0; i < blocks; ++i) {
    const std::string& key = index.GetKey(i);
    index.GetOffset(i);
    index.GetDataSize(i);
    if (i > 0 && key < index.GetKey(i - 1)) sorted = false;
    if (i < 32) {
      sought.push_back(key);
      sought.push_back(key + '\0');
    }
  }
  for (size_t s = 0; s < sought.size(); ++s) {
    const int found = index.FindMinimalBlock(sought[s]);
    if (blocks == 0) {
      CHECK(found == -1);
      continue;
    }
    CHECK(found >= 0 && found < blocks) << "block " << found << " of " << blocks;
    if (!sorted) continue;
    // On sorted first keys: one block before the first one not less than
    // the key, or block 0.
    int less = 0;
    while (less < blocks && index.GetKey(less) < sought[s]) ++less;
    CHECK(found == (less > 0 ? less - 1 : 0)) << "found " << found << ", expected " << less - 1;
  }
}

void FuzzTrailer(const std::string& data) {
  FileTrailer trailer;
  if (!trailer.FromString(data)) return;
  // Every field is kept, so the stored form comes back byte for byte.
  CHECK(trailer.ToString() == data) << "trailer changes on a round trip";
}

void FuzzChecksumSection(const std::string& data) {
  ChecksumBlock sums;
  std::string error;
  if (!sums.Parse(data, &error)) {
    CHECK(!error.empty()) << "a refused section without a reason";
    return;
  }
  // Only exactly one sealed section is accepted, and it is kept whole.
  CHECK(sums.ToString() == data) << "checksum section changes on a round trip";
}

void FuzzMetaIndex(const std::string& data) {
  if (data.size() < 2) return;
  const int32_t count = static_cast<unsigned char>(data[0]);
  const int32_t blocks = static_cast<unsigned char>(data[1]);
  const std::string meta = data.substr(2);
  const int64_t offset = fuzz_inputs::kMetaIndexOffset;
  std::unique_ptr<ChecksumBlock> sums;
  std::string reason;
  const file::sstable::MetaSectionKind kind =
      file::sstable::FindChecksumSection(meta, offset, offset, count, blocks, &sums, &reason);
  if (kind != file::sstable::MetaSectionKind::kChecksums) {
    CHECK(kind != file::sstable::MetaSectionKind::kNone) << "a meta index read as none";
    CHECK(sums == NULL && !reason.empty()) << "a passed-over meta index without a reason";
    return;
  }
  CHECK(sums != NULL && static_cast<int32_t>(sums->block_crcs().size()) == blocks);
  // The section found is the one a "crc32c" entry of the index names,
  // inside the bytes given and after the index.
  DataIndex index;
  size_t used = 0;
  CHECK(index.DecodeEntries(meta, count, &used, &reason) && index.GetBlockSize() == count);
  bool named = false;
  for (int entry = 0; entry < count; ++entry) {
    if (index.GetKey(entry) != ChecksumBlock::kKindName) continue;
    const int64_t start = index.GetOffset(entry) - offset;
    if (start < static_cast<int64_t>(used)) continue;
    named |= meta.substr(start, index.GetDataSize(entry)) == sums->ToString();
  }
  CHECK(named) << "the section found is not the one named";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz_util::AbortOnFatalRecords();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string record(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int kind = data[0] % fuzz_inputs::kRecordKinds;
  switch (kind) {
    case fuzz_inputs::kFileInfo:
      FuzzFileInfo(record);
      break;
    case fuzz_inputs::kDataIndex:
      FuzzDataIndex(record);
      break;
    case fuzz_inputs::kTrailer:
      FuzzTrailer(record);
      break;
    case fuzz_inputs::kChecksumSection:
      FuzzChecksumSection(record);
      break;
    case fuzz_inputs::kMetaIndex:
      FuzzMetaIndex(record);
      break;
    default:
      FuzzDataBlock(static_cast<Compression_Codec::CompressionCodec>(kind), record);
      break;
  }
  return 0;
}
