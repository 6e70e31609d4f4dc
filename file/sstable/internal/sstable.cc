#include "file/sstable/internal/sstable.h"

#include <memory>

#include "base/logging.h"
#include "file/sstable/internal/in_memory_sstable.h"
#include "file/sstable/internal/on_disk_sstable.h"

namespace file {

using sstable::DataBlock;
using sstable::DataIndex;
using sstable::FileInfo;
using sstable::FileTrailer;

// ---------------------------------------------------------------------------
// SSTable

SSTable::SSTable() : impl_(new Impl) {}

SSTable::~SSTable() {}

SSTable* SSTable::Open(const std::string& path, Type type) {
  SSTable* table = NULL;
  switch (type) {
    case ON_DISK:
      table = new sstable::OnDiskSSTable();
      break;
    case IN_MEMORY:
      table = new sstable::InMemorySSTable();
      break;
    default:
      CHECK(false) << "invalid sstable type: " << static_cast<int>(type);
      return NULL;
  }
  if (!table->impl_->LoadFile(path) || !table->Init()) {
    delete table;
    return NULL;
  }
  return table;
}

bool SSTable::GetMetaData(const std::string& path, const std::string& key,
                          std::string* value) {
  std::unique_ptr<FileBase> file(FileBase::Open(path, FileBase::kRead));
  if (file.get() == NULL) {
    LOG(ERROR) << "open sstable failed: " << path;
    return false;
  }
  FileInfo file_info;
  FileTrailer file_trailer;
  if (!Impl::LoadFileInfo(file.get(), NULL, &file_info, &file_trailer)) return false;
  *value = Impl::FindValue(key, file_info.meta_items);
  return !value->empty();
}

bool SSTable::GetEntryCount(const std::string& path, int* count) {
  std::unique_ptr<FileBase> file(FileBase::Open(path, FileBase::kRead));
  if (file.get() == NULL) {
    LOG(ERROR) << "open sstable failed: " << path;
    return false;
  }
  FileTrailer file_trailer;
  if (!Impl::LoadFileInfo(file.get(), NULL, NULL, &file_trailer)) return false;
  *count = file_trailer.get_entry_count();
  return true;
}

bool SSTable::Init() { return true; }

std::string SSTable::GetMetaData(const std::string& key) const {
  return impl_->GetMetaData(key);
}

void SSTable::IterMetaData(MetaDataCallback* callback) const {
  impl_->IterMetaData(callback);
}

int SSTable::EntryCount() const { return impl_->EntryCount(); }

SSTable::Iterator* SSTable::NewIterator() const { return Seek(std::string()); }

SSTable::Iterator* SSTable::NewReverseIterator() const {
  LOG(FATAL) << "NewReverseIterator not supported!";
  return NULL;
}

bool SSTable::Lookup(const std::string& key, std::string* value) const {
  std::unique_ptr<Iterator> it(Seek(key));
  if (it->done() || it->key() != key) return false;
  *value = it->value();
  return true;
}

std::string SSTable::GetPath() const { return impl_->path(); }

Status SSTable::GetStatus() const { return impl_->GetStatus(); }

// ---------------------------------------------------------------------------
// SSTable::Impl

SSTable::Impl::Impl()
    : file_trailer_(new FileTrailer),
      data_index_(new DataIndex),
      file_info_(new FileInfo) {}

SSTable::Impl::~Impl() {}

bool SSTable::Impl::LoadFile(const std::string& path) {
  CHECK(!file_base_.get()) << "the sstable is already opened.";
  path_ = path;
  file_base_.reset(FileBase::Open(path, FileBase::kRead));
  if (file_base_.get() == NULL) {
    LOG(ERROR) << "open sstable failed: " << path;
    return false;
  }
  if (!LoadFileInfo(file_base_.get(), data_index_.get(), file_info_.get(),
                    file_trailer_.get())) {
    LOG(ERROR) << "load sstable failed: " << path;
    return false;
  }
  return true;
}

namespace {

// Seeks |file| to |offset| and reads exactly |length| bytes into |*out|.
bool ReadSection(FileBase* file, int64_t offset, int64_t length, const char* what,
                 std::string* out) {
  Status status = file->Seek(offset, FileBase::kSeekSet);
  if (!status.ok()) {
    LOG(ERROR) << status.ToString();
    return false;
  }
  status = file->Read(length, out);
  if (!status.ok() || static_cast<int64_t>(out->size()) != length) {
    LOG(ERROR) << what;
    return false;
  }
  return true;
}

// The index is trusted by every block read: block i spans from its offset
// to the next one (the last to the file info), so offsets must not go back
// and must not pass the file info.
bool CheckDataIndex(const DataIndex& data_index, const FileTrailer& trailer) {
  const int codec = trailer.get_compression_codec();
  if (codec < Compression_Codec::kLzo || codec > Compression_Codec::kSnappy) {
    LOG(ERROR) << "unsupported compression codec: " << codec;
    return false;
  }
  if (data_index.GetBlockSize() != trailer.get_data_index_count()) {
    LOG(ERROR) << "data index count mismatch, trailer: " << trailer.get_data_index_count()
               << ", index entries: " << data_index.GetBlockSize();
    return false;
  }
  int64_t previous = 0;
  for (int i = 0; i < data_index.GetBlockSize(); ++i) {
    const int64_t offset = data_index.GetOffset(i);
    if (offset < previous || offset > trailer.get_file_info_offset()) {
      LOG(ERROR) << "invalid data block offset: " << offset << ", block: " << i
                 << ", previous offset: " << previous
                 << ", file info offset: " << trailer.get_file_info_offset();
      return false;
    }
    previous = offset;
  }
  return true;
}

}  // namespace

bool SSTable::Impl::LoadFileInfo(FileBase* file, DataIndex* data_index,
                                 FileInfo* file_info, FileTrailer* file_trailer) {
  const int64_t trailer_size = FileTrailer::TrailerSize();
  Status status = file->Seek(-trailer_size, FileBase::kSeekEnd);
  if (!status.ok()) {
    LOG(ERROR) << status.ToString();
    return false;
  }
  // Every section must end at or before the trailer.
  const int64_t trailer_offset = file->Position();
  std::string buffer;
  status = file->Read(trailer_size, &buffer);
  if (trailer_offset < 0 || !status.ok() ||
      static_cast<int64_t>(buffer.size()) != trailer_size) {
    LOG(ERROR) << "Read file trailer failed.";
    return false;
  }
  if (!file_trailer->FromString(buffer)) {
    LOG(ERROR) << "parse file trailer failed, invalid format!";
    return false;
  }
  if (file_info == NULL) return true;

  // Offsets are checked against the file before any subtraction, so that
  // garbage cannot overflow or make us read far outside the file.
  const int64_t info_offset = file_trailer->get_file_info_offset();
  const int64_t index_offset = file_trailer->get_data_index_offset();
  if (info_offset < 0 || info_offset > trailer_offset || index_offset < 0 ||
      index_offset > trailer_offset) {
    LOG(ERROR) << "invalid section offsets, file info: " << info_offset
               << ", data index: " << index_offset << ", trailer: " << trailer_offset;
    return false;
  }
  const int64_t info_length = index_offset - info_offset;
  if (info_length < 0) {
    LOG(ERROR) << "get invalid file info length: " << info_length;
    return false;
  }
  if (!ReadSection(file, info_offset, info_length, "read file info failed", &buffer)) {
    return false;
  }
  if (!file_info->FromString(buffer)) {
    LOG(ERROR) << "parse file info failed, invalid format!";
    return false;
  }
  if (data_index == NULL) return true;

  int64_t index_end = trailer_offset;
  const int64_t meta_offset = file_trailer->get_meta_index_offset();
  if (meta_offset < 1) {
    VLOG(4) << "data index offset: " << index_offset;
  } else if (meta_offset > trailer_offset) {
    LOG(ERROR) << "invalid meta index offset: " << meta_offset
               << ", trailer: " << trailer_offset;
    return false;
  } else {
    index_end = meta_offset;
  }
  const int64_t index_length = index_end - index_offset;
  VLOG(2) << "index_length: " << index_length;
  if (index_length < 0) {
    LOG(ERROR) << "get invalid data index length: " << index_length;
    return false;
  }
  if (!ReadSection(file, index_offset, index_length, "fread failed.", &buffer)) {
    return false;
  }
  if (!data_index->FromString(buffer)) {
    LOG(ERROR) << "parse data index failed, invalid format.";
    return false;
  }
  return CheckDataIndex(*data_index, *file_trailer);
}

int64_t SSTable::Impl::GetBlockLength(int block_id) const {
  const int block_count = data_index_->GetBlockSize();
  const int64_t next = block_id + 1 < block_count ? data_index_->GetOffset(block_id + 1)
                                                  : file_trailer_->get_file_info_offset();
  return next - data_index_->GetOffset(block_id);  // not negative: checked at open
}

bool SSTable::Impl::IsEmptyBlock(int block_id) const {
  return GetBlockLength(block_id) == 0 || data_index_->GetDataSize(block_id) == 0;
}

bool SSTable::Impl::LoadDataBlock(int block_id, DataBlock* block) {
  CHECK(block_id >= 0 && block_id < data_index_->GetBlockSize())
      << "invalid block_id: " << block_id;
  const int64_t offset = data_index_->GetOffset(block_id);
  const int64_t length = GetBlockLength(block_id);

  Status status = file_base_->Seek(offset, FileBase::kSeekSet);
  SetStatus(status);
  if (!status.ok()) return false;
  std::string bytes;
  status = file_base_->Read(length, &bytes);
  if (status.ok() && static_cast<int64_t>(bytes.size()) != length) {
    // The file shrank since it was opened; say so instead of leaving OK.
    status = Status::IOError("short read of data block at offset " +
                             std::to_string(offset) + ": " + std::to_string(bytes.size()) +
                             " of " + std::to_string(length) + " bytes, " + path_);
  }
  SetStatus(status);
  if (!status.ok()) return false;
  return block->FromString(bytes);
}

std::string SSTable::Impl::FindValue(const std::string& key, const MetaItems& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].first == key) return items[i].second;
  }
  return std::string();
}

std::string SSTable::Impl::GetMetaData(const std::string& key) const {
  return FindValue(key, file_info_->meta_items);
}

void SSTable::Impl::IterMetaData(SSTable::MetaDataCallback* callback) const {
  const MetaItems& items = file_info_->meta_items;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!callback->Run(items[i].first, items[i].second)) break;
  }
}

int SSTable::Impl::EntryCount() const { return file_trailer_->get_entry_count(); }

Status SSTable::Impl::GetStatus() const {
  base::MutexLock lock(&status_mu_);
  return status_;
}

void SSTable::Impl::SetStatus(const Status& status) {
  base::MutexLock lock(&status_mu_);
  status_ = status;
}

}  // namespace file
