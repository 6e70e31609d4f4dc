// SingleShardSSTableBuilder: one shard of a shard set, written on its own.

#include <algorithm>
#include <string>

#include "base/logging.h"
#include "base/string_util.h"
#include "file/sstable/internal/composited_sstable_builder.h"
#include "file/sstable/public/sstable_builder.h"
#include "util/sharding/sharding.h"

namespace file {

// Passes -1 as the budget, a value Init reads as none given.
SingleShardSSTableBuilder::SingleShardSSTableBuilder(const SSTableBuildOption& option,
                                                     int shard_index, int shard_num,
                                                     int64_t set_id)
    : SingleShardSSTableBuilder(option, shard_index, shard_num, set_id, -1) {}

SingleShardSSTableBuilder::SingleShardSSTableBuilder(const SSTableBuildOption& option,
                                                     int shard_index, int shard_num,
                                                     int64_t set_id, int64_t in_memory)
    : SSTableBuilder(option),
      shard_index_(shard_index),
      shard_num_(shard_num),
      set_id_(set_id),
      flushed_(false),
      written_(false) {
  // Runs in the body because Init reads option_, shard_index_ and shard_num_, which the
  // initializer list has to set first.
  Init(in_memory);
}

// |in_memory| below 0 keeps the composited builder's default budget.
void SingleShardSSTableBuilder::Init(int64_t in_memory) {
  CHECK(!option_.GetPath().empty());
  CHECK(shard_num_ >= 1) << "shard number must be at least 1: " << shard_num_;
  CHECK(shard_index_ >= 0 && shard_index_ < shard_num_)
      << "shard index " << shard_index_ << " outside 0 .. " << shard_num_ - 1;
  // The policy is made from the same name and shard count that FinishWriting records in the table,
  // so the routing Add enforces is the one the file declares.
  sharding_policy_ = sstable::NewShardingPolicy(option_.ShardingPolicy(), shard_num_);
  CHECK(sharding_policy_.get()) << "sharding policy is invalid: " << option_.ShardingPolicy();
  path_ = ShardingSSTableBuilder::GetShardingPath(option_.GetPath(), shard_index_, shard_num_);
  // Only the copy gets the shard's own path. option_ keeps the path of the whole set, from which
  // path_ was derived.
  SSTableBuildOption shard_option(option_);
  shard_option.SetPath(path_);
  builder_.reset(in_memory < 0 ? new CompositedSingleSSTableBuilder(shard_option)
                               : new CompositedSingleSSTableBuilder(shard_option, in_memory));
}

int64_t SingleShardSSTableBuilder::empty_pairs_not_stored() const {
  return builder_->empty_pairs_not_stored();
}

SingleShardSSTableBuilder::~SingleShardSSTableBuilder() {}

// Returns false once FinishWriting or Flush has run, where those two abort on a repeated call. A
// key is passed on only if the policy routes it here: with shard_num_ 4 and shard_index_ 2, a key
// routed to shard 3 is logged and refused, and builder_ never sees it, so later pairs can still be
// added.
bool SingleShardSSTableBuilder::Add(const std::string& key, const std::string& value) {
  if (flushed_ || written_) return false;
  const int64_t shard = util::ShardOfKey(*sharding_policy_, shard_num_, key);
  if (shard != shard_index_) {
    // A key stored here would be looked for in another shard and never be
    // found.
    LOG(ERROR) << "pair refused for " << path_ << ": policy " << option_.ShardingPolicy()
               << " routes its key (" << key.size() << " bytes, hex "
               << base::HexEncode(key.data(), std::min<size_t>(key.size(), 32))
               << (key.size() > 32 ? "..." : "") << ") to shard " << shard << ", not "
               << shard_index_;
    return false;
  }
  return builder_->Add(key, value);
}

void SingleShardSSTableBuilder::AddMetaData(const std::string& key, const std::string& value) {
  builder_->AddMetaData(key, value);
}

// Setting written_ first closes Add. The shard set entries have to reach builder_ before its own
// FinishWriting, and the CHECK keeps them from being added a second time.
bool SingleShardSSTableBuilder::FinishWriting() {
  CHECK(!flushed_ && !written_) << "FinishWriting after Flush or twice";
  written_ = true;
  // The entries those of ShardingSSTableBuilder::Flush, so that both write
  // the same bytes.
  sstable::AddShardSetEntries(shard_index_, shard_num_, option_.ShardingPolicy(), set_id_,
                              builder_.get());
  return builder_->FinishWriting();
}

// Works with or without an earlier FinishWriting by the caller; written_ tells which. flushed_ is
// set only after that step, because FinishWriting aborts when it finds flushed_ already true.
bool SingleShardSSTableBuilder::Flush() {
  CHECK(!flushed_) << "do not flush twice!";
  if (!written_) FinishWriting();
  flushed_ = true;
  return builder_->Flush();
}

}  // namespace file
