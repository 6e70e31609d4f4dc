// Runs with a library loaded before libsstable.so that exports the same flag
// variable names (fLI::FLAGS_v, fLS::FLAGS_flagfile, ...) and the registry
// accessor. Checks that libsstable keeps its own variables and registry.
// Prints "coexistence ok" and exits 0, or names the first failed check and
// exits 1.
#include <dlfcn.h>
#include <stdio.h>

#include <string>

#include "base/flags.h"
#include "base/flags_internal.h"
#include "base/logging.h"

// These resolve to the first definition in lookup order: the clash library.
DECLARE_int32(v);
DECLARE_string(flagfile);
DECLARE_bool(enable_addition_info_business_id);

extern "C" int FlagsClashLibraryLoaded();

namespace {

int failures = 0;

void Expect(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

std::string Option(const char* name) {
  std::string value;
  if (!base::GetCommandLineOption(name, &value)) return "<unknown>";
  return value;
}

std::string last_record;

bool KeepRecord(int, const std::string& text) {
  last_record = text;
  return true;
}

bool AcceptAll(const char*, int32_t) { return true; }

}  // namespace

int main() {
  Expect(FlagsClashLibraryLoaded() == 1, "clash library loaded");
  // The names this program sees are the clash library's.
  Expect(FLAGS_v == 42 && FLAGS_flagfile == "clash-flagfile" &&
             !FLAGS_enable_addition_info_business_id,
         "program sees the clash library's variables");

  // The library registered its own variables with its own defaults.
  Expect(Option("v") == "-1", "registry reads libsstable's v");
  Expect(Option("flagfile").empty(), "registry reads libsstable's flagfile");
  Expect(Option("enable_addition_info_business_id") == "true",
         "registry reads libsstable's enable_addition_info_business_id");
  // The clash variable is no registered flag.
  Expect(!base::RegisterFlagValidator(&FLAGS_v, &AcceptAll),
         "clash variable unknown to the registry");

  // Writing the clash variables leaves the library's alone.
  FLAGS_v = 77;
  FLAGS_flagfile = "changed";
  Expect(Option("v") == "-1" && Option("flagfile").empty(),
         "clash writes do not reach libsstable");

  // The library's own code reads its own flag: the record header carries the
  // business id while libsstable's flag is true (the clash one is false).
  logging::SetLogMessageHandler(&KeepRecord);
  logging::LogAdditionInfo::GetInstance()->AddBusinessIDByThread(4321);
  LOG(INFO) << "with id";
  Expect(last_record.find("[bid:4321] ") != std::string::npos,
         "logging reads libsstable's enable_addition_info_business_id");

  // Writes through the library's registry reach the library's variable.
  // The accessor is looked up in libsstable.so itself, since by name it
  // would bind to the clash library's.
  void* handle = dlopen(SSTABLE_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
  Expect(handle != nullptr, "libsstable.so is loaded");
  if (handle == nullptr) return 1;
  typedef base::FlagRegistry* (*GlobalRegistryFn)();
  GlobalRegistryFn global_registry = reinterpret_cast<GlobalRegistryFn>(
      dlsym(handle, "_ZN4base12FlagRegistry14GlobalRegistryEv"));
  Expect(global_registry != nullptr, "registry accessor found");
  if (global_registry == nullptr) return 1;
  base::FlagRegistry* registry = global_registry();
  {
    base::FlagRegistryLock lock(registry);
    std::string msg;
    base::CommandLineFlag* flag =
        registry->FindFlagLocked("enable_addition_info_business_id");
    Expect(flag != nullptr &&
               registry->SetFlagLocked(flag, "false", base::SET_FLAGS_VALUE,
                                       &msg),
           "set through the registry");
  }
  LOG(INFO) << "without id";
  Expect(last_record.find("without id") != std::string::npos &&
             last_record.find("[bid:") == std::string::npos,
         "logging follows the registry's setting");
  Expect(FLAGS_enable_addition_info_business_id == false,
         "clash variable untouched by the registry");
  logging::SetLogMessageHandler(nullptr);
  dlclose(handle);

  if (failures != 0) return 1;
  printf("coexistence ok\n");
  return 0;
}
