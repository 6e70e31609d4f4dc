#include "util/compression/gzip_compression.h"

#include <limits.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>

#include "base/logging.h"
#include "util/compression/zlib_compression.h"

namespace util {

namespace {

// zlib counts with unsigned int: buffers above 4 GiB are fed in windows.
uInt Window(size_t n) {
  return static_cast<uInt>(std::min<size_t>(n, UINT_MAX));
}

// Grows |*out| to |capacity| keeping the bytes produced so far.
bool Grow(char** out, size_t capacity) {
  char* grown = static_cast<char*>(realloc(*out, capacity));
  if (grown == NULL) return false;
  *out = grown;
  return true;
}

// An empty input gives a null buffer of length 0; either pointer may be null.
bool EmptyResult(char** out, size_t* out_size) {
  if (out != NULL) *out = NULL;
  if (out_size != NULL) *out_size = 0;
  return true;
}

// Runs an initialised |stream| over all of |in| into a new buffer of
// |capacity| bytes that doubles whenever it fills; a |max_out_size| other
// than 0 refuses, silently, to grow past it. |step| is deflate or inflate,
// called as step(stream, last_input_window); |step_name| and |stall_text|
// word the log lines. On failure |*out| is freed and null; ending the
// stream is left to the caller.
template <typename Step>
bool RunStream(z_stream* stream, Step step, const char* step_name,
               const char* stall_text, const char* in, size_t in_size,
               size_t capacity, size_t max_out_size, char** out,
               size_t* out_size) {
  *out = static_cast<char*>(malloc(capacity));
  CHECK(*out);

  size_t in_done = 0;
  size_t out_done = 0;
  while (true) {
    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in + in_done));
    stream->avail_in = Window(in_size - in_done);
    stream->next_out = reinterpret_cast<Bytef*>(*out + out_done);
    stream->avail_out = Window(capacity - out_done);
    uInt in_window = stream->avail_in;
    uInt out_window = stream->avail_out;
    int code = step(stream, in_size - in_done == in_window);
    size_t in_used = in_window - stream->avail_in;
    size_t out_used = out_window - stream->avail_out;
    in_done += in_used;
    out_done += out_used;
    if (code == Z_STREAM_END) {
      *out_size = out_done;
      return true;
    }
    if (code == Z_OK || code == Z_BUF_ERROR) {
      if (stream->avail_out == 0) {
        if (out_done < capacity) continue;  // next output window
        if (max_out_size != 0 && max_out_size < capacity) break;
        capacity *= 2;
        if (!Grow(out, capacity)) break;
        continue;
      }
      // Output room is left, so the step stopped for want of input: either
      // the next input window is due, or the stream cannot go on and no
      // amount of room would help (growing would loop until memory runs out).
      if (in_done < in_size && (in_used > 0 || out_used > 0)) continue;
      LOG(INFO) << stall_text << ", input: " << in_size << " bytes";
      break;
    }
    LOG(INFO) << "Unknown " << step_name << " return value: " << code;
    if (stream->msg != NULL) LOG(INFO) << " message: " << stream->msg;
    break;
  }
  free(*out);
  *out = NULL;
  *out_size = 0;
  return false;
}

// Moves a buffer from the free functions into |*result| on success.
bool AssignResult(bool ok, char* out, size_t out_size, std::string* result) {
  if (ok) result->assign(out, out_size);
  free(out);
  return ok;
}

}  // namespace

bool GzipCompressData(const char* in, size_t in_size, char** out,
                      size_t* out_size) {
  if (in_size == 0) return EmptyResult(out, out_size);
  CHECK(out);
  CHECK(out_size);

  z_stream stream = {};  // null allocators: zlib's own
  CHECK(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9,
                     Z_DEFAULT_STRATEGY) == Z_OK);
  bool ok = RunStream(
      &stream,
      [](z_stream* s, bool last) {
        return deflate(s, last ? Z_FINISH : Z_NO_FLUSH);
      },
      "defalate()", "deflate() makes no progress", in, in_size,
      std::max<size_t>(1, in_size / 2), 0, out, out_size);
  if (ok) {
    CHECK(deflateEnd(&stream) == Z_OK);
  } else {
    deflateEnd(&stream);
  }
  return ok;
}

bool GzipDecompressData(const char* in, size_t in_size, size_t max_out_size,
                        char** out, size_t* out_size) {
  if (in_size == 0) return EmptyResult(out, out_size);
  CHECK(out);
  CHECK(out_size);

  z_stream stream = {};  // null allocators and no input yet
  CHECK(inflateInit2(&stream, 16 + MAX_WBITS) == Z_OK);
  bool ok = RunStream(
      &stream, [](z_stream* s, bool) { return inflate(s, Z_FINISH); },
      "inflate()", "gzip stream ends before its end marker", in, in_size,
      2 * in_size, max_out_size, out, out_size);
  if (ok) {
    CHECK(inflateEnd(&stream) == Z_OK);
  } else {
    inflateEnd(&stream);
  }
  return ok;
}

GzipCompression::~GzipCompression() {}

bool GzipCompression::Compress(const char* buf, uint64_t length,
                               std::string* result) {
  char* out = NULL;
  size_t out_size = 0;
  bool ok = GzipCompressData(buf, length, &out, &out_size);
  return AssignResult(ok, out, out_size, result);
}

bool GzipCompression::Uncompress(const char* buf, uint64_t length,
                                 std::string* result) {
  return Uncompress(buf, length, 0, result);
}

bool GzipCompression::Uncompress(const char* buf, uint64_t length,
                                 uint64_t size_hint, std::string* result) {
  if (length == 0) {
    result->clear();
    return true;
  }
  // Without a hint, a member's last four bytes give its size modulo 2^32
  // (little-endian): a good guess, but only a guess.
  uint64_t guess = size_hint;
  if (guess == 0 && length >= 18) {
    const unsigned char* size = reinterpret_cast<const unsigned char*>(buf + length - 4);
    guess = size[0] | size[1] << 8 | size[2] << 16 | static_cast<uint64_t>(size[3]) << 24;
  }
  if (guess == 0) guess = 2 * length;
  guess = std::min(guess, InflateGuessLimit(length));
  const int code = InflateToString(buf, length, 16 + MAX_WBITS, guess, result);
  if (code == Z_OK) return true;
  if (code == Z_BUF_ERROR) {
    LOG(INFO) << "gzip stream ends before its end marker, input: " << length << " bytes";
  } else {
    LOG(INFO) << "Unknown inflate() return value: " << code;
  }
  return false;
}

bool GzipCompression::Uncompress(const std::string& input,
                                 uint64_t max_result_size,
                                 std::string* result) {
  char* out = NULL;
  size_t out_size = 0;
  bool ok = GzipDecompressData(input.data(), input.size(), max_result_size,
                               &out, &out_size);
  return AssignResult(ok, out, out_size, result);
}

}  // namespace util
