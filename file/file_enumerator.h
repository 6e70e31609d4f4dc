// Walks the tree below a root directory and hands out the paths of regular
// files and/or directories one at a time:
//
//   file::FileEnumerator e("/data", false, file::FileEnumerator::FILES, "*.sst");
//   for (std::string path = e.Next(); !path.empty(); path = e.Next()) ...
//
// Order: within each directory, subdirectories come before files, and each
// group is sorted by name as unsigned bytes. Recursive walks are pre-order,
// so a directory's path and everything below it come before its own files.
// Symbolic links are followed (a link to a directory is walked as one).
//
// A pattern (shell style, fnmatch without flags, so "*" also matches "/" and
// a leading ".") is matched against the full path of the root's direct
// children only; children that do not match are skipped and not descended
// into. Deeper entries are not filtered.
//
// Failures are silent: a root that cannot be walked (missing, unreadable,
// longer than 4095 bytes) yields no paths, and entries that cannot be
// examined are skipped. "." and ".." are never returned.
//
// Thread safety: an enumerator is used by one thread at a time.
#ifndef FILE_FILE_ENUMERATOR_H_
#define FILE_FILE_ENUMERATOR_H_

#include <fts.h>
#include <sys/stat.h>

#include <deque>
#include <stack>
#include <string>
#include <vector>

namespace file {

class FileEnumerator {
 public:
  // Bits of what Next reports.
  enum FILE_TYPE {
    FILES = 1,
    DIRECTORIES = 2,
  };

  // The entry Next returned last.
  struct FindInfo {
    struct stat stat;      // as the walk read it, following links
    std::string filename;  // the entry's own name, without directories
  };

  FileEnumerator(const std::string& root_path, bool recursive, FILE_TYPE file_type);
  // |pattern| is joined to |root_path| (File::JoinPath) and matched against
  // the full paths of the root's direct children; "" matches none of them.
  FileEnumerator(const std::string& root_path, bool recursive, FILE_TYPE file_type,
                 const std::string& pattern);
  ~FileEnumerator();

  FileEnumerator(const FileEnumerator&) = delete;
  FileEnumerator& operator=(const FileEnumerator&) = delete;

  // The next path (the root, "/", and the names below it), or "" when the
  // walk is over, and on every call after that.
  std::string Next();

  // Copies the status record and name of the entry Next returned last while
  // a walk is open; leaves |*info| untouched otherwise. |info| must not be
  // null (fatal check).
  void GetFindInfo(FindInfo* info);

  // True for the paths "." and "..".
  static bool ShouldSkip(const std::string& path);

 private:
  std::string root_path_;
  bool recursive_;
  FILE_TYPE file_type_;
  std::string pattern_;
  bool is_in_find_op_;
  std::stack<std::string, std::deque<std::string> > pending_paths_;
  FTS* fts_;          // the open walk, or null; closed by the destructor
  FTSENT* fts_ent_;   // the current entry, owned by the walk
};

// Replaces |*files| with the regular files that |patterns| names: a
// comma-separated list of "directory/name-pattern" items (blanks around
// items are trimmed, empty items skipped). Each item's files come in the
// enumerator's order, items in list order. An item without a directory part
// ("a*.sst", "/a*.sst") names nothing. The directory part is taken as is, but
// being part of the full-path pattern, any "*", "?" or "[" in it act as
// pattern characters too.
void MatchFile(const std::string& patterns, std::vector<std::string>* files);

}  // namespace file

#endif  // FILE_FILE_ENUMERATOR_H_
