// Help, XML help, version output and flag dumps.
//
// After a command-line parse the help flags defined here (help, helpfull,
// helpshort, helpon, helpmatch, helppackage, helpxml, version,
// flag_dump_file) choose one action; HandleCommandLineHelpFlags performs it
// and ends through commandlineflags_exitfunc(0). All output lists flags in
// GetAllFlags order (by defining file, then name), grouped by file.
//
// Thread safety: meant for start-up, like parsing. Flag values are read
// through the registry's lock; the help flags themselves are read directly.
#ifndef BASE_FLAGS_REPORTING_H_
#define BASE_FLAGS_REPORTING_H_

#include <string>
#include <vector>

#include "base/flags.h"

DECLARE_bool(help);
DECLARE_bool(helpfull);
DECLARE_bool(helpshort);
DECLARE_string(helpon);
DECLARE_string(helpmatch);
DECLARE_bool(helppackage);
DECLARE_bool(helpxml);
DECLARE_bool(version);
DECLARE_string(flag_dump_file);

namespace base {

// Width of plain-text help and of the dump's separator line.
const int kLineLength = 80;

// The help text of a flag whose description was stripped from the build;
// such flags are left out of plain and XML help.
extern const char kStrippedFlagHelp[];

// Performs the first requested action, in this order: helpshort (flags of
// the program's main module: files named P, P-main or P_main for the short
// program name P), help or helpfull (all flags), helpon (module named by the
// value), helpmatch (modules whose path contains the value), helppackage
// (modules in the main module's directory), helpxml, version,
// flag_dump_file. Ends through commandlineflags_exitfunc(0), or (1) when the
// dump could not be written; returns if that function does. Does nothing
// when no help flag is set.
void HandleCommandLineHelpFlags();

// Writes to standard output a usage line ("<basename of argv0>: <usage>")
// and the plain-text help of the flags whose defining file matches.
// ShowUsageWithFlags: every flag. ShowUsageWithFlagsRestrict: the flags
// matching |restrict_to| (every flag for null or "").
// ShowUsageWithFlagsMatching: the flags matching one of |substrings| (every
// flag for an empty list), ending with "No modules matched" when a non-empty
// list matched none.
void ShowUsageWithFlags(const char* argv0);
void ShowUsageWithFlagsRestrict(const char* argv0, const char* restrict_to);
void ShowUsageWithFlagsMatching(const char* argv0,
                                const std::vector<std::string>& substrings);

// Writes every flag as XML to standard output under <AllFlags>, with the
// basename of |prog_name| and the usage text.
void ShowXMLOfFlags(const char* prog_name);

// "libsstable VERSION", one line per build-environment entry ("key: value",
// colons aligned), then the build-kind line: "Debug build (NDEBUG not
// #defined)" or, when the library was compiled with NDEBUG, "Release build
// (NDEBUG #defined)".
std::string GetVersionInfo();
// GetVersionInfo and a blank line on standard output.
void ShowVersion();

// One flag as plain-text help wrapped at kLineLength columns:
// "    -name (description) type: T default: V", the current value shown,
// in quotes for string flags.
std::string DescribeOneFlag(const CommandLineFlagInfo& flag);
// One flag as a <flag> element (file, name, meaning, default, current, type).
std::string DescribeOneFlagInXML(const CommandLineFlagInfo& flag);
// |text| with "&" and "<" escaped; nothing else.
std::string XMLText(const std::string& text);

// One flag as a flag-file fragment: its description as "# " comment lines,
// its type and stored default, then "--name=current".
std::string DumpOneFlag(const CommandLineFlagInfo& flag);
// Whether the dump leaves flag |name| out (only flagfile).
bool IsInDumpFlagsBlacklist(const std::string& name);
// Writes every flag to the file named by flag_dump_file and clears that
// flag. The dump is itself a flag file. The build-environment entry "target"
// must be registered (fatal check). A path that cannot be written prints
// "can not write flag dump file: <path>" on standard error and calls
// commandlineflags_exitfunc(1).
void DumpFlagsToFile();

// The part of |path| after the last '/' (all of it when there is none).
std::string Basename(const std::string& path);
// The part of |path| before the last '/' ("" when there is none).
std::string Dirname(const std::string& path);
// Whether one of |substrings| occurs in |path|, or one beginning with '/'
// is, without that '/', a prefix of |path| (so "/P." matches "P.cc" too).
bool FileMatchesSubstring(const std::string& path,
                          const std::vector<std::string>& substrings);
// Appends the main-module patterns of program |progname|:
// "/P.", "/P-main.", "/P_main.".
void AppendPrognameStrings(std::vector<std::string>* substrings,
                           const char* progname);

}  // namespace base

#endif  // BASE_FLAGS_REPORTING_H_
