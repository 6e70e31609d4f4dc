// The tool's flag parsing: the library's parser (flag files, the
// environment, --help, --version and --flag_dump_file included), with its
// complaints turned into the tool's usage errors.
//
//   ERROR: unknown command line flag 'bogus'
// becomes
//   sstable: unknown command line flag 'bogus' (see 'sstable help')
// and the exit code is the usage code (2).
//
// Not thread-safe: called once, from main, before other threads start.
#ifndef TOOLS_SSTABLE_FLAG_PARSING_H_
#define TOOLS_SSTABLE_FLAG_PARSING_H_

namespace sstable_tool {

// base::ParseCommandLineFlags(argc, argv, true), with what the parser
// writes on standard error held back: on success it is written after all
// (a warning, say), each line in the tool's form; on a flag error every
// line is written in the tool's form and the process exits with
// kExitUsage; after help or version output it exits with 0. Standard error
// is the same descriptor again before anything is written.
void ParseToolFlags(int* argc, char*** argv);

}  // namespace sstable_tool

#endif  // TOOLS_SSTABLE_FLAG_PARSING_H_
