#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/flags.h"
#include "base/flags_reporting.h"
#include "gtest/gtest.h"
#include "testing/sstable_test_util.h"

DEFINE_int32(x, 0, "an int32");
DEFINE_int32(foo, 0, "another int32");
DEFINE_bool(verbose, false, "a bool");
DEFINE_string(str, "", "a string");
DEFINE_string(bare, "", "");
DEFINE_string(mode, "", "true, false or a mode name");
DEFINE_int32(positive, 1, "must stay above zero");

DECLARE_string(flagfile);

namespace base {
namespace {

// Every parse names the program so; flag-file sections are matched against
// it (the first parse of the process records it).
const char kProgram[] = "/some/dir/parser_prog";

std::vector<int>& ExitCodes() {
  static std::vector<int> codes;
  return codes;
}
void RecordExit(int code) { ExitCodes().push_back(code); }

bool Positive(const char*, int32_t value) { return value > 0; }

// Counts the values offered to a flag.
int offered_values = 0;
bool CountOffers(const char*, int32_t) {
  ++offered_values;
  return true;
}

struct Parsed {
  uint32_t first_nonopt;
  std::vector<std::string> argv;  // as the caller sees it afterwards
  std::string out;
  std::string err;
  std::vector<int> exits;
};

Parsed Parse(const std::vector<std::string>& args, bool remove_flags = false,
             bool with_help = true) {
  std::vector<std::string> storage(1, kProgram);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : storage) pointers.push_back(&arg[0]);
  int argc = static_cast<int>(pointers.size());
  char** argv = pointers.data();

  Parsed parsed;
  ExitCodes().clear();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  parsed.first_nonopt =
      with_help ? ParseCommandLineFlags(&argc, &argv, remove_flags)
                : ParseCommandLineNonHelpFlags(&argc, &argv, remove_flags);
  parsed.err = testing::internal::GetCapturedStderr();
  parsed.out = testing::internal::GetCapturedStdout();
  for (int i = 0; i < argc; ++i) parsed.argv.push_back(argv[i]);
  parsed.exits = ExitCodes();
  return parsed;
}

void WriteFile(const std::string& path, const std::string& contents) {
  FILE* file = fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr) << path;
  fwrite(contents.data(), 1, contents.size(), file);
  fclose(file);
}

std::string ReadFile(const std::string& path) {
  std::string contents;
  if (FILE* file = fopen(path.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) {
      contents.append(buffer, n);
    }
    fclose(file);
  }
  return contents;
}

// Flags are restored after each test; fatal flag errors are recorded
// instead of ending the test process.
class ParserTest : public testing::Test {
 protected:
  void SetUp() override { commandlineflags_exitfunc = &RecordExit; }
  void TearDown() override {
    commandlineflags_exitfunc = &exit;
    for (const char* var : {"FLAGS_x", "FLAGS_foo", "FLAGS_fromenv"}) {
      unsetenv(var);
    }
  }

  FlagSaver saver_;
  sstable_test::TempDir dir_;
};

TEST_F(ParserTest, NonFlagArgumentsMoveBehindTheFlags) {
  const struct {
    std::vector<std::string> args;
    bool remove_flags;
    std::vector<std::string> argv;
    uint32_t first_nonopt;
    int32_t x;
  } kCases[] = {
      {{"a", "--x=1", "b", "--", "c", "d"}, false,
       {kProgram, "--x=1", "--", "c", "d", "a", "b"}, 3, 1},
      {{"a", "--x=1", "b", "--", "c", "d"}, true,
       {kProgram, "c", "d", "a", "b"}, 1, 1},
      // "-" is an argument; a flag without "=" takes the next one.
      {{"-", "--x", "5", "file"}, false, {kProgram, "--x", "5", "-", "file"},
       3, 5},
      {{"-", "--x", "5", "file"}, true, {kProgram, "-", "file"}, 1, 5},
      {{"b", "a"}, false, {kProgram, "b", "a"}, 1, 0},
      {{"--x=2", "-x=3"}, true, {kProgram}, 1, 3},  // later wins
      // After "--" nothing is a flag.
      {{"--", "--x=4"}, false, {kProgram, "--", "--x=4"}, 2, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args) +
                 (c.remove_flags ? " removing" : ""));
    FLAGS_x = 0;
    const Parsed parsed = Parse(c.args, c.remove_flags);
    EXPECT_EQ(parsed.argv, c.argv);
    EXPECT_EQ(parsed.first_nonopt, c.first_nonopt);
    EXPECT_EQ(FLAGS_x, c.x);
    EXPECT_EQ(parsed.err, "");
    EXPECT_TRUE(parsed.exits.empty());
  }
  EXPECT_TRUE(HasCommandLineParsed());
}

TEST_F(ParserTest, BoolForms) {
  const struct {
    const char* arg;
    bool before;
    bool after;
  } kCases[] = {
      {"-verbose", false, true},         {"--verbose", false, true},
      {"--noverbose", true, false},      {"--verbose=no", true, false},
      {"--noverbose=true", true, false}, {"--verbose=yes", false, true},
      {"-noverbose", true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.arg);
    FLAGS_verbose = c.before;
    const Parsed parsed = Parse({c.arg, "next"});
    EXPECT_EQ(FLAGS_verbose, c.after);
    // A bool flag never takes the next argument as its value.
    EXPECT_EQ(parsed.argv.back(), "next");
    EXPECT_EQ(parsed.err, "");
  }
}

TEST_F(ParserTest, ErrorsAreCollectedAndReportedOnceInNameOrder) {
  ASSERT_TRUE(RegisterFlagValidator(&FLAGS_positive, &Positive));
  const struct {
    std::vector<std::string> args;
    const char* err;
  } kCases[] = {
      {{"--nofoo"},
       "ERROR: boolean value (nofoo) specified for int32 command line flag\n"},
      {{"--nonesuch"}, "ERROR: unknown command line flag 'nonesuch'\n"},
      {{"-nosuch=1"}, "ERROR: unknown command line flag 'nosuch'\n"},
      {{"--str"},
       "ERROR: flag '--str' is missing its argument; flag description: a "
       "string\n"},
      {{"-bare"}, "ERROR: flag '-bare' is missing its argument\n"},
      {{"-x=abc"}, "ERROR: illegal value 'abc' specified for int32 flag 'x'\n"},
      {{"--x", "2147483648"},
       "ERROR: illegal value '2147483648' specified for int32 flag 'x'\n"},
      {{"--positive=0"},
       "ERROR: failed validation of new value '0' for flag 'positive'\n"},
      // Sorted by name, whatever the order of the arguments.
      {{"--zzz", "--x=q", "--aaa"},
       "ERROR: unknown command line flag 'aaa'\n"
       "ERROR: illegal value 'q' specified for int32 flag 'x'\n"
       "ERROR: unknown command line flag 'zzz'\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Parsed parsed = Parse(c.args);
    EXPECT_EQ(parsed.err, c.err);
    EXPECT_EQ(parsed.exits, std::vector<int>({1}));
    // Rejected values change nothing.
    EXPECT_EQ(FLAGS_x, 0);
    EXPECT_EQ(FLAGS_positive, 1);
  }
}

TEST_F(ParserTest, ValidatorRejectingTheCurrentValueIsReported) {
  FLAGS_positive = -3;  // set in code, never through the registry
  ASSERT_TRUE(RegisterFlagValidator(&FLAGS_positive, &Positive));
  Parsed parsed = Parse({});
  EXPECT_EQ(parsed.err,
            "ERROR: --positive must be set on the commandline (default value "
            "fails validation)\n");
  EXPECT_EQ(parsed.exits, std::vector<int>({1}));

  // A rejected setting keeps its own, more precise, message.
  parsed = Parse({"--positive=-1"});
  EXPECT_EQ(parsed.err,
            "ERROR: failed validation of new value '-1' for flag "
            "'positive'\n");
}

TEST_F(ParserTest, DashedValueForAStringFlagAboutBoolsWarnsAndSets) {
  Parsed parsed = Parse({"--mode", "-true"});
  EXPECT_EQ(parsed.err,
            "Did you really mean to set flag 'mode' to the value '-true'?\n");
  EXPECT_EQ(FLAGS_mode, "-true");
  EXPECT_TRUE(parsed.exits.empty());

  // Other string flags take a dashed value silently.
  parsed = Parse({"--str", "-v"});
  EXPECT_EQ(parsed.err, "");
  EXPECT_EQ(FLAGS_str, "-v");
}

TEST_F(ParserTest, UndefokForgivesUnknownNames) {
  const std::string flagfile = dir_.File("undefok.flags");
  WriteFile(flagfile, "--undefok=fromfile\n");
  const struct {
    std::vector<std::string> args;
    const char* err;
  } kCases[] = {
      {{"--undefok=gone,other", "--gone=3", "--x=1"}, ""},
      {{"--gone=3", "--undefok=gone"}, ""},  // anywhere on the line
      {{"--undefok=gone", "--nogone"}, ""},  // with the no prefix too
      {{"--flagfile=" + flagfile, "--fromfile"}, ""},
      {{"--undefok=gone", "--gone", "--other"},
       "ERROR: unknown command line flag 'other'\n"},
      // Only unknown names are forgiven, not bad values of known flags.
      {{"--undefok=x", "--x=bad"},
       "ERROR: illegal value 'bad' specified for int32 flag 'x'\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    FlagSaver saver;
    const Parsed parsed = Parse(c.args);
    EXPECT_EQ(parsed.err, c.err);
    EXPECT_EQ(parsed.exits.size(), std::string(c.err).empty() ? 0u : 1u);
  }

  // Bad list entries are fatal at once.
  Parsed parsed = Parse({"--undefok=a,,b"});
  EXPECT_EQ(parsed.err, "ERROR: empty flaglist entry\n");
  EXPECT_EQ(parsed.exits, std::vector<int>({1}));
  parsed = Parse({"--undefok=-a"});
  EXPECT_EQ(parsed.err, "ERROR: flag \"-a\" begins with '-'\n");
}

TEST_F(ParserTest, FlagFileSectionsSelectTheLinesOfThisProgram) {
  const struct {
    const char* contents;
    int32_t x;
    int32_t foo;
    const char* str;
  } kCases[] = {
      // Lines before any section apply; comments, blank lines and leading
      // white space are skipped; unknown names are ignored.
      {"# comment\n\n   --x=1\n-foo=2\n--unknown_here=3\n--nofoo\n", 1, 2, ""},
      // Another program's section is skipped up to one naming this one, by
      // its short or its full name.
      {"--x=1\nother_prog\n--x=2\nparser_prog\n--foo=3\n", 1, 3, ""},
      {"other_prog\n--x=2\n/some/dir/parser_prog\n--foo=3\n", 0, 3, ""},
      // One matching word among several, over consecutive section lines.
      {"a b\nc parser_prog d\n--x=4\nother\n--foo=5\n", 4, 0, ""},
      {"dir/parser_prog\n--x=6\n", 0, 0, ""},  // neither name
      // Lines keep trailing white space, a carriage return too.
      {"--str=a b \r\n", 0, 0, "a b \r"},
      {"--str\n--x\n", 0, 0, ""},  // flags without values are ignored here
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.contents);
    FlagSaver saver;
    const std::string path = dir_.File("sections.flags");
    WriteFile(path, c.contents);
    const Parsed parsed = Parse({"--flagfile=" + path});
    EXPECT_EQ(parsed.err, "");
    EXPECT_TRUE(parsed.exits.empty());
    EXPECT_EQ(FLAGS_x, c.x);
    EXPECT_EQ(FLAGS_foo, c.foo);
    EXPECT_EQ(FLAGS_str, c.str);
  }
}

TEST_F(ParserTest, FlagFilesAreReadWhereTheyAppear) {
  const std::string a = dir_.File("a.flags");
  const std::string b = dir_.File("b.flags");
  WriteFile(a, "--x=1\n--foo=1\n");
  WriteFile(b, "--flagfile=" + a + "\n--foo=2\n");

  Parse({"--flagfile=" + a, "--x=9"});
  EXPECT_EQ(FLAGS_x, 9);
  Parse({"--x=9", "--flagfile=" + a});
  EXPECT_EQ(FLAGS_x, 1);
  // Nested: a is read at its line inside b, so b's later line wins.
  Parse({"--flagfile=" + b});
  EXPECT_EQ(FLAGS_x, 1);
  EXPECT_EQ(FLAGS_foo, 2);
  // A list, and a flag file named in code before parsing.
  FLAGS_x = 0;
  Parse({"--flagfile=" + b + "," + a});
  EXPECT_EQ(FLAGS_foo, 1);
  FLAGS_x = 0;
  FLAGS_flagfile = a;
  Parse({});
  EXPECT_EQ(FLAGS_x, 1);
}

TEST_F(ParserTest, FlagFileErrorsNameTheFile) {
  const std::string self = dir_.File("self.flags");
  WriteFile(self, "--x=1\n--flagfile=" + self + "\n--foo=1\n");
  const std::string a = dir_.File("loop_a.flags");
  const std::string b = dir_.File("loop_b.flags");
  WriteFile(a, "--flagfile=" + b + "\n");
  // The same file under another spelling is still the same file.
  WriteFile(b, "--flagfile=" + dir_.path() + "/./loop_a.flags\n");
  const std::string missing = dir_.File("missing.flags");

  const struct {
    std::string path;
    std::string err;
  } kCases[] = {
      {self, "ERROR: flag file '" + self + "' includes itself\n"},
      {a, "ERROR: flag file '" + dir_.path() +
              "/./loop_a.flags' includes itself\n"},
      {missing, missing + ": No such file or directory\n"},
      {dir_.path(), dir_.path() + ": Is a directory\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    FlagSaver saver;
    const Parsed parsed = Parse({"--flagfile=" + c.path});
    EXPECT_EQ(parsed.err, c.err);
    EXPECT_EQ(parsed.exits, std::vector<int>({1}));
  }

  // Distinct files nested without end stop at a fixed depth.
  const int kChain = 40;
  for (int i = 0; i < kChain; ++i) {
    WriteFile(dir_.File("chain" + std::to_string(i)),
              "--x=" + std::to_string(i) + "\n--flagfile=" +
                  dir_.File("chain" + std::to_string(i + 1)) + "\n");
  }
  const Parsed parsed = Parse({"--flagfile=" + dir_.File("chain0")});
  EXPECT_EQ(parsed.err, "ERROR: flag file '" + dir_.File("chain32") +
                            "' is nested more than 32 flag files deep\n");
  EXPECT_EQ(parsed.exits, std::vector<int>({1}));
}

// A file read through ReadFromFlagsFile is itself one of the files being
// read: naming it again stops at once, as it does under --flagfile, before
// its lines are applied a second time.
TEST_F(ParserTest, FlagFileReadDirectlyThatIncludesItself) {
  const std::string self = dir_.File("self.flags");
  WriteFile(self, "--foo=1\n--flagfile=" + self + "\n");
  const std::string a = dir_.File("loop_a.flags");
  const std::string b = dir_.File("loop_b.flags");
  WriteFile(a, "--foo=1\n--flagfile=" + b + "\n");
  WriteFile(b, "--flagfile=" + dir_.path() + "/./loop_a.flags\n");

  const struct {
    std::string path;
    std::string err;
  } kCases[] = {
      {self, "ERROR: flag file '" + self + "' includes itself\n"},
      {a, "ERROR: flag file '" + dir_.path() + "/./loop_a.flags' includes itself\n"},
  };
  ASSERT_TRUE(RegisterFlagValidator(&FLAGS_foo, &CountOffers));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    offered_values = 0;
    ExitCodes().clear();
    testing::internal::CaptureStderr();
    ReadFromFlagsFile(c.path, nullptr, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(ExitCodes(), std::vector<int>({1}));
    // --foo=1 was applied once, by the outer reading only.
    EXPECT_EQ(offered_values, 1);
  }
  EXPECT_TRUE(RegisterFlagValidator(&FLAGS_foo, nullptr));
}

TEST_F(ParserTest, FromenvAndTryfromenv) {
  const struct {
    const char* flags_x;  // FLAGS_x, null for unset
    std::vector<std::string> args;
    int32_t x;
    const char* err;
  } kCases[] = {
      {"7", {"--fromenv=x"}, 7, ""},
      {"7", {"--tryfromenv=x"}, 7, ""},
      {nullptr, {"--fromenv=x"}, 0, "ERROR: FLAGS_x not found in environment\n"},
      {nullptr, {"--tryfromenv=x"}, 0, ""},
      {"0x10", {"--tryfromenv=x,foo"}, 16, ""},
      {"abc", {"--fromenv=x"}, 0,
       "ERROR: illegal value 'abc' specified for int32 flag 'x'\n"},
      {nullptr, {"--tryfromenv=nonesuch"}, 0,
       "ERROR: unknown command line flag 'nonesuch' (via --fromenv or "
       "--tryfromenv)\n"},
      // Arguments after the list override it.
      {"7", {"--fromenv=x", "--x=8"}, 8, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    FlagSaver saver;
    if (c.flags_x != nullptr) {
      setenv("FLAGS_x", c.flags_x, 1);
    } else {
      unsetenv("FLAGS_x");
    }
    const Parsed parsed = Parse(c.args);
    EXPECT_EQ(FLAGS_x, c.x);
    EXPECT_EQ(parsed.err, c.err);
    EXPECT_EQ(parsed.exits.size(), std::string(c.err).empty() ? 0u : 1u);
  }
}

TEST_F(ParserTest, EnvironmentListsNamingThemselvesStop) {
  const struct {
    const char* flags_fromenv;
    const char* err;
  } kCases[] = {
      {"fromenv", "ERROR: infinite recursion on environment flag 'fromenv'\n"},
      // Names itself among others: stopped by the nesting bound.
      {"fromenv,x",
       "ERROR: infinite recursion on environment flag 'fromenv,x'\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.flags_fromenv);
    FlagSaver saver;
    setenv("FLAGS_fromenv", c.flags_fromenv, 1);
    setenv("FLAGS_x", "3", 1);
    const Parsed parsed = Parse({"--fromenv=fromenv"});
    EXPECT_EQ(parsed.err, c.err);
    EXPECT_EQ(parsed.exits, std::vector<int>({1}));
  }
}

TEST_F(ParserTest, HelpComesBeforeErrorReports) {
  Parsed parsed = Parse({"--helpon=flags_parser_test", "--nonesuch"});
  EXPECT_EQ(parsed.out,
            "parser_prog: Warning: SetUsageMessage() never called\n"
            "\n  Flags from base/flags_parser_test.cc:\n"
            "    -bare () type: string default: \"\"\n"
            "    -foo (another int32) type: int32 default: 0\n"
            "    -mode (true, false or a mode name) type: string default: \"\"\n"
            "    -positive (must stay above zero) type: int32 default: 1\n"
            "    -str (a string) type: string default: \"\"\n"
            "    -verbose (a bool) type: bool default: false\n"
            "    -x (an int32) type: int32 default: 0\n");
  // Help exits with 0 first; had the exit function not returned, the error
  // report (and its 1) would never have come.
  EXPECT_EQ(parsed.exits, std::vector<int>({0, 1}));

  // Without help handling the flag is only set.
  parsed = Parse({"--help"}, false, /*with_help=*/false);
  EXPECT_EQ(parsed.out, "");
  EXPECT_TRUE(parsed.exits.empty());
  EXPECT_TRUE(FLAGS_help);
}

// Parses kProgram and |args| with nothing captured, for death tests.
void ParseUncaptured(std::vector<std::string> args) {
  args.insert(args.begin(), kProgram);
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(&arg[0]);
  int argc = static_cast<int>(pointers.size());
  char** argv = pointers.data();
  ParseCommandLineFlags(&argc, &argv, false);
}

TEST(ParserDeathTest, HelpWithAnUnknownFlagExitsWithZero) {
  EXPECT_EXIT(ParseUncaptured({"--version", "--nonesuch"}),
              testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ParseUncaptured({"--nonesuch"}), testing::ExitedWithCode(1),
              "ERROR: unknown command line flag 'nonesuch'");
}

// Allows reparsing, parses flags no one defined yet, registers them and
// parses the recorded arguments again; exits with 0 when every flag got its
// value.
void ReparseLateFlags() {
  AllowCommandLineReparsing();
  // Unknown names are no errors now (the real exit function would end the
  // process with 1).
  ParseUncaptured({"--late=5", "--x=3", "--nolate_bool"});
  static int32_t late = 0, late_default = 0;
  FlagRegisterer("late", "int32", "", "late.cc", &late, &late_default);
  static bool late_bool = true, late_bool_default = true;
  FlagRegisterer("late_bool", "bool", "", "late.cc", &late_bool,
                 &late_bool_default);
  FLAGS_x = 0;
  const uint32_t first_nonopt = ReparseCommandLineNonHelpFlags();
  const bool ok = late == 5 && !late_bool && FLAGS_x == 3 && first_nonopt == 4;
  exit(ok ? 0 : 2);
}

TEST(ParserDeathTest, ReparsingAfterAllowingIt) {
  // A fresh process: the argument record and the reparsing switch are
  // process-wide and one-way.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ReparseLateFlags(), testing::ExitedWithCode(0), "");
}

TEST_F(ParserTest, ReadFlagsFromStringIsAllOrNothing) {
  const std::string kGood = "--x=5\n--str=s\n";
  EXPECT_TRUE(ReadFlagsFromString(kGood, nullptr, false));
  EXPECT_EQ(FLAGS_x, 5);
  EXPECT_EQ(FLAGS_str, "s");

  const std::string kOneBad = "--x=6\n--foo=bad\n--str=t\n";
  for (bool fatal : {false, true}) {
    SCOPED_TRACE(fatal ? "fatal" : "not fatal");
    ExitCodes().clear();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ReadFlagsFromString(kOneBad, nullptr, fatal));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: illegal value 'bad' specified for int32 flag 'foo'\n");
    EXPECT_EQ(ExitCodes(), fatal ? std::vector<int>({1}) : std::vector<int>());
    // Even the lines that were accepted are undone.
    EXPECT_EQ(FLAGS_x, 5);
    EXPECT_EQ(FLAGS_str, "s");
    CommandLineFlagInfo info;
    ASSERT_TRUE(GetCommandLineFlagInfo("foo", &info));
    EXPECT_TRUE(info.is_default);
  }

  // Help flags set by the text take effect.
  ExitCodes().clear();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(ReadFlagsFromString("--version\n", nullptr, false));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ExitCodes(), std::vector<int>({0}));
}

TEST_F(ParserTest, AppendedFlagsReadBackRestoreTheValues) {
  const std::string path = dir_.File("saved.flags");
  const std::string other = dir_.File("other.flags");
  WriteFile(other, "--x=100\n");
  FLAGS_x = 42;
  FLAGS_str = "saved value";
  FLAGS_verbose = true;
  FLAGS_flagfile = other;  // must not be saved: it would be read back
  ASSERT_TRUE(AppendFlagsIntoFile(path, ProgramInvocationShortName()));

  const std::string saved = ReadFile(path);
  // The first line is a section naming this program.
  EXPECT_EQ(saved.substr(0, saved.find('\n')), ProgramInvocationShortName());
  EXPECT_EQ(saved.find("--flagfile="), std::string::npos);
  EXPECT_NE(saved.find("\n--x=42\n"), std::string::npos);
  EXPECT_NE(saved.find("\n--str=saved value\n"), std::string::npos);

  FLAGS_x = 1;
  FLAGS_str = "changed";
  FLAGS_verbose = false;
  EXPECT_TRUE(ReadFromFlagsFile(path, nullptr, true));
  EXPECT_EQ(FLAGS_x, 42);
  EXPECT_EQ(FLAGS_str, "saved value");
  EXPECT_TRUE(FLAGS_verbose);

  // Saved for another program: its section does not apply here.
  const std::string elsewhere = dir_.File("elsewhere.flags");
  ASSERT_TRUE(AppendFlagsIntoFile(elsewhere, "another_program"));
  FLAGS_x = 1;
  EXPECT_TRUE(ReadFromFlagsFile(elsewhere, nullptr, true));
  EXPECT_EQ(FLAGS_x, 1);

  // Appending adds to what is there; without a name there is no section.
  const std::string twice = dir_.File("twice.flags");
  ASSERT_TRUE(AppendFlagsIntoFile(twice, nullptr));
  const size_t once = ReadFile(twice).size();
  ASSERT_TRUE(AppendFlagsIntoFile(twice, nullptr));
  EXPECT_EQ(ReadFile(twice).size(), 2 * once);
  EXPECT_EQ(ReadFile(twice).compare(0, 2, "--"), 0);

  EXPECT_FALSE(AppendFlagsIntoFile(dir_.File("no/such/dir"), nullptr));
  ExitCodes().clear();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ReadFromFlagsFile(dir_.File("absent"), nullptr, false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            dir_.File("absent") + ": No such file or directory\n");
  EXPECT_EQ(ExitCodes(), std::vector<int>({1}));
}

TEST_F(ParserTest, SetCommandLineOptionReportsWhatItSet) {
  EXPECT_EQ(SetCommandLineOption("x", "0x20"), "x set to 32\n");
  EXPECT_EQ(FLAGS_x, 32);
  EXPECT_EQ(SetCommandLineOption("x", "bad"), "");
  EXPECT_EQ(SetCommandLineOption("nonesuch", "1"), "");
  EXPECT_EQ(SetCommandLineOption(nullptr, "1"), "");
  EXPECT_EQ(FLAGS_x, 32);

  // x is modified now: the if-default mode leaves it and says so.
  EXPECT_EQ(SetCommandLineOptionWithMode("x", "7", SET_FLAG_IF_DEFAULT),
            "x set to 32");
  EXPECT_EQ(SetCommandLineOptionWithMode("foo", "7", SET_FLAG_IF_DEFAULT),
            "foo set to 7\n");
  EXPECT_EQ(SetCommandLineOptionWithMode("str", "d", SET_FLAGS_DEFAULT),
            "str set to d\n");
  EXPECT_EQ(FLAGS_str, "d");

  // Setting flagfile reads the file at once.
  const std::string path = dir_.File("set.flags");
  WriteFile(path, "--x=4\n--verbose\n");
  EXPECT_EQ(SetCommandLineOption("flagfile", path.c_str()),
            "flagfile set to " + path + "\nx set to 4\nverbose set to true\n");
  EXPECT_EQ(FLAGS_x, 4);
  setenv("FLAGS_foo", "12", 1);
  EXPECT_EQ(SetCommandLineOption("tryfromenv", "foo,x"),
            "tryfromenv set to foo,x\nfoo set to 12\n");
  EXPECT_EQ(FLAGS_foo, 12);
}

TEST_F(ParserTest, EmptyArgumentVectorParsesNothing) {
  int argc = 0;
  char* none[] = {nullptr};
  char** argv = none;
  EXPECT_EQ(ParseCommandLineFlags(&argc, &argv, true), 0u);
  EXPECT_EQ(argc, 0);
  EXPECT_EQ(argv, none);
}

}  // namespace
}  // namespace base
