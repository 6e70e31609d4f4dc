// The machine's load as /proc/loadavg states it, for benchmark reports
// ("unknown" where it cannot be read).
#ifndef BENCH_LOAD_AVERAGE_H_
#define BENCH_LOAD_AVERAGE_H_

#include <stdio.h>

#include <string>

namespace bench {

inline std::string LoadAverage() {
  char text[128] = "unknown";
  FILE* f = fopen("/proc/loadavg", "r");
  if (f != NULL) {
    if (fgets(text, sizeof(text), f) == NULL) snprintf(text, sizeof(text), "unknown");
    fclose(f);
  }
  std::string load = text;
  while (!load.empty() && load.back() == '\n') load.pop_back();
  return load;
}

}  // namespace bench

#endif  // BENCH_LOAD_AVERAGE_H_
