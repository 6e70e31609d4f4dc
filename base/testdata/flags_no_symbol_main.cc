// Linked with libsstable.so but names none of its symbols: the flags must be
// registered anyway when the library is loaded. The registry is reached by
// looking its query function up at run time. Prints the registered value of
// "v" and exits 0.
#include <dlfcn.h>
#include <stdio.h>

#include <string>

int main() {
  // base::GetCommandLineOption(const char*, std::string*)
  typedef bool (*GetOptionFn)(const char*, std::string*);
  GetOptionFn get_option = reinterpret_cast<GetOptionFn>(dlsym(
      RTLD_DEFAULT,
      "_ZN4base20GetCommandLineOptionEPKcPNSt7__cxx1112basic_stringIcSt11"
      "char_traitsIcESaIcEEE"));
  if (get_option == nullptr) {
    printf("libsstable.so not loaded\n");
    return 1;
  }
  std::string value;
  if (!get_option("v", &value)) {
    printf("flag v not registered\n");
    return 1;
  }
  printf("v=%s\n", value.c_str());
  return 0;
}
