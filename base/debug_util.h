// Debugger support: detecting and breaking into a debugger (fatal records use
// both), and waiting for one to attach.
//
// Thread safety: every operation may be called from any thread, except
// SuppressDialogs, which writes an unguarded static.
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

  // Polls BeingDebugged every 100 ms, |wait_seconds| * 10 times. On the
  // first positive answer breaks into the debugger (unless |silent|) and
  // returns true; false when no debugger attached in time (at once for 0).
  static bool WaitForDebugger(int wait_seconds, bool silent);

  // Starting a debugger on a process is not supported on this platform:
  // logs an ERROR record and returns false.
  static bool SpawnDebuggerOnProcess(unsigned process_id);

  // Records that no interactive dialogs should be shown. Nothing in the
  // library shows any; kept for programs that consult the setting.
  static void SuppressDialogs() { suppress_dialogs_ = true; }

  static bool suppress_dialogs_;

 private:
  DebugUtil() = delete;
};

#endif  // BASE_DEBUG_UTIL_H_
