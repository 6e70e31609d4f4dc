/*
 * Keeps typed flags in one process-wide registry and reads, sets, validates, saves and prints
 * them. FlagRegisterer wraps a flag's current and default storage in two FlagValue objects, joins
 * them in a CommandLineFlag and files that by name and by address. New text passes through
 * SetFlagLocked and TryParseLocked, which parse and validate a scratch value before the flag
 * changes. Methods ending in Locked expect the caller to hold the registry lock; the public
 * queries take it themselves. Environment readers reuse FlagValue without the registry, and the
 * program arguments live in separate statics.
 */
#include "base/flags.h"

#include <errno.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "base/flags_internal.h"
#include "base/logging.h"

DEFINE_string(flagfile, "", "load flags from file");
DEFINE_string(fromenv, "",
              "set flags from the environment"
              " [use 'export FLAGS_flag1=value']");
DEFINE_string(tryfromenv, "",
              "set flags from the environment if present");
DEFINE_string(undefok, "",
              "comma-separated list of flag names that it is okay to specify "
              "on the command line even if the program does not define a flag "
              "with that name.  IMPORTANT: flags in this list that have "
              "arguments MUST use the flag=value format");

// Internal-consistency failures; not reachable through the public interface
// with valid arguments.
#define FLAGS_ASSERT(condition) \
  LOG_IF(FATAL, !(condition)) << "Assert failed: " #condition ". "

namespace base {

// Replaceable, so a report may return to its caller instead of ending the process. Code after a
// report must therefore leave a usable state, as SetUsageMessage does by returning before it
// overwrites the text.
void (*commandlineflags_exitfunc)(int) = &exit;

// Writes straight to stderr rather than through the logging library, then calls the exit function
// with status 1. The format must match its arguments as for printf.
void ReportFlagError(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
  commandlineflags_exitfunc(1);
}

namespace {

// Defining files are recorded relative to the source root, however the
// build named them: absolute (the build tells this file the root; failing
// that, it is this file's own path without "base/flags.cc"), or relative to a
// build directory inside the source tree, as a compiler cache may rewrite
// them (leading "./" and "../" are dropped).
const char* RelativeToSourceRoot(const char* filename) {
  if (filename[0] == '/') {
#ifdef SSTABLE_SOURCE_ROOT
    // The root is cut off exactly as given, so it must end in '/' for the result to be a relative
    // path.
    static const char kRoot[] = SSTABLE_SOURCE_ROOT;
    const size_t root_len = sizeof(kRoot) - 1;
#else
    static const char kRoot[] = __FILE__;
    static const char kThisRelative[] = "base/flags.cc";
    const size_t file_len = sizeof(kRoot) - 1;
    const size_t rel_len = sizeof(kThisRelative) - 1;
    // With this file at "/src/base/flags.cc", 18 characters less the 13 of "base/flags.cc" leave a
    // root of 5, "/src/", and "/src/base/env.cc" becomes "base/env.cc". A length of 0 means the
    // root is unknown, and absolute names are then kept whole.
    const size_t root_len =
        (kRoot[0] == '/' && file_len > rel_len &&
         strcmp(kRoot + file_len - rel_len, kThisRelative) == 0)
            ? file_len - rel_len
            : 0;
#endif
    if (root_len > 0 && strncmp(filename, kRoot, root_len) == 0) {
      return filename + root_len;
    }
    return filename;
  }
  // Prefixes may be mixed and repeated: "../../base/env.cc" loses one "../" per pass and ends as
  // "base/env.cc". The result points into the argument, so nothing is allocated.
  for (;;) {
    if (strncmp(filename, "./", 2) == 0) {
      filename += 2;
    } else if (strncmp(filename, "../", 3) == 0) {
      filename += 3;
    } else {
      return filename;
    }
  }
}

// The table is read both ways: the FlagValue constructor searches it by name and TypeName indexes
// it by enum value. A new type needs its entry at the matching position and a case in the type
// switches below.
struct TypeNameEntry {
  const char* name;
  FlagValue::ValueType type;
};

// Indexed by ValueType.
const TypeNameEntry kTypeNames[] = {
    {"bool", FlagValue::FV_BOOL},     {"int32", FlagValue::FV_INT32},
    {"int64", FlagValue::FV_INT64},   {"uint64", FlagValue::FV_UINT64},
    {"double", FlagValue::FV_DOUBLE}, {"string", FlagValue::FV_STRING},
};

// An unchecked cast: T must be the type that the owning FlagValue's type_ names, which is why
// callers switch on type_ first.
template <typename T>
T& ValueAs(void* buffer) {
  return *static_cast<T*>(buffer);
}

template <typename T>
const T& ValueAs(const void* buffer) {
  return *static_cast<const T*>(buffer);
}

}  // namespace

// ---------------------------------------------------------------------------
// FlagValue

FlagValue::FlagValue(void* valbuf, const char* type)
    : value_buffer_(valbuf), type_(FV_BOOL) {
  for (const TypeNameEntry& entry : kTypeNames) {
    if (strcmp(type, entry.name) == 0) {
      type_ = entry.type;
      return;
    }
  }
  FLAGS_ASSERT(false);
}

// A FlagValue owns its buffer, so the buffer must come from a plain new of exactly the type named
// at construction. Deleting through the real type is also what runs the string destructor.
FlagValue::~FlagValue() {
  switch (type_) {
    case FV_BOOL: delete &ValueAs<bool>(value_buffer_); break;
    case FV_INT32: delete &ValueAs<int32_t>(value_buffer_); break;
    case FV_INT64: delete &ValueAs<int64_t>(value_buffer_); break;
    case FV_UINT64: delete &ValueAs<uint64_t>(value_buffer_); break;
    case FV_DOUBLE: delete &ValueAs<double>(value_buffer_); break;
    case FV_STRING: delete &ValueAs<std::string>(value_buffer_); break;
  }
}

// Converts the whole text or fails; a failed parse leaves the stored value as it was. Booleans
// accept the listed words in any letter case, and strings accept anything, including empty text.
bool FlagValue::ParseFrom(const char* text) {
  if (type_ == FV_BOOL) {
    static const char* const kPairs[][2] = {
        {"1", "0"}, {"t", "f"}, {"true", "false"}, {"y", "n"}, {"yes", "no"},
    };
    for (const auto& pair : kPairs) {
      if (strcasecmp(text, pair[0]) == 0) {
        ValueAs<bool>(value_buffer_) = true;
        return true;
      }
      if (strcasecmp(text, pair[1]) == 0) {
        ValueAs<bool>(value_buffer_) = false;
        return true;
      }
    }
    return false;
  }
  if (type_ == FV_STRING) {
    ValueAs<std::string>(value_buffer_) = text;
    return true;
  }

  // The number parsers would stop at once on empty text with *end at the terminator, which would
  // look like a complete parse of 0.
  if (*text == '\0') return false;
  // The hexadecimal prefix counts only at the very start: "-0x10" is no
  // number in base 10.
  const int base =
      (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 16 : 10;
  // The strto functions set errno on overflow but do not clear it on success, so a leftover error
  // would reject a good number.
  errno = 0;
  char* end = nullptr;
  switch (type_) {
    case FV_INT32: {
      // Parsed in 64 bits so that the range test below can see values too big for 32: "0xffffffff"
      // reads as 4294967295 and is refused, not wrapped to -1. Leading zeros do not mean octal, so
      // "010" is 10.
      const long long r = strtoll(text, &end, base);
      if (errno != 0 || *end != '\0') return false;
      if (r < INT32_MIN || r > INT32_MAX) return false;
      ValueAs<int32_t>(value_buffer_) = static_cast<int32_t>(r);
      return true;
    }
    case FV_INT64: {
      const long long r = strtoll(text, &end, base);
      if (errno != 0 || *end != '\0') return false;
      ValueAs<int64_t>(value_buffer_) = r;
      return true;
    }
    case FV_UINT64: {
      while (*text == ' ') ++text;
      // strtoull would negate "-1" into a huge value; a '-' is never part of
      // an unsigned number, wherever the white space before it ends.
      if (strchr(text, '-') != nullptr) return false;
      const unsigned long long r = strtoull(text, &end, base);
      if (errno != 0 || *end != '\0') return false;
      ValueAs<uint64_t>(value_buffer_) = r;
      return true;
    }
    case FV_DOUBLE: {
      // strtod recognises hexadecimal by itself, so the base is not needed. Overflow, as in
      // "1e999", sets errno and is refused, as is trailing text such as "1.5x".
      const double r = strtod(text, &end);
      if (errno != 0 || *end != '\0') return false;
      ValueAs<double>(value_buffer_) = r;
      return true;
    }
    default:
      break;
  }
  FLAGS_ASSERT(false);
  return false;
}

std::string FlagValue::ToString() const {
  char buf[64];
  switch (type_) {
    case FV_BOOL:
      return ValueAs<bool>(value_buffer_) ? "true" : "false";
    case FV_INT32:
      snprintf(buf, sizeof(buf), "%d", ValueAs<int32_t>(value_buffer_));
      return buf;
    case FV_INT64:
      snprintf(buf, sizeof(buf), "%" PRId64, ValueAs<int64_t>(value_buffer_));
      return buf;
    case FV_UINT64:
      snprintf(buf, sizeof(buf), "%" PRIu64,
               ValueAs<uint64_t>(value_buffer_));
      return buf;
    case FV_DOUBLE:
      // Seventeen significant digits are enough to read back the same double, at the price of
      // output such as 0.10000000000000001 for 0.1.
      snprintf(buf, sizeof(buf), "%.17g", ValueAs<double>(value_buffer_));
      return buf;
    case FV_STRING:
      return ValueAs<std::string>(value_buffer_);
  }
  FLAGS_ASSERT(false);
  return "";
}

const char* FlagValue::TypeName() const { return kTypeNames[type_].name; }

bool FlagValue::Equal(const FlagValue& x) const {
  if (type_ != x.type_) return false;
  const void* a = value_buffer_;
  const void* b = x.value_buffer_;
  switch (type_) {
    case FV_BOOL: return ValueAs<bool>(a) == ValueAs<bool>(b);
    case FV_INT32: return ValueAs<int32_t>(a) == ValueAs<int32_t>(b);
    case FV_INT64: return ValueAs<int64_t>(a) == ValueAs<int64_t>(b);
    case FV_UINT64: return ValueAs<uint64_t>(a) == ValueAs<uint64_t>(b);
    case FV_DOUBLE: return ValueAs<double>(a) == ValueAs<double>(b);
    case FV_STRING:
      return ValueAs<std::string>(a) == ValueAs<std::string>(b);
  }
  return false;
}

// Makes a separate value of the same type, set to zero, false or empty; the current contents are
// not copied. The caller owns the result.
FlagValue* FlagValue::New() const {
  const char* type = TypeName();
  switch (type_) {
    case FV_BOOL: return new FlagValue(new bool(false), type);
    case FV_INT32: return new FlagValue(new int32_t(0), type);
    case FV_INT64: return new FlagValue(new int64_t(0), type);
    case FV_UINT64: return new FlagValue(new uint64_t(0), type);
    case FV_DOUBLE: return new FlagValue(new double(0.0), type);
    case FV_STRING: return new FlagValue(new std::string, type);
  }
  FLAGS_ASSERT(false);
  return nullptr;
}

void FlagValue::CopyFrom(const FlagValue& x) {
  FLAGS_ASSERT(type_ == x.type_);
  if (type_ != x.type_) return;
  void* a = value_buffer_;
  const void* b = x.value_buffer_;
  switch (type_) {
    case FV_BOOL: ValueAs<bool>(a) = ValueAs<bool>(b); break;
    case FV_INT32: ValueAs<int32_t>(a) = ValueAs<int32_t>(b); break;
    case FV_INT64: ValueAs<int64_t>(a) = ValueAs<int64_t>(b); break;
    case FV_UINT64: ValueAs<uint64_t>(a) = ValueAs<uint64_t>(b); break;
    case FV_DOUBLE: ValueAs<double>(a) = ValueAs<double>(b); break;
    case FV_STRING:
      ValueAs<std::string>(a) = ValueAs<std::string>(b);
      break;
  }
}

// Validators are stored as one generic function type and must be cast back to their real signature
// before the call. That is sound because AddFlagValidator refuses a function whose value type
// differs from the flag's.
bool FlagValue::Validate(const char* flagname,
                         void (*validate_fn_proto)()) const {
  const void* v = value_buffer_;
  switch (type_) {
    case FV_BOOL:
      return reinterpret_cast<bool (*)(const char*, bool)>(validate_fn_proto)(
          flagname, ValueAs<bool>(v));
    case FV_INT32:
      return reinterpret_cast<bool (*)(const char*, int32_t)>(
          validate_fn_proto)(flagname, ValueAs<int32_t>(v));
    case FV_INT64:
      return reinterpret_cast<bool (*)(const char*, int64_t)>(
          validate_fn_proto)(flagname, ValueAs<int64_t>(v));
    case FV_UINT64:
      return reinterpret_cast<bool (*)(const char*, uint64_t)>(
          validate_fn_proto)(flagname, ValueAs<uint64_t>(v));
    case FV_DOUBLE:
      return reinterpret_cast<bool (*)(const char*, double)>(
          validate_fn_proto)(flagname, ValueAs<double>(v));
    case FV_STRING:
      return reinterpret_cast<bool (*)(const char*, const std::string&)>(
          validate_fn_proto)(flagname, ValueAs<std::string>(v));
  }
  FLAGS_ASSERT(false);
  return false;
}

// ---------------------------------------------------------------------------
// CommandLineFlag

CommandLineFlag::CommandLineFlag(const char* name, const char* help,
                                 const char* filename, FlagValue* current_val,
                                 FlagValue* default_val)
    : name_(name),
      help_(help),
      file_(filename),
      modified_(false),
      defvalue_(default_val),
      current_(current_val),
      validate_fn_proto_(nullptr) {}

// Only the two values are owned. The name, help and file texts are kept as bare pointers and must
// outlive the flag; a FlagSaver backup shares them with the original.
CommandLineFlag::~CommandLineFlag() {
  delete current_;
  delete defvalue_;
}

bool CommandLineFlag::Validate(const FlagValue& value) const {
  if (validate_fn_proto_ == nullptr) return true;
  return value.Validate(name_, validate_fn_proto_);
}

// Not a pure read: it first brings the modified bit up to date, so that a direct assignment to the
// flag variable shows up as not default. Call it with the registry lock held.
void CommandLineFlag::FillCommandLineFlagInfo(CommandLineFlagInfo* result) {
  result->name = name();
  result->type = type_name();
  result->description = help();
  result->current_value = current_value();
  result->default_value = default_value();
  result->filename = CleanFileName();
  UpdateModifiedBit();
  result->is_default = !modified_;
  result->has_validator_fn = validate_fn_proto_ != nullptr;
}

// Programs can assign to a flag variable without the registry noticing, so the change is
// discovered here by comparing with the default. The bit is sticky: with default 5, once a value
// of 7 has been noticed, assigning 5 again still leaves the flag modified.
void CommandLineFlag::UpdateModifiedBit() {
  if (!modified_ && !current_->Equal(*defvalue_)) modified_ = true;
}

// Copies the state but not the name, help or file, so both flags must describe the same
// definition. Values that already match are not written again.
void CommandLineFlag::CopyFrom(const CommandLineFlag& src) {
  modified_ = src.modified_;
  if (!current_->Equal(*src.current_)) current_->CopyFrom(*src.current_);
  if (!defvalue_->Equal(*src.defvalue_)) defvalue_->CopyFrom(*src.defvalue_);
  if (validate_fn_proto_ != src.validate_fn_proto_) {
    validate_fn_proto_ = src.validate_fn_proto_;
  }
}

// ---------------------------------------------------------------------------
// FlagRegistry

FlagRegistry* FlagRegistry::global_registry_ = nullptr;
// Guards only the creation of the registry pointer; the registry's contents are guarded through
// FlagRegistryLock.
Mutex FlagRegistry::global_registry_lock_(Mutex::LINKER_INITIALIZED);

FlagRegistry::FlagRegistry() : has_command_line_parsed_(false) {}

FlagRegistry* FlagRegistry::GlobalRegistry() {
  MutexLock l(&global_registry_lock_);
  // Created on first demand, so a flag can register from a static initialiser in whatever order
  // those run.
  if (global_registry_ == nullptr) global_registry_ = new FlagRegistry;
  return global_registry_;
}

void FlagRegistry::RegisterFlag(CommandLineFlag* flag) {
  FlagRegistryLock frl(this);
  // On a duplicate name insert changes nothing and returns the existing entry, whose file tells
  // two separate definitions apart from one definition registered twice.
  std::pair<FlagMap::iterator, bool> ins =
      flags_.insert(std::make_pair(flag->name(), flag));
  if (!ins.second) {
    const CommandLineFlag* earlier = ins.first->second;
    if (strcmp(earlier->filename(), flag->filename()) != 0) {
      ReportFlagError(
          "ERROR: flag '%s' was defined more than once "
          "(in files '%s' and '%s').\n",
          flag->name(), earlier->filename(), flag->filename());
    } else {
      ReportFlagError(
          "ERROR: something wrong with flag '%s' in file '%s'.  "
          "One possibility: file '%s' is being linked both statically "
          "and dynamically into this executable.\n",
          flag->name(), flag->filename(), flag->filename());
    }
  }
  // The key is the address of the current value, which is what callers of RegisterFlagValidator
  // pass in.
  flags_by_ptr_[flag->current()->value_buffer()] = flag;
}

CommandLineFlag* FlagRegistry::FindFlagLocked(const char* name) {
  FlagMap::const_iterator i = flags_.find(name);
  return i == flags_.end() ? nullptr : i->second;
}

CommandLineFlag* FlagRegistry::FindFlagViaPtrLocked(const void* flag_ptr) {
  FlagPtrMap::const_iterator i = flags_by_ptr_.find(flag_ptr);
  return i == flags_by_ptr_.end() ? nullptr : i->second;
}

// Works on a scratch value so that text which fails to parse or validate leaves |flag_value|
// unchanged. |flag_value| may be the flag's current or default value. |msg| may be null; otherwise
// one line is appended for success or failure.
bool TryParseLocked(const CommandLineFlag* flag, FlagValue* flag_value,
                    const char* value, std::string* msg) {
  FlagValue* tentative = flag_value->New();
  bool ok = false;
  if (!tentative->ParseFrom(value)) {
    if (msg != nullptr) {
      *msg += std::string("ERROR: ") + "illegal value '" + value +
              "' specified for " + flag->type_name() + " flag '" +
              flag->name() + "'\n";
    }
  } else if (!flag->Validate(*tentative)) {
    if (msg != nullptr) {
      *msg += std::string("ERROR: ") + "failed validation of new value " +
              "'" + tentative->ToString() + "' for flag '" + flag->name() +
              "'\n";
    }
  } else {
    flag_value->CopyFrom(*tentative);
    if (msg != nullptr) {
      *msg += std::string(flag->name()) + " set to " +
              flag_value->ToString() + "\n";
    }
    ok = true;
  }
  delete tentative;
  return ok;
}

// Returns false only when the text was tried and refused. The caller must hold the registry lock,
// since the test of the modified bit and the write that follows belong together.
bool FlagRegistry::SetFlagLocked(CommandLineFlag* flag, const char* value,
                                 FlagSettingMode mode, std::string* msg) {
  // Must come before the modes look at the bit, or a value assigned directly by the program would
  // pass for the default and be overwritten.
  flag->UpdateModifiedBit();
  switch (mode) {
    case SET_FLAGS_VALUE:
      if (!TryParseLocked(flag, flag->current(), value, msg)) return false;
      flag->set_modified(true);
      return true;
    case SET_FLAG_IF_DEFAULT:
      if (!flag->modified()) {
        if (!TryParseLocked(flag, flag->current(), value, msg)) return false;
        flag->set_modified(true);
        return true;
      }
      if (msg != nullptr) {
        *msg = std::string(flag->name()) + " set to " + flag->current_value();
      }
      // An already modified flag counts as success; |value| is neither parsed nor validated in
      // this case.
      return true;
    case SET_FLAGS_DEFAULT:
      if (!TryParseLocked(flag, flag->defvalue(), value, msg)) return false;
      // An untouched flag follows its default. With both at 1, a new default of 5 makes both 5;
      // had the current value been 3, it would stay 3. The message is null because the default's
      // change was already reported.
      if (!flag->modified()) {
        TryParseLocked(flag, flag->current(), value, nullptr);
      }
      return true;
  }
  FLAGS_ASSERT(false);
  return false;
}

// ---------------------------------------------------------------------------
// FlagSaver

FlagSaverImpl::~FlagSaverImpl() {
  for (CommandLineFlag* flag : backup_registry_) delete flag;
}

// Fills an empty backup once; the assertion guards against saving twice into the same object.
void FlagSaverImpl::SaveFromRegistry() {
  FlagRegistryLock frl(main_registry_);
  FLAGS_ASSERT(backup_registry_.empty());
  for (FlagRegistry::FlagMap::const_iterator it = main_registry_->begin();
       it != main_registry_->end(); ++it) {
    const CommandLineFlag* main = it->second;
    // New supplies blank storage of the right types, and CopyFrom then fills in the values, the
    // modified bit and the validator. The backup is never registered, so lookups still find the
    // original.
    CommandLineFlag* backup = new CommandLineFlag(
        main->name(), main->help(), main->filename(), main->current()->New(),
        main->defvalue()->New());
    backup->CopyFrom(*main);
    backup_registry_.push_back(backup);
  }
}

// Matches flags by name. A flag registered after the save has no backup and keeps its state.
// Values are put back without running validators, because the saved validator is restored with
// them.
void FlagSaverImpl::RestoreToRegistry() {
  FlagRegistryLock frl(main_registry_);
  for (const CommandLineFlag* backup : backup_registry_) {
    CommandLineFlag* main = main_registry_->FindFlagLocked(backup->name());
    if (main != nullptr) main->CopyFrom(*backup);
  }
}

FlagSaver::FlagSaver()
    : impl_(new FlagSaverImpl(FlagRegistry::GlobalRegistry())) {
  impl_->SaveFromRegistry();
}

FlagSaver::~FlagSaver() {
  // Restoring has to precede the delete, which frees the backups.
  impl_->RestoreToRegistry();
  delete impl_;
}

// ---------------------------------------------------------------------------
// Registration

FlagRegisterer::FlagRegisterer(const char* name, const char* type,
                               const char* help, const char* filename,
                               void* current_storage,
                               void* defvalue_storage) {
  // Drops any qualification before the last colon, so "ns::int32" becomes "int32", the form that
  // the type table knows.
  const char* colon = strrchr(type, ':');
  if (colon != nullptr) type = colon + 1;
  // From here the FlagValue objects own both storage blocks, which must therefore be distinct heap
  // allocations.
  FlagValue* current = new FlagValue(current_storage, type);
  FlagValue* defvalue = new FlagValue(defvalue_storage, type);
  CommandLineFlag* flag =
      new CommandLineFlag(name, help != nullptr ? help : "",
                          RelativeToSourceRoot(filename), current, defvalue);
  FlagRegistry::GlobalRegistry()->RegisterFlag(flag);
}

// ---------------------------------------------------------------------------
// Queries

bool HasCommandLineParsed() {
  FlagRegistry* registry = FlagRegistry::GlobalRegistry();
  FlagRegistryLock frl(registry);
  return registry->HasCommandLineParsed();
}

// The name is looked up before |value| is checked, so an unknown name returns false without an
// assertion even when |value| is null. On false, |*value| is not written.
bool GetCommandLineOption(const char* name, std::string* value) {
  if (name == nullptr) return false;
  FlagRegistry* registry = FlagRegistry::GlobalRegistry();
  FlagRegistryLock frl(registry);
  CommandLineFlag* flag = registry->FindFlagLocked(name);
  if (flag == nullptr) return false;
  FLAGS_ASSERT(value);
  if (value == nullptr) return false;  // the assert handler returned
  *value = flag->current_value();
  return true;
}

bool GetCommandLineFlagInfo(const char* name, CommandLineFlagInfo* OUTPUT) {
  if (name == nullptr) return false;
  FlagRegistry* registry = FlagRegistry::GlobalRegistry();
  FlagRegistryLock frl(registry);
  CommandLineFlag* flag = registry->FindFlagLocked(name);
  if (flag == nullptr) return false;
  FLAGS_ASSERT(OUTPUT);
  if (OUTPUT == nullptr) return false;  // the assert handler returned
  flag->FillCommandLineFlagInfo(OUTPUT);
  return true;
}

// If the exit function returns, the caller receives the info as it was constructed, with no flag's
// data in it.
CommandLineFlagInfo GetCommandLineFlagInfoOrDie(const char* name) {
  CommandLineFlagInfo info;
  if (!GetCommandLineFlagInfo(name, &info)) {
    fprintf(stderr, "FATAL ERROR: flag name '%s' doesn't exist\n",
            name != nullptr ? name : "");
    commandlineflags_exitfunc(1);
  }
  return info;
}

namespace {

bool FilenameFlagnameCmp(const CommandLineFlagInfo& a,
                         const CommandLineFlagInfo& b) {
  const int cmp = a.filename.compare(b.filename);
  if (cmp != 0) return cmp < 0;
  return a.name < b.name;
}

}  // namespace

// Appends to |*output|, then sorts the whole vector by file and name, including entries that were
// there before.
void GetAllFlags(std::vector<CommandLineFlagInfo>* output) {
  FlagRegistry* registry = FlagRegistry::GlobalRegistry();
  {
    FlagRegistryLock frl(registry);
    for (FlagRegistry::FlagMap::const_iterator it = registry->begin();
         it != registry->end(); ++it) {
      CommandLineFlagInfo info;
      it->second->FillCommandLineFlagInfo(&info);
      output->push_back(info);
    }
  }
  // The entries are copies, so sorting needs no lock.
  std::sort(output->begin(), output->end(), FilenameFlagnameCmp);
}

// ---------------------------------------------------------------------------
// Validators

namespace {

// Finds the flag by its variable's address. Registering the same function again succeeds, and null
// removes the validator, but a different function is refused while one is set: to go from F to G,
// register null first. The flag's present value is not checked here.
bool AddFlagValidator(const void* flag_ptr, FlagValue::ValueType type,
                      void (*validate_fn_proto)()) {
  FlagRegistry* registry = FlagRegistry::GlobalRegistry();
  FlagRegistryLock frl(registry);
  CommandLineFlag* flag = registry->FindFlagViaPtrLocked(flag_ptr);
  // A validator of another type would be called with the wrong argument.
  if (flag == nullptr || flag->type() != type) return false;
  if (validate_fn_proto == flag->validate_function()) return true;
  if (validate_fn_proto != nullptr && flag->validate_function() != nullptr) {
    return false;
  }
  flag->set_validate_function(validate_fn_proto);
  return true;
}

typedef void (*ValidateFnProto)();

}  // namespace

// Each overload ties the flag's C++ type to its ValueType and to the validator's signature, so the
// compiler rejects a mismatched pair before the cast hides the function's type.
bool RegisterFlagValidator(const bool* flag, bool (*fn)(const char*, bool)) {
  return AddFlagValidator(flag, FlagValue::FV_BOOL,
                          reinterpret_cast<ValidateFnProto>(fn));
}

bool RegisterFlagValidator(const int32_t* flag,
                           bool (*fn)(const char*, int32_t)) {
  return AddFlagValidator(flag, FlagValue::FV_INT32,
                          reinterpret_cast<ValidateFnProto>(fn));
}

bool RegisterFlagValidator(const int64_t* flag,
                           bool (*fn)(const char*, int64_t)) {
  return AddFlagValidator(flag, FlagValue::FV_INT64,
                          reinterpret_cast<ValidateFnProto>(fn));
}

bool RegisterFlagValidator(const uint64_t* flag,
                           bool (*fn)(const char*, uint64_t)) {
  return AddFlagValidator(flag, FlagValue::FV_UINT64,
                          reinterpret_cast<ValidateFnProto>(fn));
}

bool RegisterFlagValidator(const double* flag,
                           bool (*fn)(const char*, double)) {
  return AddFlagValidator(flag, FlagValue::FV_DOUBLE,
                          reinterpret_cast<ValidateFnProto>(fn));
}

bool RegisterFlagValidator(const std::string* flag,
                           bool (*fn)(const char*, const std::string&)) {
  return AddFlagValidator(flag, FlagValue::FV_STRING,
                          reinterpret_cast<ValidateFnProto>(fn));
}

// ---------------------------------------------------------------------------
// Flags as text

std::string CommandlineFlagsIntoString() {
  std::vector<CommandLineFlagInfo> flags;
  GetAllFlags(&flags);
  return TheseCommandlineFlagsIntoString(flags);
}

// Writes one "--name=value" line per flag in the order given; a flag port with value 80 becomes
// "--port=80". An empty list gives an empty string.
std::string TheseCommandlineFlagsIntoString(
    const std::vector<CommandLineFlagInfo>& flags) {
  size_t size = 0;
  for (const CommandLineFlagInfo& info : flags) {
    // The dashes, equals sign and newline take 4 characters, so 5 per flag covers them and avoids
    // regrowing the string.
    size += info.name.size() + info.current_value.size() + 5;
  }
  std::string result;
  result.reserve(size);
  for (const CommandLineFlagInfo& info : flags) {
    result += "--";
    result += info.name;
    result += "=";
    result += info.current_value;
    result += "\n";
  }
  return result;
}

// ---------------------------------------------------------------------------
// Environment

namespace {

// Parses the variable into |*value| as |type|; false leaves |*value| alone
// (unset, or unparsable after the fatal report returned).
template <typename T>
void ValueFromEnv(const char* varname, const char* type, T* value) {
  const char* text = getenv(varname);
  if (text == nullptr) return;
  // Parses into its own heap copy, which the FlagValue frees; wrapping the caller's variable
  // instead would delete storage that did not come from new. |type| must name T.
  FlagValue parsed(new T(*value), type);
  if (!parsed.ParseFrom(text)) {
    ReportFlagError("ERROR: error parsing env variable '%s' with value '%s'\n",
                    varname, text);
    return;
  }
  *value = *static_cast<T*>(parsed.value_buffer());
}

}  // namespace

// |dflt| doubles as the output: it keeps the caller's default unless the variable is set and
// parses. The numeric readers below work the same way.
bool BoolFromEnv(const char* varname, bool dflt) {
  ValueFromEnv(varname, "bool", &dflt);
  return dflt;
}

int32_t Int32FromEnv(const char* varname, int32_t dflt) {
  ValueFromEnv(varname, "int32", &dflt);
  return dflt;
}

int64_t Int64FromEnv(const char* varname, int64_t dflt) {
  ValueFromEnv(varname, "int64", &dflt);
  return dflt;
}

uint64_t Uint64FromEnv(const char* varname, uint64_t dflt) {
  ValueFromEnv(varname, "uint64", &dflt);
  return dflt;
}

double DoubleFromEnv(const char* varname, double dflt) {
  ValueFromEnv(varname, "double", &dflt);
  return dflt;
}

// Returns the environment's own text, not a copy, so a later change to the variable may invalidate
// it. A variable that is set but empty yields "" and not |dflt|.
const char* StringFromEnv(const char* varname, const char* dflt) {
  const char* text = getenv(varname);
  return text != nullptr ? text : dflt;
}

// ---------------------------------------------------------------------------
// Program arguments and usage

namespace {

// Written once by the first SetArgv, read without locks afterwards.
const char* argv0 = "UNKNOWN";
const char* cmdline = "";
// Stays null until SetArgv has run; readers go through ArgvsStorage, which then supplies an empty
// list.
std::vector<std::string>* argvs = nullptr;
uint32_t argv_sum = 0;
const char* program_usage = nullptr;

const std::vector<std::string>& ArgvsStorage() {
  // Allocated once and never destroyed, so the returned reference stays valid during program exit.
  static const std::vector<std::string>* empty = new std::vector<std::string>;
  return argvs != nullptr ? *argvs : *empty;
}

}  // namespace

// Only the first call has an effect. It keeps its own copies, so later changes to |argv| do not
// show in the getters. The guard is a plain bool, so let this call finish before other threads use
// the getters.
void SetArgv(int argc, const char** argv) {
  static bool called_set_argv = false;
  if (called_set_argv) return;
  called_set_argv = true;

  FLAGS_ASSERT(argc > 0);
  if (argc <= 0) return;
  argv0 = strdup(argv[0]);
  FLAGS_ASSERT(argv0);

  std::string joined;
  std::vector<std::string>* args = new std::vector<std::string>;
  for (int i = 0; i < argc; ++i) {
    // Arguments are joined by single spaces without quoting, so the joined text cannot show where
    // an argument containing a space began; GetArgvs keeps them apart.
    if (i != 0) joined += ' ';
    joined += argv[i];
    args->push_back(argv[i]);
  }
  argvs = args;
  cmdline = strdup(joined.c_str());
  FLAGS_ASSERT(cmdline);

  uint32_t sum = 0;
  for (const char* c = cmdline; *c != '\0'; ++c) {
    // Adds bytes as signed values whatever the platform's plain char is, wrapping at 32 bits. "a
    // b" gives 97 + 32 + 98 = 227, and a byte of 0xff subtracts 1.
    sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*c)));
  }
  argv_sum = sum;
}

const std::vector<std::string>& GetArgvs() { return ArgvsStorage(); }
const char* GetArgv() { return cmdline; }
const char* GetArgv0() { return argv0; }
uint32_t GetArgvSum() { return argv_sum; }
const char* ProgramInvocationName() { return argv0; }

// "/usr/bin/tool" gives "tool", and a name without a slash is returned whole. The result points
// into the stored argv0 and must not be freed.
const char* ProgramInvocationShortName() {
  const char* slash = strrchr(argv0, '/');
  return slash != nullptr ? slash + 1 : argv0;
}

void SetUsageMessage(const std::string& usage) {
  if (program_usage != nullptr) {
    ReportFlagError("ERROR: SetUsageMessage() called twice\n");
    return;
  }
  // The copy is kept for the life of the process, so pointers returned by ProgramUsage stay valid
  // after |usage| is gone.
  program_usage = strdup(usage.c_str());
}

const char* ProgramUsage() {
  return program_usage != nullptr ? program_usage
                                  : "Warning: SetUsageMessage() never called";
}

}  // namespace base
