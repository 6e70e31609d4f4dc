#include "tools/sstable/line_reader.h"

#include <fcntl.h>
#include <string.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/sstable_test_util.h"
#include "tools/sstable/cli_support.h"

namespace sstable_tool {
namespace {

// One gzip member holding |pieces| in turn, cut after each piece where a
// sync flush ends: a prefix holds whole pieces that can be decompressed
// while the member goes on.
std::vector<std::string> GzipPieces(const std::vector<std::string>& pieces) {
  z_stream stream;
  memset(&stream, 0, sizeof(stream));
  EXPECT_EQ(Z_OK, deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                               Z_DEFAULT_STRATEGY));
  std::vector<std::string> out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    std::string packed(deflateBound(&stream, pieces[i].size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pieces[i].data()));
    stream.avail_in = pieces[i].size();
    stream.next_out = reinterpret_cast<Bytef*>(&packed[0]);
    stream.avail_out = packed.size();
    EXPECT_EQ(last ? Z_STREAM_END : Z_OK, deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH));
    packed.resize(packed.size() - stream.avail_out);
    out.push_back(packed);
  }
  deflateEnd(&stream);
  return out;
}

std::string Gzip(const std::string& text) { return GzipPieces({text})[0]; }

std::string PlainLines() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "key" + std::to_string(i) + "\tvalue\n";
  return text;
}

// The write end of a pipe whose read end a LineReader opens by name.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    EXPECT_EQ(0, pipe2(fds, O_CLOEXEC));
    read_ = fds[0];
    write_ = fds[1];
  }
  ~Pipe() {
    CloseWrite();
    close(read_);
  }

  std::string path() const { return "/dev/fd/" + std::to_string(read_); }
  void Write(const std::string& data) {
    ASSERT_EQ(static_cast<ssize_t>(data.size()), write(write_, data.data(), data.size()));
  }
  void CloseWrite() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (write_ >= 0) close(write_);
    write_ = -1;
  }

 private:
  std::mutex mutex_;
  int read_;
  int write_;
};

// Closes the pipe's write end if the test is still waiting after a while,
// so that a reader that waits for more than it needs returns instead of
// hanging, and the test can tell that it had to.
class Watchdog {
 public:
  explicit Watchdog(Pipe* pipe) : pipe_(pipe), done_(false), fired_(false) {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_cv_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; })) {
        fired_ = true;
        pipe_->CloseWrite();
      }
    });
  }
  ~Watchdog() { Stop(); }

  // Whether it had to close the pipe.
  bool Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  Pipe* pipe_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_;
  bool fired_;
  std::thread thread_;
};

sigset_t CurrentMask() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, NULL, &mask);
  return mask;
}

bool SameMask(const sigset_t& a, const sigset_t& b) {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&a, signal_number) != sigismember(&b, signal_number)) return false;
  }
  return true;
}

// A pipe that stays open without data: an interrupt ends Next whether it
// came before the call (the flag is set while no read waits, the wakeup a
// plain read would miss) or during the wait. The signal mask is as it was.
TEST(LineReaderInterruptTest, AnInterruptEndsAWaitOnAnOpenPipe) {
  enum When { kBeforeNext, kDuringTheWait };
  for (When when : {kBeforeNext, kDuringTheWait}) {
    SCOPED_TRACE(when == kBeforeNext ? "before Next" : "during the wait");
    Pipe input;
    InterruptGuard guard;
    LineReader reader;
    reader.set_interrupt(InterruptGuard::flag(), InterruptGuard::signals());
    ASSERT_TRUE(reader.Open(input.path()));
    const sigset_t mask = CurrentMask();
    Watchdog watchdog(&input);
    std::thread sender;
    if (when == kBeforeNext) {
      raise(SIGINT);
      ASSERT_TRUE(InterruptGuard::interrupted());
    } else {
      const pthread_t reading = pthread_self();
      sender = std::thread([reading] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pthread_kill(reading, SIGINT);
      });
    }
    base::StringPiece line;
    EXPECT_FALSE(reader.Next(&line));
    if (sender.joinable()) sender.join();
    EXPECT_FALSE(watchdog.Stop()) << "Next waited until the input was closed";
    EXPECT_EQ("interrupted", reader.error());
    EXPECT_TRUE(SameMask(mask, CurrentMask()));
    // It stays ended.
    EXPECT_FALSE(reader.Next(&line));
    EXPECT_EQ("interrupted", reader.error());
  }
}

// A pipe that has delivered one line and stays open gives that line at
// once, plain or compressed, also in the middle of a gzip member; the rest
// follows once written.
TEST(LineReaderTest, APipeGivesItsLineWithoutWaitingForMore) {
  struct Case {
    const char* name;
    std::string first;  // holds "first line\n" only
    std::string rest;   // "second\n" and the end of the input
  };
  const std::vector<std::string> member = GzipPieces({"first line\n", "second\n"});
  const Case cases[] = {
      {"plain", "first line\n", "second\n"},
      {"one gzip member", Gzip("first line\n"), Gzip("second\n")},
      {"inside a member", member[0], member[1]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe input;
    InterruptGuard guard;
    LineReader reader;
    reader.set_interrupt(InterruptGuard::flag(), InterruptGuard::signals());
    ASSERT_TRUE(reader.Open(input.path()));
    input.Write(c.first);
    Watchdog watchdog(&input);
    base::StringPiece line;
    ASSERT_TRUE(reader.Next(&line));
    EXPECT_FALSE(watchdog.Stop()) << "the line came only once the input was closed";
    EXPECT_EQ("first line", line.as_string());
    input.Write(c.rest);
    input.CloseWrite();
    ASSERT_TRUE(reader.Next(&line));
    EXPECT_EQ("second", line.as_string());
    EXPECT_FALSE(reader.Next(&line));
    EXPECT_EQ("", reader.error());
  }
}

struct ContentCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
  bool compressed;
  std::string error;  // empty for none
};

std::vector<ContentCase> ContentCases() {
  const std::string text = PlainLines();
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) lines.push_back("key" + std::to_string(i) + "\tvalue");
  const std::string packed = Gzip(text);
  std::string corrupt = packed;
  corrupt[corrupt.size() - 6] ^= 0x01;  // the CRC in the trailer
  return {
      {"plain", text + "last", [&] { auto l = lines; l.push_back("last"); return l; }(), false, ""},
      {"plain starting like gzip", "\x1f" "x\n\x8b\n", {"\x1fx", "\x8b"}, false, ""},
      {"a lone first magic byte", "\x1f", {"\x1f"}, false, ""},
      {"empty", "", {}, false, ""},
      {"gzip", packed, lines, true, ""},
      {"members in sequence, one empty",
       Gzip(text.substr(0, 100)) + Gzip("") + Gzip(text.substr(100)), lines, true, ""},
      {"truncated", packed.substr(0, packed.size() - 3), {}, true,
       "gzip input: unexpected end of file"},
      {"only the magic", "\x1f\x8b", {}, true, "gzip input: unexpected end of file"},
      {"bad check value", corrupt, {}, true, "gzip input: incorrect data check"},
      {"bytes after a member", packed + "key\tvalue\n", {}, true,
       "gzip input: bytes after the last member are not gzip"},
      {"one byte after a member", packed + "\x1f", {}, true,
       "gzip input: bytes after the last member are not gzip"},
      {"no deflate data", "\x1f\x8bnot gzip", {}, true, "gzip input: unknown compression method"},
  };
}

// Every input gives the same lines, or the same error, whether it is read
// from a file or from a pipe that delivers it a few bytes at a time (so
// that the gzip magic, headers and member boundaries are split between
// reads). Progress ends at the input's (compressed) size.
TEST(LineReaderTest, LinesAndErrorsFromFilesAndPipesAlike) {
  sstable_test::TempDir dir;
  InterruptGuard guard;
  for (const ContentCase& c : ContentCases()) {
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{7}}) {  // 0: a file
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      std::unique_ptr<Pipe> input;
      std::thread writer;
      LineReader reader;
      if (chunk == 0) {
        const std::string path = dir.File("input");
        std::ofstream(path.c_str(), std::ios::binary) << c.input;
        ASSERT_TRUE(reader.Open(path));
        EXPECT_EQ(static_cast<int64_t>(c.input.size()), reader.total_bytes());
      } else {
        input.reset(new Pipe);
        if (chunk == 7) {
          // Through the wait that an interrupt would end, too.
          reader.set_interrupt(InterruptGuard::flag(), InterruptGuard::signals());
        }
        ASSERT_TRUE(reader.Open(input->path()));
        EXPECT_EQ(-1, reader.total_bytes());
        Pipe* pipe = input.get();
        writer = std::thread([pipe, &c, chunk] {
          for (size_t at = 0; at < c.input.size(); at += chunk) {
            pipe->Write(c.input.substr(at, chunk));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
          pipe->CloseWrite();
        });
      }
      std::vector<std::string> lines;
      base::StringPiece line;
      while (reader.Next(&line)) lines.push_back(line.as_string());
      if (writer.joinable()) writer.join();
      EXPECT_EQ(c.error, reader.error());
      EXPECT_EQ(c.compressed, reader.compressed());
      if (c.error.empty()) {
        EXPECT_EQ(c.lines, lines);
        EXPECT_EQ(static_cast<int64_t>(lines.size()), reader.line_number());
        EXPECT_EQ(static_cast<int64_t>(c.input.size()), reader.position());
      }
    }
  }
}

TEST(LineReaderTest, AMissingFileIsAnError) {
  LineReader reader;
  EXPECT_FALSE(reader.Open("/nonexistent/input"));
  EXPECT_EQ("No such file or directory", reader.error());
}

}  // namespace
}  // namespace sstable_tool
