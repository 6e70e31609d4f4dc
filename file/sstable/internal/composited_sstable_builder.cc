#include "file/sstable/internal/composited_sstable_builder.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "base/hash.h"
#include "base/logging.h"
#include "base/safe_strerror.h"
#include "base/string_util.h"
#include "base/time.h"
#include "file/file.h"
#include "file/sstable/internal/intermediate_tables.h"
#include "file/sstable/internal/sstable.h"
#include "file/sstable/internal/sstable_builder.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/sstable_builder.h"
#include "file/sstable/public/types.h"
#include "util/sharding/sharding.h"

namespace file {

namespace sstable {

// ---------------------------------------------------------------------------
// TableMerger

// One table read forward block by block.
class TableMerger::Source {
 public:
  Source() : block_id_(-1), item_(0), items_(0) {}

  bool Open(const std::string& path, Status* status) {
    if (!table_.LoadFile(path)) {
      *status = Status::IOError("cannot open the table " + path);
      return false;
    }
    block_.reset(new DataBlock(table_.file_trailer().get_compression_codec()));
    return true;
  }

  // Moves to the next entry. False at the end, and when a block cannot be
  // read: |*status| then says why.
  bool Advance(Status* status) {
    ++item_;
    const DataIndex& index = table_.data_index();
    while (item_ >= items_) {
      if (block_id_ + 1 >= index.GetBlockSize()) return false;
      ++block_id_;
      // A block recorded with no bytes of entries holds none (a table
      // whose only pairs had empty keys and values).
      if (index.GetDataSize(block_id_) == 0) continue;
      if (!table_.LoadDataBlock(block_id_, block_.get())) {
        const Status read = table_.GetStatus();
        *status = Status::Corruption(
            "cannot read data block " + std::to_string(block_id_) + " at offset " +
            std::to_string(index.GetOffset(block_id_)) + " of " + table_.path() +
            (read.ok() ? std::string() : ": " + read.ToString()));
        return false;
      }
      // A block without entries is stepped over, as table iterators do.
      item_ = 0;
      items_ = block_->GetDataItemSize();
    }
    return true;
  }

  base::StringPiece key() const { return block_->KeyPiece(item_); }
  base::StringPiece value() const { return block_->ValuePiece(item_); }

 private:
  SSTable::Impl table_;
  std::unique_ptr<DataBlock> block_;
  int block_id_;
  int item_;
  int items_;
};

TableMerger::TableMerger() : next_order_(0), current_(NULL) {}

TableMerger::~TableMerger() {}

bool TableMerger::After(const Queued& a, const Queued& b) {
  int c = a.source->key().compare(b.source->key());
  if (c != 0) return c > 0;
  c = a.source->value().compare(b.source->value());
  if (c != 0) return c > 0;
  return a.order > b.order;
}

void TableMerger::Enqueue(Source* source) {
  Queued queued;
  queued.source = source;
  queued.order = next_order_++;
  heap_.push_back(queued);
  std::push_heap(heap_.begin(), heap_.end(), After);
}

bool TableMerger::Open(const std::vector<std::string>& paths) {
  sources_.clear();
  heap_.clear();
  current_ = NULL;
  status_ = Status::OK();
  for (size_t i = 0; i < paths.size(); ++i) {
    std::unique_ptr<Source> source(new Source);
    if (!source->Open(paths[i], &status_)) {
      LOG(ERROR) << status_.ToString();
      return false;
    }
    if (source->Advance(&status_)) {
      Enqueue(source.get());
    } else if (!status_.ok()) {
      LOG(ERROR) << status_.ToString();
      return false;
    }
    sources_.push_back(std::move(source));
  }
  return true;
}

bool TableMerger::Next() {
  if (!status_.ok()) return false;
  if (current_ != NULL) {
    std::pop_heap(heap_.begin(), heap_.end(), After);
    heap_.pop_back();
    Source* advanced = current_;
    current_ = NULL;
    if (advanced->Advance(&status_)) {
      Enqueue(advanced);
    } else if (!status_.ok()) {
      LOG(ERROR) << status_.ToString();
      heap_.clear();
      return false;
    }
  }
  if (heap_.empty()) return false;
  current_ = heap_.front().source;
  return true;
}

base::StringPiece TableMerger::key() const { return current_->key(); }

base::StringPiece TableMerger::value() const { return current_->value(); }

}  // namespace sstable

namespace {

const int64_t kDefaultBatchSize = 536870912;

// Attempts at finding a free intermediate name before giving up; each
// attempt after a collision waits for a fresh millisecond.
const int kReserveAttempts = 64;

int IntermediateCodec() {
  if (FLAGS_codec == "lzo") return Compression_Codec::kLzo;
  if (FLAGS_codec == "zlib") return Compression_Codec::kZlib;
  return Compression_Codec::kUnCompress;
}

// Creates an empty file at |path| that did not exist, without following a
// link there. On failure returns the errno value.
int ReserveName(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

template <typename Builder>
void AddAllMetaData(const std::map<std::string, std::string>& meta, Builder* builder) {
  for (std::map<std::string, std::string>::const_iterator it = meta.begin(); it != meta.end();
       ++it) {
    builder->AddMetaData(it->first, it->second);
  }
}

}  // namespace

namespace sstable {

// ---------------------------------------------------------------------------
// SortedBatch

SortedBatch::SortedBatch() : pairs_(new PairArena) {}

SortedBatch::~SortedBatch() {}

bool SortedBatch::Add(const std::string& key, const std::string& value) {
  try {
    pairs_->Add(key, value);
  } catch (const std::bad_alloc&) {
    LOG(ERROR) << "out of memory for a pair of " << key.size() + value.size()
               << " bytes in a batch of " << pairs_->size() << " pairs";
    return false;
  }
  return true;
}

int64_t SortedBatch::size() const { return pairs_->size(); }

bool SortedBatch::Sort() {
  try {
    pairs_->Sort();
  } catch (const std::bad_alloc&) {
    LOG(ERROR) << "out of memory for sorting a batch of " << pairs_->size() << " pairs";
    return false;
  }
  return true;
}

bool SortedBatch::ForEach(
    const std::function<bool(const base::StringPiece&, const base::StringPiece&)>& visit) const {
  return pairs_->ForEach(visit);
}

bool SortedBatch::Write(const SSTableBuildOption& option, FileBase* file) {
  if (!Sort()) return false;
  try {
    TableWriter writer(option);
    writer.set_file(file);
    return AddPairs(*pairs_, &writer) && writer.Finish(std::map<std::string, std::string>());
  } catch (const std::bad_alloc&) {
    LOG(ERROR) << "out of memory for writing a batch of " << pairs_->size() << " pairs to "
               << option.GetPath();
    return false;
  }
}

void SortedBatch::Clear() {
  // The old batch's memory goes before the new arena takes any.
  pairs_.reset();
  pairs_.reset(new PairArena);
}

}  // namespace sstable

// ---------------------------------------------------------------------------
// CompositedSingleSSTableBuilder

CompositedSingleSSTableBuilder::CompositedSingleSSTableBuilder(const SSTableBuildOption& option)
    : CompositedSingleSSTableBuilder(option, kDefaultBatchSize) {}

CompositedSingleSSTableBuilder::CompositedSingleSSTableBuilder(const SSTableBuildOption& option,
                                                               int64_t total_in_memory)
    : SSTableBuilder(option),
      tmp_prefix_(FLAGS_tmp_dir_and_prefix),
      total_byte_(0),
      curr_byte_(0),
      batch_(new sstable::SortedBatch),
      checker_(new sstable::TableWriter(option)),
      batch_write_size_(total_in_memory),
      curr_pairs_(0),
      total_pairs_(0),
      empty_pairs_(0),
      written_(false),
      write_ok_(false),
      failed_(false),
      flushed_(false) {
  CHECK(!option_.GetPath().empty());
  // Owned before the first intermediate exists, so that no sweep ever sees
  // one of this build's tables without its owner lock.
  ownership_.reset(new sstable::IntermediateOwnership(tmp_prefix_));
  if (!GetNewBuilder()) Fail();
}

int CompositedSingleSSTableBuilder::RemoveStaleIntermediates() {
  return sstable::RemoveStaleIntermediates(FLAGS_tmp_dir_and_prefix);
}

CompositedSingleSSTableBuilder::~CompositedSingleSSTableBuilder() {
  if (!flushed_ && total_pairs_ > 0) {
    LOG(WARNING) << "CompositedSingleSSTableBuilder destroyed without Flush: " << total_pairs_
                 << " pairs dropped, table " << option_.GetPath() << " not written";
  }
  DeleteTmpFiles();
}

bool CompositedSingleSSTableBuilder::GetNewBuilder() {
  std::string base = option_.GetPath();
  std::replace(base.begin(), base.end(), '/', '_');
  base = tmp_prefix_ + base;
  for (int attempt = 0; attempt < kReserveAttempts; ++attempt) {
    const std::string path = File::MakeTempFile(base);
    // The name is created now: made from the time and the process id, it is
    // easy to guess, and nothing planted there may be used.
    const int err = ReserveName(path);
    if (err == EEXIST) {
      base::MilliSleep(1);
      continue;
    }
    if (err != 0) {
      LOG(ERROR) << "cannot create the intermediate table " << path << " for "
                 << option_.GetPath() << ": " << safe_strerror(err);
      return false;
    }
    paths_.push_back(path);
    batch_->Clear();
    curr_byte_ = 0;
    curr_pairs_ = 0;
    return true;
  }
  LOG(ERROR) << "no free name for an intermediate table of " << option_.GetPath() << " at "
             << base;
  return false;
}

bool CompositedSingleSSTableBuilder::FlushBatch() {
  const std::string& path = paths_.back();
  // Our own file by now; the helper opens it without following a link
  // swapped in since.
  std::unique_ptr<FileBase> file(sstable::CreateTableFile(path));
  if (file == NULL) {
    LOG(ERROR) << "open file error: " << path;
    return false;
  }
  SSTableBuildOption option;
  option.SetCompressionCodec(IntermediateCodec());
  option.SetPath(path);
  // A build asked for checked tables is checked all the way: the merge
  // then refuses intermediate bytes that changed on disk.
  option.SetChecksum(option_.GetChecksum());
  return batch_->Write(option, file.get());
}

void CompositedSingleSSTableBuilder::DeleteTmpFiles() {
  std::vector<std::string> kept;
  for (size_t i = 0; i < paths_.size(); ++i) {
    // unlink, not remove: a directory at the name is not ours.
    if (unlink(paths_[i].c_str()) == 0) continue;
    const int err = errno;
    LOG(ERROR) << "delete file failed: " << paths_[i] << ": " << safe_strerror(err);
    if (err != ENOENT) kept.push_back(paths_[i]);
  }
  paths_.swap(kept);
}

void CompositedSingleSSTableBuilder::Abandon() {
  flushed_ = true;
  Fail();
}

void CompositedSingleSSTableBuilder::Fail() {
  failed_ = true;
  batch_.reset();
  DeleteTmpFiles();
  if (paths_.empty()) ownership_.reset();
}

bool CompositedSingleSSTableBuilder::Add(const std::string& key, const std::string& value) {
  if (failed_ || flushed_ || written_) return false;
  // Every pair reaches both a batch and the final table, which holds them
  // all: refused now, while the caller can still leave it out.
  if (!checker_->CheckPair(key, value, total_pairs_)) return false;
  const int64_t size = static_cast<int64_t>(key.size() + value.size());
  if (size == 0) {
    // Stored by no table, a batch's or the final one: only its count
    // matters, and it goes to the final table ahead of the merge.
    ++empty_pairs_;
    ++total_pairs_;
    return true;
  }
  total_byte_ += size;
  curr_byte_ += size;
  if (!batch_->Add(key, value)) {
    Fail();
    return false;
  }
  ++curr_pairs_;
  ++total_pairs_;
  if (curr_byte_ < batch_write_size_) return true;
  if (!FlushBatch() || !GetNewBuilder()) {
    Fail();
    return false;
  }
  return true;
}

void CompositedSingleSSTableBuilder::AddMetaData(const std::string& key,
                                                 const std::string& value) {
  file_info_meta_[key] = value;
}

bool CompositedSingleSSTableBuilder::Flush() {
  CHECK(!flushed_) << "do not flush twice!";
  if (!written_) FinishWriting();
  flushed_ = true;
  if (!write_ok_) return false;
  // The final file's sync and rename.
  const bool ok = final_->Flush();
  final_.reset();
  return ok;
}

bool CompositedSingleSSTableBuilder::FinishWriting() {
  CHECK(!flushed_ && !written_) << "FinishWriting after Flush or twice";
  written_ = true;
  if (failed_) return false;

  bool ok = true;
  // Every pair is in the batch being filled: the final file is written from
  // it, and its intermediate table is never written.
  const bool from_batch = paths_.size() == 1 && curr_pairs_ > 0;
  if (curr_pairs_ == 0 || from_batch) {
    // The batch being filled is empty (no pair at all, or the Add that
    // wrote the previous batch was the last one) and takes no part, or it
    // is the only one; with no batch at all the merge writes a table
    // without entries.
    unlink(paths_.back().c_str());
    paths_.pop_back();
  } else {
    ok = FlushBatch();
  }
  // The batch's memory is free before the merge allocates its own.
  if (!from_batch) batch_.reset();
  try {
    ok = ok && Merge(from_batch);
  } catch (const std::bad_alloc&) {
    // The final builder, reset below, removes its temporary file.
    LOG(ERROR) << "out of memory while merging into " << option_.GetPath()
               << "; the table is not written";
    ok = false;
  }
  batch_.reset();
  DeleteTmpFiles();
  // No intermediate of this build is left to own.
  if (paths_.empty()) ownership_.reset();
  if (!ok) final_.reset();
  write_ok_ = ok;
  return ok;
}

bool CompositedSingleSSTableBuilder::Merge(bool from_batch) {
  // Created first, as its temporary file is: a final path that cannot be
  // written fails before any intermediate table is read.
  final_.reset(new UnsortedSSTableBuilder(option_));
  UnsortedSSTableBuilder& final_builder = *final_;
  final_builder.ExpectPairs(total_pairs_);
  // Pairs with empty key and value sort before every other pair, and the
  // final table counts them as a sorting builder's table would.
  for (int64_t i = 0; i < empty_pairs_; ++i) {
    if (!final_builder.Add("", 0, "", 0)) return false;
  }
  if (from_batch) {
    // The pairs the one intermediate table would have handed the merge, in
    // the same order.
    if (!batch_->Sort()) return false;
    if (!batch_->ForEach([&](const base::StringPiece& key, const base::StringPiece& value) {
          return final_builder.Add(key.data(), key.size(), value.data(), value.size());
        })) {
      return false;
    }
    // Every pair is written: the batch's memory goes before the commit.
    batch_.reset();
    AddAllMetaData(file_info_meta_, &final_builder);
    return final_builder.FinishWriting();
  }
  sstable::TableMerger merger;
  if (!merger.Open(paths_)) {
    LOG(ERROR) << "error open sstable!";
    return false;
  }
  while (merger.Next()) {
    const base::StringPiece key = merger.key();
    const base::StringPiece value = merger.value();
    if (!final_builder.Add(key.data(), key.size(), value.data(), value.size())) return false;
  }
  if (!merger.status().ok()) {
    LOG(ERROR) << "merge for " << option_.GetPath() << " stopped: " << merger.status().ToString();
    return false;
  }
  AddAllMetaData(file_info_meta_, &final_builder);
  return final_builder.FinishWriting();
}

// ---------------------------------------------------------------------------
// ShardingSSTableBuilder

namespace sstable {

std::unique_ptr<util::ShardingPolicy> NewShardingPolicy(const std::string& name, int shard_num) {
  std::unique_ptr<util::ShardingPolicy> policy(
      util::ShardingPolicyRegisterer::GetInstanceByName(name));
  if (policy != NULL) policy->SetShardingNumber(static_cast<uint64_t>(shard_num));
  return policy;
}

void AddShardSetEntries(int shard_index, int shard_num, const std::string& policy,
                        int64_t set_id, CompositedSingleSSTableBuilder* shard) {
  shard->AddMetaData(kShardID, base::IntToString(shard_index));
  shard->AddMetaData(kShardTotalNum, base::IntToString(shard_num));
  shard->AddMetaData(kShardPolicy, policy);
  shard->AddMetaData(kSSTableSetID, base::Int64ToString(set_id));
}

}  // namespace sstable

ShardingSSTableBuilder::ShardingSSTableBuilder(int shard_num, const SSTableBuildOption& option)
    : SSTableBuilder(option), shard_num_(shard_num), set_id_(0), flushed_(false) {
  Init(kDefaultBatchSize);
}

ShardingSSTableBuilder::ShardingSSTableBuilder(int shard_num, const SSTableBuildOption& option,
                                               int64_t shard_in_memory)
    : SSTableBuilder(option), shard_num_(shard_num), set_id_(0), flushed_(false) {
  Init(shard_in_memory);
}

void ShardingSSTableBuilder::Init(int64_t shard_in_memory) {
  CHECK(!option_.GetPath().empty());
  CHECK(shard_num_ >= 1) << "shard number must be at least 1: " << shard_num_;
  sharding_policy_ = sstable::NewShardingPolicy(option_.ShardingPolicy(), shard_num_);
  CHECK(sharding_policy_.get()) << "sharding policy is invalid: " << option_.ShardingPolicy();
  set_id_ = MakeSetId(option_.GetPath(), base::GetTimeInMs());
  for (int i = 0; i < shard_num_; ++i) {
    SSTableBuildOption shard_option(option_);
    shard_option.SetPath(GetShardingPath(option_.GetPath(), i, shard_num_));
    builders_.emplace_back(new CompositedSingleSSTableBuilder(shard_option, shard_in_memory));
  }
}

int64_t ShardingSSTableBuilder::empty_pairs_not_stored() const {
  int64_t count = 0;
  for (const auto& builder : builders_) count += builder->empty_pairs_not_stored();
  return count;
}

ShardingSSTableBuilder::~ShardingSSTableBuilder() {}

std::vector<std::string> ShardingSSTableBuilder::intermediate_paths() const {
  std::vector<std::string> paths;
  for (size_t i = 0; i < builders_.size(); ++i) {
    const std::vector<std::string>& shard = builders_[i]->intermediate_paths();
    paths.insert(paths.end(), shard.begin(), shard.end());
  }
  return paths;
}

bool ShardingSSTableBuilder::failed() const {
  for (size_t i = 0; i < builders_.size(); ++i) {
    if (builders_[i]->failed()) return true;
  }
  return false;
}

std::string ShardingSSTableBuilder::GetShardingPath(const std::string& path, int shard_index,
                                                    int shard_num) {
  return base::StringPrintf("%s-%05d-of-%05d", path.c_str(), shard_index, shard_num);
}

int64_t ShardingSSTableBuilder::MakeSetId(const std::string& path, int64_t time_ms) {
  return static_cast<int64_t>(base::Fingerprint(
      base::StringPrintf("%s/%ld", path.c_str(), static_cast<long>(time_ms))));
}

bool ShardingSSTableBuilder::Add(const std::string& key, const std::string& value) {
  if (flushed_) return false;
  const uint64_t shard = sharding_policy_->Shard(key);
  if (shard >= static_cast<uint64_t>(shard_num_)) {
    LOG(ERROR) << "pair refused for " << option_.GetPath() << ": policy "
               << option_.ShardingPolicy() << " names shard " << shard << ", outside 0 .. "
               << shard_num_ - 1;
    return false;
  }
  return builders_[shard]->Add(key, value);
}

void ShardingSSTableBuilder::AddMetaData(const std::string& key, const std::string& value) {
  file_info_meta_[key] = value;
}

bool ShardingSSTableBuilder::Flush() {
  CHECK(!flushed_) << "do not flush twice!";
  flushed_ = true;
  for (int i = 0; i < shard_num_; ++i) {
    AddAllMetaData(file_info_meta_, builders_[i].get());
    sstable::AddShardSetEntries(i, shard_num_, option_.ShardingPolicy(), set_id_,
                                builders_[i].get());
  }
  for (int i = 0; i < shard_num_; ++i) {
    if (builders_[i]->Flush()) continue;
    // A set missing a shard would read as complete while keys are missing:
    // the whole set goes, with whatever an older set left at the later
    // paths this build would have replaced.
    LOG(ERROR) << "shard " << i << " of " << option_.GetPath()
               << " failed; removing the set's shards";
    for (int j = i + 1; j < shard_num_; ++j) builders_[j]->Abandon();
    for (int j = 0; j < shard_num_; ++j) {
      const std::string path = GetShardingPath(option_.GetPath(), j, shard_num_);
      if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        LOG(ERROR) << "delete file failed: " << path << ": " << safe_strerror(errno);
      }
    }
    return false;
  }
  return true;
}

}  // namespace file
