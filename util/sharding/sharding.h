// Sharding policies: map a key to the number of the shard that holds it.
//
// A builder writing a shard set and a reader looking a key up in it obtain
// the same policy by the name stored in the shard files' metadata, so every
// formula behind Shard() is part of the stored format and must never change.
//
//   util::ShardingPolicy* policy =
//       util::ShardingPolicyRegisterer::GetInstanceByName("FingerprintSharding");
//   if (policy == NULL) ...;  // not registered; the registry logged it
//   policy->SetShardingNumber(16);
//   uint64_t shard = policy->Shard(key);  // 0 .. 15
//   delete policy;
//
// Registered names: "DocIDSharding", "DocIDRangeSharding",
// "FingerprintSharding", "TavroWordIDSharding".
//
// Thread safety: configure a policy once (SetShardingNumber, SetShardingMask)
// before it is shared; afterwards any number of threads may call Shard on it.
#ifndef UTIL_SHARDING_SHARDING_H_
#define UTIL_SHARDING_SHARDING_H_

#include <stdint.h>

#include <string>

#include "util/registerer/registerer.h"

namespace util {

class ShardingPolicy {
 public:
  // Sharding number 0 and the largest mask; concrete policies then set the
  // sharding number to the largest value until SetShardingNumber is called.
  ShardingPolicy();
  virtual ~ShardingPolicy();

  ShardingPolicy(const ShardingPolicy&) = delete;
  ShardingPolicy& operator=(const ShardingPolicy&) = delete;

  // The shard of a byte-string key (the form builders and readers use). The
  // base version is a fatal error ("not implemented.").
  virtual uint64_t Shard(const std::string& key) const;
  // The shard of a numeric id. The base version is a fatal error.
  virtual uint64_t Shard(uint64_t id) const;

  // The number of shards, at least 1; stored as given. A policy whose
  // number is 0 stops the process at its first Shard call.
  void SetShardingNumber(uint64_t sharding_number) { sharding_number_ = sharding_number; }
  // The size of the id range that range sharding splits; stored as given.
  void SetShardingMask(uint64_t sharding_mask) { sharding_mask_ = sharding_mask; }

  uint64_t sharding_number() const { return sharding_number_; }
  uint64_t sharding_mask() const { return sharding_mask_; }

 protected:
  uint64_t sharding_number_;
  // Used as a modulus by range sharding, not as a bit mask.
  uint64_t sharding_mask_;
};

// util::ShardingPolicyRegisterer: creates policies by their registered name.
REGISTER_REGISTERER(ShardingPolicy);

// The shard that the policy registered as |policy_name| gives |key| in a set
// of |shard_num| shards: the shard a sharded build writes the key to and the
// one a shard-set reader asks for it. Returns 0 .. shard_num - 1, or -1
// after an ERROR record when the policy is not registered, |shard_num| is
// below 1, or the policy's result lies outside the set (range sharding at
// the top of its range), for such a key has no shard. Makes a policy object
// per call; callers sharding many keys keep one policy instead.
int64_t ShardOfKey(const std::string& policy_name, int shard_num, const std::string& key);

// ShardOfKey with a policy already made and set to |shard_num| shards.
int64_t ShardOfKey(const ShardingPolicy& policy, int shard_num, const std::string& key);

}  // namespace util

#endif  // UTIL_SHARDING_SHARDING_H_
