// Atomic operations on a pointer-sized word, enough for lock-free lazy
// creation (see base/singleton.h).
//
// The compare-and-swap is one locked compare-and-exchange. Some early 64-bit
// AMD processors could let a later load pass a locked instruction; on those
// the acquire variant adds a load fence. The processor is probed once while
// the library loads.
#ifndef BASE_ATOMICOPS_H_
#define BASE_ATOMICOPS_H_

#include <stdint.h>

// Processor features that the atomic operations depend on.
struct AtomicOps_x86CPUFeatureStruct {
  bool has_amd_lock_mb_bug;  // locked instructions need a trailing lfence
  bool has_sse2;             // lfence/mfence are available
};

// The features found by the probe that runs while the library loads. The
// record itself (AtomicOps_Internalx86CPUFeatures) is private to the library:
// a program that read it directly would get a copy made before the probe ran.
const AtomicOps_x86CPUFeatureStruct& AtomicOps_CPUFeatures();

// Derives the features from the raw processor identification: the 12-byte
// vendor string (leaf 0) and the EAX and EDX registers of leaf 1.
AtomicOps_x86CPUFeatureStruct AtomicOps_ComputeX86CPUFeatures(
    const char vendor[12], uint32_t leaf1_eax, uint32_t leaf1_edx);

namespace base {
namespace subtle {

typedef intptr_t AtomicWord;

// Returns the value found at |*ptr|; stores |new_value| only when that was
// |old_value|.
inline AtomicWord NoBarrier_CompareAndSwap(volatile AtomicWord* ptr,
                                           AtomicWord old_value,
                                           AtomicWord new_value) {
  __atomic_compare_exchange_n(ptr, &old_value, new_value, false,
                              __ATOMIC_RELAXED, __ATOMIC_RELAXED);
  return old_value;
}

// As NoBarrier_CompareAndSwap, but later loads and stores are not moved
// before it.
inline AtomicWord Acquire_CompareAndSwap(volatile AtomicWord* ptr,
                                         AtomicWord old_value,
                                         AtomicWord new_value) {
  __atomic_compare_exchange_n(ptr, &old_value, new_value, false,
                              __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE);
  if (AtomicOps_CPUFeatures().has_amd_lock_mb_bug) {
    __asm__ __volatile__("lfence" : : : "memory");
  }
  return old_value;
}

// Stores |new_value| and returns the previous value.
inline AtomicWord NoBarrier_AtomicExchange(volatile AtomicWord* ptr,
                                           AtomicWord new_value) {
  return __atomic_exchange_n(ptr, new_value, __ATOMIC_RELAXED);
}

// A store that earlier loads and stores are not moved after (a plain store on
// x86-64).
inline void Release_Store(volatile AtomicWord* ptr, AtomicWord value) {
  __atomic_store_n(ptr, value, __ATOMIC_RELEASE);
}

inline AtomicWord NoBarrier_Load(volatile const AtomicWord* ptr) {
  return __atomic_load_n(ptr, __ATOMIC_RELAXED);
}

// A load that later loads and stores are not moved before (a plain load on
// x86-64); pairs with Release_Store to read what the storing thread built.
inline AtomicWord Acquire_Load(volatile const AtomicWord* ptr) {
  return __atomic_load_n(ptr, __ATOMIC_ACQUIRE);
}

}  // namespace subtle
}  // namespace base

#endif  // BASE_ATOMICOPS_H_
