/*
 * Formats sizes, counts and times, and keeps one line of progress up to date on a file descriptor.
 * Start notes the totals and the time; Update stores the latest figures and now and then calls
 * Draw, which gets the text from Frame and writes it over the previous frame. Drawing depends on
 * started_ and finished_: a disabled object never becomes started, and Finish clears the line and
 * stops later draws.
 */
#include "tools/sstable/progress.h"

#include <errno.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "base/string_util.h"

namespace sstable_tool {

namespace {

// At most four frames a second.
const double kRedrawInterval = 0.25;
// Update looks at the clock only every this many calls.
const uint32_t kCallsPerClockCheck = 256;

void WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a broken terminal is no reason to fail the command
    p += n;
    left -= n;
  }
}

int TerminalWidth(int fd) {
  struct winsize size;
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

std::string FormatBytes(int64_t bytes) {
  if (bytes < 1024) return base::StringPrintf("%lld B", static_cast<long long>(bytes));
  const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = bytes / 1024.0;
  size_t unit = 0;
  // The loop stops at the last unit, so larger values just grow: 2^51 bytes show as 2048.0 TiB.
  while (value >= 1024 && unit + 1 < sizeof(units) / sizeof(units[0])) {
    value /= 1024;
    ++unit;
  }
  return base::StringPrintf("%.1f %s", value, units[unit]);
}

std::string FormatCount(int64_t count) {
  std::string digits = base::StringPrintf("%lld", static_cast<long long>(count < 0 ? -count : count));
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the number of digits left is a multiple of three: 1234567 gets one
    // with 6 digits left and one with 3.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return count < 0 ? "-" + out : out;
}

std::string FormatDuration(double seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds < 10) return base::StringPrintf("%.2f s", seconds);
  if (seconds < 60) return base::StringPrintf("%.1f s", seconds);
  // Rounding before the split lets seconds carry into minutes: 119.7 becomes 120 and prints as
  // 2:00, not 1:60.
  const int64_t total = static_cast<int64_t>(seconds + 0.5);
  if (total < 3600) {
    return base::StringPrintf("%d:%02d", static_cast<int>(total / 60), static_cast<int>(total % 60));
  }
  return base::StringPrintf("%lld:%02d:%02d", static_cast<long long>(total / 3600),
                            static_cast<int>(total / 60 % 60), static_cast<int>(total % 60));
}

double NowSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

Progress::Progress(int fd, bool enabled)
    : fd_(fd),
      enabled_(enabled),
      started_(false),
      finished_(false),
      start_(0),
      last_draw_(0),
      calls_(0),
      total_bytes_(-1),
      total_pairs_(-1),
      bytes_(0),
      pairs_(0) {}

// Clears the line even when the command returns early without calling Finish.
Progress::~Progress() { Finish(); }

void Progress::Start(int64_t total_bytes, int64_t total_pairs) {
  if (!enabled_) return;
  started_ = true;
  total_bytes_ = total_bytes;
  total_pairs_ = total_pairs;
  start_ = NowSeconds();
  Draw();
}

void Progress::Update(int64_t bytes, int64_t pairs) {
  // Stored before the checks, so the last frame drawn by Finish has the latest figures even when
  // this call draws nothing.
  bytes_ = bytes;
  pairs_ = pairs;
  if (!started_ || finished_) return;
  if (++calls_ % kCallsPerClockCheck != 0) return;
  if (NowSeconds() - last_draw_ >= kRedrawInterval) Draw();
}

void Progress::SetNote(const std::string& note) {
  note_ = note;
  if (started_ && !finished_) Draw();
}

void Progress::Finish() {
  if (!started_ || finished_) return;
  Draw();
  finished_ = true;
  WriteAll(fd_, "\r\033[K");
}

std::string Progress::Frame(double elapsed, int width) const {
  // The fraction done, from bytes when their total is known, else pairs.
  double fraction = -1;
  if (total_bytes_ > 0) {
    fraction = static_cast<double>(bytes_) / total_bytes_;
  } else if (total_pairs_ > 0) {
    fraction = static_cast<double>(pairs_) / total_pairs_;
  } else if (total_bytes_ == 0 || total_pairs_ == 0) {
    fraction = 1;
  }
  // Progress beyond the total, as when a file grows while it is read, must not overflow the bar.
  // The -1 of an unknown fraction passes unchanged.
  fraction = std::min(fraction, 1.0);

  std::string text;
  if (fraction >= 0) text += base::StringPrintf("%3d%%  ", static_cast<int>(fraction * 100));
  if (total_bytes_ >= 0) {
    text += FormatBytes(bytes_) + " of " + FormatBytes(total_bytes_) + "  ";
  } else if (bytes_ > 0) {
    text += FormatBytes(bytes_) + "  ";
  }
  text += FormatCount(pairs_);
  if (total_pairs_ >= 0 && total_bytes_ < 0) text += " of " + FormatCount(total_pairs_);
  text += " pairs";
  // A shorter time would give wild rates or a division by zero.
  if (elapsed > 0.05) {
    if (bytes_ > 0) {
      text += "  " + FormatBytes(static_cast<int64_t>(bytes_ / elapsed)) + "/s";
    } else {
      text += "  " + FormatCount(static_cast<int64_t>(pairs_ / elapsed)) + " pairs/s";
    }
  }
  if (fraction > 0 && fraction < 1 && elapsed > 0.05) {
    // Assumes that the rest goes at the average pace so far: 25% done after 2 s gives 2 / 0.25 - 2
    // = 6 s.
    text += "  " + FormatDuration(elapsed / fraction - elapsed) + " left";
  } else {
    text += "  " + FormatDuration(elapsed);
  }
  if (!note_.empty()) text += "  " + note_;

  if (fraction >= 0) {
    // "[###.....]  " before the text, as wide as the terminal allows.
    const int room = (width > 0 ? width : 200) - 1 - static_cast<int>(text.size()) - 4;
    // |room| leaves one column free and takes off 4 for the brackets and two spaces: 80 columns
    // and 50 characters of text leave 25 for the bar. Below 10 the bar is dropped.
    const int bar = std::min(30, room);
    if (bar >= 10) {
      const int filled = static_cast<int>(fraction * bar);
      text = "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "]  " + text;
    }
  }
  // The last column stays empty, since a frame that wrapped could not be redrawn with a carriage
  // return.
  if (width > 1 && static_cast<int>(text.size()) > width - 1) text.resize(width - 1);
  return text;
}

void Progress::Draw() {
  const double now = NowSeconds();
  last_draw_ = now;
  WriteAll(fd_, "\r" + Frame(now - start_, TerminalWidth(fd_)) + "\033[K");
}

}  // namespace sstable_tool
