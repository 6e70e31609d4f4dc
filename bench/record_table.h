// Table files laid out straight from the format records (data blocks, file
// info, data index, trailer), with no builder involved, so that a read
// benchmark's setup stays quick and its table has exactly the blocks asked
// for.
#ifndef BENCH_RECORD_TABLE_H_
#define BENCH_RECORD_TABLE_H_

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/compression_codec.h"

// Writes to |path| a table of |entries| entries with |codec|: entry i is
// (key(i), value(i)), keys in the order given, and a block ends once its
// uncompressed bytes reach |block_bytes|. value is called once per entry, in
// order, so it may change state between calls; key may be called more than
// once for an entry. With |sync| the data reaches the device before the
// return (so that it can be evicted from the page cache). Aborts on any
// failure: a benchmark without its table measures nothing.
inline void WriteRecordTable(const std::string& path,
                             file::Compression_Codec::CompressionCodec codec, int entries,
                             int block_bytes, const std::function<std::string(int)>& key,
                             const std::function<std::string(int)>& value, bool sync) {
  using namespace file::sstable;
  DataBlock block(codec);
  DataIndex index;
  std::string out, first_key;
  int32_t blocks = 0;
  for (int i = 0; i < entries; ++i) {
    const std::string k = key(i);
    if (block.GetUncompressedBufferSize() == 0) first_key = k;
    block.AddItem(k, value(i));
    if (block.GetUncompressedBufferSize() >= block_bytes || i == entries - 1) {
      std::string stored;
      if (!block.Serialize(&stored)) abort();
      index.AddDataBlockInfo(stored.size(), block.GetUncompressedBufferSize(), first_key);
      out += stored;
      block.ClearItems();
      ++blocks;
    }
  }
  FileInfo info;
  info.set_last_key(key(entries - 1));
  FileTrailer trailer;
  trailer.set_file_info_offset(out.size());
  out += info.ToString();
  trailer.set_data_index_offset(out.size());
  out += index.ToString();
  trailer.set_data_index_count(blocks);
  trailer.set_entry_count(entries);
  trailer.set_compression_codec(codec);
  out += trailer.ToString();
  FILE* f = fopen(path.c_str(), "wb");
  if (f == NULL || fwrite(out.data(), 1, out.size(), f) != out.size()) abort();
  if (sync && (fflush(f) != 0 || fsync(fileno(f)) != 0)) abort();
  if (fclose(f) != 0) abort();
}

#endif  // BENCH_RECORD_TABLE_H_
