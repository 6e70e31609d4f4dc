// "DocIDSharding": the key is the hexadecimal text of a 64-bit id (as
// base::FingerprintToString writes it); shard = id mod the sharding number.
#ifndef UTIL_SHARDING_DOC_ID_SHARDING_H_
#define UTIL_SHARDING_DOC_ID_SHARDING_H_

#include <stdint.h>

#include <string>

#include "util/sharding/sharding.h"

namespace util {

class DocIDSharding : public ShardingPolicy {
 public:
  DocIDSharding();
  ~DocIDSharding() override;

  // Parses |key| with base::StringToFingerprint: leading hexadecimal digits
  // count, text without any gives id 0.
  uint64_t Shard(const std::string& key) const override;
  uint64_t Shard(uint64_t id) const override;
};

}  // namespace util

#endif  // UTIL_SHARDING_DOC_ID_SHARDING_H_
