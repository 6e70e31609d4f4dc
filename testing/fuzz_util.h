// Support shared by the fuzz targets.
#ifndef TESTING_FUZZ_UTIL_H_
#define TESTING_FUZZ_UTIL_H_

#include <sanitizer/common_interface_defs.h>
#include <stdlib.h>

#include <string>

#include "base/logging.h"

namespace fuzz_util {

inline void AbortOnFatalRecord(const std::string& record) {
  __sanitizer_report_error_summary(record.c_str());
  abort();
}

// Makes a fatal record (a failed CHECK, LOG(FATAL)) end the target with
// abort(), which libFuzzer catches: it saves the input and prints a stack
// trace. The library's own way of stopping, a breakpoint trap, kills the
// process before libFuzzer sees it, and the input would be lost. The record
// goes to the sanitizer's report stream, which -close_fd_mask leaves open.
inline void AbortOnFatalRecords() { logging::SetLogAssertHandler(&AbortOnFatalRecord); }

}  // namespace fuzz_util

#endif  // TESTING_FUZZ_UTIL_H_
