// "FingerprintSharding": any byte-string key; shard = base::Fingerprint(key)
// mod the sharding number, which spreads arbitrary keys evenly.
#ifndef UTIL_SHARDING_FINGER_SHARDING_H_
#define UTIL_SHARDING_FINGER_SHARDING_H_

#include <stdint.h>

#include <string>

#include "util/sharding/sharding.h"

namespace util {

class FingerprintSharding : public ShardingPolicy {
 public:
  FingerprintSharding();
  ~FingerprintSharding() override;

  // Numeric ids are not sharded by this policy: Shard(uint64_t) is the
  // base's fatal error.
  using ShardingPolicy::Shard;
  uint64_t Shard(const std::string& key) const override;
};

}  // namespace util

#endif  // UTIL_SHARDING_FINGER_SHARDING_H_
