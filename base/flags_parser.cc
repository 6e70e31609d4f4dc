// Setting flags from the command line, flag files and the environment: the
// parsing half of base/flags.h.

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/flags.h"
#include "base/flags_internal.h"
#include "base/flags_reporting.h"

DECLARE_string(flagfile);
DECLARE_string(fromenv);
DECLARE_string(tryfromenv);
DECLARE_string(undefok);

namespace base {

namespace {

// Flag files may name flag files, and environment variables may name
// further variables through fromenv; both recurse. Past this depth the input
// is taken to be a loop (legitimate setups nest a few levels at most).
const int kMaxNesting = 32;

// Flag files are read in chunks of this size.
const size_t kReadChunk = 8092;

// Set once by AllowCommandLineReparsing; read by every later parse.
bool allow_command_line_reparsing = false;

bool IsSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// Splits a comma-separated flag value into |*list|. An empty entry, or one
// starting with '-' (a flag given where names belong), is a fatal flag
// error; if the exit function returns, the entry is skipped.
void ParseFlagList(const std::string& value, std::vector<std::string>* list) {
  size_t start = 0;
  for (;;) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    const std::string entry = value.substr(start, comma - start);
    if (entry.empty()) {
      ReportFlagError("ERROR: empty flaglist entry\n");
    } else if (entry[0] == '-') {
      ReportFlagError("ERROR: flag \"%s\" begins with '-'\n", entry.c_str());
    } else {
      list->push_back(entry);
    }
    if (comma == value.size()) break;
    start = comma + 1;
  }
}

// Reads the whole file into |*contents|. An unreadable file prints the
// system error prefixed by the path and calls the exit function with 1;
// false if that returns.
bool ReadFileIntoString(const std::string& path, std::string* contents) {
  FILE* file = fopen(path.c_str(), "r");
  if (file == NULL) {
    perror(path.c_str());
    commandlineflags_exitfunc(1);
    return false;
  }
  char buffer[kReadChunk];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) {
    contents->append(buffer, n);
  }
  const bool failed = ferror(file) != 0;
  const int read_errno = errno;
  fclose(file);
  if (failed) {
    errno = read_errno;
    perror(path.c_str());
    commandlineflags_exitfunc(1);
    return false;
  }
  return true;
}

// One parse: the errors it collects and the flag files it has open. Lives
// for one ParseCommandLineFlags, SetCommandLineOptionWithMode or
// ReadFlagsFromString call. Methods named *Locked expect the registry's lock
// to be held.
class CommandLineFlagParser {
 public:
  explicit CommandLineFlagParser(FlagRegistry* registry)
      : registry_(registry), nesting_depth_(0) {}

  // Parses the argument vector (taking the lock itself) and reorders it;
  // returns the index of the first non-flag argument.
  uint32_t ParseNewCommandLineFlags(int* argc, char*** argv,
                                    bool remove_flags);

  // Sets |flag| from |value| (null: leave the value, only run the flag-file
  // or environment step) and, for flagfile, fromenv and tryfromenv,
  // processes the files or variables the flag now names. Returns the
  // messages of what was set; "" (and an error recorded) when the value was
  // rejected.
  std::string ProcessSingleOptionLocked(CommandLineFlag* flag,
                                        const char* value,
                                        FlagSettingMode mode);
  // Processes every flag file of the comma-separated |list|.
  std::string ProcessFlagfileLocked(const std::string& list,
                                    FlagSettingMode mode);
  // Sets every flag of |list| from its FLAGS_<name> variable; an unset
  // variable is an error only when |errors_are_fatal|.
  std::string ProcessFromenvLocked(const std::string& list,
                                   FlagSettingMode mode,
                                   bool errors_are_fatal);
  // Processes flag-file text.
  std::string ProcessOptionsFromStringLocked(const std::string& contents,
                                             FlagSettingMode mode);
  // Records |file| as the flag file whose text this parse processes, so
  // that the text naming that file again is reported as an inclusion of
  // itself instead of being applied a second time.
  void EnterFlagfile(const struct stat& file) {
    open_flagfiles_.push_back(std::make_pair(file.st_dev, file.st_ino));
    ++nesting_depth_;
  }

  // Records an error for every flag whose current value its validator
  // rejects (unless the flag has one already). Takes the lock.
  void ValidateAllFlags();
  // Prints every error not forgiven (undefok, reparsing allowed) on
  // standard error, all at once; true when there was any.
  bool ReportErrors();

 private:
  CommandLineFlagParser(const CommandLineFlagParser&) = delete;
  CommandLineFlagParser& operator=(const CommandLineFlagParser&) = delete;

  // Splits "name[=value]" and finds the flag. A bool flag without a value
  // gets "1"; "noname" for a bool flag gets "0" and the key "name". Null,
  // with |*error_message| set, when no flag fits. |*value| is null for a
  // non-bool flag without "=", else points into |arg| or at static text.
  CommandLineFlag* SplitArgumentLocked(const char* arg, std::string* key,
                                       const char** value,
                                       std::string* error_message);
  std::string ProcessOneFlagfileLocked(const std::string& path,
                                       FlagSettingMode mode);

  FlagRegistry* const registry_;
  // Error text by flag name; "" means no error (entries are cleared so).
  std::map<std::string, std::string> error_flags_;
  // Names that matched no flag (values unused).
  std::map<std::string, std::string> undefined_names_;
  // Identity of every flag file being read, outermost first.
  std::vector<std::pair<dev_t, ino_t> > open_flagfiles_;
  // Flag files and environment lists being processed, one inside another.
  int nesting_depth_;
};

CommandLineFlag* CommandLineFlagParser::SplitArgumentLocked(
    const char* arg, std::string* key, const char** value,
    std::string* error_message) {
  const char* equals = strchr(arg, '=');
  if (equals == NULL) {
    key->assign(arg);
    *value = NULL;
  } else {
    key->assign(arg, static_cast<size_t>(equals - arg));
    *value = equals + 1;
  }

  CommandLineFlag* flag = registry_->FindFlagLocked(key->c_str());
  if (flag != NULL) {
    if (*value == NULL && flag->type() == FlagValue::FV_BOOL) *value = "1";
    return flag;
  }
  if (key->compare(0, 2, "no") == 0) {
    flag = registry_->FindFlagLocked(key->c_str() + 2);
    if (flag != NULL) {
      if (flag->type() != FlagValue::FV_BOOL) {
        *error_message = std::string("ERROR: ") + "boolean value (" + *key +
                         ") specified for " + flag->type_name() +
                         " command line flag\n";
        return NULL;
      }
      key->erase(0, 2);
      *value = "0";  // --nox=true still clears x
      return flag;
    }
  }
  *error_message =
      std::string("ERROR: ") + "unknown command line flag '" + *key + "'\n";
  return NULL;
}

uint32_t CommandLineFlagParser::ParseNewCommandLineFlags(int* argc,
                                                         char*** argv,
                                                         bool remove_flags) {
  int first_nonopt = *argc;
  {
    FlagRegistryLock frl(registry_);
    for (int i = 1; i < first_nonopt; ++i) {
      char* arg = (*argv)[i];
      if (arg[0] != '-' || arg[1] == '\0') {
        // A non-flag argument goes to the end; the rest shift down, so
        // non-flag arguments keep their order and position i is examined
        // again.
        memmove(*argv + i, *argv + i + 1,
                static_cast<size_t>(*argc - i - 1) * sizeof(**argv));
        (*argv)[*argc - 1] = arg;
        --first_nonopt;
        --i;
        continue;
      }
      ++arg;
      if (arg[0] == '-') ++arg;
      if (arg[0] == '\0') {  // "--" ends the flags
        first_nonopt = i + 1;
        break;
      }

      std::string key;
      const char* value;
      std::string error_message;
      CommandLineFlag* flag =
          SplitArgumentLocked(arg, &key, &value, &error_message);
      if (flag == NULL) {
        undefined_names_[key] = "";
        error_flags_[key] = error_message;
        continue;
      }

      if (value == NULL) {
        if (i + 1 >= first_nonopt) {
          // Help texts starting with a control byte (the stripped-help
          // marker) or a byte of 128 or more are not quoted.
          std::string error = std::string("ERROR: ") + "flag '" +
                              (*argv)[i] + "'" + " is missing its argument";
          if (static_cast<signed char>(flag->help()[0]) > 1) {
            error += std::string("; flag description: ") + flag->help();
          }
          error_flags_[key] = error + "\n";
          break;
        }
        value = (*argv)[++i];
        if (value[0] == '-' && flag->type() == FlagValue::FV_STRING &&
            (strstr(flag->help(), "true") != NULL ||
             strstr(flag->help(), "false") != NULL)) {
          fprintf(stderr,
                  "Did you really mean to set flag '%s' to the value '%s'?\n",
                  flag->name(), value);
        }
      }
      ProcessSingleOptionLocked(flag, value, SET_FLAGS_VALUE);
    }
  }

  if (remove_flags && first_nonopt > 1) {
    // The program name takes the place of the last flag argument.
    (*argv)[first_nonopt - 1] = (*argv)[0];
    *argv += first_nonopt - 1;
    *argc -= first_nonopt - 1;
    first_nonopt = 1;
  }
  return static_cast<uint32_t>(first_nonopt);
}

std::string CommandLineFlagParser::ProcessSingleOptionLocked(
    CommandLineFlag* flag, const char* value, FlagSettingMode mode) {
  std::string msg;
  if (value != NULL && !registry_->SetFlagLocked(flag, value, mode, &msg)) {
    error_flags_[flag->name()] = msg;
    return "";
  }
  // Copies: processing may set these flags again.
  if (strcmp(flag->name(), "flagfile") == 0) {
    msg += ProcessFlagfileLocked(std::string(FLAGS_flagfile), mode);
  } else if (strcmp(flag->name(), "fromenv") == 0) {
    msg += ProcessFromenvLocked(std::string(FLAGS_fromenv), mode, true);
  } else if (strcmp(flag->name(), "tryfromenv") == 0) {
    msg += ProcessFromenvLocked(std::string(FLAGS_tryfromenv), mode, false);
  }
  return msg;
}

std::string CommandLineFlagParser::ProcessFlagfileLocked(
    const std::string& list, FlagSettingMode mode) {
  if (list.empty()) return "";
  std::vector<std::string> paths;
  ParseFlagList(list, &paths);
  std::string msg;
  for (const std::string& path : paths) {
    msg += ProcessOneFlagfileLocked(path, mode);
  }
  return msg;
}

std::string CommandLineFlagParser::ProcessOneFlagfileLocked(
    const std::string& path, FlagSettingMode mode) {
  // Files are told apart by device and inode, so another spelling of the
  // same path ("./a", "dir/../a") is still the same file.
  struct stat st;
  const bool known = stat(path.c_str(), &st) == 0;
  if (known) {
    for (const std::pair<dev_t, ino_t>& open : open_flagfiles_) {
      if (open.first == st.st_dev && open.second == st.st_ino) {
        ReportFlagError("ERROR: flag file '%s' includes itself\n",
                        path.c_str());
        return "";
      }
    }
  }
  if (nesting_depth_ >= kMaxNesting) {
    ReportFlagError(
        "ERROR: flag file '%s' is nested more than %d flag files deep\n",
        path.c_str(), kMaxNesting);
    return "";
  }
  std::string contents;
  if (!ReadFileIntoString(path, &contents)) return "";

  if (known) open_flagfiles_.push_back(std::make_pair(st.st_dev, st.st_ino));
  ++nesting_depth_;
  const std::string msg = ProcessOptionsFromStringLocked(contents, mode);
  --nesting_depth_;
  if (known) open_flagfiles_.pop_back();
  return msg;
}

std::string CommandLineFlagParser::ProcessFromenvLocked(
    const std::string& list, FlagSettingMode mode, bool errors_are_fatal) {
  if (list.empty()) return "";
  std::vector<std::string> names;
  ParseFlagList(list, &names);
  std::string msg;
  ++nesting_depth_;
  for (const std::string& name : names) {
    CommandLineFlag* flag = registry_->FindFlagLocked(name.c_str());
    if (flag == NULL) {
      error_flags_[name] = std::string("ERROR: ") +
                           "unknown command line flag" + " '" + name + "'" +
                           " (via --fromenv or --tryfromenv)\n";
      undefined_names_[name] = "";
      continue;
    }
    const std::string env_name = "FLAGS_" + name;
    const char* env_value = getenv(env_name.c_str());
    if (env_value == NULL) {
      if (errors_are_fatal) {
        error_flags_[name] = std::string("ERROR: ") + env_name +
                             " not found in environment\n";
      }
      continue;
    }
    // FLAGS_fromenv=fromenv would name itself for ever; so would a list
    // that names itself among others, which the depth bound stops.
    const bool names_variables = strcmp(flag->name(), "fromenv") == 0 ||
                                 strcmp(flag->name(), "tryfromenv") == 0;
    if (strcmp(env_value, "fromenv") == 0 ||
        strcmp(env_value, "tryfromenv") == 0 ||
        (names_variables && nesting_depth_ > kMaxNesting)) {
      error_flags_[name] = std::string("ERROR: ") + "infinite recursion on " +
                           "environment flag '" + env_value + "'\n";
      continue;
    }
    msg += ProcessSingleOptionLocked(flag, env_value, mode);
  }
  --nesting_depth_;
  return msg;
}

std::string CommandLineFlagParser::ProcessOptionsFromStringLocked(
    const std::string& contents, FlagSettingMode mode) {
  std::string msg;
  // Flag lines before the first section line apply to every program.
  bool flags_are_relevant = true;
  bool in_filename_section = false;
  size_t pos = 0;
  const size_t size = contents.size();
  while (pos < size) {
    // Leading white space, blank lines included, is skipped; the rest of the
    // line is kept as it stands (a trailing '\r' is part of a value).
    while (pos < size && IsSpace(contents[pos])) ++pos;
    if (pos == size) break;
    size_t end = contents.find('\n', pos);
    if (end == std::string::npos) end = size;
    const std::string line = contents.substr(pos, end - pos);
    pos = end;

    if (line[0] == '#') continue;
    if (line[0] == '-') {
      in_filename_section = false;
      if (!flags_are_relevant) continue;
      const char* name_and_value = line.c_str() + 1;
      if (*name_and_value == '-') ++name_and_value;
      std::string key;
      const char* value;
      std::string error_message;
      // Unknown names and flags without values are ignored in flag files:
      // a file may serve several programs.
      CommandLineFlag* flag =
          SplitArgumentLocked(name_and_value, &key, &value, &error_message);
      if (flag != NULL && value != NULL) {
        msg += ProcessSingleOptionLocked(flag, value, mode);
      }
      continue;
    }

    // A section line: consecutive ones form one section, which applies when
    // any of their words names this program.
    if (!in_filename_section) {
      in_filename_section = true;
      flags_are_relevant = false;
    }
    size_t word_start = 0;
    for (;;) {
      size_t space = line.find(' ', word_start);
      if (space == std::string::npos) space = line.size();
      const std::string word = line.substr(word_start, space - word_start);
      if (word == ProgramInvocationName() ||
          word == ProgramInvocationShortName()) {
        flags_are_relevant = true;
        break;
      }
      if (space == line.size()) break;
      word_start = space + 1;
    }
  }
  return msg;
}

void CommandLineFlagParser::ValidateAllFlags() {
  FlagRegistryLock frl(registry_);
  for (FlagRegistry::FlagMap::const_iterator it = registry_->begin();
       it != registry_->end(); ++it) {
    const CommandLineFlag* flag = it->second;
    if (flag->ValidateCurrent()) continue;
    std::string& error = error_flags_[flag->name()];
    // A rejected setting already says more than this.
    if (error.empty()) {
      error = std::string("ERROR: ") + "--" + flag->name() +
              " must be set on the commandline"
              " (default value fails validation)\n";
    }
  }
}

bool CommandLineFlagParser::ReportErrors() {
  std::string undefok;
  GetCommandLineOption("undefok", &undefok);
  if (!undefok.empty()) {
    std::vector<std::string> names;
    ParseFlagList(undefok, &names);
    for (const std::string& name : names) {
      if (undefined_names_.count(name) != 0) {
        error_flags_[name] = "";
      } else if (undefined_names_.count("no" + name) != 0) {
        error_flags_["no" + name] = "";
      }
    }
  }
  if (allow_command_line_reparsing) {
    for (const auto& undefined : undefined_names_) {
      error_flags_[undefined.first] = "";
    }
  }

  std::string errors;
  for (const auto& entry : error_flags_) errors += entry.second;
  if (errors.empty()) return false;
  fwrite(errors.data(), 1, errors.size(), stderr);
  return true;
}

uint32_t ParseCommandLineFlagsInternal(int* argc, char*** argv,
                                       bool remove_flags, bool do_report) {
  // An empty vector (a program started with no arguments at all) has
  // nothing to record or parse; the flag files and variables still apply.
  if (*argc > 0) SetArgv(*argc, const_cast<const char**>(*argv));

  FlagRegistry* const registry = FlagRegistry::GlobalRegistry();
  CommandLineFlagParser parser(registry);
  {
    // What the host set in code (or the defaults) comes before the
    // arguments, which may override it.
    FlagRegistryLock frl(registry);
    parser.ProcessFlagfileLocked(std::string(FLAGS_flagfile), SET_FLAGS_VALUE);
    parser.ProcessFromenvLocked(std::string(FLAGS_fromenv), SET_FLAGS_VALUE,
                                true);
    parser.ProcessFromenvLocked(std::string(FLAGS_tryfromenv),
                                SET_FLAGS_VALUE, false);
  }
  const uint32_t first_nonopt =
      *argc > 0 ? parser.ParseNewCommandLineFlags(argc, argv, remove_flags)
                : 0;

  // Help comes before validation and error reports, so --help works beside
  // flags this program does not know.
  if (do_report) HandleCommandLineHelpFlags();
  parser.ValidateAllFlags();
  if (parser.ReportErrors()) commandlineflags_exitfunc(1);

  FlagRegistryLock frl(registry);
  registry->SetCommandLineParsedMark(true);
  return first_nonopt;
}

}  // namespace

uint32_t ParseCommandLineFlags(int* argc, char*** argv, bool remove_flags) {
  return ParseCommandLineFlagsInternal(argc, argv, remove_flags, true);
}

uint32_t ParseCommandLineNonHelpFlags(int* argc, char*** argv,
                                      bool remove_flags) {
  return ParseCommandLineFlagsInternal(argc, argv, remove_flags, false);
}

uint32_t ReparseCommandLineNonHelpFlags() {
  const std::vector<std::string>& argvs = GetArgvs();
  if (argvs.empty()) return 0;
  // A private copy: parsing reorders the vector.
  int argc = static_cast<int>(argvs.size());
  std::vector<char*> copy;
  for (const std::string& arg : argvs) copy.push_back(strdup(arg.c_str()));
  std::vector<char*> order(copy);
  char** argv = order.data();
  const uint32_t result = ParseCommandLineNonHelpFlags(&argc, &argv, false);
  for (char* arg : copy) free(arg);
  return result;
}

void AllowCommandLineReparsing() { allow_command_line_reparsing = true; }

std::string SetCommandLineOptionWithMode(const char* name, const char* value,
                                         FlagSettingMode mode) {
  if (name == NULL || value == NULL) return "";
  FlagRegistry* const registry = FlagRegistry::GlobalRegistry();
  FlagRegistryLock frl(registry);
  CommandLineFlag* flag = registry->FindFlagLocked(name);
  if (flag == NULL) return "";
  CommandLineFlagParser parser(registry);
  return parser.ProcessSingleOptionLocked(flag, value, mode);
}

std::string SetCommandLineOption(const char* name, const char* value) {
  return SetCommandLineOptionWithMode(name, value, SET_FLAGS_VALUE);
}

namespace {

// ReadFlagsFromString, for text read from |file| when that is not null.
bool ReadFlagsText(const std::string& contents, const struct stat* file,
                   bool errors_are_fatal) {
  FlagRegistry* const registry = FlagRegistry::GlobalRegistry();
  FlagSaverImpl saved_states(registry);
  saved_states.SaveFromRegistry();

  CommandLineFlagParser parser(registry);
  if (file != NULL) parser.EnterFlagfile(*file);
  {
    FlagRegistryLock frl(registry);
    parser.ProcessOptionsFromStringLocked(contents, SET_FLAGS_VALUE);
  }
  HandleCommandLineHelpFlags();
  if (!parser.ReportErrors()) return true;
  if (errors_are_fatal) commandlineflags_exitfunc(1);
  // All or nothing: lines that did set flags are undone too.
  saved_states.RestoreToRegistry();
  return false;
}

}  // namespace

bool ReadFlagsFromString(const std::string& flagfilecontents,
                         const char* /*prog_name*/, bool errors_are_fatal) {
  return ReadFlagsText(flagfilecontents, NULL, errors_are_fatal);
}

bool ReadFromFlagsFile(const std::string& filename, const char* /*prog_name*/,
                       bool errors_are_fatal) {
  struct stat file;
  const bool known = stat(filename.c_str(), &file) == 0;
  std::string contents;
  if (!ReadFileIntoString(filename, &contents)) return false;
  return ReadFlagsText(contents, known ? &file : NULL, errors_are_fatal);
}

bool AppendFlagsIntoFile(const std::string& filename, const char* prog_name) {
  FILE* file = fopen(filename.c_str(), "a");
  if (file == NULL) return false;
  std::string text;
  if (prog_name != NULL) text = std::string(prog_name) + "\n";
  std::vector<CommandLineFlagInfo> flags;
  GetAllFlags(&flags);
  // Reading flagfile back would read the original flag files over the
  // values saved here.
  for (std::vector<CommandLineFlagInfo>::iterator it = flags.begin();
       it != flags.end(); ++it) {
    if (it->name == "flagfile") {
      flags.erase(it);
      break;
    }
  }
  text += TheseCommandlineFlagsIntoString(flags);
  bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
  ok = (fclose(file) == 0) && ok;
  return ok;
}

}  // namespace base
