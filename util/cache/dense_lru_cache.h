// A bounded least-recently-used cache of shared values under the keys
// 0 .. key_count - 1, such as the block numbers of one table.
//
// Dense keys need no hash: a key's entry is found by position, in slots
// made a chunk at a time when a key in the chunk is first cached, so a cache
// for a table of many blocks costs nothing until blocks are read. Values are
// held through base::shared_ptr, so a value returned by Get stays valid after
// eviction. The bound counts entries, not bytes.
//
// A cache whose bound is at least its key count never evicts (holds_all()).
// Then the recency order decides nothing and is not kept: a hit takes no
// lock and reorders nothing, and Peek hands out a cached value without a
// share of it, valid as long as the cache. Otherwise every operation holds
// the cache's mutex, and a hit moves its entry to the front of the order.
//
// Thread safety: any number of threads may call Get, Peek and Put at once.
#ifndef UTIL_CACHE_DENSE_LRU_CACHE_H_
#define UTIL_CACHE_DENSE_LRU_CACHE_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>

#include "base/logging.h"
#include "base/mutex.h"
#include "base/shared_ptr.h"

namespace cache {

template <typename V>
class DenseLRUCache {
 public:
  // Keeps at most |max_size| entries (0 keeps nothing) of keys below
  // |key_count|.
  DenseLRUCache(uint32_t max_size, uint32_t key_count)
      : max_size_(max_size),
        key_count_(key_count),
        holds_all_(max_size >= key_count),
        chunks_(new std::atomic<Slot*>[ChunkCount(key_count)]),
        size_(0),
        head_(kNone),
        tail_(kNone) {
    for (uint32_t c = 0; c < ChunkCount(key_count); ++c) chunks_[c].store(NULL);
  }
  DenseLRUCache(const DenseLRUCache&) = delete;
  DenseLRUCache& operator=(const DenseLRUCache&) = delete;
  ~DenseLRUCache() {
    for (uint32_t c = 0; c < ChunkCount(key_count_); ++c) delete[] chunks_[c].load();
  }

  // True when nothing is ever evicted.
  bool holds_all() const { return holds_all_; }

  // Sets |*value| to the value cached under |key| (an owner of its own) and
  // returns true, making the entry the most recently used; on a miss
  // returns false and leaves |*value| alone. |key| must be below the key
  // count.
  bool Get(uint32_t key, base::shared_ptr<V>* value) {
    CHECK(key < key_count_) << key << " of " << key_count_;
    if (max_size_ == 0) return false;
    if (holds_all_) {
      const Slot* slot = FindPublished(key);
      if (slot == NULL) return false;
      // The owner was set before the value was published and never
      // changes afterwards.
      *value = slot->owner;
      return true;
    }
    base::MutexLock lock(&mu_);
    Slot* slot = FindSlot(key);
    if (slot == NULL || slot->owner.get() == NULL) return false;
    if (head_ != key) {
      Unlink(slot);
      PushFront(key, slot);
    }
    *value = slot->owner;
    return true;
  }

  // The value cached under |key|, or null; only for a cache that
  // holds_all(), where a cached value lives as long as the cache. The
  // caller takes no share of it.
  V* Peek(uint32_t key) const {
    CHECK(holds_all_) << "Peek on a cache that evicts";
    CHECK(key < key_count_) << key << " of " << key_count_;
    const Slot* slot = FindPublished(key);
    return slot == NULL ? NULL : slot->value.load(std::memory_order_acquire);
  }

  // Caches |value| under |key| as the most recently used entry, and evicts
  // the least recently used entry when the cache grows past its bound.
  // Putting the very value cached under |key| changes nothing, not even the
  // order; a different value replaces it, except in a cache that
  // holds_all(), where the value first cached under a key stays for the
  // cache's life (Peek's callers may be using it) and later values for the
  // key are dropped. A null value caches nothing.
  void Put(uint32_t key, base::shared_ptr<V> value) {
    CHECK(key < key_count_) << key << " of " << key_count_;
    if (max_size_ == 0 || value.get() == NULL) return;
    // Released after the lock: destroying a block may take a while.
    base::shared_ptr<V> released;
    {
      base::MutexLock lock(&mu_);
      Slot* slot = MakeSlot(key);
      if (slot->owner.get() != NULL) {
        if (holds_all_ || slot->owner.get() == value.get()) return;
        released.swap(slot->owner);
        slot->owner.swap(value);
        slot->value.store(slot->owner.get(), std::memory_order_release);
        if (head_ != key) {
          Unlink(slot);
          PushFront(key, slot);
        }
        return;
      }
      slot->owner.swap(value);
      slot->value.store(slot->owner.get(), std::memory_order_release);
      ++size_;
      if (holds_all_) return;
      PushFront(key, slot);
      if (size_ > max_size_) {
        const uint32_t victim = tail_;
        Slot* last = FindSlot(victim);
        Unlink(last);
        last->value.store(NULL, std::memory_order_release);
        released.swap(last->owner);
        --size_;
      }
    }
  }

  // The number of entries cached.
  size_t Size() const {
    base::MutexLock lock(&mu_);
    return size_;
  }

 private:
  static const uint32_t kChunkBits = 10;
  static const uint32_t kChunkSize = 1u << kChunkBits;
  static const uint32_t kNone = UINT32_MAX;

  struct Slot {
    // The cached value, published after |owner| is set.
    std::atomic<V*> value{NULL};
    base::shared_ptr<V> owner;
    // Neighbours in the recency order, towards the front and the back.
    uint32_t prev = kNone;
    uint32_t next = kNone;
  };

  static uint32_t ChunkCount(uint32_t key_count) {
    return (key_count >> kChunkBits) + ((key_count & (kChunkSize - 1)) != 0 ? 1 : 0);
  }

  // The slot of |key| when its value has been published, else null.
  const Slot* FindPublished(uint32_t key) const {
    const Slot* chunk = chunks_[key >> kChunkBits].load(std::memory_order_acquire);
    if (chunk == NULL) return NULL;
    const Slot* slot = &chunk[key & (kChunkSize - 1)];
    return slot->value.load(std::memory_order_acquire) == NULL ? NULL : slot;
  }

  // Under |mu_|: the slot of |key| if its chunk exists.
  Slot* FindSlot(uint32_t key) {
    Slot* chunk = chunks_[key >> kChunkBits].load(std::memory_order_relaxed);
    return chunk == NULL ? NULL : &chunk[key & (kChunkSize - 1)];
  }

  // Under |mu_|: the slot of |key|, making its chunk if needed.
  Slot* MakeSlot(uint32_t key) {
    std::atomic<Slot*>& chunk = chunks_[key >> kChunkBits];
    if (chunk.load(std::memory_order_relaxed) == NULL) {
      chunk.store(new Slot[kChunkSize], std::memory_order_release);
    }
    return &chunk.load(std::memory_order_relaxed)[key & (kChunkSize - 1)];
  }

  // Under |mu_|: list operations on the recency order.
  void Unlink(Slot* slot) {
    if (slot->prev != kNone) {
      FindSlot(slot->prev)->next = slot->next;
    } else {
      head_ = slot->next;
    }
    if (slot->next != kNone) {
      FindSlot(slot->next)->prev = slot->prev;
    } else {
      tail_ = slot->prev;
    }
    slot->prev = slot->next = kNone;
  }

  void PushFront(uint32_t key, Slot* slot) {
    slot->prev = kNone;
    slot->next = head_;
    if (head_ != kNone) FindSlot(head_)->prev = key;
    head_ = key;
    if (tail_ == kNone) tail_ = key;
  }

  const uint32_t max_size_;
  const uint32_t key_count_;
  const bool holds_all_;
  std::unique_ptr<std::atomic<Slot*>[]> chunks_;
  mutable base::Mutex mu_;
  // Under |mu_|.
  size_t size_;
  uint32_t head_;  // the most recently used key, or kNone
  uint32_t tail_;  // the least recently used key, or kNone
};

}  // namespace cache

#endif  // UTIL_CACHE_DENSE_LRU_CACHE_H_
