/*
 * Builds table files byte by byte for tests and computes the answers that readers of those files
 * should give. Keys and values go through a DataBlock into StoredBlock records,
 * AssembleTableFromBlocks joins these with the file info, data index and trailer, and
 * WriteWholeFile puts the result on disk. WriteBlockTable also fills a BlockTable, the in-memory
 * model that the two Expected...Seek functions search in place of the file. The remaining helpers
 * supply fixed key sets, scratch directories, and ways to damage a file or make writes to it fail.
 */
#include "testing/sstable_test_util.h"

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "file/sstable/internal/sstable_internal.h"
#include "gtest/gtest.h"

namespace sstable_test {

using file::sstable::ChecksumBlock;
using file::sstable::Crc32c;
using file::sstable::DataBlock;
using file::sstable::DataIndex;
using file::sstable::FileInfo;
using file::sstable::FileTrailer;

const KeyValues& FourBlockEntries() {
  // Allocated once and never freed, so the returned reference stays valid even while other static
  // objects are destroyed at exit.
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

std::string NoiseBytes(uint32_t seed, size_t length) {
  std::string s(length, '\0');
  // The added 1 gives seed 0 a nonzero state; from zero, the shifts and xors below would yield
  // zero bytes forever. Seed 0 starts at x = 1, which becomes 0x40822041 after one round, so its
  // first byte is 0x40.
  uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (size_t i = 0; i < length; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

TempDir::TempDir() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != NULL && *tmp != '\0' ? tmp : "/tmp") +
                        "/sstable_test.XXXXXX";
  // mkdtemp overwrites the X characters in place, so it needs a writable, zero-terminated copy of
  // the pattern.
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
  // The error_code overload reports a failed removal through its argument instead of throwing out
  // of the destructor.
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
    // The index receives sizes and no offset, so blocks must be appended in this same order with
    // nothing between them.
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
  // Each section's offset is the length of the output just before that section is appended, so
  // recording and appending must stay in this order.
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
    // The trailer's checksum covers its serialized bytes, so every trailer field, the meta index
    // ones included, has to be set by now. A field changed after this line would no longer match
    // the checksum.
    const std::string trailer_bytes = trailer.ToString();
    sums.set_trailer_crc(Crc32c(trailer_bytes.data(), trailer_bytes.size()));
    out += file::sstable::ChecksumMetaSection(sums, out.size());
  }
  layout->trailer_offset = out.size();
  out += trailer.ToString();
  return out;
}

// One DataBlock is filled and emptied again for each block. With seven entries and two per block,
// the loop closes blocks after entries 2, 4 and 6, and the call after the loop closes the last one
// with a single entry.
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
    // A failure is only noted here; the loop runs on, and the function returns an empty string
    // before the layout is touched.
    if (!block.Serialize(&stored.bytes)) failed = true;
    stored.first_key = first_key;
    // The size must be read before ClearItems empties the block for its next use.
    stored.uncompressed_size = static_cast<int32_t>(block.GetUncompressedBufferSize());
    blocks.push_back(stored);
    block.ClearItems();
    in_block = 0;
  };

  std::string last_key;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& key = entries[i].first;
    const std::string& value = entries[i].second;
    // Skipping the pair here keeps entry_count, first_key and the block boundaries in step with
    // what the block really holds.
    if (key.empty() && value.empty()) continue;
    if (in_block == 0) first_key = key;
    block.AddItem(key, value);
    // This is the last key added, which need not be the greatest when the entries are unsorted.
    last_key = key;
    ++in_block;
    ++entry_count;
    if (in_block >= options.entries_per_block) close_block();
  }
  if (in_block > 0) close_block();
  if (failed) return std::string();
  return AssembleTableFromBlocks(blocks, entry_count, last_key, options, layout);
}

std::string PlainBlock(const KeyValues& entries) {
  file::sstable::DataBlock block(file::Compression_Codec::kUnCompress);
  for (const auto& kv : entries) block.AddItem(kv.first, kv.second);
  std::string out;
  EXPECT_TRUE(block.Serialize(&out));
  return out;
}

bool WriteTable(const std::string& path, const KeyValues& entries, const TableOptions& options,
                TableLayout* layout) {
  std::string bytes = AssembleTable(entries, options, layout);
  // An empty string is how AssembleTable signals failure, and in that case no file is created.
  return !bytes.empty() && WriteWholeFile(path, bytes);
}

const std::vector<std::vector<std::string> >& MixedBlockKeys() {
  // The explicit length in the "h\0" key keeps its zero byte, which a plain literal would lose.
  // std::string compares bytes as unsigned, so "\x80" and "\xff" sort after "m".
  static const std::vector<std::vector<std::string> >* keys =
      new std::vector<std::vector<std::string> >{
          {"", "a", "b", "b", "d"},                          // sorted, repeat
          {"d", "c", "f", "e"},                              // unsorted, starts with "d"
          {"f", "f", "f", "h", std::string("h\0", 2)},       // sorted, repeats
          {},                                                // no entries
          {"h", "j", "h", "i"},                              // unsorted, repeat
          {"key-000000000001", "key-000000000002", "key-0000000000020",
           "key-000000000003", "key-000000000003"},          // long shared prefixes
          {"k"},                                             // one entry
          {"k", "k", "m", "\x80", "\xff"},                   // sorted, high bytes
          {"b", "z", "y"},                                   // unsorted, small first key
      };
  return *keys;
}

const std::vector<std::vector<std::string> >& CounterBlockKeys() {
  static const std::vector<std::vector<std::string> >* keys = [] {
    auto* blocks = new std::vector<std::vector<std::string> >(40);
    for (int i = 0; i < 40 * 7; ++i) {
      char key[32];
      // The last key of each block takes the number of the next block's first key: i = 6 and i = 7
      // both give 7 * 3 = 21. Block 0 therefore holds 0, 3, 6, 9, 12, 15, 21, and 18 is never
      // stored.
      snprintf(key, sizeof(key), "key-%012d", (i % 7 == 6 ? i + 1 : i) * 3);
      (*blocks)[i / 7].push_back(key);
    }
    return blocks;
  }();
  return *keys;
}

const std::vector<NamedBlockKeys>& ReaderBlockFixtures() {
  static const std::vector<NamedBlockKeys>* fixtures = new std::vector<NamedBlockKeys>{
      {"mixed blocks", MixedBlockKeys()}, {"counters", CounterBlockKeys()}};
  return *fixtures;
}

// Positions count across blocks, so entries 4, 9, 14 and so on get empty values. An empty key must
// not fall on such a position: the data block would drop that pair while table->entries kept it,
// and later positions would disagree with the file.
bool WriteBlockTable(const std::string& path, const std::vector<std::vector<std::string> >& keys,
                     file::Compression_Codec::CompressionCodec codec, BlockTable* table) {
  *table = BlockTable();
  std::vector<StoredBlock> blocks;
  for (const std::vector<std::string>& block_keys : keys) {
    DataBlock writer(codec);
    // A block without keys records the same start as the block after it.
    table->block_starts.push_back(table->entries.size());
    for (const std::string& key : block_keys) {
      const size_t position = table->entries.size();
      table->entries.push_back(
          std::make_pair(key, position % 5 == 4 ? std::string() : "v" + std::to_string(position)));
      writer.AddItem(key, table->entries.back().second);
    }
    StoredBlock stored;
    if (!writer.Serialize(&stored.bytes)) return false;
    stored.first_key = block_keys.empty() ? std::string() : block_keys[0];
    stored.uncompressed_size = static_cast<int32_t>(writer.GetUncompressedBufferSize());
    blocks.push_back(stored);
  }
  // A block without keys borrows the next block's first key.
  for (size_t b = blocks.size(); b-- > 0;) {
    // Going from the back lets a run of empty blocks all receive the key of the first filled block
    // after them. Empty blocks at the very end keep an empty index key.
    if (keys[b].empty() && b + 1 < blocks.size()) blocks[b].first_key = blocks[b + 1].first_key;
  }
  for (const StoredBlock& block : blocks) table->index_keys.push_back(block.first_key);
  TableOptions options;
  options.codec = codec;
  const std::string last_key = table->entries.empty() ? "" : table->entries.back().first;
  return WriteWholeFile(path, AssembleTableFromBlocks(blocks, table->entries.size(), last_key,
                                                      options));
}

// With index keys a, c, g, k and entries laid out [a c] [c e] [g i] [k], seeking "c" probes mid 1,
// then mid 0, and picks block 0. The scan then stops at position 1, the "c" that ends block 0,
// which a start at block 1 would have missed.
size_t ExpectedOnDiskSeek(const BlockTable& table, const std::string& key) {
  // The index's binary search, step by step: on an index whose keys are not
  // sorted it picks a block no closed form describes.
  int begin = 0;
  int end = static_cast<int>(table.index_keys.size()) - 1;
  int mid = 0;
  while (begin <= end) {
    mid = (begin + end) / 2;
    if (table.index_keys[mid] < key) {
      begin = mid + 1;
    } else {
      end = mid - 1;
    }
  }
  int block = 0;
  if (!table.index_keys.empty()) {
    // mid still holds the last probe. If its key is not less than the sought one, the search steps
    // back one block, or stays at block 0 when there is none before it.
    block = table.index_keys[mid] < key ? mid : (mid > 0 ? mid - 1 : 0);
  }
  const size_t start = table.block_starts.empty() ? 0 : table.block_starts[block];
  // The scan is not confined to the chosen block; it runs on through later blocks until a key
  // qualifies.
  for (size_t i = start; i < table.entries.size(); ++i) {
    if (!(table.entries[i].first < key)) return i;
  }
  return table.entries.size();
}

size_t ExpectedInMemorySeek(const BlockTable& table, const std::string& key) {
  size_t best = table.entries.size();
  for (size_t i = 0; i < table.entries.size(); ++i) {
    const std::string& candidate = table.entries[i].first;
    if (candidate < key) continue;
    // The strict comparison keeps the earliest of equal keys. All entries are visited because the
    // stored order may be unsorted, and best equal to the size means nothing has qualified yet.
    if (best == table.entries.size() || candidate < table.entries[best].first) best = i;
  }
  return best;
}

std::vector<std::string> SoughtKeys(const KeyValues& entries) {
  // The second key needs its explicit length, since a plain "\0" literal would give another empty
  // string.
  std::vector<std::string> keys = {"", std::string("\0", 1), "0", "\x7f", "\xfe", "\xff\xff"};
  for (const auto& entry : entries) {
    const std::string& key = entry.first;
    keys.push_back(key);
    // Appending a zero byte gives the immediate successor of the key in byte order, so a seek for
    // it must pass every copy of the key itself.
    keys.push_back(key + std::string("\0", 1));
    keys.push_back(key + "\xff");
    if (!key.empty()) keys.push_back(key.substr(0, key.size() - 1));
  }
  return keys;
}

bool ReadWholeFile(const std::string& path, std::string* contents) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == NULL) return false;
  contents->clear();
  char buffer[8192];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) contents->append(buffer, n);
  // fread returns 0 both at the end of the file and on an error, and only ferror tells them apart.
  // After an error, contents holds the part read so far.
  const bool ok = !ferror(f);
  fclose(f);
  return ok;
}

std::string ReadAll(const std::string& path) {
  std::string contents;
  EXPECT_TRUE(ReadWholeFile(path, &contents)) << path;
  return contents;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == NULL) return names;
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  // readdir promises no order, so sorting makes the listing comparable between runs.
  std::sort(names.begin(), names.end());
  return names;
}

bool WriteWholeFile(const std::string& path, const std::string& contents) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == NULL) return false;
  const bool ok = fwrite(contents.data(), 1, contents.size(), f) == contents.size();
  // fclose comes first in the condition so that the file is closed even after a short write. It
  // also reports errors that appear only when buffered bytes are flushed.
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
  // The read moved the position one byte on, and C requires a reposition between reading and
  // writing an update stream. An offset at or past the end makes fgetc return EOF, so nothing is
  // written and the result is false.
  ok = c != EOF && fseek(f, static_cast<long>(offset), SEEK_SET) == 0 &&
       fputc(static_cast<unsigned char>(c) ^ mask, f) != EOF;
  return fclose(f) == 0 && ok;
}

file::SSTableBuildOption TableOption(const std::string& path, int codec, int block_size) {
  file::SSTableBuildOption option;
  option.SetPath(path);
  option.SetCompressionCodec(codec);
  option.SetBlockSize(block_size);
  return option;
}

int RunWithFileSizeLimit(uint64_t limit, const std::function<bool()>& build) {
  // Flushing before the fork keeps the child from inheriting pending stdio output that it could
  // write a second time.
  fflush(NULL);
  const pid_t pid = fork();
  if (pid == 0) {
    // By default SIGXFSZ kills a process that exceeds the limit. Ignoring it makes the write fail
    // with an error instead, which the build can then report.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl;
    rl.rlim_cur = static_cast<rlim_t>(limit);
    rl.rlim_max = static_cast<rlim_t>(limit);
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(3);
    // _exit skips the exit handlers and static destructors copied from the parent, so the child
    // cannot run the test program's cleanup.
    _exit(build() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // This is the raw wait status, to be decoded with WIFEXITED and WEXITSTATUS; it is not the exit
  // code itself.
  return status;
}

}  // namespace sstable_test
