/*
 * Hashes the key bytes and reduces the hash modulo a nonzero shard count.
 */
#include "util/sharding/finger_sharding.h"

#include <limits>

#include "base/hash.h"
#include "base/logging.h"

namespace util {

REGISTER_CLASS(ShardingPolicy, FingerprintSharding);

FingerprintSharding::FingerprintSharding() {
  // Until a count is set, hashes below the largest value come back unreduced.
  sharding_number_ = std::numeric_limits<uint64_t>::max();
}

FingerprintSharding::~FingerprintSharding() {}

uint64_t FingerprintSharding::Shard(const std::string& key) const {
  CHECK(sharding_number_ != 0) << "sharding number is 0.";
  return sharding_number_ != 0 ? base::Fingerprint(key) % sharding_number_ : 0;
}

}  // namespace util
