#include "file/sstable/internal/read_descriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/safe_strerror.h"

namespace file {
namespace sstable {

namespace {

// Extras held by every table of the process.
std::atomic<int> g_extras{0};

// Threads are numbered in the order they first read anything, so that
// threads that start together have consecutive numbers and so, on a table,
// slots of their own.
std::atomic<unsigned> g_next_thread{0};

unsigned ThisThreadNumber() {
  thread_local const unsigned number = g_next_thread.fetch_add(1, std::memory_order_relaxed);
  return number;
}

// A new open file description of the file |fd| refers to, or -1. The
// path the table was opened by may name another file by now; the
// descriptor's own link in /proc names the same one, and the inode check
// makes sure.
int Reopen(int fd) {
  char link[64];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  const int extra = open(link, O_RDONLY | O_CLOEXEC);
  if (extra < 0) return -1;
  struct stat own;
  struct stat other;
  if (fstat(fd, &own) != 0 || fstat(extra, &other) != 0 || own.st_dev != other.st_dev ||
      own.st_ino != other.st_ino) {
    close(extra);
    return -1;
  }
  return extra;
}

}  // namespace

ReadDescriptors::ReadDescriptors(int fd) : fd_(fd), first_reader_(kNoReader) {
  slots_[0].store(kOwn, std::memory_order_relaxed);
  for (int i = 1; i < kSlots; ++i) slots_[i].store(kUntried, std::memory_order_relaxed);
}

ReadDescriptors::~ReadDescriptors() {
  for (int i = 0; i < kSlots; ++i) {
    const int fd = slots_[i].load(std::memory_order_relaxed);
    if (fd >= 0) {
      close(fd);
      g_extras.fetch_sub(1, std::memory_order_relaxed);
    }
  }
}

int ReadDescriptors::ForThisThread() {
  const unsigned number = ThisThreadNumber();
  // The first thread to read keeps the table's own descriptor, so that a
  // table only one thread reads (an in-memory one loading, Verify) opens
  // no extra.
  unsigned first = first_reader_.load(std::memory_order_relaxed);
  if (first == number) return fd_;
  if (first == kNoReader &&
      first_reader_.compare_exchange_strong(first, number, std::memory_order_relaxed)) {
    return fd_;
  }
  const int slot = 1 + static_cast<int>(number % (kSlots - 1));
  const int fd = slots_[slot].load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  if (fd == kOwn) return fd_;
  return Open(slot);
}

int ReadDescriptors::Open(int slot) {
  int extra = -1;
  if (g_extras.fetch_add(1, std::memory_order_relaxed) < ProcessBudget()) extra = Reopen(fd_);
  if (extra < 0) g_extras.fetch_sub(1, std::memory_order_relaxed);
  int expected = kUntried;
  const int value = extra >= 0 ? extra : kOwn;
  if (!slots_[slot].compare_exchange_strong(expected, value, std::memory_order_acq_rel)) {
    // Another thread of the slot was first; its choice stands.
    if (extra >= 0) {
      close(extra);
      g_extras.fetch_sub(1, std::memory_order_relaxed);
    }
    return expected >= 0 ? expected : fd_;
  }
  return extra >= 0 ? extra : fd_;
}

Status ReadDescriptors::Read(int64_t offset, int64_t length, char* to, int64_t* got) {
  const int fd = ForThisThread();
  int64_t total = 0;
  while (total < length) {
    // One call reads at most about 1 GiB; larger reads go on in a loop.
    const size_t want = static_cast<size_t>(std::min<int64_t>(length - total, 1 << 30));
    const ssize_t n = pread(fd, to + total, want, static_cast<off_t>(offset + total));
    if (n < 0) {
      if (errno == EINTR) continue;
      *got = total;
      return Status::IOError("read failed: " + safe_strerror(errno));
    }
    if (n == 0) break;
    total += n;
  }
  *got = total;
  return Status::OK();
}

int ReadDescriptors::extras() const {
  int count = 0;
  for (int i = 0; i < kSlots; ++i) count += slots_[i].load(std::memory_order_relaxed) >= 0;
  return count;
}

int ReadDescriptors::ProcessBudget() {
  static const int budget = [] {
    // A quarter of the limit at most: the descriptors are the process's.
    struct rlimit limit;
    int64_t allowed = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      allowed = static_cast<int64_t>(limit.rlim_cur);
    }
    return static_cast<int>(std::min<int64_t>(256, allowed / 4));
  }();
  return budget;
}

int ReadDescriptors::ProcessExtras() { return g_extras.load(std::memory_order_relaxed); }

}  // namespace sstable
}  // namespace file
