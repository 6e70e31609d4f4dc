// Test support shared by the table tests: temporary directories, table files
// assembled directly from the format records (no builder involved), and
// files damaged at a chosen byte.
#ifndef TESTING_SSTABLE_TEST_UTIL_H_
#define TESTING_SSTABLE_TEST_UTIL_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "file/sstable/public/compression_codec.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"

namespace sstable_test {

typedef std::vector<std::pair<std::string, std::string> > KeyValues;

// Seven entries that the default TableOptions (two entries per block) lay
// out as four blocks [a c] [c e] [g i] [k]: "c" ends block 0 and starts
// block 1.
const KeyValues& FourBlockEntries();

// Every entry |it| yields until done, in order. Stops after |bound| + 1
// entries, so that an iterator that never ends cannot hang a test and one
// that overruns |bound| still shows it.
KeyValues Drain(file::SSTable::Iterator* it, size_t bound = 1000);

// |length| deterministic bytes, a different run for each |seed|, that no
// codec shrinks.
std::string NoiseBytes(uint32_t seed, size_t length);

// A fresh directory under $TMPDIR (or /tmp), removed with its contents when
// the object is destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + |name|.
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

struct TableOptions {
  file::Compression_Codec::CompressionCodec codec = file::Compression_Codec::kUnCompress;
  // A data block is closed after this many entries.
  int entries_per_block = 2;
  // Caller metadata items, stored in this order.
  KeyValues metadata;
  // Write a meta index and the checksum section it names after the data
  // index.
  bool checksums = false;
};

// Where the sections of an assembled table start.
struct TableLayout {
  std::vector<int64_t> block_offsets;
  int64_t file_info_offset = 0;
  int64_t data_index_offset = 0;
  // The meta index naming the checksum section; 0 without checksums.
  int64_t meta_index_offset = 0;
  int64_t trailer_offset = 0;
};

// One data block as it lies in the file (its codec already applied).
struct StoredBlock {
  std::string bytes;
  std::string first_key;
  int32_t uncompressed_size = 0;
};

// The bytes of a table file made of |blocks| as given, followed by a file
// info (with options.metadata and |last_key|), the data index and the
// trailer (with |entry_count| and options.codec). For crafting files that
// no builder writes.
std::string AssembleTableFromBlocks(const std::vector<StoredBlock>& blocks, int32_t entry_count,
                                    const std::string& last_key, const TableOptions& options,
                                    TableLayout* layout = NULL);

// The bytes of a table file holding |entries| in the given order (not
// sorted: tests choose the order). A pair with an empty key and an empty
// value is dropped, as the data block drops it. Fills |*layout| when not
// null. Returns "" when a block fails to compress.
std::string AssembleTable(const KeyValues& entries, const TableOptions& options = TableOptions(),
                          TableLayout* layout = NULL);

// The uncompressed bytes of one data block holding |entries| in the order
// given, as a writer's DataBlock serializes them.
std::string PlainBlock(const KeyValues& entries);

// AssembleTable written to |path|.
bool WriteTable(const std::string& path, const KeyValues& entries,
                const TableOptions& options = TableOptions(), TableLayout* layout = NULL);

// A table assembled block by block: its entries in file order, where each
// block's entries start in that order, and each block's index key.
struct BlockTable {
  KeyValues entries;
  std::vector<size_t> block_starts;
  std::vector<std::string> index_keys;
};

// Keys of a table that mixes what readers must treat alike: sorted and
// unsorted blocks, keys repeated inside a block and across block
// boundaries, the empty key, keys that differ only past their eighth byte
// or by a trailing zero byte, bytes above 0x7f, a block without entries,
// and a last block whose first key is smaller than its predecessor's.
const std::vector<std::vector<std::string> >& MixedBlockKeys();

// Keys as counters are written: a long shared prefix, then digits; 40
// blocks of seven keys, each block's last key repeated as the next block's
// first.
const std::vector<std::vector<std::string> >& CounterBlockKeys();

// The block layouts that reader tests run every read over, by name:
// MixedBlockKeys and CounterBlockKeys.
struct NamedBlockKeys {
  const char* name;
  std::vector<std::vector<std::string> > keys;
};
const std::vector<NamedBlockKeys>& ReaderBlockFixtures();

// Writes a table at |path| whose block b holds the keys of |keys|[b] in the
// given order, each with a value naming its position ("v0", "v1", ...;
// every fifth value is empty). A block's index key is its first key; a
// block without keys gets the next block's first key. Fills |*table|.
bool WriteBlockTable(const std::string& path, const std::vector<std::vector<std::string> >& keys,
                     file::Compression_Codec::CompressionCodec codec, BlockTable* table);

// Where a seek for |key| lands, as a position in table.entries (its size
// for none). On disk: the first entry not less than |key| in stored order,
// scanning from the first entry of the block the index's binary search
// picks (on a sorted index, the last block whose index key is less than
// |key|, or block 0). In memory: the
// first stored occurrence of the smallest stored key not less than |key|.
size_t ExpectedOnDiskSeek(const BlockTable& table, const std::string& key);
size_t ExpectedInMemorySeek(const BlockTable& table, const std::string& key);

// Keys worth seeking in |entries|: the ends of the key space, and for each
// stored key the key itself, the key followed by a zero byte and by 0xff,
// and the key without its last byte.
std::vector<std::string> SoughtKeys(const KeyValues& entries);

bool ReadWholeFile(const std::string& path, std::string* contents);
// The whole file, with a test failure when it cannot be read.
std::string ReadAll(const std::string& path);
// The names in |dir| but "." and "..", sorted; none when it cannot be read.
std::vector<std::string> ListDir(const std::string& dir);
bool WriteWholeFile(const std::string& path, const std::string& contents);
// Cuts the file at |path| to its first |length| bytes.
bool TruncateFile(const std::string& path, size_t length);
// XORs the byte at |offset| of the file at |path| with |mask| in place, so
// that handles already open on the file see the change.
bool CorruptFile(const std::string& path, size_t offset, unsigned char mask = 0xFF);

// Build options for a table at |path| with |codec| and |block_size|.
file::SSTableBuildOption TableOption(const std::string& path, int codec, int block_size);

// Runs |build| in a child process whose files may not grow past |limit|
// bytes, as on a full disk, and returns the child's wait status (exit code
// 0 when |build| returned true, 1 when false, 3 when the limit could not be
// set).
int RunWithFileSizeLimit(uint64_t limit, const std::function<bool()>& build);

}  // namespace sstable_test

#endif  // TESTING_SSTABLE_TEST_UTIL_H_
