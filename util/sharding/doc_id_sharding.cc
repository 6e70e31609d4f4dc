/*
 * Assigns ids to shards by modulo, parsing text keys first so that both forms of an id agree.
 */
#include "util/sharding/doc_id_sharding.h"

#include <limits>

#include "base/hash.h"
#include "base/logging.h"

namespace util {

REGISTER_CLASS(ShardingPolicy, DocIDSharding);

// Until a count is set, ids below the largest value map to themselves.
DocIDSharding::DocIDSharding() { sharding_number_ = std::numeric_limits<uint64_t>::max(); }

DocIDSharding::~DocIDSharding() {}

uint64_t DocIDSharding::Shard(const std::string& key) const {
  return Shard(base::StringToFingerprint(key));
}

uint64_t DocIDSharding::Shard(uint64_t id) const {
  CHECK(sharding_number_ != 0) << "sharding number is 0.";
  return sharding_number_ != 0 ? id % sharding_number_ : 0;
}

}  // namespace util
