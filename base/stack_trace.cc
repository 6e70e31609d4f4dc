#include "base/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/safe_strerror.h"

namespace {

// Names the function containing |pc| into |out| (demangled when it is a C++
// name). Returns false when no symbol covers |pc|.
bool Symbolize(const void* pc, char* out, size_t out_size) {
  Dl_info info;
  if (dladdr(pc, &info) == 0 || info.dli_sname == NULL) return false;
  int status = 0;
  char* demangled = abi::__cxa_demangle(info.dli_sname, NULL, NULL, &status);
  const char* name = (status == 0 && demangled != NULL) ? demangled : info.dli_sname;
  snprintf(out, out_size, "%s", name);
  free(demangled);
  return true;
}

// One line per frame; sets |*any_symbolized| when at least one frame was
// named.
std::vector<std::string> FrameLines(void* const* trace, int count,
                                    bool* any_symbolized) {
  std::vector<std::string> lines;
  *any_symbolized = false;
  for (int i = 0; i < count; ++i) {
    // A return address may lie just past the end of the calling function
    // (after a call to a function that never returns); one byte back is
    // always inside the call instruction.
    const char* pc = static_cast<const char*>(trace[i]);
    char symbol[1024];
    char line[1024 + 32];
    if (Symbolize(pc - 1, symbol, sizeof(symbol))) {
      snprintf(line, sizeof(line), "%s [%p]", symbol, trace[i]);
      *any_symbolized = true;
    } else {
      snprintf(line, sizeof(line), "%p", trace[i]);
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

StackTrace::StackTrace() {
  int count = backtrace(trace_, MAX_TRACES);
  count_ = count > 0 ? count : 0;
}

const void* const* StackTrace::Addresses(int* count) const {
  *count = count_;
  return count_ > 0 ? trace_ : NULL;
}

void StackTrace::OutputToStream(std::ostream* os) const {
  bool any_symbolized;
  std::vector<std::string> lines = FrameLines(trace_, count_, &any_symbolized);
  if (any_symbolized) {
    (*os) << "Backtrace:\n";
  } else {
    (*os) << "Unable get symbols for backtrace (" << safe_strerror(errno)
          << "). Dumping raw addresses in trace:\n";
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    (*os) << "\t" << lines[i] << "\n";
  }
}

void StackTrace::PrintBacktrace() const {
  fflush(stderr);
  bool any_symbolized;
  std::vector<std::string> lines = FrameLines(trace_, count_, &any_symbolized);
  for (size_t i = 0; i < lines.size(); ++i) {
    fprintf(stderr, "\t%s\n", lines[i].c_str());
  }
  fflush(stderr);
}
