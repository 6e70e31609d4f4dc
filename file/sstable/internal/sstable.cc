#include "file/sstable/internal/sstable.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <memory>

#include "base/logging.h"
#include "base/safe_strerror.h"
#include "base/string_piece.h"
#include "file/file_posix.h"
#include "file/sstable/internal/in_memory_sstable.h"
#include "file/sstable/internal/on_disk_sstable.h"
#include "file/sstable/internal/section_check.h"

namespace file {

using sstable::DataBlock;
using sstable::DataIndex;
using sstable::FileInfo;
using sstable::FileTrailer;

// ---------------------------------------------------------------------------
// SSTable

SSTable::SSTable() : impl_(new Impl) {}

SSTable::~SSTable() {}

// For callers that need no reason: it is dropped here, but the other overload has logged it.
SSTable* SSTable::Open(const std::string& path, Type type) {
  Status status;
  return Open(path, type, &status);
}

SSTable* SSTable::Open(const std::string& path, Type type, Status* status) {
  OpenOptions options;
  options.type = type;
  return Open(path, options, status);
}

SSTable* SSTable::Open(const std::string& path, const OpenOptions& options, Status* status) {
  const Type type = options.type;
  std::unique_ptr<SSTable> table;
  switch (type) {
    case ON_DISK:
      table.reset(new sstable::OnDiskSSTable());
      break;
    case IN_MEMORY:
      table.reset(new sstable::InMemorySSTable());
      break;
    default:
      CHECK(false) << "invalid sstable type: " << static_cast<int>(type);
      return NULL;
  }
  // The in-memory table reads every block at open anyway.
  const bool defer_index = type == ON_DISK && !options.check_index_at_open;
  *status = table->impl_->Load(path, options, defer_index);
  if (!status->ok()) {
    LOG(ERROR) << "open sstable failed: " << path << ": " << status->message();
    *status = Status(status->code(), path + ": " + status->message());
    return NULL;
  }
  if (!table->Init()) {
    // A block that failed to load left its reason, which names the path.
    *status = table->impl_->GetStatus();
    if (status->ok()) *status = Status::Corruption(path + ": the table cannot be loaded");
    LOG(ERROR) << "open sstable failed: " << status->message();
    return NULL;
  }
  return table.release();
}

namespace {

// Opens |path| for reading. The handle layer reports a failed open without
// the system's reason; errno still holds it.
Status OpenForRead(const std::string& path, std::unique_ptr<FileBase>* file) {
  FileBase* handle = NULL;
  // Cleared first, so that a value left by some earlier call is not taken for the reason of this
  // failure.
  errno = 0;
  Status status = FileBase::Open(path, FileBase::kRead, &handle);
  // Saved at once, because the calls that follow may change errno.
  const int error = errno;
  if (status.ok()) {
    file->reset(handle);
    // A directory opens for reading, and only its reads fail.
    if (GetFileType(path) == kPosix && FileBase::IsDir(path)) {
      // Closes the handle, so that the caller gets either an open file or an error, not both.
      file->reset();
      return Status::IOError(safe_strerror(EISDIR));
    }
    return status;
  }
  // Deleting NULL does nothing, so this also holds when the failed open left no handle.
  delete handle;
  if (!status.IsIOError() || error == 0) return status;
  const std::string reason = safe_strerror(error);
  // A missing file gets its own code, so that callers can tell it from one that exists but cannot
  // be read.
  return error == ENOENT ? Status::NotFound(reason) : Status::IOError(reason);
}

}  // namespace

// Reads the trailer and file info only, so neither the data index nor any block is loaded. A key
// that is absent and one with an empty value both give false with *value emptied and nothing
// logged. If the file cannot be read, *value stays as it was.
bool SSTable::GetMetaData(const std::string& path, const std::string& key,
                          std::string* value) {
  std::unique_ptr<FileBase> file;
  Status status = OpenForRead(path, &file);
  if (status.ok()) {
    FileInfo file_info;
    FileTrailer file_trailer;
    status = Impl::LoadSections(file.get(), NULL, &file_info, &file_trailer, NULL);
    if (status.ok()) {
      *value = Impl::FindValue(key, file_info.meta_items);
      return !value->empty();
    }
  }
  LOG(ERROR) << "open sstable failed: " << path << ": " << status.message();
  return false;
}

bool SSTable::GetEntryCount(const std::string& path, int* count) {
  std::unique_ptr<FileBase> file;
  Status status = OpenForRead(path, &file);
  if (status.ok()) {
    // The file info and the index too: they bound the count.
    FileTrailer file_trailer;
    FileInfo file_info;
    DataIndex data_index;
    status = Impl::LoadSections(file.get(), &data_index, &file_info, &file_trailer, NULL);
    if (status.ok()) status = Impl::CheckEntryCount(file_trailer, file_info, &data_index);
    if (status.ok()) {
      *count = file_trailer.get_entry_count();
      return true;
    }
  }
  LOG(ERROR) << "open sstable failed: " << path << ": " << status.message();
  return false;
}

namespace {

const char kNote[] = "note: ";
const char kReadUnchecked[] = "; blocks are read unchecked";

// Byte order of keys, unsigned, a proper prefix first.
bool KeyLess(const base::StringPiece& a, const base::StringPiece& b) { return a.compare(b) < 0; }

// |key| for a problem report: printable ASCII as it is, other bytes as
// \xHH, and at most 64 bytes of it.
std::string Quoted(const base::StringPiece& key) {
  std::string out = "\"";
  for (size_t i = 0; i < key.size() && i < 64; ++i) {
    // Unsigned, so that a byte such as 0x80 prints as \x80 and is not widened to a negative number
    // with more digits.
    const unsigned char c = key[i];
    // Backslash and quote are escaped as well, so the output can be read back without doubt: a
    // quote inside a key appears as \x22, and a bare one ends the text.
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      snprintf(hex, sizeof(hex), "\\x%02x", c);
      out += hex;
    }
  }
  // A key of 70 bytes shows its first 64, then the closing quote and dots. With the dots outside
  // the quotes, they cannot be mistaken for key bytes.
  return out + (key.size() > 64 ? "\"..." : "\"");
}

}  // namespace

Status SSTable::Verify(const std::string& path, std::vector<std::string>* problems) {
  return Verify(path, OpenOptions(), problems);
}

Status SSTable::Verify(const std::string& path, const OpenOptions& options,
                       std::vector<std::string>* problems) {
  std::vector<std::string> found;
  // Fields no read depends on: worth a line, but not damage.
  std::vector<std::string> notes;
  Impl impl;
  const Status opened = impl.LoadForVerify(path);
  if (!opened.ok()) {
    const std::string line = path + ": " + opened.message();
    if (problems != NULL) problems->push_back(line);
    return Status(opened.code(), line);
  }
  const DataIndex& index = impl.data_index();
  const FileTrailer& trailer = impl.file_trailer();
  const FileInfo& file_info = impl.file_info();
  const Status count_status = Impl::CheckEntryCount(trailer, file_info, &index);
  if (!count_status.ok()) found.push_back(path + ": " + count_status.message());
  if (!impl.has_checksums() && options.require_checksums) {
    found.push_back(path + ": checksums required, " +
                    (impl.unchecked_reason().empty() ? std::string("the table has none")
                                                     : impl.unchecked_reason()));
  } else if (!impl.unchecked_reason().empty()) {
    notes.push_back(kNote + path + ": " + impl.unchecked_reason() + kReadUnchecked);
  }
  if (trailer.get_version() != FileTrailer::kCurrentVersion) {
    notes.push_back(kNote + path + ": the trailer's version is " +
                    std::to_string(trailer.get_version()) + ", this library writes " +
                    std::to_string(FileTrailer::kCurrentVersion));
  }
  if (file_info.get_item_num() != file_info.get_decoded_item_count()) {
    notes.push_back(kNote + path + ": the file info counts " +
                    std::to_string(file_info.get_item_num()) + " items, it holds " +
                    std::to_string(file_info.get_decoded_item_count()));
  }
  sstable::SectionVerifier sections(path, index.GetBlockSize(), impl.has_checksums());
  std::vector<std::string> section_notes;
  sections.Load(trailer, &found, &section_notes);
  for (const std::string& line : section_notes) notes.push_back(kNote + line);
  DataBlock block(trailer.get_compression_codec());
  bool all_read = true;
  int64_t entries = 0;
  int64_t decoded_bytes = 0;
  // The last key of the blocks read so far, and whether there is one.
  std::string last_key;
  bool have_last = false;
  for (int b = 0; b < index.GetBlockSize(); ++b) {
    const std::string where = "data block " + std::to_string(b) + " at offset " +
                              std::to_string(index.GetOffset(b)) + " of " + path + ": ";
    const Status status = impl.ReadDataBlock(b, &block);
    if (!status.ok()) {
      found.push_back(status.message());
      all_read = false;
      continue;
    }
    const int count = block.GetDataItemSize();
    sections.CheckBlock(b, block, &found);
    entries += count;
    decoded_bytes += block.GetDecodedSize();
    if (block.GetDecodedSize() != index.GetDataSize(b)) {
      notes.push_back(kNote + where + "the index records " +
                      std::to_string(index.GetDataSize(b)) + " uncompressed bytes, the block holds " +
                      std::to_string(block.GetDecodedSize()));
    }
    if (count == 0) continue;
    // A search for a key picks the last block whose index key is less than
    // it and scans on, so an index key must lie between the previous
    // block's last key and its own block's first key.
    const base::StringPiece index_key = index.KeyPiece(b);
    if (KeyLess(block.KeyPiece(0), index_key) ||
        (have_last && KeyLess(index_key, last_key))) {
      found.push_back(where + "index key " + Quoted(index_key) +
                      " does not lie between the previous block's last key" +
                      (have_last ? " " + Quoted(last_key) : std::string()) +
                      " and the block's first key " + Quoted(block.KeyPiece(0)));
    }
    int out_of_order = 0;
    int first_bad = -1;
    for (int i = 0; i < count; ++i) {
      const base::StringPiece key = block.KeyPiece(i);
      if (have_last && KeyLess(key, last_key)) {
        if (out_of_order++ == 0) first_bad = i;
      }
      key.CopyToString(&last_key);
      have_last = true;
    }
    if (out_of_order > 0) {
      found.push_back(where + std::to_string(out_of_order) +
                      " keys sort before the key preceding them, the first at entry " +
                      std::to_string(first_bad));
    }
  }
  // Totals are comparable only when every block was read.
  if (all_read) {
    const std::string where = path + ": ";
    const std::string counts = "the trailer counts " +
                               std::to_string(trailer.get_entry_count()) +
                               " entries, the blocks hold " + std::to_string(entries);
    // Pairs whose key and value are both empty are counted but not stored,
    // so only a count below the stored entries is damage.
    if (entries > trailer.get_entry_count()) {
      if (count_status.ok()) found.push_back(where + counts);
    } else if (entries < trailer.get_entry_count() && count_status.ok()) {
      notes.push_back(kNote + where + counts +
                      " (pairs whose key and value are both empty are counted, not stored)");
    }
    if (decoded_bytes != trailer.get_total_uncompressed_bytes()) {
      notes.push_back(kNote + where + "the trailer totals " +
                      std::to_string(trailer.get_total_uncompressed_bytes()) +
                      " uncompressed bytes, the blocks hold " + std::to_string(decoded_bytes));
    }
    if (have_last ? impl.file_info().get_last_key() != last_key
                  : !impl.file_info().get_last_key().empty()) {
      found.push_back(where + "the file info's last key " +
                      Quoted(impl.file_info().get_last_key()) + " is not the last key stored" +
                      (have_last ? ", " + Quoted(last_key) : std::string()));
    }
  }
  if (problems != NULL) {
    problems->insert(problems->end(), found.begin(), found.end());
    problems->insert(problems->end(), notes.begin(), notes.end());
  }
  if (found.empty()) return Status::OK();
  std::string message = found[0];
  if (found.size() > 1) message += " (and " + std::to_string(found.size() - 1) + " more)";
  return Status::Corruption(message);
}

// Nothing more to load by default. Open calls this after Load, so an override can rely on the
// index and trailer being checked.
bool SSTable::Init() { return true; }

std::string SSTable::GetMetaData(const std::string& key) const {
  return impl_->GetMetaData(key);
}

void SSTable::IterMetaData(MetaDataCallback* callback) const {
  impl_->IterMetaData(callback);
}

int SSTable::EntryCount() const { return impl_->EntryCount(); }

// The empty string sorts before every other key, so seeking to it starts at the first entry.
SSTable::Iterator* SSTable::NewIterator() const { return Seek(std::string()); }

// The fatal log ends the process, and the return only satisfies the compiler.
SSTable::Iterator* SSTable::NewReverseIterator() const {
  LOG(FATAL) << "NewReverseIterator not supported!";
  return NULL;
}

bool SSTable::Lookup(const std::string& key, std::string* value) const {
  std::unique_ptr<Iterator> it(Seek(key));
  // Seek can end on a later key when |key| is absent, so the key found has to be compared: with a
  // and c stored, a search for b may stop at c. A miss leaves *value untouched.
  if (it->done() || it->key() != key) return false;
  *value = it->value();
  return true;
}

bool SSTable::MayContain(const base::StringPiece& key) const {
  const sstable::TableSections* sections = impl_->sections();
  return sections == NULL || sections->MayContain(key);
}

std::string SSTable::GetPath() const { return impl_->path(); }

Status SSTable::GetStatus() const { return impl_->GetStatus(); }

// ---------------------------------------------------------------------------
// SSTable::Impl

SSTable::Impl::Impl()
    : file_trailer_(new FileTrailer),
      data_index_(new DataIndex),
      file_info_(new FileInfo),
      index_state_(kIndexReady) {}

SSTable::Impl::~Impl() {}

Status SSTable::Impl::OpenAndLoad(const std::string& path, bool defer_index) {
  CHECK(!file_base_.get()) << "the sstable is already opened.";
  path_ = path;
  const Status status = OpenForRead(path, &file_base_);
  if (!status.ok()) return status;
  MetaIndexHead meta;
  const Status loaded = LoadSectionsDeferring(file_base_.get(), data_index_.get(),
                                              file_info_.get(), file_trailer_.get(), &checksums_,
                                              &unchecked_reason_, &meta,
                                              defer_index ? &index_region_ : NULL,
                                              defer_index ? &checksum_place_ : NULL);
  if (loaded.ok()) {
    if (defer_index) index_state_.store(kIndexPending, std::memory_order_release);
    // The reader refers to the index object, filled in place when deferred.
    block_reader_.reset(new sstable::BlockReader(path_, file_base_.get(), *file_trailer_,
                                                 *data_index_, checksums_.get()));
    sections_.reset(new sstable::TableSections);
    if (!meta.bytes.empty()) {
      sections_->Locate(path_, file_base_.get(), meta.bytes, file_trailer_->get_meta_index_offset(),
                        meta.size, file_trailer_->get_meta_index_count(), block_reader_.get(),
                        !unchecked_reason_.empty());
    }
  }
  return loaded;
}

Status SSTable::Impl::LoadForVerify(const std::string& path) {
  return OpenAndLoad(path, false);
}

Status SSTable::Impl::Load(const std::string& path, const SSTable::OpenOptions& options,
                           bool defer_index) {
  Status status = OpenAndLoad(path, defer_index);
  if (status.ok() && defer_index) {
    // The index can only raise the bound on the count (it adds the blocks'
    // recorded sizes to the measures), so a count the other sections allow
    // needs no index; one they do not is judged with it, read now.
    status = CheckEntryCount(*file_trailer_, *file_info_, NULL);
    if (!status.ok()) {
      EnsureIndex();
      // Its failure is the open's, reported without the path as the
      // others are.
      if (index_state_.load(std::memory_order_acquire) != kIndexReady) return index_status_;
      status = CheckEntryCount(*file_trailer_, *file_info_, data_index_.get());
    }
  } else if (status.ok()) {
    status = CheckEntryCount(*file_trailer_, *file_info_, data_index_.get());
  }
  if (!status.ok()) return status;
  if (checksums_ == NULL && options.require_checksums) {
    const std::string reason = unchecked_reason_.empty() ? "the table has none" : unchecked_reason_;
    LOG(ERROR) << path << ": checksums required, " << reason;
    return Status::Unsupported("checksums required, " + reason);
  }
  if (!unchecked_reason_.empty()) {
    LOG(WARNING) << path << ": " << unchecked_reason_ << kReadUnchecked;
  }
  return status;
}

// The same as Load for callers that want a plain yes or no, so the reason goes to the log here.
bool SSTable::Impl::LoadFile(const std::string& path) {
  const Status status = Load(path);
  if (!status.ok()) {
    LOG(ERROR) << "open sstable failed: " << path << ": " << status.message();
  }
  return status.ok();
}

namespace {

// Logs |message| at ERROR and returns it as a corruption.
Status Damaged(const std::string& message) {
  LOG(ERROR) << message;
  return Status::Corruption(message);
}

// Reads exactly |length| bytes at |offset| of |file| into |*out|. A failure
// says |what| failed and why. Callers have checked that the section lies
// inside the file, so |length| is no larger than the file.
Status ReadSection(FileBase* file, int64_t offset, int64_t length, const char* what,
                   std::string* out) {
  // A length of 0 is fine: the string is empty, and its element 0 may still be addressed.
  out->resize(static_cast<size_t>(length));
  FileBase::size_type got = 0;
  Status status = file->ReadAt(offset, length, &(*out)[0], &got);
  // Cut to what really arrived, so the size check below sees a short read and no filler bytes pass
  // for file content.
  out->resize(static_cast<size_t>(got));
  // A read that succeeds but falls short means the file is damaged. A read that fails outright is
  // reported as an I/O error instead.
  if (status.ok() && static_cast<int64_t>(out->size()) != length) {
    return Damaged(std::string(what) + ": " + std::to_string(out->size()) + " of " +
                   std::to_string(length) + " bytes at offset " + std::to_string(offset));
  }
  if (!status.ok()) {
    LOG(ERROR) << what << ": " << status.ToString();
    return Status::IOError(std::string(what) + ": " + status.message());
  }
  return status;
}

// The tail of a table file, read piece by piece where asked; each piece is
// read once and kept, so that overlapping asks (the checksum section's head,
// then the section) cost one read.
class FileTail : public sstable::TailBytes {
 public:
  FileTail(FileBase* file, int64_t begin, int64_t end)
      : TailBytes(begin, end), file_(file) {}

  bool Read(int64_t offset, int64_t size, base::StringPiece* out) override {
    for (const Piece& piece : pieces_) {
      if (offset >= piece.offset &&
          offset + size <= piece.offset + static_cast<int64_t>(piece.bytes.size())) {
        *out = base::StringPiece(piece.bytes.data() + (offset - piece.offset),
                                 static_cast<size_t>(size));
        return true;
      }
    }
    pieces_.emplace_back();
    Piece& piece = pieces_.back();
    piece.offset = offset;
    const Status status = ReadSection(file_, offset, size, "read meta blocks failed", &piece.bytes);
    if (!status.ok()) {
      if (status_.ok()) status_ = status;
      pieces_.pop_back();
      return false;
    }
    *out = piece.bytes;
    return true;
  }

  // The first failed read, or OK.
  const Status& status() const { return status_; }

 private:
  struct Piece {
    int64_t offset = 0;
    std::string bytes;
  };
  FileBase* const file_;
  // A deque keeps the views of earlier pieces valid as more are read.
  std::deque<Piece> pieces_;
  Status status_;
};

// Checks |bytes| (the section |what|) against its recorded CRC.
Status CheckCrc(const std::string& bytes, uint32_t expected, const char* what) {
  // Computed over the bytes as stored, so damage is found before any parser sees them.
  const uint32_t actual = sstable::Crc32c(bytes.data(), bytes.size());
  if (actual == expected) return Status::OK();
  char text[96];
  snprintf(text, sizeof(text), " checksum mismatch: stored %08x, computed %08x", expected, actual);
  return Damaged(what + std::string(text));
}

// The index is trusted by every block read: block i spans from its offset
// to the next one (the last to the file info), so offsets must not go back
// and must not pass the file info. This also keeps bytes that are not index
// entries (a checksum section read as part of the index when its offset was
// damaged) from passing for them.
Status CheckDataIndex(const DataIndex& data_index, const FileTrailer& trailer) {
  const int codec = trailer.get_compression_codec();
  // Tested as a range, so a codec numbered outside these two bounds is refused until the bounds
  // are widened.
  if (codec < Compression_Codec::kLzo || codec > Compression_Codec::kSnappy) {
    return Damaged("unsupported compression codec: " + std::to_string(codec));
  }
  // LoadSections has already matched the number of block checksums with the trailer's count.
  // Together the two checks make each valid block id a valid index into the checksums.
  if (data_index.GetBlockSize() != trailer.get_data_index_count()) {
    return Damaged("data index count mismatch, trailer: " +
                   std::to_string(trailer.get_data_index_count()) +
                   ", index entries: " + std::to_string(data_index.GetBlockSize()));
  }
  // Starting from 0 also refuses a negative first offset.
  int64_t previous = 0;
  for (int i = 0; i < data_index.GetBlockSize(); ++i) {
    const int64_t offset = data_index.GetOffset(i);
    // Offsets 0, 400, 300 fail at block 2. Equal neighbours pass and mean a stored length of 0.
    if (offset < previous || offset > trailer.get_file_info_offset()) {
      return Damaged("invalid data block offset: " + std::to_string(offset) +
                     ", block: " + std::to_string(i) + ", previous offset: " +
                     std::to_string(previous) + ", file info offset: " +
                     std::to_string(trailer.get_file_info_offset()));
    }
    previous = offset;
  }
  return Status::OK();
}

}  // namespace

bool SSTable::Impl::LoadFileInfo(FileBase* file, DataIndex* data_index,
                                 FileInfo* file_info, FileTrailer* file_trailer) {
  return LoadSections(file, data_index, file_info, file_trailer, NULL).ok();
}

Status SSTable::Impl::LoadSections(FileBase* file, DataIndex* data_index,
                                   FileInfo* file_info, FileTrailer* file_trailer,
                                   std::unique_ptr<sstable::ChecksumBlock>* checksums,
                                   std::string* unchecked, MetaIndexHead* meta) {
  return LoadSectionsDeferring(file, data_index, file_info, file_trailer, checksums, unchecked,
                               meta, NULL, NULL);
}

Status SSTable::Impl::LoadSectionsDeferring(FileBase* file, DataIndex* data_index,
                                            FileInfo* file_info, FileTrailer* file_trailer,
                                            std::unique_ptr<sstable::ChecksumBlock>* checksums,
                                            std::string* unchecked, MetaIndexHead* meta,
                                            IndexRegion* deferred,
                                            sstable::ChecksumSectionPlace* unsealed) {
  const int64_t trailer_size = FileTrailer::TrailerSize();
  // The size first, so that a file too short to be a table says so instead
  // of failing a seek.
  Status status = file->Seek(0, FileBase::kSeekEnd);
  if (!status.ok()) {
    LOG(ERROR) << status.ToString();
    return Status::IOError("cannot find the file's end: " + status.message());
  }
  const int64_t file_size = file->Position();
  if (file_size < trailer_size) {
    return Damaged("not a table: the file holds " + std::to_string(file_size) +
                   " bytes, fewer than its " + std::to_string(trailer_size) +
                   "-byte trailer takes");
  }
  // Every section must end at or before the trailer.
  const int64_t trailer_offset = file_size - trailer_size;
  std::string trailer_bytes;
  status = ReadSection(file, trailer_offset, trailer_size, "Read file trailer failed.",
                       &trailer_bytes);
  if (!status.ok()) return status;
  if (!sstable::BlockInfo::MatchMagic(trailer_bytes, sstable::BlockInfo::kTrailerBlockMagic)) {
    return Damaged("not a table: its last " + std::to_string(trailer_size) +
                   " bytes do not begin with the trailer magic");
  }
  if (!file_trailer->FromString(trailer_bytes)) {
    return Damaged("parse file trailer failed, invalid format!");
  }

  // The checksum section, found by any of its marks, vouches for the trailer
  // and the sections read below. Meta blocks without its marks are a
  // writer's own, as the format allows: read around, unchecked.
  std::unique_ptr<sstable::ChecksumBlock> sums;
  const int64_t meta_offset = file_trailer->get_meta_index_offset();
  if (file_trailer->names_meta_blocks()) {
    const int64_t tail_offset = sstable::ChecksumSearchStart(
        meta_offset, file_trailer->get_data_index_count(), trailer_offset);
    FileTail tail(file, tail_offset, trailer_offset);
    std::string reason;
    const sstable::MetaSectionKind kind = sstable::FindChecksumSection(
        &tail, meta_offset, file_trailer->get_meta_index_count(),
        file_trailer->get_data_index_count(), &sums, &reason, unsealed);
    if (!tail.status().ok()) return tail.status();
    // The meta index's entries, read once for both uses below.
    const bool index_in_tail = meta_offset >= tail_offset && meta_offset < trailer_offset;
    std::string index_head;
    if (index_in_tail && (meta != NULL || kind == sstable::MetaSectionKind::kForeign)) {
      if (!sstable::ReadMetaIndexHead(&tail, meta_offset, file_trailer->get_meta_index_count(),
                                      &index_head)) {
        return tail.status();
      }
    }
    switch (kind) {
      case sstable::MetaSectionKind::kChecksums:
        status = CheckCrc(trailer_bytes, sums->trailer_crc(), "trailer");
        if (!status.ok()) return status;
        break;
      case sstable::MetaSectionKind::kDamaged:
        return Damaged(reason);
      case sstable::MetaSectionKind::kForeign:
        // The optional read aids alone, without checksums, are no
        // writer's own blocks to warn of.
        if (unchecked != NULL &&
            !(index_in_tail && sstable::TableSections::NamesOnlyKnownSections(
                                   index_head, meta_offset, trailer_offset - meta_offset,
                                   file_trailer->get_meta_index_count()))) {
          *unchecked = reason;
        }
        break;
      case sstable::MetaSectionKind::kNone:
        break;
    }
    if (meta != NULL && index_in_tail) {
      meta->bytes.swap(index_head);
      meta->size = trailer_offset - meta_offset;
    }
  }
  std::string buffer;
  if (file_info == NULL) {
    if (checksums != NULL) checksums->swap(sums);
    return Status::OK();
  }

  // Offsets are checked against the file before any subtraction, so that
  // garbage cannot overflow or make us read far outside the file.
  const int64_t info_offset = file_trailer->get_file_info_offset();
  const int64_t index_offset = file_trailer->get_data_index_offset();
  if (info_offset < 0 || info_offset > trailer_offset || index_offset < 0 ||
      index_offset > trailer_offset) {
    return Damaged("invalid section offsets, file info: " + std::to_string(info_offset) +
                   ", data index: " + std::to_string(index_offset) +
                   ", trailer: " + std::to_string(trailer_offset));
  }
  const int64_t info_length = index_offset - info_offset;
  if (info_length < 0) {
    return Damaged("get invalid file info length: " + std::to_string(info_length));
  }
  status = ReadSection(file, info_offset, info_length, "read file info failed", &buffer);
  if (!status.ok()) return status;
  if (sums != NULL) {
    status = CheckCrc(buffer, sums->file_info_crc(), "file info");
    if (!status.ok()) return status;
  }
  if (!file_info->FromString(buffer)) {
    return Damaged("parse file info failed, invalid format!");
  }
  if (data_index == NULL) {
    if (checksums != NULL) checksums->swap(sums);
    return Status::OK();
  }

  int64_t index_end = trailer_offset;
  if (meta_offset < 1) {
    VLOG(4) << "data index offset: " << index_offset;
  } else if (meta_offset > trailer_offset) {
    return Damaged("invalid meta index offset: " + std::to_string(meta_offset) +
                   ", trailer: " + std::to_string(trailer_offset));
  } else {
    index_end = meta_offset;
  }
  const int64_t index_length = index_end - index_offset;
  VLOG(2) << "index_length: " << index_length;
  if (index_length < 0) {
    return Damaged("get invalid data index length: " + std::to_string(index_length));
  }
  IndexRegion region;
  region.offset = index_offset;
  region.length = index_length;
  if (deferred != NULL) {
    // What the full check would refuse that needs none of the index's
    // bytes: an unknown codec, and more entries than the region has room
    // for (each takes at least 13 bytes after the magic). The latter also
    // bounds whatever is sized by the trailer's count before the index is
    // read.
    const int codec = file_trailer->get_compression_codec();
    if (codec < Compression_Codec::kLzo || codec > Compression_Codec::kSnappy) {
      return Damaged("unsupported compression codec: " + std::to_string(codec));
    }
    const int64_t count = file_trailer->get_data_index_count();
    const int64_t room = index_length < static_cast<int64_t>(sstable::BlockInfo::kMagicSize)
                             ? 0
                             : (index_length - sstable::BlockInfo::kMagicSize) / 13;
    if (count < 0 || count > room) {
      return Damaged("data index count mismatch, trailer: " + std::to_string(count) +
                     ", room in the " + std::to_string(index_length) +
                     "-byte index for at most " + std::to_string(room) + " entries");
    }
    *deferred = region;
  } else {
    status = ReadDataIndex(file, region, sums.get(), *file_trailer, data_index);
    if (!status.ok()) return status;
  }
  if (checksums != NULL) checksums->swap(sums);
  return Status::OK();
}

Status SSTable::Impl::ReadDataIndex(FileBase* file, const IndexRegion& region,
                                    const sstable::ChecksumBlock* sums,
                                    const FileTrailer& trailer, DataIndex* data_index) {
  std::string buffer;
  Status status = ReadSection(file, region.offset, region.length, "fread failed.", &buffer);
  if (!status.ok()) return status;
  if (sums != NULL) {
    status = CheckCrc(buffer, sums->data_index_crc(), "data index");
    if (!status.ok()) return status;
  }
  // A writer that wrote no data block may write no index either: nothing
  // is the stored form of an index without entries.
  const bool no_index = buffer.empty() && trailer.get_data_index_count() == 0;
  if (!no_index && !data_index->Adopt(&buffer)) {
    return Damaged("parse data index failed, invalid format.");
  }
  return CheckDataIndex(*data_index, trailer);
}

Status SSTable::Impl::SealChecksums() const {
  std::string bytes;
  Status status = ReadSection(file_base_.get(), checksum_place_.offset, checksum_place_.size,
                              "read checksum section failed", &bytes);
  if (!status.ok()) return status;
  std::string error;
  if (!checksums_->Seal(bytes, &error)) return Damaged(checksum_place_.name + ": " + error);
  return Status::OK();
}

void SSTable::Impl::LoadDeferredIndex() const {
  std::lock_guard<std::mutex> lock(index_mu_);
  if (index_state_.load(std::memory_order_relaxed) != kIndexPending) return;
  // The section's own CRC vouches for every CRC in it, the index's among
  // them: it is checked first.
  Status status = checksums_ != NULL && !checksums_->sealed() ? SealChecksums() : Status::OK();
  if (status.ok()) {
    status = ReadDataIndex(file_base_.get(), index_region_, checksums_.get(), *file_trailer_,
                           data_index_.get());
  }
  if (status.ok()) {
    index_state_.store(kIndexReady, std::memory_order_release);
    return;
  }
  // A failed decode may have kept some entries; none of them is trusted.
  std::string empty(sstable::BlockInfo::kIndexBlockMagic, sstable::BlockInfo::kMagicSize);
  data_index_->Adopt(&empty);
  index_status_ = status;
  LOG(ERROR) << "read data index failed: " << path_ << ": " << status.message();
  index_state_.store(kIndexFailed, std::memory_order_release);
}

Status SSTable::Impl::CheckEntryCount(const FileTrailer& file_trailer, const FileInfo& file_info,
                                      const DataIndex* data_index) {
  const int64_t count = file_trailer.get_entry_count();
  if (count < 0) return Damaged("impossible entry count: " + std::to_string(count));
  // Each average is the key (or value) bytes of all pairs divided by their
  // count, rounded down, so count times their sum is at most the key and
  // value bytes stored, which the blocks' uncompressed bytes include. Of
  // the measures of those the file gives, the largest is taken: a field no
  // read depends on must not make a sound table impossible.
  const int64_t per_entry = std::max<int64_t>(file_info.get_avg_key_len(), 0) +
                            std::max<int64_t>(file_info.get_avg_value_len(), 0);
  if (count == 0 || per_entry == 0) return Status::OK();
  int64_t stored = std::max<int64_t>(file_trailer.get_total_uncompressed_bytes(), 0);
  if (file_trailer.get_compression_codec() == Compression_Codec::kUnCompress) {
    stored = std::max(stored, file_trailer.get_file_info_offset());
  }
  if (data_index != NULL) {
    int64_t recorded = 0;
    for (int b = 0; b < data_index->GetBlockSize(); ++b) {
      recorded += std::max<int32_t>(data_index->GetDataSize(b), 0);
    }
    stored = std::max(stored, recorded);
  }
  if (count > stored / per_entry) {
    return Damaged("impossible entry count: " + std::to_string(count) +
                   " entries of average key length " +
                   std::to_string(file_info.get_avg_key_len()) + " and value length " +
                   std::to_string(file_info.get_avg_value_len()) + " take more than the " +
                   std::to_string(stored) + " bytes the blocks hold");
  }
  return Status::OK();
}

int64_t SSTable::Impl::GetBlockLength(int block_id) const {
  return block_reader_->Length(block_id);
}

Status SSTable::Impl::ReadDataBlock(int block_id, DataBlock* block, bool check_order) {
  sstable::BlockReader::Scratch* scratch = sstable::BlockReader::Scratch::ForThisThread();
  const Status status = block_reader_->ReadBlock(block_id, check_order, scratch, block);
  scratch->Trim();
  return status;
}

// Drops the reason from the result, but BlockFailure has kept it, so GetStatus still returns it.
bool SSTable::Impl::LoadDataBlock(int block_id, DataBlock* block) {
  return ReadDataBlock(block_id, block).ok();
}

// Searches from the front, so the first of several equal keys wins. An absent key gives an empty
// string, which a stored empty value gives too.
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
    // The callback ends the walk early by returning false.
    if (!callback->Run(items[i].first, items[i].second)) break;
  }
}

int SSTable::Impl::EntryCount() const { return file_trailer_->get_entry_count(); }

Status SSTable::Impl::GetStatus() const {
  // No block is read without the index, so its failure is the only one.
  if (index_state_.load(std::memory_order_acquire) == kIndexFailed) return IndexStatus();
  return block_reader_ == NULL ? Status::OK() : block_reader_->last_failure();
}

}  // namespace file
