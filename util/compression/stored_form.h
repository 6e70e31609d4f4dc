// Blocks in a codec's own uncompressed form ("stored form"): bytes that every
// decoder of the codec reads back, laid out so that the original bytes lie
// in the encoded form as they are and need no decompression.
//
//   snappy  the table's chunk framing (chunks of at most
//           SnappyCompression::UN_COMPRESS_BUF_LEN bytes), each chunk one
//           raw Snappy stream holding a single literal;
//   zlib    a zlib stream (header 78 01) of stored deflate blocks of at most
//           65535 bytes, closed by the Adler-32 of the bytes;
//   gzip    a gzip member (no name, no extra fields) of stored deflate
//           blocks, closed by the CRC-32 and the length of the bytes; an
//           empty input is an empty buffer, as the gzip codec writes it;
//   lzo     the table's LZO chunk framing (chunks of at most
//           LzoCompression::IN_LEN bytes), each chunk one LZO1X stream of a
//           single literal run and the end marker 11 00 00.
//
// A writer that finds a block not worth compressing (WorthCompressing)
// writes it in stored form, so readers that know nothing of stored forms
// still decode it with the table's codec. A reader recognises the form
// (ParseStoredForm) and uses the bytes where they lie. The codecs' own output
// for data they cannot shrink is often in this form already (zlib's stored
// blocks, snappy's all-literal streams) and is recognised too; anything else
// is "not stored form", never an error, and the caller decompresses as usual.
// A recognised block yields exactly the bytes the codec's decoder would.
//
// Thread safety: every function is pure and may run on any thread.
#ifndef UTIL_COMPRESSION_STORED_FORM_H_
#define UTIL_COMPRESSION_STORED_FORM_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "base/string_piece.h"

namespace util {

class Compression;

enum class StoredFormCodec { kSnappy, kZlib, kGzip, kLzo };

// The codec for an algorithm name as the compression factory knows it
// ("snappy", "zlib", "gzip", "lzo"); false for any other name.
bool StoredFormCodecForName(const std::string& name, StoredFormCodec* codec);

// True when a block of |raw_size| bytes that compresses to |compressed_size|
// is worth keeping compressed: it shrinks by at least an eighth. Otherwise
// the stored form costs about as much space and nothing to decode.
bool WorthCompressing(uint64_t raw_size, uint64_t compressed_size);

// Replaces |*out| with the stored form of the |size| bytes at |data|.
// |size| must be below 2^31 (a data block's sizes are 32-bit).
void EncodeStoredForm(StoredFormCodec codec, const char* data, size_t size, std::string* out);

// Replaces |*out| with |compression|'s output for the bytes, or with their
// stored form when that output is not worth keeping; |*stored| says which.
// |compression| must be the algorithm |codec| names. False when compression
// fails (the algorithm has logged why); |*out| is then unusable.
bool CompressOrStore(Compression* compression, StoredFormCodec codec, const char* data,
                     size_t size, std::string* out, bool* stored);

// True when the stored form of |size| bytes (at least 1) holds them in one
// run: a single snappy or LZO chunk, or a single stored deflate block; then
// |*offset| is where the run starts in the form and |*total| the form's
// length. A reader that knows a block's uncompressed length can then tell
// from the stored length where its bytes would lie. False otherwise.
bool StoredFormRun(StoredFormCodec codec, size_t size, size_t* offset, size_t* total);

// Recognises the |size| bytes at |data| as a block in stored form. On true,
// |*pieces| views, in order, the runs of original bytes inside |data|
// (empty runs left out); their concatenation is what the codec's decoder
// gives. False, with |*pieces| unspecified, when the bytes are in any other
// form. With |verify_checksum|, a zlib or gzip stream's own checksum is
// checked too (a mismatch is "not stored form", so the decoder reports the
// damage); a caller whose bytes a stronger checksum already covered may skip
// it. Snappy and LZO streams carry no checksum.
bool ParseStoredForm(StoredFormCodec codec, const char* data, size_t size, bool verify_checksum,
                     std::vector<base::StringPiece>* pieces);

// As ParseStoredForm, but gives the original bytes as one view: of |data|
// itself when they lie in one run (a block in one snappy or LZO chunk, or a
// zlib block of at most 65535 bytes), else of |*scratch|, into which the
// runs are copied.
bool StoredFormView(StoredFormCodec codec, const char* data, size_t size, bool verify_checksum,
                    std::string* scratch, base::StringPiece* view);

}  // namespace util

#endif  // UTIL_COMPRESSION_STORED_FORM_H_
