// Fuzz target: the four algorithms through util::Compression. Byte 0 picks
// the algorithm and the mode (testing/fuzz_inputs.h); the rest is the
// buffer. Uncompress mode decompresses arbitrary bytes and checks that the
// result does not depend on what the object decompressed before (scratch
// buffers are kept between calls); for gzip it also checks that a bounded
// decompression that succeeds gives the unbounded result, and for snappy
// that the decoder that stops early agrees. Round-trip mode
// compresses the buffer and expects it back from decompression.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "base/logging.h"
#include "testing/fuzz_inputs.h"
#include "testing/fuzz_util.h"
#include "util/compression/compression.h"
#include "util/compression/gzip_compression.h"
#include "util/compression/snappy_prefix_decoder.h"

namespace {

util::Compression* NewAlgorithm(int row) {
  util::Compression* compression = util::g_algo[row].create();
  CHECK(compression != NULL) << util::g_algo[row].name;
  return compression;
}

void FuzzUncompress(int row, const std::string& input) {
  std::unique_ptr<util::Compression> fresh(NewAlgorithm(row));
  std::string first;
  const bool first_ok = fresh->Uncompress(input, &first);

  // A used object: its scratch buffers were sized by another input first.
  std::unique_ptr<util::Compression> used(NewAlgorithm(row));
  std::string scratch;
  used->Uncompress(input.substr(0, input.size() / 2), &scratch);
  std::string second;
  const bool second_ok = used->Uncompress(input, &second);
  CHECK(first_ok == second_ok) << "result depends on the previous call";
  if (first_ok) CHECK(first == second) << "output depends on the previous call";

  if (std::string(util::g_algo[row].name) == "snappy") {
    // The decoder that stops early agrees with the whole decompression,
    // decoding in steps of a few bytes.
    util::SnappyPrefixDecoder decoder;
    util::ByteBuffer out;
    bool ok = decoder.Start(input.data(), input.size(), &out);
    for (size_t wanted = 0; ok && decoder.decoded() < decoder.total();) {
      wanted += 1 + input.size() % 97;
      ok = decoder.DecodeTo(wanted);
    }
    CHECK(ok == first_ok) << "the prefix decoder " << (ok ? "accepts" : "refuses") << " it";
    if (ok) CHECK(std::string(decoder.data(), decoder.decoded()) == first) << "other bytes";
  }
  if (std::string(util::g_algo[row].name) == "gzip") {
    util::GzipCompression gzip;
    std::string bounded;
    const uint64_t bound = input.size() * 3;
    if (gzip.Uncompress(input, bound, &bounded)) {
      CHECK(first_ok && bounded == first) << "bounded result differs";
    }
  }
}

void FuzzRoundTrip(int row, const std::string& input) {
  std::unique_ptr<util::Compression> compression(NewAlgorithm(row));
  std::string compressed;
  CHECK(compression->Compress(input, &compressed)) << "cannot compress " << input.size()
                                                   << " bytes";
  std::string plain;
  CHECK(compression->Uncompress(compressed, &plain)) << "cannot uncompress what was compressed";
  CHECK(plain == input) << "round trip changes the bytes";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz_util::AbortOnFatalRecords();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int row = fuzz_inputs::SelectedAlgorithm(data[0]);
  CHECK(row < util::g_algo_num);
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (fuzz_inputs::SelectedMode(data[0]) == fuzz_inputs::kRoundTrip) {
    FuzzRoundTrip(row, input);
  } else {
    FuzzUncompress(row, input);
  }
  return 0;
}
