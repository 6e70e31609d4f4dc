/*
 * Checks that the stored form encoders, the parser and the codecs' decoders agree on the same
 * bytes. Most tests make seeded noise, encode it, then compare the input with what the codec
 * decodes and with the parser's pieces joined in order. Others feed in the codecs' own output, or
 * forms that were cut, altered or extended, to find where the parser must refuse. The pieces are
 * views into the encoded string, so that string has to stay alive and unchanged while they are
 * read. The tests share only constant tables and helpers, and their fixed seeds make a failure
 * repeatable.
 */
#include "util/compression/stored_form.h"

#include <zlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/compression/compression.h"
#include "util/compression/lzo_compression.h"
#include "util/compression/snappy_compression.h"

namespace util {
namespace {

// Pairs the name that selects the decoder with the enum that selects the encoder and parser. Both
// must mean the same algorithm, or a round trip would compare two different formats.
struct CodecCase {
  const char* name;
  StoredFormCodec codec;
};

const CodecCase kCodecs[] = {{"snappy", StoredFormCodec::kSnappy},
                             {"zlib", StoredFormCodec::kZlib},
                             {"gzip", StoredFormCodec::kGzip},
                             {"lzo", StoredFormCodec::kLzo}};

// Keeps the low byte of each generator output. The same size and seed give the same bytes, and
// such noise leaves a compressor nothing to shrink, which the tests of literal and stored output
// depend on.
std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// Copies the runs in order, so the result no longer depends on the buffer they view. No pieces
// gives an empty string, which is how an empty block compares equal to its input.
std::string Joined(const std::vector<base::StringPiece>& pieces) {
  std::string out;
  for (const base::StringPiece& p : pieces) out.append(p.data(), p.size());
  return out;
}

// Runs the codec's real decoder, independent of the stored form parser. The output is returned
// even when decoding fails, so callers have to check |*ok| as well as the bytes.
std::string Decoded(const char* name, const std::string& stored, bool* ok) {
  std::unique_ptr<Compression> codec(Compression::GetCompressionAlgorithm(name));
  std::string out;
  *ok = codec->Uncompress(stored, &out);
  return out;
}

// Sizes at the edges of every encoding: snappy's literal tag widths, LZO's
// first-byte forms and zero runs, deflate's 65535-byte blocks, and both
// chunk sizes.
const size_t kSizes[] = {0,     1,     3,     4,      18,     19,     60,     61,
                         238,   239,   256,   273,    274,    528,    529,    65535,
                         65536, 65537, 70000, 218422, 218423, 262144, 262145, 600000};

TEST(StoredFormTest, RoundTripsThroughCodecAndParser) {
  for (const CodecCase& c : kCodecs) {
    for (size_t size : kSizes) {
      SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(size) + " bytes");
      // Seeding with the size means the size in the trace is enough to rebuild the failing input.
      const std::string input = RandomBytes(size, static_cast<uint32_t>(size));
      std::string stored;
      EncodeStoredForm(c.codec, input.data(), input.size(), &stored);
      bool ok = false;
      EXPECT_EQ(input, Decoded(c.name, stored, &ok));
      EXPECT_TRUE(ok);

      std::vector<base::StringPiece> pieces;
      ASSERT_TRUE(ParseStoredForm(c.codec, stored.data(), stored.size(), true, &pieces));
      EXPECT_EQ(input, Joined(pieces));
      // Each run must lie wholly inside |stored|; a parser that handed out copies would fail here
      // even with the right bytes.
      for (const base::StringPiece& p : pieces) {
        EXPECT_GE(p.data(), stored.data());
        EXPECT_LE(p.data() + p.size(), stored.data() + stored.size());
      }
      // Overhead: a few bytes per chunk or deflate block, and for LZO one
      // byte per 255 of a literal run's length.
      const size_t lzo_run = c.codec == StoredFormCodec::kLzo ? size / 255 : 0;
      // Gzip comes close to this bound: 65536 bytes need two blocks, so 10 header + 2 * 5 block +
      // 8 trailer = 28 bytes of overhead, against 24 + 5 * 1 = 29 allowed.
      EXPECT_LE(stored.size(), size + 24 + 5 * (size / 65535) + 16 * (size / 200000) + lzo_run);

      std::string scratch;
      base::StringPiece view;
      ASSERT_TRUE(StoredFormView(c.codec, stored.data(), stored.size(), true, &scratch, &view));
      EXPECT_EQ(input, view.as_string());
      // With one run the view must alias |stored| rather than |scratch|, so the pointers are
      // compared and not just the contents.
      if (pieces.size() == 1) {
        EXPECT_EQ(pieces[0].data(), view.data());
      }

      // StoredFormRun predicts a single run's place and the form's length
      // from the size alone, and promises none when there are several.
      size_t offset = 0;
      size_t total = 0;
      const bool one_run = StoredFormRun(c.codec, size, &offset, &total);
      // Size 0 belongs here too: it parses to no pieces, and StoredFormRun answers false for it.
      EXPECT_EQ(pieces.size() == 1, one_run);
      if (one_run) {
        EXPECT_EQ(stored.size(), total);
        EXPECT_EQ(pieces[0].data() - stored.data(), static_cast<ptrdiff_t>(offset));
      }
    }
  }
}

TEST(StoredFormTest, OneChunkBlocksAreViewedWhereTheyLie) {
  const std::string input = RandomBytes(65536 + 300, 7);
  for (const CodecCase& c : kCodecs) {
    SCOPED_TRACE(c.name);
    std::string stored;
    EncodeStoredForm(c.codec, input.data(), input.size(), &stored);
    std::vector<base::StringPiece> pieces;
    ASSERT_TRUE(ParseStoredForm(c.codec, stored.data(), stored.size(), true, &pieces));
    // Deflate blocks hold at most 65535 bytes; the chunk framings hold the
    // whole block in one run.
    const bool deflate = c.codec == StoredFormCodec::kZlib || c.codec == StoredFormCodec::kGzip;
    // The 65836 input bytes split into deflate blocks of 65535 and 301.
    EXPECT_EQ(deflate ? 2u : 1u, pieces.size());
  }
}

// zlib's own decoders read what the zlib and gzip encoders write.
TEST(StoredFormTest, ZlibLibraryDecodesZlibAndGzipForms) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{200000}}) {
    SCOPED_TRACE(size);
    const std::string input = RandomBytes(size, 11);
    std::string stored;
    EncodeStoredForm(StoredFormCodec::kZlib, input.data(), input.size(), &stored);
    // The spare byte keeps &out[0] a real element when size is 0, and leaves room for output that
    // is one byte too long to show up as a mismatch.
    std::string out(size + 1, '\0');
    uLongf out_len = out.size();
    ASSERT_EQ(Z_OK, uncompress(reinterpret_cast<Bytef*>(&out[0]), &out_len,
                               reinterpret_cast<const Bytef*>(stored.data()), stored.size()));
    EXPECT_EQ(input, out.substr(0, out_len));

    if (size == 0) continue;  // the gzip form of nothing is nothing
    EncodeStoredForm(StoredFormCodec::kGzip, input.data(), input.size(), &stored);
    z_stream stream = {};
    // Adding 16 to the window bits makes inflate expect a gzip wrapper, so it checks the CRC-32
    // and length trailer itself.
    ASSERT_EQ(Z_OK, inflateInit2(&stream, 16 + MAX_WBITS));
    std::string inflated(size + 1, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(&stored[0]);
    stream.avail_in = static_cast<uInt>(stored.size());
    stream.next_out = reinterpret_cast<Bytef*>(&inflated[0]);
    stream.avail_out = static_cast<uInt>(inflated.size());
    EXPECT_EQ(Z_STREAM_END, inflate(&stream, Z_FINISH));
    // No input may remain after the stream ends, which shows that the encoder wrote nothing beyond
    // the trailer.
    EXPECT_EQ(0u, stream.avail_in);
    inflated.resize(stream.total_out);
    inflateEnd(&stream);
    EXPECT_EQ(input, inflated);
  }
}

// Incompressible data comes out of snappy as literals and out of zlib as
// stored blocks; both are recognised, a block of several pieces included.
TEST(StoredFormTest, RecognisesCodecsOwnOutputForIncompressibleData) {
  for (const char* name : {"snappy", "zlib"}) {
    // The two larger sizes exceed the 65535 bytes one stored deflate block can hold, so zlib has
    // to emit several pieces.
    for (size_t size : {size_t{1000}, size_t{60000}, size_t{70000}, size_t{300000}}) {
      SCOPED_TRACE(std::string(name) + " of " + std::to_string(size));
      const std::string input = RandomBytes(size, 3);
      std::unique_ptr<Compression> codec(Compression::GetCompressionAlgorithm(name));
      std::string compressed;
      ASSERT_TRUE(codec->Compress(input, &compressed));
      StoredFormCodec kind;
      ASSERT_TRUE(StoredFormCodecForName(name, &kind));
      std::vector<base::StringPiece> pieces;
      ASSERT_TRUE(ParseStoredForm(kind, compressed.data(), compressed.size(), true, &pieces));
      EXPECT_EQ(input, Joined(pieces));
    }
  }
}

TEST(StoredFormTest, CompressedDataIsNotStoredForm) {
  std::string text;
  // The text repeats every 97 entries, giving each compressor matches to encode. One snappy copy
  // tag or one deflate block of another type is enough for the parser to refuse the whole buffer.
  for (int i = 0; i < 5000; ++i) text += "key" + std::to_string(i % 97) + "=value;";
  for (const CodecCase& c : kCodecs) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Compression> codec(Compression::GetCompressionAlgorithm(c.name));
    std::string compressed;
    ASSERT_TRUE(codec->Compress(text, &compressed));
    std::vector<base::StringPiece> pieces;
    EXPECT_FALSE(ParseStoredForm(c.codec, compressed.data(), compressed.size(), true, &pieces));
  }
}

// Whatever a damaged stored form turns into, the parser either refuses it
// or gives exactly what the codec's decoder gives; and every truncation is
// refused.
TEST(StoredFormTest, DamagedFormsAreRefusedOrDecodeIdentically) {
  // 700 bytes need multi-byte lengths, so the damage reaches those too. The LZO run, for example,
  // starts 0, 0, 0, 172: 18 + 2 * 255 + 172 = 700.
  const std::string input = RandomBytes(700, 5);
  for (const CodecCase& c : kCodecs) {
    SCOPED_TRACE(c.name);
    std::string stored;
    EncodeStoredForm(c.codec, input.data(), input.size(), &stored);
    std::vector<base::StringPiece> pieces;
    // The empty form stands for an empty block (except in zlib, which
    // always has a header); every other cut is refused.
    for (size_t cut = 1; cut < stored.size(); ++cut) {
      EXPECT_FALSE(ParseStoredForm(c.codec, stored.data(), cut, true, &pieces)) << cut;
    }
    int accepted = 0;
    for (size_t at = 0; at < stored.size(); ++at) {
      // These flip the lowest bit, the highest bit and all bits of the byte in turn.
      for (int flip : {0x01, 0x80, 0xFF}) {
        std::string damaged = stored;
        damaged[at] = static_cast<char>(damaged[at] ^ flip);
        if (!ParseStoredForm(c.codec, damaged.data(), damaged.size(), true, &pieces)) continue;
        // Zlib and gzip can get here as well: a stored block's header byte changed from 0x01 to
        // 0x81 differs only in padding bits, which both parser and decoder ignore.
        ++accepted;
        bool ok = false;
        const std::string decoded = Decoded(c.name, damaged, &ok);
        ASSERT_TRUE(ok) << "byte " << at << " ^ " << flip;
        ASSERT_EQ(decoded, Joined(pieces)) << "byte " << at << " ^ " << flip;
      }
    }
    // Literal bytes are free to change in snappy and LZO, which carry no
    // checksum; zlib and gzip notice them.
    if (c.codec == StoredFormCodec::kSnappy || c.codec == StoredFormCodec::kLzo) {
      // Each of the 700 literal bytes survives all three flips, giving 2100 acceptances. It is a
      // lower bound because only the literals are counted on.
      EXPECT_GE(accepted, 3 * 700);
    }
  }
}

TEST(StoredFormTest, ChecksumsAreCheckedOnlyWhenAsked) {
  const std::string input = RandomBytes(1000, 9);
  for (StoredFormCodec codec : {StoredFormCodec::kZlib, StoredFormCodec::kGzip}) {
    std::string stored;
    EncodeStoredForm(codec, input.data(), input.size(), &stored);
    // The middle falls among the literals for both codecs: index 505 of 1011 in zlib, where they
    // start at 7, and 511 of 1023 in gzip, where they start at 15.
    stored[stored.size() / 2] ^= 0x10;  // a literal byte
    std::vector<base::StringPiece> pieces;
    EXPECT_FALSE(ParseStoredForm(codec, stored.data(), stored.size(), true, &pieces));
    EXPECT_TRUE(ParseStoredForm(codec, stored.data(), stored.size(), false, &pieces));
  }
  // Gzip's length field is checked either way.
  std::string stored;
  EncodeStoredForm(StoredFormCodec::kGzip, input.data(), input.size(), &stored);
  // This is the low byte of the little-endian length, so 1000 (0x03E8) becomes 1001 while the
  // blocks still add up to 1000.
  stored[stored.size() - 4] ^= 1;
  std::vector<base::StringPiece> pieces;
  EXPECT_FALSE(ParseStoredForm(StoredFormCodec::kGzip, stored.data(), stored.size(), false,
                               &pieces));
}

// Zlib and gzip require exactly 4 or 8 bytes after the final block, so one more fails. In snappy
// and LZO the extra byte is read as the start of another chunk, too short for its header.
TEST(StoredFormTest, TrailingBytesAreNotStoredForm) {
  const std::string input = RandomBytes(100, 1);
  for (const CodecCase& c : kCodecs) {
    SCOPED_TRACE(c.name);
    std::string stored;
    EncodeStoredForm(c.codec, input.data(), input.size(), &stored);
    stored.push_back('\0');
    std::vector<base::StringPiece> pieces;
    EXPECT_FALSE(ParseStoredForm(c.codec, stored.data(), stored.size(), true, &pieces));
  }
}

// The limit is raw - raw / 8 in integer division: 800 allows 700, and 8 allows 7. Below 8 the
// eighth rounds to 0, so 7 -> 7 and 0 -> 0 count as worth it. The 64-bit maximum shows that the
// arithmetic does not wrap.
TEST(StoredFormTest, WorthCompressingNeedsAnEighth) {
  const struct {
    uint64_t raw, compressed;
    bool worth;
  } kCases[] = {{800, 700, true},  {800, 701, false}, {800, 800, false}, {800, 900, false},
                {7, 7, true},      {8, 7, true},      {8, 8, false},     {0, 0, true},
                {~uint64_t{0}, ~uint64_t{0} - ~uint64_t{0} / 8, true},
                {~uint64_t{0}, ~uint64_t{0}, false}};
  for (const auto& c : kCases) {
    EXPECT_EQ(c.worth, WorthCompressing(c.raw, c.compressed)) << c.raw << " -> " << c.compressed;
  }
}

TEST(StoredFormTest, CompressOrStoreKeepsOnlyWhatPays) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "row" + std::to_string(i % 50);
  const std::string noise = RandomBytes(20000, 4);
  for (const CodecCase& c : kCodecs) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Compression> codec(Compression::GetCompressionAlgorithm(c.name));
    std::string out;
    // Starts as the opposite of the expected answer, so the check fails if the call leaves it
    // unset.
    bool stored = true;
    ASSERT_TRUE(CompressOrStore(codec.get(), c.codec, text.data(), text.size(), &out, &stored));
    EXPECT_FALSE(stored);
    EXPECT_LT(out.size(), text.size() / 2);

    // |out| still holds the compressed text here, so the comparison with |expected| also shows
    // that old contents are replaced. Keeping the compressed noise would take a result of at most
    // 17500 bytes.
    ASSERT_TRUE(CompressOrStore(codec.get(), c.codec, noise.data(), noise.size(), &out, &stored));
    EXPECT_TRUE(stored);
    std::string expected;
    EncodeStoredForm(c.codec, noise.data(), noise.size(), &expected);
    EXPECT_EQ(expected, out);
  }
}

TEST(StoredFormTest, CodecNames) {
  // Starts at a value other than kLzo so that the assignment is visible. The last check shows that
  // a failed lookup, which is case-sensitive, leaves the earlier result in place.
  StoredFormCodec codec = StoredFormCodec::kZlib;
  EXPECT_TRUE(StoredFormCodecForName("lzo", &codec));
  EXPECT_EQ(StoredFormCodec::kLzo, codec);
  EXPECT_FALSE(StoredFormCodecForName("ZLIB", &codec));
  EXPECT_FALSE(StoredFormCodecForName("", &codec));
  EXPECT_EQ(StoredFormCodec::kLzo, codec);
}

}  // namespace
}  // namespace util
