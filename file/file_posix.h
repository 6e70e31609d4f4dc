// Local files: a FileBase over a buffered stdio stream, and the path
// operations for local paths.
//
// Registered in the object registry under base "FileBase" and class
// "FilePosix"; FileBase::Open creates one for every local path, and the
// class-level operations of FileBase forward local paths here. Paths are used
// as given: no scheme stripping, no normalisation.
//
// Thread safety: a handle is used by one thread at a time. The class-level
// operations keep no state and may run concurrently on different paths.
#ifndef FILE_FILE_POSIX_H_
#define FILE_FILE_POSIX_H_

#include <stdio.h>

#include <string>
#include <vector>

#include "file/file_base.h"

namespace base {
namespace file {

// Whether |path| exists (symbolic links followed).
bool Exists(const std::string& path);
// Whether |path| exists and is itself a directory; a symbolic link to a
// directory is not.
bool IsDir(const std::string& path);
// Creates one directory level with permission bits |mode|; true on success.
bool CreateDir(const std::string& path, int mode);

}  // namespace file
}  // namespace base

namespace file {

class FilePosix : public FileBase {
 public:
  FilePosix();
  // Closes the stream; a failure to close is not reported.
  ~FilePosix() override;

  // A short write is an IOError "write fail: " + the path + ": " + the
  // system's error text (for example "No space left on device"); a negative
  // length is "write fail" alone. The stream buffers, so a full disk may
  // only show at a later Write, Flush or Sync.
  Status Write(const void* buffer, size_type length) override;
  // A read that stops short of |length| is an IOError "read faile" unless
  // the stream reached the end of the file.
  Status Read(size_type length, std::string* result) override;
  // A failed seek leaves the position unchanged and logs at ERROR.
  Status Seek(size_type offset, SeekPos whence) override;
  // A failure is an IOError "flush fail: " + the path + ": " + the
  // system's error text.
  Status Flush() override;
  size_type Position() const override;
  bool Eof() const override;

  static bool Exists(const std::string& path);
  static bool IsDir(const std::string& path);
  // rename(2), replacing an existing file at |new_path|. When the two paths
  // lie on different file systems, a regular file is copied into a new file
  // beside |new_path|, renamed into place and the source removed; on any
  // failure the partial copy is removed and the source stays. Failures are
  // IOError with the system's error text.
  static Status MoveFile(const std::string& old_path,
                         const std::string& new_path);
  // As MoveFile, but into |new_path| when that is a directory (keeping the
  // last component of |old_path|); an existing non-directory at |new_path| is
  // an IOError "new path exists as a file".
  static Status Move(const std::string& old_path, const std::string& new_path);
  // One directory level, mode 0755; failure (the directory exists, the parent
  // is missing) is an IOError with the path as message.
  static Status CreateDir(const std::string& path);
  static Status GetFilesInDir(const std::string& dir,
                              std::vector<std::string>* files);
  static Status GetDirsInDir(const std::string& dir,
                             std::vector<std::string>* dirs);
  // Removes regular files and directories below and at |path|; symbolic
  // links and special files stay, and so does a directory that therefore is
  // not empty (silently). A path that cannot be examined is an IOError with
  // that path; the last such failure is returned.
  static Status DeleteRecursively(const std::string& path);
  // fsync of the directory holding |path| ("." for a bare name); failures
  // are IOError with the system's error text.
  static Status SyncParentDir(const std::string& path);

  // fflush, then fsync: "sync fail: " and the system's error text on
  // failure.
  Status Sync() override;
  // Unlinks the path given at open when it still names this handle's file
  // (same device and inode, examined without following a link); otherwise
  // an IOError and nothing is removed.
  Status Remove() override;
  // pread(2): the stream's position and buffer are left alone, so any
  // number of threads may read at once. A failure is an IOError with the
  // system's error text.
  Status ReadAt(size_type offset, size_type length, char* buffer, size_type* read) override;
  // fflush, then sync_file_range(2) with SYNC_FILE_RANGE_WRITE; an IOError
  // with the system's error text on failure.
  Status StartWriteBack(size_type offset, size_type length) override;
  // The open file's descriptor (owned by this handle), or -1 when closed.
  int descriptor() const;

 protected:
  // kWriteExclusive: open(2) with O_CREAT | O_NOFOLLOW and without O_TRUNC,
  // then flock(LOCK_EX | LOCK_NB). A lock held elsewhere is an IOError
  // naming the path and saying it is locked. A file that was renamed away
  // from the path before the lock was taken is released and the path is
  // opened again, a few times at most.
  Status OpenInternal(const std::string& path, Mode mode) override;
  bool IsSeekable() const override;

  // |name| when it is absolute, else |dir| + "/" + |name| (no doubled "/").
  static std::string JoinPath(const std::string& dir, const std::string& name);

 private:
  // Opens |path| for kWriteExclusive.
  Status OpenExclusive(const std::string& path);

  FILE* file_;
  [[maybe_unused]] size_type pos_;  // kept for layout; the stream holds the position
  std::string path_;  // as given at open, for Remove
};

}  // namespace file

#endif  // FILE_FILE_POSIX_H_
