/*
 * Checks the help, XML, version and dump output by comparing it with text written out in full.
 * Static objects register a small set of flags and set the program name and usage before main
 * runs, so the tests share one registry with the flags of the linked library. The fixture swaps
 * the exit function for one that records its code, so HandleCommandLineHelpFlags returns and its
 * captured output can be examined. Listings of all flags are checked only at their start and end,
 * because the flags between belong to other sources.
 */
#include "base/flags_reporting.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/env.h"
#include "base/flags.h"
#include "base/library_version.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// A fixed set of flags in made-up files. The files sort after every real
// source file, so each listing of all flags ends with them; the program's
// short name makes two of them its main modules, in two directories.
const char kProgram[] = "/some/dir/flags_reporting_test";
// Holds "<", ">" and "&" on purpose: plain help must print them unchanged, while XML must turn the
// first into "&lt;" and the last into "&amp;".
const char kUsage[] = "usage: flags_reporting_test [flags] <file> & more";

// Each pair is a flag's current value and its default. Tests assign the current one directly, and
// the default stays as registered, so output that mixes up the two is noticed.
int32_t edge_value = 1, edge_default = 1;
std::string quoted_value("x<y & z>"), quoted_default(quoted_value);
int32_t wrapped_value = 7, wrapped_default = 7;
std::string empty_value, empty_default;
bool stripped_value = false, stripped_default = false;
bool unbreakable_value = false, unbreakable_default = false;
uint64_t main_count_value = 3, main_count_default = 3;
double main_ratio_value = 0.5, main_ratio_default = 0.5;

// Must stay below the variables it points to: objects in one source file are constructed in order,
// so the strings exist before their addresses are registered. The entries are in listing order, by
// file and then name, and the expected texts below follow the same order. A new entry changes all
// of those that cover its file.
const FlagRegisterer kFixture[] = {
    // "    -edge (...)" is exactly 80 columns: one too many for a line.
    FlagRegisterer("edge", "int32",
                   "sized so that the first line of this help is exactly "
                   "eighty columns.",
                   "zz_fixture/alpha.cc", &edge_value, &edge_default),
    FlagRegisterer("quoted", "string", "takes <tags> & ampersands; > stays",
                   "zz_fixture/alpha.cc", &quoted_value, &quoted_default),
    FlagRegisterer("wrapped", "int32",
                   "counts things; this description is long enough that "
                   "plain-text help must wrap it onto more lines than one, "
                   "and then some more words to go",
                   "zz_fixture/alpha.cc", &wrapped_value, &wrapped_default),
    FlagRegisterer("empty", "string", "", "zz_fixture/beta.cc", &empty_value,
                   &empty_default),
    FlagRegisterer("stripped", "bool", kStrippedFlagHelp, "zz_fixture/beta.cc",
                   &stripped_value, &stripped_default),
    FlagRegisterer("unbreakable", "bool",
                   "see https://example.com/an/address/that/is/far/too/long/"
                   "to/fit/on/any/one/line/of/help",
                   "zz_fixture/beta.cc", &unbreakable_value,
                   &unbreakable_default),
    FlagRegisterer("main_count", "uint64", "how many",
                   "zz_fixture/flags_reporting_test-main.cc",
                   &main_count_value, &main_count_default),
    FlagRegisterer("main_ratio", "double", "first line\nsecond line",
                   "zz_other/flags_reporting_test_main.cc", &main_ratio_value,
                   &main_ratio_default),
};

// Runs during static initialisation, so the short program name comes from kProgram and not from
// the path the test binary was started with. The main-module patterns, and so helpshort and
// helppackage, depend on that name.
struct ProgramSetUp {
  ProgramSetUp() {
    const char* argv[] = {kProgram};
    SetArgv(1, argv);
    SetUsageMessage(kUsage);
  }
} program_set_up;

// Plain-text help of the fixture flags, as every listing that includes them
// ends.
const char kFixtureHelp[] =
    "\n  Flags from zz_fixture/alpha.cc:\n"
    "    -edge (sized so that the first line of this help is exactly eighty\n"
    "      columns.) type: int32 default: 1\n"
    "    -quoted (takes <tags> & ampersands; > stays) type: string\n"
    "      default: \"x<y & z>\"\n"
    "    -wrapped (counts things; this description is long enough that plain-text\n"
    "      help must wrap it onto more lines than one, and then some more words to\n"
    "      go) type: int32 default: 7\n"
    "\n  Flags from zz_fixture/beta.cc:\n"
    "    -empty () type: string default: \"\"\n"
    "    -unbreakable (see\n"
    "      https://example.com/an/address/that/is/far/too/long/to/fit/on/any/one/line/of/help)\n"
    "      type: bool default: false\n";
// This file shares its directory with beta.cc, so a single blank line sets it off. A change of
// directory adds two more line breaks, as in the next constant.
const char kMainHelp[] =
    "\n  Flags from zz_fixture/flags_reporting_test-main.cc:\n"
    "    -main_count (how many) type: uint64 default: 3\n";
// The first two line breaks appear only when a file of another directory was listed before. The
// helpmatch case lists this file first and so spells its text out without them; the helppackage
// case prints a new usage line for the second directory and skips them with "+ 2". The line break
// inside the description is kept, and the text after it is indented like a wrapped line.
const char kOtherMainHelp[] =
    "\n\n"  // another directory
    "\n  Flags from zz_other/flags_reporting_test_main.cc:\n"
    "    -main_ratio (first line\n"
    "      second line) type: double default: 0.5\n";
// Basename of the program, a colon, then the usage text. "/some/dir/flags_reporting_test" and the
// bare "flags_reporting_test" must both give this line.
const char kUsageLine[] =
    "flags_reporting_test: usage: flags_reporting_test [flags] <file> & more\n";

// There is no element for the stripped flag. A ">" stays as it is, the empty flag keeps its empty
// elements, and main_ratio's line break is copied through, so that one element takes two lines.
const char kFixtureXML[] =
    "<flag><file>zz_fixture/alpha.cc</file><name>edge</name>"
    "<meaning>sized so that the first line of this help is exactly eighty "
    "columns.</meaning><default>1</default><current>1</current>"
    "<type>int32</type></flag>\n"
    "<flag><file>zz_fixture/alpha.cc</file><name>quoted</name>"
    "<meaning>takes &lt;tags> &amp; ampersands; > stays</meaning>"
    "<default>x&lt;y &amp; z></default><current>x&lt;y &amp; z></current>"
    "<type>string</type></flag>\n"
    "<flag><file>zz_fixture/alpha.cc</file><name>wrapped</name>"
    "<meaning>counts things; this description is long enough that plain-text "
    "help must wrap it onto more lines than one, and then some more words to "
    "go</meaning><default>7</default><current>7</current><type>int32</type>"
    "</flag>\n"
    "<flag><file>zz_fixture/beta.cc</file><name>empty</name><meaning></meaning>"
    "<default></default><current></current><type>string</type></flag>\n"
    "<flag><file>zz_fixture/beta.cc</file><name>unbreakable</name>"
    "<meaning>see https://example.com/an/address/that/is/far/too/long/to/fit/"
    "on/any/one/line/of/help</meaning><default>false</default>"
    "<current>false</current><type>bool</type></flag>\n"
    "<flag><file>zz_fixture/flags_reporting_test-main.cc</file>"
    "<name>main_count</name><meaning>how many</meaning><default>3</default>"
    "<current>3</current><type>uint64</type></flag>\n"
    "<flag><file>zz_other/flags_reporting_test_main.cc</file>"
    "<name>main_ratio</name><meaning>first line\nsecond line</meaning>"
    "<default>0.5</default><current>0.5</current><type>double</type></flag>\n";

// RecordExit is a plain function pointer with no room for a context argument, so the codes live in
// a static. It outlasts each test and has to be cleared before use.
std::vector<int>& ExitCodes() {
  static std::vector<int> codes;
  return codes;
}
// Unlike exit, this returns, so code after the exit call still runs. A second exit call would show
// up as a second entry in the list.
void RecordExit(int code) { ExitCodes().push_back(code); }

// The size test comes first because the sizes are unsigned: with a shorter text the subtraction
// would wrap to a huge position and compare would throw.
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Needs no size test: compare takes at most the characters present, so a shorter text simply
// compares unequal.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Gives an empty string when the file cannot be opened, so a caller cannot tell a missing file
// from an empty one. The dump test would then fail on its first comparison.
std::string ReadFile(const std::string& path) {
  std::string contents;
  FILE* file = fopen(path.c_str(), "r");
  if (file == NULL) return contents;
  char buffer[4096];
  size_t n;
  // fread gives 0 both at the end and on an error, so an error leaves the part read so far.
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) {
    contents.append(buffer, n);
  }
  fclose(file);
  return contents;
}

// Flags are restored and the exit function records instead of exiting.
// "target" is registered here rather than at start-up, so the death test
// below sees a program that never registered it.
class ReportingTest : public testing::Test {
 protected:
  // The environment entries stay registered after a test ends; TearDown puts back only the exit
  // function.
  void SetUp() override {
    ExitCodes().clear();
    commandlineflags_exitfunc = &RecordExit;
    SetBuildingEnv("target", "//zz:flags_reporting_test");
    SetBuildingEnv("build_host", "h1");
  }
  void TearDown() override { commandlineflags_exitfunc = &exit; }

  // Runs HandleCommandLineHelpFlags, returning standard output and leaving
  // standard error in err_.
  std::string Handle() {
    // Both streams are collected on each call, even if a test looks at one only, because gtest
    // allows a single active capture per stream.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    HandleCommandLineHelpFlags();
    err_ = testing::internal::GetCapturedStderr();
    return testing::internal::GetCapturedStdout();
  }

  // Built before SetUp and destroyed after TearDown, so it covers whatever flag values a test body
  // changes.
  FlagSaver saver_;
  std::string err_;
};

TEST_F(ReportingTest, UsageWithFlagsRestrictedToTheFixture) {
  testing::internal::CaptureStdout();
  // "zz_" occurs in both made-up directories, so one call covers all fixture files, including the
  // change of directory.
  ShowUsageWithFlagsRestrict(kProgram, "zz_");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string(kUsageLine) + kFixtureHelp + kMainHelp +
                kOtherMainHelp);

  // A current value differing from the default is what help shows.
  quoted_value = "now";
  // The shorter string also moves a line break. With "now" the -quoted entry takes 76 columns and
  // fits on one line; with "x<y & z>" it would take 81, so there "default:" goes to the next line.
  wrapped_value = 8;
  testing::internal::CaptureStdout();
  ShowUsageWithFlagsRestrict("flags_reporting_test", "/alpha.");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string(kUsageLine) +
                "\n  Flags from zz_fixture/alpha.cc:\n"
                "    -edge (sized so that the first line of this help is "
                "exactly eighty\n"
                "      columns.) type: int32 default: 1\n"
                "    -quoted (takes <tags> & ampersands; > stays) type: string"
                " default: \"now\"\n"
                "    -wrapped (counts things; this description is long enough"
                " that plain-text\n"
                "      help must wrap it onto more lines than one, and then "
                "some more words to\n"
                "      go) type: int32 default: 8\n");

  testing::internal::CaptureStdout();
  std::vector<std::string> none;
  // Adds three patterns that match no file. The list must not stay empty, since an empty list
  // means every flag and not "No modules matched".
  AppendPrognameStrings(&none, "no_such_program");
  ShowUsageWithFlagsMatching(kProgram, none);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string(kUsageLine) + "\n  No modules matched: use -help\n");
}

TEST_F(ReportingTest, EveryHelpActionPrintsItsOutputAndExitsWithZero) {
  // Assumes that base/env.cc is the first file in listing order; a linked file with flags that
  // sorts before it would break these cases.
  const std::string all_start =
      std::string(kUsageLine) + "\n  Flags from base/env.cc:\n";
  const std::string fixture_end =
      std::string(kFixtureHelp) + kMainHelp + kOtherMainHelp;
  const struct {
    const char* flag;
    const char* value;
    std::string out_prefix;  // the whole output when out_suffix is empty
    std::string out_suffix;
    std::string err;
  } kCases[] = {
      {"helpshort", "true", std::string(kUsageLine) + kMainHelp + kOtherMainHelp,
       "", ""},
      {"help", "true", all_start, fixture_end, ""},
      {"helpfull", "true", all_start, fixture_end, ""},
      {"helpon", "beta",
       std::string(kUsageLine) +
           "\n  Flags from zz_fixture/beta.cc:\n"
           "    -empty () type: string default: \"\"\n"
           "    -unbreakable (see\n"
           "      https://example.com/an/address/that/is/far/too/long/to/fit/"
           "on/any/one/line/of/help)\n"
           "      type: bool default: false\n",
       "", ""},
      {"helpon", "eta",  // a whole file name, unlike helpmatch
       std::string(kUsageLine) + "\n  No modules matched: use -help\n", "", ""},
      {"helpmatch", "other/",
       std::string(kUsageLine) +
           "\n  Flags from zz_other/flags_reporting_test_main.cc:\n"
           "    -main_ratio (first line\n"
           "      second line) type: double default: 0.5\n",
       "", ""},
      // Both directories holding a main module are shown, with a warning.
      {"helppackage", "true",
       std::string(kUsageLine) + kFixtureHelp + kMainHelp + kUsageLine +
           (kOtherMainHelp + 2),
       "", "WARNING: Multiple packages contain a file=flags_reporting_test\n"},
      {"helpxml", "true",
       "<?xml version=\"1.0\"?>\n<AllFlags>\n"
       "<program>flags_reporting_test</program>\n"
       "<usage>usage: flags_reporting_test [flags] &lt;file> &amp; more</usage>\n"
       "<flag><file>base/env.cc</file><name>is_unit_test</name><meaning>"
       "</meaning><default>false</default><current>false</current>"
       "<type>bool</type></flag>\n",
       std::string(kFixtureXML) + "</AllFlags>\n", ""},
      // The library is built as this test is, so its build line follows
      // this test's NDEBUG.
      {"version", "true",
       std::string("libsstable ") + LibraryVersion() + "\n" +
           "build_host : h1\n"
           "target     : //zz:flags_reporting_test\n" +
#ifdef NDEBUG
           "Release build (NDEBUG #defined)\n"
#else
           "Debug build (NDEBUG not #defined)\n"
#endif
           "\n",
       "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.flag) + "=" + c.value);
    // Undoes this case's flag before the next one. Otherwise helpshort, set by the first case and
    // first in precedence, would decide the output of all later cases.
    FlagSaver saver;
    // SetUp clears the codes once per test, not once per case.
    ExitCodes().clear();
    // An empty result means that the option was not set, for instance because of a misspelt name;
    // going on would only test the case of no help flag.
    ASSERT_NE(SetCommandLineOption(c.flag, c.value), "");
    const std::string out = Handle();
    if (c.out_suffix.empty()) {
      EXPECT_EQ(out, c.out_prefix);
    } else {
      EXPECT_TRUE(StartsWith(out, c.out_prefix)) << out;
      EXPECT_TRUE(EndsWith(out, c.out_suffix)) << out;
    }
    EXPECT_EQ(err_, c.err);
    // Compares the whole list, so a missing exit call and a second one both fail.
    EXPECT_EQ(ExitCodes(), std::vector<int>({0}));
  }
}

// "First" refers to the fixed order in HandleCommandLineHelpFlags, not to the order of assignment:
// version is assigned before helpshort below, yet helpshort's text is expected.
TEST_F(ReportingTest, NoHelpFlagDoesNothingAndTheFirstSetFlagWins) {
  EXPECT_EQ(Handle(), "");
  EXPECT_EQ(err_, "");
  EXPECT_TRUE(ExitCodes().empty());

  // helpshort comes before everything else; only one action runs.
  SetCommandLineOption("version", "true");
  SetCommandLineOption("help", "true");
  SetCommandLineOption("helpshort", "true");
  EXPECT_EQ(Handle(), std::string(kUsageLine) + kMainHelp + kOtherMainHelp);
  EXPECT_EQ(ExitCodes(), std::vector<int>({0}));
}

TEST_F(ReportingTest, XMLListsEveryFlagButTheStrippedOne) {
  testing::internal::CaptureStdout();
  // The directory must be dropped before escaping, leaving "prog<&>", which becomes
  // "prog&lt;&amp;>".
  ShowXMLOfFlags("dir/prog<&>");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(StartsWith(out,
                         "<?xml version=\"1.0\"?>\n<AllFlags>\n"
                         "<program>prog&lt;&amp;></program>\n"))
      << out;
  EXPECT_TRUE(EndsWith(out, std::string(kFixtureXML) + "</AllFlags>\n"))
      << out;
  // The count comes from the registry, so new library flags need no change here. The four header
  // lines are the XML declaration, the opening tag, the program and the usage. Another stripped
  // flag, or another line break in a description or value, would upset the sum.
  std::vector<CommandLineFlagInfo> flags;
  GetAllFlags(&flags);
  size_t lines = 0;
  for (char c : out) lines += c == '\n';
  // Header lines, one line per flag but the stripped one (whose line break
  // in main_ratio's meaning adds one), the closing tag.
  EXPECT_EQ(lines, 4 + (flags.size() - 1) + 1 + 1);
  // Searches the whole output, so no other flag may use this word in its name, file, description
  // or value.
  EXPECT_EQ(out.find("stripped"), std::string::npos);
}

TEST_F(ReportingTest, FlagDumpIsAFlagFileOfEveryFlag) {
  // The process id keeps test runs going on at the same time from sharing a file.
  const std::string path =
      testing::TempDir() + "flag_dump_" + std::to_string(getpid());
  // Makes the two values differ, so the dump must show "# default: x<y & z>" above "--quoted=now".
  quoted_value = "now";
  ASSERT_NE(SetCommandLineOption("flag_dump_file", path.c_str()), "");
  EXPECT_EQ(Handle(), "");
  EXPECT_EQ(err_, "");
  EXPECT_EQ(ExitCodes(), std::vector<int>({0}));
  // Cleared, so a later pass does not dump again.
  EXPECT_EQ(FLAGS_flag_dump_file, "");

  const std::string dump = ReadFile(path);
  // The contents are in memory, so the file can go before they are checked.
  unlink(path.c_str());
  // As wide as kLineLength; the two have to change together.
  const std::string separator(80, '#');
  EXPECT_TRUE(StartsWith(dump, "# binary://zz:flags_reporting_test\n\n" +
                                   separator + "\n# filename: base/env.cc\n"
                                   "\n# type: bool\n# default: false\n"
                                   "--is_unit_test=false\n"))
      << dump;
  // Unlike help and XML, the dump includes the stripped flag. Comment lines wrap with their "# "
  // counted: the first line for "wrapped" is 79 columns, and adding " it" would make 82. An empty
  // description gives no comment line, and an empty default leaves no space after the colon. The
  // text ends in a separator with no line break after it.
  const std::string fixture_dump =
      separator + "\n\n\n" + separator + "\n# filename: zz_fixture/alpha.cc\n"
      "\n# sized so that the first line of this help is exactly eighty columns.\n"
      "# type: int32\n# default: 1\n--edge=1\n"
      "\n# takes <tags> & ampersands; > stays\n"
      "# type: string\n# default: x<y & z>\n--quoted=now\n"
      "\n# counts things; this description is long enough that plain-text "
      "help must wrap\n"
      "# it onto more lines than one, and then some more words to go\n"
      "# type: int32\n# default: 7\n--wrapped=7\n" +
      separator + "\n\n\n" + separator + "\n# filename: zz_fixture/beta.cc\n"
      "\n# type: string\n# default:\n--empty=\n"
      "\n# \001\002\003\004 (unknown) \004\003\002\001\n"
      "# type: bool\n# default: false\n--stripped=false\n"
      "\n# see\n"
      "# https://example.com/an/address/that/is/far/too/long/to/fit/on/any/one/"
      "line/of/help\n"
      "# type: bool\n# default: false\n--unbreakable=false\n" +
      separator + "\n\n\n" + separator +
      "\n# filename: zz_fixture/flags_reporting_test-main.cc\n"
      "\n# how many\n# type: uint64\n# default: 3\n--main_count=3\n" +
      separator + "\n\n\n" + separator +
      "\n# filename: zz_other/flags_reporting_test_main.cc\n"
      "\n# first line\n# second line\n# type: double\n# default: 0.5\n"
      "--main_ratio=0.5\n" +
      separator;
  EXPECT_TRUE(EndsWith(dump, fixture_dump)) << dump;
  EXPECT_EQ(dump.find("--flagfile="), std::string::npos);
  // The dump lists its own flag with an empty value, so the flag has to be cleared before its line
  // is written. Loading the dump later then does not ask for another one.
  EXPECT_NE(dump.find("\n# default:\n--flag_dump_file=\n"), std::string::npos);

  // Every line is a comment, blank, or an assignment that reads back.
  size_t start = 0;
  while (start < dump.size()) {
    size_t end = dump.find('\n', start);
    // Reached on the last line, the separator without a line break. Setting end to the size makes
    // start pass it, which ends the loop.
    if (end == std::string::npos) end = dump.size();
    const std::string line = dump.substr(start, end - start);
    // Catches a description line that lost its "# " prefix, for example after a line break or a
    // wrap.
    EXPECT_TRUE(line.empty() || line[0] == '#' || StartsWith(line, "--"))
        << line;
    start = end + 1;
  }
}

TEST_F(ReportingTest, UnwritableDumpPathReportsAndExitsWithOne) {
  // A missing directory makes opening fail for any user, which a file without write permission
  // would not do for root.
  const std::string path = "/nonexistent_dir_for_flag_dump/dump";
  SetCommandLineOption("flag_dump_file", path.c_str());
  EXPECT_EQ(Handle(), "");
  // The message goes to standard error only; standard output must stay empty.
  EXPECT_EQ(err_, "can not write flag dump file: " + path + "\n");
  // Only the failure's exit: no success exit after it.
  EXPECT_EQ(ExitCodes(), std::vector<int>({1}));
}

// Uses TEST and not the fixture, whose SetUp would register "target". The suite name must keep its
// DeathTest ending: gtest runs such suites first, before any ReportingTest has registered the
// entry for the whole process.
TEST(ReportingDeathTest, DumpWithoutTargetIsAFatalCheck) {
  // A path that can be opened, so the death expected here cannot come from the branch for
  // unwritable paths.
  FLAGS_flag_dump_file = "/dev/null";
  // The statement runs in a child process, and the pattern is matched against the child's standard
  // error. Parentheses and dots are escaped because it is a regular expression.
  EXPECT_DEATH(DumpFlagsToFile(),
               "Check failed: base::GetBuildingEnv\\(\"target\", &target\\)\\. ");
  // No FlagSaver is at work here. Left set, the flag would make the later test without help flags
  // perform a dump.
  FLAGS_flag_dump_file = "";
}

TEST(ReportingPathsTest, BasenameDirnameAndModuleMatching) {
  EXPECT_EQ(Basename("a/b/c.cc"), "c.cc");
  EXPECT_EQ(Basename("c.cc"), "c.cc");
  EXPECT_EQ(Dirname("a/b/c.cc"), "a/b");
  EXPECT_EQ(Dirname("c.cc"), "");

  std::vector<std::string> main_module;
  AppendPrognameStrings(&main_module, "prog");
  // With "/prog." as pattern, "prog.cc" matches as a prefix once the "/" is dropped.
  // "dir/prog2.cc" fails because "2" stands where the dot must be, "dir/myprog.cc" because "prog"
  // does not follow a "/", and "dir/prog/x.cc" because a "/" follows the name.
  const struct {
    const char* file;
    bool matches;
  } kCases[] = {
      {"dir/prog.cc", true},      {"a/b/prog-main.cc", true},
      {"prog_main.cpp", true},    {"prog.cc", true},  // no directory
      {"dir/prog2.cc", false},    {"dir/myprog.cc", false},
      {"dir/prog/x.cc", false},   {"progx.cc", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FileMatchesSubstring(c.file, main_module), c.matches) << c.file;
  }
  // Here an empty list matches nothing, while ShowUsageWithFlagsMatching takes it to mean every
  // flag; that function has to treat the empty list itself.
  EXPECT_FALSE(FileMatchesSubstring("any.cc", std::vector<std::string>()));
}

}  // namespace
}  // namespace base
