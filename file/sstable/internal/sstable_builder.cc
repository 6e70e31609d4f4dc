#include "file/sstable/internal/sstable_builder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "base/flags.h"
#include "base/hash.h"
#include "base/logging.h"
#include "base/safe_strerror.h"
#include "file/file.h"
#include "file/file_base.h"
#include "file/sstable/internal/entry_index.h"
#include "file/sstable/internal/key_filter.h"
#include "file/sstable/internal/meta_block.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/sstable_builder.h"

DEFINE_string(tmp_dir_and_prefix, "/tmp/tmp_sstable",
              "dir and prefix for the CompositedSingleSSTableBuilder's middle temp sstables");
DEFINE_string(temp_sstable_dir, "/tmp",
              "dir for the temp sstable file that is generated in sstable building phrase");
DEFINE_string(codec, "lzo", "codec used, may be zlib, none, lzo");
DEFINE_bool(output_path_as_temp_sstable_dir, true,
            "use sstable output path for temp sstable dir");

namespace file {

namespace {

const int64_t kDefaultMinBlockSize = 65536;

// A pair of a quarter chunk or more gets an allocation of its own, so that
// no chunk is abandoned more than a quarter empty.
const size_t kLargePair = sstable::PairArena::kChunkSize / 4;

// Block sizes and the entry count are recorded as signed 32-bit integers.
const int64_t kFormatMaxBlockSize = 0x7fffffff;
const int64_t kFormatMaxEntryCount = 0x7fffffff;

// Bytes a pair takes in a data block besides its key and value: two 4-byte
// lengths; and the magic that opens every block.
const int64_t kPairOverhead = 8;
const int64_t kBlockMagicSize = 8;

std::atomic<int64_t> g_max_block_size(kFormatMaxBlockSize);
std::atomic<int64_t> g_max_entry_count(kFormatMaxEntryCount);

}  // namespace

bool CompairString(const base::StringPiece& a, const base::StringPiece& b) {
  const size_t n = std::min(a.size(), b.size());
  const int c = n == 0 ? 0 : memcmp(a.data(), b.data(), n);
  return c < 0 || (c == 0 && a.size() < b.size());
}

// ---------------------------------------------------------------------------
// SSTableBuildOption

SSTableBuildOption::SSTableBuildOption()
    : codec_(Compression_Codec::kUnCompress),
      min_block_size_(kDefaultMinBlockSize),
      checksum_(false),
      entry_index_interval_(0),
      key_filter_bits_per_key_(0),
      stored_form_blocks_(false) {}

SSTableBuildOption::SSTableBuildOption(const SSTableBuildOption& other)
    : codec_(other.codec_),
      min_block_size_(other.min_block_size_),
      path_(other.path_),
      sharding_policy_(other.sharding_policy_),
      checksum_(other.checksum_),
      entry_index_interval_(other.entry_index_interval_),
      key_filter_bits_per_key_(other.key_filter_bits_per_key_),
      stored_form_blocks_(other.stored_form_blocks_) {}

SSTableBuildOption& SSTableBuildOption::operator=(const SSTableBuildOption& other) = default;

void SSTableBuildOption::SetPath(const std::string& path) { path_ = path; }

std::string SSTableBuildOption::GetPath() const { return path_; }

void SSTableBuildOption::SetBlockSize(int block_size) { min_block_size_ = block_size; }

size_t SSTableBuildOption::GetBlockSize() const { return static_cast<size_t>(min_block_size_); }

void SSTableBuildOption::SetCompressionCodec(int codec) {
  CHECK(codec < Compression_Codec::kUnknown);
  codec_ = codec;
}

int SSTableBuildOption::GetCompressionCodec() const { return codec_; }

const std::string& SSTableBuildOption::ShardingPolicy() const { return sharding_policy_; }

void SSTableBuildOption::SetShardingPolicy(const std::string& name) { sharding_policy_ = name; }

void SSTableBuildOption::SetChecksum(bool checksum) { checksum_ = checksum; }

bool SSTableBuildOption::GetChecksum() const { return checksum_; }

void SSTableBuildOption::SetEntryIndexInterval(int entries) {
  CHECK(entries >= 0) << "entry index interval " << entries << ": 0 (none) or more";
  entry_index_interval_ = entries;
}

int SSTableBuildOption::GetEntryIndexInterval() const { return entry_index_interval_; }

void SSTableBuildOption::SetKeyFilterBitsPerKey(int bits) {
  CHECK(bits >= 0 && bits <= 64) << "key filter bits per key " << bits << ": 0 (none) to 64";
  key_filter_bits_per_key_ = bits;
}

int SSTableBuildOption::GetKeyFilterBitsPerKey() const { return key_filter_bits_per_key_; }

void SSTableBuildOption::SetStoredFormBlocks(bool stored_form) {
  stored_form_blocks_ = stored_form;
}

bool SSTableBuildOption::GetStoredFormBlocks() const { return stored_form_blocks_; }

// ---------------------------------------------------------------------------
// SSTableBuilder

SSTableBuilder::SSTableBuilder(const SSTableBuildOption& option) : option_(option) {}

SSTableBuilder::~SSTableBuilder() {}

bool SSTableBuilder::Add(const std::string& /*key*/, const std::string& /*value*/) {
  return false;
}

void SSTableBuilder::AddMetaData(const std::string& /*key*/, const std::string& /*value*/) {}

bool SSTableBuilder::Flush() { return false; }

int64_t SSTableBuilder::empty_pairs_not_stored() const { return 0; }

void SSTableBuilder::AddOrDie(const std::string& key, const std::string& value) {
  CHECK(Add(key, value)) << "add entry error!";
}

std::string SSTableBuilder::GetTempSSTablePath(const std::string& path) {
  if (FLAGS_output_path_as_temp_sstable_dir) return path + ".sstmp";
  return File::JoinPath(FLAGS_temp_sstable_dir,
                        base::FingerprintToString(base::Fingerprint(path))) +
         ".sstmp";
}

bool SSTableBuilder::MoveToRealPath(const std::string& path) {
  return FileBase::MoveFile(GetTempSSTablePath(path), path).ok();
}

namespace sstable {

// ---------------------------------------------------------------------------
// Temporary files

TableLimits::TableLimits()
    : max_block_size(kFormatMaxBlockSize), max_entry_count(kFormatMaxEntryCount) {}

TableLimits TableLimits::Current() {
  TableLimits limits;
  limits.max_block_size = g_max_block_size.load();
  limits.max_entry_count = g_max_entry_count.load();
  return limits;
}

ScopedTableLimitsForTesting::ScopedTableLimitsForTesting(const TableLimits& limits)
    : saved_(TableLimits::Current()) {
  g_max_block_size.store(limits.max_block_size);
  g_max_entry_count.store(limits.max_entry_count);
}

ScopedTableLimitsForTesting::~ScopedTableLimitsForTesting() {
  g_max_block_size.store(saved_.max_block_size);
  g_max_entry_count.store(saved_.max_entry_count);
}

FileBase* CreateTableFile(const std::string& path) {
  struct stat st;
  if (GetFileType(path) == kPosix && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
      unlink(path.c_str()) != 0 && errno != ENOENT) {
    LOG(ERROR) << "cannot remove the symbolic link at " << path << ": " << safe_strerror(errno);
    return NULL;
  }
  FileBase* file = NULL;
  const Status status = FileBase::Open(path, FileBase::kWriteExclusive, &file);
  if (!status.ok()) {
    delete file;
    LOG(ERROR) << "cannot create the temporary table file " << path << ": " << status.ToString();
    return NULL;
  }
  return file;
}

bool CommitTableFile(FileBase* file, const std::string& temp_path, const std::string& path) {
  Status status = file->Sync();
  if (!status.ok()) {
    LOG(ERROR) << "cannot sync " << temp_path << ": " << status.ToString();
    RemoveTableFile(file);
    return false;
  }
  // Renamed while the lock is held: no other build can have taken the
  // file over, so what lands at |path| is this build's table.
  status = FileBase::MoveFile(temp_path, path);
  if (!status.ok()) {
    LOG(ERROR) << "cannot move " << temp_path << " to " << path << ": " << status.ToString();
    RemoveTableFile(file);
    return false;
  }
  status = FileBase::SyncParentDir(path);
  if (!status.ok()) {
    LOG(ERROR) << "the table " << path
               << " is in place but its directory entry may not survive a crash: "
               << status.ToString();
    return false;
  }
  return true;
}

void RemoveTableFile(FileBase* file) {
  const Status status = file->Remove();
  if (!status.ok()) LOG(WARNING) << "temporary table file not removed: " << status.ToString();
}

// ---------------------------------------------------------------------------
// PairArena

namespace {

const int kChunkShift = 21;
static_assert(PairArena::kChunkSize == size_t(1) << kChunkShift, "chunk size");

// A chunk, aligned to its size and advised to be backed by huge pages: the
// first write to fresh memory otherwise costs a fault per 4 KiB page, which
// on some machines is as much as everything else a build does. Where huge
// pages are not to be had the advice changes nothing.
char* NewChunk() {
  void* chunk = NULL;
  if (posix_memalign(&chunk, PairArena::kChunkSize, PairArena::kChunkSize) != 0) {
    throw std::bad_alloc();
  }
  madvise(chunk, PairArena::kChunkSize, MADV_HUGEPAGE);
  return static_cast<char*>(chunk);
}

inline size_t VarintLength(uint64_t value) {
  size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

inline char* PutVarint(char* p, uint64_t value) {
  while (value >= 0x80) {
    *p++ = static_cast<char>(value | 0x80);
    value >>= 7;
  }
  *p++ = static_cast<char>(value);
  return p;
}

inline const char* GetVarint(const char* p, uint64_t* value) {
  uint64_t result = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char byte = static_cast<unsigned char>(*p++);
    result |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (byte < 0x80) break;
  }
  *value = result;
  return p;
}

// Bytes [depth, depth + n) of |key| as a big-endian number, zero bytes
// standing in past its end.
inline uint64_t KeyBits(const base::StringPiece& key, size_t depth, int n) {
  uint64_t bits = 0;
  if (depth + 8 <= key.size()) {
    uint64_t word;
    memcpy(&word, key.data() + depth, 8);
    return __builtin_bswap64(word) >> (64 - 8 * n);
  }
  for (int i = 0; i < n; ++i) {
    const size_t at = depth + i;
    bits = (bits << 8) | (at < key.size() ? static_cast<unsigned char>(key[at]) : 0);
  }
  return bits;
}

}  // namespace

PairArena::PairArena() : count_(0), sorted_(true), position_bits_(0), key_bytes_(0) {}

PairArena::~PairArena() {
  for (Chunk& chunk : chunks_) free(chunk.data);
}

void PairArena::Add(const base::StringPiece& key, const base::StringPiece& value) {
  const uint64_t bytes = static_cast<uint64_t>(key.size()) + value.size();
  const bool large = bytes >= kLargePair;
  const size_t full = VarintLength(key.size()) + VarintLength(value.size()) +
                      (large ? sizeof(char*) : static_cast<size_t>(bytes));
  Chunk* chunk = chunks_.empty() ? NULL : &chunks_.back();
  // A pair of the same lengths as every pair before it in its chunk is
  // stored without them. An empty pair never is: each record must have a
  // position of its own.
  bool bare = chunk != NULL && chunk->uniform_end == chunk->used && !large && bytes > 0 &&
              key.size() == chunk->key_size && value.size() == chunk->value_size;
  size_t record = bare ? static_cast<size_t>(bytes) : full;
  if (chunk == NULL || record > kChunkSize - chunk->used) {
    // Room first, so that running out of memory leaves the arena as it was.
    chunks_.reserve(chunks_.size() + 1);
    char* data = NewChunk();
    chunks_.emplace_back();
    chunk = &chunks_.back();
    chunk->data = data;
    chunk->used = 0;
    chunk->uniform_end = 0;
    bare = !large && bytes > 0;
    chunk->key_size = bare ? static_cast<uint32_t>(key.size()) : 0;
    chunk->value_size = bare ? static_cast<uint32_t>(value.size()) : 0;
    record = bare ? static_cast<size_t>(bytes) : full;
  }
  char* p = chunk->data + chunk->used;
  char* data = p;
  if (!bare) {
    p = PutVarint(p, key.size());
    p = PutVarint(p, value.size());
    data = p;
    if (large) {
      large_.reserve(large_.size() + 1);
      large_.emplace_back(new char[bytes]);
      data = large_.back().get();
      memcpy(p, &data, sizeof(data));
    }
  }
  if (!key.empty()) memcpy(data, key.data(), key.size());
  if (!value.empty()) memcpy(data + key.size(), value.data(), value.size());
  chunk->used += static_cast<uint32_t>(record);
  if (bare) chunk->uniform_end = chunk->used;

  const base::StringPiece stored(data, key.size());
  if (sorted_ && count_ > 0 && CompairString(stored, last_key_)) sorted_ = false;
  last_key_ = stored;
  ++count_;
}

const char* PairArena::Decode(const Chunk& chunk, const char* p, base::StringPiece* key,
                              base::StringPiece* value) {
  if (p < chunk.data + chunk.uniform_end) {
    *key = base::StringPiece(p, chunk.key_size);
    *value = base::StringPiece(p + chunk.key_size, chunk.value_size);
    return p + chunk.key_size + chunk.value_size;
  }
  uint64_t key_size;
  uint64_t value_size;
  p = GetVarint(GetVarint(p, &key_size), &value_size);
  const char* data = p;
  if (key_size + value_size >= kLargePair) {
    memcpy(&data, p, sizeof(data));
    p += sizeof(data);
  } else {
    p += key_size + value_size;
  }
  *key = base::StringPiece(data, key_size);
  *value = base::StringPiece(data + key_size, value_size);
  return p;
}

void PairArena::Get(uint64_t position, base::StringPiece* key, base::StringPiece* value) const {
  const Chunk& chunk = chunks_[position >> kChunkShift];
  Decode(chunk, chunk.data + (position & (kChunkSize - 1)), key, value);
}

base::StringPiece PairArena::KeyAt(uint64_t position) const {
  base::StringPiece key;
  base::StringPiece value;
  Get(position, &key, &value);
  return key;
}

void PairArena::Sort() {
  if (sorted_ || count_ < 2) return;
  // Positions take the low bits of each entry; the key bytes compared next
  // take whole bytes of the rest, so that one integer sort orders the
  // entries by those bytes and then by arrival.
  int bits = kChunkShift;
  while ((uint64_t(1) << bits) <= (static_cast<uint64_t>(chunks_.size()) << kChunkShift)) ++bits;
  key_bytes_ = (64 - bits) / 8;
  position_bits_ = 64 - 8 * key_bytes_;
  // Nothing more is written to the last chunk: its untouched end goes back
  // to the system (a huge page faulted whole) before the sort takes more.
  const Chunk& last = chunks_.back();
  const size_t page = 4096;
  const size_t unused = (last.used + page - 1) / page * page;
  if (unused < kChunkSize) madvise(last.data + unused, kChunkSize - unused, MADV_DONTNEED);
  order_.reserve(count_);
  base::StringPiece key;
  base::StringPiece value;
  for (size_t c = 0; c < chunks_.size(); ++c) {
    const Chunk& chunk = chunks_[c];
    const uint64_t base = static_cast<uint64_t>(c) << kChunkShift;
    const char* start = chunk.data;
    for (const char* p = start; p < start + chunk.used; p = Decode(chunk, p, &key, &value)) {
      order_.push_back(base + (p - start));
    }
  }
  SortRun(0, order_.size(), 0);
  // Only the positions are read from now on.
  const uint64_t mask = (uint64_t(1) << position_bits_) - 1;
  for (uint64_t& entry : order_) entry &= mask;
}

void PairArena::SortRun(size_t begin, size_t end, size_t depth) {
  const uint64_t mask = (uint64_t(1) << position_bits_) - 1;
  struct Run {
    size_t begin;
    size_t end;
    size_t depth;
  };
  // An explicit stack: keys with long shared stretches would nest deeply.
  std::vector<Run> runs(1, Run{begin, end, depth});
  while (!runs.empty()) {
    const Run run = runs.back();
    runs.pop_back();
    uint64_t* const first = order_.data() + run.begin;
    uint64_t* const last = order_.data() + run.end;
    // Keys of at most |depth| bytes are each a prefix of every longer key
    // of the run, and equal keys have equal lengths: they come first, by
    // length and then by arrival.
    uint64_t* const longer = std::partition(
        first, last, [&](uint64_t e) { return KeyAt(e & mask).size() <= run.depth; });
    if (longer - first > 1) {
      std::sort(first, longer, [&](uint64_t a, uint64_t b) {
        const size_t la = KeyAt(a & mask).size();
        const size_t lb = KeyAt(b & mask).size();
        return la != lb ? la < lb : (a & mask) < (b & mask);
      });
    }
    if (last - longer < 2) continue;
    // The longer keys share their first |depth| bytes; skip whatever more
    // they all share, so that the bytes compared next tell keys apart.
    const base::StringPiece pivot = KeyAt(*longer & mask);
    size_t shared = pivot.size() - run.depth;
    for (uint64_t* e = longer + 1; e < last && shared > 0; ++e) {
      const base::StringPiece key = KeyAt(*e & mask);
      const size_t n = std::min(shared, key.size() - run.depth);
      size_t i = 0;
      while (i < n && key[run.depth + i] == pivot[run.depth + i]) ++i;
      shared = i;
    }
    const size_t next = run.depth + shared;
    for (uint64_t* e = longer; e < last; ++e) {
      *e = (KeyBits(KeyAt(*e & mask), next, key_bytes_) << position_bits_) | (*e & mask);
    }
    std::sort(longer, last);
    // Entries equal in these bytes are ordered by arrival; their keys may
    // still differ further on.
    for (uint64_t* a = longer; a < last;) {
      uint64_t* b = a + 1;
      while (b < last && (*b >> position_bits_) == (*a >> position_bits_)) ++b;
      if (b - a > 1) {
        runs.push_back(Run{static_cast<size_t>(a - order_.data()),
                           static_cast<size_t>(b - order_.data()), next + key_bytes_});
      }
      a = b;
    }
  }
}

// ---------------------------------------------------------------------------
// TableWriter

TableWriter::TableWriter(const SSTableBuildOption& option)
    : option_(option),
      limits_(TableLimits::Current()),
      file_(NULL),
      block_(new DataBlock(
          static_cast<Compression_Codec::CompressionCodec>(option.GetCompressionCodec()))),
      index_(new DataIndex()),
      checksums_(option.GetChecksum() ? new ChecksumBlock() : NULL),
      entry_index_(option.GetEntryIndexInterval() > 0
                       ? new EntryIndexBuilder(option.GetEntryIndexInterval(),
                                               option.GetChecksum())
                       : NULL),
      key_filter_(option.GetKeyFilterBitsPerKey() > 0
                      ? new KeyFilterBuilder(option.GetKeyFilterBitsPerKey())
                      : NULL),
      write_behind_(false),
      written_(0),
      written_back_(0),
      entry_count_(0),
      empty_pairs_(0),
      total_bytes_(0),
      index_offset_(0),
      index_count_(0),
      key_length_(0),
      value_length_(0),
      file_info_offset_(0) {
  if (checksums_ != NULL) block_->set_checksum_stored_form(true);
  if (option.GetStoredFormBlocks()) {
    block_->set_stored_form_blocks(
        static_cast<Compression_Codec::CompressionCodec>(option.GetCompressionCodec()));
  }
}

void TableWriter::ExpectPairs(int64_t pairs) {
  if (key_filter_ != NULL && pairs > 0) key_filter_->Reserve(static_cast<uint64_t>(pairs));
}

TableWriter::~TableWriter() {}

bool TableWriter::WriteSection(const std::string& stored) {
  if (stored.empty()) return true;
  const Status status = file_->Write(stored.data(), stored.size());
  if (!status.ok()) {
    // The file layer's message names the file and the system's reason (a
    // full disk, say).
    LOG(ERROR) << "fwrite error: " << status.message();
    return false;
  }
  return true;
}

bool TableWriter::WriteMetaSections(const std::string& info, const std::string& index,
                                    FileTrailer* trailer) {
  std::vector<std::pair<std::string, std::string> > blocks;
  if (entry_index_ != NULL) blocks.emplace_back(EntryIndex::kKindName, entry_index_->Finish());
  if (key_filter_ != NULL) blocks.emplace_back(KeyFilter::kKindName, key_filter_->Finish());
  if (checksums_ == NULL && blocks.empty()) return true;
  for (const auto& block : blocks) {
    if (block.second.size() >= (size_t{1} << 31)) {
      LOG(ERROR) << "the " << block.first << " section of " << option_.GetPath() << " takes "
                 << block.second.size() << " bytes; a meta block holds at most 2^31 - 1";
      return false;
    }
  }
  // The meta index follows the data index, and the trailer, which names the
  // meta index, is covered by the checksum section.
  const int64_t meta_offset = index_offset_ + index.size();
  trailer->set_meta_index_offset(meta_offset);
  trailer->set_meta_index_count(static_cast<int32_t>(blocks.size() + (checksums_ != NULL)));
  std::string meta;
  if (checksums_ != NULL) {
    checksums_->set_file_info_crc(Crc32c(info.data(), info.size()));
    checksums_->set_data_index_crc(Crc32c(index.data(), index.size()));
    const std::string trailer_bytes = trailer->ToString();
    checksums_->set_trailer_crc(Crc32c(trailer_bytes.data(), trailer_bytes.size()));
  }
  if (blocks.empty()) {
    // Exactly the bytes of tables written before the other sections existed.
    meta = ChecksumMetaSection(*checksums_, meta_offset);
  } else {
    if (checksums_ != NULL) blocks.emplace_back(ChecksumBlock::kKindName, checksums_->ToString());
    meta = MetaSection(blocks, meta_offset);
  }
  const Status status = file_->Write(meta.data(), meta.size());
  if (!status.ok()) {
    LOG(ERROR) << "fwrite error: " << status.message();
    return false;
  }
  return true;
}

void TableWriter::set_first_key(const base::StringPiece& key) { key.CopyToString(&first_key_); }

void TableWriter::set_last_key(const base::StringPiece& key) { key.CopyToString(&last_key_); }

bool TableWriter::CheckPair(const base::StringPiece& key, const base::StringPiece& value,
                            int64_t entries) const {
  // Sizes are compared as unsigned so that no sum of lengths can wrap.
  const uint64_t needed =
      kBlockMagicSize + kPairOverhead + static_cast<uint64_t>(key.size()) + value.size();
  if (needed > static_cast<uint64_t>(limits_.max_block_size)) {
    LOG(ERROR) << "pair refused for " << option_.GetPath() << ": key length " << key.size()
               << " and value length " << value.size() << " need a data block of " << needed
               << " bytes; a block holds at most " << limits_.max_block_size;
    return false;
  }
  if (entries >= limits_.max_entry_count) {
    LOG(ERROR) << "pair refused for " << option_.GetPath() << ": the table holds " << entries
               << " pairs, as many as its entry count can record";
    return false;
  }
  return true;
}

bool TableWriter::AddPair(const base::StringPiece& key, const base::StringPiece& value) {
  // Both checked by CheckPair, so the pair also fits in an empty block.
  const int64_t pair_size =
      kPairOverhead + static_cast<int64_t>(key.size()) + static_cast<int64_t>(value.size());
  CHECK(entry_count_ < limits_.max_entry_count);
  CHECK(pair_size <= limits_.max_block_size - kBlockMagicSize);
  const int64_t size = block_->GetUncompressedBufferSize();
  // A pair whose key and value are both empty is not stored and adds
  // nothing.
  const int64_t added = key.empty() && value.empty() ? 0 : pair_size;
  if (size > 0 && (static_cast<uint64_t>(size) >= option_.GetBlockSize() ||
                   added > limits_.max_block_size - size)) {
    if (!CloseBlock()) return false;
    key.CopyToString(&first_key_);
  }
  block_->AddItem(key, value);
  if (key_filter_ != NULL && added != 0) key_filter_->AddKey(key);
  key_length_ += key.size();
  value_length_ += value.size();
  ++entry_count_;
  if (added == 0) ++empty_pairs_;
  return true;
}

bool TableWriter::CloseBlock() {
  const int64_t uncompressed = block_->GetUncompressedBufferSize();
  const size_t start = buffered_.size();
  // False also when the block could not be compressed: its entries must
  // not go missing from a file that is reported as built.
  if (!block_->AppendStoredForm(&buffered_)) {
    LOG(ERROR) << "fwrite error.";
    return false;
  }
  const int64_t compressed = static_cast<int64_t>(buffered_.size() - start);
  // Compression can make a block larger than it was; a size the index
  // cannot hold would be recorded wrapped.
  if (compressed > limits_.max_block_size || uncompressed > limits_.max_block_size) {
    LOG(ERROR) << "data block " << index_count_ << " of " << option_.GetPath() << " takes "
               << compressed << " bytes stored (" << uncompressed
               << " uncompressed); the index records at most " << limits_.max_block_size;
    return false;
  }
  index_->AddDataBlockInfo(static_cast<int32_t>(compressed), static_cast<int32_t>(uncompressed),
                           first_key_);
  total_bytes_ += uncompressed;
  index_offset_ += compressed;
  ++index_count_;
  if (checksums_ != NULL) checksums_->block_crcs().push_back(block_->GetStoredChecksum());
  if (entry_index_ != NULL) {
    std::string error;
    if (!entry_index_->AddBlock(block_->GetUncompressedBuffer(), &error)) {
      LOG(ERROR) << "data block " << index_count_ - 1 << " of " << option_.GetPath()
                 << " cannot be indexed: " << error;
      return false;
    }
  }
  block_->ClearItems();
  if (buffered_.size() >= kWriteSize && !WriteBuffered()) return false;
  return true;
}

bool TableWriter::WriteBuffered() {
  if (buffered_.empty()) return true;
  const Status status = file_->Write(buffered_.data(), buffered_.size());
  written_ += static_cast<int64_t>(buffered_.size());
  buffered_.clear();
  if (!status.ok()) {
    LOG(ERROR) << "fwrite error: " << status.message();
    return false;
  }
  if (write_behind_ && written_ - written_back_ >= kWriteBehindSize) {
    // The bytes leave the stream's buffer here, checked: a stream drops
    // what a failed push could not write, and nothing later would tell.
    const Status flushed = file_->Flush();
    if (!flushed.ok()) {
      LOG(ERROR) << "fwrite error, flush: " << flushed.message();
      return false;
    }
    // Only a hint once they are pushed; nothing is promised before the
    // commit's sync.
    file_->StartWriteBack(written_back_, written_ - written_back_);
    written_back_ = written_;
  }
  return true;
}

void WarnOfEmptyPairs(const std::string& path, int64_t count) {
  if (count == 0) return;
  LOG(WARNING) << count << (count == 1 ? " pair" : " pairs")
               << " with an empty key and an empty value counted in the entry count of " << path
               << " but not stored: the format keeps no such entry";
}

bool AddPairs(const PairArena& pairs, TableWriter* writer) {
  bool first = true;
  base::StringPiece last;
  const bool ok = pairs.ForEach([&](const base::StringPiece& key, const base::StringPiece& value) {
    if (first) {
      writer->set_first_key(key);
      first = false;
    }
    last = key;
    return writer->AddPair(key, value);
  });
  if (!first) writer->set_last_key(last);
  return ok;
}

bool TableWriter::Finish(const std::map<std::string, std::string>& meta) {
  // An empty last block would name a block without entries in the index,
  // with a first key that breaks the index order; it is written only when
  // the table would otherwise have no block at all.
  if (block_->GetUncompressedBufferSize() > 0 || index_count_ == 0) {
    if (!CloseBlock()) return false;
  }
  if (!WriteBuffered()) return false;

  FileInfo file_info;
  for (std::map<std::string, std::string>::const_iterator it = meta.begin(); it != meta.end();
       ++it) {
    file_info.AddItem(it->first, it->second);
  }
  file_info.set_last_key(last_key_);
  if (entry_count_ != 0) {
    file_info.set_avg_key_len(static_cast<int32_t>(key_length_ / entry_count_));
    file_info.set_avg_value_len(static_cast<int32_t>(value_length_ / entry_count_));
  }
  // Each section is serialized once, for its size, its write and its
  // checksum.
  const std::string info = file_info.ToString();
  const std::string index = index_->ToString();
  file_info_offset_ = index_offset_;
  index_offset_ += info.size();

  if (!WriteSection(info)) return false;
  if (!WriteSection(index)) {
    LOG(ERROR) << "fwrite error, size: " << index.size();
    return false;
  }

  FileTrailer trailer;
  trailer.set_file_info_offset(file_info_offset_);
  trailer.set_data_index_offset(index_offset_);
  trailer.set_data_index_count(index_count_);
  trailer.set_total_uncompressed_bytes(total_bytes_);
  trailer.set_entry_count(entry_count_);
  trailer.set_compression_codec(option_.GetCompressionCodec());
  if (!WriteMetaSections(info, index, &trailer)) return false;
  if (!trailer.WriteToFile(file_)) {
    LOG(ERROR) << "fwrite error.";
    return false;
  }
  // Buffered bytes reach the disk only now: a full disk often shows here.
  const Status status = file_->Flush();
  if (!status.ok()) {
    LOG(ERROR) << "fwrite error, flush: " << status.message();
    return false;
  }
  return true;
}

}  // namespace sstable

// ---------------------------------------------------------------------------
// SingleSSTableBuilder

SingleSSTableBuilder::SingleSSTableBuilder(const SSTableBuildOption& option)
    : SSTableBuilder(option),
      pairs_(new sstable::PairArena()),
      writer_(new sstable::TableWriter(option)),
      empty_pairs_(0),
      flushed_(false),
      out_of_memory_(false) {
  CHECK(!option_.GetPath().empty());
}

SingleSSTableBuilder::~SingleSSTableBuilder() {
  if (!flushed_ && pairs_->size() > 0) {
    LOG(WARNING) << "SingleSSTableBuilder destroyed without Flush: " << pairs_->size()
                 << " pairs dropped, table " << option_.GetPath() << " not written";
  }
}

bool SingleSSTableBuilder::Add(const std::string& key, const std::string& value) {
  return Add(key.data(), key.size(), value.data(), value.size());
}

bool SingleSSTableBuilder::Add(const char* key, size_t key_size, const char* value,
                               size_t value_size) {
  const base::StringPiece k(key, key_size);
  const base::StringPiece v(value, value_size);
  // Refused now rather than at Flush, where the caller could no longer
  // leave the pair out.
  if (!writer_->CheckPair(k, v, pairs_->size())) return false;
  // Pairs added after Flush change nothing: the order is settled.
  if (flushed_) return true;
  if (out_of_memory_) return false;
  try {
    pairs_->Add(k, v);
  } catch (const std::bad_alloc&) {
    // A table without this pair would be taken for the whole input by a
    // caller that does not look at every result, so the build as a whole
    // fails; what it holds is freed for the rest of the program.
    const int64_t pair = pairs_->size() + 1;
    // Freed first: the record itself needs some memory.
    pairs_.reset(new sstable::PairArena());
    out_of_memory_ = true;
    LOG(ERROR) << "out of memory for pair " << pair << " (" << key_size + value_size
               << " bytes) of " << option_.GetPath() << "; the build fails";
    return false;
  }
  if (key_size == 0 && value_size == 0) ++empty_pairs_;
  return true;
}

void SingleSSTableBuilder::AddMetaData(const std::string& key, const std::string& value) {
  file_info_meta_.insert(std::make_pair(key, value));
}

void SingleSSTableBuilder::Discard() {
  if (flushed_) return;
  flushed_ = true;
  pairs_.reset(new sstable::PairArena());
  file_info_meta_.clear();
}

bool SingleSSTableBuilder::Flush() {
  CHECK(!flushed_) << "do not flush twice!";
  flushed_ = true;
  if (out_of_memory_) {
    LOG(ERROR) << "table " << option_.GetPath()
               << " not written: memory ran out while its pairs were added";
    return false;
  }
  try {
    pairs_->Sort();
  } catch (const std::bad_alloc&) {
    const int64_t pairs = pairs_->size();
    pairs_.reset(new sstable::PairArena());
    LOG(ERROR) << "out of memory for sorting the " << pairs << " pairs of " << option_.GetPath()
               << "; the table is not written";
    return false;
  }

  const std::string temp_path = GetTempSSTablePath(option_.GetPath());
  file_base_.reset(sstable::CreateTableFile(temp_path));
  if (file_base_ == NULL) {
    LOG(ERROR) << "open file error: " << temp_path;
    return false;
  }
  writer_->set_file(file_base_.get());
  writer_->set_write_behind(true);
  writer_->ExpectPairs(pairs_->size());
  bool ok = false;
  try {
    ok = sstable::AddPairs(*pairs_, writer_.get()) && writer_->Finish(file_info_meta_);
  } catch (const std::bad_alloc&) {
    LOG(ERROR) << "out of memory while writing " << temp_path << "; the table is not written";
  }
  writer_->set_file(NULL);
  if (ok) {
    ok = sstable::CommitTableFile(file_base_.get(), temp_path, option_.GetPath());
  } else {
    sstable::RemoveTableFile(file_base_.get());
  }
  // Closing releases the lock, only after the rename or the removal.
  file_base_.reset();
  if (ok) sstable::WarnOfEmptyPairs(option_.GetPath(), empty_pairs_);
  return ok;
}

// ---------------------------------------------------------------------------
// UnsortedSSTableBuilder

UnsortedSSTableBuilder::UnsortedSSTableBuilder(const SSTableBuildOption& option)
    : SSTableBuilder(option),
      writer_(new sstable::TableWriter(option)),
      failed_(false),
      is_first_key_(true),
      flush_called_(false),
      written_(false),
      pairs_offered_(0),
      last_accepted_pair_(0) {
  CHECK(!option_.GetPath().empty());
  file_base_.reset(sstable::CreateTableFile(GetTempSSTablePath(option_.GetPath())));
  if (file_base_ == NULL) {
    LOG(ERROR) << "open file error: " << option_.GetPath();
    failed_ = true;
    return;
  }
  writer_->set_file(file_base_.get());
  writer_->set_write_behind(true);
}

UnsortedSSTableBuilder::~UnsortedSSTableBuilder() {
  if (!flush_called_ && writer_->entry_count() > 0) {
    LOG(WARNING) << "UnsortedSSTableBuilder destroyed without Flush: " << writer_->entry_count()
                 << " pairs dropped, table " << option_.GetPath() << " not written";
  }
  // A build abandoned before Flush leaves no partial file behind.
  if (file_base_ != NULL) sstable::RemoveTableFile(file_base_.get());
}

void UnsortedSSTableBuilder::DropFile() {
  writer_->set_file(NULL);
  if (file_base_ != NULL) sstable::RemoveTableFile(file_base_.get());
  file_base_.reset();
}

void UnsortedSSTableBuilder::Fail() {
  failed_ = true;
  DropFile();
}

void UnsortedSSTableBuilder::Discard() {
  if (flush_called_) return;
  flush_called_ = true;
  DropFile();
}

bool UnsortedSSTableBuilder::Add(const std::string& key, const std::string& value) {
  return Add(key.data(), key.size(), value.data(), value.size());
}

bool UnsortedSSTableBuilder::Add(const char* key_data, size_t key_size, const char* value_data,
                                 size_t value_size) {
  const base::StringPiece key(key_data, key_size);
  const base::StringPiece value(value_data, value_size);
  if (failed_) return false;
  // After a successful Flush the file is gone; nothing more can be written.
  if (file_base_ == NULL || written_) return false;
  const int64_t pair = ++pairs_offered_;
  if (!writer_->CheckPair(key, value, writer_->entry_count())) return false;
  if (is_first_key_) {
    is_first_key_ = false;
    writer_->set_first_key(key);
  } else if (CompairString(key, writer_->last_key())) {
    // Lookups and seeks binary-search the index and the blocks, so a key
    // out of order would make keys of the table unreachable.
    LOG(ERROR) << "pair " << pair << " refused for " << option_.GetPath()
               << ": its key sorts before the key of pair " << last_accepted_pair_
               << ", the last pair accepted";
    return false;
  }
  if (!writer_->AddPair(key, value)) {
    Fail();
    return false;
  }
  writer_->set_last_key(key);
  last_accepted_pair_ = pair;
  return true;
}

void UnsortedSSTableBuilder::ExpectPairs(int64_t count) {
  if (pairs_offered_ == 0) writer_->ExpectPairs(count);
}

int64_t UnsortedSSTableBuilder::empty_pairs_not_stored() const { return writer_->empty_pairs(); }

void UnsortedSSTableBuilder::AddMetaData(const std::string& key, const std::string& value) {
  file_info_meta_.insert(std::make_pair(key, value));
}

bool UnsortedSSTableBuilder::WriteRest() {
  written_ = true;
  if (!writer_->Finish(file_info_meta_)) {
    Fail();
    return false;
  }
  writer_->set_file(NULL);
  return true;
}

bool UnsortedSSTableBuilder::FinishWriting() {
  CHECK(!flush_called_ && !written_) << "FinishWriting after Flush or twice";
  if (failed_) {
    written_ = true;
    return false;
  }
  return WriteRest();
}

bool UnsortedSSTableBuilder::Flush() {
  flush_called_ = true;
  if (failed_) return false;
  CHECK(file_base_.get()) << "don't call Flush twice!";
  if (!written_ && !WriteRest()) return false;
  const bool ok = sstable::CommitTableFile(
      file_base_.get(), GetTempSSTablePath(option_.GetPath()), option_.GetPath());
  // Closing releases the lock, only after the rename or the removal.
  file_base_.reset();
  failed_ = !ok;
  if (ok) sstable::WarnOfEmptyPairs(option_.GetPath(), writer_->empty_pairs());
  return ok;
}

}  // namespace file
