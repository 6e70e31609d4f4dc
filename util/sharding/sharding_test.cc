#include "util/sharding/sharding.h"

#include <stdint.h>

#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/hash.h"
#include "gtest/gtest.h"
#include "util/sharding/doc_id_range_sharding.h"

namespace util {

// Sends the key "top" one past the last shard, every other key to shard 0:
// a result no built-in policy gives.
class TopTestSharding : public ShardingPolicy {
 public:
  uint64_t Shard(const std::string& key) const override {
    return key == "top" ? sharding_number_ : 0;
  }
};
REGISTER_CLASS(ShardingPolicy, TopTestSharding);

namespace {

const uint64_t kMax = std::numeric_limits<uint64_t>::max();

std::unique_ptr<ShardingPolicy> Make(const std::string& name, uint64_t shards) {
  std::unique_ptr<ShardingPolicy> policy(ShardingPolicyRegisterer::GetInstanceByName(name));
  if (policy.get() != NULL && shards != 0) policy->SetShardingNumber(shards);
  return policy;
}

TEST(ShardingPolicyTest, EveryPolicyIsRegisteredUnderItsClassName) {
  EXPECT_TRUE(ShardingPolicyRegisterer::IsValid("DocIDSharding"));
  EXPECT_TRUE(ShardingPolicyRegisterer::IsValid("DocIDRangeSharding"));
  EXPECT_TRUE(ShardingPolicyRegisterer::IsValid("FingerprintSharding"));
  EXPECT_TRUE(ShardingPolicyRegisterer::IsValid("TavroWordIDSharding"));
  EXPECT_FALSE(ShardingPolicyRegisterer::IsValid("ShardingPolicy"));
  // Two lookups give two independent objects.
  std::unique_ptr<ShardingPolicy> a = Make("DocIDSharding", 3);
  std::unique_ptr<ShardingPolicy> b = Make("DocIDSharding", 5);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(7u % 3, a->Shard(7));
  EXPECT_EQ(7u % 5, b->Shard(7));
}

// Worked values of the id-based modulo policies, which must agree with each
// other for every key and count.
TEST(ShardingPolicyTest, IdModuloPoliciesOnWorkedValues) {
  struct Case {
    uint64_t shards;
    std::string key;
    uint64_t expected;
  } cases[] = {
      {4, "000000000000000a", 2},
      {4, "not hex", 0},           // nothing parses: id 0
      {4, "1fzz", 31 % 4},         // leading digits only
      {4, "0x1F", 31 % 4},         // the C library's prefix and case
      {4, "ffffffffffffffff", kMax % 4},
      {1, "123456789abcdef0", 0},
      {7, "00000000000003e8", 1000 % 7},
  };
  for (const char* name : {"DocIDSharding", "TavroWordIDSharding"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + c.key);
      std::unique_ptr<ShardingPolicy> policy = Make(name, c.shards);
      EXPECT_EQ(c.expected, policy->Shard(c.key));
      EXPECT_EQ(c.expected, policy->Shard(base::StringToFingerprint(c.key)));
    }
  }
}

TEST(ShardingPolicyTest, FingerprintShardingHashesTheKeyBytes) {
  const std::string keys[] = {"", "a", "user0000000042", std::string("\0\xff", 2),
                              std::string(1000, 'k')};
  std::unique_ptr<ShardingPolicy> one = Make("FingerprintSharding", 1);
  std::unique_ptr<ShardingPolicy> many = Make("FingerprintSharding", 13);
  for (const std::string& key : keys) {
    SCOPED_TRACE(key.size());
    EXPECT_EQ(0u, one->Shard(key));
    EXPECT_EQ(base::Fingerprint(key) % 13, many->Shard(key));
  }
  // The 64-bit fingerprint with its seed, not the 32-bit one: the empty key
  // hashes to a value that is not 0.
  std::unique_ptr<ShardingPolicy> fresh = Make("FingerprintSharding", 0);
  EXPECT_EQ(base::MurmurHash64A("", 0, 19820125), fresh->Shard(""));
  EXPECT_NE(0u, fresh->Shard(""));
}

TEST(ShardingPolicyTest, RangeShardingOnWorkedValues) {
  const uint64_t width = 6148914691236517205ull;  // kMax / 3
  struct Case {
    uint64_t id;
    uint64_t expected;
  } cases[] = {
      {0, 0},
      {width - 1, 0},
      {width, 1},
      {2 * width - 1, 1},
      {2 * width, 2},  // 12297829382473034410
      {kMax - 1, 2},
      {kMax, 0},  // id mod mask
  };
  std::unique_ptr<ShardingPolicy> policy = Make("DocIDRangeSharding", 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.expected, policy->Shard(c.id));
    EXPECT_EQ(c.expected, policy->Shard(base::FingerprintToString(c.id)));
  }
}

// With a mask that is no multiple of the count, the division alone sends the
// top ids one past the last shard; they belong to the last shard.
TEST(ShardingPolicyTest, RangeShardingKeepsTopIdsInTheLastShard) {
  struct Case {
    uint64_t shards;
    uint64_t mask;
    uint64_t id;
    uint64_t expected;
  } cases[] = {
      {2, kMax, kMax - 1, 1},              // (kMax - 1) / (kMax / 2) is 2
      {2, kMax, kMax / 2 * 2 - 1, 1},
      {2, kMax, kMax / 2 - 1, 0},
      {3, 10, 8, 2},
      {3, 10, 9, 2},                       // 9 / 3 is 3
      {3, 10, 19, 2},                      // 19 mod 10 is 9
      {6, 10, 9, 5},                       // width 1: 9 would be shard 9
      {10, 10, 9, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shards << " shards, mask " << c.mask << ", id " << c.id);
    std::unique_ptr<ShardingPolicy> policy = Make("DocIDRangeSharding", c.shards);
    policy->SetShardingMask(c.mask);
    const uint64_t shard = policy->Shard(c.id);
    EXPECT_EQ(c.expected, shard);
    EXPECT_LT(shard, c.shards);
  }
}

// Each object splits the range by its own count, whatever other objects in
// the process were used with.
TEST(ShardingPolicyTest, RangeShardingWidthIsPerObject) {
  std::unique_ptr<ShardingPolicy> three = Make("DocIDRangeSharding", 3);
  EXPECT_EQ(1u, three->Shard(kMax / 3));
  std::unique_ptr<ShardingPolicy> five = Make("DocIDRangeSharding", 5);
  const uint64_t width = kMax / 5;
  for (uint64_t shard = 0; shard < 5; ++shard) {
    SCOPED_TRACE(shard);
    EXPECT_EQ(shard, five->Shard(shard * width));
    EXPECT_EQ(shard, five->Shard(shard * width + width - 1));
  }
  EXPECT_EQ(2u, three->Shard(kMax - 1));
}

// A policy fresh from the registry, before SetShardingNumber, gives the id
// (or fingerprint) itself, except that the largest value maps to 0.
TEST(ShardingPolicyTest, UnconfiguredPoliciesReturnTheValue) {
  for (const char* name : {"DocIDSharding", "TavroWordIDSharding", "DocIDRangeSharding"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<ShardingPolicy> policy = Make(name, 0);
    EXPECT_EQ(255u, policy->Shard("00000000000000ff"));
    EXPECT_EQ(kMax - 1, policy->Shard(kMax - 1));
    EXPECT_EQ(0u, policy->Shard(kMax));
  }
  std::unique_ptr<ShardingPolicy> finger = Make("FingerprintSharding", 0);
  EXPECT_EQ(base::Fingerprint(std::string("k")), finger->Shard("k"));
}

TEST(ShardingPolicyDeathTest, UnimplementedAndUnusableSettingsAreFatal) {
  ShardingPolicy base_policy;
  EXPECT_DEATH(base_policy.Shard("k"), "Check failed: false. not implemented.");
  EXPECT_DEATH(base_policy.Shard(uint64_t{1}), "Check failed: false. not implemented.");
  std::unique_ptr<ShardingPolicy> finger = Make("FingerprintSharding", 4);
  EXPECT_DEATH(finger->Shard(uint64_t{1}), "not implemented.");
  // Zero shards has no answer; it must not reach a division.
  for (const char* name : {"DocIDSharding", "TavroWordIDSharding", "FingerprintSharding",
                           "DocIDRangeSharding"}) {
    std::unique_ptr<ShardingPolicy> zero = Make(name, 0);
    zero->SetShardingNumber(0);
    EXPECT_DEATH(zero->Shard("01"), "sharding number");
  }
  std::unique_ptr<ShardingPolicy> narrow = Make("DocIDRangeSharding", 8);
  narrow->SetShardingMask(4);
  EXPECT_DEATH(narrow->Shard(uint64_t{1}), "sharding mask 4");
}

// Threads racing on a fresh range policy's first use all see one width.
TEST(ShardingPolicyTest, RangeShardingConcurrentFirstUse) {
  for (int round = 0; round < 20; ++round) {
    std::unique_ptr<ShardingPolicy> policy = Make("DocIDRangeSharding", 4);
    std::vector<uint64_t> results(4, kMax);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&policy, &results, t] {
        results[t] = policy->Shard(kMax / 4 * static_cast<uint64_t>(t));
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(static_cast<uint64_t>(t), results[t]);
  }
}

// The shard a key gets through a policy named at the call: the policy's own
// answer, or -1 for anything that names no shard of the set.
TEST(ShardingPolicyTest, ShardOfKeyByPolicyName) {
  const std::string keys[] = {"", "a", "000000000000000a", std::string("\0\xff", 2)};
  for (const char* name : {"DocIDSharding", "DocIDRangeSharding", "FingerprintSharding",
                           "TavroWordIDSharding"}) {
    for (int shards : {1, 3, 16}) {
      std::unique_ptr<ShardingPolicy> policy = Make(name, shards);
      for (const std::string& key : keys) {
        EXPECT_EQ(static_cast<int64_t>(policy->Shard(key)), ShardOfKey(name, shards, key))
            << name << " " << shards << " " << key;
      }
    }
  }
  EXPECT_EQ(static_cast<int64_t>(base::Fingerprint(std::string("k")) % 7),
            ShardOfKey("FingerprintSharding", 7, "k"));
  EXPECT_EQ(0, ShardOfKey("TopTestSharding", 2, "low"));
  struct Case {
    const char* policy;
    int shards;
    const char* key;
  };
  const Case failures[] = {{"NoSuchSharding", 4, "k"},
                           {"FingerprintSharding", 0, "k"},
                           {"FingerprintSharding", -3, "k"},
                           {"TopTestSharding", 2, "top"}};
  for (const Case& c : failures) {
    EXPECT_EQ(-1, ShardOfKey(c.policy, c.shards, c.key)) << c.policy << " " << c.shards;
  }
  std::unique_ptr<ShardingPolicy> top = Make("TopTestSharding", 2);
  EXPECT_EQ(-1, ShardOfKey(*top, 2, "top"));
  EXPECT_EQ(0, ShardOfKey(*top, 2, "low"));
}

}  // namespace
}  // namespace util
