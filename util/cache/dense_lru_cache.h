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
// share of it, valid as long as the cache. Otherwise the keys are split
// into shards by key modulo the shard count, each with its share of the
// bound, its own recency order and its own mutex: every operation holds
// its key's shard mutex, a hit moves its entry to the front of the shard's
// order, and a shard that grows past its share evicts its own least
// recently used entry. With one shard that is the exact LRU order of the
// whole cache.
//
// Sharded rather than lock-free: a hit must reorder, and an LRU order kept
// without locks needs either an approximation (a clock) or list surgery
// with atomics on every hit; shards keep the exact order per shard with
// constant-time operations, and threads that read different blocks, as a
// table's readers mostly do, take different mutexes.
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
  // |key_count|, in |shards| shards (at least 1; shard s gets max_size /
  // shards entries, one more when s < max_size % shards).
  DenseLRUCache(uint32_t max_size, uint32_t key_count, uint32_t shards = 1)
      : max_size_(max_size),
        key_count_(key_count),
        holds_all_(max_size >= key_count),
        shard_count_(shards),
        chunks_(new std::atomic<Slot*>[ChunkCount(key_count)]),
        shards_(new Shard[shards]) {
    CHECK(shards >= 1) << "a cache needs a shard";
    for (uint32_t c = 0; c < ChunkCount(key_count); ++c) chunks_[c].store(NULL);
    for (uint32_t s = 0; s < shards; ++s) {
      shards_[s].max_size = max_size / shards + (s < max_size % shards ? 1 : 0);
    }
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
    Shard* shard = ShardOf(key);
    base::MutexLock lock(&shard->mu);
    Slot* slot = FindSlot(key);
    if (slot == NULL || slot->owner.get() == NULL) return false;
    if (shard->head != key) {
      Unlink(shard, slot);
      PushFront(shard, key, slot);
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
      Shard* shard = ShardOf(key);
      base::MutexLock lock(&shard->mu);
      Slot* slot = MakeSlot(key);
      if (slot->owner.get() != NULL) {
        if (holds_all_ || slot->owner.get() == value.get()) return;
        released.swap(slot->owner);
        slot->owner.swap(value);
        slot->value.store(slot->owner.get(), std::memory_order_release);
        if (shard->head != key) {
          Unlink(shard, slot);
          PushFront(shard, key, slot);
        }
        return;
      }
      slot->owner.swap(value);
      slot->value.store(slot->owner.get(), std::memory_order_release);
      ++shard->size;
      if (holds_all_) return;
      PushFront(shard, key, slot);
      if (shard->size > shard->max_size) {
        const uint32_t victim = shard->tail;
        Slot* last = FindSlot(victim);
        Unlink(shard, last);
        last->value.store(NULL, std::memory_order_release);
        released.swap(last->owner);
        --shard->size;
      }
    }
  }

  // The number of entries cached.
  size_t Size() const {
    size_t size = 0;
    for (uint32_t s = 0; s < shard_count_; ++s) {
      base::MutexLock lock(&shards_[s].mu);
      size += shards_[s].size;
    }
    return size;
  }
  uint32_t shard_count() const { return shard_count_; }

 private:
  static const uint32_t kChunkBits = 10;
  static const uint32_t kChunkSize = 1u << kChunkBits;
  static const uint32_t kNone = UINT32_MAX;

  // One shard's share of the bound and its recency order, of keys that are
  // |shard| modulo the shard count.
  struct Shard {
    mutable base::Mutex mu;
    uint32_t max_size = 0;
    // Under |mu|.
    size_t size = 0;
    uint32_t head = kNone;  // the most recently used key, or kNone
    uint32_t tail = kNone;  // the least recently used key, or kNone
  };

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

  Shard* ShardOf(uint32_t key) const { return &shards_[key % shard_count_]; }

  // Under the key's shard mutex: the slot of |key| if its chunk exists.
  Slot* FindSlot(uint32_t key) {
    Slot* chunk = chunks_[key >> kChunkBits].load(std::memory_order_acquire);
    return chunk == NULL ? NULL : &chunk[key & (kChunkSize - 1)];
  }

  // Under the key's shard mutex: the slot of |key|, making its chunk if
  // needed. A chunk holds keys of every shard, so shards that make it at
  // once race: the first to publish wins and the others drop theirs.
  Slot* MakeSlot(uint32_t key) {
    std::atomic<Slot*>& chunk = chunks_[key >> kChunkBits];
    Slot* slots = chunk.load(std::memory_order_acquire);
    if (slots == NULL) {
      Slot* made = new Slot[kChunkSize];
      if (chunk.compare_exchange_strong(slots, made, std::memory_order_acq_rel)) {
        slots = made;
      } else {
        delete[] made;
      }
    }
    return &slots[key & (kChunkSize - 1)];
  }

  // Under |shard|'s mutex: list operations on its recency order, which
  // links keys of that shard only.
  void Unlink(Shard* shard, Slot* slot) {
    if (slot->prev != kNone) {
      FindSlot(slot->prev)->next = slot->next;
    } else {
      shard->head = slot->next;
    }
    if (slot->next != kNone) {
      FindSlot(slot->next)->prev = slot->prev;
    } else {
      shard->tail = slot->prev;
    }
    slot->prev = slot->next = kNone;
  }

  void PushFront(Shard* shard, uint32_t key, Slot* slot) {
    slot->prev = kNone;
    slot->next = shard->head;
    if (shard->head != kNone) FindSlot(shard->head)->prev = key;
    shard->head = key;
    if (shard->tail == kNone) shard->tail = key;
  }

  const uint32_t max_size_;
  const uint32_t key_count_;
  const bool holds_all_;
  const uint32_t shard_count_;
  std::unique_ptr<std::atomic<Slot*>[]> chunks_;
  std::unique_ptr<Shard[]> shards_;
};

}  // namespace cache

#endif  // UTIL_CACHE_DENSE_LRU_CACHE_H_
