// A shared library that exports the conventional flag names libsstable uses,
// as a library bringing its own flag library would, with other values. It is
// loaded before libsstable.so, so it comes first in symbol lookup order.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace fLI {
int32_t FLAGS_v = 42;
}  // namespace fLI

namespace fLB {
bool FLAGS_enable_addition_info_business_id = false;
bool FLAGS_help = true;
}  // namespace fLB

// String flags by the same convention: a reference to the value.
namespace {
std::string flagfile_value = "clash-flagfile";
std::string undefok_value = "clash-undefok";
}  // namespace

namespace fLS {
std::string& FLAGS_flagfile = flagfile_value;
std::string& FLAGS_undefok = undefok_value;
}  // namespace fLS

// Same mangled name as libsstable's registry accessor. If libsstable ever
// called this one, its flags would land in a foreign registry.
namespace base {
class FlagRegistry {
 public:
  static FlagRegistry* GlobalRegistry();
};

FlagRegistry* FlagRegistry::GlobalRegistry() {
  fprintf(stderr, "the clash library's registry was called\n");
  abort();
}
}  // namespace base

// Named by the test program so the link keeps this library.
extern "C" int FlagsClashLibraryLoaded() { return 1; }
