// A read-only memory map of the start of an open local file, and the guard
// that makes reading it safe when the file is cut short while mapped.
//
// Reading a mapped page that lies wholly past the file's current end raises
// SIGBUS. Reads of a mapping go through Guarded(): the first map made in the
// process installs a SIGBUS handler that turns such a fault inside a guard
// into a false return from Guarded(), and hands every other SIGBUS to the
// handler that was installed before it (or to the default action, which ends
// the process as before). A handler installed later by the program replaces
// this one; reads of a cut file then end the process as any mapped read does.
// Bytes past the end within the file's last page read as zeros, as the
// system gives them: a reader that must notice a file cut there checks its
// bytes (the tables' checksums do).
//
// Thread safety: a MappedFile is immutable after Map; any number of threads
// may read it and use Guarded() at once (each thread has its own guard).
#ifndef FILE_MAPPED_FILE_H_
#define FILE_MAPPED_FILE_H_

#include <stdint.h>

#include <memory>
#include <type_traits>

#include "file/file_base.h"

namespace file {

class MappedFile {
 public:
  // Maps the first |length| bytes of the open descriptor |fd| for reading.
  // Null, with the system's reason in |*status|, when |length| is not
  // positive or the system refuses. The descriptor may be closed later; the
  // map stays valid until the MappedFile is destroyed.
  static std::unique_ptr<MappedFile> Map(int fd, int64_t length, Status* status);

  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Read only under Guarded().
  const char* data() const { return data_; }
  int64_t size() const { return size_; }

  // Runs |fn| and returns true, or returns false as soon as |fn| faults on a
  // mapped page past the end of its file. A fault leaves |fn| without
  // unwinding it: while |fn| reads mapped bytes it must own no object with a
  // destructor and be in the middle of no change to memory that outlives it
  // (copying into a buffer sized beforehand is fine; growing a string is
  // not). Guards may nest.
  template <typename Fn>
  static bool Guarded(Fn&& fn) {
    return RunGuarded(&Call<Fn>, &fn);
  }

 private:
  MappedFile(const char* data, int64_t size) : data_(data), size_(size) {}

  template <typename Fn>
  static void Call(void* fn) {
    (*static_cast<typename std::remove_reference<Fn>::type*>(fn))();
  }
  static bool RunGuarded(void (*call)(void*), void* fn);

  const char* const data_;
  const int64_t size_;
};

}  // namespace file

#endif  // FILE_MAPPED_FILE_H_
