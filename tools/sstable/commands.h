// The subcommands of the sstable tool as functions of their options. The
// program (tools/sstable/sstable.cc) turns flags and arguments into these
// options; tests and benchmarks call the functions directly.
//
// Each returns an exit code (tools/sstable/cli_support.h): 0 on success, 1
// for a data problem (reported on |console.err| as one line naming the file
// and the reason). Usage errors are caught before these run.
#ifndef TOOLS_SSTABLE_COMMANDS_H_
#define TOOLS_SSTABLE_COMMANDS_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "file/sstable/public/compression_codec.h"
#include "file/sstable/public/sstable_builder.h"
#include "tools/sstable/cli_support.h"
#include "tools/sstable/text_format.h"

namespace sstable_tool {

typedef std::vector<std::pair<std::string, std::string> > MetaPairs;

// What a command that writes a table writes it with.
struct TableOptions {
  int codec = file::Compression_Codec::kSnappy;
  int block_size = 65536;
  // A checksum section (CRC-32C of every block), checked on every read.
  bool checksum = true;
  // The optional sections: an entry index of every N-th entry of each
  // block, a key filter of this many bits per key (0: none of either), and
  // blocks a codec cannot shrink kept in its stored form.
  int entry_index_interval = 16;
  int key_filter_bits_per_key = 10;
  bool stored_form_blocks = true;
  // Caller metadata, in the order given; the last value for a key wins.
  MetaPairs meta;
};

struct BuildOptions {
  std::string output;
  // "" or "-": standard input.
  std::string input;
  Format format = Format::kText;
  TableOptions table;
  // Input already in ascending key order: streamed straight into the
  // table, a key out of order being an error.
  bool sorted = false;
  // Batch budget of the external sort, in bytes of keys and values (split
  // evenly between shards).
  int64_t batch_bytes = 256 << 20;
  // 0: one table; N > 0: a set of N shard files OUTPUT-0000i-of-0000N.
  int shards = 0;
  std::string policy = "FingerprintSharding";
};
int RunBuild(const Console& console, const BuildOptions& options);
// The builder RunBuild feeds: streaming for sorted input, the external merge
// sort for any order, the sharding builder for a shard set.
std::unique_ptr<file::SSTableBuilder> MakeBuilder(const BuildOptions& options);

struct GetOptions {
  std::vector<std::string> tables;
  std::vector<std::string> keys;  // decoded
  // When not empty, the keys come from this file instead ("-": standard
  // input), one a line in the |format| form.
  std::string keys_from;
  Format format = Format::kText;
  // One JSON object a line instead of the values (json_output.h).
  bool json = false;
};
int RunGet(const Console& console, const GetOptions& options);

struct ScanOptions {
  std::vector<std::string> tables;
  // Decoded bounds: keys from |start| (inclusive) to |stop| (exclusive),
  // starting with |prefix|; an unset bound does not restrict.
  bool has_start = false;
  std::string start;
  bool has_stop = false;
  std::string stop;
  bool has_prefix = false;
  std::string prefix;
  int64_t limit = -1;  // -1: no limit
  bool reverse = false;
  bool keys_only = false;
  Format format = Format::kText;
  // One JSON object a line instead of key<TAB>value lines (json_output.h).
  bool json = false;
};
int RunScan(const Console& console, const ScanOptions& options);

struct DumpOptions {
  std::string table;
  bool blocks = false;
  Format format = Format::kText;
  // One JSON document instead of the text (json_output.h).
  bool json = false;
};
int RunDump(const Console& console, const DumpOptions& options);

struct StatsOptions {
  std::vector<std::string> tables;
  // One JSON document for all tables instead of the text (json_output.h).
  bool json = false;
};
int RunStats(const Console& console, const StatsOptions& options);

struct VerifyOptions {
  std::vector<std::string> tables;
  // One JSON document for all tables instead of the lines (json_output.h).
  bool json = false;
};
// Prints "PATH: OK" for a sound table, else one line per problem (naming
// the block and its offset where there is one); 1 when any table has one.
int RunVerify(const Console& console, const VerifyOptions& options);

struct CountOptions {
  std::vector<std::string> tables;
  // Count the entries by reading every block rather than take the counts
  // the trailers record (which include pairs stored in no block).
  bool exact = false;
  // {"entries": N, ...} instead of the bare number (json_output.h).
  bool json = false;
};
// Prints the number of entries of the tables (or patterns) read as one, as
// scan reads them: an incomplete shard set is refused.
int RunCount(const Console& console, const CountOptions& options);

struct MergeOptions {
  std::string output;
  std::vector<std::string> inputs;
  TableOptions table;
};
int RunMerge(const Console& console, const MergeOptions& options);

struct RecompressOptions {
  std::string input;
  std::string output;
  TableOptions table;
};
int RunRecompress(const Console& console, const RecompressOptions& options);

}  // namespace sstable_tool

#endif  // TOOLS_SSTABLE_COMMANDS_H_
