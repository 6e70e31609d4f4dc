/*
 * Stores data as a run of chunks, each made of the chunk's plain length, a piece's compressed
 * length and the LZO1X bytes. Compress() writes one piece per chunk, while Uncompress() also
 * accepts chunks split into several pieces. Both directions work through the same scratch buffer
 * and append to the result, so a failure part way can leave earlier output in it.
 */
#include "util/compression/lzo_compression.h"

#include <lzo/lzo1x.h>

#include <algorithm>

#include "base/logging.h"
#include "base/string_util.h"

namespace util {

namespace {

// Bytes in each length field, which holds an int32_t.
const int kLengthSize = 4;

}  // namespace

LzoCompression::LzoCompression()
    : buffer_(new unsigned char[OUT_LEN]),
      wkrmem_(new uint64_t[kWorkMemorySize / sizeof(uint64_t)]),
      init_suc_(false) {
  static_assert(LZO1X_1_MEM_COMPRESS <= kWorkMemorySize,
                "work memory too small for LZO1X-1");
  CHECK_EQ(LZO_E_OK, lzo_init())
      << "internal error - lzo_init() failed !!!\n"
      << "(this usually indicates a compiler bug - try recompiling "
      << "without optimizations, and enable `-DLZO_DEBUG' for diagnostics)";
  // Reached only if lzo_init() succeeded, as the check above is fatal otherwise.
  init_suc_ = true;
}

LzoCompression::~LzoCompression() {}

bool LzoCompression::Compress(const char* buf, uint64_t length,
                              std::string* result) {
  result->clear();
  for (uint64_t done = 0; done < length;) {
    // Every chunk but the last is full: an input of IN_LEN + 1 bytes gives one chunk of IN_LEN and
    // one of 1. An empty input gives no chunk and an empty result.
    lzo_uint in_len = static_cast<lzo_uint>(
        std::min<uint64_t>(length - done, static_cast<uint64_t>(IN_LEN)));
    lzo_uint out_len = OUT_LEN;
    int code =
        lzo1x_1_compress(reinterpret_cast<const unsigned char*>(buf + done),
                         in_len, buffer_.get(), &out_len, wkrmem_.get());
    if (code != LZO_E_OK) {
      VLOG(4) << "internal error - compression failed:" << code;
      return false;
    }
    result->append(base::IntToBytes(static_cast<int32_t>(in_len)));
    result->append(base::IntToBytes(static_cast<int32_t>(out_len)));
    result->append(reinterpret_cast<const char*>(buffer_.get()), out_len);
    done += in_len;
  }
  return true;
}

bool LzoCompression::Uncompress(const char* buf, uint64_t length,
                                std::string* result) {
  return Uncompress(buf, length, 0, result);
}

bool LzoCompression::Uncompress(const char* buf, uint64_t length,
                                uint64_t size_hint, std::string* result) {
  result->clear();
  // Appending grows |*result| geometrically, so the cost is linear anyway;
  // a hint saves the regrowth. LZO1X expands at most about 255 to 1, which
  // bounds what a damaged hint can reserve.
  result->reserve(std::min<uint64_t>(size_hint, length * 256 + 64));
  const char* cursor = buf;
  const char* end = buf + length;
  while (cursor < end) {
    // Must come before the read, which takes four bytes and moves the cursor past them.
    if (end - cursor < kLengthSize) {
      VLOG(4) << "internal error - uncompress failed: truncated chunk header";
      return false;
    }
    int32_t chunk_len = base::BytesToInt(&cursor);
    if (chunk_len < 0) {
      VLOG(4) << "internal error - uncompress failed: chunk length "
              << chunk_len;
      return false;
    }
    // A chunk may be stored as several pieces; they must add up to exactly
    // the chunk's length.
    int64_t produced = 0;
    // A chunk of length 0 has no pieces, so the loop is skipped and the next chunk header follows
    // directly.
    while (produced < chunk_len) {
      if (end - cursor < kLengthSize) {
        VLOG(4) << "internal error - uncompress failed: truncated piece header";
        return false;
      }
      int32_t piece_len = base::BytesToInt(&cursor);
      // The length comes from the input, so it is held to the bytes that remain before the decoder
      // reads that far.
      if (piece_len < 0 || piece_len > end - cursor) {
        VLOG(4) << "internal error - uncompress failed: piece length "
                << piece_len << " with " << (end - cursor) << " bytes left";
        return false;
      }
      // Goes in as the room in the buffer and comes back as the bytes produced, so it is set again
      // for each piece. A piece that would expand beyond IN_LEN makes the decoder return an error.
      lzo_uint out_len = IN_LEN;
      int code =
          lzo1x_decompress_safe(reinterpret_cast<const unsigned char*>(cursor),
                                piece_len, buffer_.get(), &out_len, NULL);
      if (code != LZO_E_OK) {
        VLOG(4) << "internal error - uncompress failed:" << code;
        return false;
      }
      // Tested before appending, so no chunk adds more than it announced. With a chunk of 100, a
      // piece of 60 is accepted, but a following one of 50 would make 110 and is refused.
      if (out_len == 0 ||
          produced + static_cast<int64_t>(out_len) > chunk_len) {
        VLOG(4) << "internal error - uncompress failed: pieces of "
                << produced + static_cast<int64_t>(out_len)
                << " bytes for a chunk of " << chunk_len;
        return false;
      }
      result->append(reinterpret_cast<const char*>(buffer_.get()), out_len);
      produced += out_len;
      cursor += piece_len;
    }
  }
  return true;
}

}  // namespace util
