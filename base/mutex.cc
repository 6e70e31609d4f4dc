/*
 * Pairs run-time initialisation of the pthread mutex with its destruction, through destroy_.
 */
#include "base/mutex.h"

#include "base/logging.h"

namespace base {

Mutex::Mutex() : destroy_(true) {
  CHECK(0 == pthread_mutex_init(&mu_, NULL));
}

Mutex::~Mutex() {
  if (destroy_) pthread_mutex_destroy(&mu_);
}

}  // namespace base
