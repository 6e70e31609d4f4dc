// Fuzz target: stored-form blocks. Byte 0 picks the codec (its low two bits:
// snappy, zlib, gzip, lzo) and, in bit 2, the mode; the rest is the buffer.
// Parse mode: arbitrary bytes recognised as stored form must decode with the
// codec to exactly the recognised bytes (with the stream checksums checked,
// as a reader without a checksum section does). Encode mode: the stored
// form of the buffer decodes to the buffer and is recognised as it.
// Seeds: testing/fuzz_corpus/stored_form_fuzzer, written with
// testing/stored_form_tool (one input of each codec and mode).
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "testing/fuzz_util.h"
#include "util/compression/compression.h"
#include "util/compression/stored_form.h"

namespace {

const char* const kNames[] = {"snappy", "zlib", "gzip", "lzo"};

std::string Joined(const std::vector<base::StringPiece>& pieces) {
  std::string out;
  for (const base::StringPiece& p : pieces) out.append(p.data(), p.size());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz_util::AbortOnFatalRecords();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* name = kNames[data[0] & 3];
  util::StoredFormCodec codec;
  CHECK(util::StoredFormCodecForName(name, &codec));
  std::unique_ptr<util::Compression> compression(util::Compression::GetCompressionAlgorithm(name));
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<base::StringPiece> pieces;
  std::string decoded;
  if (data[0] & 4) {
    std::string stored;
    util::EncodeStoredForm(codec, input.data(), input.size(), &stored);
    CHECK(compression->Uncompress(stored, &decoded) && decoded == input)
        << name << " does not decode its stored form";
    CHECK(util::ParseStoredForm(codec, stored.data(), stored.size(), true, &pieces) &&
          Joined(pieces) == input)
        << name << " stored form not recognised";
    return 0;
  }
  if (!util::ParseStoredForm(codec, input.data(), input.size(), true, &pieces)) return 0;
  CHECK(compression->Uncompress(input, &decoded)) << name << " refuses a recognised stored form";
  CHECK(decoded == Joined(pieces)) << name << " decodes a stored form to other bytes";
  return 0;
}
