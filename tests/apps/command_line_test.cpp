// The command line is built from one table (the programs' rows and the
// library's option table): every option of it reaches the parser, the usage
// text of each program that takes it and the README's table of options.
#include "apps/command_line.h"

#include <gtest/gtest.h>
#include <kestrel/option_table.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kestrel::app {
namespace {

// Joins an option's name and its value name with one space, or gives the name alone when the
// option has no value name; a name "--x" with value name "V" gives "--x V". The usage check and
// the README check both look for options in this form.
std::string synopsisForm(const CommandLineOption& option) {
  return option.name + (option.valueName.empty() ? "" : " " + option.valueName);
}

// A program as these tests see it: the name it runs under, which also names its test cases, and
// the solver it is built around.
struct Program {
  const char* name;
  Solver solver;
};

class EachProgram : public ::testing::TestWithParam<Program> {};

TEST_P(EachProgram, UsageListsEveryOptionItTakesAndNoOther) {
  const std::string text = usage(GetParam().name, GetParam().solver);
  for (const CommandLineOption& option : commandLineTable()) {
    // An option must appear exactly when it is listed and the program's solver takes it, so an
    // unlisted option and one of the other solver must be absent from both places.
    const bool shown = option.listed && takesOption(option, GetParam().solver);
    // In the synopsis, and as a line of its own below it.
    const std::string inSynopsis = "[" + synopsisForm(option) + "]";
    // The newline and two spaces tie the match to the start of an option's line, and the trailing
    // space keeps "--x" from matching inside a line for a longer "--x-y".
    const std::string asLine = "\n  " + synopsisForm(option) + " ";
    EXPECT_EQ(text.find(inSynopsis) != std::string::npos, shown) << inSynopsis << "\n" << text;
    EXPECT_EQ(text.find(asLine) != std::string::npos, shown) << asLine << "\n" << text;
  }
}

TEST_P(EachProgram, ParsesEveryLibraryOptionItTakesIntoTheRunsOptions) {
  for (const OptionInfo& row : optionTable()) {
    // Rows that the command line does not carry have no name to parse, so they are skipped.
    if (row.commandLine == OptionOnCommandLine::Absent) continue;
    SCOPED_TRACE(row.name);
    // The table's second candidate value: a switch turned on, any other
    // option given its default as text.
    const std::string name = commandLineName(row);
    std::vector<std::string> words = {GetParam().name, name};
    if (row.kind != OptionKind::Switch) words.push_back(optionValueText(row, Options{}));
    // Counts without a default (the candidates): five of them.
    if (row.kind == OptionKind::Counts && words.back().empty()) words.back() = "2,3,4,5,6";
    // argv points into the strings of words, which must outlive the parse; words does not change
    // after this loop, so the pointers stay valid.
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    ProgramOptions options;
    options.run.solver = GetParam().solver;
    std::string error;
    const bool parsed =
        parseCommandLine(static_cast<int>(argv.size()), argv.data(), options, error);
    // An option of the other solver must be refused, with a message that begins with the option's
    // name and "belongs to".
    if (!appliesTo(row, GetParam().solver)) {
      EXPECT_FALSE(parsed);
      EXPECT_EQ(error.find("option '" + name + "' belongs to"), 0u) << error;
      continue;
    }
    ASSERT_TRUE(parsed) << error;
    Options expected;
    expected.solver = GetParam().solver;
    // Only the switch and the five counts differ from a default Options. Every other row was given
    // its own default as text, so expected keeps that value, and a Counts row with a default keeps
    // it too.
    if (row.kind == OptionKind::Switch) row.set(expected, true);
    if (words.back() == "2,3,4,5,6") row.set(expected, std::vector<int>{2, 3, 4, 5, 6});
    // Comparing the rows' texts rather than their values lets one comparison serve every kind of
    // option.
    EXPECT_EQ(optionValueText(row, options.run), optionValueText(row, expected));
  }
}

// A preset applies before the other options, wherever it stands: those
// given refine it.
TEST_P(EachProgram, APresetSetsItsOptionsFirstAndTheOthersRefineIt) {
  Options expected;
  expected.solver = GetParam().solver;
  applyPreset(Preset::Real, expected);
  expected.truncation = 5;
  expected.disparities = 32;
  // The preset stands first, in the middle in its "=" spelling, and last; each of the three lines
  // must give the same options.
  for (const std::vector<const char*>& args :
       {std::vector<const char*>{"p", "--preset", "real", "--truncation", "5", "--disparities", "32"},
        std::vector<const char*>{"p", "--truncation", "5", "--preset=real", "--disparities", "32"},
        std::vector<const char*>{"p", "--truncation", "5", "--disparities", "32", "--preset", "real"}}) {
    ProgramOptions options;
    options.run.solver = GetParam().solver;
    std::string error;
    ASSERT_TRUE(parseCommandLine(static_cast<int>(args.size()), args.data(), options, error))
        << error;
    // Every row is compared, so the preset may neither undo an option given on the line nor leave
    // another option off its preset value.
    for (const OptionInfo& row : optionTable()) {
      EXPECT_EQ(optionValueText(row, options.run), optionValueText(row, expected)) << row.name;
    }
  }
}

// Each case is named by its program, so a failure reads as, for example,
// EachProgram/UsageListsEveryOptionItTakesAndNoOther/gbp_stereo.
INSTANTIATE_TEST_SUITE_P(Programs, EachProgram,
                         ::testing::Values(Program{"kestrel_stereo", Solver::Hierarchical},
                                           Program{"gbp_stereo", Solver::Canonical}),
                         [](const auto& info) { return std::string(info.param.name); });

// The options of the README's table of options ("| `--name VALUE` | ...").
std::set<std::string> readmeOptions() {
  std::ifstream in(KESTREL_SOURCE_DIR "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  // The section runs from its "## Options" heading to the next second-level heading; when none
  // follows, end is npos and substr takes the rest of the text.
  const std::size_t start = readme.find("\n## Options\n");
  const std::size_t end = readme.find("\n## ", start + 1);
  std::set<std::string> names;
  if (start == std::string::npos) return names;
  const std::string section = readme.substr(start, end - start);
  // Captures the first cell of a table row when it is a back-quoted word starting with "--",
  // optionally followed by a space and a value name. A row holding "--" alone also matches.
  const std::regex row(R"(\n\| `(--[a-z-]*(?: [^`]+)?)` \|)");
  for (std::sregex_iterator it(section.begin(), section.end(), row), last; it != last; ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

TEST(Readme, TableOfOptionsListsEveryListedOptionAndNoOther) {
  const std::set<std::string> listed = readmeOptions();
  ASSERT_FALSE(listed.empty()) << "no table of options in README.md";
  // The README's row for "--", the end of the options, is expected beside the table's listed
  // options.
  std::set<std::string> expected = {"--"};
  for (const CommandLineOption& option : commandLineTable()) {
    if (option.listed) expected.insert(synopsisForm(option));
  }
  // Both directions are checked: every expected option has a row, and every row names an expected
  // option.
  for (const std::string& name : expected) {
    EXPECT_EQ(listed.count(name), 1u) << "README.md's table of options lacks `" << name << "`";
  }
  for (const std::string& name : listed) {
    EXPECT_EQ(expected.count(name), 1u) << "README.md lists `" << name << "`, no option";
  }
}

struct BadLine {
  const char* name;
  Solver solver;
  std::vector<const char*> args;
  std::string message;
};

class BadCommandLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadCommandLine, NamesTheProblemInOneLine) {
  // The first word stands in argv[0]'s place. Only the words after it vary from case to case.
  std::vector<const char*> argv = {"program"};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  ProgramOptions options;
  options.run.solver = GetParam().solver;
  std::string error;
  EXPECT_FALSE(parseCommandLine(static_cast<int>(argv.size()), argv.data(), options, error));
  EXPECT_EQ(error, GetParam().message);
}

// In the last case, "--solver" is refused as unknown, because each program is bound to its own
// solver and so takes no such option.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandLine,
    ::testing::Values(
        // The range is the library's check, with its message.
        BadLine{"DisparitiesOutOfRange",
                Solver::Hierarchical,
                {"--disparities", "300"},
                "disparities must be 2 to 256, not 300"},
        BadLine{"TruncationAgainstDisparities",
                Solver::Canonical,
                {"--truncation=8", "--disparities", "8"},
                "truncation must be 1 to 7 (disparities - 1), not 8"},
        BadLine{"ThreadsOutOfRange",
                Solver::Canonical,
                {"--threads", "-1"},
                "threads must be 0 (every core) or 1 to 1024, not -1"},
        BadLine{"CandidatesTooFew",
                Solver::Hierarchical,
                {"--candidates", "4,5"},
                "candidates must be 5 counts n0,...,n4 with 1 <= n0 <= n1 <= ... <= n4 <= 16 "
                "(disparities), not 4,5"},
        // The text is the kind's to read.
        BadLine{"WholeNumberExpected",
                Solver::Hierarchical,
                {"--disparities", "16.5"},
                "option '--disparities' takes a whole number, not '16.5'"},
        BadLine{"NumberExpected",
                Solver::Hierarchical,
                {"--smoothness-weight", "heavy"},
                "option '--smoothness-weight' takes a number, not 'heavy'"},
        BadLine{"CountsExpected",
                Solver::Hierarchical,
                {"--candidates", "4,x"},
                "option '--candidates' takes whole numbers separated by commas "
                "(n0,n1,n2,n3,n4), not '4,x'"},
        BadLine{"SwitchWithValue",
                Solver::Hierarchical,
                {"--reference=yes"},
                "option '--reference' takes no value ('--reference=yes')"},
        // The program's own solver.
        BadLine{"CandidatesOfTheOtherSolver",
                Solver::Canonical,
                {"--candidates", "4,4,4,4,4"},
                "option '--candidates' belongs to the hierarchical solver (kestrel_stereo)"},
        BadLine{"UnknownPreset",
                Solver::Hierarchical,
                {"--preset", "fast"},
                "option '--preset': preset must be 'none' or 'real', not 'fast'"},
        BadLine{"SolverIsTheProgramsOwn",
                Solver::Canonical,
                {"--solver", "hierarchical"},
                "unknown argument '--solver'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel::app
