// The call stack of the current thread, captured at construction, rendered
// with demangled function names.
//
// Thread safety: a StackTrace is used by one thread at a time; capturing and
// rendering may run in any thread.
#ifndef BASE_STACK_TRACE_H_
#define BASE_STACK_TRACE_H_

#include <ostream>

class StackTrace {
 public:
  // Captures up to MAX_TRACES return addresses of the calling thread.
  StackTrace();

  // The captured addresses (null when nothing was captured); |*count|
  // receives their number.
  const void* const* Addresses(int* count) const;

  // Writes "Backtrace:\n" and one "\t<function> [<address>]\n" line per
  // frame, innermost first. A frame whose function cannot be named shows the
  // address alone; when no frame can be named the heading says so instead.
  void OutputToStream(std::ostream* os) const;

  // Writes the frame lines only (no heading) to standard error, after
  // flushing it.
  void PrintBacktrace() const;

 private:
  static const int MAX_TRACES = 62;

  void* trace_[MAX_TRACES];
  int count_;
};

#endif  // BASE_STACK_TRACE_H_
