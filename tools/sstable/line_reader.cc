#include "tools/sstable/line_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>

#include "base/safe_strerror.h"

namespace sstable_tool {

namespace {

const size_t kInitialCapacity = 1 << 20;
// Compressed input waiting for inflate. Smaller than the line buffer, so
// that the bytes read before the input is known to be plain always fit in
// it.
const size_t kRawCapacity = 1 << 17;

const unsigned char kGzipMagic[2] = {0x1f, 0x8b};

// Waits until |fd| is readable, or has hung up, or |*flag| is set: with
// |signals| blocked around the check, and unblocked only inside ppoll, so
// that a signal arriving between the check and the wait still ends the
// wait. False with errno set when ppoll fails; EINTR when interrupted.
bool WaitReadable(int fd, const volatile sig_atomic_t* flag, const sigset_t& signals) {
  sigset_t saved;
  pthread_sigmask(SIG_BLOCK, &signals, &saved);
  bool ok = true;
  for (;;) {
    if (*flag != 0) {
      errno = EINTR;
      ok = false;
      break;
    }
    struct pollfd wanted;
    wanted.fd = fd;
    wanted.events = POLLIN;
    wanted.revents = 0;
    // While waiting, the mask the caller had: the signals get through.
    if (ppoll(&wanted, 1, NULL, &saved) > 0) break;
    if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  const int saved_errno = errno;
  // A signal that came after ppoll returned is delivered here, and the
  // caller sees its flag at the next check.
  pthread_sigmask(SIG_SETMASK, &saved, NULL);
  errno = saved_errno;
  return ok;
}

}  // namespace

LineReader::LineReader()
    : fd_(-1),
      owns_fd_(false),
      mode_(kUndecided),
      eof_(false),
      capacity_(0),
      begin_(0),
      end_(0),
      raw_begin_(0),
      raw_end_(0),
      raw_ended_(false),
      raw_read_(0),
      inflating_(false),
      member_start_(true),
      line_number_(0),
      bytes_read_(0),
      total_bytes_(-1),
      interrupt_flag_(NULL) {
  sigemptyset(&interrupt_signals_);
}

LineReader::~LineReader() {
  if (inflating_) inflateEnd(zstream_.get());
  if (owns_fd_) close(fd_);
}

void LineReader::set_interrupt(const volatile sig_atomic_t* flag, const sigset_t& signals) {
  interrupt_flag_ = flag;
  interrupt_signals_ = signals;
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
  raw_.reset(new char[kRawCapacity]);
  return true;
}

ssize_t LineReader::ReadInput(char* to, size_t length) {
  for (;;) {
    if (interrupt_flag_ != NULL && !WaitReadable(fd_, interrupt_flag_, interrupt_signals_)) {
      error_ = errno == EINTR ? "interrupted" : safe_strerror(errno);
      return -1;
    }
    const ssize_t n = read(fd_, to, length);
    if (n >= 0) return n;
    if (errno == EINTR) continue;  // the flag is looked at before the next wait
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A non-blocking descriptor handed to us; wait for it rather than
      // spin.
      if (interrupt_flag_ == NULL) {
        struct pollfd wanted;
        wanted.fd = fd_;
        wanted.events = POLLIN;
        wanted.revents = 0;
        poll(&wanted, 1, -1);
      }
      continue;
    }
    error_ = safe_strerror(errno);
    return -1;
  }
}

bool LineReader::ReadRaw() {
  if (raw_begin_ > 0) {
    memmove(raw_.get(), raw_.get() + raw_begin_, raw_end_ - raw_begin_);
    raw_end_ -= raw_begin_;
    raw_begin_ = 0;
  }
  const ssize_t n = ReadInput(raw_.get() + raw_end_, kRawCapacity - raw_end_);
  if (n < 0) return false;
  if (n == 0) raw_ended_ = true;
  raw_end_ += n;
  raw_read_ += n;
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
  if (mode_ != kPlain) return FillDecoded();
  const ssize_t n = ReadInput(buffer_.get() + end_, capacity_ - end_);
  if (n < 0) return false;
  if (n == 0) {
    eof_ = true;
    return false;
  }
  end_ += n;
  return true;
}

bool LineReader::DecideAtMemberStart(bool* plain) {
  const size_t have = raw_end_ - raw_begin_;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(raw_.get() + raw_begin_);
  const bool differs = (have >= 1 && bytes[0] != kGzipMagic[0]) ||
                       (have >= 2 && bytes[1] != kGzipMagic[1]);
  if (!differs && have < 2 && !raw_ended_) return false;  // cannot tell yet
  const bool magic = !differs && have >= 2;
  *plain = false;
  if (mode_ == kUndecided) {
    if (!magic) {
      *plain = true;
      return true;
    }
    zstream_.reset(new z_stream);
    memset(zstream_.get(), 0, sizeof(z_stream));
    // 16 + MAX_WBITS: a gzip header and trailer, checked, around the data.
    if (inflateInit2(zstream_.get(), 16 + MAX_WBITS) != Z_OK) {
      error_ = "gzip input: cannot start decompressing";
      return true;
    }
    inflating_ = true;
    mode_ = kGzip;
  } else if (have == 0) {
    return true;  // the end, after a whole member; the caller sees raw_ended_
  } else if (!magic) {
    // Dropping them, as gzip readers often do, would lose input unseen.
    error_ = "gzip input: bytes after the last member are not gzip";
    return true;
  }
  member_start_ = false;
  return true;
}

bool LineReader::FillDecoded() {
  for (;;) {
    if (member_start_) {
      bool plain = false;
      if (!DecideAtMemberStart(&plain)) {
        if (!ReadRaw()) return false;
        continue;
      }
      if (!error_.empty()) return false;
      if (plain) {
        // The bytes looked at are the first of the lines; from here on the
        // input is read straight into the line buffer.
        mode_ = kPlain;
        const size_t have = raw_end_ - raw_begin_;
        memcpy(buffer_.get() + end_, raw_.get() + raw_begin_, have);
        end_ += have;
        raw_.reset();
        raw_begin_ = raw_end_ = 0;
        if (have > 0) return true;
        eof_ = true;
        return false;
      }
      if (member_start_) {  // no member follows the last one
        eof_ = true;
        return false;
      }
    }
    if (raw_begin_ < raw_end_) {
      z_stream* stream = zstream_.get();
      stream->next_in = reinterpret_cast<Bytef*>(raw_.get() + raw_begin_);
      stream->avail_in = static_cast<uInt>(raw_end_ - raw_begin_);
      const size_t room = std::min<size_t>(capacity_ - end_, 1u << 30);
      stream->next_out = reinterpret_cast<Bytef*>(buffer_.get() + end_);
      stream->avail_out = static_cast<uInt>(room);
      const int code = inflate(stream, Z_NO_FLUSH);
      const size_t consumed = raw_end_ - raw_begin_ - stream->avail_in;
      raw_begin_ = raw_end_ - stream->avail_in;
      const size_t produced = room - stream->avail_out;
      end_ += produced;
      if (code == Z_STREAM_END) {
        inflateReset(stream);
        member_start_ = true;
      } else if (code != Z_OK && code != Z_BUF_ERROR) {
        error_ = std::string("gzip input: ") +
                 (stream->msg != NULL ? stream->msg : "cannot be decompressed");
        return false;
      }
      if (produced > 0) return true;
      if (member_start_) continue;
      // Without output, inflate stops only once it has taken all the input
      // there is; anything else would never end.
      if (raw_begin_ < raw_end_) {
        if (consumed > 0) continue;
        error_ = "gzip input: cannot be decompressed";
        return false;
      }
    }
    if (raw_ended_) {
      error_ = "gzip input: unexpected end of file";
      return false;
    }
    if (!ReadRaw()) return false;
  }
}

int64_t LineReader::position() const {
  if (mode_ != kGzip) return bytes_read_;
  return raw_read_ - static_cast<int64_t>(raw_end_ - raw_begin_);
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
