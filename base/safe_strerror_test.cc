/*
 * Pins the exact glibc error texts, then the buffer form's truncation, termination and errno
 * handling.
 */
#include "base/safe_strerror.h"

#include <errno.h>
#include <string.h>

#include <string>

#include "gtest/gtest.h"

namespace {

TEST(SafeStrerrorTest, Texts) {
  const struct {
    int err;
    const char* text;
  } kCases[] = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {0, "Success"},
      {123456, "Unknown error 123456"},
      {-7, "Unknown error -7"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.text, safe_strerror(c.err)) << c.err;
  }
}

TEST(SafeStrerrorTest, BufferFormTruncatesTerminatesAndKeepsErrno) {
  const struct {
    size_t len;
    const char* text;
  } kCases[] = {
      {1, ""},
      {5, "No s"},
      {26, "No such file or directory"},
      {64, "No such file or directory"},
  };
  for (const auto& c : kCases) {
    char buf[64];
    // The 'x' fill holds no zero byte, so a terminator in buf must come from the call.
    memset(buf, 'x', sizeof(buf));
    errno = EINTR;
    // Length 5 leaves four characters, "No s", plus the terminator; 26 just fits all 25
    // characters.
    safe_strerror_r(ENOENT, buf, c.len);
    EXPECT_EQ(EINTR, errno);
    EXPECT_STREQ(c.text, buf) << c.len;
  }
  // Nothing to write into: nothing happens.
  char untouched[4] = {'a', 'b', 'c', '\0'};
  safe_strerror_r(ENOENT, untouched, 0);
  EXPECT_STREQ("abc", untouched);
  // A null buffer must return before any write, whatever the length.
  safe_strerror_r(ENOENT, NULL, 10);
}

}  // namespace
