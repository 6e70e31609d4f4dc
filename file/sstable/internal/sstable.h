// The loader behind every table: it owns the open file and the trailer, file
// info and data index read from it, checks everything later reads rely on
// (against the table's checksums when it has them), and fetches single data
// blocks by number.
//
// The data index is the one large section (tens of bytes per block). A
// load may leave it to its first use (see Load): open then costs a few
// small reads, and the index is read, checked and decoded by whichever
// thread first asks for it, exactly once.
//
// Thread safety: after Load the trailer, file info and index are only read,
// so any thread may use them; a deferred index is loaded under a mutex that
// only the calls racing to be first take. Block reads go through the block
// reader, which any number of threads may use at once without a lock.
// GetStatus may be called from any thread.
#ifndef FILE_SSTABLE_INTERNAL_SSTABLE_H_
#define FILE_SSTABLE_INTERNAL_SSTABLE_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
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
  //
  // With |defer_index|, the data index is not read: Load checks only that
  // its region lies inside the file, in its place, and is large enough for
  // the entries the trailer counts, and judges the entry count without it
  // (reading it after all when only the index could vouch for the count).
  // The index is then read and checked in full by the first call of
  // data_index() or IndexStatus(); what that finds is what Load would have
  // refused the table for. So are the checksum section's block CRCs, its
  // bulk: Load reads only its fixed parts (the CRCs of the trailer and the
  // file info, checked then, and of the index) and the marks that find it,
  // and the first use reads it whole and checks its own CRC before the
  // index or any block is checked against it.
  Status Load(const std::string& path, const SSTable::OpenOptions& options,
              bool defer_index = false);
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
  // it receives that index's first bytes (all its entries when they lie
  // before the trailer) and the length of the meta blocks; the blocks
  // themselves are not read. Failures as for Load.
  struct MetaIndexHead {
    std::string bytes;
    // Bytes from the meta index up to the trailer; 0 without an index.
    int64_t size = 0;
  };
  static Status LoadSections(FileBase* file, sstable::DataIndex* data_index,
                             sstable::FileInfo* file_info,
                             sstable::FileTrailer* file_trailer,
                             std::unique_ptr<sstable::ChecksumBlock>* checksums,
                             std::string* unchecked = NULL, MetaIndexHead* meta = NULL);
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
  // for a table without them). The entry index is checked against the
  // data index when first parsed: ask for it only once data_index() (or
  // index_ready()) has put that in place.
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
  // The data index, loaded first when Load deferred it. Empty when a
  // deferred index turned out damaged or unreadable (IndexStatus says why).
  const sstable::DataIndex& data_index() const {
    EnsureIndex();
    return *data_index_;
  }
  // Whether the data index is in place, loading it first when Load
  // deferred it; a cheap test for paths that run on every block.
  bool index_ready() const {
    EnsureIndex();
    return index_state_.load(std::memory_order_acquire) == kIndexReady;
  }
  // OK when the data index is in place (loading it first when Load
  // deferred it); otherwise, for good, why it cannot be used: kIOError or
  // kCorruption, naming the path. That failure is also logged at ERROR
  // once and becomes the table's status (GetStatus).
  Status IndexStatus() const {
    EnsureIndex();
    if (index_state_.load(std::memory_order_acquire) == kIndexReady) return Status::OK();
    return Status(index_status_.code(), path_ + ": " + index_status_.message());
  }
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
  Status OpenAndLoad(const std::string& path, bool defer_index);

  // Where a data index left to its first use lies in the file.
  struct IndexRegion {
    int64_t offset = 0;
    int64_t length = 0;
  };
  // LoadSections, stopping short of reading the index when |deferred| is
  // not null: its region is checked as far as that can be done without its
  // bytes and put into |*deferred|. The checksum section is then kept
  // unsealed where FindChecksumSection allows, its place in |*unsealed|.
  static Status LoadSectionsDeferring(FileBase* file, sstable::DataIndex* data_index,
                                      sstable::FileInfo* file_info,
                                      sstable::FileTrailer* file_trailer,
                                      std::unique_ptr<sstable::ChecksumBlock>* checksums,
                                      std::string* unchecked, MetaIndexHead* meta,
                                      IndexRegion* deferred,
                                      sstable::ChecksumSectionPlace* unsealed);
  // Reads the data index at |region| of |file| into |data_index| and checks
  // it (its checksum in |sums| when not null, its form, and its agreement
  // with |trailer|).
  static Status ReadDataIndex(FileBase* file, const IndexRegion& region,
                              const sstable::ChecksumBlock* sums,
                              const sstable::FileTrailer& trailer,
                              sstable::DataIndex* data_index);
  void EnsureIndex() const {
    // A load-acquire: the index's bytes were written before the state.
    if (index_state_.load(std::memory_order_acquire) == kIndexPending) LoadDeferredIndex();
  }
  // Loads the deferred index once, sealing an unsealed checksum section
  // first; a caller that loses the race waits for the winner's result.
  void LoadDeferredIndex() const;
  // Reads the whole checksum section at |checksum_place_| and seals
  // |checksums_| with it. Called under |index_mu_|.
  Status SealChecksums() const;

  std::unique_ptr<sstable::FileTrailer> file_trailer_;
  std::unique_ptr<sstable::DataIndex> data_index_;
  std::unique_ptr<sstable::FileInfo> file_info_;
  // Null without them. Unsealed (no block CRCs yet) only while the index is
  // pending: every block read waits for the index, which seals it first.
  std::unique_ptr<sstable::ChecksumBlock> checksums_;
  sstable::ChecksumSectionPlace checksum_place_;
  std::string unchecked_reason_;
  std::string path_;
  std::unique_ptr<FileBase> file_base_;
  // Made by Load once the sections it reads from are in place.
  std::unique_ptr<sstable::BlockReader> block_reader_;
  // Whether the data index is in place. Only a deferred index is ever
  // pending; it becomes ready or failed once, under |index_mu_|, after
  // |data_index_| and |index_status_| are written.
  enum IndexState { kIndexReady = 0, kIndexPending = 1, kIndexFailed = 2 };
  mutable std::atomic<int> index_state_;
  mutable std::mutex index_mu_;
  // Why a deferred index failed, without the path.
  mutable Status index_status_;
  IndexRegion index_region_;
  std::unique_ptr<sstable::TableSections> sections_;
};

}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_SSTABLE_H_
