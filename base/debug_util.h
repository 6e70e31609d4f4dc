// Debugger support for fatal records.
//
// Thread safety: every operation may be called from any thread.
#ifndef BASE_DEBUG_UTIL_H_
#define BASE_DEBUG_UTIL_H_

class DebugUtil {
 public:
  // Whether a debugger (any tracer) is attached to this process, read from
  // the TracerPid line of /proc/self/status. False when that cannot be read.
  static bool BeingDebugged();

  // Executes the breakpoint-trap instruction. Under a debugger this returns
  // when the debugger resumes; otherwise SIGTRAP takes its default action and
  // ends the process (unless the program installed a handler for it).
  static void BreakDebugger();

 private:
  DebugUtil() = delete;
};

#endif  // BASE_DEBUG_UTIL_H_
