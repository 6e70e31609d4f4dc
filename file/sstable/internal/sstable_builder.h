// The table-writing procedure shared by the sorted and the streaming
// builders, and the safe creation of their temporary files.
#ifndef FILE_SSTABLE_INTERNAL_SSTABLE_BUILDER_H_
#define FILE_SSTABLE_INTERNAL_SSTABLE_BUILDER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>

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
class DataIndex;
class FileInfo;
class FileTrailer;

// Creates a fresh file at |path| for writing a table and returns an open
// handle owned by the caller, or null after a WARNING record saying why.
// A leftover file (or symbolic link) at |path| is removed first, and the file
// is then created exclusively without following a final symbolic link, so a
// link planted at a predictable temporary name never redirects the write.
FileBase* CreateTableFile(const std::string& path);

// Lays out one table file: data blocks cut by the minimum block size, then
// the file info, the data index and the trailer. Offsets come from the
// writer's own tally of bytes written, never from the file.
//
// The writer does not own the file handle; it is given the open handle with
// set_file. Every write failure (including a data block that could not be
// compressed) is logged once ("fwrite error." or, for the index, "fwrite
// error, size: " and its length) and returned as false.
class TableWriter {
 public:
  // Makes the data block with |option|'s codec (an unsupported codec is the
  // data block's fatal check).
  explicit TableWriter(const SSTableBuildOption& option);
  ~TableWriter();

  void set_file(FileBase* file) { file_ = file; }

  // First key of the block being filled.
  void set_first_key(const base::StringPiece& key);
  // Key written into the file info as the table's last key.
  void set_last_key(const base::StringPiece& key);

  // Adds one pair, closing the block being filled first when it has reached
  // the minimum size (the key then becomes the next block's first key). An
  // empty block is never closed, whatever the minimum size. A pair whose key
  // and value are both empty is counted but not stored. False when closing
  // the block failed; the pair is then not added.
  bool AddPair(const std::string& key, const std::string& value);

  // Writes the block being filled and records it in the index.
  bool CloseBlock();

  // Closes the last block, except an empty one when earlier blocks exist (a
  // table without any block could not be opened, so an empty table keeps its
  // one empty block). Then writes the file info with |meta| in ascending key
  // order, the data index and the trailer.
  bool Finish(const std::map<std::string, std::string>& meta);

  int32_t entry_count() const { return entry_count_; }

 private:
  // Writes |data| and adds its length to the byte tally.
  bool Write(const std::string& data);
  // With the checksum option, writes the checksum section (the index has
  // just been written) and names it in |*trailer|, whose other fields are
  // set.
  bool WriteChecksums(const FileInfo& file_info, FileTrailer* trailer);

  SSTableBuildOption option_;
  FileBase* file_;
  std::unique_ptr<DataBlock> block_;
  std::unique_ptr<DataIndex> index_;
  std::unique_ptr<ChecksumBlock> checksums_;  // null without the option
  std::string first_key_;
  std::string last_key_;
  int32_t entry_count_;
  int64_t total_bytes_;
  int64_t index_offset_;
  int32_t index_count_;
  int64_t key_length_;
  int64_t value_length_;
  int64_t file_info_offset_;

  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_SSTABLE_BUILDER_H_
