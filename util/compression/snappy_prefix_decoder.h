// Decodes the chunked Snappy bytes SnappyCompression writes front to back,
// only as far as its caller asks, so that a reader looking for one entry
// near the start of a block decompresses the bytes before it and no more.
// Decoding may go on later from where it stopped; nothing is decoded twice.
//
// Start checks the whole framing (every chunk's two lengths, and the
// length each raw stream states against its chunk's), as
// SnappyCompression does before it decompresses; each tag is checked as it
// is decoded (a copy must reach back into bytes its chunk has produced and
// no tag may write past its chunk's length). Bytes past where decoding
// stopped are not looked at, so damage there is not seen.
//
// Thread safety: none; one decoder is used by one thread at a time.
#ifndef UTIL_COMPRESSION_SNAPPY_PREFIX_DECODER_H_
#define UTIL_COMPRESSION_SNAPPY_PREFIX_DECODER_H_

#include <stddef.h>

#include <string>

#include "util/compression/byte_buffer.h"

namespace util {

class SnappyPrefixDecoder {
 public:
  SnappyPrefixDecoder();
  SnappyPrefixDecoder(const SnappyPrefixDecoder&) = delete;
  SnappyPrefixDecoder& operator=(const SnappyPrefixDecoder&) = delete;

  // Starts decoding the |size| bytes at |data|, which must stay unchanged
  // while this decoder is used, into |out| (the caller's, sized here for
  // the whole result). False, with the reason in error(), when the framing
  // is damaged.
  bool Start(const char* data, size_t size, ByteBuffer* out);
  // Decodes on until at least |wanted| bytes (or all) are decoded. False,
  // with the reason in error(), when a tag on the way is damaged; the bytes
  // decoded before it stay.
  bool DecodeTo(size_t wanted);

  // The decoded bytes so far start at data(); all of them at the end.
  const char* data() const { return out_; }
  size_t decoded() const { return produced_; }
  size_t total() const { return total_; }
  const std::string& error() const { return error_; }

 private:
  // Moves to the next chunk's tags; false when its stream is damaged.
  bool NextChunk();
  // Decodes tags of the current chunk until |wanted| (not past the
  // chunk's end) bytes are decoded; false when one is damaged.
  bool DecodeInChunk(size_t wanted);
  bool Fail(const std::string& reason);

  // The framing not yet entered.
  const char* frame_;
  const char* frame_end_;
  // The current chunk's tags not yet decoded.
  const char* in_;
  const char* in_end_;
  char* out_;
  size_t produced_;
  size_t total_;
  // Where the current chunk's output starts and ends.
  size_t chunk_start_;
  size_t chunk_end_;
  std::string error_;
};

}  // namespace util

#endif  // UTIL_COMPRESSION_SNAPPY_PREFIX_DECODER_H_
