// A non-recursive mutex over a default-attribute pthread mutex, and the scope
// guard that holds it.
//
// Failure: a pthread_mutex_init failure is a fatal check; a failed lock or
// unlock (a corrupted or foreign-held mutex) aborts the process, since no
// caller could continue safely.
//
// Thread safety: Lock and Unlock may be called from any thread; a thread must
// not lock a Mutex it already holds.
#ifndef BASE_MUTEX_H_
#define BASE_MUTEX_H_

#include <pthread.h>
#include <stdlib.h>

namespace base {

class Mutex {
 public:
  enum LinkerInitialized { LINKER_INITIALIZED };

  Mutex();
  // For mutexes with static storage. The constructor is a constant
  // initialiser, so a static instance is ready before any dynamic
  // initialisation runs (another static constructor may lock it), and the
  // destructor leaves the pthread mutex alone so it still works while other
  // static destructors run.
  constexpr explicit Mutex(LinkerInitialized)
      : mu_ PTHREAD_MUTEX_INITIALIZER, destroy_(false) {}
  ~Mutex();

  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() {
    if (pthread_mutex_lock(&mu_) != 0) abort();
  }
  void Unlock() {
    if (pthread_mutex_unlock(&mu_) != 0) abort();
  }
  // Returns true when the lock was taken.
  bool TryLock() { return pthread_mutex_trylock(&mu_) == 0; }

 private:
  pthread_mutex_t mu_;
  bool destroy_;
};

// Locks |mu| for the lifetime of the guard.
class MutexLock {
 public:
  explicit MutexLock(Mutex* mu) : mu_(mu) { mu_->Lock(); }
  explicit MutexLock(Mutex& mu) : mu_(&mu) { mu_->Lock(); }
  ~MutexLock() { mu_->Unlock(); }

  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mu_;
};

}  // namespace base

#endif  // BASE_MUTEX_H_
