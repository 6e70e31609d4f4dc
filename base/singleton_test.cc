#include "base/singleton.h"

#include <atomic>
#include <thread>
#include <vector>

#include "base/at_exit.h"
#include "file/file_base.h"
#include "file/file_posix.h"
#include "gtest/gtest.h"

namespace {

std::atomic<int> g_created(0);
std::atomic<int> g_destroyed(0);

// Slow to construct, so that racing threads really wait for the creator.
class Slow {
 public:
  Slow() : serial_(++g_created) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~Slow() { ++g_destroyed; }
  int serial() const { return serial_; }

 private:
  const int serial_;
};

struct OtherSlow {};

TEST(SingletonTest, ConcurrentGetCreatesOnce) {
  base::AtExitManager manager;
  g_created = 0;
  g_destroyed = 0;
  const int kThreads = 8;
  std::vector<Slow*> seen(kThreads, NULL);
  std::atomic<int> ready(0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&seen, &ready, i] {
      ++ready;
      while (ready.load() < kThreads) {
      }
      seen[i] = Singleton<Slow>::get();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(1, g_created.load());
  ASSERT_NE(nullptr, seen[0]);
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(seen[0], seen[i]);
  EXPECT_EQ(1, seen[0]->serial());
}

TEST(SingletonTest, ManagerDestroysAndNextManagerCreatesAfresh) {
  g_created = 0;
  g_destroyed = 0;
  {
    base::AtExitManager manager;
    Slow* first = Singleton<Slow>::get();
    EXPECT_EQ(first, Singleton<Slow>::get());
    Singleton<Slow> s;
    EXPECT_EQ(first, s.operator->());
    EXPECT_EQ(first, &*s);
    // A differentiating type makes an independent instance of the same type.
    Slow* other = Singleton<Slow, DefaultSingletonTraits<Slow>, OtherSlow>::get();
    EXPECT_NE(first, other);
    EXPECT_EQ(2, g_created.load());
    EXPECT_EQ(0, g_destroyed.load());
  }
  EXPECT_EQ(2, g_destroyed.load());
  {
    base::AtExitManager manager;
    Slow* again = Singleton<Slow>::get();
    EXPECT_EQ(3, g_created.load());
    EXPECT_EQ(3, again->serial());
  }
  EXPECT_EQ(3, g_destroyed.load());
}

std::atomic<int> g_null_news(0);

struct NullTraits {
  static int* New() {
    ++g_null_news;
    return NULL;
  }
  static void Delete(int* x) { delete x; }
  static const bool kRegisterAtExit = true;
};

struct LeakyTraits : DefaultSingletonTraits<Slow> {
  static const bool kRegisterAtExit = false;
};

TEST(SingletonTest, TraitsDecideCreationAndCleanUp) {
  // A null instance is not kept: the next get() tries again, and nothing is
  // registered (no manager is needed).
  EXPECT_EQ(nullptr, (Singleton<int, NullTraits>::get()));
  EXPECT_EQ(nullptr, (Singleton<int, NullTraits>::get()));
  EXPECT_EQ(2, g_null_news.load());

  g_destroyed = 0;
  Slow* leaky;
  {
    base::AtExitManager manager;
    leaky = Singleton<Slow, LeakyTraits>::get();
  }
  EXPECT_EQ(0, g_destroyed.load());
  EXPECT_EQ(leaky, (Singleton<Slow, LeakyTraits>::get()));
  Singleton<Slow, LeakyTraits>::OnExit(NULL);
  EXPECT_EQ(1, g_destroyed.load());
}

// A program and the library share one instance per class: the registry's
// singleton (created inside the library) is the one the program's own get()
// returns, whichever side asks first.
TEST(SingletonTest, ProgramAndLibraryShareTheInstance) {
  base::AtExitManager manager;
  file::FileBase* from_library =
      file::FileBaseRegisterer::GetSingletonInstanceByName("FilePosix");
  ASSERT_NE(nullptr, from_library);
  EXPECT_EQ(from_library, Singleton<file::FilePosix>::get());
}

TEST(SingletonDeathTest, NeedsAManager) {
  EXPECT_DEATH(Singleton<OtherSlow>::get(),
               "Tried to RegisterCallback without an AtExitManager");
}

}  // namespace
