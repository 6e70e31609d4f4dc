/*
 * Turns a file descriptor into lines that point straight into one growing buffer. Next looks for a
 * newline in the unread bytes between begin_ and end_ and calls Fill when there is none; Fill may
 * move or replace the buffer, which is why a returned line lasts only until the next call. Open
 * has to succeed first, as it sets up the descriptor and the buffer. Once eof_ or error_ is set,
 * Fill reads nothing more.
 */
#include "tools/sstable/line_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/safe_strerror.h"

namespace sstable_tool {

namespace {

const size_t kInitialCapacity = 1 << 20;

}  // namespace

LineReader::LineReader()
    : fd_(-1),
      owns_fd_(false),
      eof_(false),
      capacity_(0),
      begin_(0),
      end_(0),
      line_number_(0),
      bytes_read_(0),
      total_bytes_(-1),
      interrupt_flag_(NULL) {}

LineReader::~LineReader() {
  if (owns_fd_) close(fd_);
}

bool LineReader::Open(const std::string& path) {
  if (path.empty() || path == "-") {
    fd_ = STDIN_FILENO;
    owns_fd_ = false;
    name_ = "standard input";
  } else {
    name_ = path;
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = safe_strerror(errno);
      return false;
    }
    owns_fd_ = true;
  }
  struct stat info;
  if (fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
    total_bytes_ = info.st_size;
    // Sequential reading: let the kernel read ahead generously.
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  capacity_ = kInitialCapacity;
  buffer_.reset(new char[capacity_]);
  return true;
}

bool LineReader::Fill() {
  if (eof_ || !error_.empty()) return false;
  if (begin_ > 0) {
    memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // After the move above, a full buffer holds nothing but one unfinished line. It has to grow,
  // since a read of zero bytes would return 0 and pass for the end of the input.
  if (end_ == capacity_) {
    std::unique_ptr<char[]> bigger(new char[capacity_ * 2]);
    memcpy(bigger.get(), buffer_.get(), end_);
    buffer_.swap(bigger);
    capacity_ *= 2;
  }
  for (;;) {
    const ssize_t n = read(fd_, buffer_.get() + end_, capacity_ - end_);
    if (n > 0) {
      end_ += n;
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    if (errno != EINTR) {
      error_ = safe_strerror(errno);
      return false;
    }
    if (interrupt_flag_ != NULL && *interrupt_flag_ != 0) {
      error_ = "interrupted";
      return false;
    }
  }
}

bool LineReader::Next(base::StringPiece* line) {
  size_t scanned = begin_;  // bytes from begin_ known to hold no newline
  for (;;) {
    const void* newline = memchr(buffer_.get() + scanned, '\n', end_ - scanned);
    if (newline != NULL) {
      const size_t at = static_cast<const char*>(newline) - buffer_.get();
      *line = base::StringPiece(buffer_.get() + begin_, at - begin_);
      bytes_read_ += at + 1 - begin_;
      begin_ = at + 1;
      ++line_number_;
      return true;
    }
    const size_t pending = end_ - begin_;
    if (!Fill()) {
      // After a read error the unfinished line is dropped rather than passed off as a whole one.
      if (!error_.empty() || end_ == begin_) return false;
      // The last line, without a newline.
      *line = base::StringPiece(buffer_.get() + begin_, end_ - begin_);
      bytes_read_ += end_ - begin_;
      begin_ = end_;
      ++line_number_;
      return true;
    }
    // Fill has moved the unread bytes to the front, so the position is set afresh, past those
    // already searched: with 50 pending bytes the next search starts at begin_ + 50.
    scanned = begin_ + pending;
  }
}

}  // namespace sstable_tool
