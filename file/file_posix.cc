#include "file/file_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>

#include "base/logging.h"
#include "base/safe_strerror.h"
#include "util/registerer/registerer.h"

namespace base {
namespace file {

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

bool IsDir(const std::string& path) {
  // lstat alone answers both questions: a missing path fails it.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode);
}

bool CreateDir(const std::string& path, int mode) {
  return mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

}  // namespace file
}  // namespace base

namespace file {

REGISTER_CLASS(FileBase, FilePosix);

namespace {

// Reads never ask the stream for more than this at once, so a length taken
// from a damaged file costs memory only for the bytes that really exist.
const FileBase::size_type kReadChunk = 1 << 20;

// Opening for kWriteExclusive gives up after this many files were renamed
// away from the path between its open and its lock.
const int kExclusiveOpenAttempts = 8;

// "|what|: |path|: " and the system's text for |err|, so that a full disk
// says so and names the file it stopped.
Status StreamError(const char* what, const std::string& path, int err) {
  std::string message = what;
  if (!path.empty()) message += ": " + path;
  if (err != 0) message += ": " + safe_strerror(err);
  return Status::IOError(message);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string JoinLocalPath(const std::string& dir, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  std::string result = dir;
  if (result.empty() || result[result.size() - 1] != '/') result += '/';
  result += name;
  return result;
}

// The directory part of |path|, for placing a file next to it.
std::string DirectoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Copies the regular file |from| into a fresh file beside |to| and renames
// that into place, so a reader of |to| sees either the old file or the whole
// copy. Returns 0 or the errno of the first failure; on failure nothing is
// left behind and |from| is untouched.
int CopyIntoPlace(const std::string& from, const std::string& to,
                  mode_t mode) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;

  // A short name, so that a long final name cannot make it too long.
  std::string temp = JoinLocalPath(DirectoryOf(to), ".move_XXXXXX");
  int out = mkstemp(&temp[0]);
  if (out < 0) {
    int err = errno;
    close(in);
    return err;
  }

  int err = 0;
  if (fchmod(out, mode & 07777) != 0) err = errno;
  char buffer[1 << 16];
  while (err == 0) {
    ssize_t n = read(in, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
    } else if (n == 0) {
      break;
    } else if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
      err = errno;
    }
  }
  if (err == 0 && fsync(out) != 0) err = errno;
  if (close(out) != 0 && err == 0) err = errno;
  close(in);
  if (err == 0 && rename(temp.c_str(), to.c_str()) != 0) err = errno;
  if (err != 0) unlink(temp.c_str());
  return err;
}

// rename(2), falling back to copy-and-remove for a regular file when the two
// paths lie on different file systems.
Status RenamePath(const std::string& old_path, const std::string& new_path) {
  if (rename(old_path.c_str(), new_path.c_str()) == 0) return Status::OK();
  int err = errno;
  if (err != EXDEV) return Status::IOError(safe_strerror(err));

  struct stat st;
  if (lstat(old_path.c_str(), &st) != 0) {
    return Status::IOError(safe_strerror(errno));
  }
  // Directories, links and special files are not copied: the move is
  // refused with the system's cross-device text.
  if (!S_ISREG(st.st_mode)) return Status::IOError(safe_strerror(EXDEV));
  // Refuse up front when the source could not be removed afterwards, so the
  // destination is not replaced by what would only be a copy.
  if (access(DirectoryOf(old_path).c_str(), W_OK) != 0) {
    return Status::IOError(safe_strerror(errno));
  }

  err = CopyIntoPlace(old_path, new_path, st.st_mode);
  if (err != 0) return Status::IOError(safe_strerror(err));
  if (unlink(old_path.c_str()) != 0) {
    // The data is safe at |new_path|; report that the source remains.
    err = errno;
    LOG(ERROR) << "copied " << old_path << " to " << new_path
               << " but cannot remove the source";
    return Status::IOError(safe_strerror(err));
  }
  return Status::OK();
}

}  // namespace

FilePosix::FilePosix() : file_(NULL), pos_(0) {}

FilePosix::~FilePosix() {
  if (file_ != NULL) fclose(file_);
}

Status FilePosix::OpenInternal(const std::string& path, Mode mode) {
  CHECK(file_ == NULL) << "the file is already opened.";
  const char* mode_string = NULL;
  switch (mode) {
    case kAppend:
      mode_string = "a+";
      break;
    case kWrite:
      mode_string = "w+";
      break;
    case kRead:
      mode_string = "r";
      break;
    case kWriteExclusive:
      return OpenExclusive(path);
    default:
      CHECK(false) << "invalid mode type: " << static_cast<int>(mode);
      return Status::IOError("invalid mode type");
  }
  if (file_ != NULL) return Status::IOError("the file is already opened.");
  file_ = fopen(path.c_str(), mode_string);
  if (file_ == NULL) {
    return Status::IOError("path " + path + " with mode " + mode_string);
  }
  path_ = path;
  return Status::OK();
}

Status FilePosix::OpenExclusive(const std::string& path) {
  for (int attempt = 0; attempt < kExclusiveOpenAttempts; ++attempt) {
    // No O_TRUNC: the file may be another writer's until the lock says
    // otherwise.
    const int fd =
        open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      return Status::IOError("path " + path + " with exclusive write: " +
                             safe_strerror(errno));
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      close(fd);
      if (err == EWOULDBLOCK) {
        return Status::IOError(path +
                               " is locked: another writer is writing it");
      }
      return Status::IOError("cannot lock " + path + ": " + safe_strerror(err));
    }
    struct stat held;
    if (fstat(fd, &held) != 0) {
      const int err = errno;
      close(fd);
      return Status::IOError("cannot examine " + path + ": " +
                             safe_strerror(err));
    }
    if (!S_ISREG(held.st_mode)) {
      close(fd);
      return Status::IOError(path + " is not a regular file");
    }
    // The previous holder may have renamed the file away (to a final
    // name) before releasing its lock: that file is no longer ours to
    // truncate.
    struct stat named;
    if (lstat(path.c_str(), &named) != 0 || !SameFile(held, named)) {
      close(fd);
      continue;
    }
    if (ftruncate(fd, 0) != 0) {
      const int err = errno;
      close(fd);
      return Status::IOError("cannot truncate " + path + ": " +
                             safe_strerror(err));
    }
    file_ = fdopen(fd, "w+");
    if (file_ == NULL) {
      const int err = errno;
      close(fd);
      return Status::IOError("path " + path + " with exclusive write: " +
                             safe_strerror(err));
    }
    path_ = path;
    return Status::OK();
  }
  return Status::IOError(path + " keeps being replaced; not opened");
}

Status FilePosix::Write(const void* buffer, size_type length) {
  CHECK(file_ != NULL) << "the file is not opened.";
  if (length < 0) return Status::IOError("write fail");
  errno = 0;
  size_t written = fwrite(buffer, 1, static_cast<size_t>(length), file_);
  if (written != static_cast<size_t>(length)) return StreamError("write fail", path_, errno);
  return Status::OK();
}

Status FilePosix::Read(size_type length, std::string* result) {
  CHECK(file_ != NULL) << "the file is not opened.";
  result->clear();
  if (length < 0) return Status::IOError("read faile");
  // Read straight into |result|, growing it chunk by chunk rather than
  // allocating |length| bytes up front.
  size_type total = 0;
  while (total < length) {
    size_type want = std::min(kReadChunk, length - total);
    result->resize(static_cast<size_t>(total + want));
    size_t got = fread(&(*result)[static_cast<size_t>(total)], 1,
                       static_cast<size_t>(want), file_);
    total += static_cast<size_type>(got);
    if (static_cast<size_type>(got) < want) break;
  }
  result->resize(static_cast<size_t>(total));
  if (total == length || feof(file_)) return Status::OK();
  return Status::IOError("read faile");
}

Status FilePosix::Seek(size_type offset, SeekPos whence) {
  CHECK(file_ != NULL) << "the file is not opened.";
  int origin;
  switch (whence) {
    case kSeekSet:
      origin = SEEK_SET;
      break;
    case kSeekCur:
      origin = SEEK_CUR;
      break;
    case kSeekEnd:
      origin = SEEK_END;
      break;
    default:
      origin = -1;  // rejected by fseeko below
      break;
  }
  if (fseeko(file_, static_cast<off_t>(offset), origin) != 0) {
    LOG(ERROR) << "file seek error!";
    return Status::IOError("file seek error!");
  }
  return Status::OK();
}

int FilePosix::descriptor() const { return file_ != NULL ? fileno(file_) : -1; }

Status FilePosix::ReadAt(size_type offset, size_type length, char* buffer, size_type* read) {
  CHECK(file_ != NULL) << "the file is not opened.";
  *read = 0;
  if (offset < 0 || length < 0) return Status::IOError("read faile");
  const int fd = fileno(file_);
  size_type total = 0;
  while (total < length) {
    // One call reads at most about 2 GiB; larger reads go on in a loop.
    const size_t want = static_cast<size_t>(std::min<size_type>(length - total, 1 << 30));
    const ssize_t got = pread(fd, buffer + total, want, static_cast<off_t>(offset + total));
    if (got < 0) {
      if (errno == EINTR) continue;
      *read = total;
      return Status::IOError("read faile: " + safe_strerror(errno));
    }
    if (got == 0) break;  // the end of the file
    total += got;
  }
  *read = total;
  return Status::OK();
}

Status FilePosix::Flush() {
  CHECK(file_ != NULL) << "the file is not opened.";
  errno = 0;
  if (fflush(file_) != 0) return StreamError("flush fail", path_, errno);
  return Status::OK();
}

Status FilePosix::Sync() {
  CHECK(file_ != NULL) << "the file is not opened.";
  if (fflush(file_) != 0 || fsync(fileno(file_)) != 0) {
    return Status::IOError("sync fail: " + safe_strerror(errno));
  }
  return Status::OK();
}

Status FilePosix::StartWriteBack(size_type offset, size_type length) {
  CHECK(file_ != NULL) << "the file is not opened.";
  if (fflush(file_) != 0 ||
      sync_file_range(fileno(file_), offset, length, SYNC_FILE_RANGE_WRITE) != 0) {
    return Status::IOError("write back fail: " + safe_strerror(errno));
  }
  return Status::OK();
}

Status FilePosix::Remove() {
  CHECK(file_ != NULL) << "the file is not opened.";
  struct stat held;
  struct stat named;
  if (fstat(fileno(file_), &held) != 0 || lstat(path_.c_str(), &named) != 0 ||
      !SameFile(held, named)) {
    return Status::IOError(path_ + " no longer names this file; not removed");
  }
  if (unlink(path_.c_str()) != 0) {
    return Status::IOError("cannot remove " + path_ + ": " +
                           safe_strerror(errno));
  }
  return Status::OK();
}

FileBase::size_type FilePosix::Position() const {
  CHECK(file_ != NULL) << "the file is not opened.";
  return static_cast<size_type>(ftello(file_));
}

bool FilePosix::Eof() const {
  CHECK(file_ != NULL) << "the file is not opened.";
  return feof(file_) != 0;
}

bool FilePosix::IsSeekable() const { return true; }

// static
bool FilePosix::Exists(const std::string& path) {
  return base::file::Exists(path);
}

// static
bool FilePosix::IsDir(const std::string& path) {
  return base::file::IsDir(path);
}

// static
Status FilePosix::MoveFile(const std::string& old_path,
                           const std::string& new_path) {
  return RenamePath(old_path, new_path);
}

// static
Status FilePosix::Move(const std::string& old_path,
                       const std::string& new_path) {
  std::string target = new_path;
  if (Exists(new_path)) {
    if (!IsDir(new_path)) return Status::IOError("new path exists as a file");
    // The last component ignores trailing slashes: "a/" moves into "d/a",
    // where an empty component would rename "a" over "d" itself.
    std::string::size_type end = old_path.find_last_not_of('/');
    std::string last;
    if (end != std::string::npos) {
      std::string::size_type slash = old_path.rfind('/', end);
      std::string::size_type begin = slash == std::string::npos ? 0 : slash + 1;
      last = old_path.substr(begin, end + 1 - begin);
    }
    target = new_path + "/" + last;
  }
  return RenamePath(old_path, target);
}

// static
Status FilePosix::CreateDir(const std::string& path) {
  if (!base::file::CreateDir(path, 0755)) return Status::IOError(path);
  return Status::OK();
}

namespace {

// Lists |dir| without "." and "..", keeping the full paths for which |keep|
// holds.
template <typename Keep>
Status ListDir(const std::string& dir, Keep keep,
               std::vector<std::string>* out) {
  DIR* d = opendir(dir.c_str());
  if (d == NULL) return Status::IOError("cannot open directory: " + dir);
  std::vector<std::string> kept;
  while (struct dirent* entry = readdir(d)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = JoinLocalPath(dir, name);
    if (keep(path)) kept.push_back(path);
  }
  closedir(d);
  out->swap(kept);
  return Status::OK();
}

bool NotDir(const std::string& path) { return !base::file::IsDir(path); }

}  // namespace

// static
Status FilePosix::GetFilesInDir(const std::string& dir,
                                std::vector<std::string>* files) {
  return ListDir(dir, NotDir, files);
}

// static
Status FilePosix::GetDirsInDir(const std::string& dir,
                               std::vector<std::string>* dirs) {
  return ListDir(dir, base::file::IsDir, dirs);
}

// static
Status FilePosix::DeleteRecursively(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Status::IOError(path);
  Status result;
  if (S_ISDIR(st.st_mode)) {
    DIR* d = opendir(path.c_str());
    if (d != NULL) {
      while (struct dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        Status child = DeleteRecursively(path + "/" + name);
        if (!child.ok()) result = child;
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else if (S_ISREG(st.st_mode)) {
    unlink(path.c_str());
  }
  return result;
}

// static
Status FilePosix::SyncParentDir(const std::string& path) {
  const std::string dir = DirectoryOf(path);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return Status::IOError("cannot open " + dir + ": " + safe_strerror(errno));
  }
  Status status;
  if (fsync(fd) != 0) {
    status =
        Status::IOError("cannot sync " + dir + ": " + safe_strerror(errno));
  }
  close(fd);
  return status;
}

// static
std::string FilePosix::JoinPath(const std::string& dir,
                                const std::string& name) {
  return JoinLocalPath(dir, name);
}

}  // namespace file
