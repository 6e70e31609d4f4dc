// Codec numbers of a table's data blocks. The number is stored in build
// options and in every table's trailer, so the values are part of the file
// format and never change.
#ifndef FILE_SSTABLE_PUBLIC_COMPRESSION_CODEC_H_
#define FILE_SSTABLE_PUBLIC_COMPRESSION_CODEC_H_

#include <stdint.h>

namespace file {

struct Compression_Codec {
  // The underlying type is fixed so that any 32-bit number read from a file
  // is a valid value of the type; numbers outside kLzo..kSnappy are refused
  // where a data block is created.
  enum CompressionCodec : int32_t {
    kLzo = 0,
    kZlib = 1,
    kUnCompress = 2,
    kGzip = 3,
    kSnappy = 4,
    kUnknown = 5,
  };
};

}  // namespace file

#endif  // FILE_SSTABLE_PUBLIC_COMPRESSION_CODEC_H_
