/*
 * Captures stacks from call chains of known shape and checks how the frames are named, ordered,
 * capped and printed. The helpers are noinline, and an empty asm statement after the inner call
 * keeps it from becoming a tail call, so each helper stays on the stack as a frame the tests can
 * find or count.
 */
#include "base/stack_trace.h"

#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/stderr_capture.h"

namespace stack_trace_test {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Index of the first line that starts with "\t" + |name|, or -1.
int FindFrame(const std::vector<std::string>& lines, const std::string& name) {
  for (size_t i = 0; i < lines.size(); ++i) {
    // The extra one in the length is the tab. Only this prefix is compared, so the address after
    // the name does not matter.
    if (lines[i].compare(0, name.size() + 1, "\t" + name) == 0) return static_cast<int>(i);
  }
  return -1;
}

namespace {

__attribute__((noinline)) std::string InnerFrame(int depth) {
  StackTrace trace;
  std::ostringstream out;
  trace.OutputToStream(&out);
  asm volatile("");  // not a tail position
  // The digit lands after the final newline; the test pops it before splitting the text into
  // lines.
  return out.str() + std::to_string(depth);
}

}  // namespace

template <typename T>
__attribute__((noinline)) std::string OuterFrame(T value) {
  std::string s = InnerFrame(static_cast<int>(value));
  asm volatile("");
  return s;
}

TEST(StackTraceTest, NamesCallersDemangledInnermostFirst) {
  std::string text = OuterFrame<long>(3);
  ASSERT_EQ('3', text.back());
  text.pop_back();
  std::vector<std::string> lines = Lines(text);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ("Backtrace:", lines[0]);
  int inner = FindFrame(lines, "stack_trace_test::(anonymous namespace)::InnerFrame(int)");
  // The mangled name of a template function encodes its return type, so this frame shows one while
  // InnerFrame's does not.
  int outer = FindFrame(lines, "std::__cxx11::basic_string<char, std::char_traits<char>, "
                               "std::allocator<char> > stack_trace_test::OuterFrame<long>(long)");
  ASSERT_NE(-1, inner) << text;
  ASSERT_NE(-1, outer) << text;
  EXPECT_LT(inner, outer);
  // "\t" name " [" address "]"
  const std::string& line = lines[inner];
  size_t open = line.rfind(" [0x");
  ASSERT_NE(std::string::npos, open) << line;
  EXPECT_EQ(']', line.back()) << line;
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ('\t', lines[i][0]) << lines[i];
}

__attribute__((noinline)) int Recurse(int depth, int* count) {
  if (depth == 0) {
    StackTrace trace;
    const void* const* addresses = trace.Addresses(count);
    return addresses != NULL ? 1 : 0;
  }
  int r = Recurse(depth - 1, count);
  asm volatile("");
  return r;
}

TEST(StackTraceTest, AddressesAreCappedAtSixtyTwo) {
  int count = -1;
  // Depth 100 puts 101 Recurse frames on the stack, more than the 62 addresses a trace holds.
  ASSERT_EQ(1, Recurse(100, &count));
  EXPECT_EQ(62, count);

  count = -1;
  ASSERT_EQ(1, Recurse(0, &count));
  EXPECT_GT(count, 2);
  EXPECT_LT(count, 62);
}

TEST(StackTraceTest, PrintBacktraceWritesFrameLinesWithoutHeading) {
  StackTrace trace;
  std::ostringstream rendered;
  trace.OutputToStream(&rendered);
  testing_support::StderrCapture capture;
  trace.PrintBacktrace();
  std::string printed = capture.Finish();
  ASSERT_EQ(0u, rendered.str().find("Backtrace:\n"));
  // Both renderings come from one trace, so they must agree byte for byte once the heading is cut
  // off.
  EXPECT_EQ(rendered.str().substr(strlen("Backtrace:\n")), printed);
  EXPECT_NE(std::string::npos,
            printed.find("\tstack_trace_test::StackTraceTest_"
                         "PrintBacktraceWritesFrameLinesWithoutHeading_Test::TestBody() [0x"))
      << printed;
}

}  // namespace stack_trace_test
