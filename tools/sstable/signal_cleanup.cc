#include "tools/sstable/signal_cleanup.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "base/logging.h"

namespace sstable_tool {

void RunSignalCleanup(int signal_number);

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
const int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// The handler looks for a held file among the descriptors below this, one
// fstat each: far more than a build keeps open.
const int kMaxDescriptors = 1 << 16;

std::atomic<const SignalCleanup*> armed_cleanup(nullptr);
struct sigaction previous_actions[kSignalCount];

void SignalSet(sigset_t* set) {
  sigemptyset(set);
  for (int i = 0; i < kSignalCount; ++i) sigaddset(set, kSignals[i]);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether one of this process's descriptors below |limit| is open on the
// file |path| names.
bool HeldOpen(const char* path, int limit) {
  struct stat named;
  if (lstat(path, &named) != 0) return false;
  for (int fd = 0; fd < limit; ++fd) {
    struct stat open_file;
    if (fstat(fd, &open_file) == 0 && SameFile(named, open_file)) return true;
  }
  return false;
}

// Whether |path| names a file other than |before| (a file that stood there
// at Arm, or none when |before_exists| is false). A file renamed over the
// old one was created while the old one still held its inode number, so
// the two never share it.
bool Replaced(const char* path, bool before_exists, const struct stat& before) {
  struct stat named;
  if (lstat(path, &named) != 0) return false;
  return !before_exists || !SameFile(named, before);
}

}  // namespace

// Only async-signal-safe calls from here on: the process may be anywhere,
// inside malloc or stdio included.
void RunSignalCleanup(int signal_number) {
  const SignalCleanup* cleanup = armed_cleanup.load(std::memory_order_acquire);
  if (cleanup != nullptr) {
    for (const std::string& path : cleanup->created_) unlink(path.c_str());
    for (const std::string& path : cleanup->held_) {
      if (HeldOpen(path.c_str(), cleanup->descriptor_limit_)) unlink(path.c_str());
    }
    for (size_t i = 0; i < cleanup->new_.size(); ++i) {
      const SignalCleanup::NewFile& file = cleanup->new_[i];
      if (Replaced(file.path.c_str(), file.existed, file.before)) unlink(file.path.c_str());
    }
    const char* text = cleanup->message_.data();
    size_t left = cleanup->message_.size();
    while (left > 0) {
      const ssize_t n = write(STDERR_FILENO, text, left);
      if (n <= 0) break;
      text += n;
      left -= static_cast<size_t>(n);
    }
  }
  // Ended by the signal itself, so that the parent sees how the process
  // ended.
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, NULL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  raise(signal_number);
  sigprocmask(SIG_UNBLOCK, &set, NULL);
  _exit(128 + signal_number);
}

SignalCleanup::SignalCleanup() : descriptor_limit_(0), armed_(false) {}

SignalCleanup::~SignalCleanup() { Disarm(); }

void SignalCleanup::AddCreatedFile(const std::string& path) {
  CHECK(!armed_);
  created_.push_back(path);
}

void SignalCleanup::AddHeldFile(const std::string& path) {
  CHECK(!armed_);
  held_.push_back(path);
}

void SignalCleanup::AddNewFile(const std::string& path) {
  CHECK(!armed_);
  NewFile file;
  file.path = path;
  file.existed = false;
  new_.push_back(file);
}

void SignalCleanup::SetMessage(const std::string& message) {
  CHECK(!armed_);
  message_ = message;
}

void SignalCleanup::Arm() {
  CHECK(!armed_);
  CHECK(armed_cleanup.load() == nullptr) << "one SignalCleanup armed at a time";
  const long open_max = sysconf(_SC_OPEN_MAX);
  descriptor_limit_ = open_max > 0 ? static_cast<int>(std::min<long>(open_max, kMaxDescriptors))
                                   : kMaxDescriptors;
  for (size_t i = 0; i < new_.size(); ++i) {
    new_[i].existed = lstat(new_[i].path.c_str(), &new_[i].before) == 0;
  }
  armed_ = true;
  armed_cleanup.store(this, std::memory_order_release);
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = &RunSignalCleanup;
  // One clean-up at a time: the other signals wait while it runs.
  SignalSet(&action.sa_mask);
  action.sa_flags = 0;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &previous_actions[i]);
}

void SignalCleanup::Disarm() {
  if (!armed_) return;
  // The old actions go back while the signals wait, so none finds the
  // lists half gone.
  SignalBlock block;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &previous_actions[i], NULL);
  armed_cleanup.store(nullptr, std::memory_order_release);
  armed_ = false;
}

SignalBlock::SignalBlock() : released_(false) {
  sigset_t set;
  SignalSet(&set);
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

SignalBlock::~SignalBlock() { Release(); }

void SignalBlock::Release() {
  if (released_) return;
  released_ = true;
  sigprocmask(SIG_SETMASK, &saved_, NULL);
}

}  // namespace sstable_tool
