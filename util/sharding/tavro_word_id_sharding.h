// "TavroWordIDSharding": word ids written as hexadecimal text, sharded like
// "DocIDSharding" (id mod the sharding number); the two always agree.
#ifndef UTIL_SHARDING_TAVRO_WORD_ID_SHARDING_H_
#define UTIL_SHARDING_TAVRO_WORD_ID_SHARDING_H_

#include <stdint.h>

#include <string>

#include "util/sharding/sharding.h"

namespace util {

class TavroWordIDSharding : public ShardingPolicy {
 public:
  TavroWordIDSharding();
  ~TavroWordIDSharding() override;

  // Shard(base::StringToFingerprint(key)).
  uint64_t Shard(const std::string& key) const override;
  uint64_t Shard(uint64_t id) const override;
};

}  // namespace util

#endif  // UTIL_SHARDING_TAVRO_WORD_ID_SHARDING_H_
