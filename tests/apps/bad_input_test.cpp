// End to end: both programs given whatever images a user may have at hand.
// Every run either gives the result or stops with a message and a non-zero
// exit status; none crashes, hangs or leaves a partial output file. The
// fixtures are tiny (or, for the memory guard, large but refused before the
// solver runs), so the whole table takes seconds.
#include <pwd.h>
#include <unistd.h>
#include <zlib.h>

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

#include "core/memory_budget.h"
#include "tests/apps/program_runner.h"
#include "tests/support/test_support.h"

namespace kestrel::detail::testing {
namespace {

using ::kestrel::test_support::entriesOf;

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
  // Both programs need well over 1 KiB per pixel.
  const uint64_t pixels = physical / 1024 + 1;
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
     "left.png is too large: images of [0-9]+x[0-9]+ need [0-9.]+ GiB of memory, but only "
     "[0-9.]+ [MG]iB is available"},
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
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(std::string(program.command) + ": " + t.reason)))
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

TEST_P(UnwritableOutput, ExitsOneBeforeTheSolverRunsNamingThePathAndLeavesNoFileBehind) {
  const auto& [program, t] = GetParam();
  InputFolder folder;
  folder.writeImage("left.png", randomColourImage(20, 24, 31));
  folder.writeImage("right.png", randomColourImage(20, 24, 32));
  t.make(folder);
  const std::set<std::string> before = entriesOf(folder.path());
  const ProgramRun run = folder.run(program, "left.png", "right.png", t.output);
  EXPECT_EQ(run.exitStatus, 1) << describe(run);
  EXPECT_EQ(run.out, std::string(program.banner) + "\n") << "the solver ran";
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

// --- Standard output closed early ---------------------------------------

// As `kestrel_stereo ... | grep -m1 LEVEL` does: the reader of standard
// output is gone (here before the program writes its first line), so every
// write to it fails. The result is saved all the same, exactly as it is
// without the pipe.
class ClosedStandardOutput : public ::testing::TestWithParam<Program> {};

TEST_P(ClosedStandardOutput, DoesNotLoseTheResult) {
  const Program& program = GetParam();
  InputFolder folder;
  folder.writeImage("left.png", randomColourImage(20, 24, 41));
  folder.writeImage("right.png", randomColourImage(20, 24, 42));
  ProcessSetup closed;
  closed.closedOutputPipe = true;
  const ProgramRun run = runProgram(
      program.path,
      {"--left", "left.png", "--right", "right.png", "--output", "piped.png", "--no-window"},
      folder.path(), {"DISPLAY="}, kRunTimeoutSeconds, closed);
  EXPECT_EQ(run.exitStatus, 0) << describe(run);
  EXPECT_EQ(run.err, "");
  const ProgramRun plain = folder.run(program, "left.png", "right.png", "plain.png");
  ASSERT_EQ(plain.exitStatus, 0) << describe(plain);
  EXPECT_EQ(readBytes(folder / "piped.png"), readBytes(folder / "plain.png"));
}

INSTANTIATE_TEST_SUITE_P(Programs, ClosedStandardOutput, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

// --- JPEGs with an orientation tag ----------------------------------------

// An APP1 segment holding EXIF data with one tag, Orientation (0x0112) =
// value: 6 turns the image a quarter clockwise on display.
std::string exifOrientationSegment(int value) {
  const std::string tiff = std::string("MM\0*\0\0\0\x08", 8) +  // big-endian, IFD at 8
                           std::string("\0\x01", 2) +               // one entry
                           std::string("\x01\x12\0\x03\0\0\0\x01", 8) +  // SHORT, count 1
                           std::string(1, '\0') + std::string(1, static_cast<char>(value)) +
                           std::string(2, '\0') +  // value, padding
                           std::string(4, '\0');   // no next IFD
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  const std::size_t length = payload.size() + 2;
  return std::string("\xff\xe1", 2) + static_cast<char>(length >> 8) +
         static_cast<char>(length & 0xff) + payload;
}

// A JPEG of the image with the orientation tag right after its start marker.
std::string taggedJpeg(const cv::Mat& image, int orientation) {
  std::vector<uint8_t> jpeg;
  EXPECT_TRUE(cv::imencode(".jpg", image, jpeg));
  const std::string bytes(jpeg.begin(), jpeg.end());
  return bytes.substr(0, 2) + exifOrientationSegment(orientation) + bytes.substr(2);
}

struct OrientationCase {
  const char* name;
  bool leftTagged;
  bool rightTagged;
};
void PrintTo(const OrientationCase& c, std::ostream* out) { *out << c.name; }

const OrientationCase kOrientationCases[] = {
    {"LeftImageTagged", true, false},
    {"BothImagesTagged", true, true},
};

class OrientationTag : public ::testing::TestWithParam<std::tuple<Program, OrientationCase>> {};

// A rectified pair is matched as stored: the tag changes nothing, neither
// the size (one tagged image would otherwise no longer match the other) nor
// the direction of the search (two tagged images would be matched along
// their columns).
TEST_P(OrientationTag, IsIgnoredAndThePairIsMatchedAsStored) {
  const auto& [program, t] = GetParam();
  InputFolder folder;
  const cv::Mat left = randomColourImage(20, 32, 51), right = randomColourImage(20, 32, 52);
  writeBytes(folder / "left.jpg", taggedJpeg(left, t.leftTagged ? 6 : 1));
  writeBytes(folder / "right.jpg", taggedJpeg(right, t.rightTagged ? 6 : 1));
  writeBytes(folder / "left-untagged.jpg", taggedJpeg(left, 1));
  writeBytes(folder / "right-untagged.jpg", taggedJpeg(right, 1));
  ASSERT_EQ(cv::imread(folder / "left.jpg").size(), cv::Size(20, 32))
      << "the decoder should turn the tagged image unless told not to";

  const ProgramRun tagged = folder.run(program, "left.jpg", "right.jpg", "tagged.png");
  const ProgramRun untagged =
      folder.run(program, "left-untagged.jpg", "right-untagged.jpg", "untagged.png");
  ASSERT_EQ(tagged.exitStatus, 0) << describe(tagged);
  ASSERT_EQ(untagged.exitStatus, 0) << describe(untagged);
  EXPECT_EQ(cv::imread(folder / "tagged.png", cv::IMREAD_UNCHANGED).size(), cv::Size(32, 20));
  EXPECT_EQ(readBytes(folder / "tagged.png"), readBytes(folder / "untagged.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrientationTag,
    ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kOrientationCases)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// --- An image too large for memory, refused before it is decoded -----------

std::string bigEndian32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string pngChunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  return bigEndian32(static_cast<uint32_t>(data.size())) + body + bigEndian32(crc);
}

// A valid PNG of side x side black pixels, one bit each: a small file whose
// decoding (into 8-bit colour) would take side * side * 3 bytes.
std::string blackOneBitPng(uint32_t side) {
  const std::string header = bigEndian32(side) + bigEndian32(side) + std::string("\x01\0\0\0\0", 5);
  z_stream stream{};
  EXPECT_EQ(deflateInit(&stream, Z_BEST_COMPRESSION), Z_OK);
  const std::vector<uint8_t> row(1 + (side + 7) / 8, 0);  // filter byte, then the bits
  std::string compressed;
  std::vector<uint8_t> buffer(1 << 16);
  for (uint32_t r = 0; r < side; ++r) {
    stream.next_in = const_cast<Bytef*>(row.data());
    stream.avail_in = static_cast<uInt>(row.size());
    const int flush = r + 1 == side ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, flush);
      compressed.append(reinterpret_cast<const char*>(buffer.data()),
                        buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
         pngChunk("IDAT", compressed) + pngChunk("IEND", "");
}

class HugeDeclaredImage : public ::testing::TestWithParam<Program> {};

// 32768 x 32768 pixels in a file of about a megabyte: the header is enough
// to refuse it, and the program never holds the 3 GiB the decoder would fill.
TEST_P(HugeDeclaredImage, IsRefusedFromItsHeaderBeforeItIsDecoded) {
  const Program& program = GetParam();
  InputFolder folder;
  static const std::string png = blackOneBitPng(32768);
  ASSERT_LT(png.size(), 2u << 20);
  writeBytes(folder / "left.png", png);
  folder.writeImage("right.png", randomColourImage(20, 24, 61));
  const ProgramRun run = folder.run(program, "left.png", "right.png");
  EXPECT_EQ(run.exitStatus, 1) << describe(run);
  EXPECT_EQ(run.out, std::string(program.banner) + "\n");
  const std::vector<std::string> lines = splitLines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(std::string(program.command) +
                           ": left.png is too large: images of 32768x32768 need [0-9.]+ [GT]iB "
                           "of memory, but only [0-9.]+ [MGT]iB is available")))
      << lines[0];
  EXPECT_LT(run.peakResidentBytes, 256u << 20) << "the image was decoded";
  EXPECT_EQ(entriesOf(folder.path()), (std::set<std::string>{"left.png", "right.png"}));
}

INSTANTIATE_TEST_SUITE_P(Programs, HugeDeclaredImage, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A container's memory limit -------------------------------------------

// A child of this process's memory control group with a limit of its own,
// removed at the end. Creating one needs a writable cgroup hierarchy (v1
// memory controller or v2 with it enabled); without, `why` says what failed.
class LimitedControlGroup {
 public:
  explicit LimitedControlGroup(uint64_t limitBytes) {
    const std::vector<MemoryGroupFolder> folders =
        memoryGroupFolders(readBytes("/proc/self/cgroup"), readBytes("/proc/self/mountinfo"));
    if (folders.empty()) {
      why = "no memory control group hierarchy is mounted";
      return;
    }
    const MemoryGroupFolder& parent = folders.front();
    std::error_code error;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::string candidate =
          parent.path + "/kestrel-test-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
      if (fs::create_directory(candidate, error)) path_ = candidate;
      if (error) break;
    }
    if (path_.empty()) {
      why = "cannot create a control group in " + parent.path + ": " + error.message();
      return;
    }
    const std::string limitFile =
        path_ + (parent.unified ? "/memory.max" : "/memory.limit_in_bytes");
    std::ofstream limit(limitFile);
    limit << limitBytes << std::flush;
    if (!limit || readBytes(limitFile).empty()) {
      why = "cannot set a memory limit in " + limitFile;
      return;
    }
    procs = path_ + "/cgroup.procs";
  }
  ~LimitedControlGroup() {
    if (!path_.empty()) rmdir(path_.c_str());
  }
  LimitedControlGroup(const LimitedControlGroup&) = delete;
  LimitedControlGroup& operator=(const LimitedControlGroup&) = delete;

  std::string procs;  // the group's cgroup.procs, "" when it could not be made
  std::string why;

 private:
  std::string path_;
};

class ControlGroupLimit : public ::testing::TestWithParam<Program> {};

// Under a limit below its estimate the Tsukuba pair is refused with the
// message, instead of the kernel killing the run; a small crop still runs
// under the same limit. gbp_stereo (566 MiB estimated) under 512 MiB;
// kestrel_stereo (371 MiB estimated, 307 MiB at its peak) fits in 512 MiB
// and is refused under 320 MiB.
TEST_P(ControlGroupLimit, RefusesWhatDoesNotFitAndRunsWhatDoes) {
  const Program& program = GetParam();
  const bool canonical = std::string(program.command) == "gbp_stereo";
  LimitedControlGroup group((canonical ? 512u : 320u) << 20);
  if (group.procs.empty()) GTEST_SKIP() << "no control group with a limit: " << group.why;
  ProcessSetup inGroup;
  inGroup.controlGroupProcs = group.procs;
  InputFolder folder;
  const std::string pair = STEREO_DATA_DIR "/tsukuba";
  const cv::Mat left = cv::imread(pair + "/imL.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(left.empty()) << "the Tsukuba pair is missing from " << pair;
  const ProgramRun refused = runProgram(
      program.path,
      {"--left", pair + "/imL.png", "--right", pair + "/imR.png", "--output", "out.png",
       "--no-window"},
      folder.path(), {"DISPLAY="}, kRunTimeoutSeconds, inGroup);
  EXPECT_EQ(refused.exitStatus, 1) << describe(refused);
  const std::vector<std::string> lines = splitLines(refused.err);
  ASSERT_EQ(lines.size(), 1u) << refused.err;
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(std::string(program.command) + ": " + pair +
                           "/imL.png is too large: images of 384x288 need [0-9.]+ MiB of "
                           "memory, but only [0-9.]+ MiB is available")))
      << lines[0];

  folder.writeImage("left.png", left(cv::Rect(150, 120, 48, 40)));
  folder.writeImage("right.png",
                    cv::imread(pair + "/imR.png", cv::IMREAD_COLOR)(cv::Rect(150, 120, 48, 40)));
  const ProgramRun crop = runProgram(
      program.path,
      {"--left", "left.png", "--right", "right.png", "--output", "out.png", "--no-window"},
      folder.path(), {"DISPLAY="}, kRunTimeoutSeconds, inGroup);
  EXPECT_EQ(crop.exitStatus, 0) << describe(crop);
  EXPECT_EQ(cv::imread(folder / "out.png", cv::IMREAD_UNCHANGED).size(), cv::Size(48, 40));
}

INSTANTIATE_TEST_SUITE_P(Programs, ControlGroupLimit, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Threads that cannot be started ---------------------------------------

class ThreadsUnavailable : public ::testing::TestWithParam<Program> {};

// A user limited to one process or thread (RLIMIT_NPROC, which binds users
// other than root) asks for two solver threads: the message names the
// solver's threads and the system's reason; one thread still runs.
TEST_P(ThreadsUnavailable, AreNamedWithTheCauseAndOneThreadStillRuns) {
  const Program& program = GetParam();
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user 'nobody' to run without privileges";
  InputFolder folder;
  fs::permissions(folder.path(), fs::perms::all);
  folder.writeImage("left.png", randomColourImage(20, 24, 71));
  folder.writeImage("right.png", randomColourImage(20, 24, 72));
  ProcessSetup limited;
  limited.userId = static_cast<int>(nobody->pw_uid);
  limited.groupId = static_cast<int>(nobody->pw_gid);
  limited.processLimit = 1;
  auto runWith = [&](const char* threads) {
    return runProgram(program.path,
                      {"--left", "left.png", "--right", "right.png", "--output", "out.png",
                       "--no-window", "--threads", threads},
                      folder.path(), {"DISPLAY="}, kRunTimeoutSeconds, limited);
  };
  const ProgramRun two = runWith("2");
  EXPECT_EQ(two.exitStatus, 1) << describe(two);
  EXPECT_EQ(two.err, std::string(program.command) +
                         ": cannot start 2 solver threads: Resource temporarily unavailable\n");
  EXPECT_FALSE(fs::exists(folder / "out.png"));
  const ProgramRun one = runWith("1");
  EXPECT_EQ(one.exitStatus, 0) << describe(one);
  EXPECT_TRUE(fs::exists(folder / "out.png"));
}

INSTANTIATE_TEST_SUITE_P(Programs, ThreadsUnavailable, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel::detail::testing
