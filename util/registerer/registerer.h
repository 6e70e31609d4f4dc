// A process-wide registry of classes, entered under the name of the abstract
// base they implement and their own class name, and created by name.
//
// A base class declares its registerer next to itself:
//
//   namespace util {
//   class ShardingPolicy { public: virtual ~ShardingPolicy(); ... };
//   REGISTER_REGISTERER(ShardingPolicy);   // util::ShardingPolicyRegisterer
//   }
//
// and each concrete class registers itself from its own .cc file, inside its
// own namespace:
//
//   namespace util {
//   REGISTER_CLASS(ShardingPolicy, DocIDSharding);
//   }
//
// Registration runs while the library (or program) that holds the .cc file
// is loaded, before main() and before any lookup can happen, so callers
// never name a registration symbol. Lookups then only read the maps and may
// run from any number of threads:
//
//   ShardingPolicy* p = ShardingPolicyRegisterer::GetInstanceByName("DocIDSharding");
//   ...
//   delete p;  // a new object per call, owned by the caller
//
// Failures are logged at ERROR and never stop the process: a second
// registration of a class name under one base keeps the first; an unknown
// name gives null.
#ifndef UTIL_REGISTERER_REGISTERER_H_
#define UTIL_REGISTERER_REGISTERER_H_

#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/singleton.h"

namespace registerer {

// Holds one value of any type. Copying an Any copies the value; for a
// pointer that means the pointer, never the object, and destroying an Any
// never deletes what a held pointer points to.
class Any {
 public:
  Any() : content_(NULL) {}
  template <typename ValueType>
  Any(const ValueType& value)  // NOLINT: implicit like a plain value
      : content_(new Holder<ValueType>(value)) {}
  Any(const Any& other)
      : content_(other.content_ != NULL ? other.content_->clone() : NULL) {}
  Any& operator=(const Any& other) {
    if (this != &other) {
      PlaceHolder* copy =
          other.content_ != NULL ? other.content_->clone() : NULL;
      delete content_;
      content_ = copy;
    }
    return *this;
  }
  ~Any() { delete content_; }

  bool empty() const { return content_ == NULL; }

  // A pointer to the held value, or null when the Any is empty or holds a
  // value of another type (the type must match exactly: a held Derived* is
  // not read back as a Base*).
  template <typename ValueType>
  ValueType* any_cast() {
    if (content_ == NULL || content_->type() != typeid(ValueType)) {
      return NULL;
    }
    return &static_cast<Holder<ValueType>*>(content_)->held_;
  }

 private:
  class PlaceHolder {
   public:
    virtual ~PlaceHolder() {}
    virtual PlaceHolder* clone() const = 0;
    virtual const std::type_info& type() const = 0;
  };

  template <typename ValueType>
  class Holder : public PlaceHolder {
   public:
    explicit Holder(const ValueType& value) : held_(value) {}
    PlaceHolder* clone() const override { return new Holder(held_); }
    const std::type_info& type() const override { return typeid(ValueType); }

    ValueType held_;
  };

  PlaceHolder* content_;
};

// Creates objects of one registered class. The base versions return an
// empty Any; REGISTER_CLASS generates the real ones.
class ObjectFactory {
 public:
  ObjectFactory() {}
  virtual ~ObjectFactory() {}
  // A new object, owned by the caller.
  virtual Any NewInstance() { return Any(); }
  // The process-wide instance (see base/singleton.h), not owned by the
  // caller.
  virtual Any GetSingletonInstance() { return Any(); }

  ObjectFactory(const ObjectFactory&) = delete;
  ObjectFactory& operator=(const ObjectFactory&) = delete;
};

// Class name -> factory.
typedef std::map<std::string, ObjectFactory*> FactoryMap;
// Base-class name -> the factories of its classes.
typedef std::map<std::string, FactoryMap> BaseClassMap;

// The registry of the process. Created on first use and never destroyed, so
// that it works during load and during teardown; factories are never freed.
BaseClassMap& global_factory_map();

// Enters the factory made by |create| under |base_name| and |class_name| and
// logs "register instance <class_name> suc." at INFO. When the class name is
// already there, logs "register instance <class_name> fail." at ERROR, keeps
// the first entry, does not call |create| and returns false.
bool RegisterFactory(const std::string& base_name,
                     const std::string& class_name,
                     ObjectFactory* (*create)());

// The factory registered under the two names, or null after logging
// "Get instance <class_name> failed." at ERROR.
ObjectFactory* GetFactory(const std::string& base_name,
                          const std::string& class_name);

// The names of the classes registered under |base_name|, in byte order.
std::vector<std::string> GetClassNames(const std::string& base_name);

// Reads the pointer an Any of a generated factory holds. Generated factories
// store the pointer already converted to the base class, so the value is
// exact even when the base is not the class's first base.
template <typename Base>
Base* PointerFrom(Any any) {
  Base** held = any.any_cast<Base*>();
  return held != NULL ? *held : NULL;
}

}  // namespace registerer

// Declares, in the current namespace, the registerer of |base_class|: the
// class |base_class|Registerer whose operations look classes up under the
// base name #base_class.
#define REGISTER_REGISTERER(base_class)                                      \
  class base_class##Registerer {                                             \
   public:                                                                   \
    typedef ::registerer::Any Any;                                           \
    typedef ::registerer::FactoryMap FactoryMap;                             \
                                                                             \
    /* A new object of the class registered as |name|, owned by the        \
       caller; null (after an ERROR line) when there is none. */             \
    static base_class* GetInstanceByName(const ::std::string& name) {        \
      ::registerer::ObjectFactory* factory =                                 \
          ::registerer::GetFactory(#base_class, name);                       \
      if (factory == NULL) return NULL;                                      \
      return ::registerer::PointerFrom<base_class>(factory->NewInstance());  \
    }                                                                        \
    /* The shared instance of the class registered as |name|, not owned by  \
       the caller; needs an AtExitManager. Null (after an ERROR line) when \
       there is none. */                                                     \
    static base_class* GetSingletonInstanceByName(const ::std::string& name) { \
      ::registerer::ObjectFactory* factory =                                 \
          ::registerer::GetFactory(#base_class, name);                       \
      if (factory == NULL) return NULL;                                      \
      return ::registerer::PointerFrom<base_class>(                          \
          factory->GetSingletonInstance());                                  \
    }                                                                        \
    /* The name of the only class registered under this base; empty when \
       there are none or several. */                                         \
    static ::std::string GetUniqInstanceName() {                             \
      ::std::vector< ::std::string> names =                                  \
          ::registerer::GetClassNames(#base_class);                          \
      return names.size() == 1 ? names[0] : ::std::string();                 \
    }                                                                        \
    /* A new object of the only class registered under this base, owned by \
       the caller; null when there are none or several. */                   \
    static base_class* GetUniqInstance() {                                   \
      ::std::string name = GetUniqInstanceName();                            \
      if (name.empty()) return NULL;                                         \
      return GetInstanceByName(name);                                        \
    }                                                                        \
    /* Whether a class is registered as |name|; logs nothing. */            \
    static bool IsValid(const ::std::string& name) {                         \
      ::std::vector< ::std::string> names =                                  \
          ::registerer::GetClassNames(#base_class);                          \
      for (size_t i = 0; i < names.size(); ++i) {                            \
        if (names[i] == name) return true;                                   \
      }                                                                      \
      return false;                                                          \
    }                                                                        \
  }

// Registers |class_name| (default-constructible, derived from |base_class|)
// under the base name #base_class and the class name #class_name. Use it once
// per class, at namespace scope in the class's own namespace and .cc file. It
// defines, in the nested namespace registerer, the factory
// ObjectFactory<class_name> and the function register_factory_<class_name>,
// which runs while the containing library is loaded.
#define REGISTER_CLASS(base_class, class_name)                               \
  namespace registerer {                                                     \
  class ObjectFactory##class_name : public ::registerer::ObjectFactory {     \
   public:                                                                   \
    ::registerer::Any NewInstance() override {                               \
      base_class* instance = new class_name();                               \
      return ::registerer::Any(instance);                                    \
    }                                                                        \
    ::registerer::Any GetSingletonInstance() override {                      \
      base_class* instance = Singleton<class_name>::get();                   \
      return ::registerer::Any(instance);                                    \
    }                                                                        \
  };                                                                         \
  inline ::registerer::ObjectFactory* NewObjectFactory##class_name() {       \
    return new ObjectFactory##class_name();                                  \
  }                                                                          \
  void register_factory_##class_name() {                                     \
    ::registerer::RegisterFactory(#base_class, #class_name,                  \
                                  &NewObjectFactory##class_name);            \
  }                                                                          \
  /* A static initialiser runs the registration when the object file is     \
     loaded; the registry itself is created on first use, so the order      \
     among registrations does not matter. */                                 \
  __attribute__((unused)) static const bool registered_##class_name =        \
      (register_factory_##class_name(), true);                               \
  }  // namespace registerer

#endif  // UTIL_REGISTERER_REGISTERER_H_
