#include "file/mapped_file.h"

#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>

#include <mutex>

#include "base/safe_strerror.h"

namespace file {

namespace {

// The innermost guard of this thread. Initial-exec so that the signal
// handler reads it without the dynamic loader (which may allocate).
__thread sigjmp_buf* t_guard __attribute__((tls_model("initial-exec"))) = NULL;

struct sigaction g_previous;
std::once_flag g_installed;

void OnBusError(int signal_number, siginfo_t* info, void* context) {
  sigjmp_buf* const guard = t_guard;
  if (guard != NULL) siglongjmp(*guard, 1);
  // Not a guarded read: whoever handled SIGBUS before handles it.
  if ((g_previous.sa_flags & SA_SIGINFO) != 0) {
    if (g_previous.sa_sigaction != NULL) {
      g_previous.sa_sigaction(signal_number, info, context);
      return;
    }
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(signal_number);
    return;
  }
  // The default action: a fault recurs on return and meets it; a signal
  // that was sent is sent again.
  sigaction(SIGBUS, &g_previous, NULL);
  if (info == NULL || info->si_code <= 0) raise(signal_number);
}

void InstallHandler() {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_sigaction = OnBusError;
  sigemptyset(&action.sa_mask);
  // SA_NODEFER: SIGBUS is not blocked in the handler, so leaving it by
  // siglongjmp without restoring a signal mask leaves the mask as it was.
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigaction(SIGBUS, &action, &g_previous);
}

}  // namespace

std::unique_ptr<MappedFile> MappedFile::Map(int fd, int64_t length, Status* status) {
  if (length <= 0) {
    *status = Status::IOError("nothing to map");
    return std::unique_ptr<MappedFile>();
  }
  std::call_once(g_installed, InstallHandler);
  void* data = mmap(NULL, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    *status = Status::IOError("mmap failed: " + safe_strerror(errno));
    return std::unique_ptr<MappedFile>();
  }
  *status = Status::OK();
  return std::unique_ptr<MappedFile>(new MappedFile(static_cast<const char*>(data), length));
}

MappedFile::~MappedFile() {
  munmap(const_cast<char*>(data_), static_cast<size_t>(size_));
}

bool MappedFile::RunGuarded(void (*call)(void*), void* fn) {
  sigjmp_buf guard;
  sigjmp_buf* const outer = t_guard;
  // No signal mask is saved or restored: see InstallHandler.
  if (sigsetjmp(guard, 0) != 0) {
    t_guard = outer;
    return false;
  }
  t_guard = &guard;
  call(fn);
  t_guard = outer;
  return true;
}

}  // namespace file
