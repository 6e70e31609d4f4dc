/*
 * Exercises the class registry end to end: small classes register themselves at namespace scope,
 * and the tests create them by name, compare live-object counts and search captured log lines. The
 * registry is shared by the whole process, so an entry made inside a test stays for the tests that
 * run later. That is why the one successful registration made by a test goes under a base name of
 * its own. The last test covers the value holder that carries pointers out of the factories.
 */
#include "util/registerer/registerer.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/at_exit.h"
#include "base/logging.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"

namespace zoo {

// Number of Animal objects alive. It is atomic because ConcurrentLookups creates and destroys
// animals on four threads at once.
std::atomic<int> g_live(0);

class Animal {
 public:
  Animal() { ++g_live; }
  // Virtual because objects are deleted through Animal pointers, which for a Griffin do not hold
  // the address of the whole object.
  virtual ~Animal() { --g_live; }
  virtual std::string Name() const = 0;
};
REGISTER_REGISTERER(Animal);

class Dog : public Animal {
 public:
  std::string Name() const override { return "dog"; }
};
REGISTER_CLASS(Animal, Dog);

// Animal is not this class's first base, so its Animal part does not start
// at the object's address.
struct Padding {
  // Under the Itanium C++ ABI a first base without virtual functions would let Animal take offset
  // 0. The virtual destructor keeps Padding in front: with 8-byte pointers, 8 + 24 bytes put
  // Animal at offset 32.
  virtual ~Padding() {}
  char bytes[24] = {};
};
class Griffin : public Padding, public Animal {
 public:
  std::string Name() const override { return "griffin"; }
};
REGISTER_CLASS(Animal, Griffin);

}  // namespace zoo

namespace garden {

class Plant {
 public:
  virtual ~Plant() {}
  virtual std::string Kind() const = 0;
};
REGISTER_REGISTERER(Plant);

// Same class name as zoo::Dog, under another base.
class Dog : public Plant {
 public:
  std::string Kind() const override { return "dog rose"; }
};
// The generated factory lands in garden::registerer, so it does not clash with the
// ObjectFactoryDog in zoo::registerer.
REGISTER_CLASS(Plant, Dog);

}  // namespace garden

namespace {

using testing_support::LogCapture;
using zoo::Animal;
using zoo::AnimalRegisterer;

TEST(RegistererTest, ClassesAreRegisteredBeforeMain) {
  std::unique_ptr<Animal> dog(AnimalRegisterer::GetInstanceByName("Dog"));
  ASSERT_NE(nullptr, dog);
  EXPECT_EQ("dog", dog->Name());
  EXPECT_TRUE(AnimalRegisterer::IsValid("Griffin"));

  // The generated names follow the class names.
  zoo::registerer::ObjectFactoryDog factory;
  std::unique_ptr<Animal> another(
      ::registerer::PointerFrom<Animal>(factory.NewInstance()));
  EXPECT_EQ("dog", another->Name());
  // Only the address is taken. Calling the function would attempt a second registration of Dog and
  // log an error.
  void (*registration)() = &zoo::registerer::register_factory_Dog;
  EXPECT_NE(nullptr, registration);
}

TEST(RegistererTest, NamesAreExactAndPerBase) {
  LogCapture capture;
  struct Case {
    const char* name;
    bool found;
  } cases[] = {
      {"Dog", true}, {"dog", false}, {"DOG", false}, {" Dog", false},
      {"Dog ", false}, {"Griffin", true}, {"Plant", false}, {"", false},
  };
  // Names are map keys compared byte for byte, so case and blanks count. "Plant" fails because it
  // names a base, not a class under Animal.
  for (const Case& c : cases) {
    std::unique_ptr<Animal> a(AnimalRegisterer::GetInstanceByName(c.name));
    EXPECT_EQ(c.found, a != nullptr) << "'" << c.name << "'";
    if (!c.found) {
      // The expected text runs from the bracket before the message to its newline, so extra words
      // on either side would fail the match.
      EXPECT_TRUE(capture.Contains(
          logging::LOG_ERROR,
          std::string("] Get instance ") + c.name + " failed.\n"))
          << "'" << c.name << "'";
    }
  }
  // The empty name's line has two blanks in a row.
  EXPECT_TRUE(capture.Contains(logging::LOG_ERROR, "] Get instance  failed.\n"));

  // "Dog" under Plant is its own entry.
  std::unique_ptr<garden::Plant> rose(
      garden::PlantRegisterer::GetInstanceByName("Dog"));
  ASSERT_NE(nullptr, rose);
  EXPECT_EQ("dog rose", rose->Kind());
  EXPECT_EQ(nullptr, garden::PlantRegisterer::GetInstanceByName("Griffin"));
}

TEST(RegistererTest, LookupsGiveDistinctOwnedObjects) {
  // Taken as a baseline, so the checks hold whatever animals are already alive.
  int live = zoo::g_live;
  Animal* a = AnimalRegisterer::GetInstanceByName("Dog");
  Animal* b = AnimalRegisterer::GetInstanceByName("Dog");
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_NE(a, b);
  EXPECT_EQ(live + 2, zoo::g_live.load());
  delete a;
  // The second object still works after the first is deleted, so the two share no state.
  EXPECT_EQ("dog", b->Name());
  delete b;
  EXPECT_EQ(live, zoo::g_live.load());

  // Read back through the base even when it is not the first base.
  std::unique_ptr<Animal> g(AnimalRegisterer::GetInstanceByName("Griffin"));
  ASSERT_NE(nullptr, g);
  EXPECT_EQ("griffin", g->Name());
  // The factory converts Griffin* to Animal* before storing it, because an Any gives back only the
  // exact type it was given. Without that adjustment the virtual call and this cast would work on
  // the wrong address.
  EXPECT_NE(nullptr, dynamic_cast<zoo::Griffin*>(g.get()));
}

zoo::Animal* NewCat() { return NULL; }
// Overrides NewInstance only, so GetSingletonInstance stays the base version that returns an empty
// Any.
class CatFactory : public ::registerer::ObjectFactory {
 public:
  ::registerer::Any NewInstance() override { return ::registerer::Any(NewCat()); }
};
// Shows whether RegisterFactory called its |create| argument.
bool g_cat_factory_made = false;
::registerer::ObjectFactory* MakeCatFactory() {
  g_cat_factory_made = true;
  return new CatFactory();
}

TEST(RegistererTest, FirstRegistrationWins) {
  LogCapture capture;
  // Dog went in under Animal at load time, so this attempt must be refused before a factory is
  // made.
  EXPECT_FALSE(::registerer::RegisterFactory("Animal", "Dog", &MakeCatFactory));
  EXPECT_FALSE(g_cat_factory_made);
  EXPECT_TRUE(capture.Contains(logging::LOG_ERROR,
                               "] register instance Dog fail.\n"));
  std::unique_ptr<Animal> dog(AnimalRegisterer::GetInstanceByName("Dog"));
  ASSERT_NE(nullptr, dog);
  EXPECT_EQ("dog", dog->Name());

  // A new name under a new base goes in, with its INFO line.
  EXPECT_TRUE(::registerer::RegisterFactory("Cage", "Dog", &MakeCatFactory));
  EXPECT_TRUE(g_cat_factory_made);
  EXPECT_TRUE(capture.Contains(logging::LOG_INFO,
                               "] register instance Dog suc.\n"));
  // Indexing the map would add a missing "Cage", so the count of "Dog" inside it is what proves
  // the entry.
  EXPECT_EQ(1u, ::registerer::global_factory_map()["Cage"].count("Dog"));
  EXPECT_EQ(nullptr,
            ::registerer::GetFactory("Cage", "Dog")->GetSingletonInstance()
                .any_cast<Animal*>());
}

TEST(RegistererTest, SingletonInstances) {
  LogCapture capture;
  int live = zoo::g_live;
  {
    // Singletons need a live manager, and the end of this block is what destroys them.
    base::AtExitManager manager;
    Animal* a = AnimalRegisterer::GetSingletonInstanceByName("Dog");
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, AnimalRegisterer::GetSingletonInstanceByName("Dog"));
    EXPECT_EQ("dog", a->Name());
    Animal* g = AnimalRegisterer::GetSingletonInstanceByName("Griffin");
    ASSERT_NE(nullptr, g);
    EXPECT_EQ("griffin", g->Name());
    // Three successful lookups add two objects: both Dog calls share one, and Griffin adds the
    // other.
    EXPECT_EQ(live + 2, zoo::g_live.load());
    EXPECT_EQ(nullptr, AnimalRegisterer::GetSingletonInstanceByName("Cat"));
    EXPECT_TRUE(capture.Contains(logging::LOG_ERROR, "Get instance Cat failed."));
  }
  // The manager deleted them.
  EXPECT_EQ(live, zoo::g_live.load());
}

TEST(RegistererTest, UniqueInstance) {
  EXPECT_EQ("Dog", garden::PlantRegisterer::GetUniqInstanceName());
  std::unique_ptr<garden::Plant> p(garden::PlantRegisterer::GetUniqInstance());
  ASSERT_NE(nullptr, p);
  EXPECT_EQ("dog rose", p->Kind());
  // Several classes: none is unique.
  EXPECT_EQ("", AnimalRegisterer::GetUniqInstanceName());
  // Dog and Griffin make two names, so the unique name is empty and no factory lookup is
  // attempted.
  EXPECT_EQ(nullptr, AnimalRegisterer::GetUniqInstance());
  EXPECT_TRUE(garden::PlantRegisterer::IsValid("Dog"));
  EXPECT_FALSE(garden::PlantRegisterer::IsValid("dog"));
}

TEST(RegistererTest, ConcurrentLookups) {
  std::vector<std::thread> threads;
  std::atomic<int> failures(0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&failures] {
      // Four threads make 500 lookups each, 2000 in all; odd |i| asks for Dog and even |i| for
      // Griffin.
      for (int i = 0; i < 500; ++i) {
        std::unique_ptr<Animal> a(AnimalRegisterer::GetInstanceByName(
            i % 2 ? "Dog" : "Griffin"));
        if (a == nullptr || a->Name() != (i % 2 ? "dog" : "griffin")) {
          ++failures;
        }
      }
    });
  }
  // The threads hold a reference to |failures|, so all must finish before it is read or goes out
  // of scope.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
}

// Counts destructions through an outside pointer, so the count can still be read after the object
// is gone.
struct Counted {
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  ~Counted() { ++*destroyed_; }
  int* destroyed_;
};

TEST(AnyTest, HoldsValuesAndNeverOwnsPointees) {
  int destroyed = 0;
  Counted* object = new Counted(&destroyed);
  {
    ::registerer::Any held(object);
    ::registerer::Any copy(held);
    ASSERT_NE(nullptr, copy.any_cast<Counted*>());
    EXPECT_EQ(object, *copy.any_cast<Counted*>());
    // Each Any has its own holder: the addresses of the held pointers differ while their values
    // are equal.
    EXPECT_NE(held.any_cast<Counted*>(), copy.any_cast<Counted*>());
    ::registerer::Any assigned;
    assigned = copy;
    EXPECT_EQ(object, *assigned.any_cast<Counted*>());
  }
  // Three Anys holding the same pointer are gone by now, and none of them deleted the object.
  EXPECT_EQ(0, destroyed);
  delete object;
  EXPECT_EQ(1, destroyed);

  // A held value is copied with the Any.
  ::registerer::Any number(41);
  ::registerer::Any other(number);
  *other.any_cast<int>() += 1;
  EXPECT_EQ(41, *number.any_cast<int>());
  EXPECT_EQ(42, *other.any_cast<int>());

  // Empty, or asked for another type: null.
  ::registerer::Any empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(nullptr, empty.any_cast<int>());
  // The match is by typeid, so int and long differ even on platforms where they have the same
  // size.
  EXPECT_EQ(nullptr, number.any_cast<long>());
  EXPECT_EQ(nullptr, ::registerer::ObjectFactory().NewInstance().any_cast<int>());
  EXPECT_TRUE(::registerer::ObjectFactory().GetSingletonInstance().empty());
}

}  // namespace
