// The file layer's result type and its abstract file handle.
//
// Table code reads and writes every byte through a FileBase so that it does
// not depend on where a file lives. The storage kind of a path is named by an
// optional scheme prefix ("file://", "socket://"); FileBase::Open picks the
// implementation registered for that kind. Only local files are implemented
// (file::FilePosix).
#ifndef FILE_FILE_BASE_H_
#define FILE_FILE_BASE_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "util/registerer/registerer.h"

namespace file {

// Result of a file operation: a code and a detail message (possibly empty).
// A default-constructed status is OK. Statuses are plain values.
class Status {
 public:
  enum Code {
    kOk = 0,
    kIOError = 1,
    kNotFound = 2,
    kCorruption = 3,
    kUnsupported = 4,
  };

  Status() : code_(kOk) {}
  Status(Code code, const std::string& msg) : code_(code), msg_(msg) {}

  static Status OK() { return Status(); }
  static Status IOError(const std::string& msg = std::string()) {
    return Status(kIOError, msg);
  }
  static Status NotFound(const std::string& msg = std::string()) {
    return Status(kNotFound, msg);
  }
  static Status Corruption(const std::string& msg = std::string()) {
    return Status(kCorruption, msg);
  }
  static Status Unsupported(const std::string& msg = std::string()) {
    return Status(kUnsupported, msg);
  }

  bool ok() const { return code_ == kOk; }
  bool IsIOError() const { return code_ == kIOError; }
  bool IsNotFound() const { return code_ == kNotFound; }
  bool IsCorruption() const { return code_ == kCorruption; }
  bool IsUnsupported() const { return code_ == kUnsupported; }

  Code code() const { return static_cast<Code>(code_); }
  const std::string& message() const { return msg_; }

  // Two statuses are equal when both code and message are equal.
  bool operator==(const Status& other) const {
    return code_ == other.code_ && msg_ == other.msg_;
  }
  bool operator!=(const Status& other) const { return !(*this == other); }

  // "OK" for success (the message is not shown); otherwise a label for the
  // code ("IO error", "Not Found", "Corruption", "Not supported", or
  // "Unknown code(N)"), followed by " : " and the message when there is one.
  std::string ToString() const;

 private:
  int32_t code_;
  std::string msg_;
};

// Storage kind of a path, chosen by its scheme prefix.
enum FSType {
  kPosix = 0,
  kHdfs = 1,  // declared for completeness; no path is classified as it
  kSocket = 2,
  kUnknown = 3,
};

// Classifies |path| by the text before the first "://": none or "file" is
// kPosix, "socket" is kSocket, anything else kUnknown (exact, case-sensitive).
FSType GetFileType(const std::string& path);

// An open file. A handle is bound to one path for its whole life; deleting it
// closes the file. Handles are used by one thread at a time: a Seek followed
// by a Read is not atomic, so callers that share a handle serialise such
// sequences themselves.
class FileBase {
 public:
  enum Mode {
    kAppend = 0,  // create if missing; writes go to the end; readable
    kWrite = 1,   // create or truncate; readable
    kRead = 2,    // existing file, read only
    // Create if missing, or reuse an existing regular file, for a writer
    // that must not clobber another writer of the same path. A final
    // symbolic link is never followed (the open fails). The handle holds an
    // exclusive lock on the file for its whole life; when another handle
    // holds it the open fails at once and nothing is changed. The file is
    // truncated only after the lock is held and the path is seen to still
    // name the locked file. Readable.
    kWriteExclusive = 3,
  };
  enum SeekPos {
    kSeekSet = 0,
    kSeekCur = 1,
    kSeekEnd = 2,
  };
  typedef int64_t size_type;

  FileBase() {}
  FileBase(const FileBase&) = delete;
  FileBase& operator=(const FileBase&) = delete;

  // Closes whatever the implementation holds.
  virtual ~FileBase() {}

  // Writes exactly |length| bytes at the current position.
  virtual Status Write(const void* buffer, size_type length) = 0;
  // Replaces |*result| with up to |length| bytes from the current position.
  // Fewer bytes come back only at end of file, which is still success.
  virtual Status Read(size_type length, std::string* result) = 0;
  virtual Status Seek(size_type offset, SeekPos whence) = 0;
  // Pushes buffered writes to the operating system.
  virtual Status Flush() = 0;
  // The current offset, or -1 when it cannot be told.
  virtual size_type Position() const = 0;
  // True once a read has hit the end of the file.
  virtual bool Eof() const = 0;

  // Opens |path| with the implementation registered for its kind. The new
  // handle is stored in |*file_obj| even when opening fails, and the caller
  // owns (and deletes) it. A path of a kind with no implementation gives
  // kUnsupported and leaves |*file_obj| unchanged (or null when the
  // implementation's name is not registered). The path is passed on as it
  // is, scheme prefix included.
  static Status Open(const std::string& path, Mode mode, FileBase** file_obj);
  // As above, but returns the handle (owned by the caller) or null; the
  // failure status is dropped, callers log their own message.
  static FileBase* Open(const std::string& path, Mode mode);
  // As Open, but a file that cannot be opened stops the process.
  static FileBase* OpenOrDie(const std::string& path, Mode mode);

  // Path operations. Local paths go to the local implementation; other kinds
  // are unsupported (false, or kUnsupported with an empty message).
  static bool Exists(const std::string& path);
  // True only for a real directory; a symbolic link to one is not.
  static bool IsDir(const std::string& path);
  // Renames |old_path| to |new_path|, replacing an existing file there. Both
  // paths must be of the same kind.
  static Status MoveFile(const std::string& old_path,
                         const std::string& new_path);
  // Like MoveFile, but moves into |new_path| when that is a directory and
  // refuses to replace an existing file.
  static Status Move(const std::string& old_path, const std::string& new_path);
  // Creates one directory level.
  static Status CreateDir(const std::string& path);
  // Replace |*dirs| / |*files| with the full paths of the subdirectories /
  // non-directories (files, symbolic links, special files) of |dir|, in the
  // order the system lists them, never "." or "..".
  static Status GetDirsInDir(const std::string& dir,
                             std::vector<std::string>* dirs);
  static Status GetFilesInDir(const std::string& dir,
                              std::vector<std::string>* files);
  // Deletes regular files and directories under |path| (and |path| itself);
  // symbolic links and special files are left in place.
  static Status DeleteRecursively(const std::string& path);
  // Makes the directory entries in the directory holding |path| durable,
  // such as a rename to |path|.
  static Status SyncParentDir(const std::string& path);

 protected:
  // Binds a new handle to |path|.
  virtual Status OpenInternal(const std::string& path, Mode mode) = 0;
  virtual bool IsSeekable() const = 0;

  // Declared after the operations above so that their slots stay where
  // they were.
 public:
  // Pushes buffered writes to the operating system and waits until the
  // file's data are on the storage device. Unsupported in the base.
  virtual Status Sync();
  // Removes the name the handle was opened at, if that name still leads to
  // this handle's file; the handle stays open. Held under a kWriteExclusive
  // lock this removes only the file this handle wrote. Unsupported in the
  // base.
  virtual Status Remove();
  // Reads up to |length| bytes at |offset| into |buffer| and sets |*read|
  // to the count, which falls short of |length| only at the end of the
  // file (still success). Implementations that read at an offset without
  // moving the position (local files) allow calls from several threads at
  // once; the base seeks and reads, moving the position, so its callers
  // serialise calls as they would Seek and Read.
  virtual Status ReadAt(size_type offset, size_type length, char* buffer, size_type* read);
  // Pushes buffered writes to the operating system and asks it to start
  // writing the |length| bytes at |offset| to the storage device, without
  // waiting: a later Sync then has less left to wait for. A hint only;
  // nothing is promised until Sync. A caller that must know its bytes were
  // pushed calls Flush first and checks it. Unsupported in the base.
  virtual Status StartWriteBack(size_type offset, size_type length);
};

// file::FileBaseRegisterer: creates file implementations by class name
// ("FilePosix"; "FileSocket" is looked up but not implemented).
REGISTER_REGISTERER(FileBase);

}  // namespace file

#endif  // FILE_FILE_BASE_H_
