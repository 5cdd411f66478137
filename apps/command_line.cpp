/*
 * Builds one table of command-line options for both programs and uses it both to parse argv into
 * ProgramOptions and to write the usage text. The table holds the programs' own rows plus the rows
 * of the library's option table. Parsing first collects every option with its value without
 * applying any. It then applies the appliedFirst rows before the rest, checks the solver's options
 * together, and checks the accuracy options last. The table is built once into a function-local
 * static. The apply function of each library row holds a reference to its row of optionTable(), so
 * those rows must stay alive as long as the table.
 */
#include "apps/command_line.h"

#include <kestrel/option_table.h>

#include <climits>
#include <stdexcept>
#include <utility>

#include "apps/number_arguments.h"

namespace kestrel::app {
namespace {

// Every row of the programs' own is taken by both solvers; library rows take their solvers from
// the library's row.
const std::vector<Solver> kBothPrograms = {Solver::Hierarchical, Solver::Canonical};

// The value given to an option, as the field's setter wants it.
using Apply = std::function<void(ProgramOptions&, const std::string&)>;

CommandLineOption programOption(std::string name, std::string valueName, std::string summary,
                                std::string defaultText, UsageSection section, Apply apply) {
  CommandLineOption option;
  option.name = std::move(name);
  option.valueName = std::move(valueName);
  option.summary = std::move(summary);
  option.defaultText = std::move(defaultText);
  option.section = section;
  option.programs = kBothPrograms;
  option.apply = std::move(apply);
  return option;
}

// The text of a value given to a row of the library's table, parsed by the
// row's kind (a whole number, a finite number, a choice, whole numbers
// separated by commas) and set into options; ranges are checkOptions'.
void setFromText(const OptionInfo& row, const std::string& text, Options& options) {
  const std::string name = "option " + quoted(commandLineName(row));
  switch (row.kind) {
    // A switch is set to true whatever the text is.
    case OptionKind::Switch:
      row.set(options, true);
      return;
    case OptionKind::Integer: {
      int value = 0;
      // Only the range of int is checked here; the option's own range is left to checkOptions,
      // which runs once every option is applied.
      if (!parseWholeNumber(text, INT_MIN, INT_MAX, value)) {
        throw std::invalid_argument(name + " takes a whole number, not " + quoted(text));
      }
      row.set(options, value);
      return;
    }
    case OptionKind::Real: {
      double value = 0;
      if (!parseFiniteNumber(text, value)) {
        throw std::invalid_argument(name + " takes a number, not " + quoted(text));
      }
      row.set(options, value);
      return;
    }
    case OptionKind::Choice:
      // A choice row checks its text itself; its message gets the option's name in front.
      try {
        row.set(options, text);
      } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(name + ": " + e.what());
      }
      return;
    case OptionKind::Counts: {
      std::vector<int> counts;
      std::size_t start = 0;
      // Splits at each comma: "3,5,7" gives {3, 5, 7}. On the last piece comma is npos, and substr
      // clamps the huge length to the rest of the text. An empty piece, as in "3,,7", goes to
      // parseWholeNumber like any other piece.
      for (;;) {
        const std::size_t comma = text.find(',', start);
        int value = 0;
        if (!parseWholeNumber(text.substr(start, comma - start), INT_MIN, INT_MAX, value)) {
          throw std::invalid_argument(name + " takes whole numbers separated by commas (" +
                                      row.valueName + "), not " + quoted(text));
        }
        counts.push_back(value);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      row.set(options, counts);
      return;
    }
  }
}

// A row of the library's option table as an option of the command line.
CommandLineOption libraryOption(const OptionInfo& row) {
  CommandLineOption option;
  option.name = commandLineName(row);
  option.valueName = row.valueName;
  option.summary = row.summary;
  // A row without default text of its own shows the value that a default-constructed Options
  // holds. A switch has no such value to show, so it keeps row.defaultText.
  option.defaultText = row.defaultText.empty() && row.kind != OptionKind::Switch
                           ? optionValueText(row, Options{})
                           : row.defaultText;
  // Only energy rows get a section of their own; every other library row lands in Run.
  option.section = row.group == OptionGroup::Energy ? UsageSection::Energy : UsageSection::Run;
  option.programs = row.solvers;
  option.listed = row.commandLine == OptionOnCommandLine::Listed;
  option.appliedFirst = row.appliedFirst;
  // Captures the row by reference, so the row must live as long as the table, which lasts for the
  // program's life.
  option.apply = [&row](ProgramOptions& options, const std::string& text) {
    setFromText(row, text, options.run);
  };
  return option;
}

// A path (any non-empty text) into a field of the options.
Apply into(std::string ProgramOptions::*field) {
  return [field](ProgramOptions& options, const std::string& text) { options.*field = text; };
}
Apply intoAccuracy(std::string AccuracyOptions::*field) {
  return
      [field](ProgramOptions& options, const std::string& text) { options.accuracy.*field = text; };
}

// --gt-scale and --bad-threshold: their ranges and messages are the
// accuracy report's.
Apply accuracyNumber(const char* name) {
  // The one-line reason from parseAccuracyNumber becomes the exception, which parseCommandLine
  // turns into its error.
  return [name](ProgramOptions& options, const std::string& text) {
    std::string error;
    if (!parseAccuracyNumber(name, text, options.accuracy, error)) {
      throw std::invalid_argument(error);
    }
  };
}

// The table of the command line. The programs' own options are rows here;
// the options of kestrel::Options are the rows of the library's table
// (api/option_table.cpp, where a new solver option is added), taken in its
// order. A new option of the programs themselves is one programOption row:
// name, value name ("" for none), usage line, default, section, and how the
// value lands in ProgramOptions (throw std::invalid_argument with one line
// for a value out of range); then a line in the README's table of options,
// which a test checks.
std::vector<CommandLineOption> makeTable() {
  std::vector<CommandLineOption> table = {
      programOption("--left", "PATH", "left (reference) image; - reads it from standard input",
                    kDefaultLeftPath, UsageSection::Run, into(&ProgramOptions::leftPath)),
      programOption("--right", "PATH",
                    "right image; - reads it from standard input (one image at most)",
                    kDefaultRightPath, UsageSection::Run, into(&ProgramOptions::rightPath)),
      programOption("--output", "PATH",
                    "where to save the depth image; the extension picks the format. Formats "
                    "that hold the grey image exactly (.png, .bmp, .tif, .pgm) are accepted, "
                    ".jpg with a warning (lossy); others are refused",
                    kDefaultOutputPath, UsageSection::Run, into(&ProgramOptions::outputPath)),
      programOption("--no-window", "", "do not show the result; save it at once", "",
                    UsageSection::Run,
                    [](ProgramOptions& o, const std::string&) { o.showWindow = false; }),
      programOption("--ground-truth", "PATH",
                    "the true disparities of the left image: an 8-bit or 16-bit image or a "
                    "PFM file, 0 (PFM: also inf, nan) where unknown. Prints one more line at "
                    "the end: bad pixels: P% (BAD of EVALUATED), mean error: E, rms: R",
                    "", UsageSection::Accuracy, intoAccuracy(&AccuracyOptions::groundTruthPath)),
      programOption("--gt-scale", "S", "disparity = value / S, S > 0",
                    "floor(256 / N) for 8-bit files (16 at N = 16), 256 for 16-bit, 1 for PFM",
                    UsageSection::Accuracy, accuracyNumber("--gt-scale")),
      programOption("--mask", "PATH",
                    "evaluate only where this image holds its largest value (255, the "
                    "convention), if above 0",
                    "",
                    UsageSection::Accuracy, intoAccuracy(&AccuracyOptions::maskPath)),
      programOption("--bad-threshold", "X", "a pixel is bad when off by more than X pixels, X >= 0",
                    "1", UsageSection::Accuracy, accuracyNumber("--bad-threshold")),
      programOption("--error-output", "PATH",
                    "save the depth image with bad pixels in red and pixels not evaluated "
                    "dimmed (a picture; needs --ground-truth)",
                    "", UsageSection::Accuracy, intoAccuracy(&AccuracyOptions::errorOutputPath)),
      programOption("--disparity-output", "PATH",
                    "save the disparity map without loss: .png (16-bit, 256 x disparity) or "
                    ".pfm (float)",
                    "", UsageSection::Accuracy,
                    intoAccuracy(&AccuracyOptions::disparityOutputPath)),
      programOption("--color-output", "PATH",
                    "save the disparity map in colour (TURBO), with a colour bar labelled in "
                    "disparities. Pictures: .png, .bmp, .tif, .ppm, .webp or .jpg",
                    "", UsageSection::Accuracy, intoAccuracy(&AccuracyOptions::colorOutputPath)),
      programOption("--help", "", "show this text", "", UsageSection::Program,
                    [](ProgramOptions& o, const std::string&) { o.help = true; }),
      programOption("--version", "", "show the program's name and version", "",
                    UsageSection::Program,
                    [](ProgramOptions& o, const std::string&) { o.version = true; }),
  };
  // Index size() - 2 is --help, the second-to-last row; adding or moving a row after it must
  // change this index.
  table[table.size() - 2].shortName = "-h";
  // The library's rows after --output: each goes to its group's section.
  std::vector<CommandLineOption> library;
  for (const OptionInfo& row : optionTable()) {
    // Absent rows are left off the command line altogether; the rest keep the library table's
    // order.
    if (row.commandLine != OptionOnCommandLine::Absent) library.push_back(libraryOption(row));
  }
  // Inserted at index 3, after --left, --right and --output, so the library's options come before
  // --no-window in the table and in each section of the usage text.
  table.insert(table.begin() + 3, library.begin(), library.end());
  return table;
}

// Where the usage text wraps.
constexpr std::size_t kWidth = 79;
// The column where an option's text starts.
constexpr std::size_t kTextColumn = 17;

// Appends a word to out, on the line that out ends with or, past kWidth,
// on a new line indented by `indent` spaces.
void appendWord(std::string& out, const std::string& word, std::size_t indent) {
  const std::size_t newline = out.rfind('\n');
  const std::size_t lineStart = newline == std::string::npos ? 0 : newline + 1;
  // A line that ends in a space counts as empty, so a word placed after the indent or the column
  // padding gets no extra space.
  const bool lineEmpty = out.size() == lineStart || out.back() == ' ';
  // The test counts the separating space, so a word stays on the current line only if that line
  // stays within 79 characters. A word longer than that still goes whole onto its own line.
  if (!lineEmpty && out.size() - lineStart + 1 + word.size() > kWidth) {
    out += "\n" + std::string(indent, ' ');
  } else if (!lineEmpty) {
    out += ' ';
  }
  out += word;
}

// Appends the words of text to out as appendWord does.
void appendWrapped(std::string& out, const std::string& text, std::size_t indent) {
  std::size_t start = 0;
  // Splits on single spaces. An empty word from two spaces in a row leaves a single space, so runs
  // of spaces collapse into one.
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    appendWord(out, text.substr(start, end - start), indent);
    start = end + 1;
  }
}

std::string synopsisItem(const CommandLineOption& option) {
  return "[" + option.name + (option.valueName.empty() ? "" : " " + option.valueName) + "]";
}

// "  --name VALUE   what it does; default X", wrapped.
std::string optionLines(const CommandLineOption& option) {
  std::string line = "  " + option.name + (option.valueName.empty() ? "" : " " + option.valueName);
  // Pads the name to column 17: "  --left PATH" (13 characters) gets 4 spaces. A name too long to
  // leave two spaces before the column gets just two, and its text starts further right. The
  // padding ends in a space, so appendWord adds none before the first word.
  line += line.size() + 2 <= kTextColumn ? std::string(kTextColumn - line.size(), ' ') : "  ";
  appendWrapped(
      line, option.summary + (option.defaultText.empty() ? "" : "; default " + option.defaultText),
      kTextColumn);
  return line + "\n";
}

const char* heading(UsageSection section) {
  // Run and Program have no heading, so their lists follow a blank line only.
  switch (section) {
    case UsageSection::Energy:
      return "The energy (the defaults are the system's own; see the README for settings\n"
             "that work on real pairs):\n";
    case UsageSection::Accuracy:
      return "Accuracy and more outputs:\n";
    default:
      return "";
  }
}

// A linear search that matches the long name or, where one is set, the short name ("-h" for
// --help).
const CommandLineOption* findOption(const std::string& name) {
  for (const CommandLineOption& option : commandLineTable()) {
    if (option.name == name || (!option.shortName.empty() && option.shortName == name)) {
      return &option;
    }
  }
  return nullptr;
}

// "the hierarchical solver (kestrel_stereo)" for the solvers an option
// belongs to.
std::string programsText(const std::vector<Solver>& programs) {
  // Joins the solvers with " or ", in the order of the row's list.
  std::string text;
  for (Solver solver : programs) {
    text += std::string(text.empty() ? "" : " or ") +
            (solver == Solver::Hierarchical ? "the hierarchical solver (kestrel_stereo)"
                                            : "the canonical solver (gbp_stereo)");
  }
  return text;
}

}  // namespace

const std::vector<CommandLineOption>& commandLineTable() {
  // Built on the first call; C++ initialises a function-local static once, even with calls from
  // several threads.
  static const std::vector<CommandLineOption> table = makeTable();
  return table;
}

bool takesOption(const CommandLineOption& option, Solver solver) {
  for (Solver s : option.programs) {
    if (s == solver) return true;
  }
  return false;
}

bool parseCommandLine(int argc, const char* const* argv, ProgramOptions& options,
                      std::string& error) {
  // The options given, with their values, in order; applied once all are
  // read, the presets first.
  std::vector<std::pair<const CommandLineOption*, std::string>> given;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string whole = argv[i];
    // After "--" every argument is refused, a second "--" included: the programs take options
    // only.
    if (optionsEnded) {
      error = "unexpected argument " + quoted(whole) + " (the program takes options only)";
      return false;
    }
    if (whole == "--") {
      optionsEnded = true;
      continue;
    }
    // "--name=value" gives an option its value inline.
    std::string name = whole;
    std::string value;
    bool hasInlineValue = false;
    const std::size_t eq = whole.find('=');
    // Only arguments that start with "--" split at the first '='. "--left=a=b.png" gives the name
    // --left and the value "a=b.png", while "-h=x" is looked up whole and is unknown.
    if (whole.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = whole.substr(0, eq);
      value = whole.substr(eq + 1);
      hasInlineValue = true;
    }
    const CommandLineOption* option = findOption(name);
    if (option == nullptr) {
      error = "unknown argument " + quoted(whole);
      return false;
    }
    if (option->valueName.empty()) {
      if (hasInlineValue) {
        error = "option " + quoted(name) + " takes no value (" + quoted(whole) + ")";
        return false;
      }
    } else if (!hasInlineValue) {
      if (i + 1 >= argc) {
        error = "option " + quoted(name) + " needs a value";
        return false;
      }
      // The next argument is taken as the value even when it starts with "--", so "--left --right"
      // sets the left path to "--right".
      value = argv[++i];
    }
    // An empty value is refused whether it is given inline ("--left=") or as its own argument.
    if (!option->valueName.empty() && value.empty()) {
      error = "option " + quoted(name) + " needs a non-empty value";
      return false;
    }
    // Checked against the solver in options.run as it stands before any option is applied. A row
    // of the other program is an error, not something to skip.
    if (!takesOption(*option, options.run.solver)) {
      error = "option " + quoted(name) + " belongs to " + programsText(option->programs);
      return false;
    }
    given.emplace_back(option, value);
  }
  // Two passes, each keeping the order of the command line. The appliedFirst rows come first, so
  // options applied after them override what they set wherever they appear. Within a pass, the
  // last occurrence of an option wins.
  for (const bool presets : {true, false}) {
    for (const auto& [option, value] : given) {
      if (option->appliedFirst != presets) continue;
      try {
        option->apply(options, value);
      } catch (const std::invalid_argument& e) {
        error = e.what();
        return false;
      }
    }
  }
  // Both paths are compared only after every option is applied, so the last values given are the
  // ones checked.
  if (options.leftPath == kStandardInputPath && options.rightPath == kStandardInputPath) {
    error = "only one of the two images can be read from standard input ('-')";
    return false;
  }
  // The solver's options together: their ranges depend on each other.
  try {
    checkOptions(options.run);
  } catch (const std::invalid_argument& e) {
    error = e.what();
    return false;
  }
  // Reached only when the solver's options passed; the accuracy options are checked last.
  return checkAccuracyOptions(options.accuracy, error);
}

// Only listed rows that this solver takes are shown.
std::string usage(const char* name, Solver solver) {
  std::vector<const CommandLineOption*> shown;
  for (const CommandLineOption& option : commandLineTable()) {
    if (option.listed && takesOption(option, solver)) shown.push_back(&option);
  }
  std::string text = std::string("Usage: ") + name;
  // Wrapped synopsis lines start one column past "Usage: NAME", under the first item.
  const std::size_t indent = text.size() + 1;
  // The synopsis and then the option lists both go section by section in this fixed order, keeping
  // the table's order within each section.
  for (const UsageSection section :
       {UsageSection::Run, UsageSection::Energy, UsageSection::Accuracy, UsageSection::Program}) {
    for (const CommandLineOption* option : shown) {
      if (option->section == section) appendWord(text, synopsisItem(*option), indent);
    }
  }
  appendWord(text, "[--]", indent);
  text +=
      "\n\n"
      "Computes the disparity map of a rectified stereo pair (disparities 0 to N - 1,\n"
      "left pixel (r, c) matching right pixel (r, c - d)) and saves it as an 8-bit\n"
      "grey image, floor(256 / N) grey levels per disparity step (16 for N = 16).\n";
  for (const UsageSection section :
       {UsageSection::Run, UsageSection::Energy, UsageSection::Accuracy, UsageSection::Program}) {
    text += std::string("\n") + heading(section);
    for (const CommandLineOption* option : shown) {
      if (option->section == section) text += optionLines(*option);
    }
  }
  text +=
      "  --             end of the options\n"
      "\n"
      "An option given more than once keeps its last value. Options take their\n"
      "value as the next argument or after '=' (--left=PATH).\n"
      "\n"
      "Images are read as stored: an orientation tag (EXIF) is not applied. The\n"
      "output may not be either input. It is checked before the solver starts (the\n"
      "format, the folder, the permission to write) and replaced in one step: an\n"
      "existing file keeps its permissions, a symbolic link keeps pointing to it.\n"
      "\n"
      "Without --no-window the result is shown in a window until a key is pressed,\n"
      "then saved; where no window can be shown, it is saved at once.\n"
      "\n"
      "Exit status: 0 on success, 1 when an input cannot be used, the solver fails or\n"
      "the output cannot be written, 2 on a bad command line (the output being one of\n"
      "the inputs included).\n";
  return text;
}

}  // namespace kestrel::app
