#include "base/safe_strerror.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace {

// The C library offers strerror_r in one of two forms; overloading on its
// result type picks the matching handler at compile time.

// GNU form: returns the text, which may or may not be in |buf|.
[[maybe_unused]] void HandleStrerrorResult(char* result, int /*err*/,
                                           char* buf, size_t len,
                                           int /*old_errno*/) {
  if (result != buf) {
    buf[0] = '\0';
    strncat(buf, result, len - 1);
  }
}

// XSI form: returns 0 or an error code (or -1 and errno).
[[maybe_unused]] void HandleStrerrorResult(int result, int err, char* buf,
                                           size_t len, int old_errno) {
  if (result == 0) {
    buf[len - 1] = '\0';
  } else {
    int strerror_error = errno == old_errno ? result : errno;
    snprintf(buf, len, "Error %d while retrieving error %d", strerror_error,
             err);
  }
}

}  // namespace

void safe_strerror_r(int err, char* buf, size_t len) {
  if (buf == NULL || len == 0) return;
  const int old_errno = errno;
  HandleStrerrorResult(strerror_r(err, buf, len), err, buf, len, old_errno);
  errno = old_errno;
}

std::string safe_strerror(int err) {
  char buf[256];
  safe_strerror_r(err, buf, sizeof(buf));
  return std::string(buf);
}
