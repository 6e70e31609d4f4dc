// Everyday file tasks on top of the file handles of file/file_base: whole-file
// reads and writes, directory creation and listing, recursive deletion, path
// joining and splitting, fresh temporary names, sizes and extensions.
//
// Failure: functions return false (after an ERROR log line where it helps);
// the OrDie variants turn false into a fatal check. Nothing else stops the
// process.
//
// Thread safety: the functions keep no state; they may run concurrently on
// different paths.
#ifndef FILE_FILE_H_
#define FILE_FILE_H_

#include <stddef.h>

#include <string>
#include <vector>

namespace file {

// Class-level functions only; not instantiable.
class File {
 public:
  File() = delete;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static bool Exists(const std::string& path);
  // True only for a real directory (a symbolic link to one is not).
  static bool IsDir(const std::string& path);

  // Appends the bytes of file |name| to |*output| (which is not cleared).
  static bool ReadFileToString(const std::string& name, std::string* output);
  static void ReadFileToStringOrDie(const std::string& name, std::string* output);

  // Creates or truncates |name| and writes |contents| (note the order:
  // contents first). True only when the bytes reached the operating system.
  static bool WriteStringToFile(const std::string& contents, const std::string& name);
  static void WriteStringToFileOrDie(const std::string& contents, const std::string& name);
  // The same, writing at the end of an existing file.
  static bool AppendStringToFile(const std::string& contents, const std::string& name);
  static void AppendStringToFileOrDie(const std::string& contents, const std::string& name);

  // One directory level with the permission bits |mode| (before the umask).
  static bool CreateDir(const std::string& name, int mode);
  // Creates |path| and any missing parents. False when |path| already
  // exists, and for a path ending in "/" (the last step finds it existing).
  static bool RecursivelyCreateDir(const std::string& path, int mode);

  // Deletes regular files and directories at and under |path|; failures are
  // ignored.
  static void DeleteRecursively(const std::string& path);

  // |basename| when it is absolute, else |dirname| + "/" + |basename|
  // without doubling a trailing "/" of |dirname|.
  static std::string JoinPath(const std::string& dirname, const std::string& basename);

  // Replace |*files| / |*dirs| with the full paths of the non-directories /
  // subdirectories of |dir|, in directory order.
  static bool GetFilesInDir(const std::string& dir, std::vector<std::string>* files);
  static bool GetDirsInDir(const std::string& dir, std::vector<std::string>* dirs);
  static void GetFilesInDirOrDie(const std::string& dir, std::vector<std::string>* files);
  // Appends the full paths of every non-directory under |dir|, depth first:
  // a directory's own entries before those of its subdirectories. |dir| must
  // exist (fatal check); unreadable directories contribute nothing.
  static void GetFilesInDirRecursively(const std::string& dir, std::vector<std::string>* paths);

  // Returns |basename| + "_" + the current UTC time as YYYYMMDDhhmmssmmm +
  // the process id (at least five digits), a name that did not exist when it
  // was examined. The file is not created, so calls within one millisecond
  // return the same name until a caller creates it; while the name exists
  // the function waits for the next millisecond.
  static std::string MakeTempFile(const std::string& basename);

  // The last component of |path|, ignoring trailing "/": "/a/b/" gives "b",
  // "/" gives "/", "//" stays "//".
  static std::string BaseName(const std::string& path);
  // Everything before the last "/" (trailing ones included), or "" when
  // there is none: "/a/b" gives "/a", "/a" gives "", "a/b/" gives "a/b".
  static std::string DirName(const std::string& path);

  // The size of the regular file |name|. False, without a log line, when it
  // does not exist or is a directory.
  static bool FileSize(const std::string& name, size_t* size);

  // The extension of BaseName(path), dot included: ".gz"; double extensions
  // before gz, z or bz2 count whole (".tar.gz") when the inner part has 1 to
  // 4 characters; a name starting with "." is all extension (".profile").
  // "" when there is none.
  static std::string GetExtension(const std::string& path);
};

}  // namespace file

#endif  // FILE_FILE_H_
