// The loader behind every table: it owns the open file and the trailer, file
// info and data index read from it, checks at open everything later reads
// rely on (against the table's checksums when it has them), and fetches
// single data blocks by number.
//
// Thread safety: after LoadFile the trailer, file info and index are only
// read, so any thread may use them. Block reads are positional reads of the
// one shared file handle, or copies from a read-only map of it; both allow
// any number of threads at once, and the on-disk table serialises block
// loads with its file mutex all the same, so that one block is read once
// however many threads miss it.
// GetStatus may be called from any thread.
#ifndef FILE_SSTABLE_INTERNAL_SSTABLE_H_
#define FILE_SSTABLE_INTERNAL_SSTABLE_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/string_piece.h"
#include "file/file_base.h"
#include "file/mapped_file.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/sstable.h"

namespace file {

class SSTable::Impl {
 public:
  typedef std::vector<std::pair<std::string, std::string> > MetaItems;

  Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl();

  // Opens |path| and loads its trailer, file info and data index, and its
  // checksum section when it has one. On failure returns the reason (without
  // the path): kNotFound for a missing file, kIOError when it cannot be
  // read, kCorruption when its sections are truncated, out of place,
  // inconsistent or fail their checksums. Format problems are also logged at
  // ERROR with the check that failed. A second call is a fatal error.
  Status Load(const std::string& path);
  // Load, logging "open sstable failed: " with the path and the reason on
  // failure.
  bool LoadFile(const std::string& path);

  // Reads the trailer of |file| into |file_trailer|, then, when |file_info|
  // is not null, the file info, and, when |data_index| is not null too, the
  // data index. Checks that the sections lie inside the file in their order
  // and, with the index, that the codec is known and that the index agrees
  // with the trailer and the file info offset. When the file has a checksum
  // section, every section read is checked against it, and the section is
  // kept in |*checksums| when that is not null. Failures as for Load.
  static Status LoadSections(FileBase* file, sstable::DataIndex* data_index,
                             sstable::FileInfo* file_info,
                             sstable::FileTrailer* file_trailer,
                             std::unique_ptr<sstable::ChecksumBlock>* checksums);
  // LoadSections without the checksums kept; true on success.
  static bool LoadFileInfo(FileBase* file, sstable::DataIndex* data_index,
                           sstable::FileInfo* file_info,
                           sstable::FileTrailer* file_trailer);

  // Reads data block |block_id| into |block|, checks it against its
  // checksum when the table has them, and decodes it (checking the order of
  // its keys when |check_order|, see DataBlock::Decode). A block whose
  // bytes hold no entries decodes to an empty block. On failure returns a
  // kIOError (the read failed or came up short) or kCorruption (checksum
  // mismatch, or bytes that are no block) status naming the block, its
  // offset and the path, logs it at ERROR and keeps it as the table's
  // status. |block_id| outside the index is a fatal error.
  Status ReadDataBlock(int block_id, sstable::DataBlock* block, bool check_order = true);
  // The first half of ReadDataBlock: the block's bytes as the file stores
  // them, read with one positional read (or copied from the map, see
  // MapDataBlocks) and checked against the block's checksum, into |*bytes|.
  // Fails as ReadDataBlock does; a file cut short under the map fails as a
  // short read does.
  Status ReadStoredBlock(int block_id, std::string* bytes);
  // The stored bytes of the consecutive blocks |first| to |end| - 1, read
  // with one positional read into |*bytes|; |*got| says how many arrived
  // (fewer when the file shrank). Neither checks nor reports anything:
  // whoever serves a block from them calls CheckStoredBlock, and a block
  // they do not hold whole is read alone, which reports its failure. A run
  // outside the index is a fatal error.
  Status ReadBlockRun(int first, int end, std::string* bytes, FileBase::size_type* got);
  // Checks the stored bytes of block |block_id| against its checksum when
  // the table has them; fails and reports as ReadStoredBlock does.
  Status CheckStoredBlock(int block_id, const char* bytes, size_t size);
  // The same for a checksum |actual| already taken of the block's bytes.
  Status CheckStoredChecksum(int block_id, uint32_t actual);

  // Maps the file's data blocks into memory when the file is local, so that
  // block reads copy from the map instead of making a system call each.
  // True when the blocks are mapped (also when they were already); false,
  // reads staying positional, when the file is not local or the system
  // refuses the map. Call before the table is shared between threads.
  bool MapDataBlocks();
  bool blocks_mapped() const { return mapped_ != NULL; }
  // When the blocks are mapped, a view of the stored bytes of block
  // |block_id| in the map, to be read only inside MappedFile::Guarded; null
  // data otherwise.
  base::StringPiece MappedBlock(int block_id) const;
  // The failure of a block whose mapped bytes could not be read because the
  // file was cut short after it was opened; reported as BlockFailure does.
  Status MappedReadFailure(int block_id);
  // The second half of ReadDataBlock: decodes the checked stored bytes
  // |*bytes| (consumed) of block |block_id| into |block|.
  Status DecodeStoredBlock(int block_id, std::string* bytes, sstable::DataBlock* block,
                           bool check_order);
  // The failure of block |block_id| for |reason|, reported as ReadDataBlock
  // reports its own: a status of |code| naming the block, its offset and
  // the path, logged at ERROR and kept as the table's status.
  Status BlockFailure(int block_id, Status::Code code, const std::string& reason);
  // ReadDataBlock; true on success.
  bool LoadDataBlock(int block_id, sstable::DataBlock* block);

  // Asks the system to start reading the stored bytes of blocks |first| to
  // |end| - 1 into its page cache, for a reader about to read them, so that
  // many reads are in flight at once. Only a hint: nothing happens for a
  // file that is not local, and a failure changes nothing. Any thread.
  void WillNeedBlocks(int first, int end) const;
  // Whether the first byte of block |block_id| is in the system's page
  // cache, asked with a read that fails rather than wait for the device;
  // true when that cannot be told (the file is not local, or the system
  // cannot read without waiting), so that callers then hint nothing.
  bool BlockInPageCache(int block_id) const;

  // The number of bytes data block |block_id| spans in the file.
  int64_t GetBlockLength(int block_id) const;

  // The value of the first pair of |items| whose key is |key|, or "".
  static std::string FindValue(const std::string& key, const MetaItems& items);

  std::string GetMetaData(const std::string& key) const;
  void IterMetaData(SSTable::MetaDataCallback* callback) const;
  int EntryCount() const;
  // OK until a block read fails; then the latest failure. A later successful
  // read does not clear it, so a failure seen by one reader stays visible.
  Status GetStatus() const;

  const std::string& path() const { return path_; }
  const sstable::FileTrailer& file_trailer() const { return *file_trailer_; }
  const sstable::DataIndex& data_index() const { return *data_index_; }
  const sstable::FileInfo& file_info() const { return *file_info_; }
  // True when the table carries a checksum section (every block read is
  // then checked against it).
  bool has_checksums() const { return checksums_ != NULL; }

 private:
  void SetStatus(const Status& status);

  std::unique_ptr<sstable::FileTrailer> file_trailer_;
  std::unique_ptr<sstable::DataIndex> data_index_;
  std::unique_ptr<sstable::FileInfo> file_info_;
  std::unique_ptr<sstable::ChecksumBlock> checksums_;  // null without them
  std::string path_;
  std::unique_ptr<FileBase> file_base_;
  // The data blocks, when MapDataBlocks mapped them.
  std::unique_ptr<MappedFile> mapped_;
  // Guards only |status_|, so GetStatus may run while a block is read.
  mutable base::Mutex status_mu_;
  Status status_;
};

}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_SSTABLE_H_
