// Process-level facts about the program: the build-environment entries that
// version output and flag dumps print, and whether this is a unit-test run.
//
// Entries are registered by the host program at start-up (the library never
// does); "target", the program's build target, is the one a flag dump needs.
//
// Thread safety: the entries have no lock. Register them before other
// threads read them.
#ifndef BASE_ENV_H_
#define BASE_ENV_H_

#include <string>
#include <utility>
#include <vector>

#include "base/flags.h"

// Marks a unit-test run (default false).
DECLARE_bool(is_unit_test);

namespace base {

// Inserts or replaces the entry |key|.
void SetBuildingEnv(const std::string& key, const std::string& value);

// Copies the value of |key| into |*value|; false, and |*value| untouched,
// when there is no such entry.
bool GetBuildingEnv(const std::string& key, std::string* value);

// Replaces |*output| with every (key, value) pair, in ascending key order.
void ListBuildingEnvs(std::vector<std::pair<std::string, std::string> >* output);

// The flag is_unit_test.
bool is_unit_test();

}  // namespace base

#endif  // BASE_ENV_H_
