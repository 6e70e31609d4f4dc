// Captures what the process writes to file descriptor 2 (standard error and
// anything else writing to the descriptor, such as RawLog) between
// construction and Finish().
//
// Not thread-safe with respect to other code redirecting descriptor 2.
#ifndef TESTING_STDERR_CAPTURE_H_
#define TESTING_STDERR_CAPTURE_H_

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace testing_support {

class StderrCapture {
 public:
  StderrCapture() : saved_fd_(-1), capture_fd_(-1) {
    fflush(stderr);
    char path[] = "/tmp/stderr_captureXXXXXX";
    capture_fd_ = mkstemp(path);
    if (capture_fd_ < 0) return;
    unlink(path);
    saved_fd_ = dup(STDERR_FILENO);
    dup2(capture_fd_, STDERR_FILENO);
  }

  ~StderrCapture() { Finish(); }

  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Restores standard error and returns what was written since construction.
  // Later calls return the same text.
  std::string Finish() {
    if (saved_fd_ >= 0) {
      fflush(stderr);
      dup2(saved_fd_, STDERR_FILENO);
      close(saved_fd_);
      saved_fd_ = -1;
      lseek(capture_fd_, 0, SEEK_SET);
      char buf[4096];
      ssize_t n;
      while ((n = read(capture_fd_, buf, sizeof(buf))) > 0) {
        text_.append(buf, static_cast<size_t>(n));
      }
      close(capture_fd_);
      capture_fd_ = -1;
    }
    return text_;
  }

 private:
  int saved_fd_;
  int capture_fd_;
  std::string text_;
};

}  // namespace testing_support

#endif  // TESTING_STDERR_CAPTURE_H_
