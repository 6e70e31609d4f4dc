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
// A pair whose key and value are both empty is accepted but not stored: the
// format keeps no such entry, so the table's entry count includes it while
// no data block holds it and no reader returns it. Flush then logs one
// WARNING record giving the number of such pairs and the table's path, and
// empty_pairs_not_stored() tells the caller.
//
// No input is a valid input: every builder given no pair writes a table
// without entries (one empty data block, entry count 0, the metadata given),
// which readers open as an empty table.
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

namespace util {
class ShardingPolicy;
}  // namespace util

namespace file {

class FileBase;
class ShardingSSTableBuilder;

namespace sstable {
class IntermediateOwnership;
class PairArena;
class SortedBatch;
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

  // Optional sections, each a named meta block that readers that know
  // nothing of it skip; all off (0 or false) by default, so that a table
  // built without them is byte for byte the table of earlier releases.
  //
  // Entry index: for every data block, where every |entries|-th entry
  // starts and its key, so that a lookup searches the indexed entries and
  // walks at most |entries| of them (in an uncompressed table it reads only
  // that slice of its block). With checksums each slice has a CRC-32C of
  // its own. 0 writes none; a negative interval is a fatal check.
  void SetEntryIndexInterval(int entries);
  int GetEntryIndexInterval() const;
  // Key filter: a blocked Bloom filter over every key, of |bits| bits per
  // key (10 gives about 1% false positives), so that most lookups of absent
  // keys read no data block. 0 writes none; outside 0..64 is a fatal check.
  // The sorting, composited and sharding builders size it from their pair
  // count and hold bits per key bits per key while they build; the
  // streaming builder, which does not know its count, holds 8 bytes per
  // key until Flush unless told the count (UnsortedSSTableBuilder::
  // ExpectPairs).
  void SetKeyFilterBitsPerKey(int bits);
  int GetKeyFilterBitsPerKey() const;
  // Stored-form blocks: a data block that its codec would shrink by less
  // than an eighth is written in the codec's own uncompressed form (snappy
  // literals, stored deflate blocks, an LZO literal run), which every
  // decoder of the codec reads and this library uses without decompressing.
  // No effect for an uncompressed table.
  void SetStoredFormBlocks(bool stored_form);
  bool GetStoredFormBlocks() const;

 private:
  int32_t codec_;
  int64_t min_block_size_;
  std::string path_;
  std::string sharding_policy_;
  bool checksum_;
  int32_t entry_index_interval_;
  int32_t key_filter_bits_per_key_;
  bool stored_form_blocks_;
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

  // How many of the pairs added so far had an empty key and an empty value:
  // counted in the table's entry count but not stored (see above). The base
  // returns 0.
  virtual int64_t empty_pairs_not_stored() const;

  // The path at which the table whose final path is |path| is written while
  // it is built: |path| + ".sstmp" when flag output_path_as_temp_sstable_dir
  // is true (the default), else flag temp_sstable_dir joined with the 16 hex
  // digits of the path's fingerprint, + ".sstmp".
  static std::string GetTempSSTablePath(const std::string& path);

  // Renames GetTempSSTablePath(path) to |path|. Logs nothing; on failure the
  // temporary file stays where it is. The builders do not use it: they sync
  // the table before their final move, and remove the temporary file when
  // that move fails.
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
// their sizes vary), in chunks of 2 MiB, plus 8 bytes per pair while
// unordered pairs are sorted; all of it is freed with the builder.
//
// Failures: an empty path or an unsupported codec is a fatal check at
// construction, a second Flush a fatal check ("do not flush twice!"). When
// memory runs out (std::bad_alloc) while a pair is copied, Add returns false
// after an ERROR record and the build is dead: the pairs are freed, later
// Adds return false and Flush writes nothing and returns false. Flush
// returns false, after an ERROR record, when memory runs out while it sorts
// or writes, when the temporary file cannot be created or is being written
// by another build, when any write (or a block's compression, or a
// compressed block too large to record) fails, or when the sync or the
// rename fails; the temporary file is then removed and nothing stands at
// the final path. The one exception: when the directory cannot be synced
// after the rename, the table stands at the final path and Flush still
// returns false. No pair at all is no failure: Flush writes a table without
// entries.
class SingleSSTableBuilder : public SSTableBuilder {
 public:
  explicit SingleSSTableBuilder(const SSTableBuildOption& option);
  // Pairs added but neither flushed nor discarded are dropped with a
  // WARNING record giving their number and the path.
  virtual ~SingleSSTableBuilder();

  // Copies the pair and returns true; nothing is written before Flush. A
  // pair beyond the format's limits (see above) is refused: false, after an
  // ERROR record. False also, after an ERROR record, once memory ran out
  // (see above).
  virtual bool Add(const std::string& key, const std::string& value);
  // The same for the |key_size| bytes at |key| and the |value_size| bytes
  // at |value|, for callers whose bytes are not in strings.
  bool Add(const char* key, size_t key_size, const char* value, size_t value_size);
  // Keeps the first value given for a key.
  virtual void AddMetaData(const std::string& key, const std::string& value);
  virtual bool Flush();

  // Ends the build without writing anything: the pairs and metadata added
  // are dropped on purpose (no WARNING at destruction) and their memory is
  // freed. The builder is then as after Flush: Add changes nothing and
  // Flush is a fatal check. Does nothing after Flush.
  void Discard();

  virtual int64_t empty_pairs_not_stored() const { return empty_pairs_; }

 private:
  // Every pair added, until the builder is destroyed. Input that arrives
  // in key order is written as it is, without sorting.
  std::unique_ptr<sstable::PairArena> pairs_;
  std::map<std::string, std::string> file_info_meta_;
  // The temporary output file; null except inside Flush.
  std::unique_ptr<FileBase> file_base_;
  std::unique_ptr<sstable::TableWriter> writer_;
  int64_t empty_pairs_;
  bool flushed_;
  // Set when memory ran out in Add: the build can no longer be whole.
  bool out_of_memory_;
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
// block too large to record) that fails is logged ("fwrite error: ", the
// file and the system's reason, such as "No space left on device"). After
// either, the builder is dead: every Add and Flush returns
// false, and its temporary file has been removed. A refused pair does not
// kill the builder. Flush fails as SingleSSTableBuilder's does, with the
// same clean-up. A builder destroyed before Flush removes its temporary
// file.
class UnsortedSSTableBuilder : public SSTableBuilder {
 public:
  explicit UnsortedSSTableBuilder(const SSTableBuildOption& option);
  // Pairs added but neither flushed nor discarded are dropped with a
  // WARNING record giving their number and the path.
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
  // Writes the rest of the table to its temporary file without putting it
  // in place; a later Flush then only syncs it and renames it. False as a
  // failed Flush (the builder is then dead). Add and AddMetaData are refused
  // or ignored afterwards. At most once, before Flush.
  bool FinishWriting();

  // A hint, given before the first Add, of how many pairs will be added:
  // the key filter (SSTableBuildOption::SetKeyFilterBitsPerKey) is then
  // sized up front and holds its bits, not 8 bytes per key. A wrong count
  // costs filter precision or space, never a wrong answer. Nothing without
  // a key filter, or after the first Add.
  void ExpectPairs(int64_t count);

  // Ends the build without finishing the table: the pairs added are
  // dropped on purpose (no WARNING at destruction) and the temporary file is
  // removed. The builder is then as after Flush: Add returns false and
  // Flush is a fatal check. Does nothing after Flush.
  void Discard();

  // True once the builder is dead: its temporary file could not be
  // created, or a write failed.
  bool failed() const { return failed_; }

  virtual int64_t empty_pairs_not_stored() const;

 private:
  // Marks the builder dead and removes its temporary file.
  void Fail();
  // Detaches the writer from the temporary file and removes the file.
  void DropFile();
  // Writes what is left of the table after its last pair; on failure the
  // builder dies.
  bool WriteRest();

  // The temporary output file: open from construction until Flush ends or
  // the builder dies.
  std::unique_ptr<FileBase> file_base_;
  std::unique_ptr<sstable::TableWriter> writer_;
  bool failed_;
  bool is_first_key_;
  // Set by Flush and by Discard: the build is over.
  bool flush_called_;
  // Set by FinishWriting: the table is whole in its temporary file.
  bool written_;
  // Add calls so far, and the number of the call whose pair was accepted
  // last: the positions an out-of-order refusal names.
  int64_t pairs_offered_;
  int64_t last_accepted_pair_;
  std::map<std::string, std::string> file_info_meta_;
};

// Builds one table file from pairs added in any order and of any total size
// with bounded memory: an external merge sort. Pairs collect in an
// in-memory batch until the key and value bytes of the batch reach the
// batch budget; the batch is then sorted and written as an intermediate
// table, the same table a SingleSSTableBuilder would write. Flush writes the
// last batch, merges all intermediate tables in one sequential pass into the
// final file at the option's path, and removes them.
//
// Order of the final file: ascending key; pairs with equal keys added in the
// same batch keep their arrival order, pairs with equal keys from different
// batches come out by ascending value. Every pair added is written. The
// metadata keeps the last value given for a key.
//
// Intermediate tables: named by flag tmp_dir_and_prefix (read when the
// builder is made; default /tmp/tmp_sstable, so they go to /tmp), followed
// by the final path with every "/" turned into "_", then "_", the UTC time
// to the millisecond and the owner's process id (File::MakeTempFile). They
// use the codec named by flag codec ("lzo", "zlib" or "none"; any other
// text means none) and the default block size; the option's codec and block
// size apply to the final file only, its checksum setting to both. Each
// name is created exclusively (mode 0600) when its batch starts, so a file
// or link planted at a predictable name is never written through or
// truncated. Intermediate tables are removed when Flush ends, whatever its
// result, when an Add fails, and when the builder is destroyed without
// Flush.
//
// A process killed while building leaves them behind; a later build
// removes them. While a process has builders using a prefix it holds a
// shared flock on the owner file prefix + ".owner." + uid + "." + pid (an
// empty file, removed when its last such builder is flushed or destroyed); the kernel drops the
// lock when the process ends, however it ends. The first builder a process
// makes for a prefix (and RemoveStaleIntermediates) removes the
// intermediate tables of this user under the prefix whose owner file nobody
// holds, with one WARNING record giving their number. The lock, not the pid
// alone, decides: a reused pid, or a build in another pid namespace sharing
// the directory, never makes a live build's tables look stale.
//
// Memory: one batch, held as the sorting builder holds its pairs: the
// budget's bytes of keys and values (a few bytes more per pair when their
// sizes vary) in chunks of 2 MiB, plus 8 bytes a pair while the batch is
// sorted; during the merge, one data block per intermediate table.
//
// Failures: an empty path or an unsupported codec is a fatal check at
// construction, a second Flush a fatal check ("do not flush twice!"). A pair
// beyond the format's limits (see above) is refused: Add returns false
// after an ERROR record and the build goes on without it. When an
// intermediate table cannot be created or written, Add (or Flush, for the
// last batch) returns false after an ERROR record; the builder is then dead:
// its intermediate tables are gone and every later Add and Flush returns
// false, as does Add after Flush; running out of memory (std::bad_alloc) for
// a batch does the same. Flush returns false when an intermediate table
// cannot be read back ("error open sstable!", or a record naming the damaged
// block), or when the final file cannot be written; nothing then stands at
// the final path. A build given no pair writes a table without entries.
class CompositedSingleSSTableBuilder : public SSTableBuilder {
 public:
  // Batch budget 536870912 bytes (512 MiB).
  explicit CompositedSingleSSTableBuilder(const SSTableBuildOption& option);
  // Batch budget |total_in_memory| bytes of keys and values.
  CompositedSingleSSTableBuilder(const SSTableBuildOption& option, int64_t total_in_memory);
  // Removes the intermediate tables of a build that was not flushed; pairs
  // added but never flushed are dropped with a WARNING record.
  virtual ~CompositedSingleSSTableBuilder();

  // Adds the pair to the current batch and writes the batch once its key
  // and value bytes reach the budget. A batch thus closes at the first Add
  // that takes it to the budget or past it (budget 10 and pairs of 4 bytes:
  // after every third pair).
  virtual bool Add(const std::string& key, const std::string& value);
  // Keeps the last value given for a key; it reaches only the final file.
  virtual void AddMetaData(const std::string& key, const std::string& value);
  // Writes the last batch (skipped when it holds no pair), merges the
  // batches into the final file and removes them. A build whose pairs all
  // fit one batch writes the final file straight from it, with no
  // intermediate table: the same bytes.
  virtual bool Flush();
  // Flush up to the final file's sync: the file is written whole at its
  // temporary path, the batch and the intermediate tables are gone, and a
  // later Flush only syncs the file and renames it into place. False as a
  // failed Flush; Add is refused afterwards. At most once, before Flush.
  bool FinishWriting();

  virtual int64_t empty_pairs_not_stored() const { return empty_pairs_; }

  // Removes the intermediate tables under flag tmp_dir_and_prefix left by
  // builds whose process is gone (see above) and returns their number. For
  // programs that want the space back before they build, or without
  // building; any thread may call it.
  static int RemoveStaleIntermediates();

  // The intermediate tables on disk now, in creation order (the last one
  // names the batch being filled). No table is created during Flush, so a
  // list taken just before Flush names every file Flush may leave behind if
  // the process dies in it; a program removes them from a signal handler.
  const std::vector<std::string>& intermediate_paths() const { return paths_; }
  // True once the builder is dead: an intermediate table could not be
  // created or written (not for a refused pair).
  bool failed() const { return failed_; }

 private:
  friend class ShardingSSTableBuilder;
  friend class SingleShardSSTableBuilder;

  // Picks and creates the name of the next intermediate table and starts
  // its batch. False after an ERROR record.
  bool GetNewBuilder();
  // Writes the current batch as its intermediate table.
  bool FlushBatch();
  // Writes the final file up to its sync (into final_): the intermediate
  // tables merged, or, with |from_batch|, the pairs of the current batch in
  // their sorted order.
  bool Merge(bool from_batch);
  // Removes every intermediate table. A file that cannot be removed is
  // logged ("delete file failed: " and the path) and, unless it is gone,
  // tried again by a later call.
  void DeleteTmpFiles();
  // Marks the builder dead and removes its intermediate tables.
  void Fail();
  // Fail, for a build given up as a whole: what was added is dropped
  // without a warning of its own.
  void Abandon();

  // flag tmp_dir_and_prefix when the builder was made.
  const std::string tmp_prefix_;
  // Marks this process as the owner of intermediates under tmp_prefix_
  // until none is left: null after Flush or failure.
  std::unique_ptr<sstable::IntermediateOwnership> ownership_;
  int64_t total_byte_;
  int64_t curr_byte_;
  // Intermediate tables, one per batch in creation order; the last one names
  // the batch being filled (created, still empty).
  std::vector<std::string> paths_;
  std::map<std::string, std::string> file_info_meta_;
  // The batch being filled; null once the builder is dead or flushed.
  std::unique_ptr<sstable::SortedBatch> batch_;
  // The final file, written by FinishWriting and put in place by Flush.
  std::unique_ptr<UnsortedSSTableBuilder> final_;
  // Checks pairs against what a table can record; it also checks the final
  // file's codec at construction rather than after all the input is sorted.
  std::unique_ptr<sstable::TableWriter> checker_;
  const int64_t batch_write_size_;
  // Pairs of the current batch; pairs of every batch, empty ones included.
  int64_t curr_pairs_;
  int64_t total_pairs_;
  // Pairs with empty key and value: kept in no batch (no table stores
  // them) and counted into the final table ahead of the merge.
  int64_t empty_pairs_;
  // FinishWriting ran, and whether it succeeded.
  bool written_;
  bool write_ok_;
  bool failed_;
  bool flushed_;
};

// Splits one logical table into N shard files named by GetShardingPath
// (base path /data/out, shard 3 of 16: /data/out-00003-of-00016). The
// registered sharding policy that option.ShardingPolicy() names
// (util/sharding/sharding.h) maps each key to its shard, and each shard is
// built by its own CompositedSingleSSTableBuilder with the option's codec and
// block size, so input may be unsorted and of any size. Memory is up to one
// batch budget per shard.
//
// Every shard file carries the caller's metadata (the last value given for
// a key) and four entries that make the files one shard set for
// MergedSSTable (file/sstable/public/types.h): its shard number, N, the
// policy name and the set id, a fingerprint of the base path and the
// construction time in milliseconds (two builders for one path in the same
// millisecond share it). These four replace caller metadata of the same
// keys. A shard that receives no pair is written as a table without entries
// and is still a member of its set.
//
// Failures: an empty path, fewer than one shard or a policy name that is not
// registered ("sharding policy is invalid: ") is a fatal check at
// construction, a second Flush a fatal check ("do not flush twice!"). Add
// returns false, after an ERROR record, for a key the policy maps outside
// 0 .. N-1 (nothing is written), and when the shard's builder fails (that
// shard then fails at Flush). Flush returns false when any shard cannot be
// built; the shards this Flush had already written are then removed, the
// shards after it are not built and files an older set left at their paths
// are removed, so a failed build leaves no part of any set at its paths.
class ShardingSSTableBuilder : public SSTableBuilder {
 public:
  // Each shard has the composited builder's default batch budget.
  ShardingSSTableBuilder(int shard_num, const SSTableBuildOption& option);
  // Each shard has a batch budget of |shard_in_memory| bytes.
  ShardingSSTableBuilder(int shard_num, const SSTableBuildOption& option,
                         int64_t shard_in_memory);
  // Removes the intermediate tables of shards not flushed; shard files
  // already written stay.
  virtual ~ShardingSSTableBuilder();

  // Adds the pair to the shard the policy names for its key.
  virtual bool Add(const std::string& key, const std::string& value);
  // Keeps the last value given for a key; it reaches every shard at Flush.
  virtual void AddMetaData(const std::string& key, const std::string& value);
  // Builds every shard in ascending order.
  virtual bool Flush();

  // The sum over the shards; each shard's Flush logs its own WARNING.
  virtual int64_t empty_pairs_not_stored() const;

  // The intermediate tables of every shard, as
  // CompositedSingleSSTableBuilder::intermediate_paths gives them.
  std::vector<std::string> intermediate_paths() const;
  // True once a shard's builder is dead (see
  // CompositedSingleSSTableBuilder::failed).
  bool failed() const;

  // |path| + "-" + the shard index and "-of-" + the shard count, each at
  // least five digits with leading zeros.
  static std::string GetShardingPath(const std::string& path, int shard_index, int shard_num);

  // The set id for a build of |path| started at |time_ms| (milliseconds
  // since 1970): the fingerprint of path + "/" + time_ms, read as signed.
  static int64_t MakeSetId(const std::string& path, int64_t time_ms);

  // The set id the shard files will carry: MakeSetId of the base path and
  // the construction time, unless set_set_id replaced it. Replacing it
  // before Flush lets a build share its set with shards written elsewhere
  // (SingleShardSSTableBuilder) under one id.
  int64_t set_id() const { return set_id_; }
  void set_set_id(int64_t set_id) { set_id_ = set_id; }

 private:
  void Init(int64_t shard_in_memory);

  const int32_t shard_num_;
  int64_t set_id_;
  std::unique_ptr<util::ShardingPolicy> sharding_policy_;
  std::map<std::string, std::string> file_info_meta_;
  // Index = shard number.
  std::vector<std::unique_ptr<CompositedSingleSSTableBuilder> > builders_;
  bool flushed_;
};

// Builds one shard file of a shard set, so that the shards of one set can
// be written by separate tasks, processes or machines: each task builds its
// own shard from the pairs that the set's policy routes to it, and every
// task is given the same base path, shard count, policy
// (option.ShardingPolicy()) and set id. The job makes the set id once, for
// example with ShardingSSTableBuilder::MakeSetId(base path, the job's start
// time in milliseconds), and hands it to every task.
//
// The shard file is GetShardingPath(option.GetPath(), shard_index,
// shard_num) and is exactly the file a ShardingSSTableBuilder with the same
// option, shard count, set id (set_set_id) and batch budget writes for that
// shard when given the same pairs in the same order: the same four
// shard-set entries replace caller metadata of their keys, and a shard
// given no pair is written as a table without entries, a member of its
// set. Input may be unsorted and of any size: a CompositedSingleSSTableBuilder
// does the work, with its memory bound, intermediate tables and order of
// equal keys.
//
// Add refuses a key that the policy does not route to this shard (false,
// after an ERROR record naming the key's shard; nothing is written), since a
// reader would ask another shard for it and never find it.
//
// The file is written at a temporary path and renamed into place at the
// end of a successful Flush, so a task that fails or is killed leaves no
// incomplete shard at the final path; building the shard again replaces
// the temporary file such a task leaves. A killed task also leaves its
// intermediate tables (flag tmp_dir_and_prefix), which a later build on the
// machine removes (see CompositedSingleSSTableBuilder).
//
// Failures: an empty path, a shard count below 1, a shard index outside
// 0 .. shard_num - 1 or a policy that is not registered is a fatal check
// at construction, a second Flush a fatal check ("do not flush twice!").
// Otherwise failures are those of CompositedSingleSSTableBuilder.
class SingleShardSSTableBuilder : public SSTableBuilder {
 public:
  // Shard |shard_index| of |shard_num| with a batch budget of
  // |in_memory| bytes of keys and values (the composited builder's default
  // when not given).
  SingleShardSSTableBuilder(const SSTableBuildOption& option, int shard_index, int shard_num,
                            int64_t set_id);
  SingleShardSSTableBuilder(const SSTableBuildOption& option, int shard_index, int shard_num,
                            int64_t set_id, int64_t in_memory);
  // Removes the intermediate tables of a build that was not flushed.
  virtual ~SingleShardSSTableBuilder();

  virtual bool Add(const std::string& key, const std::string& value);
  // Keeps the last value given for a key.
  virtual void AddMetaData(const std::string& key, const std::string& value);
  virtual bool Flush();
  // Writes the shard whole to its temporary path, freeing the memory of
  // its pairs, without putting it in place: a later Flush only syncs it and
  // renames it (see CompositedSingleSSTableBuilder::FinishWriting).
  bool FinishWriting();

  virtual int64_t empty_pairs_not_stored() const;

  // The final path of the shard file.
  const std::string& path() const { return path_; }

 private:
  void Init(int64_t in_memory);

  const int32_t shard_index_;
  const int32_t shard_num_;
  const int64_t set_id_;
  std::string path_;
  std::unique_ptr<util::ShardingPolicy> sharding_policy_;
  std::unique_ptr<CompositedSingleSSTableBuilder> builder_;
  bool flushed_;
  bool written_;
};

}  // namespace file

#endif  // FILE_SSTABLE_PUBLIC_SSTABLE_BUILDER_H_
