#include "util/compression/snappy_prefix_decoder.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

namespace util {

namespace {

const size_t kHeaderSize = 8;
// Bytes past the result that copies may overwrite, so that short literals
// and copies move 16 bytes at once instead of one at a time.
const size_t kSlack = 16;

uint32_t ReadBigEndian32(const char* at) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(at);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

uint32_t ReadLittleEndian(const char* at, int bytes) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(at);
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | b[i];
  return value;
}

// The length a raw stream states at its start, and where its tags begin;
// false when the varint is cut short or longer than 32 bits.
bool ReadStatedLength(const char* data, const char* end, uint32_t* length, const char** tags) {
  uint32_t value = 0;
  for (int shift = 0; shift <= 28; shift += 7) {
    if (data == end) return false;
    const unsigned char byte = static_cast<unsigned char>(*data++);
    if (shift == 28 && byte > 0x0f) return false;
    value |= uint32_t{byte & 0x7fu} << shift;
    if ((byte & 0x80) == 0) {
      *length = value;
      *tags = data;
      return true;
    }
  }
  return false;
}

}  // namespace

SnappyPrefixDecoder::SnappyPrefixDecoder()
    : frame_(NULL),
      frame_end_(NULL),
      in_(NULL),
      in_end_(NULL),
      out_(NULL),
      produced_(0),
      total_(0),
      chunk_start_(0),
      chunk_end_(0) {}

bool SnappyPrefixDecoder::Fail(const std::string& reason) {
  error_ = reason;
  return false;
}

bool SnappyPrefixDecoder::Start(const char* data, size_t size, ByteBuffer* out) {
  error_.clear();
  produced_ = total_ = chunk_start_ = chunk_end_ = 0;
  in_ = in_end_ = NULL;
  out_ = NULL;
  uint64_t total = 0;
  for (const char* cursor = data; cursor < data + size;) {
    if (static_cast<size_t>(data + size - cursor) < kHeaderSize) {
      return Fail("truncated chunk header");
    }
    const uint32_t chunk_len = ReadBigEndian32(cursor);
    const uint32_t data_len = ReadBigEndian32(cursor + 4);
    cursor += kHeaderSize;
    // Negative as the writer's 32-bit signed lengths.
    if (chunk_len > INT32_MAX || data_len > INT32_MAX ||
        data_len > static_cast<size_t>(data + size - cursor)) {
      return Fail("chunk of " + std::to_string(chunk_len) + " bytes from " +
                  std::to_string(data_len) + " with " +
                  std::to_string(data + size - cursor) + " bytes left");
    }
    uint32_t stated = 0;
    const char* tags = NULL;
    if (!ReadStatedLength(cursor, cursor + data_len, &stated, &tags) || stated != chunk_len) {
      return Fail("chunk header says " + std::to_string(chunk_len) + " bytes");
    }
    // A tag expands a byte to at most about 21 bytes: more is damage, and
    // the result is sized from the headers only when they cannot ask for
    // far more than the input holds.
    if (uint64_t{chunk_len} > 22 * uint64_t{data_len} + 32) {
      return Fail("chunk of " + std::to_string(chunk_len) + " bytes cannot come from " +
                  std::to_string(data_len));
    }
    total += chunk_len;
    cursor += data_len;
  }
  total_ = static_cast<size_t>(total);
  out_ = out->Reset(total_ + kSlack);
  frame_ = data;
  frame_end_ = data + size;
  return true;
}

bool SnappyPrefixDecoder::NextChunk() {
  // Start checked the framing.
  const uint32_t chunk_len = ReadBigEndian32(frame_);
  const uint32_t data_len = ReadBigEndian32(frame_ + 4);
  const char* const stream = frame_ + kHeaderSize;
  frame_ = stream + data_len;
  uint32_t stated = 0;
  ReadStatedLength(stream, frame_, &stated, &in_);
  in_end_ = frame_;
  chunk_start_ = produced_;
  chunk_end_ = produced_ + chunk_len;
  return true;
}

bool SnappyPrefixDecoder::DecodeTo(size_t wanted) {
  if (wanted > total_) wanted = total_;
  while (produced_ < wanted) {
    if (produced_ == chunk_end_) {
      // A chunk's stream must end where its output does.
      if (in_ != in_end_) return Fail("bytes after the end of a chunk's stream");
      if (frame_ == frame_end_) return Fail("the chunks end early");
      NextChunk();
      continue;
    }
    if (!DecodeInChunk(std::min(wanted, chunk_end_))) return false;
  }
  // Everything decoded: the last chunk's stream must end here too, and any
  // chunks left must be empty ones.
  while (produced_ == total_) {
    if (in_ != in_end_) return Fail("bytes after the end of a chunk's stream");
    if (frame_ == frame_end_) break;
    NextChunk();
  }
  return true;
}

bool SnappyPrefixDecoder::DecodeInChunk(size_t wanted) {
  // Locals, not members: stores through |op| may alias any member, which
  // would make the compiler reload them after every tag.
  const char* ip = in_;
  const char* const ip_end = in_end_;
  char* const base = out_ + chunk_start_;
  char* op = out_ + produced_;
  char* const op_end = out_ + chunk_end_;
  char* const op_wanted = out_ + wanted;
  bool ok = true;
  std::string reason;
  while (op < op_wanted) {
    if (ip == ip_end) {
      ok = false;
      reason = "a chunk's stream ends early";
      break;
    }
    const unsigned char tag = static_cast<unsigned char>(*ip++);
    const size_t room = static_cast<size_t>(op_end - op);
    size_t length = 0;
    if ((tag & 3) == 0) {
      length = (tag >> 2) + 1;
      if (length > 60) {
        const int bytes = static_cast<int>(length - 60);
        if (ip_end - ip < bytes) {
          ok = false;
          reason = "a literal's length is cut short";
          break;
        }
        length = size_t{ReadLittleEndian(ip, bytes)} + 1;
        ip += bytes;
      }
      if (length > room || length > static_cast<size_t>(ip_end - ip)) {
        ok = false;
        reason = "a literal of " + std::to_string(length) + " bytes runs past its chunk";
        break;
      }
      if (length <= 16 && ip_end - ip >= 16) {
        memcpy(op, ip, 16);
      } else {
        memcpy(op, ip, length);
      }
      ip += length;
    } else {
      size_t offset = 0;
      const int bytes = (tag & 3) == 1 ? 1 : (tag & 3) == 2 ? 2 : 4;
      if (ip_end - ip < bytes) {
        ok = false;
        reason = "a copy's offset is cut short";
        break;
      }
      if ((tag & 3) == 1) {
        length = ((tag >> 2) & 7) + 4;
        offset = (size_t{tag} >> 5 << 8) | static_cast<unsigned char>(*ip);
      } else {
        length = (tag >> 2) + 1;
        offset = ReadLittleEndian(ip, bytes);
      }
      ip += bytes;
      if (offset == 0 || offset > static_cast<size_t>(op - base)) {
        ok = false;
        reason = "a copy from offset " + std::to_string(offset) + " reaches before its chunk";
        break;
      }
      if (length > room) {
        ok = false;
        reason = "a copy of " + std::to_string(length) + " bytes runs past its chunk";
        break;
      }
      const char* from = op - offset;
      if (offset >= 16) {
        // Each 16 bytes come from bytes already written.
        for (size_t done = 0; done < length; done += 16) memcpy(op + done, from + done, 16);
      } else if (offset >= 8) {
        for (size_t done = 0; done < length; done += 8) memcpy(op + done, from + done, 8);
      } else {
        for (size_t done = 0; done < length; ++done) op[done] = from[done];
      }
    }
    op += length;
  }
  in_ = ip;
  produced_ = static_cast<size_t>(op - out_);
  return ok || Fail(reason);
}

}  // namespace util
