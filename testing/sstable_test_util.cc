#include "testing/sstable_test_util.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "file/sstable/internal/sstable_internal.h"

namespace sstable_test {

using file::sstable::ChecksumBlock;
using file::sstable::Crc32c;
using file::sstable::DataBlock;
using file::sstable::DataIndex;
using file::sstable::FileInfo;
using file::sstable::FileTrailer;

const KeyValues& FourBlockEntries() {
  static const KeyValues* entries = new KeyValues{
      {"a", "1"}, {"c", "2"}, {"c", "3"}, {"e", "4"}, {"g", "5"}, {"i", "6"}, {"k", "7"}};
  return *entries;
}

KeyValues Drain(file::SSTable::Iterator* it, size_t bound) {
  KeyValues out;
  for (; !it->done() && out.size() <= bound; it->Next()) {
    out.push_back(std::make_pair(it->key(), it->value()));
  }
  return out;
}

TempDir::TempDir() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != NULL && *tmp != '\0' ? tmp : "/tmp") +
                        "/sstable_test.XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(&buffer[0]) == NULL) {
    perror("mkdtemp");
    abort();
  }
  path_ = &buffer[0];
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

std::string AssembleTableFromBlocks(const std::vector<StoredBlock>& blocks, int32_t entry_count,
                                    const std::string& last_key, const TableOptions& options,
                                    TableLayout* layout) {
  TableLayout local_layout;
  if (layout == NULL) layout = &local_layout;
  *layout = TableLayout();

  std::string out;
  DataIndex index;
  int64_t total_uncompressed = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    layout->block_offsets.push_back(out.size());
    index.AddDataBlockInfo(blocks[i].bytes.size(), blocks[i].uncompressed_size,
                           blocks[i].first_key);
    total_uncompressed += blocks[i].uncompressed_size;
    out += blocks[i].bytes;
  }
  FileInfo info;
  info.set_last_key(last_key);
  for (size_t i = 0; i < options.metadata.size(); ++i) {
    info.AddItem(options.metadata[i].first, options.metadata[i].second);
  }
  FileTrailer trailer;
  layout->file_info_offset = out.size();
  trailer.set_file_info_offset(out.size());
  out += info.ToString();
  layout->data_index_offset = out.size();
  trailer.set_data_index_offset(out.size());
  out += index.ToString();
  trailer.set_data_index_count(blocks.size());
  trailer.set_total_uncompressed_bytes(total_uncompressed);
  trailer.set_entry_count(entry_count);
  trailer.set_compression_codec(options.codec);
  if (options.checksums) {
    ChecksumBlock sums;
    for (const StoredBlock& block : blocks) {
      sums.block_crcs().push_back(Crc32c(block.bytes.data(), block.bytes.size()));
    }
    const std::string info_bytes = info.ToString();
    const std::string index_bytes = index.ToString();
    sums.set_file_info_crc(Crc32c(info_bytes.data(), info_bytes.size()));
    sums.set_data_index_crc(Crc32c(index_bytes.data(), index_bytes.size()));
    layout->meta_index_offset = out.size();
    trailer.set_meta_index_offset(out.size());
    trailer.set_meta_index_count(1);
    const std::string trailer_bytes = trailer.ToString();
    sums.set_trailer_crc(Crc32c(trailer_bytes.data(), trailer_bytes.size()));
    out += file::sstable::ChecksumMetaSection(sums, out.size());
  }
  layout->trailer_offset = out.size();
  out += trailer.ToString();
  return out;
}

std::string AssembleTable(const KeyValues& entries, const TableOptions& options,
                          TableLayout* layout) {
  DataBlock block(options.codec);
  std::vector<StoredBlock> blocks;
  std::string first_key;
  int in_block = 0;
  int32_t entry_count = 0;
  bool failed = false;

  auto close_block = [&]() {
    StoredBlock stored;
    if (!block.Serialize(&stored.bytes)) failed = true;
    stored.first_key = first_key;
    stored.uncompressed_size = static_cast<int32_t>(block.GetUncompressedBufferSize());
    blocks.push_back(stored);
    block.ClearItems();
    in_block = 0;
  };

  std::string last_key;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& key = entries[i].first;
    const std::string& value = entries[i].second;
    if (key.empty() && value.empty()) continue;
    if (in_block == 0) first_key = key;
    block.AddItem(key, value);
    last_key = key;
    ++in_block;
    ++entry_count;
    if (in_block >= options.entries_per_block) close_block();
  }
  if (in_block > 0) close_block();
  if (failed) return std::string();
  return AssembleTableFromBlocks(blocks, entry_count, last_key, options, layout);
}

bool WriteTable(const std::string& path, const KeyValues& entries, const TableOptions& options,
                TableLayout* layout) {
  std::string bytes = AssembleTable(entries, options, layout);
  return !bytes.empty() && WriteWholeFile(path, bytes);
}

bool ReadWholeFile(const std::string& path, std::string* contents) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == NULL) return false;
  contents->clear();
  char buffer[8192];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) contents->append(buffer, n);
  const bool ok = !ferror(f);
  fclose(f);
  return ok;
}

bool WriteWholeFile(const std::string& path, const std::string& contents) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == NULL) return false;
  const bool ok = fwrite(contents.data(), 1, contents.size(), f) == contents.size();
  return fclose(f) == 0 && ok;
}

bool TruncateFile(const std::string& path, size_t length) {
  return truncate(path.c_str(), static_cast<off_t>(length)) == 0;
}

bool CorruptFile(const std::string& path, size_t offset, unsigned char mask) {
  FILE* f = fopen(path.c_str(), "r+b");
  if (f == NULL) return false;
  bool ok = fseek(f, static_cast<long>(offset), SEEK_SET) == 0;
  int c = ok ? fgetc(f) : EOF;
  ok = c != EOF && fseek(f, static_cast<long>(offset), SEEK_SET) == 0 &&
       fputc(static_cast<unsigned char>(c) ^ mask, f) != EOF;
  return fclose(f) == 0 && ok;
}

}  // namespace sstable_test
