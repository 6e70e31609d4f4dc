// Fuzz target: the optional table sections. Byte 0 picks the section (even:
// the key filter, odd: the entry index); the rest is its payload, framed as
// the meta block it would be (so that the frame's CRC passes and the
// payload's own checks are what is fuzzed). A parsed section must answer
// every question within its bounds: the filter any probe, the entry index
// every slice's bounds, key and search, and a validation of each block
// against the bytes between its slices.
// Seeds: testing/fuzz_corpus/sections_fuzzer, payloads of small filters and
// entry indexes as the builders write them.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "base/logging.h"
#include "file/sstable/internal/entry_index.h"
#include "file/sstable/internal/key_filter.h"
#include "file/sstable/internal/meta_block.h"
#include "testing/fuzz_util.h"

namespace {

using file::sstable::EntryIndex;
using file::sstable::KeyFilter;

void FuzzKeyFilter(const std::string& payload) {
  KeyFilter filter;
  std::string error;
  if (!filter.Parse(file::sstable::FrameMetaBlock(KeyFilter::kKindName, payload), &error)) return;
  for (const char* key : {"", "a", "key00000", "\xff\xff"}) filter.MayContain(key);
  filter.MayContain(payload);
}

void FuzzEntryIndex(const std::string& payload) {
  EntryIndex index;
  std::string error;
  if (!index.Parse(file::sstable::FrameMetaBlock(EntryIndex::kKindName, payload), &error)) return;
  for (int b = 0; b < index.block_count(); ++b) {
    const int slices = index.slice_count(b);
    CHECK(slices >= 0);
    for (int s = 0; s < slices; ++s) {
      CHECK(index.SliceBegin(b, s) < index.SliceEnd(b, s)) << "empty slice";
      CHECK(index.SliceEnd(b, s) <= index.block_length(b)) << "slice past the block";
      if (s == 0) continue;
      const std::string key = index.SliceKey(b, s).as_string();
      const int found = index.FindSlice(b, key);
      CHECK(found >= 0 && found < slices);
    }
    // A block of as many bytes as the index says, all zero: entries of
    // empty keys and values, which the index may or may not describe.
    const std::string zeros(index.block_length(b) < (1u << 20) ? index.block_length(b) : 0, '\0');
    std::string plain = zeros;
    if (plain.size() >= 8) plain.replace(0, 8, "DATABLK*");
    index.Validate(b, plain, &error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz_util::AbortOnFatalRecords();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    FuzzEntryIndex(payload);
  } else {
    FuzzKeyFilter(payload);
  }
  return 0;
}
