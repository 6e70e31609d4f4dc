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
// half-written table at the final path.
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
// written) and writes the file in one sequential pass.
//
// Failures: an empty path or an unsupported codec is a fatal check at
// construction, a second Flush a fatal check ("do not flush twice!"). Flush
// returns false, after one log line, when there is no pair, when the
// temporary file cannot be created, or when any write (or a block's
// compression) fails; the temporary file is then removed and nothing stands
// at the final path.
class SingleSSTableBuilder : public SSTableBuilder {
 public:
  explicit SingleSSTableBuilder(const SSTableBuildOption& option);
  virtual ~SingleSSTableBuilder();

  // Copies the pair and returns true; nothing is written before Flush. A key
  // or value of 2^31 bytes or more cannot be stored in a table: false, after
  // an ERROR record.
  virtual bool Add(const std::string& key, const std::string& value);
  // Keeps the first value given for a key.
  virtual void AddMetaData(const std::string& key, const std::string& value);
  virtual bool Flush();

 private:
  // One added pair: |key_length| key bytes followed by the value bytes, in
  // the arena. |prefix| holds the first 8 key bytes, big-endian and padded
  // with zeros, so that most comparisons of the sort never touch the arena.
  struct Pair {
    const char* data;
    uint32_t key_length;
    uint32_t value_length;
    uint64_t prefix;
  };

  // Copies |size| bytes into the arena and returns their stable address.
  char* Allocate(size_t size);

  // Pairs live in chunks that never move, so the sort permutes only the
  // small Pair records.
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* chunk_cursor_;
  size_t chunk_left_;
  std::vector<Pair> pairs_;
  std::map<std::string, std::string> file_info_meta_;
  // The temporary output file; null except inside Flush.
  std::unique_ptr<FileBase> file_base_;
  std::unique_ptr<sstable::TableWriter> writer_;
  bool flushed_;
};

// Writes a table file while pairs arrive, holding only the data block being
// filled. It does not sort: the caller adds pairs in ascending key order.
// The temporary file is created at construction.
//
// Failures: an empty path or an unsupported codec is a fatal check at
// construction, a Flush after a successful Flush a fatal check ("don't call
// Flush twice!"). A temporary file that cannot be created is logged ("open
// file error: " and the final path); a write (or compression) that fails is
// logged ("fwrite error."). After either, the builder is dead: every Add and
// Flush returns false, and its temporary file has been removed. A failed
// final rename leaves the finished temporary file in place. A builder
// destroyed before Flush removes its temporary file.
class UnsortedSSTableBuilder : public SSTableBuilder {
 public:
  explicit UnsortedSSTableBuilder(const SSTableBuildOption& option);
  virtual ~UnsortedSSTableBuilder();

  // Appends the pair in arrival order, writing the block being filled once
  // it has reached the minimum size. False when the builder is dead, after
  // Flush, or for a key or value of 2^31 bytes or more.
  virtual bool Add(const std::string& key, const std::string& value);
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
  std::map<std::string, std::string> file_info_meta_;
};

}  // namespace file

#endif  // FILE_SSTABLE_PUBLIC_SSTABLE_BUILDER_H_
