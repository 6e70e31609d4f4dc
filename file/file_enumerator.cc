#include "file/file_enumerator.h"

#include <fnmatch.h>
#include <string.h>

#include "base/logging.h"
#include "base/string_util.h"
#include "file/file.h"

namespace file {

namespace {

// Longest root path a walk is started on.
const size_t kMaxRootPath = 4095;

bool IsDirectoryKind(int info) {
  return info == FTS_D || info == FTS_DC || info == FTS_DNR || info == FTS_DOT ||
         info == FTS_DP;
}

// Directory kinds first, then by name as unsigned bytes.
int CompareEntries(const FTSENT** a, const FTSENT** b) {
  const bool a_dir = IsDirectoryKind((*a)->fts_info);
  const bool b_dir = IsDirectoryKind((*b)->fts_info);
  if (a_dir != b_dir) return a_dir ? -1 : 1;
  // strcmp compares as unsigned char.
  return strcmp((*a)->fts_name, (*b)->fts_name);
}

}  // namespace

FileEnumerator::FileEnumerator(const std::string& root_path, bool recursive,
                               FILE_TYPE file_type)
    : root_path_(root_path),
      recursive_(recursive),
      file_type_(file_type),
      is_in_find_op_(false),
      fts_(NULL),
      fts_ent_(NULL) {
  pending_paths_.push(root_path);
}

FileEnumerator::FileEnumerator(const std::string& root_path, bool recursive,
                               FILE_TYPE file_type, const std::string& pattern)
    : root_path_(root_path),
      recursive_(recursive),
      file_type_(file_type),
      pattern_(File::JoinPath(root_path, pattern)),
      is_in_find_op_(false),
      fts_(NULL),
      fts_ent_(NULL) {
  pending_paths_.push(root_path);
}

FileEnumerator::~FileEnumerator() {
  if (fts_ != NULL) fts_close(fts_);
}

std::string FileEnumerator::Next() {
  for (;;) {
    if (!is_in_find_op_) {
      if (pending_paths_.empty()) return std::string();
      root_path_ = pending_paths_.top();
      pending_paths_.pop();
      if (!root_path_.empty() && root_path_[root_path_.size() - 1] == '/') {
        root_path_.resize(root_path_.size() - 1);
      }
      // An empty root is not walked ("/" ends here as well); nor is one too
      // long for a path buffer.
      if (root_path_.empty() || root_path_.size() > kMaxRootPath) continue;
      char* roots[] = {&root_path_[0], NULL};
      fts_ = fts_open(roots, FTS_LOGICAL | FTS_SEEDOT, &CompareEntries);
      if (fts_ == NULL) continue;
      is_in_find_op_ = true;
    }

    fts_ent_ = fts_read(fts_);
    if (fts_ent_ == NULL) {
      fts_close(fts_);
      fts_ = NULL;
      is_in_find_op_ = false;
      continue;
    }
    if (fts_ent_->fts_level == FTS_ROOTLEVEL) continue;

    const std::string path(fts_ent_->fts_path, fts_ent_->fts_pathlen);
    if (fts_ent_->fts_level == 1 && !pattern_.empty() &&
        fnmatch(pattern_.c_str(), path.c_str(), 0) != 0) {
      if (fts_ent_->fts_info == FTS_D) fts_set(fts_, fts_ent_, FTS_SKIP);
      continue;
    }
    if (ShouldSkip(path)) continue;

    switch (fts_ent_->fts_info) {
      case FTS_D:
        if (!recursive_) fts_set(fts_, fts_ent_, FTS_SKIP);
        if (file_type_ & DIRECTORIES) return path;
        break;
      case FTS_F:
        if (file_type_ & FILES) return path;
        break;
      case FTS_DOT:
        // The walk reports "." and ".." under the root, so this never
        // matches; kept so that a bare ".." would be a directory.
        if ((file_type_ & DIRECTORIES) && path == "..") return path;
        break;
      default:
        // Directories being left, unreadable ones, cycles, broken links,
        // entries that cannot be examined and special files.
        break;
    }
  }
}

void FileEnumerator::GetFindInfo(FindInfo* info) {
  CHECK(info);
  if (!is_in_find_op_ || fts_ent_ == NULL) return;
  if (fts_ent_->fts_statp != NULL) info->stat = *fts_ent_->fts_statp;
  info->filename.assign(fts_ent_->fts_name, fts_ent_->fts_namelen);
}

bool FileEnumerator::ShouldSkip(const std::string& path) {
  return path == "." || path == "..";
}

void MatchFile(const std::string& patterns, std::vector<std::string>* files) {
  std::vector<std::string> pieces;
  base::SplitString(patterns, ',', &pieces);
  files->clear();
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string piece;
    base::TrimWhitespaceASCII(pieces[i], base::TRIM_ALL, &piece);
    if (piece.empty()) continue;
    FileEnumerator enumerator(File::DirName(piece), false, FileEnumerator::FILES,
                              File::BaseName(piece));
    for (std::string path = enumerator.Next(); !path.empty(); path = enumerator.Next()) {
      files->push_back(path);
    }
  }
}

}  // namespace file
