// sstable: make table files, look into them and check them from the shell.
//
//   sstable build OUTPUT [INPUT]     sstable get TABLE KEY...
//   sstable scan TABLE...            sstable dump TABLE
//   sstable stats TABLE...           sstable verify TABLE...
//   sstable merge OUTPUT INPUT...    sstable recompress INPUT OUTPUT
//   sstable count TABLE...           sstable help [SUBCOMMAND]
//
// Flags go anywhere on the line ("--" ends them) and come from flag files
// and the environment as in every program on the library; --help, --version
// and --flag_dump_file work as there. Exit codes: 0 success, 1 a data
// problem (a missing key, a damaged table, bad input), 2 a usage error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/flags.h"
#include "base/flags_reporting.h"
#include "base/library_version.h"
#include "base/logging.h"
#include "base/string_util.h"
#include "tools/sstable/cli_support.h"
#include "tools/sstable/commands.h"
#include "tools/sstable/flag_parsing.h"
#include "tools/sstable/help_formats.h"
#include "tools/sstable/json_output.h"
#include "tools/sstable/text_format.h"
#include "util/registerer/registerer.h"
#include "util/sharding/sharding.h"

// Run turns this into two values: a Format for decoding arguments and a separate json switch. With
// json the Format stays text, so keys and bounds on the command line are then read in the text
// form.
DEFINE_string(format, "text",
              "how keys and values are written and read: text (escaped: \\t \\n \\r \\\\ "
              "\\xHH), base64 or hex; json for output only (see 'sstable help')");
DEFINE_bool(exact, false,
            "count: read every block and count the entries stored, rather than take the "
            "trailers' counts");
// Run refuses this together with a positive --shards.
DEFINE_bool(sorted, false,
            "build: the input is in ascending key order; stream it into the table and refuse "
            "a key out of order");
DEFINE_int32(block_size, 65536,
             "build, merge, recompress: minimum uncompressed size of a data block, in bytes");
// FLAGS_meta is a fallback. GetTableOptions reads it when the command line held no --meta, so
// items on the command line replace one from a flag file or the environment rather than add to it.
DEFINE_string(meta, "",
              "build, merge, recompress: KEY=VALUE metadata for the table written, in the "
              "text form; repeat the flag for more items");
// 0 selects the single-table build. Run looks at --policy when this is positive, and refuses a
// negative number.
DEFINE_int32(shards, 0, "build: write N shard files OUTPUT-0000i-of-0000N instead of one table");
DEFINE_string(policy, "FingerprintSharding", "build: the sharding policy of --shards");
// The default is 256 MiB (256 * 1024 * 1024). Run refuses anything below 1.
DEFINE_int64(batch_bytes, 268435456,
             "build: bytes of keys and values sorted in memory at a time (shared by the "
             "shards) before going to a temporary table");
// Empty means no bound for this and the two flags below. Run records that in has_start, has_stop
// and has_prefix, which RunScan tests instead of the strings.
DEFINE_string(start, "", "scan: the first key (inclusive); empty: from the first");
DEFINE_string(stop, "", "scan: the key to stop before (exclusive); empty: to the last");
DEFINE_string(prefix, "", "scan: only keys that start with this");
// 0 is accepted and prints no entries, since RunScan treats just negative limits as unlimited.
DEFINE_int64(limit, -1, "scan: at most this many entries (-1: all)");
DEFINE_bool(reverse, false, "scan: in descending key order");
DEFINE_bool(keys_only, false, "scan: print keys without values");
// A non-empty value changes what the arguments mean: Run then passes all of them as tables and
// decodes none as a key.
DEFINE_string(keys_from, "",
              "get: read the keys from this file (- for standard input), one a line; every "
              "argument is then a table");
DEFINE_bool(blocks, false, "dump: also print the entries of every data block");
DEFINE_bool(checksum, true,
            "build, merge, recompress: write a checksum section (CRC-32C of every block), "
            "which readers check on every read");
DEFINE_int32(entry_index_interval, 16,
             "build, merge, recompress: index every N-th entry of each data block, so that a "
             "lookup walks at most N entries of its block (0: no entry index)");
// GetTableOptions enforces the range 0 to 64. Keep its check and this text in step.
DEFINE_int32(key_filter_bits_per_key, 10,
             "build, merge, recompress: write a key filter of this many bits per key (1 to "
             "64), which rules out most absent keys without a block read (0: no filter; 10: "
             "about 1% false positives)");
DEFINE_bool(stored_form_blocks, true,
            "build, merge, recompress: keep a data block its codec shrinks by less than an "
            "eighth in the codec's own uncompressed form, read without decompressing");
// Run hands this to the commands through Console, as it does --progress, and not through their
// option structs.
DEFINE_bool(require_checksums, false,
            "get, scan, dump, stats, verify, merge, recompress: refuse a table without a "
            "checksum section, so that nothing is read unchecked");
DEFINE_bool(verbose, false,
            "also show the library's own log records (INFO and above) as it writes them; "
            "-v for short");
DEFINE_bool(progress, true,
            "build, merge, recompress: draw a progress line on standard error when it is a "
            "terminal");

// The library defines codec for the intermediate tables of unsorted builds
// (where lzo, zlib and none are known and any other name means none); the
// tool takes it as the codec of the table it writes as well.
DECLARE_string(codec);

namespace sstable_tool {
namespace {

// Whether the user chose the library's log level in the environment (an
// empty value chooses nothing).
bool LevelFromEnvironment() {
  // An empty value must count as unset here exactly as in QuietLibraryLoad. If the two tests
  // differed, the load could be quieted while main believed that the user had chosen a level, or
  // the reverse.
  const char* level = getenv(logging::kMinLogLevelEnvironmentVariable);
  return level != NULL && level[0] != '\0';
}

// The library logs one INFO record per class it registers while it loads,
// before main. This runs earlier still: a program's preinit functions run
// before the initialisers of the libraries it links, and the level is a
// plain variable that needs no initialisation. A level chosen in the
// environment is left for the library to apply. The C library has not set
// up getenv yet, so the environment is read from the argument.
void QuietLibraryLoad(int, char**, char** environment) {
  // Entries have the form NAME=VALUE, and strncmp compares just the name part.
  const size_t length = strlen(logging::kMinLogLevelEnvironmentVariable);
  for (char** entry = environment; entry != NULL && *entry != NULL; ++entry) {
    // The '=' test rejects a longer variable that begins with the same name. The order of the
    // tests matters too: the byte after the '=' is read once the '=' is known to be there, so the
    // read stays within the string, at worst on its terminating zero, which means an empty value.
    if (strncmp(*entry, logging::kMinLogLevelEnvironmentVariable, length) == 0 &&
        (*entry)[length] == '=' && (*entry)[length + 1] != '\0') {
      return;
    }
  }
  // Hides the INFO records of class registration while warnings still show. main lowers the level
  // to INFO again when --verbose or --v asks for it.
  logging::SetMinLogLevel(logging::LOG_WARNING);
}
// The loader calls the functions whose addresses stand in this section, passing argc, argv and the
// environment, so the pointer's type must match that signature. Nothing refers to the variable by
// name; without "used" the compiler could drop it, and the load would log as before. The section
// takes effect in an executable, not in a shared library, so this has to be linked into the
// program itself.
__attribute__((section(".preinit_array"), used)) void (*const quiet_library_load)(int, char**,
                                                                                    char**) =
    &QuietLibraryLoad;

// The same words as the first line of kUsage, which MakeHelpText cuts off because it passes this
// summary separately. Change both together.
const char kSummary[] = "make table files, look into them and check them";

// The first line must stay a summary that ends in a newline: PrintOverview puts "sstable: " in
// front of it, and MakeHelpText takes what follows that newline as the overview. The list of
// subcommands is written by hand and does not follow kSubcommands.
const char kUsage[] =
    "make table files, look into them and check them\n"
    "  usage: sstable SUBCOMMAND [flags] ARGUMENTS\n"
    "\n"
    "  build OUTPUT [INPUT]     a table from lines of key<TAB>value (any order)\n"
    "  get TABLE KEY...         the values of keys\n"
    "  scan TABLE...            entries in key order, from one table or many as one\n"
    "  dump TABLE               trailer, file info, index (and blocks) of a table\n"
    "  stats TABLE...           sizes, counts, block sizes, compression\n"
    "  verify TABLE...          read and check every block; OK or each problem\n"
    "  count TABLE...           the number of entries (--exact: by reading the blocks)\n"
    "  merge OUTPUT INPUT...    one table from the merged order of tables\n"
    "  recompress INPUT OUTPUT  the same table with another codec (--codec)\n"
    "  help [SUBCOMMAND]        what a subcommand does, with an example\n"
    "\n"
    "  A TABLE is a file, or comma-separated patterns such as 'dir/part-*'. Keys and\n"
    "  values are printed and read as text with \\t \\n \\r \\\\ and \\xHH escapes, in\n"
    "  base64 with --format=base64 or in hex with --format=hex. --format=json makes\n"
    "  get, scan, count, dump, stats and verify write JSON (JSON OUTPUT in 'sstable\n"
    "  help'). build reads plain or gzip-compressed input. Exit codes: 0 success, 1\n"
    "  a data problem (missing key, damaged table, bad input), 2 a usage error.\n"
    "  Errors are one line on standard error; the library's own log records show\n"
    "  only with --verbose (-v), --v=N or SSTABLE_MIN_LOG_LEVEL in the environment.\n"
    "  The man page sstable(1) holds all of this help; --version names the version.";

// Stands in for the library's description of --codec in both PrintHelp and MakeHelpText. The names
// are written out here, whereas the error for an unknown codec takes them from CodecNames(), so a
// new codec needs an edit here too.
const char kCodecHelp[] =
    "the codec of the table written: lzo, zlib, none, gzip or snappy (also that of "
    "the temporary tables of an unsorted build, where any name but lzo, zlib and none "
    "means none)";

// The library's own text names a builder class.
const char kTmpPrefixHelp[] =
    "build: directory and file name prefix of the temporary tables of an unsorted "
    "build";

// One row describes a subcommand for several readers: Run checks the argument count and flags
// against it, PrintHelp prints it, and MakeHelpText copies it for the man page and the completion
// script.
struct Subcommand {
  const char* name;
  const char* arguments;  // the synopsis after the name
  // Counts the arguments after the subcommand's name, with flags already taken out. "recompress"
  // has 2 for both limits, so it takes exactly two.
  int min_arguments;
  int max_arguments;  // -1: no limit
  // The flags that apply, separated by blanks.
  const char* flags;
  // Printed as it stands, so the line breaks are made by hand and the last line has no newline;
  // PrintHelp adds the blank line after it.
  const char* description;
  // The two-space indent is part of the text, since PrintHelp adds none.
  const char* example;
};

// A new row also needs a branch in Run, or it ends in the "not implemented" error there. A flag
// that should be refused elsewhere must be named in kSubcommandFlags as well. Names in the flags
// string are parted by exactly one blank, also where the literal is continued on another line:
// PrintHelp looks up each piece with a call that dies on an unknown flag, and a double blank would
// give it an empty name.
const Subcommand kSubcommands[] = {
    {"build", "OUTPUT [INPUT]", 1, 2,
     "format sorted codec block_size checksum entry_index_interval key_filter_bits_per_key "
     "stored_form_blocks meta shards policy batch_bytes tmp_dir_and_prefix progress",
     "Makes a table at OUTPUT from the lines of INPUT (standard input when it is\n"
     "absent or \"-\"): a key, a tab, a value. In the text form a tab, newline,\n"
     "carriage return or backslash inside a key or value is written \\t, \\n, \\r\n"
     "or \\\\, and any byte may be written \\xHH; other bytes stand for themselves.\n"
     "With --format=base64 both fields are base64, with --format=hex both are hex\n"
     "(two digits a byte, either case). Empty lines are skipped. Input compressed\n"
     "with gzip is recognised by its first bytes (1f 8b), whatever its name, and\n"
     "read decompressed; a damaged or truncated one is an error.\n"
     "\n"
     "Input may come in any order: it is sorted --batch_bytes at a time through\n"
     "temporary tables (named by --tmp_dir_and_prefix) and merged. With\n"
     "--sorted, input in ascending byte order is streamed straight into the\n"
     "table, and a key that sorts before the key above it is an error naming its\n"
     "line. With --shards=N the keys are split by the sharding policy --policy\n"
     "into N files OUTPUT-00000-of-0000N ...; get and scan read them as one table.\n"
     "\n"
     "The table carries a checksum section (CRC-32C of every block), which every\n"
     "read checks; --nochecksum leaves it out. It also carries an entry index\n"
     "(--entry_index_interval, every 16th entry of a block by default) and a key\n"
     "filter (--key_filter_bits_per_key, 10 by default), which readers that know\n"
     "nothing of them skip; 0 leaves either out. Blocks the codec cannot shrink by\n"
     "an eighth are kept in its stored form (--nostored_form_blocks compresses\n"
     "every block). A progress line is drawn on standard\n"
     "error when it is a terminal; a one-line summary follows in every case. A pair\n"
     "whose key and value are both empty is counted by the table but stored in no\n"
     "block (the format keeps no such entry): the summary says how many there were.\n"
     "An interrupt (SIGINT, SIGTERM, SIGHUP, SIGPIPE) at any point removes what the\n"
     "build wrote, temporary and intermediate tables included.",
     "  printf 'apple\\tred\\nbanana\\tyellow\\n' | sstable build fruit.sst\n"
     "  sstable build --codec=zlib --meta owner=me --meta 'note=tab\\there' fruit.sst fruit.tsv\n"
     "  sstable build --shards=4 words.sst words.tsv    # words.sst-00000-of-00004 ...\n"
     "  zcat -f words.tsv.gz | sstable build words.sst -   # or simply words.tsv.gz"},
    {"get", "TABLE KEY... | TABLE... --keys_from=FILE", 1, -1,
     "format require_checksums keys_from",
     "Prints the value of each KEY on a line of its own, in the form --format\n"
     "chooses; a KEY is given in that form too. A key that is missing is reported\n"
     "on standard error, prints nothing, and makes the exit code 1. TABLE may name\n"
     "the files of a shard set ('words.sst-*'); a lookup then reads one shard,\n"
     "and a set that lacks a shard is refused, naming the shards it lacks.\n"
     "With --format=json each KEY (given in the text form) gets a line\n"
     "{\"key\", \"key_encoding\", \"found\", \"value\", \"value_encoding\"}; a missing\n"
     "key is an object with \"found\": false (and the exit code 1) rather than an\n"
     "error line. See 'sstable help' for the JSON encodings.\n"
     "With --keys_from, the keys are the lines of FILE (- for standard input), in\n"
     "the --format form (the text form for json), empty lines skipped; every\n"
     "argument is a table (several are read as one merged table), and the\n"
     "answers come in the order of the lines. Keys are looked up in large\n"
     "batches that read each block once.",
     "  sstable get fruit.sst apple 'key\\x00with\\x00zeros'\n"
     "  sstable get --format=base64 fruit.sst YXBwbGU=\n"
     "  sstable get --format=hex fruit.sst 6170706c65\n"
     "  cut -f1 orders.tsv | sstable get --keys_from=- 'words.sst-*'"},
    {"scan", "TABLE...", 1, -1,
     "format start stop prefix limit reverse keys_only require_checksums",
     "Prints entries as key<TAB>value lines, the very form build reads, in\n"
     "ascending key order (descending with --reverse). Several tables, or\n"
     "patterns, are read as one merged table: keys that several hold come once\n"
     "from each. --start, --stop and --prefix (given in the --format form) narrow\n"
     "the range; --reverse walks it from the top, stepping over the keys above it.\n"
     "With --format=json each entry is a line {\"key\", \"key_encoding\", \"value\",\n"
     "\"value_encoding\"}, the bounds being given in the text form.",
     "  sstable scan fruit.sst\n"
     "  sstable scan --prefix=b --limit=10 --keys_only 'words.sst-*'\n"
     "  sstable scan old.sst | sstable build copy.sst\n"
     "  sstable scan --format=json fruit.sst | jq -r .key"},
    {"dump", "TABLE", 1, 1, "format blocks require_checksums",
     "Prints the trailer's fields, the file info (its reserved items and the\n"
     "metadata), and the data index: each block's offset, stored and uncompressed\n"
     "size and first key. With --blocks, the entries of every block follow.\n"
     "--format=json writes the same as one JSON document.",
     "  sstable dump --blocks fruit.sst\n"
     "  sstable dump --format=json fruit.sst"},
    {"stats", "TABLE...", 1, -1, "format require_checksums",
     "Reads every block of each table and prints its entries, key and value\n"
     "sizes (total, average, smallest, largest), its blocks (count and a histogram\n"
     "of their stored sizes), codec and compression ratio, and how the file size\n"
     "splits into data blocks, file info, index and trailer. --format=json\n"
     "writes one JSON document for all the tables.",
     "  sstable stats fruit.sst"},
    {"verify", "TABLE...", 1, -1, "format require_checksums",
     "Reads each table whole: that every block can be read and decodes, that keys\n"
     "are in order across the file, that the counts and totals recorded match\n"
     "what is stored, and checksums where the table has them. Prints \"OK\" per\n"
     "table, or every problem with its block and offset; the exit code is 1 when\n"
     "any table has a problem. Lines beginning \"note: \" follow, for fields no\n"
     "read depends on (such as an entry count above the entries stored, which\n"
     "pairs with empty key and value give); they are not problems.\n"
     "--format=json writes one JSON document for all the tables.",
     "  sstable verify fruit.sst 'words.sst-*'"},
    {"count", "TABLE...", 1, -1, "format exact require_checksums",
     "Prints the number of entries of the tables, or patterns, read as one (as\n"
     "scan reads them: a shard set that lacks a shard is refused). The number is\n"
     "the sum of the counts the trailers record, which is read at once; with\n"
     "--exact, every block is read and the entries stored are counted. The two\n"
     "differ only for pairs whose key and value were both empty, which a table\n"
     "counts but stores in no block. --format=json writes {\"entries\", \"source\",\n"
     "\"tables\"}.",
     "  sstable count fruit.sst\n"
     "  sstable count --exact 'words.sst-*'"},
    {"merge", "OUTPUT INPUT...", 2, -1,
     "codec block_size checksum entry_index_interval key_filter_bits_per_key "
     "stored_form_blocks meta progress require_checksums",
     "Writes one table with every entry of the INPUT tables (or patterns) in\n"
     "their merged order: ascending key, equal keys by ascending value, nothing\n"
     "dropped. The metadata of the inputs is kept (the first value for a key),\n"
     "except the keys that make a file a shard of a set; --meta adds to it.",
     "  sstable merge all.sst 'words.sst-*' extra.sst"},
    {"recompress", "INPUT OUTPUT", 2, 2,
     "codec block_size checksum entry_index_interval key_filter_bits_per_key "
     "stored_form_blocks meta progress require_checksums",
     "Writes the entries and metadata of INPUT to OUTPUT with the codec --codec\n"
     "(which must be given) and the block size --block_size.",
     "  sstable recompress --codec=zlib fruit.sst fruit-zlib.sst"},
    {"help", "[SUBCOMMAND]", 0, 1, "",
     "Prints what a subcommand does, with an example; without one, the overview\n"
     "and the shapes of the JSON output.",
     "  sstable help build"},
};

// The tool's flags whose use depends on the subcommand.
const char* const kSubcommandFlags[] = {
    "format", "sorted", "codec", "block_size", "checksum", "entry_index_interval",
    "key_filter_bits_per_key", "stored_form_blocks", "meta",      "shards",
    "policy", "batch_bytes", "start", "stop", "prefix",   "limit",     "reverse",
    "keys_only", "blocks", "progress", "require_checksums", "exact", "keys_from",
};

// Matches the whole name; abbreviations are not accepted. The result points into the static table,
// so callers may keep it, and is NULL for an unknown name.
const Subcommand* FindSubcommand(const std::string& name) {
  for (size_t i = 0; i < sizeof(kSubcommands) / sizeof(kSubcommands[0]); ++i) {
    if (name == kSubcommands[i].name) return &kSubcommands[i];
  }
  return NULL;
}

// Asks the flag registry whether the flag still has its default, instead of looking at argv as
// GatherCommandLineFlags does. For a flag such as codec, which has a usable default, the value
// alone cannot tell whether the user chose it.
bool FlagGiven(const char* name) {
  base::CommandLineFlagInfo info;
  return base::GetCommandLineFlagInfo(name, &info) && !info.is_default;
}

// Blanks are put around both the list and the name so that whole words are compared. For "count",
// whose flags are "format exact require_checksums", a plain search for "checksum" would succeed
// inside "require_checksums"; " checksum " is not found, and --checksum is refused.
bool Applies(const Subcommand& command, const std::string& flag) {
  const std::string flags = std::string(" ") + command.flags + " ";
  return flags.find(" " + flag + " ") != std::string::npos;
}

// Reports a usage error as one line and returns the usage exit code.
int UsageError(const std::string& problem, const Subcommand* command) {
  // |command| is NULL while no valid subcommand is known; the hint then points to the general
  // help. The function returns instead of exiting, so callers must pass its result on.
  if (command != NULL) {
    fprintf(stderr, "sstable: %s: %s (see 'sstable help %s')\n", command->name, problem.c_str(),
            command->name);
  } else {
    fprintf(stderr, "sstable: %s (see 'sstable help')\n", problem.c_str());
  }
  return kExitUsage;
}

// Gathers the whole text first and writes it with one call. The flag descriptions come from the
// registry, so defaults and wording follow the DEFINE lines except where they are replaced below.
void PrintHelp(const Subcommand& command) {
  std::string text = std::string("usage: sstable ") + command.name;
  // The row of "help" has no flags; for it this mark, the "flags:" heading and the loop below all
  // drop out.
  if (command.flags[0] != '\0') text += " [flags]";
  text += std::string(" ") + command.arguments + "\n\n" + command.description + "\n\nexample:\n" +
          command.example + "\n";
  std::string flags = command.flags;
  if (!flags.empty()) text += "\nflags:\n";
  size_t begin = 0;
  // Walks the blank-separated names. For "format sorted", the first turn has begin 0 and end 6 and
  // takes "format"; the next starts at 7.
  while (begin < flags.size()) {
    size_t end = flags.find(' ', begin);
    // The last name has no blank after it. Setting end to the size makes begin one more than the
    // size below, which ends the loop.
    if (end == std::string::npos) end = flags.size();
    // A local object, so the descriptions replaced below change this printout and not the
    // registry.
    base::CommandLineFlagInfo info =
        base::GetCommandLineFlagInfoOrDie(flags.substr(begin, end - begin).c_str());
    // The library's own text speaks of its temporary tables only.
    if (info.name == "codec") info.description = kCodecHelp;
    if (info.name == "tmp_dir_and_prefix") info.description = kTmpPrefixHelp;
    // build reads this format and writes none, and Run refuses json for it, so the general text
    // that offers json would mislead here.
    if (info.name == "format" && strcmp(command.name, "build") == 0) {
      info.description = "how keys and values are read: text, base64 or hex";
    }
    text += base::DescribeOneFlag(info);
    begin = end + 1;
  }
  fputs(text.c_str(), stdout);
}

// The JSON schema, indented as the overview is.
std::string IndentedJsonSchema() {
  // The first line has no newline before it and gets its indent here; the replacement below
  // indents the lines that follow.
  std::string text = "  " + std::string(kJsonSchema);
  base::ReplaceSubstringsAfterOffset(&text, 0, "\n", "\n  ");
  return text;
}

void PrintOverview() {
  // kUsage goes in as an argument and not as the format string, so a percent sign in the help text
  // would be printed as it is.
  printf("sstable: %s\n\nJSON OUTPUT\n%s\n", kUsage, IndentedJsonSchema().c_str());
}

// Splits at the whole of |separator|, not at any one of its characters, and drops empty pieces:
// "a, b" split at ", " gives "a" and "b". The separator must not be empty, for the position would
// then stop advancing and the loop would not end.
std::vector<std::string> Words(const std::string& text, const std::string& separator) {
  std::vector<std::string> words;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find(separator, begin);
    if (end == std::string::npos) end = text.size();
    // Two separators in a row, or one at the start, leave end equal to begin; no empty word is
    // stored.
    if (end > begin) words.push_back(text.substr(begin, end - begin));
    begin = end + separator.size();
  }
  return words;
}

// What `sstable help` says, for the man page and the completion script.
HelpText MakeHelpText() {
  // Assembled anew from the same constants, table and registries that the commands use, so the
  // generated page and script follow a change to them without a second edit.
  HelpText help;
  help.summary = kSummary;
  const std::string usage = kUsage;
  // Drops the summary line, which is already in help.summary.
  help.overview = usage.substr(usage.find('\n') + 1);
  for (const Subcommand& command : kSubcommands) {
    HelpCommand entry;
    entry.name = command.name;
    entry.arguments = command.arguments;
    entry.flags = Words(command.flags, " ");
    entry.description = command.description;
    entry.example = command.example;
    help.commands.push_back(entry);
  }
  // Flags that belong to no single subcommand. None of them is in kSubcommandFlags, so Run does
  // not refuse them anywhere.
  help.common_flags = {"verbose", "v", "help", "version", "flagfile"};
  // The same two replacements that PrintHelp makes; a third one there needs a line here too.
  help.flag_descriptions["codec"] = kCodecHelp;
  help.flag_descriptions["tmp_dir_and_prefix"] = kTmpPrefixHelp;
  help.flag_values["format"] = {"text", "base64", "hex", "json"};
  // Taken from the list that the unknown-codec error prints. The separator must match the way
  // CodecNames() joins its names.
  help.flag_values["codec"] = Words(CodecNames(), ", ");
  // The sharding policies registered in this program, the same call that supplies the names in
  // build's error for an unknown policy.
  help.flag_values["policy"] = registerer::GetClassNames("ShardingPolicy");
  help.sections.push_back(std::make_pair("JSON output", IndentedJsonSchema()));
  help.version = base::LibraryVersion();
  return help;
}

// `sstable help --man` and `sstable help --bash-completion`, which the
// build runs to write the installed man page and completion script. They
// are read before the flags, which know neither.
bool PrintGeneratedHelp(int argc, char** argv) {
  // Just this exact shape is recognised: with one more argument, as in "help --man --verbose", the
  // line goes on to ordinary flag parsing. False means that nothing was printed and main should
  // carry on.
  if (argc != 3 || strcmp(argv[1], "help") != 0) return false;
  if (strcmp(argv[2], "--man") == 0) {
    fputs(ManPage(MakeHelpText()).c_str(), stdout);
    return true;
  }
  if (strcmp(argv[2], "--bash-completion") == 0) {
    fputs(BashCompletion(MakeHelpText()).c_str(), stdout);
    return true;
  }
  return false;
}

// What the command line itself says about flags, read before parsing:
// the names of the flags it sets (a flag file or the environment may set
// others, which are not checked against the subcommand) and every --meta
// value in order (the registry keeps only the last value of a flag given
// several times). "--" ends the flags.
struct CommandLineFlags {
  // Names without dashes or values, and without the "no" of a negated flag: --nochecksum is kept
  // as "checksum", the form in which kSubcommandFlags lists it.
  std::set<std::string> names;
  // Still KEY=VALUE as typed; GetTableOptions splits and decodes the items.
  std::vector<std::string> meta;
};

// Has to see argv before ParseToolFlags, after which main finds the subcommand at argv[1] and
// plain arguments behind it. It reports no errors and changes nothing in argv.
CommandLineFlags GatherCommandLineFlags(int argc, char** argv) {
  CommandLineFlags flags;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "--") == 0) break;
    // A lone "-" is an argument (build takes it for standard input), and so is an empty string;
    // neither is a flag.
    if (arg[0] != '-' || arg[1] == '\0') continue;
    // One dash or two introduce the same flag.
    const std::string text = arg + (arg[1] == '-' ? 2 : 1);
    // The first '=' ends the name. "--meta=owner=me" gives the name "meta" and the value
    // "owner=me"; without an '=' the whole text is the name.
    const size_t equals = text.find('=');
    std::string name = text.substr(0, equals);
    base::CommandLineFlagInfo info;
    // Settled before the "no" form is tried, and not updated by it. A negated flag therefore stays
    // unknown here, and takes_next below is false for it, as it should be: it has no value.
    const bool known = base::GetCommandLineFlagInfo(name.c_str(), &info);
    // The name is first tried as it stands, so a flag whose own name begins with "no" is not cut.
    // The prefix is removed when the rest names a bool: "nostored_form_blocks" becomes
    // "stored_form_blocks".
    if (!known && name.compare(0, 2, "no") == 0 &&
        base::GetCommandLineFlagInfo(name.c_str() + 2, &info) && info.type == "bool") {
      name = name.substr(2);
    }
    // Names the registry does not know go in too. Run asks just for those in kSubcommandFlags, so
    // they have no effect there.
    flags.names.insert(name);
    // "--name value" for a flag that takes a value.
    const bool takes_next = equals == std::string::npos && known && info.type != "bool";
    // Each occurrence adds an item, in either spelling: "--meta a=1 --meta=b=2" yields "a=1" and
    // then "b=2".
    if (name == "meta") {
      if (equals != std::string::npos) {
        // Skips the first '=' alone; a later one belongs to the KEY=VALUE item.
        flags.meta.push_back(text.substr(equals + 1));
      } else if (i + 1 < argc) {
        flags.meta.push_back(argv[i + 1]);
      }
    }
    // Steps over the value so that it is not read as a flag. In "--limit -1" the "-1" would
    // otherwise be recorded as a flag named "1", and a value of "--" would end the scan too early.
    if (takes_next) ++i;
  }
  return flags;
}

// Decodes argument |text| in |format| into |*out|; false after a usage
// report naming |what|.
bool DecodeArgument(Format format, const std::string& what, const std::string& text,
                    std::string* out, const Subcommand& command, int* result) {
  std::string error;
  // On success |*result| is left alone; on failure it gets the usage exit code, and the caller
  // returns that.
  if (DecodeField(format, text, out, &error)) return true;
  *result = UsageError(what + ": " + error, &command);
  return false;
}

// The settings that the table-writing subcommands share; false after a
// usage report.
bool GetTableOptions(const Subcommand& command, const CommandLineFlags& given,
                     TableOptions* table, int* result) {
  // Stops at the first bad setting, so one error line is printed. |*table| may be partly filled by
  // then, which is why callers must not use it after false.
  if (!CodecFromName(FLAGS_codec, &table->codec)) {
    *result = UsageError("unknown codec \"" + FLAGS_codec + "\"; known: " + CodecNames(), &command);
    return false;
  }
  // Tested before the value is copied below, so the options handed on hold a size of at least 1.
  if (FLAGS_block_size < 1) {
    *result = UsageError("--block_size must be at least 1", &command);
    return false;
  }
  table->block_size = FLAGS_block_size;
  table->checksum = FLAGS_checksum;
  if (FLAGS_entry_index_interval < 0) {
    *result = UsageError("--entry_index_interval must be 0 (none) or more", &command);
    return false;
  }
  if (FLAGS_key_filter_bits_per_key < 0 || FLAGS_key_filter_bits_per_key > 64) {
    *result = UsageError("--key_filter_bits_per_key must be 0 (none) to 64", &command);
    return false;
  }
  table->entry_index_interval = FLAGS_entry_index_interval;
  table->key_filter_bits_per_key = FLAGS_key_filter_bits_per_key;
  table->stored_form_blocks = FLAGS_stored_form_blocks;
  // A copy, because the fallback below may add to it while |given| is const.
  std::vector<std::string> items = given.meta;
  // A flag file or the environment can give one item.
  if (items.empty() && !FLAGS_meta.empty()) items.push_back(FLAGS_meta);
  for (size_t i = 0; i < items.size(); ++i) {
    // The item is split before it is decoded, at its first '='. "a=b=c" is the key "a" with the
    // value "b=c"; a key that itself contains '=' has to write it as \x3d.
    const size_t equals = items[i].find('=');
    if (equals == std::string::npos) {
      *result = UsageError("--meta " + items[i] + ": expected KEY=VALUE", &command);
      return false;
    }
    std::string key, value;
    // Metadata is in the text form whatever --format says, so "build --format=base64" still takes
    // plain --meta items.
    if (!DecodeArgument(Format::kText, "--meta key", items[i].substr(0, equals), &key, command,
                        result) ||
        !DecodeArgument(Format::kText, "--meta value", items[i].substr(equals + 1), &value,
                        command, result)) {
      return false;
    }
    // Keeps the order of the command line, and repeated keys as well; nothing is merged here.
    table->meta.push_back(std::make_pair(key, value));
  }
  return true;
}

// Checks what can be judged from the command line, fills the options of one command and calls it.
// The order is deliberate: the argument count and the flags are tested before anything uses args
// by index, and each command function is called after its own checks have passed.
int Run(const Subcommand& command, const std::vector<std::string>& args,
        const CommandLineFlags& given) {
  const int count = static_cast<int>(args.size());
  // A negative maximum means no upper limit. The branches below rely on this test when they read
  // args[0] or args[1] without looking at the size.
  if (count < command.min_arguments ||
      (command.max_arguments >= 0 && count > command.max_arguments)) {
    return UsageError(std::string("expected ") + command.arguments, &command);
  }
  for (size_t i = 0; i < sizeof(kSubcommandFlags) / sizeof(kSubcommandFlags[0]); ++i) {
    // Refuses a flag typed for the wrong subcommand, such as --shards with scan. given.names holds
    // names from argv alone, so a flag file shared by several subcommands may set flags that some
    // of them do not use.
    if (given.names.count(kSubcommandFlags[i]) > 0 && !Applies(command, kSubcommandFlags[i])) {
      return UsageError(std::string("--") + kSubcommandFlags[i] + " does not apply", &command);
    }
  }

  const std::string name = command.name;
  // Handled before --format is parsed, so a bad format in a flag file cannot keep the help from
  // being shown.
  if (name == "help") {
    if (args.empty()) {
      PrintOverview();
      return kExitOk;
    }
    const Subcommand* about = FindSubcommand(args[0]);
    // NULL, and not |command|: the hint should lead to the list of subcommands, not to the help of
    // "help".
    if (about == NULL) return UsageError("no subcommand \"" + args[0] + "\"", NULL);
    PrintHelp(*about);
    return kExitOk;
  }

  // json is a form of output only: arguments are then read in the text
  // form.
  Format format = Format::kText;
  const bool json = FLAGS_format == "json";
  // ParseFormat is not called for json, so |format| keeps its initial text value in that case.
  if (!json && !ParseFormat(FLAGS_format, &format)) {
    return UsageError("--format must be text, base64, hex or json, not \"" + FLAGS_format + "\"",
                      &command);
  }
  // Without this test, a json build would go on with |format| still set to text and read its input
  // in that form.
  if (json && name == "build") {
    return UsageError("json is a form of output; build reads text, base64 or hex", &command);
  }
  Console console;
  console.progress = FLAGS_progress;
  console.require_checksums = FLAGS_require_checksums;
  int result = kExitOk;

  if (name == "build") {
    BuildOptions options;
    options.output = args[0];
    // "-" stands for standard input, so leaving out INPUT and writing "-" come to the same.
    options.input = count > 1 ? args[1] : "-";
    options.format = format;
    options.sorted = FLAGS_sorted;
    options.batch_bytes = FLAGS_batch_bytes;
    options.shards = FLAGS_shards;
    options.policy = FLAGS_policy;
    // The shared settings are checked first, then those of build alone. All of it comes before
    // RunBuild, so a usage error is returned before the build starts.
    if (!GetTableOptions(command, given, &options.table, &result)) return result;
    if (FLAGS_shards < 0) return UsageError("--shards must not be negative", &command);
    if (FLAGS_batch_bytes < 1) return UsageError("--batch_bytes must be at least 1", &command);
    if (FLAGS_sorted && FLAGS_shards > 0) {
      return UsageError("--sorted writes one table; it does not go with --shards", &command);
    }
    // The policy matters just for a sharded build; with --shards=0 an unknown name is not looked
    // at.
    if (FLAGS_shards > 0 && !util::ShardingPolicyRegisterer::IsValid(FLAGS_policy)) {
      const std::string known =
          base::JoinString(registerer::GetClassNames("ShardingPolicy"), ", ");
      return UsageError("unknown sharding policy \"" + FLAGS_policy + "\"; known: " + known,
                        &command);
    }
    return RunBuild(console, options);
  }
  if (name == "get") {
    GetOptions options;
    options.format = format;
    options.json = json;
    // Decided before the count test below, since one table is enough here. The table row can ask
    // for no more than one argument for that reason.
    if (!FLAGS_keys_from.empty()) {
      options.tables = args;
      options.keys_from = FLAGS_keys_from;
      return RunGet(console, options);
    }
    if (count < 2) return UsageError("expected TABLE KEY... or --keys_from=FILE", &command);
    // In this form the first argument alone names tables, though it may be a pattern for several
    // files; the rest are keys.
    options.tables.push_back(args[0]);
    // Starts behind the table, so the number in an error matches the key's place: args[1] is
    // reported as "key 1".
    for (int i = 1; i < count; ++i) {
      std::string key;
      if (!DecodeArgument(format, "key " + std::to_string(i), args[i], &key, command, &result)) {
        return result;
      }
      options.keys.push_back(key);
    }
    return RunGet(console, options);
  }
  if (name == "scan") {
    ScanOptions options;
    options.tables = args;
    options.format = format;
    // An empty bound does not restrict (an empty stop would leave nothing).
    options.has_start = !FLAGS_start.empty();
    // An empty string compares below or equal to any key, so as an exclusive upper bound it would
    // shut out everything.
    options.has_stop = !FLAGS_stop.empty();
    options.has_prefix = !FLAGS_prefix.empty();
    // Decodes just the bounds that were given, and the chain stops at the first one that fails, so
    // a single error line appears and |result| is its code.
    if ((options.has_start &&
         !DecodeArgument(format, "--start", FLAGS_start, &options.start, command, &result)) ||
        (options.has_stop &&
         !DecodeArgument(format, "--stop", FLAGS_stop, &options.stop, command, &result)) ||
        (options.has_prefix &&
         !DecodeArgument(format, "--prefix", FLAGS_prefix, &options.prefix, command, &result))) {
      return result;
    }
    // -1 is the one negative value accepted. 0 passes and yields an empty scan.
    if (FLAGS_limit < -1) return UsageError("--limit must be -1 (all) or more", &command);
    options.limit = FLAGS_limit;
    options.reverse = FLAGS_reverse;
    options.keys_only = FLAGS_keys_only;
    options.json = json;
    return RunScan(console, options);
  }
  if (name == "dump") {
    DumpOptions options;
    options.table = args[0];
    options.blocks = FLAGS_blocks;
    options.format = format;
    options.json = json;
    return RunDump(console, options);
  }
  if (name == "stats") {
    // These options carry just whether JSON is wanted, so text, base64 and hex give RunStats the
    // same options. verify and count are set up alike.
    StatsOptions options;
    options.tables = args;
    options.json = json;
    return RunStats(console, options);
  }
  if (name == "verify") {
    VerifyOptions options;
    options.tables = args;
    options.json = json;
    return RunVerify(console, options);
  }
  if (name == "count") {
    CountOptions options;
    options.tables = args;
    options.exact = FLAGS_exact;
    options.json = json;
    return RunCount(console, options);
  }
  if (name == "merge") {
    MergeOptions options;
    options.output = args[0];
    // The row asks for at least two arguments, so there is at least one input here.
    options.inputs.assign(args.begin() + 1, args.end());
    if (!GetTableOptions(command, given, &options.table, &result)) return result;
    return RunMerge(console, options);
  }
  if (name == "recompress") {
    RecompressOptions options;
    // INPUT comes first here, the other way round from build and merge, which begin with OUTPUT.
    options.input = args[0];
    options.output = args[1];
    // FLAGS_codec cannot show that the flag is absent, because main gives it a default of its own.
    if (!FlagGiven("codec")) return UsageError("--codec must be given", &command);
    if (!GetTableOptions(command, given, &options.table, &result)) return result;
    return RunRecompress(console, options);
  }
  // Reached by a row of kSubcommands that has no branch above.
  return UsageError("\"" + name + "\" is not implemented", &command);
}

}  // namespace
}  // namespace sstable_tool

// The order of the steps matters: the new codec default and the -v rewrite come before parsing,
// the generated help and the gathering of flags need the unparsed argv, and log capture starts
// after parsing, because it depends on the flags, but before the command runs.
int main(int argc, char** argv) {
  using namespace sstable_tool;
  // Version output and flag dumps name the program by these entries.
  base::SetBuildingEnv("target", "tools/sstable/sstable");
  base::SetBuildingEnv("compiler", "GCC " __VERSION__);
  base::SetUsageMessage(kUsage);
  // Changes the default and not the value set by the user, so a codec given later still wins and
  // FlagGiven can tell the two cases apart. This is why tables are written with snappy when no
  // codec is named.
  base::SetCommandLineOptionWithMode("codec", "snappy", base::SET_FLAGS_DEFAULT);

  // -v is short for --verbose (the library's own v takes a level).
  static char verbose_flag[] = "--verbose";
  // Stops at "--" so that in "get t.sst -- -v" the "-v" remains a key. The replacement is a
  // static, writable array because argv holds char pointers that are used long after this loop.
  for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    if (strcmp(argv[i], "-v") == 0) argv[i] = verbose_flag;
  }
  // The flush makes a failed write show in the exit code, so a build step that saves this output
  // can notice a truncated file.
  if (PrintGeneratedHelp(argc, argv)) return fflush(stdout) == 0 ? kExitOk : kExitDataProblem;
  const CommandLineFlags given = GatherCommandLineFlags(argc, argv);
  ParseToolFlags(&argc, &argv);

  // The library's records are reasons for the tool's own error lines; with
  // --verbose, a verbosity level, or a level chosen in the environment,
  // they are shown as the library writes them.
  const bool verbose = FLAGS_verbose || FLAGS_v >= 0 || LevelFromEnvironment();
  // Undoes the WARNING level set while the library loaded. A level from the environment is not
  // touched when neither flag is given; it makes |verbose| true, but the level itself stays as the
  // user chose it.
  if (FLAGS_verbose || FLAGS_v >= 0) logging::SetMinLogLevel(logging::LOG_INFO);
  CaptureLibraryRecords(verbose);

  // Flags are gone from argv by now, so this also catches a line that held nothing but flags.
  if (argc < 2) return UsageError("no subcommand given", NULL);
  const Subcommand* command = FindSubcommand(argv[1]);
  if (command == NULL) return UsageError(std::string("no subcommand \"") + argv[1] + "\"", NULL);
  // Empty when the subcommand stands alone; Run decides whether that is enough.
  const std::vector<std::string> args(argv + 2, argv + argc);
  const int result = Run(*command, args, given);
  // Output is buffered, so a full disk may show up no earlier than here. The failure then replaces
  // the command's own result, and a command that otherwise succeeded ends with 1.
  if (fflush(stdout) != 0) {
    fprintf(stderr, "sstable: standard output: write failed\n");
    return kExitDataProblem;
  }
  return result;
}
