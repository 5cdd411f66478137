// The programs' command line, built from one table of options: the
// programs' own rows (paths, the window, the accuracy report; see
// commandLineTable in command_line.cpp) and every row of the library's
// option table (kestrel/option_table.h) that the programs take. The parser
// and the usage text both read the table, so an option added to either
// table is parsed and listed without another line here.
#pragma once

#include <kestrel/stereo.h>

#include <functional>
#include <string>
#include <vector>

#include "apps/accuracy_report.h"

namespace kestrel::app {

constexpr const char* kDefaultLeftPath = "../marrow/test/stereo-pairs/tsukuba/imL.png";
constexpr const char* kDefaultRightPath = "../marrow/test/stereo-pairs/tsukuba/imR.png";
constexpr const char* kDefaultOutputPath = "tsukuba_res.bmp";

// The image path that names standard input.
constexpr const char* kStandardInputPath = "-";

struct ProgramOptions {
  std::string leftPath = kDefaultLeftPath;
  std::string rightPath = kDefaultRightPath;
  std::string outputPath = kDefaultOutputPath;
  bool showWindow = true;
  bool help = false;
  bool version = false;
  Options run;               // what kestrel::solve takes; the program sets run.solver
  AccuracyOptions accuracy;  // ground truth and the outputs beyond the depth image
};

// Where the usage text lists an option.
enum class UsageSection {
  Run,       // the pair, the output, how to run (no heading)
  Energy,    // the energy minimised
  Accuracy,  // the ground truth and the outputs beyond the depth image
  Program,   // --help, --version (no heading)
};

// One option of the command line.
struct CommandLineOption {
  std::string name;         // "--left"
  std::string shortName;    // "-h", or ""
  std::string valueName;    // "PATH" in "--left PATH"; "" for an option without a value
  std::string summary;      // what it does, for the usage text (wrapped there)
  std::string defaultText;  // "" when there is no default to name
  UsageSection section = UsageSection::Run;
  std::vector<Solver> programs;  // the programs (by their solver) that take it
  bool listed = true;            // false: accepted, but not in the usage text
  bool appliedFirst = false;     // a preset: applied before every other option given
  // Sets the value (the text after the option; "" for an option without a
  // value) into the options; throws std::invalid_argument with a one-line
  // reason when the text cannot be such a value.
  std::function<void(ProgramOptions&, const std::string&)> apply;
};

// Every option of the command line, in the order the usage lists them.
const std::vector<CommandLineOption>& commandLineTable();

// True when the program of this solver takes the option.
bool takesOption(const CommandLineOption& option, Solver solver);

// Parses argv[1 ..] for the program of options.run.solver; returns false
// (with a one-line reason that quotes the offending argument) on a bad one.
// A preset (--preset) is applied before the other options, wherever it
// stands, so that they refine it; an option given twice keeps its last value; "--" ends the options (the
// programs take no other arguments, so nothing may follow it). At most one
// of the two images may be "-".
bool parseCommandLine(int argc, const char* const* argv, ProgramOptions& options,
                      std::string& error);

// Usage text of a program with the given solver.
std::string usage(const char* name, Solver solver);

}  // namespace kestrel::app
