// Who owns the external-merge builder's intermediate tables, so that the
// tables of a build whose process died can be told from those of a live
// build and removed by a later build.
//
// An intermediate table is named by a prefix (flag tmp_dir_and_prefix), the
// final path with "/" turned into "_", "_", 17 digits of UTC time and the
// owner's process id (File::MakeTempFile). While a process has builders
// writing intermediates under a prefix, it holds a shared flock on the
// owner file prefix + ".owner." + uid + "." + pid. The kernel drops that
// lock the moment the process is gone, however it ended, so a sweep that can
// lock the owner file exclusively knows that the tables named with that pid
// are stale. A pid alone would not do: a reused pid, or the same pid in
// another pid namespace sharing the directory, would make a dead build look
// alive or, worse, a live build look dead. Owners with the same uid and pid
// share the owner file (the lock is shared), so neither blocks the other.
//
// Thread safety: every function may be called from any thread.
#ifndef FILE_SSTABLE_INTERNAL_INTERMEDIATE_TABLES_H_
#define FILE_SSTABLE_INTERNAL_INTERMEDIATE_TABLES_H_

#include <stdint.h>
#include <sys/types.h>

#include <string>

namespace file {
namespace sstable {

// Marks this process as the owner of intermediates under |prefix| for the
// object's life. The first holder in a process (per prefix) first removes
// stale intermediates there (RemoveStaleIntermediates), then takes the
// owner lock; later holders share it, and the last one releases it and
// removes the owner file unless another owner shares it. When the owner file
// cannot be used the build goes on after a WARNING record: its tables are
// then kept by sweeps only while a process of that pid runs.
class IntermediateOwnership {
 public:
  explicit IntermediateOwnership(const std::string& prefix);
  ~IntermediateOwnership();

  IntermediateOwnership(const IntermediateOwnership&) = delete;
  IntermediateOwnership& operator=(const IntermediateOwnership&) = delete;

 private:
  const std::string prefix_;
  // The process that took the ownership: a child made by fork does not
  // release its parent's.
  const pid_t pid_;
};

// Removes the intermediate tables under |prefix| whose owner is gone, and
// owner files no process holds, and returns how many tables it removed
// (one WARNING record names their number and the prefix). Only regular
// files of this process's user are considered; those of this process, and of
// any process holding its owner lock, stay. A table whose pid has no owner
// file (written before owner files existed) goes only when no process of
// that pid runs.
int RemoveStaleIntermediates(const std::string& prefix);

// The owner pid in the name of an intermediate table, given the part of its
// file name after the prefix; -1 when it is not such a name.
int64_t IntermediateOwnerPid(const std::string& name_after_prefix);

// The owner file of |pid| and |uid| under |prefix|.
std::string IntermediateOwnerFile(const std::string& prefix, uid_t uid, pid_t pid);

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_INTERMEDIATE_TABLES_H_
