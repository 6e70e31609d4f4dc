/*
 * Reads, checks and decodes the data blocks of one table. A whole-block read runs in stages: the
 * index gives the offset and length, the stored bytes land in the caller's scratch from the map or
 * from a file read, their checksum is compared, and they are then uncompressed, decoded into a
 * DataBlock or handed to a search that decodes as it goes. Slice and run reads take shortcuts
 * through that chain and leave some checks to their caller. Results are mostly views into the
 * scratch, so they must be used before the next read through the same scratch.
 */
#include "file/sstable/internal/block_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/uio.h>

#include <atomic>

#include "base/logging.h"
#include "file/file_posix.h"
#include "file/sstable/internal/snappy_block_search.h"

namespace file {
namespace sstable {

namespace {

// What a thread's scratch keeps between calls: enough for blocks of a few
// hundred KiB, the largest any usual table has.
const size_t kKeepBytes = 1 << 20;

// Tests only; a relaxed load of a pointer nobody writes costs reads nothing.
std::atomic<void (*)(int64_t, int64_t)> g_read_observer{nullptr};

void Observe(int64_t offset, int64_t length) {
  // Loaded once into a local, so that the null test and the call see the same pointer even if the
  // observer is cleared in between.
  void (*observer)(int64_t, int64_t) = g_read_observer.load(std::memory_order_relaxed);
  if (observer != nullptr) observer(offset, length);
}

// The stored form of |codec|, when it has one.
bool StoredFormOf(Compression_Codec::CompressionCodec codec, util::StoredFormCodec* form) {
  switch (codec) {
    case Compression_Codec::kSnappy:
      *form = util::StoredFormCodec::kSnappy;
      return true;
    case Compression_Codec::kZlib:
      *form = util::StoredFormCodec::kZlib;
      return true;
    case Compression_Codec::kGzip:
      *form = util::StoredFormCodec::kGzip;
      return true;
    case Compression_Codec::kLzo:
      *form = util::StoredFormCodec::kLzo;
      return true;
    default:
      return false;
  }
}

// Any value for a codec without one; has_stored_form_ says which.
util::StoredFormCodec StoredFormFor(Compression_Codec::CompressionCodec codec) {
  util::StoredFormCodec form = util::StoredFormCodec::kSnappy;
  StoredFormOf(codec, &form);
  return form;
}

}  // namespace

// ---------------------------------------------------------------------------
// BlockReader::Scratch

BlockReader::Scratch::Scratch() {}

BlockReader::Scratch::~Scratch() {}

BlockReader::Scratch* BlockReader::Scratch::ForThisThread() {
  thread_local Scratch scratch;
  return &scratch;
}

util::Compression* BlockReader::Scratch::Codec(Compression_Codec::CompressionCodec codec) {
  if (codec == Compression_Codec::kUnCompress) return NULL;
  // Keeps the index below inside codecs_, which has kUnknown slots; kUnCompress has already
  // returned, so its slot stays empty.
  CHECK(codec >= 0 && codec < Compression_Codec::kUnknown) << "invalid codec: " << codec;
  std::unique_ptr<util::Compression>& slot = codecs_[codec];
  if (slot == NULL) slot.reset(DataBlock::NewCodec(codec));
  return slot.get();
}

// Call only when no view into the buffers is still in use, since a release frees what it points
// at. The limit itself is kept: a capacity of 1048576 bytes stays, a larger one goes.
void BlockReader::Scratch::Trim() {
  if (stored.capacity() > kKeepBytes) stored.Release();
  if (plain.capacity() > kKeepBytes) plain.Release();
}

// ---------------------------------------------------------------------------
// BlockReader

BlockReader::BlockReader(const std::string& path, FileBase* file, const FileTrailer& trailer,
                         const DataIndex& index, const ChecksumBlock* checksums)
    : path_(path),
      file_(file),
      index_(index),
      checksums_(checksums),
      codec_(trailer.get_compression_codec()),
      has_stored_form_(codec_ != Compression_Codec::kUnCompress),
      stored_form_(StoredFormFor(codec_)),
      blocks_end_(trailer.get_file_info_offset()),
      positional_(dynamic_cast<FilePosix*>(file) != NULL) {
  const FilePosix* local = dynamic_cast<const FilePosix*>(file);
  // Without a valid descriptor descriptors_ stays null, and ReadAt falls back to the file object's
  // own read, still unlocked because positional_ looks only at the type.
  if (local != NULL && local->descriptor() >= 0) {
    descriptors_.reset(new ReadDescriptors(local->descriptor()));
  }
}

BlockReader::~BlockReader() {}

// A block ends where the next one starts, and the last one where the file info starts. With
// offsets 0, 4096 and 9000 and the file info at 12000, the lengths are 4096, 4904 and 3000.
int64_t BlockReader::Length(int block_id) const {
  const int64_t next =
      block_id + 1 < index_.GetBlockSize() ? index_.GetOffset(block_id + 1) : blocks_end_;
  return next - index_.GetOffset(block_id);  // not negative: checked at open
}

bool BlockReader::Map() {
  if (mapped_ != NULL) return true;
  const FilePosix* local = dynamic_cast<const FilePosix*>(file_);
  // Blocks end where the file info starts; nothing past them is mapped.
  if (local == NULL || local->descriptor() < 0 || blocks_end_ <= 0) return false;
  Status status;
  // The map starts at file offset 0, so a block's file offset is also its offset in the map.
  mapped_ = MappedFile::Map(local->descriptor(), blocks_end_, &status);
  if (mapped_ == NULL) {
    VLOG(1) << path_ << ": data blocks stay unmapped: " << status.message();
    return false;
  }
  return true;
}

base::StringPiece BlockReader::MappedBlock(int block_id) const {
  if (mapped_ == NULL) return base::StringPiece();
  // Reported here because a view of the map never passes through ReadAt, which reports the other
  // reads.
  Observe(Offset(block_id), Length(block_id));
  return base::StringPiece(mapped_->data() + Offset(block_id),
                           static_cast<size_t>(Length(block_id)));
}

// Picks one of three routes: the spread descriptors of a local file, a direct positional read, or
// a read under read_mu_ for a handle that moves a shared position. An OK status does not mean that
// all bytes came, so callers must compare |*got| with |length|.
Status BlockReader::ReadAt(int64_t offset, int64_t length, char* to, int64_t* got) {
  Observe(offset, length);
  if (descriptors_ != NULL) return descriptors_->Read(offset, length, to, got);
  FileBase::size_type read = 0;
  Status status;
  if (positional_) {
    status = file_->ReadAt(offset, length, to, &read);
  } else {
    base::MutexLock lock(&read_mu_);
    status = file_->ReadAt(offset, length, to, &read);
  }
  *got = read;
  return status;
}

Status BlockReader::ReadStored(int block_id, Scratch* scratch, base::StringPiece* stored) {
  CHECK(block_id >= 0 && block_id < index_.GetBlockSize()) << "invalid block_id: " << block_id;
  const size_t length = static_cast<size_t>(Length(block_id));
  // Reset reuses the buffer of the previous read, which ends the life of any view into it.
  char* const to = scratch->stored.Reset(length);
  if (mapped_ != NULL) {
    const base::StringPiece from = MappedBlock(block_id);
    // An empty block has no storage to copy to.
    if (length > 0 &&
        !MappedFile::Guarded([to, from] { memcpy(to, from.data(), from.size()); })) {
      // The copy may have stopped partway, so the buffer is emptied rather than left holding a mix
      // of new and stale bytes.
      scratch->stored.Reset(0);
      return MappedReadFailure(block_id);
    }
  } else {
    int64_t got = 0;
    const Status status = ReadAt(Offset(block_id), static_cast<int64_t>(length), to, &got);
    if (!status.ok()) return Failure(block_id, Status::kIOError, status.ToString());
    if (got != static_cast<int64_t>(length)) {
      // The file shrank since it was opened; say so instead of leaving OK.
      scratch->stored.Truncate(static_cast<size_t>(got));
      return Failure(block_id, Status::kIOError,
                     "short read, " + std::to_string(got) + " of " + std::to_string(length) +
                         " bytes");
    }
  }
  // Set only once all bytes are there; after a failed read |*stored| is untouched. After a
  // checksum mismatch it does view the bytes, so the status must be looked at first.
  stored->set(scratch->stored.data(), length);
  return Check(block_id, stored->data(), stored->size());
}

Status BlockReader::Uncompress(int block_id, const base::StringPiece& stored, Scratch* scratch,
                               base::StringPiece* plain) {
  // Null means an uncompressed table, whose stored bytes are already the plain ones.
  util::Compression* const codec = scratch->Codec(codec_);
  if (codec == NULL) {
    *plain = stored;
    return Status::OK();
  }
  // Bytes the checksum section vouched for need no stream checksum too.
  if (util::StoredFormView(stored_form_, stored.data(), stored.size(), !has_checksums(),
                           &scratch->joined, plain)) {
    return Status::OK();
  }
  // The recorded size is signed and only a hint, so zero or a negative value is passed on as 0.
  const int64_t hint = RecordedSize(block_id);
  if (!codec->UncompressTo(stored.data(), stored.size(), hint > 0 ? hint : 0,
                           &scratch->plain)) {
    return Failure(block_id, Status::kCorruption, "uncompress failed!");
  }
  plain->set(scratch->plain.data(), scratch->plain.size());
  return Status::OK();
}

Status BlockReader::ReadPlain(int block_id, Scratch* scratch, base::StringPiece* plain) {
  base::StringPiece stored;
  const Status status = ReadStored(block_id, scratch, &stored);
  if (!status.ok()) return status;
  return Uncompress(block_id, stored, scratch, plain);
}

Status BlockReader::StartSearch(int block_id, const base::StringPiece& stored, Scratch* scratch,
                                SnappyBlockSearch* search, bool* decoding,
                                base::StringPiece* plain) {
  *decoding = false;
  // Only Snappy can be decoded piece by piece here; other codecs, and uncompressed tables, give
  // the whole block at once.
  if (codec_ != Compression_Codec::kSnappy) return Uncompress(block_id, stored, scratch, plain);
  // As in Uncompress, bytes the checksum section vouched for need no
  // stream checksum too.
  if (util::StoredFormView(util::StoredFormCodec::kSnappy, stored.data(), stored.size(),
                           !has_checksums(), &scratch->joined, plain)) {
    return Status::OK();
  }
  std::string error;
  // From here the search fills |scratch->plain| as it goes, so the scratch must not serve another
  // read until the search is done. |*plain| is not the result in this case; |*decoding| tells the
  // caller which of the two to use.
  if (!search->Start(stored, &scratch->plain, &error)) {
    return Failure(block_id, Status::kCorruption, error);
  }
  *decoding = true;
  return Status::OK();
}

Status BlockReader::Decode(int block_id, const base::StringPiece& stored, bool checked,
                           bool borrow, bool check_order, Scratch* scratch, DataBlock* block) {
  if (!checked) {
    const Status status = Check(block_id, stored.data(), stored.size());
    if (!status.ok()) return status;
  }
  std::string error;
  util::Compression* codec = scratch->Codec(codec_);
  base::StringPiece bytes = stored;
  if (codec != NULL && util::StoredFormView(stored_form_, stored.data(), stored.size(),
                                            !has_checksums(), &scratch->joined, &bytes)) {
    // Joined runs live in the scratch, which the next read reuses.
    borrow = borrow && bytes.data() >= stored.data() &&
             bytes.data() + bytes.size() <= stored.data() + stored.size();
    // The view already holds plain bytes; a null codec makes DecodeStored take them as they are
    // instead of decompressing them again.
    codec = NULL;
  }
  // The recorded uncompressed size only sizes the decompression buffer.
  if (!block->DecodeStored(bytes, codec, RecordedSize(block_id), borrow, &error,
                           check_order)) {
    return Failure(block_id, Status::kCorruption, error);
  }
  return Status::OK();
}

Status BlockReader::ReadBlock(int block_id, bool check_order, Scratch* scratch,
                              DataBlock* block) {
  base::StringPiece stored;
  const Status status = ReadStored(block_id, scratch, &stored);
  if (!status.ok()) return status;
  // Passes checked as true because ReadStored has just compared the checksum, and borrow as false
  // because the bytes lie in the scratch, which the next read overwrites while the block may live
  // on.
  return Decode(block_id, stored, true, false, check_order, scratch, block);
}

Status BlockReader::ReadRun(int first, int end, util::ByteBuffer* bytes, int64_t* got) {
  CHECK(first >= 0 && first < end && end <= index_.GetBlockSize())
      << "invalid block run: " << first << " to " << end;
  const int64_t offset = Offset(first);
  // The run reaches to the end of its last block. With offsets 0, 4096 and 9000 and the file info
  // at 12000, blocks 1 to 2 (end 3) give 9000 + 3000 - 4096 = 7904 bytes.
  const int64_t length = Offset(end - 1) + Length(end - 1) - offset;
  char* const to = bytes->Reset(static_cast<size_t>(length));
  *got = 0;
  // A read also when the blocks are mapped: one system call per run costs
  // less than touching each mapped page (measured).
  return ReadAt(offset, length, to, got);
}

int64_t BlockReader::SliceBase(int block_id, const EntryIndex& index) const {
  if (codec_ == Compression_Codec::kUnCompress) {
    // The block checksum covers the whole block and cannot vouch for a part of it, so without
    // slice checksums the caller has to read the block whole.
    if (has_checksums() && !index.has_slice_checksums()) return -1;
    return Offset(block_id);
  }
  if (!has_stored_form_ || !index.has_slice_checksums()) return -1;
  size_t run = 0;
  size_t total = 0;
  // The stored form's size follows from the uncompressed length alone, so nothing is read to make
  // the guess. A compressed block can have the same length by chance, which is why its slices
  // still have to match their checksums.
  if (!util::StoredFormRun(stored_form_, index.block_length(block_id), &run, &total) ||
      static_cast<int64_t>(total) != Length(block_id)) {
    return -1;
  }
  // Skips the framing ahead of the plain bytes: a block at 9000 whose run starts 12 bytes in gives
  // 9012.
  return Offset(block_id) + static_cast<int64_t>(run);
}

Status BlockReader::ReadSlice(int block_id, const EntryIndex& index, int slice, int64_t base,
                              Scratch* scratch, base::StringPiece* bytes, bool* matches) {
  *matches = false;
  const uint32_t begin = index.SliceBegin(block_id, slice);
  const size_t length = index.SliceEnd(block_id, slice) - begin;
  // Slice bounds count from the start of the uncompressed block. With a base of 9012, a slice from
  // 256 to 512 is read at 9268 for 256 bytes.
  const int64_t offset = base + begin;
  char* const to = scratch->stored.Reset(length);
  if (mapped_ != NULL) {
    Observe(offset, static_cast<int64_t>(length));
    const char* const from = mapped_->data() + offset;
    if (length > 0 && !MappedFile::Guarded([to, from, length] { memcpy(to, from, length); })) {
      scratch->stored.Reset(0);
      return MappedReadFailure(block_id);
    }
  } else {
    int64_t got = 0;
    const Status status = ReadAt(offset, static_cast<int64_t>(length), to, &got);
    if (!status.ok()) return Failure(block_id, Status::kIOError, status.ToString());
    if (got != static_cast<int64_t>(length)) {
      return Failure(block_id, Status::kIOError,
                     "short read of slice " + std::to_string(slice) + ", " +
                         std::to_string(got) + " of " + std::to_string(length) + " bytes");
    }
  }
  bytes->set(scratch->stored.data(), length);
  *matches = index.CheckSlice(block_id, slice, *bytes);
  // For a compressed table a mismatch returns OK with |*matches| false, so callers must test
  // |*matches| as well as the status before they use the bytes.
  if (!*matches && codec_ == Compression_Codec::kUnCompress) {
    return Failure(block_id, Status::kCorruption,
                   "slice " + std::to_string(slice) + " of " + std::to_string(length) +
                       " bytes at block offset " + std::to_string(begin) +
                       ": slice checksum mismatch");
  }
  return Status::OK();
}

void BlockReader::SetReadObserverForTesting(void (*observer)(int64_t offset, int64_t length)) {
  g_read_observer.store(observer, std::memory_order_relaxed);
}

Status BlockReader::Check(int block_id, const char* bytes, size_t size) {
  // Tested before the call so that a table without checksums does not pay for a CRC nobody
  // compares.
  if (checksums_ == NULL) return Status::OK();
  return CheckChecksum(block_id, Crc32c(bytes, size));
}

Status BlockReader::CheckChecksum(int block_id, uint32_t actual) {
  if (checksums_ == NULL) return Status::OK();
  // |block_id| is not range-checked here; it must be a block of the index.
  const uint32_t expected = checksums_->block_crcs()[block_id];
  if (actual == expected) return Status::OK();
  char text[96];
  snprintf(text, sizeof(text), "checksum mismatch: stored %08x, computed %08x", expected, actual);
  return Failure(block_id, Status::kCorruption, text);
}

void BlockReader::WillNeed(int first, int end) const {
  const FilePosix* local = dynamic_cast<const FilePosix*>(file_);
  if (local == NULL || local->descriptor() < 0 || first >= end) return;
  // Like ReadRun's range, but nothing checks |first| and |end| against the index here; an empty
  // range has already returned.
  const int64_t offset = Offset(first);
  const int64_t length = Offset(end - 1) + Length(end - 1) - offset;
  if (length > 0) posix_fadvise(local->descriptor(), offset, length, POSIX_FADV_WILLNEED);
}

bool BlockReader::InPageCache(int block_id) const {
  const FilePosix* local = dynamic_cast<const FilePosix*>(file_);
  if (local == NULL || local->descriptor() < 0 || Length(block_id) <= 0) return true;
  char byte;
  struct iovec one = {&byte, 1};
  // RWF_NOWAIT makes the read fail with EAGAIN where it would have to wait for the device. Only
  // that error means not cached; others, such as a kernel or file system without the flag, count
  // as cached.
  const ssize_t got = preadv2(local->descriptor(), &one, 1, Offset(block_id), RWF_NOWAIT);
  return got >= 0 || errno != EAGAIN;
}

Status BlockReader::Failure(int block_id, Status::Code code, const std::string& reason) {
  const Status status(code, "data block " + std::to_string(block_id) + " at offset " +
                                std::to_string(Offset(block_id)) + " of " + path_ + ": " +
                                reason);
  LOG(ERROR) << "read data block failed: " << status.message();
  // Taken after the message is built and logged, so the mutex covers just the assignment. When
  // several threads fail at once, the last to get here is the one kept.
  base::MutexLock lock(&failure_mu_);
  last_failure_ = status;
  return status;
}

Status BlockReader::MappedReadFailure(int block_id) {
  return Failure(block_id, Status::kIOError,
                 "short read: the file ends before the block (it was cut short after it was "
                 "opened)");
}

Status BlockReader::last_failure() const {
  // Returns a copy made under the mutex, so a failure stored meanwhile by another thread cannot
  // change it halfway.
  base::MutexLock lock(&failure_mu_);
  return last_failure_;
}

}  // namespace sstable
}  // namespace file
