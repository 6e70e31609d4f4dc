#include "base/mutex.h"

#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Whether another thread could take |mu| right now.
bool FreeForOtherThreads(base::Mutex* mu) {
  bool taken = false;
  std::thread t([&] {
    taken = mu->TryLock();
    if (taken) mu->Unlock();
  });
  t.join();
  return taken;
}

TEST(MutexTest, ConcurrentIncrementsUnderMutexLockAreNotLost) {
  base::Mutex mu;
  long counter = 0;
  const int kThreads = 4;
  const int kIncrements = 20000;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < kIncrements; ++j) {
        base::MutexLock lock(&mu);
        ++counter;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(static_cast<long>(kThreads) * kIncrements, counter);
}

TEST(MutexTest, GuardHoldsForItsScopeOnly) {
  base::Mutex mu;
  {
    base::MutexLock lock(&mu);
    EXPECT_FALSE(FreeForOtherThreads(&mu));
  }
  EXPECT_TRUE(FreeForOtherThreads(&mu));
  {
    base::MutexLock lock(mu);  // the reference form
    EXPECT_FALSE(FreeForOtherThreads(&mu));
  }
  EXPECT_TRUE(FreeForOtherThreads(&mu));
}

// A static object constructed before the linker-initialised mutex below takes
// it in its constructor. The mutex must already work then, and its own
// initialisation must not reset it to unlocked afterwards.
extern base::Mutex g_early_mutex;

struct EarlyLocker {
  EarlyLocker() { g_early_mutex.Lock(); }
};
EarlyLocker g_early_locker;

base::Mutex g_early_mutex(base::Mutex::LINKER_INITIALIZED);

TEST(MutexTest, LinkerInitializedMutexWorksBeforeStaticConstruction) {
  EXPECT_FALSE(FreeForOtherThreads(&g_early_mutex));  // still held
  g_early_mutex.Unlock();
  EXPECT_TRUE(FreeForOtherThreads(&g_early_mutex));
}

}  // namespace
