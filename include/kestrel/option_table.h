// Kestrel stereo: the options of kestrel::Options as a table, one row per
// option, for the front ends that offer them. The programs' command line
// (--name VALUE and its usage text), the keywords of the Python module
// (kestrel.solve, kestrel.estimate_bytes, kestrel.OPTIONS) and the Python
// batch runner's command line are all built from this table, and
// checkOptions() runs the rows' range checks; a front end has no list of its
// own to keep in step.
//
//   for (const kestrel::OptionInfo& option : kestrel::optionTable()) {
//     std::cout << option.name << " = " << kestrel::optionValueText(option, kestrel::Options{})
//               << "\n";
//   }
//
// To add an option, see the comment above the table in api/option_table.cpp.
#pragma once

#include <kestrel/export.h>
#include <kestrel/stereo.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace kestrel {

// How an option's value is written.
enum class OptionKind {
  Switch,   // on or off (bool); on the command line the bare --name turns it on
  Integer,  // a whole number (int)
  Real,     // a finite number (double)
  Choice,   // one of the names in OptionInfo::choices (an enum, as its name)
  Counts,   // whole numbers (std::vector<int>), written "4,7,10,13,16"
};

// A value of an option, as OptionInfo::get returns it and OptionInfo::set
// takes it: bool for Switch, int for Integer, double for Real, the name for
// Choice, the numbers for Counts.
using OptionValue = std::variant<bool, int, double, std::string, std::vector<int>>;

// Where a front end shows an option.
enum class OptionGroup {
  Run,     // how a solver runs (threads, the reference path): not the result
  Energy,  // the energy minimised, hence the result
};

// Which programs take an option on their command line.
enum class OptionOnCommandLine {
  Listed,  // --name, listed in the usage text
  Hidden,  // --name, accepted but not listed (for tests and benchmarks)
  Absent,  // the program fixes it (the solver: one program each)
};

// One option: one field of Options.
struct OptionInfo {
  std::string name;  // "smoothness_weight": the Python keyword; "--smoothness-weight" on the
                     // command line (commandLineName)
  OptionKind kind = OptionKind::Integer;
  std::vector<std::string> choices;  // Choice: the accepted names, the default's first
  std::string valueName;             // the value in a synopsis: "W" in "--smoothness-weight W"
  std::string summary;               // one line for a usage text, with the range: "the smoothness
                                     // times W, W > 0"
  std::string defaultText;  // the default as a usage text gives it, when the value alone does
                            // not say it ("" = optionValueText of Options{})
  std::string description;  // the whole description (the Python docstring)
  OptionGroup group = OptionGroup::Run;
  // The solvers it applies to; a program of another solver refuses it, the
  // library ignores it there.
  std::vector<Solver> solvers;
  OptionOnCommandLine commandLine = OptionOnCommandLine::Listed;
  // A preset: setting it sets other options (applyPreset). Front ends apply
  // it before every other option given with it, whatever its place, so that
  // the others refine it.
  bool appliedFirst = false;
  // The field's value.
  std::function<OptionValue(const Options&)> get;
  // Sets the field; throws std::invalid_argument for a value of another
  // alternative or, for a Choice, a name not among the choices. Ranges are
  // check's.
  std::function<void(Options&, const OptionValue&)> set;
  // Throws std::invalid_argument, with a one-line message naming the range
  // ("disparities must be 2 to 256, not 300"), when the field is out of
  // range in these options (a range may depend on other fields).
  std::function<void(const Options&)> check;
};

// Every option, in the order the front ends list them.
KESTREL_API const std::vector<OptionInfo>& optionTable();

// The option of that name (Python keyword, "threads"), or nullptr.
KESTREL_API const OptionInfo* findOption(const std::string& name);

// "--smoothness-weight" for smoothness_weight.
KESTREL_API std::string commandLineName(const OptionInfo& option);

// True when the option applies to the solver.
KESTREL_API bool appliesTo(const OptionInfo& option, Solver solver);

// The option's value in options as text: "16", "1", "0.5", "true",
// "hierarchical", "4,7,10,13,16" ("" for no counts).
KESTREL_API std::string optionValueText(const OptionInfo& option, const Options& options);

}  // namespace kestrel
