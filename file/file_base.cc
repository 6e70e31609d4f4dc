/*
 * Sorts paths by scheme prefix and sends each request to the code for that storage kind. Opening
 * creates a handle by its registered class name and then calls its OpenInternal, so this code
 * needs no constructor of an implementation. The path operations have no handle to dispatch on:
 * they test the kind and call FilePosix statics directly, with the path unchanged. The virtual
 * methods at the end are fallbacks for handles that don't override them.
 */
#include "file/file_base.h"

#include <stdio.h>
#include <string.h>

#include "base/logging.h"
#include "file/file_posix.h"

namespace file {

std::string Status::ToString() const {
  if (code_ == kOk) return "OK";
  std::string result;
  switch (code_) {
    case kIOError:
      result = "IO error";
      break;
    case kNotFound:
      result = "Not Found";
      break;
    case kCorruption:
      result = "Corruption";
      break;
    case kUnsupported:
      result = "Not supported";
      break;
    // code_ is a plain int32_t, so a value outside the enum can get here. The longest text,
    // "Unknown code(-2147483648)", takes 25 characters and fits the buffer.
    default: {
      char buf[40];
      snprintf(buf, sizeof(buf), "Unknown code(%d)", static_cast<int>(code_));
      result = buf;
      break;
    }
  }
  if (!msg_.empty()) {
    result.append(" : ");
    result.append(msg_);
  }
  return result;
}

FSType GetFileType(const std::string& path) {
  std::string::size_type pos = path.find("://");
  if (pos == std::string::npos) return kPosix;
  std::string scheme = path.substr(0, pos);
  if (scheme == "file") return kPosix;
  if (scheme == "socket") return kSocket;
  return kUnknown;
}

// static
Status FileBase::Open(const std::string& path, Mode mode,
                      FileBase** file_obj) {
  switch (GetFileType(path)) {
    case kPosix:
      *file_obj = FileBaseRegisterer::GetInstanceByName("FilePosix");
      break;
    case kSocket:
      *file_obj = FileBaseRegisterer::GetInstanceByName("FileSocket");
      break;
    default:
      // Returns before |*file_obj| is assigned, so a caller that deletes the handle on failure
      // must have set it to NULL beforehand.
      return Status::Unsupported(path);
  }
  if (*file_obj == NULL) {
    return Status::Unsupported("not found implement for path: " + path);
  }
  return (*file_obj)->OpenInternal(path, mode);
}

// static
FileBase* FileBase::Open(const std::string& path, Mode mode) {
  FileBase* file_obj = NULL;
  Status status = Open(path, mode, &file_obj);
  if (!status.ok()) {
    // A failed open may still have left a handle here, which this overload owns because its caller
    // only sees NULL. Deleting NULL is harmless when none was created.
    delete file_obj;
    return NULL;
  }
  return file_obj;
}

// static
FileBase* FileBase::OpenOrDie(const std::string& path, Mode mode) {
  FileBase* file_obj = Open(path, mode);
  CHECK(file_obj);
  return file_obj;
}

// static
bool FileBase::Exists(const std::string& path) {
  if (GetFileType(path) != kPosix) return false;
  return FilePosix::Exists(path);
}

// static
bool FileBase::IsDir(const std::string& path) {
  if (GetFileType(path) != kPosix) return false;
  return FilePosix::IsDir(path);
}

namespace {

// Both paths must be of one kind, and only local paths can be moved.
Status CheckMovable(const std::string& old_path, const std::string& new_path) {
  FSType old_type = GetFileType(old_path);
  if (old_type != GetFileType(new_path)) {
    return Status::Unsupported(
        "the type old path and new path should be the same");
  }
  // Two kUnknown or two kSocket paths pass the equality test above, so the kind itself still has
  // to be checked.
  if (old_type != kPosix) return Status::Unsupported("");
  return Status::OK();
}

}  // namespace

// static
Status FileBase::MoveFile(const std::string& old_path,
                          const std::string& new_path) {
  Status status = CheckMovable(old_path, new_path);
  if (!status.ok()) return status;
  return FilePosix::MoveFile(old_path, new_path);
}

// static
Status FileBase::Move(const std::string& old_path,
                      const std::string& new_path) {
  Status status = CheckMovable(old_path, new_path);
  if (!status.ok()) return status;
  return FilePosix::Move(old_path, new_path);
}

// static
Status FileBase::CreateDir(const std::string& path) {
  if (GetFileType(path) != kPosix) return Status::Unsupported("");
  return FilePosix::CreateDir(path);
}

// static
Status FileBase::GetDirsInDir(const std::string& dir,
                              std::vector<std::string>* dirs) {
  if (GetFileType(dir) != kPosix) return Status::Unsupported("");
  return FilePosix::GetDirsInDir(dir, dirs);
}

// static
Status FileBase::GetFilesInDir(const std::string& dir,
                               std::vector<std::string>* files) {
  if (GetFileType(dir) != kPosix) return Status::Unsupported("");
  return FilePosix::GetFilesInDir(dir, files);
}

// static
Status FileBase::DeleteRecursively(const std::string& path) {
  if (GetFileType(path) != kPosix) return Status::Unsupported("");
  return FilePosix::DeleteRecursively(path);
}

// static
Status FileBase::SyncParentDir(const std::string& path) {
  if (GetFileType(path) != kPosix) return Status::Unsupported("");
  return FilePosix::SyncParentDir(path);
}

Status FileBase::Sync() { return Status::Unsupported("sync"); }

Status FileBase::Remove() { return Status::Unsupported("remove"); }

Status FileBase::StartWriteBack(size_type, size_type) {
  return Status::Unsupported("write back");
}

Status FileBase::ReadAt(size_type offset, size_type length, char* buffer, size_type* read) {
  *read = 0;
  // The read below runs only if this seek succeeded; otherwise it would return bytes from the
  // wrong offset.
  Status status = Seek(offset, kSeekSet);
  std::string bytes;
  if (status.ok()) status = Read(length, &bytes);
  // Bytes that came with a failed read are dropped: |buffer| stays untouched and the count stays
  // 0.
  if (!status.ok()) return status;
  // Read never returns more than asked for; a handle that did is not trusted.
  if (static_cast<size_type>(bytes.size()) > length) return Status::IOError("read faile");
  // At end of file |bytes| is empty and the copy is skipped, since memcpy requires valid pointers
  // even for zero bytes.
  if (!bytes.empty()) memcpy(buffer, bytes.data(), bytes.size());
  *read = static_cast<size_type>(bytes.size());
  return status;
}

}  // namespace file
