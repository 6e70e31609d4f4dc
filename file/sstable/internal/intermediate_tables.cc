#include "file/sstable/internal/intermediate_tables.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <vector>

#include "base/logging.h"
#include "base/mutex.h"
#include "base/safe_strerror.h"

namespace file {
namespace sstable {

namespace {

// Digits of the UTC time in an intermediate name: YYYYMMDDhhmmssmmm.
const size_t kTimeDigits = 17;
// The largest pid Linux hands out (pid_max cannot exceed 2^22).
const int64_t kMaxPid = int64_t(1) << 22;
const char kOwnerMark[] = ".owner.";

// The directory of |prefix| and the start of the names in it.
void SplitPrefix(const std::string& prefix, std::string* dir, std::string* name) {
  const std::string::size_type slash = prefix.rfind('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *name = prefix;
  } else {
    *dir = slash == 0 ? "/" : prefix.substr(0, slash);
    *name = prefix.substr(slash + 1);
  }
}

bool AllDigits(const std::string& s, size_t begin, size_t end) {
  if (begin >= end) return false;
  for (size_t i = begin; i < end; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

int64_t Number(const std::string& s, size_t begin, size_t end) {
  int64_t n = 0;
  for (size_t i = begin; i < end; ++i) n = n * 10 + (s[i] - '0');
  return n;
}

// The pid of an owner file of this user, given its name after the prefix,
// or -1.
int64_t OwnerFilePid(const std::string& rest, uid_t uid) {
  const size_t mark = sizeof(kOwnerMark) - 1;
  if (rest.compare(0, mark, kOwnerMark) != 0) return -1;
  const std::string::size_type dot = rest.find('.', mark);
  if (dot == std::string::npos || !AllDigits(rest, mark, dot) ||
      !AllDigits(rest, dot + 1, rest.size()) || rest.size() - dot > 11 || dot - mark > 10) {
    return -1;
  }
  if (Number(rest, mark, dot) != static_cast<int64_t>(uid)) return -1;
  const int64_t pid = Number(rest, dot + 1, rest.size());
  return pid > 0 && pid <= kMaxPid ? pid : -1;
}

bool SameFile(int fd, const std::string& path) {
  struct stat held;
  struct stat named;
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

bool ProcessRuns(int64_t pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// Takes the shared owner lock on |path|, creating the file. -1 after a
// WARNING record when it cannot.
int TakeOwnerLock(const std::string& path) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      LOG(WARNING) << "cannot create the owner file " << path
                   << " of intermediate tables: " << safe_strerror(errno)
                   << "; they are kept only while a process of this pid runs";
      return -1;
    }
    // Waits only while a sweep holds the file exclusively.
    if (flock(fd, LOCK_SH) != 0) {
      LOG(WARNING) << "cannot lock the owner file " << path << ": " << safe_strerror(errno);
      close(fd);
      return -1;
    }
    // A sweep may have removed the file between the open and the lock; a
    // lock on a removed file protects nothing.
    if (SameFile(fd, path)) return fd;
    close(fd);
  }
  LOG(WARNING) << "the owner file " << path << " keeps being replaced; not holding it";
  return -1;
}

struct Owner {
  pid_t pid = 0;
  int fd = -1;
  int holders = 0;
  std::string path;
};

base::Mutex& OwnersMutex() {
  static base::Mutex* mu = new base::Mutex;
  return *mu;
}

// By prefix: this process's ownership of the intermediates under it.
std::map<std::string, Owner>& Owners() {
  static std::map<std::string, Owner>* owners = new std::map<std::string, Owner>;
  return *owners;
}

}  // namespace

int64_t IntermediateOwnerPid(const std::string& rest) {
  const std::string::size_type underscore = rest.rfind('_');
  if (underscore == std::string::npos || underscore == 0) return -1;
  const size_t digits = rest.size() - underscore - 1;
  // At least five digits of pid; at most seven, since pids stay below 2^22.
  if (digits < kTimeDigits + 5 || digits > kTimeDigits + 7 ||
      !AllDigits(rest, underscore + 1, rest.size())) {
    return -1;
  }
  const size_t t = underscore + 1;
  const int64_t month = Number(rest, t + 4, t + 6);
  const int64_t day = Number(rest, t + 6, t + 8);
  const int64_t hour = Number(rest, t + 8, t + 10);
  const int64_t minute = Number(rest, t + 10, t + 12);
  const int64_t second = Number(rest, t + 12, t + 14);
  if (Number(rest, t, t + 4) < 1970 || month < 1 || month > 12 || day < 1 || day > 31 ||
      hour > 23 || minute > 59 || second > 60) {
    return -1;
  }
  const int64_t pid = Number(rest, t + kTimeDigits, rest.size());
  return pid > 0 && pid <= kMaxPid ? pid : -1;
}

std::string IntermediateOwnerFile(const std::string& prefix, uid_t uid, pid_t pid) {
  return prefix + kOwnerMark + std::to_string(static_cast<uint64_t>(uid)) + "." +
         std::to_string(static_cast<int64_t>(pid));
}

int RemoveStaleIntermediates(const std::string& prefix) {
  std::string dir;
  std::string start;
  SplitPrefix(prefix, &dir, &start);
  const uid_t uid = geteuid();
  const pid_t self = getpid();

  // Tables by owner pid; a pid with only an owner file has no entry's
  // tables but its file still goes when stale.
  std::map<int64_t, std::vector<std::string> > tables;
  DIR* d = opendir(dir.c_str());
  if (d == NULL) return 0;  // nothing was ever written there
  while (struct dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (name.compare(0, start.size(), start) != 0) continue;
    const std::string rest = name.substr(start.size());
    const std::string path = dir == "/" ? "/" + name : dir + "/" + name;
    int64_t pid = OwnerFilePid(rest, uid);
    if (pid > 0) {
      tables[pid];
      continue;
    }
    pid = IntermediateOwnerPid(rest);
    if (pid <= 0) continue;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid) continue;
    tables[pid].push_back(path);
  }
  closedir(d);

  int removed = 0;
  for (const auto& owned : tables) {
    const pid_t pid = static_cast<pid_t>(owned.first);
    if (pid == self) continue;
    const std::string owner_file = IntermediateOwnerFile(prefix, uid, pid);
    int fd = -1;
    bool stale = false;
    for (int attempt = 0; attempt < 4; ++attempt) {
      fd = open(owner_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        // No owner file: tables of a build that took no owner lock. Any
        // process of the pid might be it.
        stale = errno == ENOENT && !ProcessRuns(pid);
        break;
      }
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) break;  // its owner lives
      if (SameFile(fd, owner_file)) {
        stale = true;
        break;
      }
      // Replaced since the open: look again at the file now there.
      close(fd);
      fd = -1;
    }
    if (stale) {
      for (const std::string& path : owned.second) {
        if (unlink(path.c_str()) == 0) {
          ++removed;
        } else if (errno != ENOENT) {
          LOG(WARNING) << "cannot remove the stale intermediate table " << path << ": "
                       << safe_strerror(errno);
        }
      }
      // Removed while locked, so no new owner of the pid can be using it.
      if (fd >= 0) unlink(owner_file.c_str());
    }
    if (fd >= 0) close(fd);
  }
  if (removed > 0) {
    LOG(WARNING) << "removed " << removed << " intermediate tables under " << prefix
                 << " left by builds whose process is gone";
  }
  return removed;
}

IntermediateOwnership::IntermediateOwnership(const std::string& prefix)
    : prefix_(prefix), pid_(getpid()) {
  base::MutexLock lock(OwnersMutex());
  Owner& owner = Owners()[prefix_];
  if (owner.holders > 0 && owner.pid == pid_) {
    ++owner.holders;
    return;
  }
  // Nothing held yet, or what a parent process held before a fork: the
  // inherited descriptor keeps the parent's lock alive in the parent only.
  if (owner.holders > 0 && owner.fd >= 0) close(owner.fd);
  RemoveStaleIntermediates(prefix_);
  owner.pid = pid_;
  owner.holders = 1;
  owner.path = IntermediateOwnerFile(prefix_, geteuid(), pid_);
  owner.fd = TakeOwnerLock(owner.path);
}

IntermediateOwnership::~IntermediateOwnership() {
  base::MutexLock lock(OwnersMutex());
  std::map<std::string, Owner>::iterator it = Owners().find(prefix_);
  if (it == Owners().end() || it->second.pid != pid_ || getpid() != pid_) return;
  Owner& owner = it->second;
  if (--owner.holders > 0) return;
  if (owner.fd >= 0) {
    // Removed only when no other owner of this uid and pid (another pid
    // namespace) shares it.
    if (flock(owner.fd, LOCK_EX | LOCK_NB) == 0 && SameFile(owner.fd, owner.path)) {
      unlink(owner.path.c_str());
    }
    close(owner.fd);
  }
  Owners().erase(it);
}

}  // namespace sstable
}  // namespace file
