// A shared owner with atomic reference counts.
//
// The block cache hands the same decoded block to the cache itself and to any
// number of iterators on different threads; the block lives until the last of
// them lets go, so an iterator keeps using a block after the cache evicted it.
//
// Thread safety: distinct shared_ptr objects that share one object may be
// copied, assigned and destroyed on different threads at once. One
// shared_ptr object is used by one thread at a time. The shared object itself
// is not synchronized.
#ifndef BASE_SHARED_PTR_H_
#define BASE_SHARED_PTR_H_

#include <stddef.h>

namespace base {

// Counts shared by every shared_ptr of one object. |weak_count_| is one for
// all strong owners together, so the block is freed right after the object.
struct SharedPtrControlBlock {
  SharedPtrControlBlock() : refcount_(1), weak_count_(1) {}
  int refcount_;
  int weak_count_;
};

namespace internal {

// Full-barrier atomic add; returns the new value.
inline int AtomicIncrement(int* value, int delta) {
  return __atomic_add_fetch(value, delta, __ATOMIC_SEQ_CST);
}

inline int AtomicLoad(const int* value) {
  return __atomic_load_n(value, __ATOMIC_SEQ_CST);
}

}  // namespace internal

template <typename T>
class shared_ptr {
 public:
  typedef T element_type;

  shared_ptr() : ptr_(NULL), control_block_(NULL) {}

  // Takes ownership of |ptr|; a null pointer makes an empty owner.
  explicit shared_ptr(T* ptr)
      : ptr_(ptr), control_block_(ptr != NULL ? new SharedPtrControlBlock : NULL) {}

  shared_ptr(const shared_ptr& other)
      : ptr_(other.ptr_), control_block_(other.control_block_) {
    if (control_block_ != NULL) {
      internal::AtomicIncrement(&control_block_->refcount_, 1);
    }
  }

  ~shared_ptr() { Release(); }

  shared_ptr& operator=(const shared_ptr& other) {
    if (ptr_ != other.ptr_) {
      shared_ptr copy(other);
      swap(copy);
    }
    return *this;
  }

  // Replaces the held object by |ptr| (taking ownership), unless |ptr| is the
  // object already held.
  void reset(T* ptr = NULL) {
    if (ptr != ptr_) {
      shared_ptr replacement(ptr);
      swap(replacement);
    }
  }

  void swap(shared_ptr& other) {
    T* ptr = ptr_;
    ptr_ = other.ptr_;
    other.ptr_ = ptr;
    SharedPtrControlBlock* block = control_block_;
    control_block_ = other.control_block_;
    other.control_block_ = block;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }

  // The number of owners; 0 for an empty owner.
  int use_count() const {
    return control_block_ != NULL ? internal::AtomicLoad(&control_block_->refcount_) : 0;
  }
  bool unique() const { return use_count() == 1; }

 private:
  void Release() {
    // A control block exists exactly when an object is held.
    if (control_block_ == NULL) return;
    if (internal::AtomicIncrement(&control_block_->refcount_, -1) == 0) {
      delete ptr_;
      if (internal::AtomicIncrement(&control_block_->weak_count_, -1) == 0) {
        delete control_block_;
      }
    }
    ptr_ = NULL;
    control_block_ = NULL;
  }

  T* ptr_;
  SharedPtrControlBlock* control_block_;
};

template <typename T>
inline void swap(shared_ptr<T>& a, shared_ptr<T>& b) {
  a.swap(b);
}

}  // namespace base

#endif  // BASE_SHARED_PTR_H_
