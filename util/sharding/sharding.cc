/*
 * Supplies the policy defaults and turns a key into a shard number checked against the size of the
 * set. The lookup by name makes a temporary policy, sets its count and passes it to the overload
 * that does the range check.
 */
#include "util/sharding/sharding.h"

#include <limits>
#include <memory>

#include "base/logging.h"

namespace util {

ShardingPolicy::ShardingPolicy()
    : sharding_number_(0), sharding_mask_(std::numeric_limits<uint64_t>::max()) {}

ShardingPolicy::~ShardingPolicy() {}

uint64_t ShardingPolicy::Shard(const std::string& /*key*/) const {
  CHECK(false) << "not implemented.";
  return 0;
}

uint64_t ShardingPolicy::Shard(uint64_t /*id*/) const {
  CHECK(false) << "not implemented.";
  return 0;
}

namespace {

bool ValidShardCount(int shard_num) {
  if (shard_num >= 1) return true;
  LOG(ERROR) << "no shard for a set of " << shard_num << " shards";
  return false;
}

}  // namespace

int64_t ShardOfKey(const ShardingPolicy& policy, int shard_num, const std::string& key) {
  if (!ValidShardCount(shard_num)) return -1;
  const uint64_t shard = policy.Shard(key);
  // The count is at least 1 here, so the cast keeps its value. In a set of 2, shard 2 is refused.
  if (shard >= static_cast<uint64_t>(shard_num)) {
    LOG(ERROR) << "the sharding policy names shard " << shard << " for a key of " << key.size()
               << " bytes, outside 0 .. " << shard_num - 1;
    return -1;
  }
  return static_cast<int64_t>(shard);
}

int64_t ShardOfKey(const std::string& policy_name, int shard_num, const std::string& key) {
  // Checked before the cast below, which would turn -3 into a huge count.
  if (!ValidShardCount(shard_num)) return -1;
  std::unique_ptr<ShardingPolicy> policy(ShardingPolicyRegisterer::GetInstanceByName(policy_name));
  if (policy.get() == NULL) {
    LOG(ERROR) << "sharding policy is invalid: " << policy_name;
    return -1;
  }
  policy->SetShardingNumber(static_cast<uint64_t>(shard_num));
  return ShardOfKey(*policy, shard_num, key);
}

}  // namespace util
