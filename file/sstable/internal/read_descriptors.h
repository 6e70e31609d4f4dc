// A few more descriptors of one open local file, each its own open file
// description, handed out to the threads that read it. Every positional
// read takes and drops the kernel's reference on the open file description
// it goes through; when many threads read one table through one descriptor,
// that shared count is a cache line they all write. Spread over a few
// descriptors, they mostly write their own.
//
// Bounded: a table holds at most kSlots - 1 extra descriptors (slot 0 is
// the table's own, which the first thread to read keeps), each opened on
// the first read of another thread mapped to its slot, so that a table one
// thread reads holds none. The whole process holds at most ProcessBudget()
// of them (256, or a quarter of its descriptor limit when that is less),
// so that a server opening thousands of tables does not run out: past the
// budget, threads read through the table's own descriptor as before. An
// extra is a reopen of the same open file (/proc/self/fd, not the path,
// which may name another file by now), checked to be the same inode; where
// that cannot be done the table's own descriptor serves. All are closed
// with this object.
//
// Thread safety: ForThisThread may be called from any number of threads
// at once; it locks nothing.
#ifndef FILE_SSTABLE_INTERNAL_READ_DESCRIPTORS_H_
#define FILE_SSTABLE_INTERNAL_READ_DESCRIPTORS_H_

#include <stdint.h>

#include <atomic>

#include "file/file_base.h"

namespace file {
namespace sstable {

class ReadDescriptors {
 public:
  static const int kSlots = 4;

  // Extras of |fd|, which the caller keeps open while this object lives.
  explicit ReadDescriptors(int fd);
  ReadDescriptors(const ReadDescriptors&) = delete;
  ReadDescriptors& operator=(const ReadDescriptors&) = delete;
  ~ReadDescriptors();

  // The descriptor the calling thread reads with: its slot's extra, opened
  // now if need be, or the table's own. Reads through any of them give the
  // same bytes.
  int ForThisThread();

  // Reads |length| bytes at |offset| into |to| through ForThisThread's
  // descriptor; |*got| says how many arrived (fewer at the file's end).
  // kIOError with the system's reason when a read fails.
  Status Read(int64_t offset, int64_t length, char* to, int64_t* got);

  // Extra descriptors this object holds now.
  int extras() const;

  // How many extra descriptors all tables of the process may hold at once.
  static int ProcessBudget();
  // How many they hold now.
  static int ProcessExtras();

 private:
  // Opens the extra for |slot|; the table's own descriptor when it cannot.
  int Open(int slot);

  const int fd_;
  // kUntried until the slot's first use, then the extra, or kOwn when the
  // table's own serves it for good.
  static const int kUntried = -1;
  static const int kOwn = -2;
  std::atomic<int> slots_[kSlots];
  // The number of the first thread to read, which reads through |fd_|.
  static const unsigned kNoReader = ~0u;
  std::atomic<unsigned> first_reader_;
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_READ_DESCRIPTORS_H_
