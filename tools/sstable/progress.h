// A progress line for long commands, drawn on a terminal only.
//
//   [##########..........]  50%  14.2 MiB of 28.4 MiB  500,000 pairs  9.1 MiB/s  0:02 left
//
// The bar follows bytes when the input's size is known, else pairs when
// their total is known; without either it shows what was done so far, the
// rate and the time elapsed. It is redrawn in place ("\r", erase to the end
// of the line) at most four times a second, and cleared by Finish so that
// what the command prints next starts on a clean line.
//
// Not thread-safe; one per command.
#ifndef TOOLS_SSTABLE_PROGRESS_H_
#define TOOLS_SSTABLE_PROGRESS_H_

#include <stdint.h>

#include <string>

namespace sstable_tool {

// "512 B", "14.2 KiB", "3.0 MiB", "1.5 GiB".
std::string FormatBytes(int64_t bytes);
// "1,234,567".
std::string FormatCount(int64_t count);
// "0.42 s", "12.3 s", "2:05", "1:02:05".
std::string FormatDuration(double seconds);

// Seconds on a monotonic clock.
double NowSeconds();

class Progress {
 public:
  // Draws on file descriptor |fd| when |enabled|; otherwise every call
  // does nothing. Callers pass whether |fd| is a terminal (and whether the
  // user allowed it).
  Progress(int fd, bool enabled);
  ~Progress();

  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Starts the clock and draws the first frame. A total of -1 is unknown.
  void Start(int64_t total_bytes, int64_t total_pairs);
  // Records how far the work is; redraws when the last frame is at least
  // a quarter of a second old. Cheap enough to call for every pair.
  void Update(int64_t bytes, int64_t pairs);
  // Shows |note| (for example "writing out.sst") after the counts and
  // redraws at once; for a step that gives no updates.
  void SetNote(const std::string& note);
  // Draws the last frame and clears the line. Called again, or never
  // started, it does nothing.
  void Finish();


  // The text of one frame for a terminal |width| columns wide (0: no
  // limit), without the leading carriage return; exposed for tests.
  std::string Frame(double elapsed, int width) const;

 private:
  void Draw();

  const int fd_;
  const bool enabled_;
  bool started_;
  bool finished_;
  double start_;
  double last_draw_;
  uint32_t calls_;
  int64_t total_bytes_;
  int64_t total_pairs_;
  int64_t bytes_;
  int64_t pairs_;
  std::string note_;
};

}  // namespace sstable_tool

#endif  // TOOLS_SSTABLE_PROGRESS_H_
