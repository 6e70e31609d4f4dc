// "DocIDRangeSharding": the key is the hexadecimal text of a 64-bit id; ids
// are split into contiguous ranges of equal width in increasing order:
//
//   words_per_shard = sharding_mask / sharding_number
//   shard = min((id mod sharding_mask) / words_per_shard, sharding_number - 1)
//
// The ids at the very top of the range, which the division alone would send
// one past the last shard when the mask is not a multiple of the sharding
// number, belong to the last shard, so every id names an existing shard.
//
// words_per_shard is computed from this object's own settings at its first
// Shard call and kept: configure the object before its first use. The
// sharding number must be at least 1 and the mask at least the sharding
// number (fatal errors otherwise).
#ifndef UTIL_SHARDING_DOC_ID_RANGE_SHARDING_H_
#define UTIL_SHARDING_DOC_ID_RANGE_SHARDING_H_

#include <stdint.h>

#include <mutex>
#include <string>

#include "util/sharding/sharding.h"

namespace util {

class DocIDRangeSharding : public ShardingPolicy {
 public:
  DocIDRangeSharding();
  ~DocIDRangeSharding() override;

  // Shard(base::StringToFingerprint(key)).
  uint64_t Shard(const std::string& key) const override;
  uint64_t Shard(uint64_t id) const override;

 private:
  // Computed once per object, on first use, from that object's settings: a
  // value shared by all objects would make a set with another shard count
  // route keys to shards its builder never wrote them to.
  mutable std::once_flag word_per_shard_once_;
  mutable uint64_t word_per_shard_;
};

}  // namespace util

#endif  // UTIL_SHARDING_DOC_ID_RANGE_SHARDING_H_
