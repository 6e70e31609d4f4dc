/*
 * Turns the registered command-line flags into reports: wrapped plain-text help, XML, version
 * text, and a dump file whose --name=value lines can be read back as flags.
 * HandleCommandLineHelpFlags is the dispatcher: it looks at the flag values, runs at most one
 * report, then flushes stdout and calls the exit function, so it has to run after the command line
 * is parsed. Each flag report takes its own snapshot from GetAllFlags, filters it and builds the
 * whole text in memory before writing it. File headings appear whenever the file name changes from
 * one flag to the next, so a single heading per file depends on the snapshot keeping a file's
 * flags together.
 */
#include "base/flags_reporting.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "base/env.h"
#include "base/library_version.h"
#include "base/logging.h"
#include "base/string_util.h"

// HandleCommandLineHelpFlags tests these flags in a fixed order and acts on the first one that is
// set, so combining them does not combine their output.
DEFINE_bool(help, false,
            "show help on all flags [tip: all flags can have two dashes]");
DEFINE_bool(helpfull, false, "show help on all flags -- same as -help");
DEFINE_bool(helpshort, false,
            "show help on only the main module for this program");
DEFINE_string(helpon, "",
              "show help on the modules named by this flag value");
DEFINE_string(helpmatch, "",
              "show help on modules whose name contains the specified substr");
DEFINE_bool(helppackage, false,
            "show help on all modules in the main package");
DEFINE_bool(helpxml, false, "produce an xml version of help");
DEFINE_bool(version, false, "show version and build info and exit");
DEFINE_string(flag_dump_file, "",
              "the file name to dump all flags currently used");

namespace base {

// The control bytes keep this marker from equalling a real description. Both help formats compare
// descriptions with it by content and leave such flags out; the dump does not make that test.
const char kStrippedFlagHelp[] = "\001\002\003\004 (unknown) \004\003\002\001";

namespace {

// Continuation lines of plain-text help start with this indent.
const char kContinuation[] = "\n      ";
// Must equal the number of spaces in kContinuation, without its newline, or the wrapping code
// miscounts the columns already used.
const int kContinuationWidth = 6;

// Flags the dump leaves out: flagfile would make a program that reads its
// own dump read the original flag files a second time.
const char* const kDumpFlagsBlacklist[] = {"flagfile", NULL};

// Written with fwrite so that values holding NUL bytes come out whole.
void WriteToStdout(const std::string& text) {
  fwrite(text.data(), 1, text.size(), stdout);
}

// Appends one help item, on a new line when it would reach the right edge.
void AddItem(const std::string& item, std::string* out, int* chars_in_line) {
  const int len = static_cast<int>(item.size());
  // The 1 stands for the separating space, so a line that takes the item stays shorter than
  // kLineLength. On a new line the indent does the separating and no space is added.
  if (*chars_in_line + 1 + len >= kLineLength) {
    *out += kContinuation;
    *chars_in_line = kContinuationWidth;
  } else {
    *out += ' ';
    *chars_in_line += 1;
  }
  *out += item;
  *chars_in_line += len;
}

// The cast matters for bytes above 127: where char is signed they would be negative, and isspace
// is undefined for negative values other than EOF.
bool IsSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// Writes the dump; false (after the message and the exit call) when the
// file could not be written.
bool WriteFlagDump() {
  // Copied before the flag is cleared below, since the path is still needed for fopen and the
  // error message.
  const std::string path = FLAGS_flag_dump_file;
  // Cleared first, so the dump shows it empty and reading the dump back
  // does not dump again.
  SetCommandLineOption("flag_dump_file", "");

  std::vector<CommandLineFlagInfo> flags;
  GetAllFlags(&flags);
  const std::string separator(kLineLength, '#');

  std::string target;
  // Runs before the output file is opened, so a failed CHECK leaves an existing dump untouched.
  CHECK(base::GetBuildingEnv("target", &target));
  std::string text = "# binary:" + target + "\n\n";
  const std::string* last_file = NULL;
  for (const CommandLineFlagInfo& flag : flags) {
    if (IsInDumpFlagsBlacklist(flag.name)) continue;
    if (last_file == NULL || flag.filename != *last_file) {
      if (last_file != NULL) text += separator + "\n\n\n";
      text += separator + "\n";
      text += "# filename: " + flag.filename + "\n";
      // Points into the flags vector, which must not be changed while the loop runs.
      last_file = &flag.filename;
    }
    text += DumpOneFlag(flag);
  }
  text += separator;

  FILE* file = fopen(path.c_str(), "w");
  bool ok = file != NULL;
  if (ok) {
    ok = fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose is evaluated first so that the file is closed even after a short write. Its result
    // counts too, because buffered data may only reach the disk, and fail to, at this point.
    ok = (fclose(file) == 0) && ok;
  }
  if (!ok) {
    fprintf(stderr, "can not write flag dump file: %s\n", path.c_str());
    // The exit function may return, so callers still need the false result to avoid going on to
    // report success.
    commandlineflags_exitfunc(1);
  }
  return ok;
}

// Shows each package (directory) that holds a main-module file of the
// program.
void ShowPackages(const char* progname) {
  std::vector<std::string> substrings;
  AppendPrognameStrings(&substrings, progname);
  std::vector<CommandLineFlagInfo> flags;
  GetAllFlags(&flags);
  std::string last_package;
  for (const CommandLineFlagInfo& flag : flags) {
    if (!FileMatchesSubstring(flag.filename, substrings)) continue;
    // The trailing slash ends the directory name: "tools/foo/" does not match "tools/foobar/x.cc".
    // It also means package is never empty, so an empty last_package reliably says that nothing
    // has been found yet.
    const std::string package = Dirname(flag.filename) + "/";
    if (package == last_package) continue;
    ShowUsageWithFlagsRestrict(progname, package.c_str());
    if (!last_package.empty()) {
      // stdout is buffered, so flush the help already printed to keep it ahead of the warning on
      // stderr.
      fflush(stdout);
      fprintf(stderr, "WARNING: Multiple packages contain a file=%s\n",
              progname);
    }
    last_package = package;
  }
  if (last_package.empty()) {
    fprintf(stderr, "WARNING: Unable to find a package for file=%s\n",
            progname);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Paths and module matching

std::string Basename(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Drops the last slash and what follows: "a/b/c.cc" gives "a/b". Both "c.cc" and "/c.cc" give an
// empty string.
std::string Dirname(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// True when at least one substring matches. An empty list matches nothing, so callers that want
// "no restriction" must test for it themselves. For the target "/foo.", "src/foo.cc" matches
// through find, and "foo.cc" matches because its first 4 bytes equal the target without its slash.
bool FileMatchesSubstring(const std::string& path,
                          const std::vector<std::string>& substrings) {
  for (const std::string& target : substrings) {
    if (path.find(target) != std::string::npos) return true;
    // "/P." also matches a file P.cc given without any directory.
    if (!target.empty() && target[0] == '/' &&
        path.compare(0, target.size() - 1, target, 1, std::string::npos) ==
            0) {
      return true;
    }
  }
  return false;
}

// Adds to the list without clearing it. For the program foo it adds "/foo.", "/foo-main." and
// "/foo_main."; the slash and the dot pin both ends of the name, so "/foobar.cc" is not taken for
// a main module.
void AppendPrognameStrings(std::vector<std::string>* substrings,
                           const char* progname) {
  const std::string prefix = std::string("/") + progname;
  substrings->push_back(prefix + ".");
  substrings->push_back(prefix + "-main.");
  substrings->push_back(prefix + "_main.");
}

// ---------------------------------------------------------------------------
// Plain-text help

std::string DescribeOneFlag(const CommandLineFlagInfo& flag) {
  const std::string main_part =
      "    -" + flag.name + " (" + flag.description + ")";
  const char* rest = main_part.c_str();
  size_t rest_len = main_part.size();
  std::string out;
  int chars_in_line = 0;
  for (;;) {
    const char* newline =
        static_cast<const char*>(memchr(rest, '\n', rest_len));
    if (newline == NULL &&
        chars_in_line + static_cast<int>(rest_len) < kLineLength) {
      out.append(rest, rest_len);
      chars_in_line += static_cast<int>(rest_len);
      break;
    }
    if (newline != NULL && newline - rest < kLineLength - chars_in_line) {
      const size_t n = static_cast<size_t>(newline - rest);
      out.append(rest, n);
      // Steps over the newline as well, because kContinuation supplies the line break.
      rest += n + 1;
      rest_len -= n + 1;
    } else {
      // Break at the last white space that keeps the line within bounds; a
      // word longer than the line is left whole.
      int cut = kLineLength - chars_in_line - 1;
      while (cut > 0 && !IsSpace(rest[cut])) --cut;
      if (cut <= 0) {
        out.append(rest, rest_len);
        // Marks the line as full so that AddItem puts the type on a new line.
        chars_in_line = kLineLength;
        break;
      }
      out.append(rest, static_cast<size_t>(cut));
      chars_in_line += cut;
      // White space at the break is swallowed, newlines included, so the next line starts with a
      // word right after the indent.
      size_t skip = static_cast<size_t>(cut);
      while (skip < rest_len && IsSpace(rest[skip])) ++skip;
      rest += skip;
      rest_len -= skip;
    }
    // Tested before the indent is added, so text used up exactly at a break leaves no empty
    // continuation line.
    if (rest_len == 0) break;
    out += kContinuation;
    chars_in_line = kContinuationWidth;
  }

  AddItem("type: " + flag.type, &out, &chars_in_line);
  AddItem("default: " + (flag.type == "string"
                             ? "\"" + flag.current_value + "\""
                             : flag.current_value),
          &out, &chars_in_line);
  out += '\n';
  return out;
}

void ShowUsageWithFlags(const char* argv0) {
  ShowUsageWithFlagsMatching(argv0, std::vector<std::string>());
}

void ShowUsageWithFlagsRestrict(const char* argv0, const char* restrict_to) {
  std::vector<std::string> substrings;
  // Null and "" both leave the list empty, which means all flags.
  if (restrict_to != NULL && *restrict_to != '\0') {
    substrings.push_back(restrict_to);
  }
  ShowUsageWithFlagsMatching(argv0, substrings);
}

void ShowUsageWithFlagsMatching(const char* argv0,
                                const std::vector<std::string>& substrings) {
  std::string out = Basename(argv0) + ": " + ProgramUsage() + "\n";
  std::vector<CommandLineFlagInfo> flags;
  GetAllFlags(&flags);
  const std::string* last_file = NULL;
  for (const CommandLineFlagInfo& flag : flags) {
    if (!substrings.empty() && !FileMatchesSubstring(flag.filename, substrings)) {
      continue;
    }
    // Skipped before the heading is written, so a file with only stripped flags gets no heading.
    // If nothing else matched, the "No modules matched" line appears.
    if (flag.description == kStrippedFlagHelp) continue;
    if (last_file == NULL || flag.filename != *last_file) {
      // Files of another directory start after two blank lines.
      if (last_file != NULL && Dirname(flag.filename) != Dirname(*last_file)) {
        out += "\n\n";
      }
      out += "\n  Flags from " + flag.filename + ":\n";
      last_file = &flag.filename;
    }
    out += DescribeOneFlag(flag);
  }
  if (last_file == NULL && !substrings.empty()) {
    out += "\n  No modules matched: use -help\n";
  }
  WriteToStdout(out);
}

// ---------------------------------------------------------------------------
// XML help

std::string XMLText(const std::string& text) {
  std::string result = text;
  // The ampersand has to go first: "a<b&c" becomes "a&lt;b&amp;c". In the other order the "&" of
  // "&lt;" would be escaped again.
  ReplaceSubstringsAfterOffset(&result, 0, "&", "&amp;");
  ReplaceSubstringsAfterOffset(&result, 0, "<", "&lt;");
  return result;
}

namespace {

// Only the text is escaped; tag is written as it stands and must be a valid element name.
void AppendXMLElement(const char* tag, const std::string& text,
                      std::string* out) {
  *out += std::string("<") + tag + ">" + XMLText(text) + "</" + tag + ">";
}

}  // namespace

std::string DescribeOneFlagInXML(const CommandLineFlagInfo& flag) {
  std::string out = "<flag>";
  AppendXMLElement("file", flag.filename, &out);
  AppendXMLElement("name", flag.name, &out);
  AppendXMLElement("meaning", flag.description, &out);
  AppendXMLElement("default", flag.default_value, &out);
  AppendXMLElement("current", flag.current_value, &out);
  AppendXMLElement("type", flag.type, &out);
  out += "</flag>";
  return out;
}

void ShowXMLOfFlags(const char* prog_name) {
  std::vector<CommandLineFlagInfo> flags;
  GetAllFlags(&flags);
  std::string out = "<?xml version=\"1.0\"?>\n<AllFlags>\n";
  out += "<program>" + XMLText(Basename(prog_name)) + "</program>\n";
  out += "<usage>" + XMLText(ProgramUsage()) + "</usage>\n";
  for (const CommandLineFlagInfo& flag : flags) {
    if (flag.description == kStrippedFlagHelp) continue;
    out += DescribeOneFlagInXML(flag) + "\n";
  }
  out += "</AllFlags>\n";
  WriteToStdout(out);
}

// ---------------------------------------------------------------------------
// Version

std::string GetVersionInfo() {
  std::vector<std::pair<std::string, std::string> > envs;
  ListBuildingEnvs(&envs);
  size_t longest = 0;
  // The longest name sets the column of the colons. With "os" and "target" it is 6, so they are
  // padded with 5 and 1 spaces and both colons land in the same column. No name is longer than
  // longest, so the unsigned subtraction below cannot wrap.
  for (const auto& env : envs) longest = std::max(longest, env.first.size());
  std::string out = std::string("libsstable ") + LibraryVersion() + "\n";
  for (const auto& env : envs) {
    out += env.first + std::string(longest + 1 - env.first.size(), ' ') +
           ": " + env.second + "\n";
  }
  // Said of the library's own compile: a release build runs without its
  // debug checks.
  out += LibraryIsDebugBuild() ? "Debug build (NDEBUG not #defined)\n"
                               : "Release build (NDEBUG #defined)\n";
  return out;
}

void ShowVersion() { WriteToStdout(GetVersionInfo() + "\n"); }

// ---------------------------------------------------------------------------
// Flag dump

std::string DumpOneFlag(const CommandLineFlagInfo& flag) {
  std::string out = "\n";
  const std::string& desc = flag.description;
  const size_t len = desc.size();
  // Comment lines of about 78 bytes, cut at white space (a longer word is
  // kept whole) or at a newline of the description.
  const size_t kWidth = 78;
  size_t beg = 0;
  size_t end = kWidth;
  while (beg < len) {
    if (end < len) {
      // Searches back from the limit for white space. Reaching beg means that a single word fills
      // the line, so the search runs forward to the end of that word instead. Either way cut ends
      // up past beg, which keeps the loop advancing.
      size_t cut = end;
      while (cut > beg && !IsSpace(desc[cut])) --cut;
      if (cut == beg) {
        cut = end;
        while (cut < len && !IsSpace(desc[cut])) ++cut;
      }
      end = cut;
    } else {
      end = len;
    }
    // A newline inside the piece ends it early: "aa\nbb" first gives end 5, then 2, so "aa" and
    // "bb" get a line each. The search starts at beg + 1 so that a piece is never empty and the
    // loop cannot stall.
    const size_t newline = desc.find('\n', beg + 1);
    if (newline != std::string::npos && newline < end) end = newline;
    std::string piece;
    TrimWhitespaceASCII(desc.substr(beg, end - beg), TRIM_ALL, &piece);
    out += "# " + piece + "\n";
    while (end < len && IsSpace(desc[end])) ++end;
    beg = end;
    end = beg + kWidth;
  }
  out += "# type: " + flag.type + "\n";
  out += "# default:" + std::string(flag.default_value.empty() ? "" : " ") +
         flag.default_value + "\n";
  out += "--" + flag.name + "=" + flag.current_value + "\n";
  return out;
}

// Exact match by content. The list ends at its NULL entry, which has to stay last when names are
// added.
bool IsInDumpFlagsBlacklist(const std::string& name) {
  for (const char* const* entry = kDumpFlagsBlacklist; *entry != NULL;
       ++entry) {
    if (name == *entry) return true;
  }
  return false;
}

// Unlike the dispatcher, this does not exit after a successful dump; a failed one still calls the
// exit function with 1. flag_dump_file names the target, so it must be set before the call, and it
// is empty afterwards.
void DumpFlagsToFile() { WriteFlagDump(); }

// ---------------------------------------------------------------------------
// Dispatch

void HandleCommandLineHelpFlags() {
  const char* progname = ProgramInvocationShortName();
  // Stays true when a report was made; the final else clears it so that a normal run returns to
  // the caller without exiting.
  bool done = true;
  if (FLAGS_helpshort) {
    std::vector<std::string> substrings;
    AppendPrognameStrings(&substrings, progname);
    ShowUsageWithFlagsMatching(progname, substrings);
  } else if (FLAGS_help || FLAGS_helpfull) {
    ShowUsageWithFlagsRestrict(progname, "");
  } else if (!FLAGS_helpon.empty()) {
    // Same form as the program name patterns: "foo" becomes "/foo.", which matches foo.cc in any
    // directory but not foo_test.cc. helpmatch passes its value unchanged and so matches anywhere
    // in the path.
    const std::string restrict_to = "/" + FLAGS_helpon + ".";
    ShowUsageWithFlagsRestrict(progname, restrict_to.c_str());
  } else if (!FLAGS_helpmatch.empty()) {
    ShowUsageWithFlagsRestrict(progname, FLAGS_helpmatch.c_str());
  } else if (FLAGS_helppackage) {
    ShowPackages(progname);
  } else if (FLAGS_helpxml) {
    ShowXMLOfFlags(progname);
  } else if (FLAGS_version) {
    ShowVersion();
  } else if (!FLAGS_flag_dump_file.empty()) {
    // A failed dump has already called the exit function with 1.
    if (!WriteFlagDump()) return;
  } else {
    done = false;
  }
  if (!done) return;
  // Flushed here because the exit function need not be exit() and might not flush buffered help
  // itself.
  fflush(stdout);
  commandlineflags_exitfunc(0);
}

}  // namespace base
