// Reads a file (or standard input) line by line through one large buffer,
// counting lines and bytes, without a copy per line. Input compressed with
// gzip is read decompressed, whatever its name: a regular file is known by
// its first two bytes (1f 8b) and only such a file goes through zlib; a pipe
// or terminal always does, since its bytes cannot be looked at twice, and
// zlib passes input that is not gzip through as it is.
//
//   LineReader reader;
//   if (!reader.Open(path)) ... reader.error() ...
//   base::StringPiece line;
//   while (reader.Next(&line)) Use(line, reader.line_number());
//   if (!reader.error().empty()) ...
//
// Not thread-safe; one reader per input.
#ifndef TOOLS_SSTABLE_LINE_READER_H_
#define TOOLS_SSTABLE_LINE_READER_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "base/string_piece.h"

struct gzFile_s;

namespace sstable_tool {

class LineReader {
 public:
  LineReader();
  ~LineReader();

  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Opens |path|; "-" (or "") means standard input, which is not closed.
  // False, with error() set, when the file cannot be opened or read.
  bool Open(const std::string& path);

  // The next line without its newline; the last line may lack one. The
  // view stays valid until the next call. False at the end of the input
  // and after a read error (error() then says which).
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
  bool compressed() const;
  // Empty, or why the input could not be opened or read.
  const std::string& error() const { return error_; }
  // The input's name for messages: the path, or "standard input".
  const std::string& name() const { return name_; }

  // A read interrupted by a signal while |*flag| is non-zero ends the input
  // with the error "interrupted" instead of being retried.
  void set_interrupt_flag(const volatile int* flag) { interrupt_flag_ = flag; }

 private:
  // Moves the unread bytes to the front and reads more after them,
  // growing the buffer when a line fills it. False at the end of input or
  // on an error.
  bool Fill();

  // One read of up to |length| bytes into |to|, from zlib or the file:
  // >0 bytes, 0 at the end, -1 after an error (errno set, or |*message|).
  ssize_t ReadSome(char* to, size_t length, std::string* message);

  int fd_;
  bool owns_fd_;
  gzFile_s* gz_;  // reading through zlib; owns fd_ then
  bool eof_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_;
  size_t begin_;  // first unread byte
  size_t end_;    // one past the last byte read
  int64_t line_number_;
  int64_t bytes_read_;
  int64_t total_bytes_;
  std::string error_;
  std::string name_;
  const volatile int* interrupt_flag_;
};

}  // namespace sstable_tool

#endif  // TOOLS_SSTABLE_LINE_READER_H_
