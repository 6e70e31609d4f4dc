/*
 * Detects a tracer by reading the process's own status from the kernel, and builds waiting and
 * breaking on that answer. WaitForDebugger polls BeingDebugged and traps only after a positive
 * result.
 */
#include "base/debug_util.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "base/logging.h"
#include "base/time.h"

bool DebugUtil::suppress_dialogs_ = false;

// static
bool DebugUtil::BeingDebugged() {
  // Reading the kernel's own view works for every kind of tracer (gdb,
  // strace, lldb) and needs no ptrace permission.
  int fd;
  do {
    fd = open("/proc/self/status", O_RDONLY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;

  char buf[1024];
  ssize_t num_read;
  do {
    num_read = read(fd, buf, sizeof(buf));
  } while (num_read < 0 && errno == EINTR);

  int rc;
  do {
    rc = close(fd);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0 || num_read <= 0) return false;

  static const char kTracer[] = "TracerPid:\t";
  const size_t tracer_len = sizeof(kTracer) - 1;
  // The buffer has no terminating zero, so the search is bounded by the bytes read.
  const char* found = static_cast<const char*>(
      memmem(buf, static_cast<size_t>(num_read), kTracer, tracer_len));
  if (found == NULL) return false;
  const char* pid = found + tracer_len;
  // A process id has no leading zero, so a first digit of 0 means no tracer, while 4217 means one.
  return pid < buf + num_read && *pid != '0';
}

// static
void DebugUtil::BreakDebugger() {
  asm volatile("int3");
}

// static
bool DebugUtil::WaitForDebugger(int wait_seconds, bool silent) {
  // For example, 2 seconds gives 20 polls; zero or less gives none.
  for (int i = 0; i < wait_seconds * 10; ++i) {
    if (BeingDebugged()) {
      if (!silent) BreakDebugger();
      return true;
    }
    base::MilliSleep(100);
  }
  return false;
}

// static
bool DebugUtil::SpawnDebuggerOnProcess(unsigned process_id) {
  (void)process_id;
  NOTIMPLEMENTED();
  return false;
}
