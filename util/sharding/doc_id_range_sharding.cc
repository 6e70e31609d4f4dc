/*
 * Maps ids to contiguous ranges, computing the range width under a once_flag so that racing first
 * calls agree on it.
 */
#include "util/sharding/doc_id_range_sharding.h"

#include <limits>

#include "base/hash.h"
#include "base/logging.h"

namespace util {

REGISTER_CLASS(ShardingPolicy, DocIDRangeSharding);

DocIDRangeSharding::DocIDRangeSharding() : word_per_shard_(0) {
  sharding_number_ = std::numeric_limits<uint64_t>::max();
}

DocIDRangeSharding::~DocIDRangeSharding() {}

uint64_t DocIDRangeSharding::Shard(const std::string& key) const {
  return Shard(base::StringToFingerprint(key));
}

uint64_t DocIDRangeSharding::Shard(uint64_t id) const {
  std::call_once(word_per_shard_once_, [this] {
    word_per_shard_ = sharding_number_ != 0 ? sharding_mask_ / sharding_number_ : 0;
  });
  // Width 0 also covers a mask of 0, so neither division below can have a zero divisor.
  if (word_per_shard_ == 0) {
    CHECK(false) << "sharding number " << sharding_number_
                 << " must lie between 1 and the sharding mask " << sharding_mask_;
    return 0;
  }
  // With 3 shards and mask 10 the width is 3, so id 9 gives 3, lowered to 2.
  const uint64_t shard = (id % sharding_mask_) / word_per_shard_;
  return shard < sharding_number_ ? shard : sharding_number_ - 1;
}

}  // namespace util
