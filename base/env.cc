#include "base/env.h"

#include <map>

DEFINE_bool(is_unit_test, false, "");

namespace base {

namespace {

// Created on first use and never destroyed, so a program may register
// entries from its own static initialisers and read them during exit.
std::map<std::string, std::string>& BuildingEnv() {
  static std::map<std::string, std::string>* env =
      new std::map<std::string, std::string>;
  return *env;
}

}  // namespace

void SetBuildingEnv(const std::string& key, const std::string& value) {
  BuildingEnv()[key] = value;
}

bool GetBuildingEnv(const std::string& key, std::string* value) {
  const std::map<std::string, std::string>& env = BuildingEnv();
  std::map<std::string, std::string>::const_iterator it = env.find(key);
  if (it == env.end()) return false;
  *value = it->second;
  return true;
}

void ListBuildingEnvs(std::vector<std::pair<std::string, std::string> >* output) {
  output->assign(BuildingEnv().begin(), BuildingEnv().end());
}

bool is_unit_test() { return FLAGS_is_unit_test; }

}  // namespace base
