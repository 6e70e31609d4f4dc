#include "tools/sstable/line_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

#include "base/safe_strerror.h"

namespace sstable_tool {

namespace {

const size_t kInitialCapacity = 1 << 20;
// zlib's own input buffer: large, so that reading a pipe takes few calls.
const unsigned kGzipBuffer = 1 << 17;

// Whether the regular file |fd| starts with the gzip magic bytes.
bool StartsWithGzipMagic(int fd) {
  unsigned char magic[2];
  return pread(fd, magic, 2, 0) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

}  // namespace

LineReader::LineReader()
    : fd_(-1),
      owns_fd_(false),
      gz_(NULL),
      eof_(false),
      capacity_(0),
      begin_(0),
      end_(0),
      line_number_(0),
      bytes_read_(0),
      total_bytes_(-1),
      interrupt_flag_(NULL) {}

LineReader::~LineReader() {
  if (gz_ != NULL) {
    gzclose(gz_);
  } else if (owns_fd_) {
    close(fd_);
  }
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
  const bool regular = fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
  if (regular) {
    total_bytes_ = info.st_size;
    // Sequential reading: let the kernel read ahead generously.
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  if (!regular || StartsWithGzipMagic(fd_)) {
    // zlib closes what it reads: standard input is given a copy.
    const int fd = owns_fd_ ? fd_ : dup(fd_);
    gz_ = fd < 0 ? NULL : gzdopen(fd, "rb");
    if (gz_ == NULL) {
      error_ = fd < 0 ? safe_strerror(errno) : "cannot start reading through zlib";
      if (fd >= 0) close(fd);
      owns_fd_ = false;
      return false;
    }
    owns_fd_ = true;  // through gz_
    gzbuffer(gz_, kGzipBuffer);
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
  if (end_ == capacity_) {
    std::unique_ptr<char[]> bigger(new char[capacity_ * 2]);
    memcpy(bigger.get(), buffer_.get(), end_);
    buffer_.swap(bigger);
    capacity_ *= 2;
  }
  for (;;) {
    std::string message;
    const ssize_t n = ReadSome(buffer_.get() + end_, capacity_ - end_, &message);
    if (n > 0) {
      end_ += n;
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    if (!message.empty()) {
      error_ = message;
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

ssize_t LineReader::ReadSome(char* to, size_t length, std::string* message) {
  if (gz_ == NULL) return read(fd_, to, length);
  const unsigned wanted =
      static_cast<unsigned>(std::min<size_t>(length, std::numeric_limits<int>::max()));
  errno = 0;
  const int n = gzread(gz_, to, wanted);
  if (n > 0) return n;
  int code = Z_OK;
  const char* text = gzerror(gz_, &code);
  // A stream cut short ends like a whole one, with a note kept for gzerror.
  if (n == 0 && code == Z_OK) return 0;
  if (code == Z_ERRNO) {
    // A failed read of the file; errno says why. The bytes zlib holds are
    // kept, so after EINTR reading may go on.
    const int saved = errno;
    gzclearerr(gz_);
    errno = saved != 0 ? saved : EIO;
    return -1;
  }
  std::string reason = text != NULL && text[0] != '\0' ? text : "cannot be decompressed";
  // zlib names the input "<fd:N>"; the caller names it better.
  if (reason.compare(0, 4, "<fd:") == 0 && reason.find(">: ") != std::string::npos) {
    reason.erase(0, reason.find(">: ") + 3);
  }
  *message = "gzip input: " + reason;
  return -1;
}

int64_t LineReader::position() const {
  if (gz_ == NULL || gzdirect(gz_)) return bytes_read_;
  const int64_t offset = gzoffset(gz_);
  return offset < 0 ? bytes_read_ : offset;
}

bool LineReader::compressed() const { return gz_ != NULL && !gzdirect(gz_); }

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
      if (!error_.empty() || end_ == begin_) return false;
      // The last line, without a newline.
      *line = base::StringPiece(buffer_.get() + begin_, end_ - begin_);
      bytes_read_ += end_ - begin_;
      begin_ = end_;
      ++line_number_;
      return true;
    }
    scanned = begin_ + pending;
  }
}

}  // namespace sstable_tool
