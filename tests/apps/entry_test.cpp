// End-to-end tests of the common program entry, run through a program that
// pairs it with a trivial solver (entry_test_program), plus the checks of the
// entry that are cheap to make on the real programs.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tests/apps/program_runner.h"

namespace kestrel::detail::testing {
namespace {

// A row of a case table prints as its name, in failures and test listings.
template <typename Row, typename = decltype(std::declval<const Row&>().name)>
std::ostream& operator<<(std::ostream& os, const Row& row) {
  return os << row.name;
}

namespace fs = std::filesystem;

const std::string kEntryProgram = ENTRY_TEST_PROGRAM_PATH;
const std::string kBanner = "entry test program";
const std::string kMissingImages = "fail to load images!\n";
// Time-out for one run of the entry test program, whose solver is trivial.
constexpr double kRunTimeoutSeconds = 60.0;

// The pair every run reads unless a test says otherwise: 20 x 12 pixels of
// one colour each, blue 20 on the left and 10 on the right.
const cv::Size kPairSize(20, 12);
const std::string kSolverLineForPair =
    "entry test solver: 20x12, first image blue 10, second image blue 20";

cv::Mat colourImage(cv::Size size, int blue, int green, int red) {
  return cv::Mat(size, CV_8UC3, cv::Scalar(blue, green, red));
}

// What the entry test program's solver returns for an image of this size.
cv::Mat columnLabelDepth(cv::Size size) {
  cv::Mat depth(size, CV_8UC1);
  for (int r = 0; r < depth.rows; ++r)
    for (int c = 0; c < depth.cols; ++c) depth.at<uint8_t>(r, c) = static_cast<uint8_t>(16 * (c % 16));
  return depth;
}

bool sameImage(const cv::Mat& a, const cv::Mat& b) {
  return a.type() == b.type() && a.size() == b.size() && cv::countNonZero(a != b) == 0;
}

std::string fileStart(const std::string& path, std::size_t bytes) {
  std::ifstream in(path, std::ios::binary);
  std::string start(bytes, '\0');
  in.read(start.data(), static_cast<std::streamsize>(bytes));
  start.resize(static_cast<std::size_t>(in.gcount()));
  return start;
}

std::set<std::string> entriesOf(const std::string& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// A temporary root holding the working folder "work" of every run, so that
// the default inputs "../marrow/..." resolve inside the root. The work
// folder starts with the standard pair as left.png and right.png.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = makeTemporaryDirectory();
    work_ = root_ + "/work";
    fs::create_directory(work_);
    writeImage("left.png", colourImage(kPairSize, 20, 40, 60));
    writeImage("right.png", colourImage(kPairSize, 10, 50, 90));
  }
  void TearDown() override { removeTree(root_); }

  std::string inWork(const std::string& name) const { return work_ + "/" + name; }
  void writeImage(const std::string& name, const cv::Mat& image) const {
    ASSERT_TRUE(cv::imwrite(inWork(name), image)) << name;
  }
  ProgramRun run(const std::vector<std::string>& args,
                 const std::vector<std::string>& environment = {"DISPLAY="}) const {
    ProgramRun result = runProgram(kEntryProgram, args, work_, environment, kRunTimeoutSeconds);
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

const std::set<std::string> kPairOnly = {"left.png", "right.png"};

TEST_F(EntryTest, HelpPrintsUsageOnStdoutAndExitsZero) {
  const ProgramRun result = run({"--help"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out.rfind("Usage: entry_test_program", 0), 0u) << result.out;
  EXPECT_NE(result.out.find("--no-window"), std::string::npos);
  EXPECT_EQ(result.out.find(kBanner), std::string::npos) << "no banner before the usage";
  EXPECT_EQ(result.err, "");
  expectWorkHoldsOnly(kPairOnly);
}

struct BadCommandLine {
  const char* name;
  std::vector<std::string> args;
};

class EntryBadCommandLine : public EntryTest,
                            public ::testing::WithParamInterface<BadCommandLine> {};

TEST_P(EntryBadCommandLine, PrintsUsageOnStderrAndExitsTwoWithoutRunning) {
  const ProgramRun result = run(GetParam().args);
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.out, "") << "no banner, no solver";
  EXPECT_EQ(result.err.rfind("entry_test_program: ", 0), 0u) << result.err;
  EXPECT_NE(result.err.find("Usage: entry_test_program"), std::string::npos) << result.err;
  expectWorkHoldsOnly(kPairOnly);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryBadCommandLine,
    ::testing::Values(
        BadCommandLine{"UnknownOption", {"--bogus"}},
        BadCommandLine{"LeftWithoutValue", {"--left"}},
        BadCommandLine{"OutputWithoutValueAfterOthers", {"--left", "left.png", "--output"}},
        BadCommandLine{"OutputWithEmptyValue", {"--output=", "--no-window"}},
        BadCommandLine{"NoWindowWithValue", {"--no-window=yes"}},
        BadCommandLine{"PositionalArgument", {"left.png"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct MissingImageCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> unreadable;  // named on stderr, left first
};

class EntryMissingImage : public EntryTest,
                          public ::testing::WithParamInterface<MissingImageCase> {};

TEST_P(EntryMissingImage, PrintsOnlyTheBannerAndTheMessageAndExitsOne) {
  std::ofstream(inWork("notes.png")) << "not an image\n";
  const ProgramRun result = run(GetParam().args);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, kBanner + "\n" + kMissingImages);
  std::string expectedErr;
  for (const std::string& path : GetParam().unreadable) {
    expectedErr += "entry_test_program: cannot read " + path + "\n";
  }
  EXPECT_EQ(result.err, expectedErr);
  expectWorkHoldsOnly({"left.png", "right.png", "notes.png"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryMissingImage,
    ::testing::Values(
        MissingImageCase{"BothImagesMissing",
                         {"--left", "no-left.png", "--right", "no-right.png", "--no-window"},
                         {"no-left.png", "no-right.png"}},
        MissingImageCase{"OnlyTheRightImageMissing",
                         {"--left", "left.png", "--right", "no-right.png", "--no-window"},
                         {"no-right.png"}},
        MissingImageCase{"OnlyTheLeftImageMissing",
                         {"--left", "no-left.png", "--right", "right.png", "--no-window"},
                         {"no-left.png"}},
        MissingImageCase{"RightImageIsNotAnImage",
                         {"--left", "left.png", "--right", "notes.png", "--no-window"},
                         {"notes.png"}},
        MissingImageCase{"DefaultPairAbsentWithoutArguments",
                         {},
                         {"../marrow/test/stereo-pairs/tsukuba/imL.png",
                          "../marrow/test/stereo-pairs/tsukuba/imR.png"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EntryTest, ImagesOfDifferentSizesAreRefusedBeforeTheSolverRuns) {
  for (const cv::Size rightSize : {cv::Size(21, 12), cv::Size(20, 11)}) {
    SCOPED_TRACE("right image " + std::to_string(rightSize.width) + "x" +
                 std::to_string(rightSize.height));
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
  EXPECT_EQ(fileStart(inWork("depth.bmp"), 2), "BM") << "a bitmap file, as the extension asks";
  const cv::Mat saved = cv::imread(inWork("depth.bmp"), cv::IMREAD_UNCHANGED);
  EXPECT_TRUE(sameImage(saved, columnLabelDepth(kPairSize)));
  expectWorkHoldsOnly({"left.png", "right.png", "depth.bmp"});
}

TEST_F(EntryTest, SavingReplacesAnExistingOutputFile) {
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
  ASSERT_TRUE(std::regex_match(lines[2], match, std::regex(R"(duration: (\S+)s)"))) << lines[2];
  const std::string number = match[1].str();  // outlives `end`, which points into it
  char* end = nullptr;
  const double seconds = std::strtod(number.c_str(), &end);
  EXPECT_EQ(*end, '\0') << "the duration is one number: " << match[1];
  EXPECT_TRUE(std::isfinite(seconds));
  EXPECT_GE(seconds, 0.0);
  EXPECT_EQ(result.out.back(), '\n');
}

TEST_F(EntryTest, ReferenceOptionReachesTheSolver) {
  const ProgramRun result = run({"--left", "left.png", "--right", "right.png", "--output",
                                 "depth.bmp", "--no-window", "--reference"});
  EXPECT_EQ(result.exitStatus, 0);
  const std::vector<std::string> lines = splitLines(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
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
    if (assignment.rfind("DISPLAY=:", 0) == 0 &&
        fs::exists("/tmp/.X11-unix/X" + assignment.substr(9)))
      GTEST_SKIP() << "an X server runs on " << assignment.substr(8);
  }
  const ProgramRun result =
      run({"--left", "left.png", "--right", "right.png", "--output", "depth.bmp"},
          GetParam().environment);
  EXPECT_EQ(result.exitStatus, 0);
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
  const fs::path pairDir = fs::absolute(STEREO_DATA_DIR "/tsukuba");
  const cv::Mat left = cv::imread((pairDir / "imL.png").string(), cv::IMREAD_COLOR);
  const cv::Mat right = cv::imread((pairDir / "imR.png").string(), cv::IMREAD_COLOR);
  ASSERT_FALSE(left.empty()) << "the Tsukuba pair should be in " << pairDir;
  ASSERT_FALSE(right.empty()) << "the Tsukuba pair should be in " << pairDir;
  fs::create_directories(root_ + "/marrow/test/stereo-pairs");
  fs::create_directory_symlink(pairDir, root_ + "/marrow/test/stereo-pairs/tsukuba");

  const ProgramRun result = run({});

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const std::vector<std::string> lines = splitLines(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  EXPECT_EQ(lines[1], "entry test solver: " + std::to_string(left.cols) + "x" +
                          std::to_string(left.rows) + ", first image blue " +
                          std::to_string(right.at<cv::Vec3b>(0, 0)[0]) + ", second image blue " +
                          std::to_string(left.at<cv::Vec3b>(0, 0)[0]));
  const cv::Mat saved = cv::imread(inWork("tsukuba_res.bmp"), cv::IMREAD_UNCHANGED);
  EXPECT_TRUE(sameImage(saved, columnLabelDepth(left.size())));
  EXPECT_EQ(fileStart(inWork("tsukuba_res.bmp"), 2), "BM");
  expectWorkHoldsOnly({"left.png", "right.png", "tsukuba_res.bmp"});
}

struct FailedSaveCase {
  const char* name;
  std::string output;       // the --output argument
  std::string folderInWay;  // a folder created in the work folder first, if any
};

class EntryFailedSave : public EntryTest, public ::testing::WithParamInterface<FailedSaveCase> {};

TEST_P(EntryFailedSave, ExitsOneNamingThePathAndLeavesNoFileBehind) {
  const FailedSaveCase t = GetParam();
  std::set<std::string> before = kPairOnly;
  if (!t.folderInWay.empty()) {
    fs::create_directory(inWork(t.folderInWay));
    before.insert(t.folderInWay);
  }
  const ProgramRun result =
      run({"--left", "left.png", "--right", "right.png", "--output", t.output, "--no-window"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(splitLines(result.out).size(), 3u) << "the solver ran before the save: " << result.out;
  EXPECT_NE(result.err.find(t.output), std::string::npos) << result.err;
  expectWorkHoldsOnly(before);
  if (!t.folderInWay.empty()) {
    EXPECT_TRUE(fs::is_directory(inWork(t.folderInWay)));
    EXPECT_TRUE(fs::is_empty(inWork(t.folderInWay)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryFailedSave,
    ::testing::Values(FailedSaveCase{"OutputInAMissingFolder", "missing/depth.bmp", ""},
                      FailedSaveCase{"OutputIsAFolderNamedLikeABitmap", "depth.bmp", "depth.bmp"},
                      FailedSaveCase{"OutputIsAFolderWithoutExtension", "results", "results"},
                      FailedSaveCase{"OutputExtensionNamesNoFormat", "depth.unknownformat", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The window, under a virtual X server -------------------------------

std::string findInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// Starts a private Xvfb for each test (it picks a free display number itself
// and reports it) and stops it afterwards.
class EntryWindowTest : public EntryTest {
 protected:
  void SetUp() override {
    xvfb_ = findInPath("Xvfb");
    xdotool_ = findInPath("xdotool");
    if (xvfb_.empty()) GTEST_SKIP() << "Xvfb is not installed; the window cannot be tested";
    if (xdotool_.empty()) GTEST_SKIP() << "xdotool is not installed; no key can be sent";
    EntryTest::SetUp();
    server_ = std::make_unique<RunningProgram>(
        xvfb_, std::vector<std::string>{"-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                                        "640x480x24"},
        root_, std::vector<std::string>{});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server_->outSoFar().find('\n') == std::string::npos) {
      ASSERT_TRUE(server_->running()) << "Xvfb ended:\n" << server_->errSoFar();
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "Xvfb did not start";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    display_ = ":" + splitLines(server_->outSoFar()).at(0);
  }
  void TearDown() override {
    program_.reset();
    server_.reset();
    if (!root_.empty()) EntryTest::TearDown();
  }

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
    const ProgramRun search = xdotool({"search", "--sync", "--onlyvisible", "--name", "^depth$"});
    EXPECT_FALSE(search.timedOut) << "no window named depth appeared; the program wrote:\n"
                                  << program_->outSoFar() << program_->errSoFar();
    EXPECT_EQ(search.exitStatus, 0) << search.err;
    const std::vector<std::string> ids = splitLines(search.out);
    return ids.empty() ? "" : ids.front();
  }

  std::string xvfb_, xdotool_, display_;
  std::unique_ptr<RunningProgram> server_;
  std::unique_ptr<RunningProgram> program_;
};

TEST_F(EntryWindowTest, SavesTheImageOnlyAfterAKeyIsPressedInTheWindow) {
  const std::string window = startAndWaitForWindow();
  ASSERT_FALSE(window.empty());

  EXPECT_TRUE(program_->running()) << "the program waits for a key";
  expectWorkHoldsOnly(kPairOnly);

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

TEST_F(EntryWindowTest, RunEndedWhileTheWindowWaitsLeavesNoFile) {
  const std::string window = startAndWaitForWindow();
  ASSERT_FALSE(window.empty());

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
    ProgramRun result = runProgram(GetParam().path, args, work_, {"DISPLAY="}, kRunTimeoutSeconds);
    EXPECT_FALSE(result.timedOut) << result.out << result.err;
    return result;
  }
};

TEST_P(RealProgramEntry, WithoutTheDefaultPairPrintsTheBannerAndTheMessageAndExitsOne) {
  const ProgramRun result = runReal({});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, GetParam().banner + "\n" + kMissingImages);
  expectWorkHoldsOnly(kPairOnly);
}

TEST_P(RealProgramEntry, WithOnlyTheRightImageMissingPrintsTheMessageAndExitsOne) {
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
  EXPECT_EQ(result.out, GetParam().banner + "\n");
  EXPECT_NE(result.err.find("differ in size"), std::string::npos) << result.err;
  expectWorkHoldsOnly({"left.png", "right.png", "other.png"});
}

TEST_P(RealProgramEntry, HelpPrintsUsageAndExitsZero) {
  const ProgramRun result = runReal({"--help"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out.rfind(std::string("Usage: ") + GetParam().name, 0), 0u) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RealProgramEntry,
    ::testing::Values(
        RealProgram{"kestrel_stereo", KESTREL_STEREO_PATH,
                    "Program for testing with Kestrel (GBP+Caching+DirectionSet+Hierachical)"},
        RealProgram{"gbp_stereo", GBP_STEREO_PATH, "Program for testing with Canonical GBP"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel::detail::testing
