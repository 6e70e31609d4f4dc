#include "util/cache/dense_lru_cache.h"

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "util/cache/lru_cache.h"

namespace cache {
namespace {

// A value that records its destruction, to see when the cache lets go.
struct Value {
  Value(int id, std::vector<int>* dead) : id(id), dead(dead) {}
  ~Value() {
    if (dead != NULL) dead->push_back(id);
  }
  int id;
  std::vector<int>* dead;
};

typedef base::shared_ptr<Value> ValuePtr;

class DenseLRUCacheTest : public ::testing::Test {
 protected:
  ValuePtr Make(int id) { return ValuePtr(new Value(id, &dead_)); }
  static int IdOf(DenseLRUCache<Value>* cache, uint32_t key) {
    ValuePtr value;
    return cache->Get(key, &value) ? value->id : -1;
  }

  std::vector<int> dead_;
};

TEST_F(DenseLRUCacheTest, EvictsLeastRecentlyUsed) {
  DenseLRUCache<Value> cache(2, 10);
  EXPECT_FALSE(cache.holds_all());
  cache.Put(1, Make(1));
  cache.Put(2, Make(2));
  EXPECT_EQ(1, IdOf(&cache, 1));  // 1 is now more recent than 2
  cache.Put(3, Make(3));
  EXPECT_EQ(-1, IdOf(&cache, 2));
  EXPECT_EQ(std::vector<int>({2}), dead_);
  EXPECT_EQ(1, IdOf(&cache, 1));
  EXPECT_EQ(3, IdOf(&cache, 3));
  EXPECT_EQ(2u, cache.Size());
}

TEST_F(DenseLRUCacheTest, PutOfSameObjectKeepsOrderAndOtherObjectReplaces) {
  DenseLRUCache<Value> cache(2, 10);
  ValuePtr one = Make(1);
  cache.Put(1, one);
  cache.Put(2, Make(2));
  cache.Put(1, one);        // not moved: 1 stays the least recent
  cache.Put(3, Make(3));    // so it goes
  EXPECT_EQ(-1, IdOf(&cache, 1));
  EXPECT_TRUE(dead_.empty());  // our share keeps it

  cache.Put(2, Make(20));   // replaces and moves 2 to the front
  EXPECT_EQ(std::vector<int>({2}), dead_);
  cache.Put(4, Make(4));    // so 3 goes
  EXPECT_EQ(20, IdOf(&cache, 2));
  EXPECT_EQ(-1, IdOf(&cache, 3));
  EXPECT_EQ(2u, cache.Size());
}

TEST_F(DenseLRUCacheTest, CapacityZeroKeepsNothing) {
  DenseLRUCache<Value> cache(0, 5);
  ValuePtr held = Make(1);
  cache.Put(1, held);
  EXPECT_EQ(-1, IdOf(&cache, 1));
  EXPECT_EQ(0u, cache.Size());
  EXPECT_TRUE(held.unique());  // the cache took no share
}

TEST_F(DenseLRUCacheTest, HeldValueOutlivesEviction) {
  DenseLRUCache<Value> cache(1, 4);
  cache.Put(0, Make(0));
  ValuePtr held;
  ASSERT_TRUE(cache.Get(0, &held));
  cache.Put(1, Make(1));
  EXPECT_TRUE(held.unique());
  EXPECT_TRUE(dead_.empty());
  held.reset();
  EXPECT_EQ(std::vector<int>({0}), dead_);
}

// A cache at least as large as its key count keeps the first value of each
// key for its whole life, so that Peek's pointers stay valid.
TEST_F(DenseLRUCacheTest, CacheHoldingEveryKeyNeverEvicts) {
  for (uint32_t capacity : {3u, 4u, 1000u}) {
    SCOPED_TRACE(capacity);
    dead_.clear();
    {
      DenseLRUCache<Value> cache(capacity, 3);
      EXPECT_TRUE(cache.holds_all());
      EXPECT_EQ(NULL, cache.Peek(2));
      for (int key = 0; key < 3; ++key) cache.Put(key, Make(key));
      Value* first = cache.Peek(2);
      ASSERT_NE(nullptr, first);
      cache.Put(2, Make(20));  // dropped
      EXPECT_EQ(first, cache.Peek(2));
      EXPECT_EQ(std::vector<int>({20}), dead_);
      for (int key = 0; key < 3; ++key) EXPECT_EQ(key, IdOf(&cache, key));
      EXPECT_EQ(3u, cache.Size());
    }
    EXPECT_EQ(4u, dead_.size());  // all released with the cache
  }
}

TEST(DenseLRUCacheDeathTest, KeysBeyondTheCountAndPeekOnAnEvictingCacheAreFatal) {
  DenseLRUCache<Value> cache(1, 3);
  ValuePtr value;
  EXPECT_DEATH(cache.Get(3, &value), "Check failed: key < key_count_");
  EXPECT_DEATH(cache.Peek(0), "Peek on a cache that evicts");
}

// A Get of |key| on both caches (which moves it to the front of both): the
// same hit or miss, and on a hit the same value.
void ExpectSameGet(DenseLRUCache<Value>* dense, LRUCache<int, Value>* model, uint32_t key,
                   int op) {
  ValuePtr got;
  const bool hit = dense->Get(key, &got);
  const ValuePtr expected = model->Get(key);
  ASSERT_EQ(expected.get() != NULL, hit) << "op " << op << " key " << key;
  if (hit) {
    ASSERT_EQ(expected->id, got->id);
  }
}

// Any sequence of gets and puts gives the hits, misses and values the
// general LRU cache gives, across the boundaries of the slot chunks.
TEST(DenseLRUCacheModelTest, AgreesWithTheGeneralCache) {
  std::mt19937 random(17);
  for (uint32_t capacity : {1u, 2u, 7u, 100u, 3000u}) {
    SCOPED_TRACE(capacity);
    const uint32_t keys = 2500;
    DenseLRUCache<Value> dense(capacity, keys);
    LRUCache<int, Value> model(capacity);
    // The value last put under each key, to put the same object again
    // without a Get that would change the model's order.
    std::map<uint32_t, ValuePtr> last;
    for (int op = 0; op < 20000; ++op) {
      // Mostly a working set a little larger than small caches, sometimes
      // anywhere.
      const uint32_t key = random() % 4 == 0 ? random() % keys : random() % (capacity + 3);
      if (key >= keys) continue;
      if (random() % 3 == 0) {
        // The same object again, or a new one (which a cache holding every
        // key would drop, so it is not tried there).
        std::map<uint32_t, ValuePtr>::iterator previous = last.find(key);
        ValuePtr value;
        if (previous != last.end() && (capacity >= keys || random() % 2 == 0)) {
          value = previous->second;
        } else {
          value = ValuePtr(new Value(op, NULL));
          last[key] = value;
        }
        dense.Put(key, value);
        model.Put(key, value);
      } else {
        ASSERT_NO_FATAL_FAILURE(ExpectSameGet(&dense, &model, key, op));
      }
      ASSERT_EQ(model.Size(), dense.Size());
    }
  }
}

// A sharded cache is one general LRU cache per shard: keys go to shard key
// modulo the shard count, and the shards share the bound out, the first
// ones taking one entry more.
TEST(DenseLRUCacheModelTest, ShardsAreIndependentLRUCaches) {
  std::mt19937 random(23);
  struct Case {
    uint32_t capacity;
    uint32_t shards;
  } cases[] = {{16, 4}, {19, 4}, {128, 16}, {7, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.capacity << " in " << c.shards);
    const uint32_t keys = 2100;
    DenseLRUCache<Value> dense(c.capacity, keys, c.shards);
    EXPECT_EQ(c.shards, dense.shard_count());
    std::vector<std::unique_ptr<LRUCache<int, Value> > > models;
    for (uint32_t s = 0; s < c.shards; ++s) {
      models.emplace_back(
          new LRUCache<int, Value>(c.capacity / c.shards + (s < c.capacity % c.shards ? 1 : 0)));
    }
    for (int op = 0; op < 20000; ++op) {
      const uint32_t key = random() % 4 == 0 ? random() % keys : random() % (c.capacity + 9);
      LRUCache<int, Value>& model = *models[key % c.shards];
      if (random() % 3 == 0) {
        const ValuePtr value(new Value(op, NULL));
        dense.Put(key, value);
        model.Put(key, value);
      } else {
        ASSERT_NO_FATAL_FAILURE(ExpectSameGet(&dense, &model, key, op));
      }
    }
    size_t size = 0;
    for (const auto& model : models) size += model->Size();
    EXPECT_EQ(size, dense.Size());
    EXPECT_LE(dense.Size(), c.capacity);
  }
}

// Threads get and put the same keys at once, with a cache that evicts all
// the time and with one that holds every key. A value found under a key is
// always one made for that key.
TEST(DenseLRUCacheConcurrentTest, ConcurrentGetsAndPuts) {
  struct Case {
    uint32_t capacity;
    uint32_t shards;
    uint32_t keys;
  } cases[] = {{5, 1, 64}, {64, 1, 64}, {24, 4, 64}, {48, 16, 5000}};
  for (const Case& c : cases) {
    const uint32_t capacity = c.capacity;
    const uint32_t keys = c.keys;
    // 5000 keys span several slot chunks, which shards may make at once.
    DenseLRUCache<Value> cache(capacity, keys, c.shards);
    std::atomic<int> wrong(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&cache, &wrong, keys, t]() {
        std::mt19937 random(t);
        for (int op = 0; op < 20000; ++op) {
          const uint32_t key = random() % keys;
          ValuePtr value;
          if (cache.Get(key, &value)) {
            if (value->id != static_cast<int>(key)) ++wrong;
          } else {
            cache.Put(key, ValuePtr(new Value(key, NULL)));
          }
          if (cache.holds_all()) {
            const Value* peeked = cache.Peek(key);
            if (peeked != NULL && peeked->id != static_cast<int>(key)) ++wrong;
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_LE(cache.Size(), capacity);
  }
}

}  // namespace
}  // namespace cache
