#include "base/shared_ptr.h"

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

// Counts its own destructions so a test can see exactly when it dies.
class Tracked {
 public:
  explicit Tracked(int* deaths) : deaths_(deaths) {}
  virtual ~Tracked() { ++*deaths_; }

 private:
  int* deaths_;
};

class DerivedTracked : public Tracked {
 public:
  DerivedTracked(int* deaths, int* derived_deaths)
      : Tracked(deaths), derived_deaths_(derived_deaths) {}
  ~DerivedTracked() override { ++*derived_deaths_; }

 private:
  int* derived_deaths_;
};

TEST(SharedPtrTest, EmptyOwnerHoldsNothing) {
  shared_ptr<Tracked> empty;
  EXPECT_EQ(NULL, empty.get());
  EXPECT_EQ(0, empty.use_count());
  EXPECT_FALSE(empty.unique());
  shared_ptr<Tracked> from_null(static_cast<Tracked*>(NULL));
  EXPECT_EQ(0, from_null.use_count());
  shared_ptr<Tracked> copy(from_null);
  EXPECT_EQ(NULL, copy.get());
}

TEST(SharedPtrTest, LastOwnerDeletesThroughVirtualDestructor) {
  int deaths = 0, derived_deaths = 0;
  {
    shared_ptr<Tracked> a(new DerivedTracked(&deaths, &derived_deaths));
    EXPECT_TRUE(a.unique());
    {
      shared_ptr<Tracked> b(a);
      shared_ptr<Tracked> c;
      c = b;
      EXPECT_EQ(3, a.use_count());
      EXPECT_EQ(a.get(), c.get());
      EXPECT_FALSE(a.unique());
    }
    EXPECT_EQ(0, deaths);
    EXPECT_EQ(1, a.use_count());
  }
  EXPECT_EQ(1, deaths);
  EXPECT_EQ(1, derived_deaths);
}

TEST(SharedPtrTest, AssignResetAndSwap) {
  int deaths_a = 0, deaths_b = 0;
  Tracked* raw_a = new Tracked(&deaths_a);
  shared_ptr<Tracked> a(raw_a);
  shared_ptr<Tracked> b(new Tracked(&deaths_b));

  // Self-assignment and reset to the held pointer change nothing.
  a = a;
  a.reset(raw_a);
  EXPECT_EQ(raw_a, a.get());
  EXPECT_EQ(1, a.use_count());
  EXPECT_EQ(0, deaths_a);

  a.swap(b);
  EXPECT_EQ(raw_a, b.get());
  EXPECT_EQ(0, deaths_a + deaths_b);

  // Assigning over the last owner of b's object frees it.
  b = a;
  EXPECT_EQ(1, deaths_a);
  EXPECT_EQ(2, a.use_count());

  a.reset();
  EXPECT_EQ(NULL, a.get());
  EXPECT_EQ(0, deaths_b);
  b.reset();
  EXPECT_EQ(1, deaths_b);
}

// Copies made and dropped on many threads at once must leave the count exact:
// the object dies once, after the last owner.
TEST(SharedPtrTest, ConcurrentCopiesKeepCountExact) {
  std::atomic<int> deaths(0);
  struct Counted {
    explicit Counted(std::atomic<int>* d) : deaths(d) {}
    ~Counted() { deaths->fetch_add(1); }
    std::atomic<int>* deaths;
  };
  shared_ptr<Counted> root(new Counted(&deaths));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&root]() {
      for (int i = 0; i < 20000; ++i) {
        shared_ptr<Counted> copy(root);
        shared_ptr<Counted> other;
        other = copy;
      }
    });
  }
  for (size_t i = 0; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(1, root.use_count());
  EXPECT_EQ(0, deaths.load());
  root.reset();
  EXPECT_EQ(1, deaths.load());
}

}  // namespace
}  // namespace base
