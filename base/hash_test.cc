/*
 * Checks every hash of base/hash.h against fixed values, because table files store results derived
 * from them and a changed bit would break what is already written. A table of prefix cases runs
 * one byte pattern through the fixed-length-step hashes and the FNV family; published vectors and
 * hand-picked inputs then pin seeds, signedness and byte order. Digest and its two helpers turn
 * the 128-bit output buffers into comparable, printable values. Content hashes are checked
 * indirectly, as the FNV128 of the bytes the page scan should keep. One test installs a
 * process-wide log handler and must take it out again before it ends.
 */
#include "base/hash.h"

#include <stdint.h>
#include <string.h>

#include <string>

#include "base/logging.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Expected values computed by base/testdata/hash_vectors.py, an independent
// implementation of each algorithm. Row n hashes the first n bytes of
// kPattern, so every block/tail split of the 4- and 8-byte hashes occurs, and
// the bytes from 0x80 up check that tails are read unsigned and that FNV128
// widens bytes as signed values.
const unsigned char kPattern[17] = {0x5b, 0x80, 0xa5, 0xca, 0xef, 0x14, 0x39, 0x5e, 0x83,
                                    0xa8, 0xcd, 0xf2, 0x17, 0x3c, 0x61, 0x86, 0xab};

// One row of expected values for a single prefix length. The two fingerprint columns use
// kFingerPrintSeed; the columns ending in 9747b28c use that number as the seed, so a function that
// ignored its seed argument would fail one set or the other.
struct PrefixCase {
  int len;
  uint64_t fingerprint;
  uint32_t fingerprint32;
  uint64_t murmur64a_9747b28c;
  uint32_t murmur3_9747b28c;
  uint32_t fnv32;
  uint64_t fnv64;
  uint64_t fnv128_low;
  uint64_t fnv128_high;
};

// Row 0 is the empty input: the FNV columns show their offset bases, while the seeded hashes show
// a mixed seed. These values are a stored-data contract, so a mismatch means the hash changed, not
// that the row needs refreshing.
const PrefixCase kPrefixCases[] = {
    {0, 0x99a8839e1b64d270ULL, 0x8279ef37U, 0x8397626cd6895052ULL, 0xebb6c228U, 0x811c9dc5U, 0xcbf29ce484222325ULL, 0x62b821756295c58dULL, 0x6c62272e07bb0142ULL},
    {1, 0x5b20f0c044573157ULL, 0x1cb3a6cdU, 0x61e79dce4ac9ae10ULL, 0xd6ede76bU, 0x050c5d44U, 0xaf63bd4c8601b784ULL, 0x78912b704e4a6e52ULL, 0xd228cb69591a8cafULL},
    {2, 0xf9881b3cf619b780ULL, 0x9ccd94dcU, 0xe3dcf4357f3c8f71ULL, 0x73e6b847U, 0x3676d28cU, 0x08322d07b4ead5ccULL, 0x5aa0726faa6a6d66ULL, 0x07e4003275ab1beaULL},
    {3, 0x1de67568be1cff69ULL, 0x3d60b7b4U, 0x92be98280c1a9ed7ULL, 0xb9202ec0U, 0x490d72c1U, 0xd81850186b094901ULL, 0x836ccdc34f0b95f1ULL, 0x23e1d3a98c8b595eULL},
    {4, 0x1619b53b2d8825f6ULL, 0xb612d3c1U, 0x9947f5c52dfa3f82ULL, 0x948e0574U, 0xc12ba519U, 0x3a991a7de0c70c79ULL, 0xb6e12e8fbcbeb699ULL, 0xe990660a2a76f74cULL},
    {5, 0x305446b00692c6cbULL, 0xc719a957U, 0x1b7727ae8c187262ULL, 0x4013d9bdU, 0x30b4e6b4U, 0x59347ce4f23a3174ULL, 0x0714490cc1556432ULL, 0xf2f0cfcbb6624b66ULL},
    {6, 0xdeb03625d487041bULL, 0xbef642b2U, 0x64c06c66b3471071ULL, 0x70e24efaU, 0x60c72d48U, 0xce61ad0798e20808ULL, 0xb5f5e2b1e4123ac2ULL, 0xfb11050d90f2c68aULL},
    {7, 0x0540be9a409e51b5ULL, 0x3fc55d60U, 0x24256082b8c5d591ULL, 0x56972526U, 0xa18c4861U, 0x92010be8c813a5a1ULL, 0xe58df0e3a26e92d9ULL, 0x9fd549ec55ba4cadULL},
    {8, 0x78276ce532065499ULL, 0xc652dd62U, 0xe26458e512f8a66dULL, 0x65fb18b6U, 0xb0d5f0edU, 0x2b6cdd8bf96270cdULL, 0x75a76818de0e4c1dULL, 0x8f146460033c59f9ULL},
    {9, 0x2957126e999a3718ULL, 0x5e5f602cU, 0x331c734d5eb7694aULL, 0x111247bfU, 0x4dca4594U, 0x2c6d41d8c245acd4ULL, 0xc4fd1476c468036aULL, 0x253973d79942b5f4ULL},
    {10, 0xcc635b66dd258120ULL, 0x0ceef424U, 0xb2e1a97d0aea4552ULL, 0x6dc18b98U, 0x096b8754U, 0xc353b7521c64ac94ULL, 0x63682c40540402b6ULL, 0x42ed22465715e42fULL},
    {11, 0xe8d7ac5a93d5db0aULL, 0x9ecc766eU, 0x58b41126b6f26dfdULL, 0xab1a399bU, 0x284609f1U, 0x4bed14863f113fb1ULL, 0x512e72589f10e659ULL, 0x9975288aa2efc650ULL},
    {12, 0x27aae4d7aadd1211ULL, 0xb8ff6ee3U, 0xec11114f331c1566ULL, 0xde20cfc8U, 0x5741a691U, 0x1519911d2a4f3931ULL, 0xe426b18446349569ULL, 0x2a89d1b0280904d4ULL},
    {13, 0x2db38449b9463fd3ULL, 0x1f14d71bU, 0x8cb0b5e31e70a284ULL, 0xe18d0b61U, 0xed593654U, 0x29aac58ee49e2e54ULL, 0xbb9c6dc262b3f20aULL, 0xdbdb3856c118f1f4ULL},
    {14, 0xd751398839b18c34ULL, 0x76ae50ccU, 0x9e429252a9e022d3ULL, 0x88fc8cedU, 0xf7708600U, 0x6b5c05ce78c8b880ULL, 0xd97b0e2f736b0872ULL, 0x492106b1cfb1b822ULL},
    {15, 0x5bd10975e7e8836aULL, 0xa5a86c1cU, 0xeffc0986614c0e63ULL, 0x0b789e24U, 0x8622f261U, 0x36165dd73d1181e1ULL, 0x9a6a746304b2ef61ULL, 0x2b16a7d2a2ad92e1ULL},
    {16, 0x3f511ec0acb47d35ULL, 0x06e8a303U, 0x2dbda8e78c8cb24aULL, 0xe26a5cadU, 0x8a038e35U, 0xf98355bcc4bfb1d5ULL, 0x00fd35cb37d3cc3dULL, 0x67dbcd3f1293bb9aULL},
    {17, 0x38bc21c902beaf0cULL, 0xcef55d9eU, 0x60d1354572ea07cfULL, 0x9a0a77b5U, 0x7898ddc4U, 0xb9dc84c251bb2c44ULL, 0x379130844e637992ULL, 0x963db8cf71c7d680ULL},
};

// Holds the halves in the order FNV128 and ContentHash write them, d[0] first. Swapping the fields
// would silently swap every two-value initialiser below.
struct Digest {
  uint64_t low;
  uint64_t high;
};

// The buffer starts uninitialised, so this is only for input that FNV128 accepts; after a rejected
// call it would hold garbage. Passing size() rather than relying on a terminator lets zero bytes
// count as input.
Digest Fnv128Of(const std::string& s) {
  uint64_t d[2];
  FNV128(s.data(), static_cast<int>(s.size()), d);
  return Digest{d[0], d[1]};
}

Digest ContentHashOf(const std::string& s) {
  uint64_t d[2];
  ContentHash(s.data(), static_cast<int>(s.size()), d);
  return Digest{d[0], d[1]};
}

// Both operators sit in the namespace of Digest so that gtest's templates find them by
// argument-dependent lookup.
bool operator==(const Digest& a, const Digest& b) { return a.low == b.low && a.high == b.high; }
// Prints the high half first, so a failure reads as one ordinary 128-bit number.
// ContentHashToString uses the opposite order.
std::ostream& operator<<(std::ostream& o, const Digest& d) {
  return o << FingerprintToString(d.high) << FingerprintToString(d.low);
}

TEST(HashTest, EveryPrefixLengthOfPatternMatchesReference) {
  const char* data = reinterpret_cast<const char*>(kPattern);
  for (const PrefixCase& c : kPrefixCases) {
    SCOPED_TRACE(c.len);
    // Built with an explicit length, so row n holds exactly n bytes and the string overloads see
    // the same input as the pointer overloads.
    const std::string s(data, c.len);
    EXPECT_EQ(c.fingerprint, Fingerprint(data, c.len));
    EXPECT_EQ(c.fingerprint, Fingerprint(StringPiece(s)));
    EXPECT_EQ(c.fingerprint, MurmurHash64A(s, kFingerPrintSeed));
    EXPECT_EQ(c.fingerprint32, Fingerprint32(data, c.len));
    EXPECT_EQ(c.fingerprint32, Fingerprint32(StringPiece(s)));
    EXPECT_EQ(c.murmur64a_9747b28c, MurmurHash64A(data, c.len, 0x9747b28cULL));
    EXPECT_EQ(c.murmur3_9747b28c, MurmurHash3_32(data, c.len, 0x9747b28cU));
    EXPECT_EQ(c.murmur3_9747b28c, MurmurHash3_32(s, 0x9747b28cU));
    EXPECT_EQ(c.fnv32, FNV32(data, c.len));
    EXPECT_EQ(c.fnv32, FNV32(s));
    EXPECT_EQ(c.fnv64, FNV64(data, c.len));
    EXPECT_EQ(c.fnv64, FNV64(s));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((Digest{c.fnv128_low, c.fnv128_high}), Fnv128Of(s));
  }
}

TEST(HashTest, FingerprintOfEmptyInputIsMixedSeedNotZero) {
  // Step 1 leaves the seed alone for len 0; the finaliser still mixes it.
  uint64_t h = kFingerPrintSeed;
  const uint64_t m = 0xC6A4A7935BD1E995ULL;
  // The seed is below 2^47, so this first shift yields 0 and leaves h as it was; the
  // multiplication is what spreads the seed, and the second shift then folds the top bits down.
  h ^= h >> 47;
  h *= m;
  h ^= h >> 47;
  EXPECT_EQ(h, Fingerprint(StringPiece("")));
  EXPECT_NE(0u, Fingerprint(StringPiece("")));
  // With seed 0 and no input the state is 0, and neither xor-shift nor multiplication can move it
  // from there.
  EXPECT_EQ(0u, MurmurHash64A("", 0, 0));
}

TEST(HashTest, MurmurHash3PublishedVectors) {
  const struct {
    std::string input;
    uint32_t seed;
    uint32_t expected;
  } kCases[] = {
      {"", 0, 0},
      {"", 1, 0x514E28B7U},
      {"", 0xFFFFFFFFU, 0x81F16F39U},
      {std::string(4, '\0'), 0, 0x2362F9DEU},
      {"aaaa", 0x9747B28CU, 0x5A97808AU},
      {"Hello, world!", 0x9747B28CU, 0x24884CBAU},
      {"The quick brown fox jumps over the lazy dog", 0x9747B28CU, 0x2FA826CDU},
  };
  // Inputs are std::string so that the four zero bytes are hashed as length 4 instead of ending
  // the text at once.
  for (const auto& c : kCases) {
    EXPECT_EQ(c.expected, MurmurHash3_32(c.input, c.seed)) << c.input;
  }
}

// For "abcd" with seed 0, len * m is 4 * 0x5BD1E995, which wraps to 0x6F47A654, where the plain
// algorithm starts from 4. An empty input could not show the difference, since both then start
// from the seed.
TEST(HashTest, MurmurHash32AStartsFromLengthTimesM) {
  // Plain MurmurHash2 of "abcd" with seed 0 is 0x26873021; this variant's
  // initial value seed ^ (len * m) gives another value.
  EXPECT_EQ(0x4dfc7425U, MurmurHash32A("abcd", 0));
  EXPECT_NE(0x26873021U, MurmurHash32A("abcd", 0));
}

TEST(HashTest, FnvPublishedVectors) {
  EXPECT_EQ(0x811c9dc5U, FNV32(""));
  // Shows the order of steps: the basis times the prime wraps to 0x050c5d1f, and the xor with 'a'
  // (0x61) then gives 0x050c5d7e. Xor before multiply would give another value.
  EXPECT_EQ(0x050c5d7eU, FNV32("a"));
  EXPECT_EQ(0x31f0b262U, FNV32("foobar"));
  EXPECT_EQ(0xcbf29ce484222325ULL, FNV64(""));
  EXPECT_EQ(0xaf63bd4c8601b7beULL, FNV64("a"));
  EXPECT_EQ(0x340d8765a4dda9c2ULL, FNV64("foobar"));
  // For bytes below 0x80 FNV128 is FNV-1a 128.
  EXPECT_EQ((Digest{0x62b821756295c58dULL, 0x6c62272e07bb0142ULL}), Fnv128Of(""));
  EXPECT_EQ((Digest{0x78912b704e4a8964ULL, 0xd228cb696f1a8cafULL}), Fnv128Of("a"));
  EXPECT_EQ((Digest{0x6f0d3597ba446f18ULL, 0x343e1662793c64bfULL}), Fnv128Of("foobar"));
}

// As a signed char 0xff is -1, so its sign extension flips bits above the low byte too. Reading
// the byte as unsigned would change only the low eight bits before the multiplication.
TEST(HashTest, Fnv128WidensHighBytesAsSigned) {
  EXPECT_EQ((Digest{0x78912a7db1b5ea46ULL, 0xd1639fddf51a8cb0ULL}), Fnv128Of("\xff"));
  // Plain FNV-1a 128 of "a\x80" would be 0880954599ab1be95aa0733055b7ab8c.
  EXPECT_EQ((Digest{0x5aa0726faa494a8cULL, 0x07e4003299ab1beaULL}), Fnv128Of("a\x80"));
}

// Compares raw bytes because the other tests read the halves back as integers and so cannot see
// the byte order within each half.
TEST(HashTest, Fnv128DigestIsLowHalfFirstInMemory) {
  unsigned char bytes[kFNV_128_DIGEST_SIZE];
  FNV128("", 0, bytes);
  // 6c62272e07bb0142 62b821756295c58d, low half first, little-endian.
  const unsigned char expected[kFNV_128_DIGEST_SIZE] = {0x8d, 0xc5, 0x95, 0x62, 0x75, 0x21, 0xb8, 0x62,
                                                        0x42, 0x01, 0xbb, 0x07, 0x2e, 0x27, 0x62, 0x6c};
  EXPECT_EQ(0, memcmp(expected, bytes, sizeof(bytes)));
}

// Each statement runs in a child process, where the fatal record is printed to stderr, matched
// against the pattern, and then stops the child. No message handler may be installed here, or it
// could consume the record and let the child live.
TEST(HashDeathTest, Fnv128RejectsNullAndNegativeLength) {
  uint64_t d[2];
  EXPECT_DEATH(FNV128(NULL, 1, d), "Invalid parameter! fnv128 returned.");
  EXPECT_DEATH(FNV128("a", 1, NULL), "Invalid parameter! fnv128 returned.");
  EXPECT_DEATH(FNV128("a", -1, d), "Invalid parameter! fnv128 returned.");
}

// The handler is a plain function pointer with no context argument, so its target string travels
// through this global. It must point to a live string for as long as CaptureRecord is installed.
std::string* g_captured_record = NULL;

// Returning true makes the LogMessage destructor return straight after the handler, before it
// prints or reaches the fatal stop. Returning false would let the record end the test process.
bool CaptureRecord(int /*severity*/, const std::string& str) {
  *g_captured_record = str;
  return true;  // consumed: the fatal record does not stop the process
}

TEST(HashTest, Fnv128LeavesDigestUntouchedWhenFatalRecordIsHandled) {
  std::string record;
  g_captured_record = &record;
  logging::SetLogMessageHandler(&CaptureRecord);
  // Non-zero markers, so that both a cleared digest and a partly written one are noticed.
  uint64_t d[2] = {1, 2};
  FNV128(NULL, 3, d);
  // Removed before the expectations, so that later records are not swallowed and the handler never
  // outlives the local string.
  logging::SetLogMessageHandler(NULL);
  EXPECT_NE(std::string::npos, record.find("Invalid parameter! fnv128 returned.")) << record;
  EXPECT_EQ(1u, d[0]);
  EXPECT_EQ(2u, d[1]);
}

// Digits survive only in titles, scripts and attribute values: "Hello World 2021" keeps
// "HelloWorld", while a title "Page 42" keeps "Page42". In a meta tag the names and '=' are kept
// but quotes, blanks and '/' are dropped, so content="v 1/2" adds "content=v12".
TEST(HashTest, ContentHashHashesExactlyTheContentBytes) {
  // Each page must hash like FNV128 of the bytes the scan keeps.
  const struct {
    std::string page;
    std::string hashed;
  } kCases[] = {
      {"", ""},
      {"Hello World 2021", "HelloWorld"},
      {"a\tb\r\nc", "abc"},
      {"<title>Page 42</title>body", "Page42body"},
      {"<TITLE>x1</Title>y", "x1y"},
      {"a<style>p{color:red} 7</style>b", "ab"},
      {"<script>var x = 10;</script>t", "varx=10;t"},
      {"<SCRIPT>1</SCRIPT>2", "1"},
      {"<scripts>9</script>", "9"},  // the tag test checks only the letters given
      {"<div class=c>text</div>", "text"},
      {"<a href=\"http://x.y/1\">link</a>", "http://x.y/1link"},
      {"<a\nHREF='u 2'>z</a>", "u 2z"},  // attribute values keep their blanks
      {"<img src='a.png'>", "a.png"},
      {"<img\rSRC=\"b\">", "b"},
      {"<a xhref=\"v\">", ""},  // href must follow a blank
      {"<meta name=\"k\" content=\"v 1/2\">x", "name=kcontent=v12x"},
      {"<p>\xe4\xb8\xad 3</p>", "\xe4\xb8\xad"},
      {"a < b", "a"},  // a lone '<' enters markup
      {"a</p b>c", "ac"},
      {"<title>t<script>s</script>u", "tsu"},
      {"<style>x</p>y</style>z", "z"},
      {"<title>unterminated", "unterminated"},
      {"<", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Fnv128Of(c.hashed), ContentHashOf(c.page)) << c.page;
  }
}

// The first pair differs in line breaks, style text and a body digit, yet both reduce to
// "News7Bigstory/xmore". The other two pages change one kept byte each, the title digit and the
// href value, and so must differ.
TEST(HashTest, ContentHashIgnoresLayoutButNotContent) {
  const std::string base = "<html><title>News 7</title><style>b{}</style>Big  story 1<a href=\"/x\">more</a>";
  EXPECT_EQ(ContentHashOf(base),
            ContentHashOf("<html>\n<title>News 7</title><style>i{x:y} </style>Big story\n2<a href=\"/x\">more</a>"));
  EXPECT_FALSE(ContentHashOf(base) ==
               ContentHashOf("<html><title>News 8</title><style>b{}</style>Big  story 1<a href=\"/x\">more</a>"));
  EXPECT_FALSE(ContentHashOf(base) ==
               ContentHashOf("<html><title>News 7</title><style>b{}</style>Big  story 1<a href=\"/y\">more</a>"));
}

// Unlike FNV128, which treats a negative length as fatal, ContentHash handles it as empty input
// and still writes the digest.
TEST(HashTest, ContentHashOfNegativeLengthIsOffsetBasis) {
  uint64_t d[2];
  ContentHash("abc", -4, d);
  EXPECT_EQ((Digest{0x62b821756295c58dULL, 0x6c62272e07bb0142ULL}), (Digest{d[0], d[1]}));
}

// The small low half checks that each half is padded to 16 digits; without padding the boundary
// between them would be lost. The old content of the string must be replaced.
TEST(HashTest, ContentHashToStringIsLowHalfFirst) {
  const uint64_t digest[2] = {0x1ULL, 0xabcdef0123456789ULL};
  std::string out = "old";
  ContentHashToString(digest, &out);
  EXPECT_EQ("0000000000000001abcdef0123456789", out);
}

TEST(HashTest, FingerprintTextForms) {
  EXPECT_EQ("0000000000000000", FingerprintToString(0));
  EXPECT_EQ("00000000000000ff", FingerprintToString(255));
  EXPECT_EQ("ffffffffffffffff", FingerprintToString(~0ULL));
  EXPECT_EQ("0123456789ABCDEF", FingerprintToUpperString(0x0123456789abcdefULL));
  // The same string is reused without clearing, so a form that appended instead of replacing would
  // fail on either call.
  std::string out = "previous content";
  FingerprintToString(0xabcULL, &out);
  EXPECT_EQ("0000000000000abc", out);
  FingerprintToUpperString(0xabcULL, &out);
  EXPECT_EQ("0000000000000ABC", out);
  const uint64_t fp = Fingerprint(StringPiece("round trip"));
  EXPECT_EQ(fp, StringToFingerprint(FingerprintToString(fp)));
  EXPECT_EQ(fp, StringToFingerprint(FingerprintToUpperString(fp)));
}

// No error is reported: "zz" and "" give the same 0 as a real zero, and seventeen f digits
// saturate to the value that sixteen give exactly. A minus sign wraps, so "-2" becomes 2^64 - 2.
TEST(HashTest, StringToFingerprintFollowsCUnsignedConversion) {
  const struct {
    const char* text;
    uint64_t expected;
  } kCases[] = {
      {"ff", 255},
      {"0xff", 255},
      {"0XFF", 255},
      {"  \tff", 255},
      {"+10", 16},
      {"zz", 0},
      {"", 0},
      {"123abcxyz", 0x123abc},
      {"fffffffffffffffff", ~0ULL},  // seventeen digits overflow
      {"ffffffffffffffff", ~0ULL},
      {"-1", ~0ULL},
      {"-2", ~0ULL - 1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.expected, StringToFingerprint(c.text)) << c.text;
  }
}

}  // namespace
}  // namespace base
