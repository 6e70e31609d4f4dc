#include "file/file.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "base/logging.h"
#include "base/string_util.h"
#include "base/time.h"
#include "file/file_base.h"
#include "file/file_posix.h"

namespace file {

namespace {

// Path joining is the local-file layer's rule; this exposes it without a
// second copy.
class LocalPathJoiner : public FilePosix {
 public:
  using FilePosix::JoinPath;
};

const FileBase::size_type kReadChunk = 4096;

// Writes |contents| to |name| opened with |mode| (kWrite or kAppend).
bool WriteWithMode(const std::string& contents, const std::string& name, FileBase::Mode mode,
                   const char* mode_name) {
  FileBase* file = NULL;
  Status status = FileBase::Open(name, mode, &file);
  if (file == NULL || !status.ok()) {
    LOG(ERROR) << "FileBase::Open(\"" << name << "\", \"" << mode_name
               << "\"): " << status.ToString();
    delete file;
    return false;
  }
  status = file->Write(contents.data(), static_cast<FileBase::size_type>(contents.size()));
  if (!status.ok()) {
    LOG(ERROR) << "FileBase::Write(\"" << name << "\"): " << status.ToString();
  } else {
    // Deleting the handle flushes too, but cannot report a failure; a full
    // disk must not pass for a successful write.
    status = file->Flush();
    if (!status.ok()) LOG(ERROR) << "FileBase::Flush(\"" << name << "\"): " << status.ToString();
  }
  delete file;
  return status.ok();
}

// Position of the dot that starts the extension of |base| (a base name), or
// npos.
std::string::size_type ExtensionSeparatorPosition(const std::string& base) {
  if (base == "." || base == "..") return std::string::npos;
  const std::string::size_type last_dot = base.rfind('.');
  if (last_dot == std::string::npos) return std::string::npos;
  if (last_dot == 0) return 0;  // ".profile" is all extension

  // Compressed archives keep their inner extension: "a.tar.gz".
  static const char* const kDoubleExtensionSuffixes[] = {"gz", "z", "bz2"};
  const std::string suffix = base.substr(last_dot + 1);
  for (const char* known : kDoubleExtensionSuffixes) {
    if (!base::LowerCaseEqualsASCII(suffix, known)) continue;
    const std::string::size_type penultimate_dot = base.rfind('.', last_dot - 1);
    const std::string::size_type last_separator = base.find_last_of('/', last_dot - 1);
    if (penultimate_dot != std::string::npos &&
        (last_separator == std::string::npos || penultimate_dot > last_separator) &&
        last_dot - penultimate_dot >= 2 && last_dot - penultimate_dot <= 5) {
      return penultimate_dot;
    }
    break;
  }
  return last_dot;
}

}  // namespace

bool File::Exists(const std::string& path) { return FileBase::Exists(path); }

bool File::IsDir(const std::string& path) { return FileBase::IsDir(path); }

bool File::ReadFileToString(const std::string& name, std::string* output) {
  FileBase* file = NULL;
  Status status = FileBase::Open(name, FileBase::kRead, &file);
  if (file == NULL || !status.ok()) {
    LOG(ERROR) << "FileBase::Open(\"" << name << "\", \"FileBase::kRead\"): " << status.ToString();
    delete file;
    return false;
  }
  std::string chunk;
  while (status.ok() && !file->Eof()) {
    status = file->Read(kReadChunk, &chunk);
    // Whatever was read counts, even when the read then failed.
    output->append(chunk);
  }
  delete file;
  return status.ok();
}

void File::ReadFileToStringOrDie(const std::string& name, std::string* output) {
  CHECK(ReadFileToString(name, output)) << "Could not read: " << name;
}

bool File::WriteStringToFile(const std::string& contents, const std::string& name) {
  return WriteWithMode(contents, name, FileBase::kWrite, "FileBase::kWrite");
}

void File::WriteStringToFileOrDie(const std::string& contents, const std::string& name) {
  CHECK(WriteStringToFile(contents, name));
}

bool File::AppendStringToFile(const std::string& contents, const std::string& name) {
  return WriteWithMode(contents, name, FileBase::kAppend, "FileBase::kAppend");
}

void File::AppendStringToFileOrDie(const std::string& contents, const std::string& name) {
  CHECK(AppendStringToFile(contents, name));
}

bool File::CreateDir(const std::string& name, int mode) {
  return mkdir(name.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool File::RecursivelyCreateDir(const std::string& path, int mode) {
  if (CreateDir(path, mode)) return true;
  if (Exists(path)) return false;
  const std::string::size_type last_slash = path.rfind('/');
  if (last_slash == std::string::npos) return false;
  return RecursivelyCreateDir(path.substr(0, last_slash), mode) && CreateDir(path, mode);
}

void File::DeleteRecursively(const std::string& path) { FileBase::DeleteRecursively(path); }

std::string File::JoinPath(const std::string& dirname, const std::string& basename) {
  return LocalPathJoiner::JoinPath(dirname, basename);
}

bool File::GetFilesInDir(const std::string& dir, std::vector<std::string>* files) {
  return FileBase::GetFilesInDir(dir, files).ok();
}

bool File::GetDirsInDir(const std::string& dir, std::vector<std::string>* dirs) {
  return FileBase::GetDirsInDir(dir, dirs).ok();
}

void File::GetFilesInDirOrDie(const std::string& dir, std::vector<std::string>* files) {
  CHECK(GetFilesInDir(dir, files));
}

void File::GetFilesInDirRecursively(const std::string& dir, std::vector<std::string>* paths) {
  CHECK(File::Exists(dir));
  std::vector<std::string> files;
  if (GetFilesInDir(dir, &files)) paths->insert(paths->end(), files.begin(), files.end());
  std::vector<std::string> dirs;
  if (GetDirsInDir(dir, &dirs)) {
    for (size_t i = 0; i < dirs.size(); ++i) GetFilesInDirRecursively(dirs[i], paths);
  }
}

std::string File::MakeTempFile(const std::string& basename) {
  // Names differ only by the millisecond, so a burst of calls may find the
  // same existing name; after nine tries, wait for the clock to move on.
  const int kAttemptsBeforeWaiting = 9;
  const int pid = static_cast<int>(getpid());
  for (int attempt = 0;; ++attempt) {
    if (attempt >= kAttemptsBeforeWaiting) base::MilliSleep(1);
    base::Time::Exploded e;
    base::Time::Now().UTCExplode(&e);
    const std::string name =
        base::StringPrintf("%s_%04d%02d%02d%02d%02d%02d%03d%05d", basename.c_str(), e.year, e.month,
                           e.day_of_month, e.hour, e.minute, e.second, e.millisecond, pid);
    // lstat: a dangling symbolic link is an existing name too, and handing
    // it out would let a later create write wherever the link points.
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) return name;
  }
}

std::string File::BaseName(const std::string& path) {
  std::string result = path;
  // "//" may name a root of its own and is kept; other trailing separators
  // go, down to a lone "/".
  if (result != "//") {
    while (result.size() > 1 && result[result.size() - 1] == '/') result.resize(result.size() - 1);
  }
  const std::string::size_type last_slash = result.rfind('/');
  if (last_slash != std::string::npos && last_slash != result.size() - 1) {
    result.erase(0, last_slash + 1);
  }
  return result;
}

std::string File::DirName(const std::string& path) {
  const std::string::size_type last_slash = path.rfind('/');
  if (last_slash == std::string::npos) return std::string();
  return path.substr(0, last_slash);
}

bool File::FileSize(const std::string& name, size_t* size) {
  if (!Exists(name) || IsDir(name)) return false;
  struct stat st;
  if (stat(name.c_str(), &st) != 0) {
    LOG(ERROR) << "cannot stat file: " << name;
    return false;
  }
  *size = static_cast<size_t>(st.st_size);
  return true;
}

std::string File::GetExtension(const std::string& path) {
  const std::string base = BaseName(path);
  const std::string::size_type pos = ExtensionSeparatorPosition(base);
  return pos == std::string::npos ? std::string() : base.substr(pos);
}

}  // namespace file
