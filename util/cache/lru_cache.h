// A bounded least-recently-used cache of shared values.
//
// Values are held through base::shared_ptr: a value returned by Get is an
// owner of its own, so it stays valid after the cache has evicted it and is
// destroyed when its last holder lets go. The bound counts entries, not
// bytes.
#ifndef UTIL_CACHE_LRU_CACHE_H_
#define UTIL_CACHE_LRU_CACHE_H_

#include <stdint.h>

#include <list>
#include <memory>
#include <unordered_map>
#include <utility>

#include "base/logging.h"
#include "base/mutex.h"
#include "base/shared_ptr.h"

namespace cache {

// Not synchronized: one thread at a time (see ThreadSafeLRUCache).
template <typename K, typename V>
class LRUCache {
 public:
  typedef std::pair<K, base::shared_ptr<V> > Entry;
  typedef std::list<Entry> ValueList;
  typedef typename ValueList::iterator iterator;

  // Keeps at most |max_size| entries; 0 keeps nothing.
  explicit LRUCache(uint32_t max_size) : max_size_(max_size) {}
  LRUCache(const LRUCache&) = delete;
  LRUCache& operator=(const LRUCache&) = delete;
  ~LRUCache() { Clear(); }

  // The cached value, or a null pointer. A hit makes the entry the most
  // recently used.
  base::shared_ptr<V> Get(const K& key) {
    typename Index::iterator it = index_.find(key);
    if (it == index_.end()) return base::shared_ptr<V>();
    value_list_.splice(value_list_.begin(), value_list_, it->second);
    return it->second->second;
  }

  // Caches |value| under |key| as the most recently used entry, replacing a
  // different value held under the key, and evicts the least recently used
  // entry when the cache grows past its bound. Putting the very object that
  // is already cached under |key| changes nothing, not even the order.
  void Put(const K& key, base::shared_ptr<V> value) {
    typename Index::iterator it = index_.find(key);
    if (it != index_.end()) {
      if (value.get() != NULL && value.get() == it->second->second.get()) return;
      value_list_.erase(it->second);
      index_.erase(it);
    }
    value_list_.push_front(Entry(key, value));
    index_[key] = value_list_.begin();
    if (index_.size() > max_size_) {
      index_.erase(value_list_.back().first);
      value_list_.pop_back();
    }
  }

  // Removes the entry of |key|, which must be present.
  void RemoveValue(const K& key) {
    typename Index::iterator iter = index_.find(key);
    CHECK(iter != index_.end());
    value_list_.erase(iter->second);
    index_.erase(iter);
  }

  void Clear() {
    index_.clear();
    value_list_.clear();
  }

  size_t Size() const { return index_.size(); }

  // Walks the entries from the most to the least recently used.
  iterator begin() { return value_list_.begin(); }
  iterator end() { return value_list_.end(); }

 private:
  typedef std::unordered_map<K, iterator> Index;

  ValueList value_list_;
  Index index_;
  uint32_t max_size_;
};

// LRUCache behind a mutex, held for the whole of each operation (Get
// reorders the list, so it needs the lock too). The only code run under the
// lock besides the cache's own is the destructor of a value released by it.
template <typename K, typename V>
class ThreadSafeLRUCache {
 public:
  explicit ThreadSafeLRUCache(uint32_t max_size) {
    base::MutexLock lock(&mu_);
    cache_.reset(new LRUCache<K, V>(max_size));
  }
  ThreadSafeLRUCache(const ThreadSafeLRUCache&) = delete;
  ThreadSafeLRUCache& operator=(const ThreadSafeLRUCache&) = delete;
  ~ThreadSafeLRUCache() {
    base::MutexLock lock(&mu_);
    cache_->Clear();
  }

  // Sets |*value| to the cached value (an owner of its own, valid after
  // eviction) and returns true on a hit; on a miss |*value| is null.
  bool Get(const K& key, base::shared_ptr<V>* value) {
    base::MutexLock lock(&mu_);
    *value = cache_->Get(key);
    return value->get() != NULL;
  }

  void Put(const K& key, base::shared_ptr<V> value) {
    base::MutexLock lock(&mu_);
    cache_->Put(key, value);
  }

  size_t Size() {
    base::MutexLock lock(&mu_);
    return cache_->Size();
  }

  void Clear() {
    base::MutexLock lock(&mu_);
    cache_->Clear();
  }

 private:
  std::unique_ptr<LRUCache<K, V> > cache_;
  base::Mutex mu_;
};

}  // namespace cache

#endif  // UTIL_CACHE_LRU_CACHE_H_
