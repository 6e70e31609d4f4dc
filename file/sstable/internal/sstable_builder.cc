#include "file/sstable/internal/sstable_builder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/flags.h"
#include "base/hash.h"
#include "base/logging.h"
#include "base/safe_strerror.h"
#include "file/file.h"
#include "file/file_base.h"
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

// Arena chunks: most pairs share one; a pair of a quarter chunk or more gets
// a chunk of its own so that the current chunk is not abandoned half used.
const size_t kChunkSize = 1 << 20;

// Lengths travel through the data block as signed 32-bit integers.
const size_t kMaxItemLength = 0x7fffffff;

bool LengthsFit(const std::string& key, const std::string& value) {
  if (key.size() <= kMaxItemLength && value.size() <= kMaxItemLength) return true;
  LOG(ERROR) << "key or value too long for a table: key length " << key.size()
             << ", value length " << value.size();
  return false;
}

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
      checksum_(false) {}

SSTableBuildOption::SSTableBuildOption(const SSTableBuildOption& other)
    : codec_(other.codec_),
      min_block_size_(other.min_block_size_),
      path_(other.path_),
      sharding_policy_(other.sharding_policy_),
      checksum_(other.checksum_) {}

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

// ---------------------------------------------------------------------------
// SSTableBuilder

SSTableBuilder::SSTableBuilder(const SSTableBuildOption& option) : option_(option) {}

SSTableBuilder::~SSTableBuilder() {}

bool SSTableBuilder::Add(const std::string& /*key*/, const std::string& /*value*/) {
  return false;
}

void SSTableBuilder::AddMetaData(const std::string& /*key*/, const std::string& /*value*/) {}

bool SSTableBuilder::Flush() { return false; }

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

FileBase* CreateTableFile(const std::string& path) {
  // Only local paths reach the operating system; other kinds are refused by
  // FileBase::Open itself.
  if (GetFileType(path) != kPosix) return FileBase::Open(path, FileBase::kWrite);

  // unlink removes a planted symbolic link itself, never its target.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    LOG(WARNING) << "cannot remove the old file at " << path << ": " << safe_strerror(errno);
    return NULL;
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    LOG(WARNING) << "cannot create " << path << ": " << safe_strerror(errno);
    return NULL;
  }
  struct stat created;
  const bool created_ok = fstat(fd, &created) == 0;
  // The handle interface opens by name; the file now exists and is ours, so
  // the open only truncates our own empty file. Check that the name still
  // leads to it, in case it was swapped in between.
  FileBase* file = FileBase::Open(path, FileBase::kWrite);
  struct stat opened;
  const bool same = created_ok && file != NULL && lstat(path.c_str(), &opened) == 0 &&
                    S_ISREG(opened.st_mode) && opened.st_dev == created.st_dev &&
                    opened.st_ino == created.st_ino;
  close(fd);
  if (!same) {
    if (file != NULL) {
      LOG(WARNING) << "the file created at " << path << " was replaced before it was opened";
    } else {
      LOG(WARNING) << "cannot open the file created at " << path;
    }
    delete file;
    return NULL;
  }
  return file;
}

// ---------------------------------------------------------------------------
// TableWriter

TableWriter::TableWriter(const SSTableBuildOption& option)
    : option_(option),
      file_(NULL),
      block_(new DataBlock(
          static_cast<Compression_Codec::CompressionCodec>(option.GetCompressionCodec()))),
      index_(new DataIndex()),
      checksums_(option.GetChecksum() ? new ChecksumBlock() : NULL),
      entry_count_(0),
      total_bytes_(0),
      index_offset_(0),
      index_count_(0),
      key_length_(0),
      value_length_(0),
      file_info_offset_(0) {
  if (checksums_ != NULL) block_->set_checksum_stored_form(true);
}

TableWriter::~TableWriter() {}

bool TableWriter::WriteChecksums(const FileInfo& file_info, FileTrailer* trailer) {
  if (checksums_ == NULL) return true;
  const std::string info = file_info.ToString();
  const std::string index = index_->ToString();
  checksums_->set_file_info_crc(Crc32c(info.data(), info.size()));
  checksums_->set_data_index_crc(Crc32c(index.data(), index.size()));
  // The section follows the index, and the trailer, which names it, is
  // covered by it.
  trailer->set_meta_index_offset(index_offset_ + index.size());
  trailer->set_meta_index_count(1);
  const std::string trailer_bytes = trailer->ToString();
  checksums_->set_trailer_crc(Crc32c(trailer_bytes.data(), trailer_bytes.size()));
  if (!checksums_->WriteToFile(file_)) {
    LOG(ERROR) << "fwrite error.";
    return false;
  }
  return true;
}

void TableWriter::set_first_key(const base::StringPiece& key) { key.CopyToString(&first_key_); }

void TableWriter::set_last_key(const base::StringPiece& key) { key.CopyToString(&last_key_); }

bool TableWriter::AddPair(const std::string& key, const std::string& value) {
  const int64_t size = block_->GetUncompressedBufferSize();
  if (size > 0 && static_cast<uint64_t>(size) >= option_.GetBlockSize()) {
    if (!CloseBlock()) return false;
    first_key_ = key;
  }
  block_->AddItem(key, value);
  key_length_ += key.size();
  value_length_ += value.size();
  ++entry_count_;
  return true;
}

bool TableWriter::CloseBlock() {
  const int64_t uncompressed = block_->GetUncompressedBufferSize();
  // False also when the block could not be compressed: its entries must
  // not go missing from a file that is reported as built.
  if (!block_->WriteToFile(file_)) {
    LOG(ERROR) << "fwrite error.";
    return false;
  }
  const int64_t compressed = block_->GetCompressedBufferSize();
  index_->AddDataBlockInfo(static_cast<int32_t>(compressed), static_cast<int32_t>(uncompressed),
                           first_key_);
  total_bytes_ += uncompressed;
  index_offset_ += compressed;
  ++index_count_;
  if (checksums_ != NULL) checksums_->block_crcs().push_back(block_->GetStoredChecksum());
  block_->ClearItems();
  return true;
}

bool TableWriter::Finish(const std::map<std::string, std::string>& meta) {
  // An empty last block would name a block without entries in the index,
  // with a first key that breaks the index order; it is written only when
  // the table would otherwise have no block at all.
  if (block_->GetUncompressedBufferSize() > 0 || index_count_ == 0) {
    if (!CloseBlock()) return false;
  }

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
  file_info_offset_ = index_offset_;
  index_offset_ += file_info.ToString().size();

  if (!file_info.WriteToFile(file_)) {
    LOG(ERROR) << "fwrite error.";
    return false;
  }
  if (!index_->WriteToFile(file_)) {
    LOG(ERROR) << "fwrite error, size: " << index_->ToString().size();
    return false;
  }

  FileTrailer trailer;
  trailer.set_file_info_offset(file_info_offset_);
  trailer.set_data_index_offset(index_offset_);
  trailer.set_data_index_count(index_count_);
  trailer.set_total_uncompressed_bytes(total_bytes_);
  trailer.set_entry_count(entry_count_);
  trailer.set_compression_codec(option_.GetCompressionCodec());
  if (!WriteChecksums(file_info, &trailer)) return false;
  if (!trailer.WriteToFile(file_)) {
    LOG(ERROR) << "fwrite error.";
    return false;
  }
  // Buffered bytes reach the disk only now: a full disk often shows here.
  const Status status = file_->Flush();
  if (!status.ok()) {
    LOG(ERROR) << "fwrite error, flush: " << status.ToString();
    return false;
  }
  return true;
}

}  // namespace sstable

// ---------------------------------------------------------------------------
// SingleSSTableBuilder

SingleSSTableBuilder::SingleSSTableBuilder(const SSTableBuildOption& option)
    : SSTableBuilder(option),
      chunk_cursor_(NULL),
      chunk_left_(0),
      writer_(new sstable::TableWriter(option)),
      flushed_(false) {
  CHECK(!option_.GetPath().empty());
}

SingleSSTableBuilder::~SingleSSTableBuilder() {}

char* SingleSSTableBuilder::Allocate(size_t size) {
  if (size >= kChunkSize / 4) {
    chunks_.emplace_back(new char[size]);
    return chunks_.back().get();
  }
  if (size > chunk_left_) {
    chunks_.emplace_back(new char[kChunkSize]);
    chunk_cursor_ = chunks_.back().get();
    chunk_left_ = kChunkSize;
  }
  char* result = chunk_cursor_;
  chunk_cursor_ += size;
  chunk_left_ -= size;
  return result;
}

bool SingleSSTableBuilder::Add(const std::string& key, const std::string& value) {
  if (!LengthsFit(key, value)) return false;
  Pair pair;
  char* data = Allocate(key.size() + value.size());
  if (!key.empty()) memcpy(data, key.data(), key.size());
  if (!value.empty()) memcpy(data + key.size(), value.data(), value.size());
  pair.data = data;
  pair.key_length = static_cast<uint32_t>(key.size());
  pair.value_length = static_cast<uint32_t>(value.size());
  pair.prefix = 0;
  for (size_t i = 0; i < 8; ++i) {
    pair.prefix = (pair.prefix << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0);
  }
  pairs_.push_back(pair);
  return true;
}

void SingleSSTableBuilder::AddMetaData(const std::string& key, const std::string& value) {
  file_info_meta_.insert(std::make_pair(key, value));
}

bool SingleSSTableBuilder::Flush() {
  CHECK(!flushed_) << "do not flush twice!";
  flushed_ = true;

  std::stable_sort(pairs_.begin(), pairs_.end(), [](const Pair& a, const Pair& b) {
    // Different prefixes decide by themselves: zero padding puts a shorter
    // key before any longer key that begins with it.
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return CompairString(base::StringPiece(a.data, a.key_length),
                         base::StringPiece(b.data, b.key_length));
  });

  const std::string temp_path = GetTempSSTablePath(option_.GetPath());
  bool ok = false;
  if (pairs_.empty()) {
    LOG(WARNING) << "SingleSSTableBuilder flush with no data, just ignore.";
  } else {
    file_base_.reset(sstable::CreateTableFile(temp_path));
    if (file_base_ == NULL) {
      LOG(ERROR) << "open file error: " << temp_path;
    } else {
      writer_->set_file(file_base_.get());
      const Pair& first = pairs_.front();
      const Pair& last = pairs_.back();
      writer_->set_first_key(base::StringPiece(first.data, first.key_length));
      writer_->set_last_key(base::StringPiece(last.data, last.key_length));
      // Two scratch strings serve every pair: their capacity is reused.
      std::string key;
      std::string value;
      ok = true;
      for (size_t i = 0; ok && i < pairs_.size(); ++i) {
        const Pair& pair = pairs_[i];
        key.assign(pair.data, pair.key_length);
        value.assign(pair.data + pair.key_length, pair.value_length);
        ok = writer_->AddPair(key, value);
      }
      ok = ok && writer_->Finish(file_info_meta_);
      writer_->set_file(NULL);
    }
  }
  file_base_.reset();
  if (!ok) {
    // unlink, not remove: whatever stands at the name, a directory is
    // never ours to delete.
    unlink(temp_path.c_str());
    return false;
  }
  return MoveToRealPath(option_.GetPath());
}

// ---------------------------------------------------------------------------
// UnsortedSSTableBuilder

UnsortedSSTableBuilder::UnsortedSSTableBuilder(const SSTableBuildOption& option)
    : SSTableBuilder(option),
      writer_(new sstable::TableWriter(option)),
      failed_(false),
      is_first_key_(true) {
  CHECK(!option_.GetPath().empty());
  file_base_.reset(sstable::CreateTableFile(GetTempSSTablePath(option_.GetPath())));
  if (file_base_ == NULL) {
    LOG(ERROR) << "open file error: " << option_.GetPath();
    failed_ = true;
    return;
  }
  writer_->set_file(file_base_.get());
}

UnsortedSSTableBuilder::~UnsortedSSTableBuilder() {
  // A build abandoned before Flush leaves no partial file behind.
  if (file_base_ != NULL) {
    file_base_.reset();
    unlink(GetTempSSTablePath(option_.GetPath()).c_str());
  }
}

void UnsortedSSTableBuilder::Fail() {
  failed_ = true;
  writer_->set_file(NULL);
  file_base_.reset();
  unlink(GetTempSSTablePath(option_.GetPath()).c_str());
}

bool UnsortedSSTableBuilder::Add(const std::string& key, const std::string& value) {
  if (failed_) return false;
  // After a successful Flush the file is gone; nothing more can be written.
  if (file_base_ == NULL) return false;
  if (!LengthsFit(key, value)) return false;
  if (is_first_key_) {
    is_first_key_ = false;
    writer_->set_first_key(key);
  }
  if (!writer_->AddPair(key, value)) {
    Fail();
    return false;
  }
  writer_->set_last_key(key);
  return true;
}

void UnsortedSSTableBuilder::AddMetaData(const std::string& key, const std::string& value) {
  file_info_meta_.insert(std::make_pair(key, value));
}

bool UnsortedSSTableBuilder::Flush() {
  if (failed_) return false;
  CHECK(file_base_.get()) << "don't call Flush twice!";
  if (!writer_->Finish(file_info_meta_)) {
    Fail();
    return false;
  }
  writer_->set_file(NULL);
  file_base_.reset();
  return MoveToRealPath(option_.GetPath());
}

}  // namespace file
