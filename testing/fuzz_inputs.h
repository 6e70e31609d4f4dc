// How the fuzz targets read their inputs, shared by the targets and by the
// program that writes their seed corpora (testing/make_fuzz_corpus_main.cc).
//
//   sstable_fuzzer           the whole input is a table file.
//   sstable_internal_fuzzer  byte 0 names a record kind (RecordKind), the
//                            rest is that record's stored form.
//   compression_fuzzer       byte 0 names an algorithm and a mode
//                            (CompressionSelector), the rest is the buffer.
#ifndef TESTING_FUZZ_INPUTS_H_
#define TESTING_FUZZ_INPUTS_H_

#include <stdint.h>

namespace fuzz_inputs {

// Record kinds, read from byte 0 modulo kRecordKinds. The values below 5 are
// the codec numbers of data blocks (file::Compression_Codec), so a data
// block of codec C is selected by C itself.
enum RecordKind {
  kFileInfo = 5,
  kDataIndex = 6,
  kTrailer = 7,
  // A checksum section (ChecksumBlock) on its own.
  kChecksumSection = 8,
  // The bytes from a meta index up to the trailer: byte 1 is the meta
  // index's entry count, byte 2 the table's data block count, the rest lies
  // at kMetaIndexOffset in the file.
  kMetaIndex = 9,
  kRecordKinds = 10,
};

// The file offset given to meta index inputs, so that entries can name
// blocks after the index.
const int64_t kMetaIndexOffset = 4096;

// What the compression target does with the buffer.
enum CompressionMode {
  kUncompress = 0,  // decompress arbitrary bytes
  kRoundTrip = 1,   // compress, decompress, expect the buffer back
  kCompressionModes = 2,
};

// Byte 0 of a compression input: the algorithm's row in util::g_algo in the
// low two bits ("snappy", "zlib", "lzo", "gzip"), the mode above them.
inline uint8_t CompressionSelector(int algorithm, CompressionMode mode) {
  return static_cast<uint8_t>(algorithm | (mode << 2));
}
inline int SelectedAlgorithm(uint8_t selector) { return selector & 3; }
inline CompressionMode SelectedMode(uint8_t selector) {
  return static_cast<CompressionMode>((selector >> 2) % kCompressionModes);
}

}  // namespace fuzz_inputs

#endif  // TESTING_FUZZ_INPUTS_H_
