// Typed, named process-wide settings ("flags").
//
// A module defines a flag with one of the DEFINE_ macros below (at global
// scope); the variable FLAGS_<name> then holds its value, and every other
// module that wants to read it uses the matching DECLARE_ macro. At static-initialisation time each
// definition registers itself in one process-wide registry, which serves
// lookups, typed text conversion, validators, snapshots and the program's
// argument record.
//
// Thread safety: everything below that touches the registry takes its lock.
// Reading or assigning FLAGS_<name> directly takes no lock; do that at start-up
// or from one thread only. Validators run with the registry locked and must
// not call back into it.
//
// Fatal flag errors (a flag defined twice, a bad environment value, ...) are
// printed on standard error and then commandlineflags_exitfunc(1) is called.
#ifndef BASE_FLAGS_H_
#define BASE_FLAGS_H_

#include <stdint.h>

#include <new>  // placement new in DEFINE_string
#include <string>
#include <vector>

// Declarations outside the library reach its variables (the flags, the exit
// function pointer) through the GOT instead of by copy relocation. The
// library binds its own references to its own definitions (so a library
// loaded beside it that exports the same conventional names cannot capture
// them); a copy relocated into the executable would then be a second variable
// that silently diverges from the one the library reads. A weak declaration
// is the one form that makes the compiler use the GOT for just that variable.
// (A flag declared but defined nowhere is then a null reference at run time
// rather than a link error.) CMake defines sstable_EXPORTS while compiling
// the library itself.
#if !defined(sstable_EXPORTS) && defined(__ELF__)
#define SSTABLE_FLAG_EXTERN_ACCESS __attribute__((weak))
#else
#define SSTABLE_FLAG_EXTERN_ACCESS
#endif

namespace base {

// Everything known about one flag, as text. Plain value.
struct CommandLineFlagInfo {
  std::string name;
  std::string type;           // "bool", "int32", "int64", "uint64", "double", "string"
  std::string description;    // help text, "" when none was given
  std::string current_value;  // as printed by the flag's type
  std::string default_value;
  std::string filename;       // the defining source file, as registered
  bool has_validator_fn = false;
  bool is_default = true;     // true while the flag was never modified
};

enum FlagSettingMode {
  // Set the current value.
  SET_FLAGS_VALUE = 0,
  // Set the current value only if the flag was never modified.
  SET_FLAG_IF_DEFAULT = 1,
  // Change the default, and the current value too if it was never modified.
  SET_FLAGS_DEFAULT = 2,
};

// Current value of flag |name| as text into |*output|. False for a null or
// unknown name.
bool GetCommandLineOption(const char* name, std::string* output);

// Fills |*output| for flag |name|. False for a null or unknown name.
bool GetCommandLineFlagInfo(const char* name, CommandLineFlagInfo* output);

// As above; an unknown name is a fatal flag error.
CommandLineFlagInfo GetCommandLineFlagInfoOrDie(const char* name);

// Appends one entry per registered flag, sorted by defining file and then by
// name (both as byte strings).
void GetAllFlags(std::vector<CommandLineFlagInfo>* output);

// True once a full command-line parse has finished.
bool HasCommandLineParsed();

// Attaches a validator to the flag whose variable is at |flag|. The validator
// gets the flag name and a candidate value and answers whether it is
// acceptable; every later setting through the registry consults it. Returns
// false when |flag| is no flag's variable, or when a different validator is
// already attached (it is kept); a null |fn| removes the validator.
bool RegisterFlagValidator(const bool* flag,
                           bool (*fn)(const char*, bool));
bool RegisterFlagValidator(const int32_t* flag,
                           bool (*fn)(const char*, int32_t));
bool RegisterFlagValidator(const int64_t* flag,
                           bool (*fn)(const char*, int64_t));
bool RegisterFlagValidator(const uint64_t* flag,
                           bool (*fn)(const char*, uint64_t));
bool RegisterFlagValidator(const double* flag,
                           bool (*fn)(const char*, double));
bool RegisterFlagValidator(const std::string* flag,
                           bool (*fn)(const char*, const std::string&));

class FlagSaverImpl;

// Snapshots every registered flag (value, default, modified bit, validator)
// at construction and puts them back at destruction. Flags registered after
// the snapshot keep their values. Meant for tests:
//   { base::FlagSaver saver; FLAGS_foo = 3; ... }  // FLAGS_foo restored here
class FlagSaver {
 public:
  FlagSaver();
  ~FlagSaver();

 private:
  FlagSaver(const FlagSaver&) = delete;
  FlagSaver& operator=(const FlagSaver&) = delete;

  FlagSaverImpl* impl_;
};

// "--name=value\n" for every registered flag, in GetAllFlags order.
std::string CommandlineFlagsIntoString();
// The same for the given entries, in their order.
std::string TheseCommandlineFlagsIntoString(
    const std::vector<CommandLineFlagInfo>& flags);

// The environment variable named exactly |varname|, parsed as the type says;
// |dflt| when it is unset. An unparsable value is a fatal flag error; if the
// exit function returns, |dflt| is the result.
bool BoolFromEnv(const char* varname, bool dflt);
int32_t Int32FromEnv(const char* varname, int32_t dflt);
int64_t Int64FromEnv(const char* varname, int64_t dflt);
uint64_t Uint64FromEnv(const char* varname, uint64_t dflt);
double DoubleFromEnv(const char* varname, double dflt);
// The variable's text (owned by the environment) or |dflt|.
const char* StringFromEnv(const char* varname, const char* dflt);

// Records the program's arguments. Only the first call in the process acts;
// |argc| must be positive. The readers return what was recorded: the
// arguments one by one, all of them joined by single spaces ("" before any
// call), the first one ("UNKNOWN" before any call), and the sum of the joined
// text's bytes taken as signed chars (wrapping, 32 bits).
void SetArgv(int argc, const char** argv);
const std::vector<std::string>& GetArgvs();
const char* GetArgv();
const char* GetArgv0();
uint32_t GetArgvSum();
// The first argument, and the part of it after the last '/'.
const char* ProgramInvocationName();
const char* ProgramInvocationShortName();

// Keeps a copy of the usage text shown by help output. A second call is a
// fatal flag error.
void SetUsageMessage(const std::string& usage);
// The usage text, or "Warning: SetUsageMessage() never called".
const char* ProgramUsage();

// ---------------------------------------------------------------------------
// Command-line parsing.
//
// Flags come from three sources, in this order: the flag files and
// environment lists named by flagfile, fromenv and tryfromenv as they stand
// before parsing; then the arguments, where "-name=value", "--name=value",
// "--name value", "--name" and "--noname" (bool flags) set flags and a
// flagfile, fromenv or tryfromenv argument is processed at once, so later
// arguments override what it set. "--" ends the flags.
//
// Flag files hold one flag per line ("--name=value"; blank lines and lines
// starting with '#' are ignored). Any other line starts a section naming
// programs: the flag lines after it apply only if one of its space-separated
// words is this program's invocation name or its part after the last '/'.
// Unknown names in flag files are ignored. Flag files may name further flag
// files; a file that includes itself, or nesting deeper than a fixed bound,
// is a fatal flag error. fromenv=a,b sets a and b from FLAGS_a and FLAGS_b
// (reporting an unset variable); tryfromenv does the same, skipping unset
// variables.
//
// Errors (unknown flag, bad value, failed validation, missing argument) are
// collected and printed together on standard error; then
// commandlineflags_exitfunc(1) is called. Names listed in undefok are not
// errors when unknown.

// Parses the flags of the argument vector, then performs the help actions
// (help, version, flag dump: see base/flags_reporting.h), validates every
// flag and reports errors. Non-flag arguments are moved, in their order,
// behind the flags; the result is the index of the first of them. With
// |remove_flags| the flags are dropped instead: |*argv| then holds the
// program name followed by the non-flag arguments, and the result is 1.
// The first call records the arguments (SetArgv).
uint32_t ParseCommandLineFlags(int* argc, char*** argv, bool remove_flags);
// The same without the help actions (a --help argument only sets the flag).
uint32_t ParseCommandLineNonHelpFlags(int* argc, char*** argv,
                                      bool remove_flags);
// Parses the arguments recorded by the first parse again, without removing
// flags and without help actions; for flags registered since (a library
// loaded later). 0 when nothing was recorded.
uint32_t ReparseCommandLineNonHelpFlags();

// From now on, names that match no flag are not errors of a parse: they may
// belong to flags registered later.
void AllowCommandLineReparsing();

// Sets flag |name| from |value| in |mode|. Returns what happened (e.g.
// "name set to value\n"; for flagfile, fromenv and tryfromenv the flags set
// from the files or variables follow), or "" when the flag is unknown or the
// value was rejected.
std::string SetCommandLineOptionWithMode(const char* name, const char* value,
                                         FlagSettingMode mode);
// The same in SET_FLAGS_VALUE mode.
std::string SetCommandLineOption(const char* name, const char* value);

// Sets flags from flag-file text, then performs the help actions. On an
// error: with |errors_are_fatal| the errors are printed and
// commandlineflags_exitfunc(1) is called; then (or without it) every flag
// goes back to its value before the call, and the result is false.
// |prog_name| is not used.
bool ReadFlagsFromString(const std::string& flagfilecontents,
                         const char* prog_name, bool errors_are_fatal);
// The same for the contents of file |filename|. An unreadable file prints
// the system error and calls commandlineflags_exitfunc(1); false if that
// returns.
bool ReadFromFlagsFile(const std::string& filename, const char* prog_name,
                       bool errors_are_fatal);
// Appends "--name=value" lines for every flag except flagfile to
// |filename|, after a line holding |prog_name| when it is not null (a
// section line, so the flags apply to that program when read back). False
// when the file cannot be opened or written.
bool AppendFlagsIntoFile(const std::string& filename, const char* prog_name);

// Called with exit code 1 by every fatal flag error (0 after help output);
// the C library's exit until replaced. A replacement that returns lets the
// caller carry on.
extern void (*commandlineflags_exitfunc)(int) SSTABLE_FLAG_EXTERN_ACCESS;

// The constructor registers one flag; the DEFINE_ macros make one static
// instance per flag. |type| is a type name ("int32", or "std::string" — only
// the part after the last ':' counts); |current_storage| is the flag's
// variable and |defvalue_storage| a separate variable holding the default.
// Both must live for the rest of the process.
class FlagRegisterer {
 public:
  FlagRegisterer(const char* name, const char* type, const char* help,
                 const char* filename, void* current_storage,
                 void* defvalue_storage);
};

}  // namespace base

// Scalar flags: FLAGS_<name> is the variable, FLAGS_no<name> (file-local)
// keeps the default, FLAGS_nono<name> is the default as a constant. Each
// type lives in its own namespace so a flag name can be declared without
// clashing with names of other kinds.
#define SSTABLE_DECLARE_FLAG_(type, shorttype, name)                   \
  namespace fL##shorttype {                                            \
  extern type FLAGS_##name SSTABLE_FLAG_EXTERN_ACCESS;                 \
  }                                                                    \
  using fL##shorttype::FLAGS_##name

#define SSTABLE_DEFINE_FLAG_(type, typename_text, shorttype, name, value, help) \
  namespace fL##shorttype {                                            \
  static const type FLAGS_nono##name = (value);                        \
  type FLAGS_##name = FLAGS_nono##name;                                \
  static type FLAGS_no##name = FLAGS_nono##name;                       \
  static ::base::FlagRegisterer o_##name(#name, typename_text, (help), \
                                         __FILE__, &FLAGS_##name,      \
                                         &FLAGS_no##name);             \
  }                                                                    \
  using fL##shorttype::FLAGS_##name

#define DECLARE_bool(name) SSTABLE_DECLARE_FLAG_(bool, B, name)
#define DECLARE_int32(name) SSTABLE_DECLARE_FLAG_(int32_t, I, name)
#define DECLARE_int64(name) SSTABLE_DECLARE_FLAG_(int64_t, I64, name)
#define DECLARE_uint64(name) SSTABLE_DECLARE_FLAG_(uint64_t, U64, name)
#define DECLARE_double(name) SSTABLE_DECLARE_FLAG_(double, D, name)

#define DEFINE_bool(name, value, help) \
  SSTABLE_DEFINE_FLAG_(bool, "bool", B, name, value, help)
#define DEFINE_int32(name, value, help) \
  SSTABLE_DEFINE_FLAG_(int32_t, "int32", I, name, value, help)
#define DEFINE_int64(name, value, help) \
  SSTABLE_DEFINE_FLAG_(int64_t, "int64", I64, name, value, help)
#define DEFINE_uint64(name, value, help) \
  SSTABLE_DEFINE_FLAG_(uint64_t, "uint64", U64, name, value, help)
#define DEFINE_double(name, value, help) \
  SSTABLE_DEFINE_FLAG_(double, "double", D, name, value, help)

// String flags. Both strings live in raw static storage and are never
// destroyed, so the flag stays readable while other static objects are torn
// down. The first is the current value: FLAGS_<name> refers to it and
// FLAGS_no<name> points at it. The second is a copy of the default, registered
// as the default's storage.
#define DECLARE_string(name)                                       \
  namespace fLS {                                                  \
  extern std::string& FLAGS_##name SSTABLE_FLAG_EXTERN_ACCESS;     \
  }                                                                \
  using fLS::FLAGS_##name

#define DEFINE_string(name, value, help)                                   \
  namespace fLS {                                                          \
  static const char* const FLAGS_nono##name = (value);                     \
  alignas(std::string) static char s_##name[2][sizeof(std::string)];       \
  static std::string* const FLAGS_no##name =                               \
      new (s_##name[0]) std::string(FLAGS_nono##name);                     \
  static ::base::FlagRegisterer o_##name(                                  \
      #name, "string", (help), __FILE__, FLAGS_no##name,                   \
      new (s_##name[1]) std::string(*FLAGS_no##name));                     \
  std::string& FLAGS_##name = *FLAGS_no##name;                             \
  }                                                                        \
  using fLS::FLAGS_##name

#endif  // BASE_FLAGS_H_
