// Lazily created process-wide objects, destroyed by the AtExitManager.
//
//   FilePosix* f = Singleton<file::FilePosix>::get();
//
// The first get() creates the instance (exactly once, even when threads
// race) and registers its destruction with the current AtExitManager, so a
// host that uses singletons must own a manager (see base/at_exit.h). After
// the manager has run its callbacks, the next get() creates a fresh instance.
//
// Thread safety: get() may be called from any thread and takes no lock; once
// the instance exists it costs one load and two comparisons. No thread may
// still use an instance when the manager that owns its clean-up is destroyed.
#ifndef BASE_SINGLETON_H_
#define BASE_SINGLETON_H_

#include <sched.h>

#include "base/at_exit.h"
#include "base/atomicops.h"

// How a Singleton creates and destroys its instance.
template <typename Type>
struct DefaultSingletonTraits {
  static Type* New() { return new Type(); }
  static void Delete(Type* x) { delete x; }
  // Whether the instance is destroyed by the AtExitManager.
  static const bool kRegisterAtExit = true;
};

// |DifferentiatingType| gives a second, independent singleton of the same
// |Type|.
template <typename Type, typename Traits = DefaultSingletonTraits<Type>,
          typename DifferentiatingType = Type>
class Singleton {
 public:
  // Returns the instance, creating it on first use. Null only when
  // Traits::New() returned null.
  static Type* get() {
    // The acquire load is a plain load on x86-64; it makes the creator's
    // construction visible to a thread that reads the published address.
    base::subtle::AtomicWord value = base::subtle::Acquire_Load(&instance_);
    if (value != 0 && value != kBeingCreatedMarker) {
      return reinterpret_cast<Type*>(value);
    }

    if (base::subtle::Acquire_CompareAndSwap(&instance_, 0,
                                             kBeingCreatedMarker) == 0) {
      // This thread won the race and creates the instance.
      Type* new_instance = Traits::New();
      base::subtle::Release_Store(
          &instance_, reinterpret_cast<base::subtle::AtomicWord>(new_instance));
      if (new_instance != NULL && Traits::kRegisterAtExit) {
        base::AtExitManager::RegisterCallback(OnExit, NULL);
      }
      return new_instance;
    }

    // Another thread is creating the instance: wait until it is published.
    value = base::subtle::Acquire_Load(&instance_);
    while (value == kBeingCreatedMarker) {
      sched_yield();
      value = base::subtle::Acquire_Load(&instance_);
    }
    return reinterpret_cast<Type*>(value);
  }

  Type& operator*() { return *get(); }
  Type* operator->() { return get(); }

  // At-exit callback: destroys the instance and returns the singleton to the
  // not-created state. |unused| is ignored.
  static void OnExit(void* /*unused*/) {
    Type* instance = reinterpret_cast<Type*>(
        base::subtle::NoBarrier_AtomicExchange(&instance_, 0));
    Traits::Delete(instance);
  }

 private:
  // 0: not created; kBeingCreatedMarker: a thread is creating it; otherwise
  // the instance's address.
  static const base::subtle::AtomicWord kBeingCreatedMarker = 1;
  static base::subtle::AtomicWord instance_;
};

template <typename Type, typename Traits, typename DifferentiatingType>
base::subtle::AtomicWord
    Singleton<Type, Traits, DifferentiatingType>::instance_ = 0;

#endif  // BASE_SINGLETON_H_
