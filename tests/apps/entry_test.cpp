// End-to-end tests of the common program entry, run through a program that
// pairs it with a trivial solver (entry_test_program), plus the checks of the
// entry that are cheap to make on the real programs.
#include <pwd.h>
#include <unistd.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <kestrel/stereo.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tests/apps/program_runner.h"
#include "tests/support/test_support.h"

namespace kestrel::detail::testing {
namespace {

using ::kestrel::test_support::entriesOf;

// A row of a case table prints as its name, in failures and test listings.
template <typename Row, typename = decltype(std::declval<const Row&>().name)>
std::ostream& operator<<(std::ostream& os, const Row& row) {
  // Lets gtest print a case row by its name. The default template argument compiles only for types
  // with a name member, so other types keep gtest's usual printing.
  return os << row.name;
}

namespace fs = std::filesystem;

// Every EntryTest run starts this program, with the work folder as its working folder.
const std::string kEntryProgram = ENTRY_TEST_PROGRAM_PATH;
// The first line the entry test program writes on standard output, before its solver's line.
const std::string kBanner = "entry test program";
// Written on standard output after the banner when an input cannot be read. The real programs
// write the same text, as RealProgramEntry checks.
const std::string kMissingImages = "fail to load images!\n";
// Time-out for one run of the entry test program, whose solver is trivial.
constexpr double kRunTimeoutSeconds = 60.0;

// The pair every run reads unless a test says otherwise: 20 x 12 pixels of
// one colour each, blue 20 on the left and 10 on the right.
const cv::Size kPairSize(20, 12);
// The solver gets the right image first, so "first image blue 10" is right.png's blue and "second
// image blue 20" is left.png's.
const std::string kSolverLineForPair =
    "entry test solver: 20x12, first image blue 10, second image blue 20";

// A uniform 8-bit image with three channels. OpenCV orders them blue, green, red, so the first
// value is the blue that the solver's line reports.
cv::Mat colourImage(cv::Size size, int blue, int green, int red) {
  return cv::Mat(size, CV_8UC3, cv::Scalar(blue, green, red));
}

// What the entry test program's solver returns for an image of this size.
cv::Mat columnLabelDepth(cv::Size size) {
  // Column c holds 16 * (c % 16). Columns 0 to 15 give 0, 16, ..., 240, and column 17 gives 16
  // again, so a 20-pixel-wide image shows the full run once and then its first four values.
  cv::Mat depth(size, CV_8UC1);
  for (int r = 0; r < depth.rows; ++r)
    for (int c = 0; c < depth.cols; ++c) depth.at<uint8_t>(r, c) = static_cast<uint8_t>(16 * (c % 16));
  return depth;
}

bool sameImage(const cv::Mat& a, const cv::Mat& b) {
  // The images are equal only when type, size and every element match. Because && stops at the
  // first false test, mats of different sizes are never compared element by element.
  return a.type() == b.type() && a.size() == b.size() && cv::countNonZero(a != b) == 0;
}

std::string fileStart(const std::string& path, std::size_t bytes) {
  std::ifstream in(path, std::ios::binary);
  // Reads at most bytes bytes, then shrinks the string to what was read. A shorter file gives all
  // its bytes, and a missing file gives an empty string.
  std::string start(bytes, '\0');
  in.read(start.data(), static_cast<std::streamsize>(bytes));
  start.resize(static_cast<std::size_t>(in.gcount()));
  return start;
}

// A temporary root holding the working folder "work" of every run, so that
// the default inputs "../marrow/..." resolve inside the root. The work
// folder starts with the standard pair as left.png and right.png.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a root of its own, removed in TearDown, so no test sees another's files.
    root_ = makeTemporaryDirectory();
    work_ = root_ + "/work";
    // The work folder lies one level below the root, so "../" from the working folder leads into
    // the root.
    fs::create_directory(work_);
    // The left image is uniform blue 20 and the right image uniform blue 10, which
    // kSolverLineForPair relies on.
    writeImage("left.png", colourImage(kPairSize, 20, 40, 60));
    writeImage("right.png", colourImage(kPairSize, 10, 50, 90));
  }
  void TearDown() override { removeTree(root_); }

  std::string inWork(const std::string& name) const { return work_ + "/" + name; }
  void writeImage(const std::string& name, const cv::Mat& image) const {
    ASSERT_TRUE(cv::imwrite(inWork(name), image)) << name;
  }
  // The default environment gives DISPLAY an empty value, so a run without --no-window finds no
  // display unless a test passes an environment of its own.
  ProgramRun run(const std::vector<std::string>& args,
                 const std::vector<std::string>& environment = {"DISPLAY="}) const {
    ProgramRun result = runProgram(kEntryProgram, args, work_, environment, kRunTimeoutSeconds);
    // A run that times out fails the test here, but it is still returned for the caller's own
    // checks.
    EXPECT_FALSE(result.timedOut) << "stdout:\n" << result.out << "stderr:\n" << result.err;
    return result;
  }
  // The folder holds exactly these entries: nothing was written, no
  // temporary file was left behind.
  void expectWorkHoldsOnly(const std::set<std::string>& names) const {
    EXPECT_EQ(entriesOf(work_), names);
  }

  std::string root_;
  std::string work_;
};

// The entries SetUp creates. A run that must write nothing leaves exactly these.
const std::set<std::string> kPairOnly = {"left.png", "right.png"};

TEST_F(EntryTest, HelpPrintsUsageOnStdoutAndExitsZero) {
  const ProgramRun result = run({"--help"});
  EXPECT_EQ(result.exitStatus, 0);
  // rfind from position 0 only matches at the start, so this checks that standard output begins
  // with the usage line.
  EXPECT_EQ(result.out.rfind("Usage: entry_test_program", 0), 0u) << result.out;
  EXPECT_NE(result.out.find("--no-window"), std::string::npos);
  EXPECT_EQ(result.out.find(kBanner), std::string::npos) << "no banner before the usage";
  EXPECT_EQ(result.err, "");
  expectWorkHoldsOnly(kPairOnly);
}

// A command line the entry must refuse, with the message it must print for it.
struct BadCommandLine {
  const char* name;
  std::vector<std::string> args;
  std::string message;  // the first line of stderr, after "entry_test_program: "
};

class EntryBadCommandLine : public EntryTest,
                            public ::testing::WithParamInterface<BadCommandLine> {};

TEST_P(EntryBadCommandLine, NamesTheArgumentPrintsUsageOnStderrAndExitsTwoWithoutRunning) {
  const ProgramRun result = run(GetParam().args);
  // Exit status 2 marks a bad command line. A run that fails after it has started exits with 1
  // instead.
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.out, "") << "no banner, no solver";
  const std::vector<std::string> lines = splitLines(result.err);
  // The message comes first, then the usage text, whose length the test leaves open.
  ASSERT_GE(lines.size(), 2u) << result.err;
  EXPECT_EQ(lines[0], "entry_test_program: " + GetParam().message);
  EXPECT_EQ(lines[1].rfind("Usage: entry_test_program", 0), 0u) << result.err;
  expectWorkHoldsOnly(kPairOnly);
}

// The cases cover unknown words, options missing a value or refusing one, values of the wrong kind
// or out of range, a word after "--", and both images on standard input. Each must be refused
// before the banner.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryBadCommandLine,
    ::testing::Values(
        BadCommandLine{"UnknownOption", {"--bogus"}, "unknown argument '--bogus'"},
        BadCommandLine{"EmptyArgument", {"--no-window", ""}, "unknown argument ''"},
        BadCommandLine{"NamelessOptionWithValue", {"--=x"}, "unknown argument '--=x'"},
        BadCommandLine{"LeftWithoutValue", {"--left"}, "option '--left' needs a value"},
        BadCommandLine{"OutputWithoutValueAfterOthers",
                       {"--left", "left.png", "--output"},
                       "option '--output' needs a value"},
        BadCommandLine{"OutputWithEmptyValue",
                       {"--output=", "--no-window"},
                       "option '--output' needs a non-empty value"},
        BadCommandLine{"NoWindowWithValue",
                       {"--no-window=yes"},
                       "option '--no-window' takes no value ('--no-window=yes')"},
        BadCommandLine{"ThreadsNotANumber",
                       {"--threads", "two"},
                       "option '--threads' takes a whole number, not 'two'"},
        BadCommandLine{"UnknownCost",
                       {"--cost", "sad"},
                       "option '--cost': cost must be 'default', 'lab', 'intensity', 'census' "
                       "or 'ad-census', not 'sad'"},
        BadCommandLine{"UnknownBorder",
                       {"--border=wrap"},
                       "option '--border': border must be 'zero', 'clamp' or 'cap', not 'wrap'"},
        BadCommandLine{"CensusWindowWithoutHeight",
                       {"--census-window", "7"},
                       "census_window must be two whole numbers, width and height, not 7"},
        BadCommandLine{"CensusWindowEven",
                       {"--census-window", "6,7"},
                       "census window must have an odd width and height and 3 to 65 pixels "
                       "(at most 64 bits: 7x9, 5x13, ...), not 6x7"},
        BadCommandLine{"CensusLambdaNotANumber",
                       {"--census-lambda", "thirty"},
                       "option '--census-lambda' takes a number, not 'thirty'"},
        BadCommandLine{"ColourLambdaNegative",
                       {"--colour-lambda", "-1"},
                       "colour lambda must be positive and finite, not -1"},
        BadCommandLine{"EdgeWeightsWithValue",
                       {"--edge-weights=yes"},
                       "option '--edge-weights' takes no value ('--edge-weights=yes')"},
        BadCommandLine{"EdgeThresholdNotANumber",
                       {"--edge-threshold", "dark"},
                       "option '--edge-threshold' takes a whole number, not 'dark'"},
        BadCommandLine{"EdgeThresholdAbove255",
                       {"--edge-threshold=256"},
                       "edge threshold must be 0 to 255, not 256"},
        BadCommandLine{"EdgeFactorAboveOne",
                       {"--edge-weights", "--edge-factor", "2"},
                       "edge factor must be above 0 and at most 1, with W x factor above 0 in "
                       "single precision, not 2"},
        BadCommandLine{"KeepBestWithValue",
                       {"--keep-best=1"},
                       "option '--keep-best' takes no value ('--keep-best=1')"},
        BadCommandLine{"PositionalArgument", {"left.png"}, "unknown argument 'left.png'"},
        BadCommandLine{"ArgumentAfterTheEndOfOptions",
                       {"--no-window", "--", "left.png"},
                       "unexpected argument 'left.png' (the program takes options only)"},
        BadCommandLine{"BothImagesFromStandardInput",
                       {"--left", "-", "--right", "-"},
                       "only one of the two images can be read from standard input ('-')"}),
    [](const auto& info) { return std::string(info.param.name); });

// "--" ends the options; an option given twice keeps its last value.
TEST_F(EntryTest, DoubleDashEndsTheOptionsAndARepeatedOptionKeepsItsLastValue) {
  // The first --output and the first --left are overridden later. So first.bmp is never written
  // and left.png is read as the left image, which the solver's line and the folder's entries
  // confirm.
  const ProgramRun result =
      run({"--output", "first.bmp", "--left", "right.png", "--left=left.png", "--right",
           "right.png", "--output", "depth.bmp", "--no-window", "--"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const std::vector<std::string> lines = splitLines(result.out);
  // Three lines: the banner, the solver's line and the duration.
  ASSERT_EQ(lines.size(), 3u) << result.out;
  EXPECT_EQ(lines[1], kSolverLineForPair);
  EXPECT_TRUE(sameImage(cv::imread(inWork("depth.bmp"), cv::IMREAD_UNCHANGED),
                        columnLabelDepth(kPairSize)));
  expectWorkHoldsOnly({"left.png", "right.png", "depth.bmp"});
}

TEST_F(EntryTest, UsageSaysThatARepeatedOptionKeepsItsLastValue) {
  const ProgramRun result = run({"--help"});
  EXPECT_NE(result.out.find("more than once keeps its last value"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("end of the options"), std::string::npos) << result.out;
}

// --- The output may not be an input -------------------------------------

struct OutputIsAnInputCase {
  const char* name;
  std::string output;
  std::string input;  // the image it names
  std::function<void(const std::string& work)> make;
};

class EntryOutputIsAnInput : public EntryTest,
                             public ::testing::WithParamInterface<OutputIsAnInputCase> {};

TEST_P(EntryOutputIsAnInput, IsRefusedWithExitTwoBeforeAnyWorkAndTheInputIsKept) {
  const OutputIsAnInputCase& t = GetParam();
  t.make(work_);
  // 1 << 20 bytes (1 MiB) is far more than these small images hold, so the whole of each file is
  // kept for comparison.
  const std::string leftBytes = fileStart(inWork("left.png"), 1 << 20);
  const std::string rightBytes = fileStart(inWork("right.png"), 1 << 20);
  const ProgramRun result =
      run({"--left", "left.png", "--right", "right.png", "--output", t.output, "--no-window"});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.out, "") << "no banner, no solver";
  const std::vector<std::string> lines = splitLines(result.err);
  // One line and no usage text: this refusal concerns the files, not the spelling of the command
  // line.
  ASSERT_EQ(lines.size(), 1u) << result.err;
  EXPECT_EQ(lines[0], "entry_test_program: the output " + t.output + " is the " + t.input +
                          "; it would be overwritten");
  // Both inputs keep their bytes, so the refusal came before anything was written over either of
  // them.
  EXPECT_EQ(fileStart(inWork("left.png"), 1 << 20), leftBytes);
  EXPECT_EQ(fileStart(inWork("right.png"), 1 << 20), rightBytes);
}

// From the work folder, "../work/./right.png" names right.png. The hard link is a second name for
// left.png's file, and the symbolic link points to right.png, so each case gives an input under
// another name.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryOutputIsAnInput,
    ::testing::Values(
        OutputIsAnInputCase{"SameName", "left.png", "left image left.png",
                            [](const std::string&) {}},
        OutputIsAnInputCase{"OtherSpellingOfThePath", "../work/./right.png",
                            "right image right.png", [](const std::string&) {}},
        OutputIsAnInputCase{"HardLink", "also-left.png", "left image left.png",
                            [](const std::string& work) {
                              // Both names now share one file, so only a check on the file itself,
                              // not on its name, can see that they are the same.
                              fs::create_hard_link(work + "/left.png", work + "/also-left.png");
                            }},
        OutputIsAnInputCase{"SymbolicLink", "link.png", "right image right.png",
                            [](const std::string& work) {
                              // The relative target is resolved from the link's own folder, so the
                              // link names work/right.png.
                              fs::create_symlink("right.png", work + "/link.png");
                            }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Two outputs may not share a file -------------------------------------

struct OutputsOnOneFileCase {
  const char* name;
  std::vector<std::string> outputs;  // output options with their paths
  std::string message;               // after "entry_test_program: "
  std::function<void(const std::string& work)> make;
};

class EntryOutputsOnOneFile : public EntryTest,
                              public ::testing::WithParamInterface<OutputsOnOneFileCase> {};

TEST_P(EntryOutputsOnOneFile, AreRefusedWithExitTwoBeforeAnyWorkAndNothingIsWritten) {
  const OutputsOnOneFileCase& t = GetParam();
  t.make(work_);
  // The entries after make, so the hard-link case's a.png and b.png count as already present, and
  // no new entry may appear.
  const std::set<std::string> before = entriesOf(work_);
  std::vector<std::string> args = {"--left", "left.png", "--right", "right.png", "--no-window"};
  args.insert(args.end(), t.outputs.begin(), t.outputs.end());
  const ProgramRun result = run(args);
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.out, "") << "no banner, no solver";
  // Exactly one line, with no usage text.
  EXPECT_EQ(result.err, "entry_test_program: " + t.message + "\n");
  EXPECT_EQ(entriesOf(work_), before);
}

// The message names the two options in the program's own order: the second case names
// --disparity-output first, though --color-output comes first on its line. The link case points at
// depth.png before that file exists, so names must match without the target being present.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryOutputsOnOneFile,
    ::testing::Values(
        OutputsOnOneFileCase{
            "DepthImageAndDisparityMap", {"--output", "x.png", "--disparity-output", "x.png"},
            "--output x.png and --disparity-output x.png name the same file; each output needs "
            "a file of its own",
            [](const std::string&) {}},
        OutputsOnOneFileCase{
            "OtherSpellingOfThePath", {"--color-output", "c.png", "--disparity-output", "../work/c.png"},
            "--disparity-output ../work/c.png and --color-output c.png name the same file; each "
            "output needs a file of its own",
            [](const std::string&) {}},
        OutputsOnOneFileCase{
            "LinkToAFileNotYetWritten", {"--output", "link.png", "--color-output", "depth.png"},
            "--output link.png and --color-output depth.png name the same file; each output "
            "needs a file of its own",
            [](const std::string& work) { fs::create_symlink("depth.png", work + "/link.png"); }},
        OutputsOnOneFileCase{
            "HardLinks", {"--output", "a.png", "--disparity-output", "b.png"},
            "--output a.png and --disparity-output b.png name the same file; each output needs "
            "a file of its own",
            [](const std::string& work) {
              // The hard links need an existing file, so a.png is first written as a small grey
              // image, and b.png then becomes a second name for it.
              cv::imwrite(work + "/a.png", cv::Mat(2, 2, CV_8UC1, cv::Scalar(7)));
              fs::create_hard_link(work + "/a.png", work + "/b.png");
            }}),
    [](const auto& info) { return std::string(info.param.name); });

struct MissingImageCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> unreadable;  // "path: reason"
};

class EntryMissingImage : public EntryTest,
                          public ::testing::WithParamInterface<MissingImageCase> {};

TEST_P(EntryMissingImage, PrintsOnlyTheBannerAndTheMessageAndExitsOne) {
  // A text file with an image's extension. It is read only in the RightImageIsNotAnImage case but
  // written in every case, so that all cases expect the same entries.
  std::ofstream(inWork("notes.png")) << "not an image\n";
  const ProgramRun result = run(GetParam().args);
  EXPECT_EQ(result.exitStatus, 1);
  // The banner comes before the images are read. The missing-image message follows it, and neither
  // the solver's line nor a duration is written.
  EXPECT_EQ(result.out, kBanner + "\n" + kMissingImages);
  std::string expectedErr;
  for (const std::string& path : GetParam().unreadable) {
    // One stderr line per unreadable input, in the order of the case's list, which puts the left
    // image before the right.
    expectedErr += "entry_test_program: cannot read " + path + "\n";  // path and reason
  }
  EXPECT_EQ(result.err, expectedErr);
  expectWorkHoldsOnly({"left.png", "right.png", "notes.png"});
}

// LeftImageIsAFolder names "..", the root, which exists but is a folder. Without arguments, the
// default paths are resolved from the work folder into the root, which holds no marrow folder in
// these cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryMissingImage,
    ::testing::Values(
        MissingImageCase{"BothImagesMissing",
                         {"--left", "no-left.png", "--right", "no-right.png", "--no-window"},
                         {"no-left.png: No such file or directory",
                          "no-right.png: No such file or directory"}},
        MissingImageCase{"OnlyTheRightImageMissing",
                         {"--left", "left.png", "--right", "no-right.png", "--no-window"},
                         {"no-right.png: No such file or directory"}},
        MissingImageCase{"OnlyTheLeftImageMissing",
                         {"--left", "no-left.png", "--right", "right.png", "--no-window"},
                         {"no-left.png: No such file or directory"}},
        MissingImageCase{"LeftImageIsAFolder",
                         {"--left", "..", "--right", "right.png", "--no-window"},
                         {"..: Is a directory"}},
        MissingImageCase{"RightImageIsNotAnImage",
                         {"--left", "left.png", "--right", "notes.png", "--no-window"},
                         {"notes.png: not an image file of a format this program reads"}},
        MissingImageCase{"DefaultPairAbsentWithoutArguments",
                         {},
                         {"../marrow/test/stereo-pairs/tsukuba/imL.png: No such file or directory",
                          "../marrow/test/stereo-pairs/tsukuba/imR.png: No such file or "
                          "directory"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EntryTest, ImagesOfDifferentSizesAreRefusedBeforeTheSolverRuns) {
  // The right image differs by one column, then by one row, so each dimension is checked on its
  // own.
  for (const cv::Size rightSize : {cv::Size(21, 12), cv::Size(20, 11)}) {
    SCOPED_TRACE("right image " + std::to_string(rightSize.width) + "x" +
                 std::to_string(rightSize.height));
    // The second pass writes other.png again, so the folder's entries are the same in both passes.
    writeImage("other.png", colourImage(rightSize, 10, 50, 90));
    const ProgramRun result = run({"--left", "left.png", "--right", "other.png", "--output",
                                   "depth.bmp", "--no-window"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, kBanner + "\n") << "neither the solver's line nor a duration";
    EXPECT_NE(result.err.find("differ in size"), std::string::npos) << result.err;
    expectWorkHoldsOnly({"left.png", "right.png", "other.png"});
  }
}

TEST_F(EntryTest, NoWindowSavesExactlyTheImageTheSolverReturned) {
  const ProgramRun result = run(
      {"--left", "left.png", "--right", "right.png", "--output", "depth.bmp", "--no-window"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  // A BMP file starts with "BM", so the file's format follows the extension of --output.
  EXPECT_EQ(fileStart(inWork("depth.bmp"), 2), "BM") << "a bitmap file, as the extension asks";
  const cv::Mat saved = cv::imread(inWork("depth.bmp"), cv::IMREAD_UNCHANGED);
  EXPECT_TRUE(sameImage(saved, columnLabelDepth(kPairSize)));
  expectWorkHoldsOnly({"left.png", "right.png", "depth.bmp"});
}

TEST_F(EntryTest, SavingReplacesAnExistingOutputFile) {
  // The old file is text, not an image, so a readable depth image shows that it was replaced.
  std::ofstream(inWork("depth.png")) << "an older result";
  const ProgramRun result = run(
      {"--left", "left.png", "--right", "right.png", "--output", "depth.png", "--no-window"});
  EXPECT_EQ(result.exitStatus, 0);
  const cv::Mat saved = cv::imread(inWork("depth.png"), cv::IMREAD_UNCHANGED);
  EXPECT_TRUE(sameImage(saved, columnLabelDepth(kPairSize)));
  expectWorkHoldsOnly({"left.png", "right.png", "depth.png"});
}

// Standard output is the banner, the solver's own line (which shows that it
// got the right image first), then "duration: <seconds>s".
TEST_F(EntryTest, StdoutHoldsTheBannerThenTheSolversLineThenTheDuration) {
  const ProgramRun result = run(
      {"--left", "left.png", "--right", "right.png", "--output", "depth.bmp", "--no-window"});
  const std::vector<std::string> lines = splitLines(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  EXPECT_EQ(lines[0], kBanner);
  EXPECT_EQ(lines[1], kSolverLineForPair);
  std::smatch match;
  // The group takes everything between "duration: " and the final "s": "0.25s" gives "0.25".
  // strtod must then use every character, so "1.5ms" fails, since its group is "1.5m".
  ASSERT_TRUE(std::regex_match(lines[2], match, std::regex(R"(duration: (\S+)s)"))) << lines[2];
  const std::string number = match[1].str();  // outlives `end`, which points into it
  char* end = nullptr;
  const double seconds = std::strtod(number.c_str(), &end);
  EXPECT_EQ(*end, '\0') << "the duration is one number: " << match[1];
  EXPECT_TRUE(std::isfinite(seconds));
  EXPECT_GE(seconds, 0.0);
  // The output ends with a newline, so the last line is complete.
  EXPECT_EQ(result.out.back(), '\n');
}

TEST_F(EntryTest, ReferenceOptionReachesTheSolver) {
  const ProgramRun result = run({"--left", "left.png", "--right", "right.png", "--output",
                                 "depth.bmp", "--no-window", "--reference"});
  EXPECT_EQ(result.exitStatus, 0);
  const std::vector<std::string> lines = splitLines(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  // --reference reaches the solver, which adds ", reference path" to its line.
  EXPECT_EQ(lines[1], kSolverLineForPair + ", reference path");
}

struct NoDisplayCase {
  const char* name;
  std::vector<std::string> environment;
};

class EntryWithoutDisplay : public EntryTest,
                            public ::testing::WithParamInterface<NoDisplayCase> {};

TEST_P(EntryWithoutDisplay, SkipsTheWindowWithOneLineOnStderrAndStillSaves) {
  for (const std::string& assignment : GetParam().environment) {
    // "DISPLAY=:" is 9 characters, so substr(9) is the display number, and "/tmp/.X11-unix/X4093"
    // is the socket of a server on :4093. If the socket exists, a window could open, so the case
    // is skipped; substr(8) gives ":4093" for the message.
    if (assignment.rfind("DISPLAY=:", 0) == 0 &&
        fs::exists("/tmp/.X11-unix/X" + assignment.substr(9)))
      GTEST_SKIP() << "an X server runs on " << assignment.substr(8);
  }
  // Without --no-window the program tries to show the window and must go on without it.
  const ProgramRun result =
      run({"--left", "left.png", "--right", "right.png", "--output", "depth.bmp"},
          GetParam().environment);
  EXPECT_EQ(result.exitStatus, 0);
  // One stderr line, which names the display. There is no wait for a key, so the run ends and
  // saves its result.
  EXPECT_EQ(splitLines(result.err).size(), 1u) << result.err;
  EXPECT_NE(result.err.find("display"), std::string::npos) << result.err;
  EXPECT_EQ(splitLines(result.out).size(), 3u) << result.out;
  const cv::Mat saved = cv::imread(inWork("depth.bmp"), cv::IMREAD_UNCHANGED);
  EXPECT_TRUE(sameImage(saved, columnLabelDepth(kPairSize)));
}

// A display number far above any a desktop or a test server takes.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryWithoutDisplay,
    ::testing::Values(NoDisplayCase{"DisplayUnset", {"DISPLAY="}},
                      NoDisplayCase{"DisplayWithoutServer", {"DISPLAY=:4093"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without arguments the program reads ../marrow/test/stereo-pairs/tsukuba/
// imL.png and imR.png and writes tsukuba_res.bmp in the working folder.
TEST_F(EntryTest, WithoutArgumentsReadsTheTsukubaPairAndWritesTsukubaResBmp) {
  // STEREO_DATA_DIR gives the pair's folder. Making it absolute keeps the link below valid from
  // inside the root.
  const fs::path pairDir = fs::absolute(STEREO_DATA_DIR "/tsukuba");
  const cv::Mat left = cv::imread((pairDir / "imL.png").string(), cv::IMREAD_COLOR);
  const cv::Mat right = cv::imread((pairDir / "imR.png").string(), cv::IMREAD_COLOR);
  ASSERT_FALSE(left.empty()) << "the Tsukuba pair should be in " << pairDir;
  ASSERT_FALSE(right.empty()) << "the Tsukuba pair should be in " << pairDir;
  fs::create_directories(root_ + "/marrow/test/stereo-pairs");
  // With this link, "../marrow/test/stereo-pairs/tsukuba" from the work folder reaches the pair.
  fs::create_directory_symlink(pairDir, root_ + "/marrow/test/stereo-pairs/tsukuba");

  const ProgramRun result = run({});

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const std::vector<std::string> lines = splitLines(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  // The expected line is built from the pair itself: the left image's size, then the blue of pixel
  // (0,0) of the right image, which the solver gets first, and then that of the left image.
  EXPECT_EQ(lines[1], "entry test solver: " + std::to_string(left.cols) + "x" +
                          std::to_string(left.rows) + ", first image blue " +
                          std::to_string(right.at<cv::Vec3b>(0, 0)[0]) + ", second image blue " +
                          std::to_string(left.at<cv::Vec3b>(0, 0)[0]));
  const cv::Mat saved = cv::imread(inWork("tsukuba_res.bmp"), cv::IMREAD_UNCHANGED);
  EXPECT_TRUE(sameImage(saved, columnLabelDepth(left.size())));
  EXPECT_EQ(fileStart(inWork("tsukuba_res.bmp"), 2), "BM");
  expectWorkHoldsOnly({"left.png", "right.png", "tsukuba_res.bmp"});
}

// --- The output, checked before the solver starts ------------------------

// A user without privileges, for the permission cases: root may write any
// file and folder, whatever their permission bits say.
struct Unprivileged {
  // -1 in both fields means that no such user was found.
  int user = -1;
  int group = -1;
};

Unprivileged nobody() {
  const passwd* entry = getpwnam("nobody");
  // When getpwnam finds no "nobody", both fields stay -1 and the permission cases skip. The ids
  // are kept as int so that -1 can mark that case.
  return entry == nullptr ? Unprivileged{} : Unprivileged{static_cast<int>(entry->pw_uid),
                                                           static_cast<int>(entry->pw_gid)};
}

struct UnwritableOutputCase {
  const char* name;
  std::string output;  // the --output argument
  // Prepares the work folder; the entries it adds stay as they are.
  std::function<void(const std::string& work)> make;
  std::string reason;  // stderr: "entry_test_program: cannot write <output>: <reason>"
  bool unprivileged = false;  // run as "nobody", in a folder open to everyone
};

class EntryUnwritableOutput : public EntryTest,
                              public ::testing::WithParamInterface<UnwritableOutputCase> {};

TEST_P(EntryUnwritableOutput, IsRefusedBeforeTheSolverRunsNamingTheCauseAndChangesNothing) {
  const UnwritableOutputCase& t = GetParam();
  ProcessSetup setup;
  // Permission cases run as "nobody", because root may write whatever the permission bits say. The
  // root and work folders get mode 0777 so that this user can reach the inputs and read them.
  if (t.unprivileged) {
    const Unprivileged user = nobody();
    if (user.user < 0) GTEST_SKIP() << "no user 'nobody' to run without privileges";
    setup.userId = user.user;
    setup.groupId = user.group;
    fs::permissions(root_, fs::perms::all);
    fs::permissions(work_, fs::perms::all);
  }
  t.make(work_);
  // The entries, and the contents of the regular files, are recorded after make. Each case then
  // checks that nothing was added, removed or changed.
  std::set<std::string> before = entriesOf(work_);
  std::map<std::string, std::string> contents;
  for (const std::string& name : before)
    if (fs::is_regular_file(inWork(name))) contents[name] = fileStart(inWork(name), 1 << 20);

  const std::vector<std::string> args = {"--left",   "left.png", "--right",    "right.png",
                                         "--output", t.output,   "--no-window"};
  const ProgramRun result =
      runProgram(kEntryProgram, args, work_, {"DISPLAY="}, kRunTimeoutSeconds, setup);
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  // The output is checked before the solver starts, so only the banner is written.
  EXPECT_EQ(result.out, kBanner + "\n") << "the solver ran";
  EXPECT_EQ(result.err, "entry_test_program: cannot write " + t.output + ": " + t.reason + "\n");
  expectWorkHoldsOnly(before);
  for (const auto& [name, bytes] : contents) EXPECT_EQ(fileStart(inWork(name), 1 << 20), bytes);
}

// 252 characters plus ".png" make 256 bytes, one more than a folder entry may hold, so the system
// refuses the name.
const std::string kNameTooLong = std::string(252, 'n') + ".png";  // 256 bytes
// The formats the program names as holding the depth image exactly. Refusals for format and
// extension end with this text.
const std::string kExactFormats = "use .png, .bmp, .tif or .pgm";

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryUnwritableOutput,
    ::testing::Values(
        UnwritableOutputCase{"InAMissingFolder", "missing/depth.bmp", [](const std::string&) {},
                             "the folder missing does not exist"},
        UnwritableOutputCase{"InsideARegularFile", "left.png/depth.bmp", [](const std::string&) {},
                             "Not a directory"},
        UnwritableOutputCase{"AFolderNamedLikeABitmap", "depth.bmp",
                             [](const std::string& w) { fs::create_directory(w + "/depth.bmp"); },
                             "it is a folder"},
        UnwritableOutputCase{"NameTooLong", kNameTooLong, [](const std::string&) {},
                             "File name too long"},
        UnwritableOutputCase{"ExtensionNamesNoFormat", "depth.unknownformat",
                             [](const std::string&) {},
                             "no image format is known for the extension '.unknownformat'; " +
                                 kExactFormats},
        UnwritableOutputCase{"NoExtension", "results", [](const std::string&) {},
                             "it has no extension to choose the image format by; " +
                                 kExactFormats},
        UnwritableOutputCase{"FifoInTheWay", "depth.png",
                             [](const std::string& w) {
                               // An ASSERT inside the lambda returns only from the lambda, so the
                               // test goes on after a failed mkfifo.
                               ASSERT_EQ(mkfifo((w + "/depth.png").c_str(), 0644), 0);
                             },
                             "it exists and is not a regular file"},
        UnwritableOutputCase{"LinkToADeviceNode", "depth.png",
                             [](const std::string& w) {
                               // The output path is a link to a device node, and the message names
                               // the link's target.
                               fs::create_symlink("/dev/null", w + "/depth.png");
                             },
                             "it exists and is not a regular file (/dev/null)"},
        UnwritableOutputCase{"ReadOnlyFileOfAnotherUser", "depth.png",
                             [](const std::string& w) {
                               std::ofstream(w + "/depth.png") << "an older result";
                               // Mode 0444 is readable by all and writable by none, so "nobody",
                               // who does not own the file, may not open it for writing.
                               fs::permissions(w + "/depth.png", fs::perms::owner_read |
                                                                     fs::perms::group_read |
                                                                     fs::perms::others_read);
                             },
                             "the file exists and may not be written: Permission denied", true},
        UnwritableOutputCase{"WritableFileInAFolderWithoutWritePermission", "locked/depth.png",
                             [](const std::string& w) {
                               fs::create_directory(w + "/locked");
                               std::ofstream(w + "/locked/depth.png") << "an older result";
                               fs::permissions(w + "/locked/depth.png", fs::perms::all);
                               // The folder gets mode 0755 and the file 0777. "nobody" could write
                               // the file itself but may not add a new entry beside it.
                               fs::permissions(w + "/locked", fs::perms::owner_all |
                                                                  fs::perms::group_read |
                                                                  fs::perms::group_exec |
                                                                  fs::perms::others_read |
                                                                  fs::perms::others_exec);
                             },
                             "no temporary file can be created in the folder locked: "
                             "Permission denied",
                             true}),
    [](const auto& info) { return std::string(info.param.name); });

// A legal name of 255 bytes (the most a folder entry may have) is written:
// the temporary file's name does not grow with the target's.
TEST_F(EntryTest, OutputNameOfTheLongestLegalLengthIsWritten) {
  // 251 characters plus ".png" make 255 bytes, the longest legal name.
  const std::string name = std::string(251, 'n') + ".png";
  const ProgramRun result =
      run({"--left", "left.png", "--right", "right.png", "--output", name, "--no-window"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(
      sameImage(cv::imread(inWork(name), cv::IMREAD_UNCHANGED), columnLabelDepth(kPairSize)));
  // Only the output is left, so no temporary file remains beside it.
  expectWorkHoldsOnly({"left.png", "right.png", name});
}

// --- Output formats --------------------------------------------------------

struct FormatCase {
  const char* name;
  std::string extension;
  // What the run must do for the extension: save exactly, save with the JPEG warning, or refuse.
  enum Verdict { Exact, LossyWithWarning, Refused } verdict;
};

class EntryOutputFormat : public EntryTest, public ::testing::WithParamInterface<FormatCase> {};

// A format is accepted when it gives back the depth image exactly (JPEG too,
// with a warning); any other is refused before the solver runs, naming the
// formats that would do.
TEST_P(EntryOutputFormat, IsAcceptedOnlyWhenItHoldsTheGreyImageExactly) {
  const FormatCase& t = GetParam();
  const std::string output = "depth" + t.extension;
  const ProgramRun result =
      run({"--left", "left.png", "--right", "right.png", "--output", output, "--no-window"});
  // A refused format ends the run with exit status 1 after the banner, and nothing is written.
  if (t.verdict == FormatCase::Refused) {
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, kBanner + "\n") << "the solver ran";
    EXPECT_EQ(result.err, "entry_test_program: cannot write " + output + ": the '" + t.extension +
                              "' format cannot hold the 8-bit grey depth image exactly; " +
                              kExactFormats + "\n");
    expectWorkHoldsOnly(kPairOnly);
    return;
  }
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const cv::Mat saved = cv::imread(inWork(output), cv::IMREAD_UNCHANGED);
  if (t.verdict == FormatCase::Exact) {
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(sameImage(saved, columnLabelDepth(kPairSize)));
  } else {
    EXPECT_EQ(result.err, "entry_test_program: warning: JPEG is lossy; " + output +
                              " will not hold the depth levels exactly (.png, .bmp, .tif or "
                              ".pgm would)\n");
    // The file starts as every JPEG file does, so the extension chose the format.
    EXPECT_EQ(fileStart(inWork(output), 2), "\xff\xd8");
    EXPECT_EQ(saved.size(), kPairSize);
  }
  expectWorkHoldsOnly({"left.png", "right.png", output});
}

// ".PNG" shows that extensions match whatever their case, and ".tiff" is accepted beside the
// ".tif" the message names. PBM keeps one bit a pixel and PPM three channels, so neither keeps the
// grey image unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryOutputFormat,
    ::testing::Values(FormatCase{"Png", ".png", FormatCase::Exact},
                      FormatCase{"Bmp", ".bmp", FormatCase::Exact},
                      FormatCase{"Tiff", ".tiff", FormatCase::Exact},
                      FormatCase{"Pgm", ".pgm", FormatCase::Exact},
                      FormatCase{"UpperCasePng", ".PNG", FormatCase::Exact},
                      FormatCase{"Jpeg", ".jpg", FormatCase::LossyWithWarning},
                      FormatCase{"OneBitPbm", ".pbm", FormatCase::Refused},
                      FormatCase{"ColourPpm", ".ppm", FormatCase::Refused},
                      FormatCase{"FloatingPointExr", ".exr", FormatCase::Refused},
                      FormatCase{"ColourWebp", ".webp", FormatCase::Refused},
                      // OpenJPEG cannot encode an image this small.
                      FormatCase{"Jpeg2000OfATinyImage", ".jp2", FormatCase::Refused}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Every output within its format's size limits ----------------------------

struct SizeLimitCase {
  const char* name;
  cv::Size pair;                     // the size of both images
  std::vector<std::string> outputs;  // output options with their paths
  std::string message;               // "" when the run is accepted
};

class EntryOutputSizeLimit : public EntryTest,
                             public ::testing::WithParamInterface<SizeLimitCase> {};

// Every output is checked before the solver runs, the pictures at the size
// they will have; a refused one leaves every output unwritten.
TEST_P(EntryOutputSizeLimit, IsCheckedForEveryOutputBeforeTheSolverRuns) {
  const SizeLimitCase& t = GetParam();
  // The wide pair is written under names of its own, which are added to the expected entries
  // below.
  writeImage("wide-left.bmp", colourImage(t.pair, 20, 40, 60));
  writeImage("wide-right.bmp", colourImage(t.pair, 10, 50, 90));
  std::vector<std::string> args = {"--left", "wide-left.bmp", "--right", "wide-right.bmp",
                                   "--no-window"};
  args.insert(args.end(), t.outputs.begin(), t.outputs.end());
  const ProgramRun result = run(args);
  std::set<std::string> expected = {"left.png", "right.png", "wide-left.bmp", "wide-right.bmp"};
  if (t.message.empty()) {
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // outputs alternates option and path, so the odd indexes hold the paths: {"--output",
    // "depth.jpg"} adds depth.jpg.
    for (std::size_t i = 1; i < t.outputs.size(); i += 2) expected.insert(t.outputs[i]);
  } else {
    EXPECT_EQ(result.exitStatus, 1);
    // Only the banner: the refusal comes before the solver, and no output is written, not even one
    // that is within its limits.
    EXPECT_EQ(result.out, kBanner + "\n") << "the solver ran";
    EXPECT_EQ(result.err, "entry_test_program: " + t.message + "\n");
  }
  expectWorkHoldsOnly(expected);
}

// The colour picture is 2 map rows plus 595 bar rows, 597 in all; its width of 16384 is one above
// WebP's 16383. The case at 65500 shows that JPEG's limit itself is accepted. In the PNG case the
// depth image goes to BMP, so only the disparity map reaches the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryOutputSizeLimit,
    ::testing::Values(
        // The colour picture adds its bar (of 595 rows at this width) to the
        // map's 2 rows.
        SizeLimitCase{"WebpColourPictureOfAWideMap",
                      {16384, 2},
                      {"--output", "depth.png", "--disparity-output", "d.png", "--color-output",
                       "colour.webp"},
                      "cannot write colour.webp: the colour picture is 16384x597 pixels, and "
                      "WebP takes at most 16383 pixels a side"},
        SizeLimitCase{"JpegDepthImageBeyondItsLimit",
                      {65501, 1},
                      {"--output", "depth.jpg"},
                      "cannot write depth.jpg: the depth image is 65501x1 pixels, and JPEG "
                      "takes at most 65500 pixels a side"},
        SizeLimitCase{"JpegDepthImageAtItsLimit", {65500, 1}, {"--output", "depth.jpg"}, ""},
        SizeLimitCase{"PngDisparityMapBeyondItsLimit",
                      {1000001, 1},
                      {"--output", "depth.bmp", "--disparity-output", "d.png"},
                      "cannot write d.png: the disparity map is 1000001x1 pixels, and PNG takes "
                      "at most 1000000 pixels a side"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Replacing an existing output -----------------------------------------

mode_t modeOf(const std::string& path) {
  struct stat status;
  // Masking with 07777 keeps the permission bits with the set-user-id, set-group-id and sticky
  // bits, and drops the file type. It gives 0 when stat fails, a value no check here expects.
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST_F(EntryTest, ReplacingAFileKeepsItsPermissionBits) {
  std::ofstream(inWork("depth.png")) << "an older result";
  // 0640 is not what a new file gets under umask 022, so finding 0640 afterwards shows the old
  // file's mode was kept.
  ASSERT_EQ(chmod(inWork("depth.png").c_str(), 0640), 0);
  const ProgramRun result = run(
      {"--left", "left.png", "--right", "right.png", "--output", "depth.png", "--no-window"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(sameImage(cv::imread(inWork("depth.png"), cv::IMREAD_UNCHANGED),
                        columnLabelDepth(kPairSize)));
  EXPECT_EQ(modeOf(inWork("depth.png")), 0640u);
  expectWorkHoldsOnly({"left.png", "right.png", "depth.png"});
}

TEST_F(EntryTest, NewFileGetsTheUsualPermissions) {
  // umask returns the old mask, which is restored after the run. The program inherits this
  // process's umask, and under 022 the usual 0666 becomes 0644.
  const mode_t mask = umask(022);
  const ProgramRun result = run(
      {"--left", "left.png", "--right", "right.png", "--output", "depth.png", "--no-window"});
  umask(mask);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(modeOf(inWork("depth.png")), 0644u);
}

// A symbolic link stays a link: the file it names is replaced, in that
// file's folder, and keeps its permission bits.
TEST_F(EntryTest, SymbolicLinkIsFollowedAndItsTargetReplacedInItsOwnFolder) {
  const std::string elsewhere = root_ + "/elsewhere";
  fs::create_directory(elsewhere);
  std::ofstream(elsewhere + "/kept.png") << "an older result";
  ASSERT_EQ(chmod((elsewhere + "/kept.png").c_str(), 0600), 0);
  // A relative link, resolved from the work folder to root/elsewhere/kept.png.
  fs::create_symlink("../elsewhere/kept.png", inWork("depth.png"));
  const ProgramRun result = run(
      {"--left", "left.png", "--right", "right.png", "--output", "depth.png", "--no-window"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(fs::is_symlink(inWork("depth.png")));
  EXPECT_EQ(fs::read_symlink(inWork("depth.png")), "../elsewhere/kept.png");
  EXPECT_TRUE(sameImage(cv::imread(elsewhere + "/kept.png", cv::IMREAD_UNCHANGED),
                        columnLabelDepth(kPairSize)));
  EXPECT_EQ(modeOf(elsewhere + "/kept.png"), 0600u);
  // elsewhere holds only kept.png, so no temporary file was left in the target's folder.
  EXPECT_EQ(entriesOf(elsewhere), (std::set<std::string>{"kept.png"}));
  expectWorkHoldsOnly({"left.png", "right.png", "depth.png"});
}

// --- Inputs that cannot seek ------------------------------------------------

struct PipedInputCase {
  const char* name;
  std::vector<std::string> args;  // the left image comes through a pipe
};

class EntryPipedInput : public EntryTest, public ::testing::WithParamInterface<PipedInputCase> {};

TEST_P(EntryPipedInput, IsReadWholeAndGivesTheResultOfTheFile) {
  ProcessSetup setup;
  // The left image reaches the program through a pipe on standard input, which cannot seek.
  setup.pipeInput = true;
  // 1 << 16 bytes (64 KiB) is more than left.png holds, so the whole file goes down the pipe.
  setup.input = fileStart(inWork("left.png"), 1 << 16);
  std::vector<std::string> args = GetParam().args;
  args.insert(args.end(), {"--right", "right.png", "--output", "depth.bmp", "--no-window"});
  const ProgramRun result =
      runProgram(kEntryProgram, args, work_, {"DISPLAY="}, kRunTimeoutSeconds, setup);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = splitLines(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  EXPECT_EQ(lines[1], kSolverLineForPair);
  EXPECT_TRUE(sameImage(cv::imread(inWork("depth.bmp"), cv::IMREAD_UNCHANGED),
                        columnLabelDepth(kPairSize)));
}

// "-" and "/dev/stdin" both name standard input.
INSTANTIATE_TEST_SUITE_P(Cases, EntryPipedInput,
                         ::testing::Values(PipedInputCase{"Dash", {"--left", "-"}},
                                           PipedInputCase{"DevStdin", {"--left", "/dev/stdin"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- OpenCV's temporary files ----------------------------------------------

// The environment that sends every temporary file (OpenCV's as well as the
// program's) to folder.
std::vector<std::string> temporaryFolderEnvironment(const std::string& folder) {
  // DISPLAY is emptied as in run's default, because a test that passes an environment replaces
  // that default.
  return {"DISPLAY=", "TMPDIR=" + folder, "OPENCV_TEMP_PATH=" + folder};
}

struct CodecCase {
  const char* name;
  std::vector<std::string> args;
  int exitStatus;
};

class EntryCodecTemporaryFiles : public EntryTest,
                                 public ::testing::WithParamInterface<CodecCase> {};

// OpenCV's codecs of PFM and JPEG 2000 go through a temporary file, which it
// leaves behind when the codec fails; the program's own folder for them is
// gone, with them, when the program ends.
TEST_P(EntryCodecTemporaryFiles, LeaveNothingInTheTemporaryFolder) {
  const std::string temporary = root_ + "/tmp";
  fs::create_directory(temporary);
  cv::Mat truth(kPairSize, CV_32FC1);
  // Column c of the ground truth holds c % 16 as a float.
  for (int c = 0; c < truth.cols; ++c) truth.col(c).setTo(c % 16);
  writeImage("truth.pfm", truth);
  // A PFM whose header declares a width beyond what OpenCV decodes.
  std::ofstream(inWork("wide.pfm"), std::ios::binary) << "Pf\n1048577 1\n-1\n"
                                                       << std::string(64, '\0');
  // The expected exit status differs from case to case, but every case must leave the temporary
  // folder empty.
  const ProgramRun result = run(GetParam().args, temporaryFolderEnvironment(temporary));
  EXPECT_EQ(result.exitStatus, GetParam().exitStatus) << result.err;
  EXPECT_EQ(entriesOf(temporary), std::set<std::string>{});
}

// The first case fails at the output check and the second when it reads the left image, both with
// exit status 1. The third reads a PFM ground truth and writes a PFM disparity map, ending with 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryCodecTemporaryFiles,
    ::testing::Values(
        // The output check's round trip: OpenJPEG cannot encode so small an image.
        CodecCase{"Jpeg2000OutputOfATinyImage",
                  {"--left", "left.png", "--right", "right.png", "--output", "depth.jp2",
                   "--no-window"},
                  1},
        CodecCase{"PfmLeftImageBeyondTheDecodersLimits",
                  {"--left", "wide.pfm", "--right", "right.png", "--no-window"},
                  1},
        CodecCase{"PfmGroundTruthAndDisparityMap",
                  {"--left", "left.png", "--right", "right.png", "--output", "depth.png",
                   "--ground-truth", "truth.pfm", "--disparity-output", "d.pfm",
                   "--no-window"},
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A signal while the result is being saved -------------------------------

class EntrySignalDuringSave : public EntryTest, public ::testing::WithParamInterface<int> {};

// The save is slowed on purpose (the test hook of atomic_save.h) between
// writing the temporary file and renaming it; the signal comes then. The
// folder of OpenCV's temporary files goes with it.
TEST_P(EntrySignalDuringSave, RemovesTheTemporaryFileAndEndsByTheSignal) {
  const std::string temporary = root_ + "/tmp";
  fs::create_directory(temporary);
  std::vector<std::string> environment = temporaryFolderEnvironment(temporary);
  // A pause of 60000 ms keeps the save waiting long enough for the signal to arrive inside it.
  environment.push_back("KESTREL_TEST_PAUSE_BEFORE_RENAME_MS=60000");
  RunningProgram program(kEntryProgram,
                         {"--left", "left.png", "--right", "right.png", "--output", "depth.png",
                          "--no-window"},
                         work_, environment);
  // The save's temporary files are the work folder's entries whose names begin with ".kestrel-".
  auto temporaryFiles = [&] {
    std::set<std::string> found;
    for (const std::string& name : entriesOf(work_))
      if (name.rfind(".kestrel-", 0) == 0) found.insert(name);
    return found;
  };
  // The duration line comes after the solve and before the save: a temporary
  // file seen after it is the save's (the output check's own lasts an instant).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The loop ends when both signs are seen, when the program ends, or after 30 seconds; the
  // assertions below tell which of these happened.
  while ((program.outSoFar().find("duration: ") == std::string::npos ||
          temporaryFiles().empty()) &&
         program.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(temporaryFiles().size(), 1u) << "no save under way: " << program.errSoFar();
  const std::set<std::string> folders = entriesOf(temporary);
  // While the program runs, its own temporary folder, named "kestrel-...", is the only entry in
  // TMPDIR.
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders.begin()->rfind("kestrel-", 0), 0u) << *folders.begin();
  program.signal(GetParam());
  const ProgramRun result = program.wait(kRunTimeoutSeconds);
  EXPECT_FALSE(result.timedOut);
  // An end by the signal is expected as 128 plus its number: SIGINT (2) gives 130 and SIGTERM (15)
  // gives 143.
  EXPECT_EQ(result.exitStatus, 128 + GetParam()) << result.err;
  // The work folder holds only the pair: the temporary file was removed and depth.png never
  // appeared.
  expectWorkHoldsOnly(kPairOnly);
  EXPECT_EQ(entriesOf(temporary), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, EntrySignalDuringSave,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                           // sigabbrev_np gives the name without "SIG", such as "INT", so the
                           // cases are named SIGINT, SIGTERM and SIGHUP.
                           return "SIG" + std::string(sigabbrev_np(info.param));
                         });

// --- The window, under a virtual X server -------------------------------

std::string findInPath(const std::string& name) {
  // Without PATH, /usr/bin and /bin are searched. Each folder is tried in order, parts left empty
  // (as between "::") are skipped, and the first executable match is returned: "/a::/b" tries
  // /a/name, then /b/name.
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    // After the last colon, find gives npos, so min makes end the string's length and the last
    // folder is taken whole. start then passes the length, and the loop ends.
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  // An empty result means the tool was not found, which SetUp turns into a skip.
  return "";
}

// Starts a private Xvfb for each test (it picks a free display number itself
// and reports it) and stops it afterwards.
class EntryWindowTest : public EntryTest {
 protected:
  void SetUp() override {
    xvfb_ = findInPath("Xvfb");
    xdotool_ = findInPath("xdotool");
    // The skips come before EntryTest::SetUp, so root_ stays empty when a tool is missing.
    if (xvfb_.empty()) GTEST_SKIP() << "Xvfb is not installed; the window cannot be tested";
    if (xdotool_.empty()) GTEST_SKIP() << "xdotool is not installed; no key can be sent";
    EntryTest::SetUp();
    // -displayfd 1 makes Xvfb pick a free display and write its number and a newline on its
    // standard output; "-nolisten tcp" keeps it to local connections.
    server_ = std::make_unique<RunningProgram>(
        xvfb_, std::vector<std::string>{"-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                                        "640x480x24"},
        root_, std::vector<std::string>{});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for that newline, and fails if the server ends or 30 seconds pass first.
    while (server_->outSoFar().find('\n') == std::string::npos) {
      ASSERT_TRUE(server_->running()) << "Xvfb ended:\n" << server_->errSoFar();
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "Xvfb did not start";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The first line is the display number: "5" gives ":5".
    display_ = ":" + splitLines(server_->outSoFar()).at(0);
  }
  void TearDown() override {
    // The program is released before the server it draws its window on.
    program_.reset();
    server_.reset();
    // root_ is empty when SetUp skipped before making it, and then there is nothing to remove.
    if (!root_.empty()) EntryTest::TearDown();
  }

  // Only DISPLAY is set, to the private server; it replaces run's default of an empty DISPLAY.
  std::vector<std::string> displayEnvironment() const { return {"DISPLAY=" + display_}; }

  // Runs xdotool on the test's display.
  ProgramRun xdotool(const std::vector<std::string>& args, double timeoutSeconds = 30.0) const {
    return runProgram(xdotool_, args, work_, displayEnvironment(), timeoutSeconds);
  }

  // Starts the entry test program with the window and waits until the
  // window "depth" is on screen; returns its id.
  std::string startAndWaitForWindow() {
    program_ = std::make_unique<RunningProgram>(
        kEntryProgram,
        std::vector<std::string>{"--left", "left.png", "--right", "right.png", "--output",
                                 "depth.bmp"},
        work_, displayEnvironment());
    // --sync makes xdotool wait until a visible window whose name is exactly "depth" exists. If
    // none appears, the time-out of this run ends the wait.
    const ProgramRun search = xdotool({"search", "--sync", "--onlyvisible", "--name", "^depth$"});
    EXPECT_FALSE(search.timedOut) << "no window named depth appeared; the program wrote:\n"
                                  << program_->outSoFar() << program_->errSoFar();
    EXPECT_EQ(search.exitStatus, 0) << search.err;
    const std::vector<std::string> ids = splitLines(search.out);
    // The first window id, or "" when none was found, which the callers assert against.
    return ids.empty() ? "" : ids.front();
  }

  std::string xvfb_, xdotool_, display_;
  std::unique_ptr<RunningProgram> server_;
  std::unique_ptr<RunningProgram> program_;
};

TEST_F(EntryWindowTest, SavesTheImageOnlyAfterAKeyIsPressedInTheWindow) {
  const std::string window = startAndWaitForWindow();
  ASSERT_FALSE(window.empty());

  // Before any key, the program is still running and has written nothing.
  EXPECT_TRUE(program_->running()) << "the program waits for a key";
  expectWorkHoldsOnly(kPairOnly);

  // Focuses the window, then presses space there, which must end the program's wait.
  const ProgramRun key = xdotool({"windowfocus", "--sync", window, "key", "space"});
  ASSERT_EQ(key.exitStatus, 0) << key.err;
  const ProgramRun result = program_->wait(kRunTimeoutSeconds);

  EXPECT_FALSE(result.timedOut) << "the key did not end the wait";
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(splitLines(result.out).size(), 3u) << result.out;
  const cv::Mat saved = cv::imread(inWork("depth.bmp"), cv::IMREAD_UNCHANGED);
  EXPECT_TRUE(sameImage(saved, columnLabelDepth(kPairSize)));
  expectWorkHoldsOnly({"left.png", "right.png", "depth.bmp"});
}

// The X server answers, but the GUI toolkit cannot open a window on it: its
// platform plugin does not load (as on a Wayland desktop without the
// plugin), and the toolkit aborts the process it runs in.
TEST_F(EntryWindowTest, WindowThatCannotOpenIsSkippedWithOneLineAndTheResultIsSaved) {
  std::vector<std::string> environment = displayEnvironment();
  // The display answers, so only this choice of platform keeps the window from opening; the run
  // must still exit with 0, write one line and save.
  environment.push_back("QT_QPA_PLATFORM=wayland");
  const ProgramRun result = run(
      {"--left", "left.png", "--right", "right.png", "--output", "depth.bmp"}, environment);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const std::vector<std::string> lines = splitLines(result.err);
  ASSERT_EQ(lines.size(), 1u) << result.err;
  EXPECT_EQ(lines[0].rfind("entry_test_program: cannot show the result in a window (", 0), 0u)
      << lines[0];
  EXPECT_EQ(splitLines(result.out).size(), 3u) << result.out;
  EXPECT_TRUE(sameImage(cv::imread(inWork("depth.bmp"), cv::IMREAD_UNCHANGED),
                        columnLabelDepth(kPairSize)));
  expectWorkHoldsOnly({"left.png", "right.png", "depth.bmp"});
}

TEST_F(EntryWindowTest, RunEndedWhileTheWindowWaitsLeavesNoFile) {
  const std::string window = startAndWaitForWindow();
  ASSERT_FALSE(window.empty());

  // The run is stopped while the window waits, before anything has been saved, so no output and no
  // temporary file may remain.
  program_->stop();

  EXPECT_FALSE(program_->running());
  expectWorkHoldsOnly(kPairOnly);
}

// --- The real programs: the entry's checks that need no solver run -------

struct RealProgram {
  const char* name;
  std::string path;
  std::string banner;
};

class RealProgramEntry : public EntryTest, public ::testing::WithParamInterface<RealProgram> {
 protected:
  ProgramRun runReal(const std::vector<std::string>& args) const {
    // Runs the real program with an empty DISPLAY and the same time-out as run.
    ProgramRun result = runProgram(GetParam().path, args, work_, {"DISPLAY="}, kRunTimeoutSeconds);
    EXPECT_FALSE(result.timedOut) << result.out << result.err;
    return result;
  }
};

TEST_P(RealProgramEntry, WithoutTheDefaultPairPrintsTheBannerAndTheMessageAndExitsOne) {
  const ProgramRun result = runReal({});
  EXPECT_EQ(result.exitStatus, 1);
  // The real programs write the same message as the entry test program, after their own banner.
  EXPECT_EQ(result.out, GetParam().banner + "\n" + kMissingImages);
  expectWorkHoldsOnly(kPairOnly);
}

TEST_P(RealProgramEntry, WithOnlyTheRightImageMissingPrintsTheMessageAndExitsOne) {
  // There is no --no-window here: the run ends at reading the images, before any window.
  const ProgramRun result = runReal({"--left", "left.png", "--right", "no-right.png"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, GetParam().banner + "\n" + kMissingImages);
  expectWorkHoldsOnly(kPairOnly);
}

TEST_P(RealProgramEntry, RefusesImagesOfDifferentSizesBeforeSolving) {
  writeImage("other.png", colourImage(cv::Size(21, 12), 10, 50, 90));
  const ProgramRun result =
      runReal({"--left", "left.png", "--right", "other.png", "--no-window"});
  EXPECT_EQ(result.exitStatus, 1);
  // Only the banner: the sizes are checked before the solver.
  EXPECT_EQ(result.out, GetParam().banner + "\n");
  EXPECT_NE(result.err.find("differ in size"), std::string::npos) << result.err;
  expectWorkHoldsOnly({"left.png", "right.png", "other.png"});
}

TEST_P(RealProgramEntry, HelpPrintsUsageAndExitsZero) {
  const ProgramRun result = runReal({"--help"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out.rfind(std::string("Usage: ") + GetParam().name, 0), 0u) << result.out;
}

TEST_P(RealProgramEntry, VersionPrintsTheNameAndTheLibrarysVersionAndExitsZero) {
  const ProgramRun result = runReal({"--version"});
  EXPECT_EQ(result.exitStatus, 0);
  // The version line is the program's name and the library's version, one space apart.
  EXPECT_EQ(result.out, std::string(GetParam().name) + " " + kestrel::version() + "\n");
  EXPECT_EQ(std::string(kestrel::version()), "0.3.0");
  EXPECT_EQ(result.err, "");
}

// Each banner is that program's own text, compared character for character.
INSTANTIATE_TEST_SUITE_P(
    Programs, RealProgramEntry,
    ::testing::Values(
        RealProgram{"kestrel_stereo", KESTREL_STEREO_PATH,
                    "Program for testing with Kestrel (GBP+Caching+DirectionSet+Hierachical)"},
        RealProgram{"gbp_stereo", GBP_STEREO_PATH, "Program for testing with Canonical GBP"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel::detail::testing
