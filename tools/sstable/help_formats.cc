/*
 * Renders one HelpText into two texts, a man page in roff and a bash completion script. ManPage
 * and BashCompletion each append to a single string from top to bottom and return it, keeping
 * nothing between calls. What the HelpText holds only by name, such as a flag's type and default,
 * is looked up in the flag registry, so each flag it lists must be registered before either is
 * called. Inserted text goes through Roff or Verbatim for the page and word lists go through
 * ShellWords for the script, while the markup around them is written as literals.
 */
#include "tools/sstable/help_formats.h"

#include <set>

#include "base/flags.h"
#include "base/string_util.h"

namespace sstable_tool {

namespace {

// Text safe in roff: backslashes as \e, dashes as \- (so that flags can be
// searched for and copied), and a line that would start with a control
// character guarded by \&.
std::string Roff(const std::string& text) {
  std::string out;
  bool line_start = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The guard goes out before the character and prints nothing, so it does no harm when the
    // result lands in the middle of a line. A text ".x" becomes "\&.x".
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    // Set before the escapes below but after the test above, so it describes the next character,
    // not this one.
    line_start = c == '\n';
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A block of lines kept as they are (no filling), for the texts written
// for a terminal.
std::string Verbatim(const std::string& text) {
  std::string body = Roff(text);
  // The closing .fi is obeyed only at the start of a line, so the body must end in a newline. An
  // empty text gives one blank line.
  if (body.empty() || body.back() != '\n') body.push_back('\n');
  return ".nf\n" + body + ".fi\n";
}

// One tagged paragraph: the flag in bold, its type in italics, then the description and the
// default. The description comes from FlagDescription, so a replacement in |help| shows here too.
std::string FlagEntry(const HelpText& help, const std::string& name) {
  const base::CommandLineFlagInfo info = base::GetCommandLineFlagInfoOrDie(name.c_str());
  std::string entry = ".TP\n\\fB" + Roff("--" + name) + "\\fR";
  if (info.type != "bool") entry += "=\\fI" + Roff(info.type) + "\\fR";
  entry += "\n" + Roff(FlagDescription(help, name));
  // An empty default is shown as "" so that the parentheses are not left blank.
  entry += " (default: " + Roff(info.default_value.empty() ? "\"\"" : info.default_value) + ")\n";
  return entry;
}

// Changes ASCII letters only, byte by byte; other bytes should pass through as they are.
std::string Upper(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) out[i] = base::ToUpperASCII(out[i]);
  return out;
}

// Words for a bash string in single quotes.
std::string ShellWords(const std::vector<std::string>& words) {
  // The caller supplies the outer quotes. A quote inside a word closes the string, adds an escaped
  // quote and opens it again: it's becomes it'\''s. Words are joined by one blank and split again
  // by the shell, so a word must not contain a blank itself.
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    for (char c : words[i]) {
      if (c == '\'') {
        out += "'\\''";
      } else {
        out.push_back(c);
      }
    }
  }
  return out;
}

// How a flag is offered for completion.
std::string CompletionWord(const std::string& name) {
  const base::CommandLineFlagInfo info = base::GetCommandLineFlagInfoOrDie(name.c_str());
  // The trailing '=' matters beyond looks: the script tests for it to suppress the blank after a
  // completed flag.
  if (info.type != "bool") return "--" + name + "=";
  // A boolean is offered in the form that changes it: one that is on by default as --noname, one
  // that is off as --name.
  return (info.default_value == "true" ? "--no" : "--") + name;
}

bool TakesValue(const std::string& name) {
  return base::GetCommandLineFlagInfoOrDie(name.c_str()).type != "bool";
}

}  // namespace

std::string FlagDescription(const HelpText& help, const std::string& name) {
  const std::map<std::string, std::string>::const_iterator replaced =
      help.flag_descriptions.find(name);
  // A replacement wins even when it is empty; the registry is asked only when there is none.
  if (replaced != help.flag_descriptions.end()) return replaced->second;
  return base::GetCommandLineFlagInfoOrDie(name.c_str()).description;
}

// Flags listed by a command are described under that command and again under OPTIONS. Only
// inserted text is escaped: passing the requests themselves through Roff would print them instead
// of running them.
std::string ManPage(const HelpText& help) {
  std::string out = ".\\\" The text of `sstable help`, rendered by `sstable help --man`.\n";
  out += ".TH SSTABLE 1 \"\" \"libsstable " + Roff(help.version) + "\" \"User Commands\"\n";
  out += ".SH NAME\nsstable \\- " + Roff(help.summary) + "\n";
  out += ".SH SYNOPSIS\n";
  for (size_t i = 0; i < help.commands.size(); ++i) {
    const HelpCommand& command = help.commands[i];
    out += ".B sstable " + Roff(command.name) + "\n";
    std::string rest = command.flags.empty() ? "" : "[flags] ";
    // The whole synopsis is one quoted argument, so it stays in a single font, and .br keeps the
    // next command from being joined to this line.
    out += ".RI \"" + Roff(rest + command.arguments) + "\"\n.br\n";
  }
  out += ".SH DESCRIPTION\n" + Verbatim(help.overview);
  out += ".SH SUBCOMMANDS\n";
  for (size_t i = 0; i < help.commands.size(); ++i) {
    const HelpCommand& command = help.commands[i];
    out += ".SS \"" + Roff(command.name + " " + command.arguments) + "\"\n";
    out += Verbatim(command.description);
    if (!command.flags.empty()) {
      out += ".PP\nFlags:\n";
      for (size_t f = 0; f < command.flags.size(); ++f) out += FlagEntry(help, command.flags[f]);
    }
    out += ".PP\nExample:\n" + Verbatim(command.example);
  }
  // Every flag once, in name order.
  std::set<std::string> names(help.common_flags.begin(), help.common_flags.end());
  for (size_t i = 0; i < help.commands.size(); ++i) {
    names.insert(help.commands[i].flags.begin(), help.commands[i].flags.end());
  }
  out += ".SH OPTIONS\n";
  out += "Flags go anywhere on the line (\\fB\\-\\-\\fR ends them), as \\fB\\-\\-name=value\\fR, "
         "\\fB\\-\\-name value\\fR, or \\fB\\-\\-name\\fR and \\fB\\-\\-noname\\fR for a "
         "boolean; a flag that does not apply to the subcommand is a usage error.\n";
  for (const std::string& name : names) out += FlagEntry(help, name);
  for (size_t i = 0; i < help.sections.size(); ++i) {
    // Upper has to run before Roff. The other way round it would change the escapes as well,
    // turning \e into \E.
    out += ".SH " + Roff(Upper(help.sections[i].first)) + "\n" +
           Verbatim(help.sections[i].second);
  }
  return out;
}

// Builds the script with all names and values written into it, so that completing a word does not
// run the tool.
std::string BashCompletion(const HelpText& help) {
  std::vector<std::string> names;
  for (size_t i = 0; i < help.commands.size(); ++i) names.push_back(help.commands[i].name);
  std::vector<std::string> common;
  for (size_t i = 0; i < help.common_flags.size(); ++i) {
    common.push_back(CompletionWord(help.common_flags[i]));
  }
  // Flags that take a value: "--name VALUE" puts the value in a word of
  // its own, which is no subcommand.
  std::set<std::string> valued;
  for (size_t i = 0; i < help.common_flags.size(); ++i) {
    if (TakesValue(help.common_flags[i])) valued.insert(help.common_flags[i]);
  }
  for (size_t i = 0; i < help.commands.size(); ++i) {
    for (size_t j = 0; j < help.commands[i].flags.size(); ++j) {
      if (TakesValue(help.commands[i].flags[j])) valued.insert(help.commands[i].flags[j]);
    }
  }

  // The first loop finds the subcommand by skipping flags and their values. In "sstable --codec
  // zlib merge ", with codec in |valued|, zlib is passed over and merge is taken. The blanks
  // around |valued| make the match cover whole names, so a flag is not mistaken for one whose name
  // merely contains it.
  std::string out =
      "# bash completion for sstable, rendered by `sstable help --bash-completion`.\n"
      "_sstable() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  local subcommands='" + ShellWords(names) + "'\n"
      "  local common='" + ShellWords(common) + "'\n"
      "  local valued=' " + ShellWords(std::vector<std::string>(valued.begin(), valued.end())) +
      " '\n"
      "  local sub='' i word before\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    word=${COMP_WORDS[i]}\n"
      "    if [[ $word == -- ]]; then break; fi\n"
      "    if [[ $word == -* || $word == = ]]; then continue; fi\n"
      "    before=${COMP_WORDS[i-1]}\n"
      "    if [[ $before == = ]]; then continue; fi\n"
      "    before=${before#-}; before=${before#-}\n"
      "    if [[ ${COMP_WORDS[i-1]} == -* && $before != *=* && $valued == *\" $before \"* ]]; then\n"
      "      continue\n"
      "    fi\n"
      "    sub=$word\n"
      "    break\n"
      "  done\n"
      "  # The value of a flag: --name=VALUE (one word, or three when = breaks\n"
      "  # words) or --name VALUE.\n"
      "  local flag='' value=$cur\n"
      "  if [[ $cur == --*=* ]]; then\n"
      "    flag=${cur%%=*}; flag=${flag#--}; value=${cur#*=}\n"
      "  elif [[ $cur == = && $prev == --* ]]; then\n"
      "    flag=${prev#--}; value=''\n"
      "  elif [[ $prev == = && COMP_CWORD -ge 2 && ${COMP_WORDS[COMP_CWORD-2]} == --* ]]; then\n"
      "    flag=${COMP_WORDS[COMP_CWORD-2]#--}\n"
      "  elif [[ $prev == --* && $prev != *=* ]]; then\n"
      "    flag=${prev#--}\n"
      "  fi\n"
      "  local values=''\n"
      "  case $flag in\n";
  // One case branch per flag with a fixed set of values. The flag name is used as the pattern
  // without quoting. A flag not listed here leaves $values empty, and the script goes on to its
  // later rules.
  for (std::map<std::string, std::vector<std::string> >::const_iterator it =
           help.flag_values.begin();
       it != help.flag_values.end(); ++it) {
    out += "    " + it->first + ") values='" + ShellWords(it->second) + "' ;;\n";
  }
  // When the word being completed is all of --name=VALUE, the prefix is put back on each match,
  // since the reply replaces the whole word. Where bash splits at '=', only the value is replaced
  // and no prefix is needed.
  out +=
      "  esac\n"
      "  if [[ -n $values ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$values\" -- \"$value\"))\n"
      "    if [[ $cur == --*=* ]]; then\n"
      "      COMPREPLY=(\"${COMPREPLY[@]/#/--$flag=}\")\n"
      "    fi\n"
      "    return 0\n"
      "  fi\n"
      "  if [[ -z $sub ]]; then\n"
      "    if [[ $cur == -* ]]; then\n"
      "      COMPREPLY=($(compgen -W \"$common\" -- \"$cur\"))\n"
      "    else\n"
      "      COMPREPLY=($(compgen -W \"$subcommands\" -- \"$cur\"))\n"
      "    fi\n"
      "    return 0\n"
      "  fi\n"
      "  local flags=''\n"
      "  case $sub in\n";
  for (size_t i = 0; i < help.commands.size(); ++i) {
    std::vector<std::string> words;
    for (size_t f = 0; f < help.commands[i].flags.size(); ++f) {
      words.push_back(CompletionWord(help.commands[i].flags[f]));
    }
    // These are the command's own flags; the script adds the common ones when it offers them. A
    // command without flags gets an empty list.
    out += "    " + help.commands[i].name + ") flags='" + ShellWords(words) + "' ;;\n";
  }
  out +=
      "  esac\n"
      "  if [[ $cur == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$flags $common\" -- \"$cur\"))\n"
      "    # A flag that takes a value is offered with its '=': no blank after it.\n"
      "    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then\n"
      "      compopt -o nospace 2> /dev/null\n"
      "    fi\n"
      "  elif [[ $sub == help ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$subcommands\" -- \"$cur\"))\n"
      "  else\n"
      "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "  fi\n"
      "  return 0\n"
      "}\n"
      "complete -o bashdefault -o default -F _sstable sstable\n";
  return out;
}

}  // namespace sstable_tool
