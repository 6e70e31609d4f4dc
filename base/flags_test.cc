/*
 * Exercises the flag library from single values up to the process-wide record: parsing and
 * printing, registration, setting modes, validators, snapshots, queries, environment lookups, and
 * program arguments and usage. Flags defined here serve as subjects, and the fixture's snapshot
 * lets tests change them freely. Cases in which the process must end run as death tests or as
 * separate helper programs; others swap in an exit function or assert handler that returns, to see
 * what the library does next. The program record has no snapshot, so its tests rely on nothing
 * earlier in the process having filled it.
 */
#include "base/flags.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "base/flags_internal.h"
#include "base/logging.h"
#include "gtest/gtest.h"

// These defaults are repeated in the table of definitions, the snapshot tests and the string
// export test, and the names in the sorted list of GetAllFlagsSortsByFileThenName. Changing or
// adding a flag here means updating those places.
DEFINE_bool(test_bool, false, "a bool for tests");
DEFINE_int32(test_int32, 10, "an int32 for tests");
DEFINE_int64(test_int64, -5, "an int64 for tests");
DEFINE_uint64(test_uint64, 7, "a uint64 for tests");
DEFINE_double(test_double, 1.5, "a double for tests");
DEFINE_string(test_string, "dflt", "a string for tests");

DECLARE_string(flagfile);

namespace base {
namespace {

// Every test runs inside a snapshot, so values, defaults, modified bits and
// validators set by one test do not leak into the next.
class FlagsTest : public testing::Test {
 protected:
  FlagSaver saver_;
};

// An unknown name is recorded as a test failure but does not stop the test; the caller then gets a
// default-constructed record.
CommandLineFlagInfo Info(const char* name) {
  CommandLineFlagInfo info;
  EXPECT_TRUE(GetCommandLineFlagInfo(name, &info)) << name;
  return info;
}

// Sets |name| through the registry in |mode|; returns the success and leaves
// the message in |*msg|.
bool Set(const char* name, const char* value, FlagSettingMode mode,
         std::string* msg) {
  FlagRegistry* registry = FlagRegistry::GlobalRegistry();
  // One lock spans both the lookup and the set, as the two Locked methods need it held and the
  // flag found must still be the one that is changed.
  FlagRegistryLock lock(registry);
  CommandLineFlag* flag = registry->FindFlagLocked(name);
  EXPECT_NE(flag, nullptr) << name;
  if (flag == nullptr) return false;
  return registry->SetFlagLocked(flag, value, mode, msg);
}

// ---------------------------------------------------------------------------
// Parsing and printing

struct ParseCase {
  // Chooses the storage in the loop below. A type name with no branch there leaves the value null,
  // and the test stops at the check for that.
  const char* type;
  const char* text;
  // Needed beside the printed value because the two can agree by chance: for bool, "Yes" succeeds
  // and "on" fails, yet both print "true".
  bool ok;
  const char* printed;  // the value afterwards; the initial value on failure
};

TEST(FlagValueTest, ParseFromFollowsTheRulesOfEachType) {
  // Initial values the failures must leave in place.
  struct Initial {
    const char* type;
    const char* text;
  };
  // The initial values differ from zero and the empty string, so a failed parse that cleared its
  // target would be noticed.
  const Initial kInitial[] = {
      {"bool", "true"}, {"int32", "99"},   {"int64", "99"},
      {"uint64", "99"}, {"double", "99"}, {"string", "init"},
  };
  // The numeric cases sit on the limits. 2147483648 fits the 64-bit parse but not int32, while
  // 99999999999999999999 does not even fit 64 bits. The C library's unsigned conversion accepts a
  // minus and wraps "-1" to 18446744073709551615, so uint64 has to refuse the sign itself, also
  // behind spaces and tabs. For double, 1e400 is too large and 1e-400 too small to represent, and
  // both are refused.
  const ParseCase kCases[] = {
      // Bool words in any letter case, true word before false word per pair.
      {"bool", "Yes", true, "true"},
      {"bool", "T", true, "true"},
      {"bool", "1", true, "true"},
      {"bool", "TrUe", true, "true"},
      {"bool", "No", true, "false"},
      {"bool", "f", true, "false"},
      {"bool", "0", true, "false"},
      {"bool", "N", true, "false"},
      {"bool", "FALSE", true, "false"},
      {"bool", "on", false, "true"},
      {"bool", "2", false, "true"},
      {"bool", "", false, "true"},
      {"bool", "yess", false, "true"},
      // int32: range checked after a 64-bit parse; "0x" only at the start.
      {"int32", "0x7fffffff", true, "2147483647"},
      {"int32", "0X10", true, "16"},
      {"int32", "-2147483648", true, "-2147483648"},
      {"int32", "010", true, "10"},  // base 10, not octal
      {"int32", "2147483648", false, "99"},
      {"int32", "-2147483649", false, "99"},
      {"int32", "12abc", false, "99"},
      {"int32", "", false, "99"},
      {"int32", "99999999999999999999", false, "99"},
      // int64
      {"int64", "-9223372036854775808", true, "-9223372036854775808"},
      {"int64", "0x7fffffffffffffff", true, "9223372036854775807"},
      {"int64", "-0x10", false, "99"},
      {"int64", "9223372036854775808", false, "99"},
      {"int64", "1 ", false, "99"},
      // uint64: leading spaces skipped, a minus never accepted.
      {"uint64", "   17", true, "17"},
      {"uint64", "18446744073709551615", true, "18446744073709551615"},
      {"uint64", "0xffffffffffffffff", true, "18446744073709551615"},
      {"uint64", "-1", false, "99"},
      {"uint64", "   -1", false, "99"},
      {"uint64", "\t-1", false, "99"},
      {"uint64", " \t -5", false, "99"},
      {"uint64", "18446744073709551616", false, "99"},
      {"uint64", "", false, "99"},
      // double: C library conversion, 17 significant digits when printed.
      {"double", "0.1", true, "0.10000000000000001"},
      {"double", "-2.5e3", true, "-2500"},
      {"double", "0x1p-2", true, "0.25"},
      {"double", "1e400", false, "99"},
      {"double", "1e-400", false, "99"},
      {"double", "1.5x", false, "99"},
      {"double", "", false, "99"},
      // string: anything, the empty text included.
      {"string", "", true, ""},
      {"string", " a b ", true, " a b "},
  };
  for (const ParseCase& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + " '" + c.text + "'");
    const char* initial = nullptr;
    for (const Initial& i : kInitial) {
      if (std::string(i.type) == c.type) initial = i.text;
    }
    ASSERT_NE(initial, nullptr);
    FlagValue* value = nullptr;
    // The buffers made by these new expressions, apart from the string, are uninitialised. The
    // initial text must therefore be parsed before anything reads the value.
    if (std::string(c.type) == "bool") value = new FlagValue(new bool, "bool");
    if (std::string(c.type) == "int32")
      value = new FlagValue(new int32_t, "int32");
    if (std::string(c.type) == "int64")
      value = new FlagValue(new int64_t, "int64");
    if (std::string(c.type) == "uint64")
      value = new FlagValue(new uint64_t, "uint64");
    if (std::string(c.type) == "double")
      value = new FlagValue(new double, "double");
    if (std::string(c.type) == "string")
      value = new FlagValue(new std::string, "string");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value->TypeName(), c.type);
    ASSERT_TRUE(value->ParseFrom(initial));
    // Parsing over a known value checks two things at once: the result of the call, and that a
    // refused text leaves the earlier value untouched, which the printed text on the next line
    // shows.
    EXPECT_EQ(value->ParseFrom(c.text), c.ok);
    EXPECT_EQ(value->ToString(), c.printed);
    delete value;
  }
}

TEST(FlagValueTest, EqualNewAndCopy) {
  FlagValue a(new double(NAN), "double");
  FlagValue b(new double(NAN), "double");
  EXPECT_FALSE(a.Equal(a));  // NaN equals nothing, itself included
  EXPECT_FALSE(a.Equal(b));

  FlagValue i32(new int32_t(0), "int32");
  FlagValue i64(new int64_t(0), "int64");
  EXPECT_FALSE(i32.Equal(i64));  // same number, other type

  FlagValue s(new std::string("text"), "string");
  // New gives a value of the same type but not the same content: here an empty string, so it
  // differs from "text" until CopyFrom fills it. The caller deletes the result.
  FlagValue* fresh = s.New();
  EXPECT_EQ(fresh->TypeName(), std::string("string"));
  EXPECT_EQ(fresh->ToString(), "");
  EXPECT_FALSE(fresh->Equal(s));
  fresh->CopyFrom(s);
  EXPECT_TRUE(fresh->Equal(s));
  // The copy owns its own buffer.
  ASSERT_TRUE(s.ParseFrom("other"));
  EXPECT_EQ(fresh->ToString(), "text");
  delete fresh;
}

// The type name must be one the library knows: "int" is refused although "int32" is accepted.
// CopyFrom demands identical types and does not convert, not even from one integer type to
// another.
TEST(FlagValueDeathTest, InternalConsistencyFailures) {
  EXPECT_DEATH(FlagValue(new int(0), "int"), "Assert failed: false. ");
  EXPECT_DEATH(
      {
        FlagValue a(new int32_t(0), "int32");
        FlagValue b(new int64_t(0), "int64");
        a.CopyFrom(b);
      },
      "Assert failed: type_ == x.type_. ");
}

// ---------------------------------------------------------------------------
// Definitions and registration

TEST_F(FlagsTest, DefinitionsRegisterTypeDefaultHelpAndFile) {
  struct Expected {
    const char* name;
    const char* type;
    // Compared with both the current and the default value, so a listed flag must not have been
    // changed before this test runs.
    const char* value;
    const char* file;
    const char* help;
  };
  const Expected kExpected[] = {
      {"test_bool", "bool", "false", "base/flags_test.cc", "a bool for tests"},
      {"test_int32", "int32", "10", "base/flags_test.cc",
       "an int32 for tests"},
      {"test_int64", "int64", "-5", "base/flags_test.cc",
       "an int64 for tests"},
      {"test_uint64", "uint64", "7", "base/flags_test.cc",
       "a uint64 for tests"},
      {"test_double", "double", "1.5", "base/flags_test.cc",
       "a double for tests"},
      {"test_string", "string", "dflt", "base/flags_test.cc",
       "a string for tests"},
      // The library's own flags, recorded relative to the source root.
      {"flagfile", "string", "", "base/flags.cc", "load flags from file"},
      {"fromenv", "string", "", "base/flags.cc",
       "set flags from the environment [use 'export FLAGS_flag1=value']"},
      {"tryfromenv", "string", "", "base/flags.cc",
       "set flags from the environment if present"},
      {"undefok", "string", "", "base/flags.cc",
       "comma-separated list of flag names that it is okay to specify on the "
       "command line even if the program does not define a flag with that "
       "name.  IMPORTANT: flags in this list that have arguments MUST use the "
       "flag=value format"},
      {"v", "int32", "-1", "base/logging.cc", "LOG verbose level."},
      {"enable_addition_info_business_id", "bool", "true", "base/logging.cc",
       "whether enable add business id in log"},
      // The table code's tunables: their help texts are what help output
      // shows users, so a changed word is a visible change.
      {"tmp_dir_and_prefix", "string", "/tmp/tmp_sstable",
       "file/sstable/internal/sstable_builder.cc",
       "dir and prefix for the CompositedSingleSSTableBuilder's middle temp "
       "sstables"},
      {"temp_sstable_dir", "string", "/tmp",
       "file/sstable/internal/sstable_builder.cc",
       "dir for the temp sstable file that is generated in sstable building "
       "phrase"},
      {"codec", "string", "lzo", "file/sstable/internal/sstable_builder.cc",
       "codec used, may be zlib, none, lzo"},
      {"output_path_as_temp_sstable_dir", "bool", "true",
       "file/sstable/internal/sstable_builder.cc",
       "use sstable output path for temp sstable dir"},
      {"on_disk_sstable_block_cache", "int32", "128",
       "file/sstable/internal/on_disk_sstable.cc",
       "max # of item in the block cache for one on disk sstable"},
      {"on_disk_sstable_mmap", "bool", "false", "file/sstable/internal/on_disk_sstable.cc",
       "read the data blocks of on disk sstables through a memory map of the file instead "
       "of a system call per block read"},
      {"tolerate_sstable_open_failure", "bool", "false",
       "file/sstable/internal/merged_sstable.cc",
       "whether to tolerate sstable open failure"},
      {"ignore_sstable_setid", "bool", "false",
       "file/sstable/internal/merged_sstable.cc", "If true, ignore sstable's setid"},
      {"is_unit_test", "bool", "false", "base/env.cc", ""},
      {"help", "bool", "false", "base/flags_reporting.cc",
       "show help on all flags [tip: all flags can have two dashes]"},
      {"helpfull", "bool", "false", "base/flags_reporting.cc",
       "show help on all flags -- same as -help"},
      {"helpshort", "bool", "false", "base/flags_reporting.cc",
       "show help on only the main module for this program"},
      {"helpon", "string", "", "base/flags_reporting.cc",
       "show help on the modules named by this flag value"},
      {"helpmatch", "string", "", "base/flags_reporting.cc",
       "show help on modules whose name contains the specified substr"},
      {"helppackage", "bool", "false", "base/flags_reporting.cc",
       "show help on all modules in the main package"},
      {"helpxml", "bool", "false", "base/flags_reporting.cc",
       "produce an xml version of help"},
      {"version", "bool", "false", "base/flags_reporting.cc",
       "show version and build info and exit"},
      {"flag_dump_file", "string", "", "base/flags_reporting.cc",
       "the file name to dump all flags currently used"},
  };
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.name);
    CommandLineFlagInfo info = Info(e.name);
    EXPECT_EQ(info.name, e.name);
    EXPECT_EQ(info.type, e.type);
    EXPECT_EQ(info.current_value, e.value);
    EXPECT_EQ(info.default_value, e.value);
    EXPECT_EQ(info.filename, e.file);
    EXPECT_EQ(info.description, e.help);
    EXPECT_TRUE(info.is_default);
    EXPECT_FALSE(info.has_validator_fn);
  }
  // The variables and their constant defaults.
  EXPECT_FALSE(FLAGS_test_bool);
  EXPECT_EQ(FLAGS_test_int32, 10);
  // FLAGS_nono<name> keeps the constant default given in the definition. The enclosing namespace
  // depends on the flag's type, as the different prefixes in these checks show.
  EXPECT_EQ(fLI::FLAGS_nonotest_int32, 10);
  EXPECT_EQ(fLI64::FLAGS_test_int64, -5);
  EXPECT_EQ(fLU64::FLAGS_test_uint64, 7u);
  EXPECT_EQ(fLD::FLAGS_test_double, 1.5);
  EXPECT_EQ(fLS::FLAGS_test_string, "dflt");
  // FLAGS_no<name> of a string flag points at the current value.
  EXPECT_EQ(fLS::FLAGS_notest_string, &FLAGS_test_string);

  // Every flag defined in a source file of the library is in the table
  // above, so a new flag, or one renamed or moved, cannot go unnoticed.
  std::vector<CommandLineFlagInfo> all;
  GetAllFlags(&all);
  std::vector<std::string> missing;
  for (const CommandLineFlagInfo& info : all) {
    const std::string& file = info.filename;
    // The size test guards the unsigned subtraction for short file names; 8 is the length of
    // "_test.cc".
    const bool test_file =
        file.size() >= 8 && file.compare(file.size() - 8, 8, "_test.cc") == 0;
    // Flags registered by the tests here name files that do not exist.
    if (test_file || file.find("/testdata/") != std::string::npos ||
        access((SSTABLE_SOURCE_ROOT + file).c_str(), F_OK) != 0) {
      continue;
    }
    // Looks only for the name. The other properties of a listed flag were compared in the loop
    // above.
    bool listed = false;
    for (const Expected& e : kExpected) listed |= info.name == e.name;
    if (!listed) missing.push_back(info.name + " (" + file + ")");
  }
  // Missing flags are collected first and reported together, so one run names them all with their
  // files.
  EXPECT_TRUE(missing.empty()) << testing::PrintToString(missing);
}

TEST_F(FlagsTest, RegistererTakesTypeAfterLastColonAndEmptyHelpForNull) {
  // Static because the registry keeps pointers to both variables and the flag stays registered
  // after this test ends. The registerer itself is a temporary, and its destruction does not
  // remove the flag.
  static std::string current("x");
  static std::string dflt("x");
  FlagRegisterer("registered_at_runtime", "std::string", nullptr,
                 "some/dir/late.cc", &current, &dflt);
  CommandLineFlagInfo info = Info("registered_at_runtime");
  EXPECT_EQ(info.type, "string");
  EXPECT_EQ(info.description, "");
  EXPECT_EQ(info.filename, "some/dir/late.cc");
  // The query reads through the registered pointer, so a plain assignment shows up without any
  // call to the library.
  current = "changed";
  EXPECT_EQ(Info("registered_at_runtime").current_value, "changed");
}

TEST_F(FlagsTest, DefiningFileIsRecordedRelativeToTheSourceRoot) {
  // The first four forms all lie under the source root and must end up relative to it, so
  // "../../util/rel.cc" is recorded as "util/rel.cc". A path outside the root is kept whole.
  // Listings sort and group by this name, so two forms of one file must not be recorded
  // differently.
  const struct {
    const char* name;
    const char* file;
    const char* recorded;
  } kCases[] = {
      {"file_form_absolute", SSTABLE_SOURCE_ROOT "util/abs.cc", "util/abs.cc"},
      {"file_form_build_relative", "../../util/rel.cc", "util/rel.cc"},
      {"file_form_dot", "./util/dot.cc", "util/dot.cc"},
      {"file_form_plain", "util/plain.cc", "util/plain.cc"},
      {"file_form_elsewhere", "/elsewhere/prog.cc", "/elsewhere/prog.cc"},
  };
  // Two slots for each case, the first for the current value and the second for the default: five
  // cases take ten. Static storage is needed because the flags outlive the test, whereas the names
  // in the local table are string literals and last anyway.
  static int32_t storage[2 * sizeof(kCases) / sizeof(kCases[0])];
  int32_t* next = storage;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    FlagRegisterer(c.name, "int32", "", c.file, next, next + 1);
    next += 2;
    EXPECT_EQ(Info(c.name).filename, c.recorded);
  }
}

TEST(FlagsDeathTest, DefinedTwiceReportsBothFilesEarlierFirst) {
  // The failed registrations happen in child processes, so the registry of this process keeps its
  // single test_int32. A different file gives the message naming both files, while the same file
  // twice gives the one about linking. The patterns are anchored at both ends, so extra output
  // would fail them.
  static int32_t current = 0, dflt = 0;
  EXPECT_EXIT(FlagRegisterer("test_int32", "int32", "", "other/place.cc",
                             &current, &dflt),
              testing::ExitedWithCode(1),
              "^ERROR: flag 'test_int32' was defined more than once \\(in "
              "files 'base/flags_test.cc' and 'other/place.cc'\\)\\.\n$");
  EXPECT_EXIT(FlagRegisterer("test_int32", "int32", "", "base/flags_test.cc",
                             &current, &dflt),
              testing::ExitedWithCode(1),
              "^ERROR: something wrong with flag 'test_int32' in file "
              "'base/flags_test.cc'\\.  One possibility: file "
              "'base/flags_test.cc' is being linked both statically and "
              "dynamically into this executable\\.\n$");
}

// Runs |command|; returns its exit status (or -1) with its standard output
// and standard error in |*out| and |*err|.
int RunProgram(const std::string& command, std::string* out,
               std::string* err) {
  // popen offers a single pipe, used here for standard output, so standard error goes through a
  // temporary file. The process id keeps parallel runs apart.
  const std::string err_path =
      testing::TempDir() + "flags_test_stderr_" + std::to_string(getpid());
  FILE* pipe = popen((command + " 2>" + err_path).c_str(), "r");
  if (pipe == nullptr) return -1;
  char buf[4096];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out->append(buf, n);
  // Waits for the program to end. The error file is read only after this, when the program has
  // finished writing to it.
  const int status = pclose(pipe);
  err->clear();
  if (FILE* f = fopen(err_path.c_str(), "r")) {
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) err->append(buf, n);
    fclose(f);
  }
  unlink(err_path.c_str());
  // A program killed by a signal also gives -1, so it cannot be mistaken for one that exited with
  // a status of its own.
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The last line of |text| (which ends in a newline), newline included. Other
// modules may log at load time before it.
std::string LastLine(const std::string& text) {
  if (text.empty()) return text;
  // The search starts at the character before the final newline, so that newline is not the one
  // found. For "a\nb\n", of size 4, it starts at index 2, finds the newline at index 1 and returns
  // "b\n".
  const size_t start = text.rfind('\n', text.size() - 2);
  return start == std::string::npos ? text : text.substr(start + 1);
}

// Needs a program of its own, because the clash happens while that program is loading and ends it
// with status 1.
TEST(FlagsProgramTest, ProgramDefiningALibraryFlagStopsAtLoad) {
  std::string out, err;
  EXPECT_EQ(RunProgram(SSTABLE_BINARY_DIR "testing/flags_duplicate_main",
                       &out, &err),
            1);
  EXPECT_EQ(out, "");
  // The library registers its flags when it is loaded, before the program's
  // own static initialisers run.
  EXPECT_EQ(LastLine(err),
            "ERROR: flag 'flagfile' was defined more than once (in files "
            "'base/flags.cc' and 'base/testdata/flags_duplicate_main.cc').\n");
}

TEST(FlagsProgramTest, FlagsRegisteredForAProgramNamingNoLibrarySymbol) {
  std::string out, err;
  EXPECT_EQ(RunProgram(SSTABLE_BINARY_DIR "testing/flags_no_symbol_main",
                       &out, &err),
            0)
      << err;
  // The number is the default of flag v, defined in base/logging.cc, as listed in the table of
  // definitions above.
  EXPECT_EQ(out, "v=-1\n");
}

// This test sees just the exit status and one line of output; the error text is attached to both
// checks to show what went wrong in the program.
TEST(FlagsProgramTest, LibraryKeepsItsOwnFlagsBesideAClashingLibrary) {
  std::string out, err;
  EXPECT_EQ(RunProgram(SSTABLE_BINARY_DIR "testing/flags_coexistence_main",
                       &out, &err),
            0)
      << err;
  EXPECT_EQ(out, "coexistence ok\n") << err;
}

// ---------------------------------------------------------------------------
// Setting modes

TEST_F(FlagsTest, SetFlagsValueSetsAndMarksModified) {
  std::string msg;
  // The message prints the stored value and not the text that was given, so "0x20" is reported as
  // 32.
  EXPECT_TRUE(Set("test_int32", "0x20", SET_FLAGS_VALUE, &msg));
  EXPECT_EQ(msg, "test_int32 set to 32\n");
  EXPECT_EQ(FLAGS_test_int32, 32);
  EXPECT_FALSE(Info("test_int32").is_default);
  EXPECT_EQ(Info("test_int32").default_value, "10");

  // Setting the default value back keeps the bit.
  msg.clear();
  EXPECT_TRUE(Set("test_int32", "10", SET_FLAGS_VALUE, &msg));
  EXPECT_FALSE(Info("test_int32").is_default);

  // Messages are appended, not replaced.
  msg = "earlier\n";
  EXPECT_TRUE(Set("test_string", "", SET_FLAGS_VALUE, &msg));
  EXPECT_EQ(msg, "earlier\ntest_string set to \n");
  EXPECT_EQ(FLAGS_test_string, "");
}

TEST_F(FlagsTest, IllegalValueLeavesTheFlagAndNamesTheType) {
  // Each text is refused for its own reason: no digits, an unknown bool word, hexadecimal after a
  // minus, a negative unsigned number, and overflow. String is absent because it accepts any text.
  const struct {
    const char* name;
    const char* text;
    const char* type;
  } kCases[] = {
      {"test_int32", "abc", "int32"},     {"test_bool", "maybe", "bool"},
      {"test_int64", "-0x10", "int64"},   {"test_uint64", "-1", "uint64"},
      {"test_double", "1e999", "double"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string before = Info(c.name).current_value;
    std::string msg;
    EXPECT_FALSE(Set(c.name, c.text, SET_FLAGS_VALUE, &msg));
    EXPECT_EQ(msg, std::string("ERROR: illegal value '") + c.text +
                       "' specified for " + c.type + " flag '" + c.name +
                       "'\n");
    EXPECT_EQ(Info(c.name).current_value, before);
    // A refused value must not count as a modification, or a later SET_FLAG_IF_DEFAULT would
    // wrongly skip the flag.
    EXPECT_TRUE(Info(c.name).is_default);
  }
}

TEST_F(FlagsTest, SetIfDefaultOnlyTouchesUnmodifiedFlags) {
  std::string msg;
  // A successful set in this mode marks the flag as modified, so the second call below finds it no
  // longer at its default.
  EXPECT_TRUE(Set("test_int32", "11", SET_FLAG_IF_DEFAULT, &msg));
  EXPECT_EQ(msg, "test_int32 set to 11\n");
  EXPECT_EQ(FLAGS_test_int32, 11);
  EXPECT_FALSE(Info("test_int32").is_default);

  msg = "earlier text";
  // Returns true although nothing is set, so success in this mode does not mean that the value was
  // taken. The message tells which value is in force: 11, not 12.
  EXPECT_TRUE(Set("test_int32", "12", SET_FLAG_IF_DEFAULT, &msg));
  EXPECT_EQ(msg, "test_int32 set to 11");  // replaced, no newline
  EXPECT_EQ(FLAGS_test_int32, 11);

  // A direct assignment counts as a modification too.
  FLAGS_test_string = "assigned";
  msg.clear();
  EXPECT_TRUE(Set("test_string", "ignored", SET_FLAG_IF_DEFAULT, &msg));
  EXPECT_EQ(msg, "test_string set to assigned");
  EXPECT_EQ(FLAGS_test_string, "assigned");
}

TEST_F(FlagsTest, SetFlagsDefaultChangesCurrentOnlyWhileUnmodified) {
  std::string msg;
  // While the flag is unmodified, the current value moves along with the default and the flag
  // still counts as being at its default.
  EXPECT_TRUE(Set("test_double", "2.25", SET_FLAGS_DEFAULT, &msg));
  EXPECT_EQ(msg, "test_double set to 2.25\n");
  CommandLineFlagInfo info = Info("test_double");
  EXPECT_EQ(info.default_value, "2.25");
  EXPECT_EQ(info.current_value, "2.25");
  EXPECT_TRUE(info.is_default);

  EXPECT_TRUE(Set("test_double", "3", SET_FLAGS_VALUE, &msg));
  msg.clear();
  // After an explicit set only the default changes. The message then reports the new default, 4,
  // while the current value stays 3.
  EXPECT_TRUE(Set("test_double", "4", SET_FLAGS_DEFAULT, &msg));
  EXPECT_EQ(msg, "test_double set to 4\n");
  info = Info("test_double");
  EXPECT_EQ(info.default_value, "4");
  EXPECT_EQ(info.current_value, "3");
  EXPECT_FALSE(info.is_default);

  msg.clear();
  EXPECT_FALSE(Set("test_double", "x", SET_FLAGS_DEFAULT, &msg));
  EXPECT_EQ(msg,
            "ERROR: illegal value 'x' specified for double flag "
            "'test_double'\n");
  EXPECT_EQ(Info("test_double").default_value, "4");
}

TEST(FlagsDeathTest, UnknownModeIsAnInternalFailure) {
  FlagSaver saver;
  // The cast forces a value that is not one of the modes. The setter must stop on it and not
  // return as though it had handled the flag.
  EXPECT_DEATH(Set("test_int32", "1", static_cast<FlagSettingMode>(3),
                   nullptr),
               "Assert failed: false. ");
}

TEST_F(FlagsTest, DirectAssignmentCountsAsModifiedForGood) {
  EXPECT_TRUE(Info("test_bool").is_default);
  FLAGS_test_bool = true;
  // A plain assignment runs no library code, so the change can only be noticed when the flag is
  // next looked at. This query is what records it: without it the variable would be back at false,
  // with no trace that it had ever differed.
  EXPECT_FALSE(Info("test_bool").is_default);
  FLAGS_test_bool = false;  // back to the default: still modified
  EXPECT_FALSE(Info("test_bool").is_default);

  // The same seen through GetAllFlags.
  for (uint64_t value : {8u, 7u}) {
    SCOPED_TRACE(value);
    // The first pass stores 8, which differs from the default 7 and is noticed by GetAllFlags. The
    // second stores 7 again, and the flag must still count as modified.
    FLAGS_test_uint64 = value;
    std::vector<CommandLineFlagInfo> all;
    GetAllFlags(&all);
    int found = 0;
    for (const CommandLineFlagInfo& info : all) {
      if (info.name != "test_uint64") continue;
      ++found;
      EXPECT_FALSE(info.is_default);
    }
    EXPECT_EQ(found, 1);
  }
}

TEST_F(FlagsTest, ConcurrentSettersAndReadersSeeWholeValues) {
  // Readers must only ever see values some setter wrote in full.
  const std::vector<std::string> kStrings = {"dflt", std::string(100, 'a'),
                                             std::string(3, 'b')};
  // The reader threads only ever set this to true, and it is checked after they are joined, so the
  // order in which they do so does not matter.
  std::atomic<bool> bad_value(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // The thread number is captured by value because the loop variable changes while the thread
    // runs. Adding it to i makes the two setters choose opposite values for the same i.
    threads.emplace_back([t, &kStrings] {
      std::string msg;
      for (int i = 0; i < 500; ++i) {
        msg.clear();
        Set("test_int32", (i + t) % 2 ? "1" : "2", SET_FLAGS_VALUE, &msg);
        // The index is 1 or 2, never 0: "dflt" is only the starting value. The two written strings
        // have lengths 100 and 3, so a reader that met a half-finished assignment would be likely
        // to see a text that is not in the list.
        Set("test_string", kStrings[1 + (i + t) % 2].c_str(), SET_FLAGS_VALUE,
            &msg);
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&kStrings, &bad_value] {
      for (int i = 0; i < 200; ++i) {
        std::string value;
        GetCommandLineOption("test_int32", &value);
        // "10" is the default, seen by a reader that runs before the first set.
        if (value != "10" && value != "1" && value != "2") bad_value = true;
        std::vector<CommandLineFlagInfo> all;
        GetAllFlags(&all);
        for (const CommandLineFlagInfo& info : all) {
          if (info.name != "test_string") continue;
          bool known = false;
          for (const std::string& s : kStrings) known |= info.current_value == s;
          if (!known) bad_value = true;
        }
      }
    });
  }
  // The threads use references to local variables and change flags, so they must end before the
  // results are read and before the fixture restores its snapshot.
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(bad_value);
  EXPECT_FALSE(Info("test_int32").is_default);
}

// ---------------------------------------------------------------------------
// Validators

bool PositiveInt32(const char*, int32_t value) { return value > 0; }
// Chosen to disagree with PositiveInt32, so that the outcome shows which of the two is installed:
// 3 passes only the first and -2 only this one.
bool EvenInt32(const char*, int32_t value) { return value % 2 == 0; }

// Keeps the name given to the latest ShortString call, so that a test can check what the library
// passes to a validator.
const char* validated_name = nullptr;
bool ShortString(const char* name, const std::string& value) {
  validated_name = name;
  return value.size() < 4;
}

TEST_F(FlagsTest, ValidatorRegistrationRules) {
  static int32_t not_a_flag = 0;
  // A flag is identified by the address of its variable, so an int32 that was never registered is
  // refused.
  EXPECT_FALSE(RegisterFlagValidator(&not_a_flag, &PositiveInt32));

  EXPECT_TRUE(RegisterFlagValidator(&FLAGS_test_int32, &PositiveInt32));
  EXPECT_TRUE(Info("test_int32").has_validator_fn);
  // Registering the function that is already installed counts as success and changes nothing.
  EXPECT_TRUE(RegisterFlagValidator(&FLAGS_test_int32, &PositiveInt32));
  // A second, different validator is refused and the first stays.
  EXPECT_FALSE(RegisterFlagValidator(&FLAGS_test_int32, &EvenInt32));
  std::string msg;
  EXPECT_TRUE(Set("test_int32", "3", SET_FLAGS_VALUE, &msg));
  // EvenInt32 would accept -2, so this refusal proves that the first validator is still in place.
  EXPECT_FALSE(Set("test_int32", "-2", SET_FLAGS_VALUE, &msg));
  EXPECT_EQ(FLAGS_test_int32, 3);

  // A null function removes it; then another may be set.
  EXPECT_TRUE(RegisterFlagValidator(&FLAGS_test_int32, nullptr));
  EXPECT_FALSE(Info("test_int32").has_validator_fn);
  EXPECT_TRUE(RegisterFlagValidator(&FLAGS_test_int32, &EvenInt32));
  EXPECT_FALSE(Set("test_int32", "5", SET_FLAGS_VALUE, &msg));

  // A validator of the wrong type for the flag's variable is refused.
  EXPECT_FALSE(RegisterFlagValidator(
      reinterpret_cast<const int32_t*>(&FLAGS_test_int64), &PositiveInt32));
}

TEST_F(FlagsTest, RejectedValueReportsTheParsedValue) {
  ASSERT_TRUE(RegisterFlagValidator(&FLAGS_test_int32, &PositiveInt32));
  std::string msg;
  // The text parses to 0, which fails the test for being greater than zero. The message therefore
  // quotes '0' and not the "-0" that was passed.
  EXPECT_FALSE(Set("test_int32", "-0", SET_FLAGS_VALUE, &msg));
  EXPECT_EQ(msg,
            "ERROR: failed validation of new value '0' for flag "
            "'test_int32'\n");
  EXPECT_EQ(FLAGS_test_int32, 10);
  EXPECT_TRUE(Info("test_int32").is_default);

  // Defaults are validated too.
  msg.clear();
  // The flag is still unmodified here, so an accepted default would have changed the current value
  // too. The validator has to run before either one is touched.
  EXPECT_FALSE(Set("test_int32", "-1", SET_FLAGS_DEFAULT, &msg));
  EXPECT_EQ(Info("test_int32").default_value, "10");

  // Strings reach the validator by reference, with the flag's name.
  ASSERT_TRUE(RegisterFlagValidator(&FLAGS_test_string, &ShortString));
  // Seven characters are too long for ShortString, which accepts fewer than four; "ok" below
  // passes.
  EXPECT_FALSE(Set("test_string", "toolong", SET_FLAGS_VALUE, &msg));
  EXPECT_STREQ(validated_name, "test_string");
  EXPECT_TRUE(Set("test_string", "ok", SET_FLAGS_VALUE, &msg));
  EXPECT_EQ(FLAGS_test_string, "ok");
}

// ---------------------------------------------------------------------------
// Snapshots

TEST(FlagSaverTest, RestoresValuesDefaultsBitsAndValidators) {
  std::string msg;
  {
    // The inner block ends the snapshot's life before the checks below. Inside it, state is
    // changed in different ways: by direct assignment, through the default, through the registry,
    // and by installing a validator.
    FlagSaver saver;
    FLAGS_test_int32 = 99;
    FLAGS_test_string = "inside";
    EXPECT_TRUE(Set("test_double", "8", SET_FLAGS_DEFAULT, &msg));
    EXPECT_TRUE(Set("test_bool", "yes", SET_FLAGS_VALUE, &msg));
    EXPECT_TRUE(RegisterFlagValidator(&FLAGS_test_int64,
                                      [](const char*, int64_t) {
                                        // Refuses every value, so if it outlived the snapshot no
                                        // later test could set this flag through the registry.
                                        return false;
                                      }));
  }
  EXPECT_EQ(FLAGS_test_int32, 10);
  EXPECT_EQ(FLAGS_test_string, "dflt");
  EXPECT_FALSE(FLAGS_test_bool);
  for (const char* name : {"test_int32", "test_string", "test_bool",
                           "test_double", "test_int64"}) {
    SCOPED_TRACE(name);
    CommandLineFlagInfo info = Info(name);
    EXPECT_TRUE(info.is_default);
    EXPECT_FALSE(info.has_validator_fn);
    // Comparing the two values of each flag covers them all in one loop; the checks after it make
    // sure that the default of test_double itself went back from 8 to 1.5.
    EXPECT_EQ(info.current_value, info.default_value);
  }
  EXPECT_EQ(Info("test_double").default_value, "1.5");
  EXPECT_EQ(FLAGS_test_double, 1.5);
}

TEST(FlagSaverTest, FlagsRegisteredLaterKeepTheirValues) {
  static int32_t late = 1, late_default = 1;
  {
    FlagSaver saver;
    // Registered after the snapshot was taken, so the snapshot holds nothing to restore for it and
    // the value 5 survives. The variables are static because the registration outlives the test.
    FlagRegisterer("registered_inside_saver", "int32", "", "late.cc", &late,
                   &late_default);
    late = 5;
  }
  EXPECT_EQ(late, 5);
}

// ---------------------------------------------------------------------------
// Queries and export

TEST_F(FlagsTest, QueriesByName) {
  std::string value = "untouched";
  // Both a null name and an unknown one simply return false, and neither writes to the output
  // string.
  EXPECT_FALSE(GetCommandLineOption(nullptr, &value));
  EXPECT_FALSE(GetCommandLineOption("no_such_flag", &value));
  EXPECT_EQ(value, "untouched");
  FLAGS_test_string = "now";
  EXPECT_TRUE(GetCommandLineOption("test_string", &value));
  EXPECT_EQ(value, "now");

  CommandLineFlagInfo info;
  EXPECT_FALSE(GetCommandLineFlagInfo(nullptr, &info));
  EXPECT_FALSE(GetCommandLineFlagInfo("no_such_flag", &info));
  EXPECT_EQ(GetCommandLineFlagInfoOrDie("test_int64").current_value, "-5");
}

// Prints to standard error and returns, so the captured text shows both the exit code and its
// place after the error message.
void RecordExitCode(int code) { fprintf(stderr, "exit code %d\n", code); }

TEST(FlagsDeathTest, QueryFailures) {
  // An unknown name ends the process through a normal exit with status 1, whereas a null output
  // pointer is a failed assert; hence the two different death macros.
  EXPECT_EXIT(GetCommandLineFlagInfoOrDie("no_such_flag"),
              testing::ExitedWithCode(1),
              "^FATAL ERROR: flag name 'no_such_flag' doesn't exist\n$");
  EXPECT_DEATH(GetCommandLineOption("test_int32", nullptr),
               "Assert failed: value. ");
  EXPECT_DEATH(GetCommandLineFlagInfo("test_int32", nullptr),
               "Assert failed: OUTPUT. ");
}

std::string last_assert;
// Returns, so execution continues after the failed assert. The text is kept for the test to
// search.
void KeepAssert(const std::string& text) { last_assert = text; }

TEST(FlagsAssertHandlerTest, FailedAssertsReturnSafelyWhenTheHandlerReturns) {
  // With a handler that returns, each function must cope with the failed condition itself: the
  // queries return false before touching the null output, and CopyFrom leaves its target at 4 and
  // does not read a string as an int32.
  logging::SetLogAssertHandler(&KeepAssert);
  EXPECT_FALSE(GetCommandLineOption("test_int32", nullptr));
  EXPECT_NE(last_assert.find("Assert failed: value. "), std::string::npos);
  EXPECT_FALSE(GetCommandLineFlagInfo("test_int32", nullptr));
  EXPECT_NE(last_assert.find("Assert failed: OUTPUT. "), std::string::npos);
  FlagValue a(new int32_t(4), "int32");
  FlagValue b(new std::string("x"), "string");
  a.CopyFrom(b);
  EXPECT_EQ(a.ToString(), "4");
  EXPECT_NE(last_assert.find("Assert failed: type_ == x.type_. "),
            std::string::npos);
  // The handler belongs to the whole process, so it is taken out again before other tests run,
  // among them ones that expect a failed assert to end the process.
  logging::SetLogAssertHandler(nullptr);
}

TEST_F(FlagsTest, GetAllFlagsSortsByFileThenName) {
  // Names in the opposite order of their files.
  static bool a_current = false, a_default = false;
  static bool z_current = false, z_default = false;
  // Sorting by name alone would put this flag last and the next one near the front, the reverse of
  // what sorting by file gives.
  FlagRegisterer("zz_in_first_file", "bool", "", "aaa/first.cc", &z_current,
                 &z_default);
  FlagRegisterer("aa_in_last_file", "bool", "", "zzz/last.cc", &a_current,
                 &a_default);

  std::vector<CommandLineFlagInfo> all;
  all.push_back(CommandLineFlagInfo());  // output is appended to
  all.back().name = "kept";
  GetAllFlags(&all);
  ASSERT_GE(all.size(), 15u);
  // The entry that was there is sorted in with the rest (empty file first).
  EXPECT_EQ(all.front().name, "kept");
  EXPECT_EQ(all.back().name, "aa_in_last_file");
  // Starts at the size, so the check after the loop also fails when the flag is not found at all.
  size_t first_file = all.size();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].name == "zz_in_first_file") first_file = i;
  }
  EXPECT_LT(first_file, all.size() - 1);
  for (size_t i = 1; i < all.size(); ++i) {
    const CommandLineFlagInfo& a = all[i - 1];
    const CommandLineFlagInfo& b = all[i];
    // The order is strict, so a flag listed twice fails as well as one that is out of place.
    EXPECT_TRUE(a.filename < b.filename ||
                (a.filename == b.filename && a.name < b.name))
        << a.filename << ":" << a.name << " before " << b.filename << ":"
        << b.name;
  }
  // base/flags.cc sorts before base/flags_test.cc, which lists by name.
  std::vector<std::string> in_order;
  for (const CommandLineFlagInfo& info : all) {
    if (info.filename == "base/flags.cc" ||
        info.filename == "base/flags_test.cc") {
      in_order.push_back(info.name);
    }
  }
  const std::vector<std::string> kExpected = {
      "flagfile",    "fromenv",     "tryfromenv",  "undefok",
      "test_bool",   "test_double", "test_int32",  "test_int64",
      "test_string", "test_uint64",
  };
  EXPECT_EQ(in_order, kExpected);
}

TEST_F(FlagsTest, FlagsIntoString) {
  // The entries are deliberately out of alphabetical order: the function keeps the order it is
  // given. It does not quote either, so the space in "x y" stands as it is.
  std::vector<CommandLineFlagInfo> two(2);
  two[0].name = "b";
  two[0].current_value = "x y";
  two[1].name = "a";
  two[1].current_value = "";
  EXPECT_EQ(TheseCommandlineFlagsIntoString(two), "--b=x y\n--a=\n");
  EXPECT_EQ(TheseCommandlineFlagsIntoString({}), "");

  FLAGS_test_string = "s p";
  const std::string all = CommandlineFlagsIntoString();
  const size_t flagfile = all.find("--flagfile=\n");
  const size_t test_int32 = all.find("--test_int32=10\n");
  const size_t test_string = all.find("--test_string=s p\n");
  ASSERT_NE(flagfile, std::string::npos);
  ASSERT_NE(test_int32, std::string::npos);
  ASSERT_NE(test_string, std::string::npos);
  // The full export follows the order of GetAllFlags, so a flag of base/flags.cc comes before
  // those of this file, and the latter are ordered by name.
  EXPECT_LT(flagfile, test_int32);
  EXPECT_LT(test_int32, test_string);
}

// ---------------------------------------------------------------------------
// Environment

class FromEnvTest : public testing::Test {
 protected:
  static constexpr const char* kVar = "SSTABLE_FLAGS_TEST_VAR";
  // The environment and the exit function are shared by the whole process, so both are put back
  // even when a test stops early.
  void TearDown() override {
    unsetenv(kVar);
    commandlineflags_exitfunc = &exit;
  }
};

TEST_F(FromEnvTest, ParsesTheNamedVariableOrReturnsTheDefault) {
  unsetenv(kVar);
  EXPECT_TRUE(BoolFromEnv(kVar, true));
  EXPECT_EQ(Int32FromEnv(kVar, -3), -3);
  EXPECT_EQ(Int64FromEnv(kVar, -4), -4);
  EXPECT_EQ(Uint64FromEnv(kVar, 5u), 5u);
  EXPECT_EQ(DoubleFromEnv(kVar, 0.5), 0.5);
  EXPECT_STREQ(StringFromEnv(kVar, "dflt"), "dflt");

  // The last argument asks setenv to overwrite; without it the later calls would leave the first
  // value in place. The text is read by the same rules as a flag's value, so "0x10" gives 16.
  setenv(kVar, "0x10", 1);
  EXPECT_EQ(Int32FromEnv(kVar, 0), 16);
  EXPECT_EQ(Int64FromEnv(kVar, 0), 16);
  EXPECT_EQ(Uint64FromEnv(kVar, 0), 16u);
  EXPECT_STREQ(StringFromEnv(kVar, "dflt"), "0x10");
  setenv(kVar, "no", 1);
  EXPECT_FALSE(BoolFromEnv(kVar, true));
  setenv(kVar, "0.1", 1);
  EXPECT_EQ(DoubleFromEnv(kVar, 0), 0.1);
  // A variable that is set but empty differs from one that is not set: the string reader returns
  // "" and not the default.
  setenv(kVar, "", 1);
  EXPECT_STREQ(StringFromEnv(kVar, "dflt"), "");
  // No prefix is added to the name.
  setenv("FLAGS_SSTABLE_FLAGS_TEST_VAR", "7", 1);
  unsetenv(kVar);
  EXPECT_EQ(Int32FromEnv(kVar, 1), 1);
  unsetenv("FLAGS_SSTABLE_FLAGS_TEST_VAR");
}

TEST_F(FromEnvTest, BadValueIsFatalAndReturnsTheDefaultIfExitReturns) {
  setenv(kVar, "12abc", 1);
  EXPECT_EXIT(Int32FromEnv(kVar, 0), testing::ExitedWithCode(1),
              "^ERROR: error parsing env variable 'SSTABLE_FLAGS_TEST_VAR' "
              "with value '12abc'\n$");

  // With an exit function that returns, each reader goes on and hands back the caller's default.
  // The defaults all differ, so a result cannot come from another call.
  commandlineflags_exitfunc = &RecordExitCode;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Int32FromEnv(kVar, 6), 6);
  EXPECT_EQ(Int64FromEnv(kVar, 7), 7);
  EXPECT_EQ(Uint64FromEnv(kVar, 8u), 8u);
  EXPECT_EQ(DoubleFromEnv(kVar, 9.5), 9.5);
  EXPECT_TRUE(BoolFromEnv(kVar, true));
  const std::string err = testing::internal::GetCapturedStderr();
  std::string expected;
  // One round for each of the five readers called above. StringFromEnv is not among them, since no
  // text is a bad value for it.
  for (int i = 0; i < 5; ++i) {
    expected +=
        "ERROR: error parsing env variable 'SSTABLE_FLAGS_TEST_VAR' with "
        "value '12abc'\nexit code 1\n";
  }
  EXPECT_EQ(err, expected);
}

// ---------------------------------------------------------------------------
// Program arguments and usage (one process-wide record: only the first call
// acts, so one test covers the sequence).

TEST(ProgramRecordTest, SetArgvRecordsTheFirstCallOnly) {
  // These are the answers before any arguments are recorded, so no earlier test in this process
  // may have called SetArgv.
  EXPECT_STREQ(GetArgv0(), "UNKNOWN");
  EXPECT_STREQ(GetArgv(), "");
  EXPECT_TRUE(GetArgvs().empty());
  EXPECT_EQ(GetArgvSum(), 0u);

  const char* argv[] = {"dir/sub/prog", "-x", "\xff"};
  SetArgv(3, argv);
  EXPECT_STREQ(GetArgv0(), "dir/sub/prog");
  EXPECT_STREQ(ProgramInvocationName(), "dir/sub/prog");
  EXPECT_STREQ(ProgramInvocationShortName(), "prog");
  EXPECT_STREQ(GetArgv(), "dir/sub/prog -x \xff");
  EXPECT_EQ(GetArgvs(), std::vector<std::string>({"dir/sub/prog", "-x",
                                                  "\xff"}));
  // Bytes add as signed chars: the 0xff byte counts -1.
  uint32_t sum = 0;
  // Adds up the joined text as far as its last space; these characters are plain ASCII and
  // positive whether or not char is signed. The remaining byte, 0xff, counts as -1, which gives
  // the "sum - 1" below.
  for (const char* c = "dir/sub/prog -x "; *c != '\0'; ++c) sum += *c;
  EXPECT_EQ(GetArgvSum(), sum - 1);

  const char* other[] = {"other"};
  SetArgv(1, other);
  EXPECT_STREQ(GetArgv0(), "dir/sub/prog");
  EXPECT_EQ(GetArgvs().size(), 3u);
}

TEST(ProgramRecordTest, UsageMessage) {
  // Holds only until the first SetUsageMessage call, so that call must not have been made earlier
  // in this process.
  EXPECT_STREQ(ProgramUsage(), "Warning: SetUsageMessage() never called");
  SetUsageMessage("usage: prog [flags]");
  EXPECT_STREQ(ProgramUsage(), "usage: prog [flags]");
  EXPECT_EXIT(SetUsageMessage("again"), testing::ExitedWithCode(1),
              "^ERROR: SetUsageMessage\\(\\) called twice\n$");

  commandlineflags_exitfunc = &RecordExitCode;
  testing::internal::CaptureStderr();
  // The exit function now returns, which shows that a refused second call leaves the first text in
  // place and does not replace it with "again".
  SetUsageMessage("again");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: SetUsageMessage() called twice\nexit code 1\n");
  commandlineflags_exitfunc = &exit;
  EXPECT_STREQ(ProgramUsage(), "usage: prog [flags]");
}

TEST(ProgramRecordDeathTest, NoArgumentsIsAnInternalFailure) {
  // This style starts the test program anew for the child process, so the child does not inherit
  // arguments recorded earlier by SetArgv, as a plain fork would.
  testing::FLAGS_gtest_death_test_style = "threadsafe";  // fresh record
  const char* argv[] = {"prog"};
  EXPECT_DEATH(SetArgv(0, argv), "Assert failed: argc > 0. ");
}

TEST(RegistryMarkTest, HasCommandLineParsedFollowsTheMark) {
  EXPECT_FALSE(HasCommandLineParsed());
  FlagRegistry* registry = FlagRegistry::GlobalRegistry();
  // The mark belongs to the global registry and this test takes no snapshot, so it is set back by
  // hand at the end.
  registry->SetCommandLineParsedMark(true);
  EXPECT_TRUE(HasCommandLineParsed());
  registry->SetCommandLineParsedMark(false);
}

}  // namespace
}  // namespace base
