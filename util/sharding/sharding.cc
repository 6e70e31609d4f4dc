#include "util/sharding/sharding.h"

#include <limits>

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

}  // namespace util
