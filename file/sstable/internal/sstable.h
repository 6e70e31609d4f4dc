// The loader behind every table: it owns the open file and the trailer, file
// info and data index read from it, checks at open everything later reads
// rely on (against the table's checksums when it has them), and fetches
// single data blocks by number.
//
// Thread safety: after LoadFile the trailer, file info and index are only
// read, so any thread may use them. Block reads go through the block
// reader, which any number of threads may use at once without a lock.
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
#include "file/sstable/internal/block_reader.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/internal/table_sections.h"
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
  // read, kCorruption when it is too short to be a table, has no trailer
  // magic, or its sections are truncated, out of place, inconsistent, fail
  // their checksums or count an impossible number of entries (see
  // CheckEntryCount), kUnsupported when |options| require checksums and the
  // table has none. Format problems are also logged at ERROR with the check
  // that failed; a table whose meta blocks are not this library's opens
  // without checksums after one WARNING saying so. A second call is a fatal
  // error.
  Status Load(const std::string& path, const SSTable::OpenOptions& options);
  Status Load(const std::string& path) { return Load(path, SSTable::OpenOptions()); }
  // Load without judging the entry count or requiring checksums, and
  // without the WARNING: for Verify, which reports those itself.
  Status LoadForVerify(const std::string& path);
  // Load, logging "open sstable failed: " with the path and the reason on
  // failure.
  bool LoadFile(const std::string& path);

  // Reads the trailer of |file| into |file_trailer|, then, when |file_info|
  // is not null, the file info, and, when |data_index| is not null too, the
  // data index. Checks that the file is long enough and ends in a trailer,
  // that the sections lie inside the file in their order and, with the
  // index, that the codec is known and that the index agrees with the
  // trailer and the file info offset. An empty index region stands for an
  // index without entries when the trailer counts no blocks. When the file
  // has a checksum section, every section read is checked against it, and
  // the section is kept in |*checksums| when that is not null. When the
  // trailer names meta blocks that are neither the checksum section nor
  // the optional sections this library reads (see TableSections),
  // |*unchecked| (when not null) says why they were passed over. When
  // |meta| is not null and the trailer names a meta index inside the file,
  // it receives the file's bytes from that index up to the trailer. Failures
  // as for Load.
  static Status LoadSections(FileBase* file, sstable::DataIndex* data_index,
                             sstable::FileInfo* file_info,
                             sstable::FileTrailer* file_trailer,
                             std::unique_ptr<sstable::ChecksumBlock>* checksums,
                             std::string* unchecked = NULL, std::string* meta = NULL);
  // Whether the trailer's entry count can be that of the table whose other
  // sections are given: kCorruption, with the reason, for a negative count,
  // or for one that the averages of the file info would make hold more key
  // and value bytes than the blocks hold (pairs whose key and value are both
  // empty are counted but not stored, so the count has no bound beyond
  // that). With |data_index| null only the trailer and the file info are
  // used.
  static Status CheckEntryCount(const sstable::FileTrailer& file_trailer,
                                const sstable::FileInfo& file_info,
                                const sstable::DataIndex* data_index);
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
  // status. |block_id| outside the index is a fatal error. Any thread may
  // call it (see BlockReader).
  Status ReadDataBlock(int block_id, sstable::DataBlock* block, bool check_order = true);
  // ReadDataBlock; true on success.
  bool LoadDataBlock(int block_id, sstable::DataBlock* block);
  // Where every block read goes; null until Load succeeded.
  sstable::BlockReader* block_reader() const { return block_reader_.get(); }
  // The table's key filter and entry index, found at open and parsed when
  // first asked for; never null once Load succeeded (it then holds none
  // for a table without them).
  const sstable::TableSections* sections() const { return sections_.get(); }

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
  // Why a table whose trailer names meta blocks has no checksums: its meta
  // blocks bear no mark of the checksum section. Empty otherwise.
  const std::string& unchecked_reason() const { return unchecked_reason_; }

 private:
  // Opens |path| and loads its sections; Load and LoadForVerify add their
  // checks.
  Status OpenAndLoad(const std::string& path);

  std::unique_ptr<sstable::FileTrailer> file_trailer_;
  std::unique_ptr<sstable::DataIndex> data_index_;
  std::unique_ptr<sstable::FileInfo> file_info_;
  std::unique_ptr<sstable::ChecksumBlock> checksums_;  // null without them
  std::string unchecked_reason_;
  std::string path_;
  std::unique_ptr<FileBase> file_base_;
  // Made by Load once the sections it reads from are in place.
  std::unique_ptr<sstable::BlockReader> block_reader_;
  std::unique_ptr<sstable::TableSections> sections_;
};

}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_SSTABLE_H_
