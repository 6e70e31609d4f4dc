// Reads a file (or standard input) line by line through one large buffer,
// counting lines and bytes, without a copy per line. Input compressed with
// gzip is read decompressed, whatever its name: it is known by its first two
// bytes (1f 8b), from a file, a pipe or a terminal alike; any other input is
// passed through as it is. Members of a gzip stream are read in sequence.
//
// Every Fill is one read() of the input (after a wait for it to be
// readable): a pipe that has delivered a line gives that line at once,
// compressed or not, without waiting for more bytes behind it.
//
//   LineReader reader;
//   reader.set_interrupt(InterruptGuard::flag(), InterruptGuard::signals());
//   if (!reader.Open(path)) ... reader.error() ...
//   base::StringPiece line;
//   while (reader.Next(&line)) Use(line, reader.line_number());
//   if (!reader.error().empty()) ...
//
// Not thread-safe; one reader per input.
#ifndef TOOLS_SSTABLE_LINE_READER_H_
#define TOOLS_SSTABLE_LINE_READER_H_

#include <signal.h>
#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "base/string_piece.h"

struct z_stream_s;

namespace sstable_tool {

class LineReader {
 public:
  LineReader();
  ~LineReader();

  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Opens |path|; "-" (or "") means standard input, which is not closed.
  // False, with error() set, when the file cannot be opened.
  bool Open(const std::string& path);

  // The next line without its newline; the last line may lack one. The
  // view stays valid until the next call. False at the end of the input
  // and after a read error or an interrupt (error() then says which).
  bool Next(base::StringPiece* line);

  // The number of the line Next returned last, counting from 1.
  int64_t line_number() const { return line_number_; }
  // Bytes of input consumed so far (the lines returned and their newlines),
  // after decompression.
  int64_t bytes_read() const { return bytes_read_; }
  // The input's size when it is a regular file, else -1; compressed size
  // for compressed input.
  int64_t total_bytes() const { return total_bytes_; }
  // How far into the input, as total_bytes counts it, reading has got: for
  // a progress display.
  int64_t position() const;
  // Whether the input turned out to be gzip-compressed (known once Next
  // has returned a line, or at the end).
  bool compressed() const { return mode_ == kGzip; }
  // Empty, or why the input could not be opened or read.
  const std::string& error() const { return error_; }
  // The input's name for messages: the path, or "standard input".
  const std::string& name() const { return name_; }

  // Makes reading stop with the error "interrupted" once |*flag| is
  // non-zero, set by a handler of one of |signals|. The flag is checked with
  // |signals| blocked, and the reader waits for input with them unblocked
  // in the same step (ppoll), so a signal that comes just before a wait
  // cannot be missed. The signals must reach the reading thread: the
  // process's other threads block them. |flag| must outlive the reader.
  void set_interrupt(const volatile sig_atomic_t* flag, const sigset_t& signals);

 private:
  enum Mode {
    kUndecided,  // too few bytes seen to tell
    kPlain,
    kGzip,
  };

  // Moves the unread bytes to the front and reads more after them,
  // growing the buffer when a line fills it. False at the end of input or
  // on an error.
  bool Fill();
  // Fill for input that is or may be gzip: decompresses what the raw
  // buffer holds into the line buffer, reading more raw input only when it
  // has none left to give.
  bool FillDecoded();
  // Settles at the start of the input or of a gzip member whether gzip
  // follows; false while more bytes are needed. Sets error_ for bytes after
  // a member that start none.
  bool DecideAtMemberStart(bool* plain);
  // One read of up to |length| bytes into |to|: >0 bytes, 0 at the end,
  // -1 after error_ is set.
  ssize_t ReadInput(char* to, size_t length);
  // Appends one read of raw input to the raw buffer; false after error_ is
  // set. Sets raw_ended_ at the end of the input.
  bool ReadRaw();

  int fd_;
  bool owns_fd_;
  Mode mode_;
  bool eof_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_;
  size_t begin_;  // first unread byte
  size_t end_;    // one past the last byte read

  // Input not yet decompressed (or, while undecided, not yet looked at):
  // raw_[raw_begin_, raw_end_).
  std::unique_ptr<char[]> raw_;
  size_t raw_begin_;
  size_t raw_end_;
  bool raw_ended_;      // read() has returned 0
  int64_t raw_read_;    // raw bytes read in all
  std::unique_ptr<z_stream_s> zstream_;
  bool inflating_;      // zstream_ initialized
  bool member_start_;   // before a gzip member's first byte

  int64_t line_number_;
  int64_t bytes_read_;
  int64_t total_bytes_;
  std::string error_;
  std::string name_;
  const volatile sig_atomic_t* interrupt_flag_;
  sigset_t interrupt_signals_;
};

}  // namespace sstable_tool

#endif  // TOOLS_SSTABLE_LINE_READER_H_
