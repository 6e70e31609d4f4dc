// The loader behind every table: it owns the open file and the trailer, file
// info and data index read from it, checks at open everything later reads
// rely on, and fetches single data blocks by number.
//
// Thread safety: after LoadFile the trailer, file info and index are only
// read, so any thread may use them. LoadDataBlock seeks and reads the one
// shared file handle: calls on one loader must not overlap (the on-disk table
// serialises them with its file mutex). GetStatus may be called from any
// thread.
#ifndef FILE_SSTABLE_INTERNAL_SSTABLE_H_
#define FILE_SSTABLE_INTERNAL_SSTABLE_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "file/file_base.h"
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

  // Opens |path| and loads its trailer, file info and data index. False after
  // an ERROR record when the file cannot be opened or its sections are
  // truncated, out of place or inconsistent. A second call is a fatal error.
  bool LoadFile(const std::string& path);

  // Reads the trailer of |file| into |file_trailer|, then, when |file_info|
  // is not null, the file info, and, when |data_index| is not null too, the
  // data index. Checks that the sections lie inside the file in their order
  // and, with the index, that the codec is known and that the index agrees
  // with the trailer and the file info offset. False after an ERROR record.
  static bool LoadFileInfo(FileBase* file, sstable::DataIndex* data_index,
                           sstable::FileInfo* file_info,
                           sstable::FileTrailer* file_trailer);

  // Reads and decodes data block |block_id| into |block|. I/O failures are
  // kept in the status (GetStatus); decode failures are logged by the block.
  // |block_id| outside the index is a fatal error.
  bool LoadDataBlock(int block_id, sstable::DataBlock* block);

  // The number of bytes data block |block_id| spans in the file.
  int64_t GetBlockLength(int block_id) const;

  // True when block |block_id| holds no entries by construction: builders
  // record such a block (an empty table has one) with an uncompressed size
  // of 0, and it spans no bytes, or, with a codec, only the codec's framing
  // of nothing. Readers step over it instead of failing on its missing
  // magic.
  bool IsEmptyBlock(int block_id) const;

  // The value of the first pair of |items| whose key is |key|, or "".
  static std::string FindValue(const std::string& key, const MetaItems& items);

  std::string GetMetaData(const std::string& key) const;
  void IterMetaData(SSTable::MetaDataCallback* callback) const;
  int EntryCount() const;
  Status GetStatus() const;

  const std::string& path() const { return path_; }
  const sstable::FileTrailer& file_trailer() const { return *file_trailer_; }
  const sstable::DataIndex& data_index() const { return *data_index_; }
  const sstable::FileInfo& file_info() const { return *file_info_; }

 private:
  void SetStatus(const Status& status);

  std::unique_ptr<sstable::FileTrailer> file_trailer_;
  std::unique_ptr<sstable::DataIndex> data_index_;
  std::unique_ptr<sstable::FileInfo> file_info_;
  std::string path_;
  std::unique_ptr<FileBase> file_base_;
  // Guards only |status_|, so GetStatus may run while a block is read.
  mutable base::Mutex status_mu_;
  Status status_;
};

}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_SSTABLE_H_
