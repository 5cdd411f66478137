// End to end: both programs given whatever images a user may have at hand.
// Every run either gives the result or stops with a message and a non-zero
// exit status; none crashes, hangs or leaves a partial output file. The
// fixtures are tiny (or, for the memory guard, large but refused before the
// solver runs), so the whole table takes seconds.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tests/apps/program_runner.h"

namespace kestrel::detail::testing {
namespace {

namespace fs = std::filesystem;

constexpr double kRunTimeoutSeconds = 120.0;

struct Program {
  const char* name;     // in test names
  const char* command;  // as it names itself in messages
  const char* path;
  const char* banner;
};

const Program kPrograms[] = {
    {"KestrelStereo", "kestrel_stereo", KESTREL_STEREO_PATH,
     "Program for testing with Kestrel (GBP+Caching+DirectionSet+Hierachical)"},
    {"GbpStereo", "gbp_stereo", GBP_STEREO_PATH, "Program for testing with Canonical GBP"},
};

// Parameters print as their names in failure messages.
void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

cv::Mat randomColourImage(int rows, int cols, uint64_t seed) {
  cv::Mat image(rows, cols, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

std::set<std::string> entriesOf(const std::string& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string describe(const ProgramRun& run) {
  return "exit status " + std::to_string(run.exitStatus) + "\nstdout:\n" + run.out +
         "stderr:\n" + run.err;
}

// A fresh folder per test; every run works in it and writes out.png unless
// told otherwise.
class InputFolder {
 public:
  InputFolder() : path_(makeTemporaryDirectory()) {}
  ~InputFolder() { removeTree(path_); }
  InputFolder(const InputFolder&) = delete;
  InputFolder& operator=(const InputFolder&) = delete;

  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

  void writeImage(const std::string& name, const cv::Mat& image) const {
    ASSERT_TRUE(cv::imwrite(*this / name, image)) << name;
  }
  ProgramRun run(const Program& program, const std::string& left, const std::string& right,
                 const std::string& output = "out.png") const {
    const ProgramRun result = runProgram(
        program.path,
        {"--left", left, "--right", right, "--output", output, "--no-window"}, path_,
        {"DISPLAY="}, kRunTimeoutSeconds);
    EXPECT_FALSE(result.timedOut) << describe(result);
    return result;
  }

 private:
  std::string path_;
};

// --- Inputs that cannot be loaded ---------------------------------------

struct UnloadableCase {
  const char* name;
  bool leftSide;  // the bad file is the left image (else the right one)
  // Creates the bad file "bad.png" (or nothing) in the folder.
  std::function<void(const InputFolder&)> make;
};
void PrintTo(const UnloadableCase& c, std::ostream* out) { *out << c.name; }

std::string validPng() {
  std::vector<uint8_t> png;
  cv::imencode(".png", randomColourImage(20, 24, 7), png);
  return std::string(png.begin(), png.end());
}

const UnloadableCase kUnloadableCases[] = {
    {"LeftFileMissing", true, [](const InputFolder&) {}},
    {"RightFileMissing", false, [](const InputFolder&) {}},
    {"LeftIsAFolder", true, [](const InputFolder& f) { fs::create_directory(f / "bad.png"); }},
    {"RightIsAFolder", false, [](const InputFolder& f) { fs::create_directory(f / "bad.png"); }},
    {"LeftIsEmpty", true, [](const InputFolder& f) { writeBytes(f / "bad.png", ""); }},
    {"RightIsEmpty", false, [](const InputFolder& f) { writeBytes(f / "bad.png", ""); }},
    {"LeftIsAPngCutInTheMiddle", true,
     [](const InputFolder& f) {
       const std::string png = validPng();
       writeBytes(f / "bad.png", png.substr(0, png.size() / 2));
     }},
    {"RightIsAPngLackingItsLastChunk", false,
     [](const InputFolder& f) {
       const std::string png = validPng();
       writeBytes(f / "bad.png", png.substr(0, png.size() - 12));
     }},
    {"LeftIsABitmapCutInTheMiddle", true,
     [](const InputFolder& f) {
       std::vector<uint8_t> bmp;
       cv::imencode(".bmp", randomColourImage(20, 24, 8), bmp);
       writeBytes(f / "bad.png", std::string(bmp.begin(), bmp.begin() + bmp.size() / 2));
     }},
    {"RightIsTextNamedLikeAnImage", false,
     [](const InputFolder& f) { writeBytes(f / "bad.png", "not an image\n"); }},
};

class UnloadableInput
    : public ::testing::TestWithParam<std::tuple<Program, UnloadableCase>> {};

TEST_P(UnloadableInput, PrintsFailToLoadImagesExitsOneAndWritesNothing) {
  const auto& [program, t] = GetParam();
  InputFolder folder;
  folder.writeImage("good.png", randomColourImage(20, 24, 1));
  t.make(folder);
  const std::set<std::string> before = entriesOf(folder.path());
  const ProgramRun run = t.leftSide ? folder.run(program, "bad.png", "good.png")
                                    : folder.run(program, "good.png", "bad.png");
  EXPECT_EQ(run.exitStatus, 1) << describe(run);
  EXPECT_EQ(run.out, std::string(program.banner) + "\nfail to load images!\n");
  EXPECT_EQ(entriesOf(folder.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnloadableInput,
    ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kUnloadableCases)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// --- Files that are not 8-bit colour ------------------------------------

struct FormatCase {
  const char* name;
  int channels;  // as stored in the file
  int depth;     // as stored in the file
  cv::Mat (*image)(uint64_t seed);
};
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

cv::Mat greyImage(uint64_t seed) {
  cv::Mat image(20, 24, CV_8UC1);
  cv::RNG(seed).fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

cv::Mat sixteenBitColourImage(uint64_t seed) {
  cv::Mat image(20, 24, CV_16UC3);
  cv::RNG(seed).fill(image, cv::RNG::UNIFORM, 0, 65536);
  return image;
}

cv::Mat colourWithAlphaImage(uint64_t seed) {
  cv::Mat image(20, 24, CV_8UC4);
  cv::RNG(seed).fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

const FormatCase kFormatCases[] = {
    {"GreyImages", 1, CV_8U, greyImage},
    {"SixteenBitColourImages", 3, CV_16U, sixteenBitColourImage},
    {"ImagesWithAnAlphaChannel", 4, CV_8U, colourWithAlphaImage},
};

class OtherImageFormat : public ::testing::TestWithParam<std::tuple<Program, FormatCase>> {};

// The program must treat the file exactly as the loader's colour flag reads
// it: its result equals that of a run on the 8-bit colour images the loader
// makes of the files.
TEST_P(OtherImageFormat, AreReadAsTheLoaderMakesThemEightBitColour) {
  const auto& [program, t] = GetParam();
  InputFolder folder;
  folder.writeImage("left.png", t.image(11));
  folder.writeImage("right.png", t.image(12));
  const cv::Mat stored = cv::imread(folder / "left.png", cv::IMREAD_UNCHANGED);
  ASSERT_EQ(stored.channels(), t.channels);
  ASSERT_EQ(stored.depth(), t.depth);
  folder.writeImage("left8.png", cv::imread(folder / "left.png", cv::IMREAD_COLOR));
  folder.writeImage("right8.png", cv::imread(folder / "right.png", cv::IMREAD_COLOR));

  const ProgramRun asStored = folder.run(program, "left.png", "right.png", "stored.png");
  const ProgramRun asColour = folder.run(program, "left8.png", "right8.png", "colour.png");
  ASSERT_EQ(asStored.exitStatus, 0) << describe(asStored);
  ASSERT_EQ(asColour.exitStatus, 0) << describe(asColour);
  EXPECT_EQ(readBytes(folder / "stored.png"), readBytes(folder / "colour.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OtherImageFormat,
    ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kFormatCases)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// --- Tiny images --------------------------------------------------------

struct TinyCase {
  const char* name;
  int rows;
  int cols;
};
void PrintTo(const TinyCase& c, std::ostream* out) { *out << c.name; }

// Sixteen columns are the first width with a cost: only column 15 can be
// matched (with right columns 15 - d). Its left pixel is light grey on mid
// grey, and the right image holds a lone light grey pixel at column 10, so
// the cheapest disparity there is 5, grey level 80, for both cost measures.
// The contrast is low enough that after kestrel's smoothing the match stays
// below the cap of the colour distance (black and white would tie every
// disparity at the cap).
constexpr int kMatchedColumn = 15;
constexpr int kMatchedDisparity = 5;

const TinyCase kTinyCases[] = {
    {"OnePixel", 1, 1},
    {"TwoByTwo", 2, 2},
    {"ThreeByThree", 3, 3},
    {"OneRowFifteenColumnsWide", 1, 15},
    {"OneRowSixteenColumnsWide", 1, 16},
    {"ThreeRowsSixteenColumnsWide", 3, 16},
};

class TinyImage : public ::testing::TestWithParam<std::tuple<Program, TinyCase>> {};

TEST_P(TinyImage, RunsNormallyAndMatchesOnlyFromColumnFifteenOn) {
  const auto& [program, t] = GetParam();
  InputFolder folder;
  cv::Mat left, right;
  if (t.cols <= kMatchedColumn) {
    // No column has a cost, whatever the images hold.
    left = randomColourImage(t.rows, t.cols, 21);
    right = randomColourImage(t.rows, t.cols, 22);
  } else {
    left = cv::Mat(t.rows, t.cols, CV_8UC3, cv::Scalar::all(100));
    right = cv::Mat(t.rows, t.cols, CV_8UC3, cv::Scalar::all(100));
    left.col(kMatchedColumn).setTo(cv::Scalar::all(200));
    right.col(kMatchedColumn - kMatchedDisparity).setTo(cv::Scalar::all(200));
  }
  folder.writeImage("left.png", left);
  folder.writeImage("right.png", right);

  const ProgramRun run = folder.run(program, "left.png", "right.png");
  ASSERT_EQ(run.exitStatus, 0) << describe(run);
  EXPECT_EQ(entriesOf(folder.path()), (std::set<std::string>{"left.png", "right.png", "out.png"}));
  const cv::Mat depth = cv::imread(folder / "out.png", cv::IMREAD_UNCHANGED);
  ASSERT_EQ(depth.type(), CV_8UC1);
  ASSERT_EQ(depth.size(), left.size());
  if (t.cols <= kMatchedColumn) {
    EXPECT_EQ(cv::countNonZero(depth), 0) << "an image without costs gives a black result";
  } else {
    for (int r = 0; r < depth.rows; ++r) {
      EXPECT_EQ(int{depth.at<uint8_t>(r, kMatchedColumn)}, 16 * kMatchedDisparity) << "row " << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TinyImage,
    ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kTinyCases)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// --- Pairs refused before the solver runs -------------------------------

// Enough pixels that the four edge-message fields alone (4 KiB per pixel,
// held by both solvers) exceed the physical memory of this machine. One
// colour each, so the files stay small.
cv::Size sizeBeyondPhysicalMemory() {
  const uint64_t physical = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                            static_cast<uint64_t>(sysconf(_SC_PAGE_SIZE));
  const uint64_t pixels = physical / 4096 + 1;
  const int cols = 4096;
  return cv::Size(cols, static_cast<int>((pixels + cols - 1) / cols));
}

struct RefusedCase {
  const char* name;
  cv::Size leftSize;
  cv::Size rightSize;
  const char* reason;  // regular expression the one line on stderr matches
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

const RefusedCase kRefusedCases[] = {
    {"ImagesOfDifferentWidths", {24, 20}, {23, 20}, ".*differ in size"},
    {"ImagesOfDifferentHeights", {24, 20}, {24, 21}, ".*differ in size"},
    {"ImagesNeedingMoreMemoryThanTheMachineHas", sizeBeyondPhysicalMemory(),
     sizeBeyondPhysicalMemory(),
     "images of [0-9]+x[0-9]+ need [0-9.]+ GiB of memory, but only [0-9.]+ [MG]iB is "
     "available"},
};

class RefusedPair : public ::testing::TestWithParam<std::tuple<Program, RefusedCase>> {};

TEST_P(RefusedPair, ExitsOneWithOneLineOnStderrBeforeTheSolverRuns) {
  const auto& [program, t] = GetParam();
  InputFolder folder;
  folder.writeImage("left.png", cv::Mat(t.leftSize, CV_8UC3, cv::Scalar(10, 20, 30)));
  folder.writeImage("right.png", cv::Mat(t.rightSize, CV_8UC3, cv::Scalar(40, 50, 60)));
  const ProgramRun run = folder.run(program, "left.png", "right.png");
  EXPECT_EQ(run.exitStatus, 1) << describe(run);
  EXPECT_EQ(run.out, std::string(program.banner) + "\n") << "the solver ran";
  const std::vector<std::string> lines = splitLines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(std::string(program.command) + ": " + t.reason)))
      << lines[0];
  EXPECT_EQ(entriesOf(folder.path()), (std::set<std::string>{"left.png", "right.png"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPair,
    ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kRefusedCases)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// --- Outputs that cannot be written -------------------------------------

struct UnwritableCase {
  const char* name;
  const char* output;
  // Prepares the folder (e.g. puts something in the way).
  std::function<void(const InputFolder&)> make;
};
void PrintTo(const UnwritableCase& c, std::ostream* out) { *out << c.name; }

const UnwritableCase kUnwritableCases[] = {
    {"OutputInAMissingFolder", "missing/out.png", [](const InputFolder&) {}},
    {"OutputInsideARegularFile", "file/out.png",
     [](const InputFolder& f) { writeBytes(f / "file", "a file, not a folder\n"); }},
    {"OutputIsAnExistingFolder", "out.png",
     [](const InputFolder& f) { fs::create_directory(f / "out.png"); }},
};

class UnwritableOutput
    : public ::testing::TestWithParam<std::tuple<Program, UnwritableCase>> {};

TEST_P(UnwritableOutput, ExitsOneNamingThePathAndLeavesNoFileBehind) {
  const auto& [program, t] = GetParam();
  InputFolder folder;
  folder.writeImage("left.png", randomColourImage(20, 24, 31));
  folder.writeImage("right.png", randomColourImage(20, 24, 32));
  t.make(folder);
  const std::set<std::string> before = entriesOf(folder.path());
  const ProgramRun run = folder.run(program, "left.png", "right.png", t.output);
  EXPECT_EQ(run.exitStatus, 1) << describe(run);
  const std::vector<std::string> lines = splitLines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_EQ(lines[0].rfind(std::string(program.command) + ": cannot write " + t.output, 0), 0u)
      << lines[0];
  EXPECT_EQ(entriesOf(folder.path()), before);
  if (fs::is_directory(folder / "out.png")) {
    EXPECT_TRUE(fs::is_empty(folder / "out.png"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritableOutput,
    ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kUnwritableCases)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace kestrel::detail::testing
