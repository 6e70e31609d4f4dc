// Builders of table files. A caller fills an SSTableBuildOption, creates one
// of the builders with it, adds key/value pairs and metadata pairs, and calls
// Flush exactly once:
//
//   file::SSTableBuildOption option;
//   option.SetPath("/data/a.sst");
//   option.SetCompressionCodec(file::Compression_Codec::kSnappy);
//   file::SingleSSTableBuilder builder(option);
//   builder.Add("key", "value");
//   builder.AddMetaData("owner", "me");
//   if (!builder.Flush()) { ... the reason has been logged ... }
//
// Every builder writes its file at a temporary path (GetTempSSTablePath) and
// renames it to the final path as its last step, so a reader never sees a
// half-written table at the final path. The file's data are synced before
// the rename and its directory after it, so a finished table survives a
// power loss. The temporary file is locked while it is written: a second
// build of the same path at the same time, in this process or another,
// fails at once after an ERROR record and touches nothing of the first. A
// failed build leaves neither its temporary file nor anything at the final
// path.
//
// Limits of the format: a pair must fit in one data block, whose sizes are
// recorded as signed 32-bit integers (key + value + 16 bytes of framing at
// most 2^31 - 1), and a table counts at most 2^31 - 1 pairs. Add refuses a
// pair beyond either limit (false after an ERROR record); the pairs accepted
// so far are still built.
//
// Keys, values and metadata are arbitrary byte strings (zero bytes allowed).
// Keys are ordered as byte strings: unsigned bytes, lexicographic, a proper
// prefix first.
//
// Thread safety: a builder is used by one thread at a time. Builders are not
// copyable.
#ifndef FILE_SSTABLE_PUBLIC_SSTABLE_BUILDER_H_
#define FILE_SSTABLE_PUBLIC_SSTABLE_BUILDER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace file {

class FileBase;

namespace sstable {
class PairArena;
class TableWriter;
}  // namespace sstable

// Options of one build; a plain copyable record.
class SSTableBuildOption {
 public:
  // Codec kUnCompress (2), minimum block size 65536, empty path and policy.
  SSTableBuildOption();
  SSTableBuildOption(const SSTableBuildOption& other);
  SSTableBuildOption& operator=(const SSTableBuildOption& other);

  // Final path of the table file (for the sharding builder: the base path of
  // the shard files).
  void SetPath(const std::string& path);
  std::string GetPath() const;

  // A data block is closed once its uncompressed size reaches this many
  // bytes. The size is read back unsigned, so a negative value means that no
  // block is closed before Flush.
  void SetBlockSize(int block_size);
  size_t GetBlockSize() const;

  // Codec number of the data blocks (file::Compression_Codec). A value above
  // kSnappy (4) is a fatal check; a negative value is stored and refused by
  // the data block when a builder is made.
  void SetCompressionCodec(int codec);
  int GetCompressionCodec() const;

  // Registered name of the sharding policy; read only by the sharding
  // builder.
  const std::string& ShardingPolicy() const;
  void SetShardingPolicy(const std::string& name);

  // Write a checksum section (CRC-32C of every data block, the file info,
  // the data index and the trailer) after the data index; readers then
  // check every block they read. Readers that know no checksums read such a
  // table as one without. Off by default.
  void SetChecksum(bool checksum);
  bool GetChecksum() const;

 private:
  int32_t codec_;
  int64_t min_block_size_;
  std::string path_;
  std::string sharding_policy_;
  bool checksum_;
};

// The abstract builder. Calling order: construct -> any number of Add and
// AddMetaData in any interleaving -> one Flush -> destroy. Flush returns
// true when the finished file stands at its final path; a builder is not
// reused after Flush.
class SSTableBuilder {
 public:
  explicit SSTableBuilder(const SSTableBuildOption& option);
  virtual ~SSTableBuilder();

  // Adds one pair. The base returns false.
  virtual bool Add(const std::string& key, const std::string& value);
  // Adds one metadata pair to the file info. The base ignores it.
  virtual void AddMetaData(const std::string& key, const std::string& value);
  // Writes the table. The base returns false.
  virtual bool Flush();

  // Add, with a failure being fatal ("add entry error!").
  void AddOrDie(const std::string& key, const std::string& value);

  // The path at which the table whose final path is |path| is written while
  // it is built: |path| + ".sstmp" when flag output_path_as_temp_sstable_dir
  // is true (the default), else flag temp_sstable_dir joined with the 16 hex
  // digits of the path's fingerprint, + ".sstmp".
  static std::string GetTempSSTablePath(const std::string& path);

  // Renames GetTempSSTablePath(path) to |path|. Logs nothing; on failure the
  // temporary file stays where it is.
  static bool MoveToRealPath(const std::string& path);

 protected:
  SSTableBuildOption option_;

 private:
  SSTableBuilder(const SSTableBuilder&) = delete;
  SSTableBuilder& operator=(const SSTableBuilder&) = delete;
};

// Builds one table file from pairs added in any order. Every pair is kept in
// memory until the builder is destroyed; Flush sorts them by key (stable, so
// pairs with equal keys keep their arrival order and all of them are
// written) and writes the file in one sequential pass. Pairs that arrive in
// key order are written without sorting.
//
// Memory: about the bytes of the pairs (a few bytes more per pair when
// their sizes vary), plus 8 bytes per pair while unordered pairs are
// sorted. A destroyed builder hands up to 128 MiB of it to later builds in
// the process rather than to the system, since fresh memory is slow to
// fill.
//
// Failures: an empty path or an unsupported codec is a fatal check at
// construction, a second Flush a fatal check ("do not flush twice!"). Flush
// returns false, after an ERROR record (a WARNING when there is no pair),
// when there is no pair, when the temporary file cannot be created or is
// being written by another build, when any write (or a block's
// compression, or a compressed block too large to record) fails, or when
// the sync or the rename fails; the temporary file is then removed and
// nothing stands at the final path. The one exception: when the directory
// cannot be synced after the rename, the table stands at the final path and
// Flush still returns false.
class SingleSSTableBuilder : public SSTableBuilder {
 public:
  explicit SingleSSTableBuilder(const SSTableBuildOption& option);
  // Pairs added but never flushed are dropped with a WARNING record giving
  // their number and the path.
  virtual ~SingleSSTableBuilder();

  // Copies the pair and returns true; nothing is written before Flush. A
  // pair beyond the format's limits (see above) is refused: false, after an
  // ERROR record.
  virtual bool Add(const std::string& key, const std::string& value);
  // The same for the |key_size| bytes at |key| and the |value_size| bytes
  // at |value|, for callers whose bytes are not in strings.
  bool Add(const char* key, size_t key_size, const char* value, size_t value_size);
  // Keeps the first value given for a key.
  virtual void AddMetaData(const std::string& key, const std::string& value);
  virtual bool Flush();

 private:
  // Every pair added, until the builder is destroyed. Input that arrives
  // in key order is written as it is, without sorting.
  std::unique_ptr<sstable::PairArena> pairs_;
  std::map<std::string, std::string> file_info_meta_;
  // The temporary output file; null except inside Flush.
  std::unique_ptr<FileBase> file_base_;
  std::unique_ptr<sstable::TableWriter> writer_;
  bool flushed_;
};

// Writes a table file while pairs arrive, holding only the data block being
// filled and finished blocks until they make a write of 256 KiB (so a failed
// write may show at a later Add or at Flush). It does not sort: the caller adds pairs in ascending key order,
// and a key that sorts before the previous one is refused. The temporary
// file is created, and locked, at construction, and stays so until Flush or
// destruction.
//
// Failures: an empty path or an unsupported codec is a fatal check at
// construction, a Flush after a successful Flush a fatal check ("don't call
// Flush twice!"). A temporary file that cannot be created, or that another
// build is writing, is logged ("open file error: " and the final path,
// after a record with the reason); a write (or compression, or a compressed
// block too large to record) that fails is logged ("fwrite error." or the
// size). After either, the builder is dead: every Add and Flush returns
// false, and its temporary file has been removed. A refused pair does not
// kill the builder. Flush fails as SingleSSTableBuilder's does, with the
// same clean-up. A builder destroyed before Flush removes its temporary
// file.
class UnsortedSSTableBuilder : public SSTableBuilder {
 public:
  explicit UnsortedSSTableBuilder(const SSTableBuildOption& option);
  // Pairs added but never flushed are dropped with a WARNING record giving
  // their number and the path.
  virtual ~UnsortedSSTableBuilder();

  // Appends the pair in arrival order, closing the block being filled once
  // it has reached the minimum size, or before the pair would take it past
  // the largest size a block can record. False when the builder is dead or
  // after Flush; false after an ERROR record when the key sorts before the
  // key last accepted (equal keys are accepted; the record names both
  // pairs by their number, counting Add calls from 1) or when the pair is
  // beyond the format's limits. A refused pair is left out and the build
  // goes on with the pairs accepted so far.
  virtual bool Add(const std::string& key, const std::string& value);
  // The same for the |key_size| bytes at |key| and the |value_size| bytes
  // at |value|, for callers whose bytes are not in strings.
  bool Add(const char* key, size_t key_size, const char* value, size_t value_size);
  // Keeps the first value given for a key.
  virtual void AddMetaData(const std::string& key, const std::string& value);
  virtual bool Flush();

 private:
  // Marks the builder dead and removes its temporary file.
  void Fail();

  // The temporary output file: open from construction until Flush ends or
  // the builder dies.
  std::unique_ptr<FileBase> file_base_;
  std::unique_ptr<sstable::TableWriter> writer_;
  bool failed_;
  bool is_first_key_;
  bool flush_called_;
  // Add calls so far, and the number of the call whose pair was accepted
  // last: the positions an out-of-order refusal names.
  int64_t pairs_offered_;
  int64_t last_accepted_pair_;
  std::map<std::string, std::string> file_info_meta_;
};

}  // namespace file

#endif  // FILE_SSTABLE_PUBLIC_SSTABLE_BUILDER_H_
