// The table-writing procedure shared by the sorted and the streaming
// builders, and the safe creation of their temporary files.
#ifndef FILE_SSTABLE_INTERNAL_SSTABLE_BUILDER_H_
#define FILE_SSTABLE_INTERNAL_SSTABLE_BUILDER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/string_piece.h"
#include "file/sstable/public/sstable_builder.h"

// Names of the intermediate tables of the composited builder: this text
// followed by the final path with "/" turned into "_".
DECLARE_string(tmp_dir_and_prefix);
// Directory of temporary table files when the next flag is false.
DECLARE_string(temp_sstable_dir);
// Codec of the composited builder's intermediate tables: "lzo", "zlib",
// "none"; any other text means none.
DECLARE_string(codec);
// Build each table next to its final path (path + ".sstmp"), so that the
// final move is a rename within one file system.
DECLARE_bool(output_path_as_temp_sstable_dir);

namespace file {

class FileBase;

// Byte-string order of keys: unsigned bytes, lexicographic, a proper prefix
// first. True when |a| sorts before |b|.
bool CompairString(const base::StringPiece& a, const base::StringPiece& b);

namespace sstable {

class ChecksumBlock;
class DataBlock;
class EntryIndexBuilder;
class KeyFilterBuilder;
class DataIndex;
class FileInfo;
class FileTrailer;

// What one table can record: a data block's stored and uncompressed sizes
// travel as signed 32-bit integers into the index, and so does the entry
// count into the trailer.
struct TableLimits {
  // The format's limits.
  TableLimits();

  int64_t max_block_size;
  int64_t max_entry_count;

  // The limits that table writers made from now on observe: the format's,
  // unless a test lowered them.
  static TableLimits Current();
};

// Lowers the limits for table writers made during its life, so that tests
// reach them without gigabytes of input. Not for concurrent use.
class ScopedTableLimitsForTesting {
 public:
  explicit ScopedTableLimitsForTesting(const TableLimits& limits);
  ~ScopedTableLimitsForTesting();

 private:
  TableLimits saved_;

  ScopedTableLimitsForTesting(const ScopedTableLimitsForTesting&) = delete;
  ScopedTableLimitsForTesting& operator=(const ScopedTableLimitsForTesting&) = delete;
};

// Opens the temporary file of a build at |path| with an exclusive lock
// (FileBase::kWriteExclusive) and returns the handle, owned by the caller,
// or null after an ERROR record saying why. A symbolic link at |path| is
// removed first (builds create only regular files, so it is never another
// build's file) and never followed. A file that another build holds is left
// alone and the open fails at once; a stale file from an earlier build is
// reused.
FileBase* CreateTableFile(const std::string& path);

// Finishes a build whose table is complete in |file|, open at |temp_path|:
// syncs the file's data, renames it to |path| while still holding its lock,
// and syncs the directory so that the rename survives a power loss. False
// after an ERROR record on any failure; a failure before the rename removes
// the temporary file. The caller destroys |file| afterwards.
bool CommitTableFile(FileBase* file, const std::string& temp_path, const std::string& path);

// Removes the temporary file of a failed build while |file| still holds its
// lock, so that another build's file is never removed.
void RemoveTableFile(FileBase* file);

// The pairs a sorting builder keeps until it writes them, and the order in
// which it writes them.
//
// Each pair is a record in one of a series of chunks of kChunkSize bytes,
// in arrival order: the key length and the value length as varints, then
// the key and the value. While every pair of a chunk has the same lengths,
// as pairs of fixed-size keys and values do, the chunk holds them once and
// its records are the bare bytes. A pair too big to share a chunk lives in
// an allocation of its own, whose address its record holds instead of the
// bytes. A record is named by its position: chunk number times kChunkSize
// plus its offset in the chunk, which grows with arrival order, so pairs
// with equal keys ordered by position keep their arrival order. Records
// cost nothing or a few bytes beyond the key and the value, and sorting
// adds 8 bytes a pair, freed with the arena; input that arrives in order
// needs no sorting at all.
//
// Not synchronized; one thread uses an arena.
class PairArena {
 public:
  PairArena();
  ~PairArena();

  void Add(const base::StringPiece& key, const base::StringPiece& value);

  int64_t size() const { return count_; }
  // Whether every key added so far sorts at or after the key before it.
  bool sorted() const { return sorted_; }

  // Orders the pairs by key, equal keys in arrival order; nothing to do
  // when they arrived in that order. After Sort, Add is not called again.
  void Sort();

  // Calls |visit(key, value)| on each pair, in the order of Sort once it
  // ran (arrival order before), until it returns false; then returns false.
  // The views stay valid while the arena lives.
  template <typename Visit>
  bool ForEach(Visit visit) const;

  static const size_t kChunkSize = 2 << 20;

 private:
  struct Chunk {
    // kChunkSize bytes from posix_memalign, aligned to their size.
    char* data;
    uint32_t used;
    // The records before this offset are bare: each holds a key of
    // |key_size| bytes and a value of |value_size| bytes.
    uint32_t uniform_end;
    uint32_t key_size;
    uint32_t value_size;
  };

  // Reads the record at |p| in |chunk| and returns where the next begins.
  static const char* Decode(const Chunk& chunk, const char* p, base::StringPiece* key,
                            base::StringPiece* value);
  // Reads the record at |position|.
  void Get(uint64_t position, base::StringPiece* key, base::StringPiece* value) const;
  base::StringPiece KeyAt(uint64_t position) const;
  // Sorts order_[begin, end), whose keys are equal in their first |depth|
  // bytes when every key is padded with zero bytes, by key and position.
  void SortRun(size_t begin, size_t end, size_t depth);

  std::vector<Chunk> chunks_;
  std::vector<std::unique_ptr<char[]> > large_;
  int64_t count_;
  bool sorted_;
  base::StringPiece last_key_;
  // After Sort of unordered pairs: each pair's record position, in key
  // order. While the sort runs, key bytes above bit |position_bits_| share
  // each entry; Sort clears them at its end.
  std::vector<uint64_t> order_;
  int position_bits_;
  int key_bytes_;

  PairArena(const PairArena&) = delete;
  PairArena& operator=(const PairArena&) = delete;
};

template <typename Visit>
bool PairArena::ForEach(Visit visit) const {
  base::StringPiece key;
  base::StringPiece value;
  if (order_.empty()) {
    for (const Chunk& chunk : chunks_) {
      const char* end = chunk.data + chunk.used;
      for (const char* p = chunk.data; p < end;) {
        p = Decode(chunk, p, &key, &value);
        if (!visit(key, value)) return false;
      }
    }
    return true;
  }
  for (uint64_t position : order_) {
    Get(position, &key, &value);
    if (!visit(key, value)) return false;
  }
  return true;
}

// Lays out one table file: data blocks cut by the minimum block size, then
// the file info, the data index and the trailer. Offsets come from the
// writer's own tally of bytes written, never from the file.
//
// The writer does not own the file handle; it is given the open handle with
// set_file. Every write failure (including a data block that could not be
// compressed) is logged at ERROR and returned as false: a failed write as
// "fwrite error: " with the file layer's message, which names the file and
// the system's reason ("No space left on device"); a block that could not
// be compressed and the trailer as "fwrite error."; the index also with
// "fwrite error, size: " and its length.
class TableWriter {
 public:
  // Makes the data block with |option|'s codec (an unsupported codec is the
  // data block's fatal check).
  explicit TableWriter(const SSTableBuildOption& option);
  ~TableWriter();

  void set_file(FileBase* file) {
    file_ = file;
    written_ = written_back_ = 0;
  }
  // With |on|, the file's bytes are handed to the storage device as they
  // are written, every kWriteBehindSize bytes, rather than all at the
  // final Sync: for a table that is synced when done. Off by default.
  void set_write_behind(bool on) { write_behind_ = on; }

  // First key of the block being filled.
  void set_first_key(const base::StringPiece& key);
  // Key written into the file info as the table's last key.
  void set_last_key(const base::StringPiece& key);

  // Whether the table, which holds |entries| pairs so far, can take one
  // more pair of |key| and |value|: the pair must fit in a data block of its
  // own, and the entry count must stay in range. False after an ERROR record
  // naming the table's path.
  bool CheckPair(const base::StringPiece& key, const base::StringPiece& value,
                 int64_t entries) const;

  // Adds one pair, which must have passed CheckPair, closing the block being
  // filled first when it has reached the minimum size or when the pair would
  // take it past the largest size a block can record (the key then becomes
  // the next block's first key). An empty block is never closed, whatever
  // the minimum size. A pair whose key and value are both empty is counted
  // but not stored. False when closing the block failed; the pair is then
  // not added.
  bool AddPair(const base::StringPiece& key, const base::StringPiece& value);

  // Writes the block being filled and records it in the index. False, after
  // an ERROR record, also when its stored size is more than the index can
  // record. Blocks are gathered in a buffer and reach the file in writes of
  // about kWriteSize bytes, so a failed write may surface at a later block
  // or in Finish.
  bool CloseBlock();

  // Closes the last block, except an empty one when earlier blocks exist (a
  // table without any block could not be opened, so an empty table keeps its
  // one empty block). Then writes the file info with |meta| in ascending key
  // order, the data index and the trailer.
  bool Finish(const std::map<std::string, std::string>& meta);

  // Sizes the key filter, when the option asks for one, for |pairs| pairs;
  // before the first AddPair (see KeyFilterBuilder::Reserve).
  void ExpectPairs(int64_t pairs);

  int32_t entry_count() const { return entry_count_; }
  // Pairs added whose key and value were both empty: counted, not stored.
  int64_t empty_pairs() const { return empty_pairs_; }
  const std::string& last_key() const { return last_key_; }

 private:
  // Writes the gathered blocks to the file.
  bool WriteBuffered();
  // Writes the meta blocks the option asks for (the index has just been
  // written) and names them in |*trailer|, whose other fields are set: the
  // entry index, the key filter, and the checksum section last, where
  // readers also look for it just before the trailer. |file_info| and
  // |index| are the stored forms just written.
  bool WriteMetaSections(const std::string& file_info, const std::string& index,
                         FileTrailer* trailer);
  // Writes a section's stored form as Block::WriteToFile does.
  bool WriteSection(const std::string& stored);

  static const size_t kWriteSize = 256 << 10;
  static const int64_t kWriteBehindSize = 8 << 20;

  SSTableBuildOption option_;
  const TableLimits limits_;
  FileBase* file_;
  std::unique_ptr<DataBlock> block_;
  std::unique_ptr<DataIndex> index_;
  std::unique_ptr<ChecksumBlock> checksums_;  // null without the option
  std::unique_ptr<EntryIndexBuilder> entry_index_;  // null without the option
  std::unique_ptr<KeyFilterBuilder> key_filter_;  // null without the option
  // Stored blocks not yet written.
  std::string buffered_;
  bool write_behind_;
  // Bytes written to the file, and those of them handed to the device.
  int64_t written_;
  int64_t written_back_;
  std::string first_key_;
  std::string last_key_;
  int32_t entry_count_;
  int64_t empty_pairs_;
  int64_t total_bytes_;
  int64_t index_offset_;
  int32_t index_count_;
  int64_t key_length_;
  int64_t value_length_;
  int64_t file_info_offset_;

  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;
};

// Logs the one WARNING record of a build of |path| that was given |count|
// pairs with an empty key and an empty value, when |count| is not 0.
void WarnOfEmptyPairs(const std::string& path, int64_t count);

// Adds the pairs of |pairs| to |writer| in the order of their Sort (arrival
// order when it did not run), the first and the last key included. False
// when a block could not be written; the caller then abandons the table,
// and otherwise finishes it.
bool AddPairs(const PairArena& pairs, TableWriter* writer);

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_SSTABLE_BUILDER_H_
