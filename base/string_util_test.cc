#include "base/string_util.h"

#include <errno.h>
#include <limits.h>
#include <locale.h>
#include <math.h>

#include <string>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Collects WARNING and higher records instead of printing them.
class LogCapture {
 public:
  LogCapture() {
    records_ = &text_;
    logging::SetLogMessageHandler(&Handler);
  }
  ~LogCapture() {
    logging::SetLogMessageHandler(NULL);
    records_ = NULL;
  }
  const std::string& text() const { return text_; }

 private:
  static bool Handler(int /*severity*/, const std::string& str) {
    records_->append(str);
    return true;
  }
  static std::string* records_;
  std::string text_;
};
std::string* LogCapture::records_ = NULL;



// ---------------------------------------------------------------------------
// printf family.

TEST(StringPrintfTest, FormatsIntoNewAndExistingStrings) {
  EXPECT_EQ("7 x 0.50", StringPrintf("%d %s %.2f", 7, "x", 0.5));
  EXPECT_EQ(L"7 x", StringPrintf(L"%d %ls", 7, L"x"));
  EXPECT_EQ("", StringPrintf("%s", ""));

  std::string s = "old";
  EXPECT_EQ("new 1", SStringPrintf(&s, "new %d", 1));
  EXPECT_EQ("new 1", s);
  StringAppendF(&s, "+%c", 'z');
  EXPECT_EQ("new 1+z", s);

  std::wstring w = L"a";
  StringAppendF(&w, L"%d", 42);
  EXPECT_EQ(L"a42", w);
  SStringPrintf(&w, L"%ls", L"b");
  EXPECT_EQ(L"b", w);
}

TEST(StringPrintfTest, OutputsAroundAndBeyondTheStackBuffer) {
  // 1023 characters fit the first attempt; 1024 and more take the heap path.
  for (int n : {1023, 1024, 1025, 5000, 100000}) {
    std::string s = "<";
    StringAppendF(&s, "%s", std::string(n, 'q').c_str());
    ASSERT_EQ(static_cast<size_t>(n) + 1, s.size()) << n;
    EXPECT_EQ('<', s[0]);
    EXPECT_EQ(std::string(n, 'q'), s.substr(1));
  }
  // The wide formatter reports no length when the buffer is short; the
  // buffer must grow until it fits.
  for (int n : {1023, 1024, 5000}) {
    std::wstring w;
    StringAppendF(&w, L"%ls", std::wstring(n, L'w').c_str());
    EXPECT_EQ(std::wstring(n, L'w'), w) << n;
  }
}

TEST(StringPrintfTest, RefusesOutputAbove32MiB) {
  const int kLimit = 32 * 1024 * 1024;
  {
    // Exactly fits: 32 MiB - 1 characters plus the terminator.
    std::string s;
    StringAppendF(&s, "%*s", kLimit - 1, "");
    EXPECT_EQ(static_cast<size_t>(kLimit - 1), s.size());
  }
  LogCapture capture;
  std::string s = "keep";
  StringAppendF(&s, "%*s", kLimit, "");
  EXPECT_EQ("keep", s);
  EXPECT_NE(std::string::npos,
            capture.text().find("Unable to printf the requested string due to size."))
      << capture.text();
}

TEST(StringPrintfTest, PreservesErrno) {
  errno = EACCES;
  std::string s = StringPrintf("%s", std::string(4000, 'e').c_str());
  EXPECT_EQ(EACCES, errno);
  EXPECT_EQ(4000u, s.size());
}

// ---------------------------------------------------------------------------
// Fixed-width integer bytes.

TEST(IntBytesTest, BigEndianRoundTrip) {
  EXPECT_EQ(std::string("\x00\x00\x00\x01", 4), IntToBytes(1));
  EXPECT_EQ(std::string("\x80\x00\x00\x00", 4), IntToBytes(INT_MIN));
  EXPECT_EQ(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), Int64ToBytes(0x0102030405060708LL));

  const std::string bytes = IntToBytes(1) + IntToBytes(INT_MIN) + Int64ToBytes(-2);
  const char* cursor = bytes.data();
  EXPECT_EQ(1, BytesToInt(&cursor));
  EXPECT_EQ(bytes.data() + 4, cursor);
  EXPECT_EQ(INT_MIN, BytesToInt(&cursor));
  EXPECT_EQ(-2, BytesToInt64(&cursor));
  EXPECT_EQ(bytes.data() + bytes.size(), cursor);
}

}  // namespace
}  // namespace base
