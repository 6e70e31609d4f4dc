/*
 * Keeps a process-wide, two-level registry: base name to class name to factory object.
 * RegisterFactory fills it, and GetFactory and GetClassNames read it, all through the one map that
 * global_factory_map creates on first use. A class must be registered before it can be looked up.
 */
#include "util/registerer/registerer.h"

#include "base/logging.h"

namespace registerer {

BaseClassMap& global_factory_map() {
  // Never destroyed: registrations run during library load and lookups may
  // still run while other static objects are torn down.
  static BaseClassMap* factory_map = new BaseClassMap();
  return *factory_map;
}

bool RegisterFactory(const std::string& base_name,
                     const std::string& class_name,
                     ObjectFactory* (*create)()) {
  // Indexing adds an empty inner map the first time a base name is registered.
  FactoryMap& factories = global_factory_map()[base_name];
  // The first registration wins: a duplicate returns false without calling |create|.
  if (factories.find(class_name) != factories.end()) {
    LOG(ERROR) << "register instance " << class_name << " fail.";
    return false;
  }
  LOG(INFO) << "register instance " << class_name << " suc.";
  factories[class_name] = create();
  return true;
}

ObjectFactory* GetFactory(const std::string& base_name,
                          const std::string& class_name) {
  // Lookups use find, so an unknown base name adds no entry. The returned factory stays in the map
  // and is shared by later lookups.
  const BaseClassMap& bases = global_factory_map();
  BaseClassMap::const_iterator base = bases.find(base_name);
  if (base != bases.end()) {
    FactoryMap::const_iterator it = base->second.find(class_name);
    if (it != base->second.end()) return it->second;
  }
  LOG(ERROR) << "Get instance " << class_name << " failed.";
  return NULL;
}

std::vector<std::string> GetClassNames(const std::string& base_name) {
  std::vector<std::string> names;
  const BaseClassMap& bases = global_factory_map();
  BaseClassMap::const_iterator base = bases.find(base_name);
  // An unknown base gives an empty list and logs nothing.
  if (base == bases.end()) return names;
  for (FactoryMap::const_iterator it = base->second.begin();
       it != base->second.end(); ++it) {
    names.push_back(it->first);
  }
  return names;
}

}  // namespace registerer
