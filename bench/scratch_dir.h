// The directory a benchmark program writes its table files in: one per
// process, made on first use and removed with its contents at exit.
#ifndef BENCH_SCRATCH_DIR_H_
#define BENCH_SCRATCH_DIR_H_

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// The process's scratch directory, $TMPDIR/|name|.XXXXXX (/tmp without
// TMPDIR), made by the first call; later calls return the same directory
// whatever |name| they give. Safe to call from any thread. Aborts when the
// directory cannot be made: a benchmark without its files measures nothing.
inline const std::string& ScratchDir(const char* name) {
  static const std::string* dir = [name] {
    const char* tmp = getenv("TMPDIR");
    const std::string pattern =
        std::string(tmp != NULL && tmp[0] != '\0' ? tmp : "/tmp") + "/" + name + ".XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (mkdtemp(path.data()) == NULL) abort();
    const std::string* made = new std::string(path.data());
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchDir(""), ignored);
    });
    return made;
  }();
  return *dir;
}

#endif  // BENCH_SCRATCH_DIR_H_
