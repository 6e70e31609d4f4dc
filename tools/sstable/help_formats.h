// The sstable tool's help text in two more forms: a man page (roff, for
// man(1)) and a bash completion script. Both are rendered from the same
// description of the subcommands that `sstable help` prints, and the flags'
// own help texts from the flag registry, so that none of the three can say
// something the others do not.
//
// Pure functions of their arguments and the flag registry; call them after
// the flags are registered (any time after main starts). Thread-compatible.
#ifndef TOOLS_SSTABLE_HELP_FORMATS_H_
#define TOOLS_SSTABLE_HELP_FORMATS_H_

#include <map>
#include <string>
#include <vector>

namespace sstable_tool {

struct HelpCommand {
  std::string name;
  std::string arguments;    // the synopsis after the name
  std::vector<std::string> flags;  // the flags that apply, by name
  std::string description;  // lines of plain text
  std::string example;      // lines of shell, indented by two blanks
};

struct HelpText {
  std::string summary;   // one line: what the program does
  std::string overview;  // the text of `sstable help`, after its usage line
  std::vector<HelpCommand> commands;
  // Flags that apply to every subcommand (verbose, ...), by name.
  std::vector<std::string> common_flags;
  // Descriptions that replace the registry's text of a flag.
  std::map<std::string, std::string> flag_descriptions;
  // The values a flag takes, for completion (codec: lzo zlib ...).
  std::map<std::string, std::vector<std::string> > flag_values;
  // Further sections of the man page: a title, then lines of plain text.
  std::vector<std::pair<std::string, std::string> > sections;
  std::string version;  // shown in the man page's footer
};

// The registry's description of flag |name|, or the one |help| gives
// instead. The flag must be registered (a failed check otherwise).
std::string FlagDescription(const HelpText& help, const std::string& name);

// A man page, section 1: NAME, SYNOPSIS, DESCRIPTION, one subsection per
// subcommand with its flags and example, OPTIONS with every flag, then
// |help.sections|.
std::string ManPage(const HelpText& help);

// A bash script that defines the function _sstable and registers it with
// `complete` for the command sstable. It completes subcommand names, the
// flags of the subcommand on the line (--name=, --name, or --noname for a
// boolean that is on by default), the values of |help.flag_values| after
// "--name=" or "--name ", subcommand names after "help", and file names
// otherwise.
std::string BashCompletion(const HelpText& help);

}  // namespace sstable_tool

#endif  // TOOLS_SSTABLE_HELP_FORMATS_H_
