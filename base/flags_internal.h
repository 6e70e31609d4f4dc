// The flag registry behind base/flags.h, for the units that build on it
// (command-line parsing, help and dumps) and for tests. Programs use
// base/flags.h.
#ifndef BASE_FLAGS_INTERNAL_H_
#define BASE_FLAGS_INTERNAL_H_

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/mutex.h"

namespace base {

// A typed view of one flag variable (or of a buffer it owns). Not copyable.
class FlagValue {
 public:
  enum ValueType {
    FV_BOOL = 0,
    FV_INT32 = 1,
    FV_INT64 = 2,
    FV_UINT64 = 3,
    FV_DOUBLE = 4,
    FV_STRING = 5,
  };

  // |valbuf| holds a value of the type named by |type| ("bool", "int32",
  // "int64", "uint64", "double" or "string"; anything else is fatal). The
  // buffer is freed with this object, so the values of registered flags,
  // which point at static variables, are never destroyed.
  FlagValue(void* valbuf, const char* type);
  ~FlagValue();

  // Parses |text| by the rules of the type; the value changes only on
  // success.
  bool ParseFrom(const char* text);
  std::string ToString() const;
  const char* TypeName() const;
  ValueType type() const { return type_; }
  // False when the types differ; doubles compare with ==, so NaN never
  // equals anything.
  bool Equal(const FlagValue& x) const;
  // A new value of the same type, zero-initialised, owning its buffer. The
  // caller owns the result.
  FlagValue* New() const;
  // Same type required.
  void CopyFrom(const FlagValue& x);
  // Calls |validate_fn_proto| (a validator of this value's type) with
  // |flagname| and the value.
  bool Validate(const char* flagname, void (*validate_fn_proto)()) const;

  void* value_buffer() const { return value_buffer_; }

 private:
  FlagValue(const FlagValue&) = delete;
  FlagValue& operator=(const FlagValue&) = delete;

  void* value_buffer_;
  ValueType type_;
};

// One registered flag. Not copyable.
class CommandLineFlag {
 public:
  // Takes ownership of |current_val| and |default_val|; the name, help and
  // file texts must outlive the flag.
  CommandLineFlag(const char* name, const char* help, const char* filename,
                  FlagValue* current_val, FlagValue* default_val);
  ~CommandLineFlag();

  const char* name() const { return name_; }
  const char* help() const { return help_; }
  const char* filename() const { return file_; }
  const char* CleanFileName() const { return file_; }
  std::string current_value() const { return current_->ToString(); }
  std::string default_value() const { return defvalue_->ToString(); }
  const char* type_name() const { return defvalue_->TypeName(); }
  FlagValue::ValueType type() const { return defvalue_->type(); }
  void (*validate_function() const)() { return validate_fn_proto_; }

  // True when no validator is set, else the validator's answer on |value|.
  bool Validate(const FlagValue& value) const;
  bool ValidateCurrent() const { return Validate(*current_); }

  void FillCommandLineFlagInfo(CommandLineFlagInfo* result);
  // Sets |modified_| once the current value differs from the default, so a
  // direct assignment to the variable counts as a modification. Never clears
  // it.
  void UpdateModifiedBit();
  // Copies the modified bit, the values that differ and the validator.
  void CopyFrom(const CommandLineFlag& src);

  bool modified() const { return modified_; }
  void set_modified(bool modified) { modified_ = modified; }
  FlagValue* current() const { return current_; }
  FlagValue* defvalue() const { return defvalue_; }
  void set_validate_function(void (*fn)()) { validate_fn_proto_ = fn; }

 private:
  CommandLineFlag(const CommandLineFlag&) = delete;
  CommandLineFlag& operator=(const CommandLineFlag&) = delete;

  const char* const name_;
  const char* const help_;
  const char* const file_;
  bool modified_;
  FlagValue* defvalue_;
  FlagValue* current_;
  void (*validate_fn_proto_)();
};

// The process-wide set of flags. Every method named *Locked expects the
// caller to hold the lock (take it with FlagRegistryLock). The lock is not
// recursive.
class FlagRegistry {
 public:
  FlagRegistry();

  // The instance, created on first use; never destroyed.
  static FlagRegistry* GlobalRegistry();

  void Lock() { lock_.Lock(); }
  void Unlock() { lock_.Unlock(); }

  // Takes ownership of |flag|. A name registered twice is a fatal flag error.
  void RegisterFlag(CommandLineFlag* flag);

  // Null when absent.
  CommandLineFlag* FindFlagLocked(const char* name);
  CommandLineFlag* FindFlagViaPtrLocked(const void* flag_ptr);

  // Sets |flag| from |value| in |mode| (see FlagSettingMode), appending what
  // happened (or why the value was rejected) to |*msg|. A rejected value
  // changes nothing.
  bool SetFlagLocked(CommandLineFlag* flag, const char* value,
                     FlagSettingMode mode, std::string* msg);

  bool HasCommandLineParsed() const { return has_command_line_parsed_; }
  void SetCommandLineParsedMark(bool parsed) {
    has_command_line_parsed_ = parsed;
  }

  struct StringCmp {
    bool operator()(const char* a, const char* b) const {
      return strcmp(a, b) < 0;
    }
  };
  typedef std::map<const char*, CommandLineFlag*, StringCmp> FlagMap;
  typedef std::map<const void*, CommandLineFlag*> FlagPtrMap;

  // Iteration in name order; the caller holds the lock.
  FlagMap::const_iterator begin() const { return flags_.begin(); }
  FlagMap::const_iterator end() const { return flags_.end(); }

 private:
  FlagRegistry(const FlagRegistry&) = delete;
  FlagRegistry& operator=(const FlagRegistry&) = delete;

  FlagMap flags_;
  FlagPtrMap flags_by_ptr_;
  Mutex lock_;
  bool has_command_line_parsed_;

  // Constant-initialised, so registration from any static initialiser finds
  // them ready; never destroyed.
  static FlagRegistry* global_registry_;
  static Mutex global_registry_lock_;
};

// Holds the registry's lock for its scope.
class FlagRegistryLock {
 public:
  explicit FlagRegistryLock(FlagRegistry* fr) : fr_(fr) { fr_->Lock(); }
  ~FlagRegistryLock() { fr_->Unlock(); }

 private:
  FlagRegistryLock(const FlagRegistryLock&) = delete;
  FlagRegistryLock& operator=(const FlagRegistryLock&) = delete;

  FlagRegistry* const fr_;
};

// A deep copy of every flag of a registry, to be put back later.
class FlagSaverImpl {
 public:
  explicit FlagSaverImpl(FlagRegistry* main_registry)
      : main_registry_(main_registry) {}
  ~FlagSaverImpl();

  // Copies every registered flag; the snapshot must be empty.
  void SaveFromRegistry();
  // Copies each saved flag back onto the registered flag of that name.
  void RestoreToRegistry();

 private:
  FlagSaverImpl(const FlagSaverImpl&) = delete;
  FlagSaverImpl& operator=(const FlagSaverImpl&) = delete;

  FlagRegistry* const main_registry_;
  std::vector<CommandLineFlag*> backup_registry_;
};

// The tentative parse every setter goes through: parses |value| into a
// scratch value of |flag_value|'s type, checks it with |flag|'s validator and
// only then copies it into |flag_value| (the flag's current or default
// value). Appends a report to |*msg| when |msg| is not null.
bool TryParseLocked(const CommandLineFlag* flag, FlagValue* flag_value,
                    const char* value, std::string* msg);

// Prints the formatted fatal flag error on standard error and calls
// commandlineflags_exitfunc(1).
void ReportFlagError(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

}  // namespace base

#endif  // BASE_FLAGS_INTERNAL_H_
