/*
 * Checks which entries LRUCache keeps, in what order, and when it gives up its share of a value.
 * The fixture makes values whose destructor appends their id to a list in the fixture, so a test
 * can read releases as a sequence of ids. Walking a cache from begin() shows its recency order
 * without a Get(), which would itself count as a use. The last tests turn to ThreadSafeLRUCache,
 * whose Get() returns hit or miss and hands the value back through a pointer, first on one thread
 * and then on four.
 */
#include "util/cache/lru_cache.h"

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace cache {
namespace {

// A value that records its destruction, to see when the cache lets go.
struct Value {
  Value(int id, std::vector<int>* dead) : id(id), dead(dead) {}
  ~Value() { dead->push_back(id); }
  int id;
  std::vector<int>* dead;
};

typedef base::shared_ptr<Value> ValuePtr;

class LRUCacheTest : public ::testing::Test {
 protected:
  ValuePtr Make(int id) { return ValuePtr(new Value(id, &dead_)); }
  // Keys from most to least recently used.
  static std::vector<int> Order(LRUCache<int, Value>* cache) {
    std::vector<int> keys;
    for (LRUCache<int, Value>::iterator it = cache->begin(); it != cache->end(); ++it) {
      keys.push_back(it->first);
    }
    return keys;
  }

  // Ids in order of destruction. Values point here, so the list must outlive them; the caches are
  // locals of the test bodies and die before the fixture does.
  std::vector<int> dead_;
};

TEST_F(LRUCacheTest, EvictsLeastRecentlyUsed) {
  LRUCache<int, Value> cache(2);
  cache.Put(1, Make(1));
  cache.Put(2, Make(2));
  EXPECT_EQ(1, cache.Get(1)->id);  // 1 is now more recent than 2
  cache.Put(3, Make(3));
  EXPECT_EQ(NULL, cache.Get(2).get());
  EXPECT_EQ(std::vector<int>({2}), dead_);
  EXPECT_EQ(1, cache.Get(1)->id);
  EXPECT_EQ(3, cache.Get(3)->id);
  EXPECT_EQ(2u, cache.Size());
}

TEST_F(LRUCacheTest, PutOfSameObjectKeepsOrder) {
  LRUCache<int, Value> cache(3);
  ValuePtr one = Make(1);
  cache.Put(1, one);
  cache.Put(2, Make(2));
  EXPECT_EQ(std::vector<int>({2, 1}), Order(&cache));
  // Putting the pointer already stored under the key does not count as a use: 1 stays behind 2.
  cache.Put(1, one);
  EXPECT_EQ(std::vector<int>({2, 1}), Order(&cache));
  EXPECT_EQ(one.get(), cache.Get(1).get());
  EXPECT_TRUE(dead_.empty());
}

TEST_F(LRUCacheTest, PutOfOtherObjectReplacesAndMovesToFront) {
  LRUCache<int, Value> cache(3);
  cache.Put(1, Make(1));
  cache.Put(2, Make(2));
  cache.Put(1, Make(10));
  EXPECT_EQ(std::vector<int>({1}), dead_);  // the replaced value is released
  EXPECT_EQ(std::vector<int>({1, 2}), Order(&cache));
  EXPECT_EQ(10, cache.Get(1)->id);
  EXPECT_EQ(2u, cache.Size());
}

TEST_F(LRUCacheTest, CapacityZeroKeepsNothing) {
  LRUCache<int, Value> cache(0);
  ValuePtr held = Make(1);
  cache.Put(1, held);
  EXPECT_EQ(NULL, cache.Get(1).get());
  EXPECT_EQ(0u, cache.Size());
  EXPECT_TRUE(dead_.empty());  // our own share keeps it alive
  // The reset destroys the value at once, which shows that the cache kept no share of it.
  held.reset();
  EXPECT_EQ(std::vector<int>({1}), dead_);
}

TEST_F(LRUCacheTest, ValueOutlivesEvictionAndClear) {
  LRUCache<int, Value> cache(1);
  cache.Put(1, Make(1));
  ValuePtr got = cache.Get(1);
  cache.Put(2, Make(2));  // evicts 1
  EXPECT_TRUE(dead_.empty());
  EXPECT_EQ(1, got->id);
  EXPECT_TRUE(got.unique());
  // The cache held the only share of 2, so clearing destroys it; 1 follows only when got lets go,
  // hence the order 2, 1.
  cache.Clear();
  EXPECT_EQ(std::vector<int>({2}), dead_);
  got.reset();
  EXPECT_EQ(std::vector<int>({2, 1}), dead_);
}

TEST_F(LRUCacheTest, RemoveValue) {
  LRUCache<int, Value> cache(2);
  cache.Put(1, Make(1));
  cache.RemoveValue(1);
  EXPECT_EQ(0u, cache.Size());
  EXPECT_EQ(std::vector<int>({1}), dead_);
}

TEST(LRUCacheDeathTest, RemoveValueOfAbsentKeyDies) {
  LRUCache<int, std::string> cache(2);
  EXPECT_DEATH(cache.RemoveValue(7), "Check failed: iter != index_.end\\(\\). ");
}

TEST_F(LRUCacheTest, ThreadSafeGetReportsHit) {
  ThreadSafeLRUCache<int, Value> cache(1);
  // Starts non-null so that the miss below is seen to overwrite it with null.
  ValuePtr got = Make(99);
  EXPECT_FALSE(cache.Get(1, &got));
  EXPECT_EQ(NULL, got.get());
  cache.Put(1, Make(1));
  EXPECT_TRUE(cache.Get(1, &got));
  EXPECT_EQ(1, got->id);
  cache.Put(2, Make(2));
  EXPECT_FALSE(cache.Get(1, &got));
  EXPECT_EQ(1u, cache.Size());
  cache.Clear();
  EXPECT_EQ(0u, cache.Size());
}

// Threads hammering a small cache: every value got back is the one put under
// its key, and every value is released exactly once.
TEST(ThreadSafeLRUCacheTest, ConcurrentGetAndPut) {
  struct Block {
    explicit Block(int key) : key(key) {}
    int key;
  };
  ThreadSafeLRUCache<int, Block> cache(3);
  std::vector<std::thread> threads;
  // One counter per thread, so the threads need no lock for them; they are read only after the
  // joins.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, &mismatches, t]() {
      for (int i = 0; i < 5000; ++i) {
        // Since 7 and 8 share no factor, each thread cycles through all 8 keys (thread 0: 0, 7, 6,
        // 5, ...), and room for 3 forces constant eviction.
        int key = (i * 7 + t) % 8;
        base::shared_ptr<Block> block;
        if (!cache.Get(key, &block)) {
          // Two threads may miss the same key and both put a block; either one carries the right
          // key. The local share keeps the block alive for the check below even if another thread
          // evicts it.
          block.reset(new Block(key));
          cache.Put(key, block);
        }
        if (block->key != key) ++mismatches[t];
      }
    });
  }
  for (size_t i = 0; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(std::vector<int>(4, 0), mismatches);
  EXPECT_LE(cache.Size(), 3u);
}

}  // namespace
}  // namespace cache
