// End to end: the programs' ground-truth report and their outputs beyond
// the depth image, first through the entry test program (its solver returns
// label c mod 16 in column c), then kestrel_stereo on the Tsukuba pair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tests/apps/program_runner.h"
#include "tests/support/test_support.h"

namespace kestrel::detail::testing {
namespace {

using ::kestrel::test_support::entriesOf;

namespace fs = std::filesystem;

constexpr double kRunTimeoutSeconds = 60.0;
const std::string kBanner = "entry test program\n";
const std::string kSolverLine =
    "entry test solver: 20x12, first image blue 10, second image blue 20\n";

// The true disparity of the 20 x 12 pair, in pixels (0 = unknown): the
// solver's labels c mod 16 (unknown where that is 0, columns 0 and 16),
// except 5 pixels off by 2 and one off by 1.5 (bad), and 10 pixels off by
// exactly 1 (not bad). The mask leaves out the last row (18 known pixels).
// So 240 - 24 unknown - 18 = 198 pixels are evaluated, 6 are bad, the mean
// error is (5 x 2 + 1.5 + 10 x 1) / 198 and the rms error is
// sqrt((5 x 4 + 2.25 + 10) / 198).
cv::Mat trueDisparity() {
  cv::Mat truth(12, 20, CV_64FC1);
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 20; ++c) truth.at<double>(r, c) = c % 16;
  for (int c = 3; c <= 7; ++c) truth.at<double>(0, c) += 2;
  truth.at<double>(3, 5) += 1.5;
  for (int c = 1; c <= 10; ++c) truth.at<double>(2, c) += 1;
  return truth;
}
const std::string kReportLine = "bad pixels: 3.03% (6 of 198), mean error: 0.109, rms: 0.404\n";

cv::Mat evaluationMask() {
  cv::Mat mask(12, 20, CV_8UC1, cv::Scalar(255));
  mask.row(11).setTo(0);
  return mask;
}

class AccuracyReport : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = makeTemporaryDirectory();
    write("left.png", cv::Mat(12, 20, CV_8UC3, cv::Scalar(20, 40, 60)));
    write("right.png", cv::Mat(12, 20, CV_8UC3, cv::Scalar(10, 50, 90)));
    write("mask.png", evaluationMask());
    cv::Mat truth;
    trueDisparity().convertTo(truth, CV_8U, 16);
    write("truth.png", truth);
  }
  void TearDown() override { removeTree(work_); }

  std::string at(const std::string& name) const { return work_ + "/" + name; }
  void write(const std::string& name, const cv::Mat& image) const {
    ASSERT_TRUE(cv::imwrite(at(name), image)) << name;
  }
  ProgramRun run(std::vector<std::string> args) const {
    args.insert(args.begin(),
                {"--left", "left.png", "--right", "right.png", "--output", "depth.png",
                 "--no-window"});
    const ProgramRun result = runProgram(ENTRY_TEST_PROGRAM_PATH, args, work_, {"DISPLAY="},
                                         kRunTimeoutSeconds);
    EXPECT_FALSE(result.timedOut) << result.out << result.err;
    return result;
  }

  std::string work_;
};

const std::set<std::string> kInputs = {"left.png", "right.png", "mask.png", "truth.png"};

struct FileCase {
  const char* name;
  const char* file;
  int type;      // as stored
  double scale;  // value = disparity x scale
  std::vector<std::string> scaleOption;
};

TEST_F(AccuracyReport, PrintsTheSameLineForEveryGroundTruthFormat) {
  const FileCase cases[] = {
      {"8-bit, default scale 16", "truth.png", CV_8U, 16, {}},
      {"8-bit at scale 8", "truth8.png", CV_8U, 8, {"--gt-scale", "8"}},
      {"8-bit at scale 8 with blanks around it", "truth8.png", CV_8U, 8, {"--gt-scale", " 8 "}},
      {"16-bit PNG, default scale 256", "truth16.png", CV_16U, 256, {}},
      {"16-bit PNG at scale 64", "truth64.png", CV_16U, 64, {"--gt-scale=64"}},
      {"PFM, default scale 1", "truth.pfm", CV_32F, 1, {}},
      // Red, the file's first channel, holds the values; the others would
      // change a weighted grey.
      {"colour PFM: its first channel", "colour.pfm", CV_32FC3, 1, {}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat truth;
    trueDisparity().convertTo(truth, CV_MAT_DEPTH(c.type), c.scale);
    if (CV_MAT_CN(c.type) == 3) {
      const cv::Mat others[] = {cv::Mat(truth.size(), truth.type(), cv::Scalar(7)), truth + 3,
                                truth};
      cv::merge(others, 3, truth);
    }
    write(c.file, truth);
    std::vector<std::string> args = {"--ground-truth", c.file, "--mask", "mask.png"};
    args.insert(args.end(), c.scaleOption.begin(), c.scaleOption.end());
    const ProgramRun result = run(args);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    ASSERT_GE(result.out.size(), kReportLine.size());
    EXPECT_EQ(result.out.substr(result.out.size() - kReportLine.size()), kReportLine)
        << result.out;
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(AccuracyReport, ThresholdAndMaskChangeTheFigures) {
  // Threshold 1.5: only the five pixels off by 2 are bad. Without the mask
  // the last row counts too (18 more pixels, all exact).
  ProgramRun result = run({"--ground-truth", "truth.png", "--bad-threshold", "1.5"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.out.find("\nbad pixels: 2.31% (5 of 216), mean error: 0.100, rms: 0.386\n"),
            std::string::npos)
      << result.out;
  // A mask of 0 everywhere evaluates nothing, and says so.
  write("empty.png", cv::Mat(12, 20, CV_8UC1, cv::Scalar(0)));
  result = run({"--ground-truth", "truth.png", "--mask", "empty.png"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.out.find("\nbad pixels: 0.00% (0 of 0), mean error: 0.000, rms: 0.000\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.err, "entry_test_program: no pixel was evaluated: the mask is 0 everywhere\n");
  // A mask that leaves out only pixels of unknown truth: the note says so.
  cv::Mat unknown = cv::Mat::zeros(12, 20, CV_8UC1);
  unknown.col(0).setTo(255);
  write("unknown.png", unknown);
  result = run({"--ground-truth", "truth.png", "--mask", "unknown.png"});
  EXPECT_EQ(result.err,
            "entry_test_program: no pixel was evaluated: the ground truth is unknown (0) "
            "everywhere inside the mask\n");
}

// A pixel is evaluated where the mask holds its largest value: 255 in
// Middlebury's masks (disc.png leaves pixels out with 128), 1 in a mask of
// 0s and 1s, 65535 in a 16-bit one. Each mask below leaves out the last row.
TEST_F(AccuracyReport, EvaluatesWhereTheMaskHoldsItsLargestValue) {
  const struct {
    const char* name;
    int type;
    double inside, outside;
  } cases[] = {
      {"0 and 255", CV_8UC1, 255, 0},         {"0 and 1", CV_8UC1, 1, 0},
      {"16-bit 0 and 65535", CV_16UC1, 65535, 0}, {"16-bit 0 and 1", CV_16UC1, 1, 0},
      {"disc.png's 128 and 255", CV_8UC1, 255, 128}, {"colour 0 and 255", CV_8UC3, 255, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat mask(12, 20, c.type, cv::Scalar::all(c.inside));
    mask.row(11).setTo(cv::Scalar::all(c.outside));
    write("m.png", mask);
    const ProgramRun result = run({"--ground-truth", "truth.png", "--mask", "m.png"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    ASSERT_GE(result.out.size(), kReportLine.size());
    EXPECT_EQ(result.out.substr(result.out.size() - kReportLine.size()), kReportLine);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(AccuracyReport, SavesTheDisparityMapWithoutLossAndBothPictures) {
  ProgramRun result =
      run({"--ground-truth", "truth.png", "--mask", "mask.png", "--disparity-output", "d.png",
           "--color-output", "colour.png", "--error-output", "errors.bmp"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  result = run({"--disparity-output", "d.pfm"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;

  const cv::Mat png = cv::imread(at("d.png"), cv::IMREAD_UNCHANGED);
  const cv::Mat pfm = cv::imread(at("d.pfm"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(png.type(), CV_16UC1);
  ASSERT_EQ(pfm.type(), CV_32FC1);
  ASSERT_EQ(png.size(), cv::Size(20, 12));
  ASSERT_EQ(pfm.size(), cv::Size(20, 12));
  int wrong = 0;
  for (int r = 0; r < 12; ++r) {
    for (int c = 0; c < 20; ++c) {
      wrong += png.at<uint16_t>(r, c) != 256 * (c % 16);
      wrong += pfm.at<float>(r, c) != static_cast<float>(c % 16);
    }
  }
  EXPECT_EQ(wrong, 0);

  const cv::Mat colour = cv::imread(at("colour.png"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(colour.type(), CV_8UC3);
  EXPECT_EQ(colour.cols, 20);
  EXPECT_GT(colour.rows, 12) << "no colour bar";
  EXPECT_NE(colour.at<cv::Vec3b>(5, 1), colour.at<cv::Vec3b>(5, 2));

  const cv::Mat errors = cv::imread(at("errors.bmp"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(errors.type(), CV_8UC3);
  ASSERT_EQ(errors.size(), cv::Size(20, 12));
  EXPECT_EQ(errors.at<cv::Vec3b>(0, 3), cv::Vec3b(0, 0, 255));    // off by 2
  EXPECT_EQ(errors.at<cv::Vec3b>(2, 5), cv::Vec3b(80, 80, 80));   // off by 1: good
  EXPECT_EQ(errors.at<cv::Vec3b>(11, 5), cv::Vec3b(28, 28, 28));  // outside the mask
}

// Pixels without a disparity (here column 3, as the left-right check
// leaves them) count as bad and stay out of the errors; the lossless maps
// hold them as NaN (PFM) and 0 (PNG).
TEST_F(AccuracyReport, CountsPixelsWithoutADisparityAsBadAndSavesThemAsUnknown) {
  const ProgramRun result =
      run({"--ground-truth", "truth.png", "--mask", "mask.png", "--occlusions", "mark",
           "--disparity-output", "d.pfm"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  // Column 3 holds 11 evaluated pixels (rows 0 to 10): one was bad already
  // (row 0, off by 2), one off by 1 (row 2). So 6 + 10 bad of 198; the
  // errors over the other 187: (21.5 - 2 - 1) / 187 = 0.099 and
  // sqrt((32.25 - 4 - 1) / 187) = 0.382.
  EXPECT_NE(result.out.find("\nbad pixels: 8.08% (16 of 198), mean error: 0.099, rms: 0.382\n"),
            std::string::npos)
      << result.out;
  ASSERT_EQ(run({"--occlusions", "mark", "--disparity-output", "d.png"}).exitStatus, 0);
  const cv::Mat pfm = cv::imread(at("d.pfm"), cv::IMREAD_UNCHANGED);
  const cv::Mat png = cv::imread(at("d.png"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(pfm.type(), CV_32FC1);
  ASSERT_EQ(png.type(), CV_16UC1);
  for (int r = 0; r < 12; ++r) {
    EXPECT_TRUE(std::isnan(pfm.at<float>(r, 3))) << r;
    EXPECT_EQ(png.at<uint16_t>(r, 3), 0) << r;
    EXPECT_EQ(pfm.at<float>(r, 4), 4.f) << r;
    EXPECT_EQ(png.at<uint16_t>(r, 4), 4 * 256) << r;
  }
}

struct OptionError {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // the first line of standard error
};

TEST_F(AccuracyReport, RefusesOptionsOutOfRangeBeforeAnyWork) {
  const OptionError cases[] = {
      {"zero scale", {"--ground-truth", "truth.png", "--gt-scale", "0"},
       "option '--gt-scale' takes a number above 0, not '0'"},
      {"negative scale", {"--ground-truth", "truth.png", "--gt-scale=-16"},
       "option '--gt-scale' takes a number above 0, not '-16'"},
      {"infinite scale", {"--ground-truth", "truth.png", "--gt-scale", "inf"},
       "option '--gt-scale' takes a number above 0, not 'inf'"},
      {"scale with a unit", {"--ground-truth", "truth.png", "--gt-scale", "16x"},
       "option '--gt-scale' takes a number above 0, not '16x'"},
      {"scale with a blank inside", {"--ground-truth", "truth.png", "--gt-scale", " 1 6 "},
       "option '--gt-scale' takes a number above 0, not ' 1 6 '"},
      {"negative threshold", {"--ground-truth", "truth.png", "--bad-threshold", "-0.5"},
       "option '--bad-threshold' takes a number of 0 or more, not '-0.5'"},
      {"threshold not a number", {"--ground-truth", "truth.png", "--bad-threshold", "nan"},
       "option '--bad-threshold' takes a number of 0 or more, not 'nan'"},
      {"error picture without ground truth", {"--error-output", "e.png"},
       "option --error-output needs --ground-truth"},
      {"mask without ground truth", {"--mask", "mask.png"}, "option --mask needs --ground-truth"},
      {"scale without ground truth", {"--gt-scale", "4"}, "option --gt-scale needs --ground-truth"},
      {"threshold without ground truth", {"--bad-threshold", "1"},
       "option --bad-threshold needs --ground-truth"},
      {"disparity map as BMP", {"--disparity-output", "d.bmp"},
       "option --disparity-output takes a .png (16-bit) or .pfm path, not d.bmp"},
      {"colour picture in grey PGM", {"--color-output", "c.pgm"},
       "option --color-output takes a .png, .bmp, .tif, .ppm, .webp or .jpg path, not c.pgm"},
      {"error picture of no format", {"--ground-truth", "truth.png", "--error-output", "e"},
       "option --error-output takes a .png, .bmp, .tif, .ppm, .webp or .jpg path, not e"},
      {"ground truth without a path", {"--ground-truth"}, "option '--ground-truth' needs a value"},
  };
  for (const OptionError& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun result = run(c.args);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')),
              std::string("entry_test_program: ") + c.message);
    EXPECT_EQ(entriesOf(work_), kInputs);
  }
}

// The PNG signature and an image header declaring width x height grey
// pixels, and no pixels after it.
std::string pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (const std::uint32_t side : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(side >> shift & 0xff);
  }
  bytes += std::string("\x08\0\0\0\0\0\0\0\0", 9);  // depth 8, grey; a CRC
  return bytes;
}

// Every refusal is one line of the program's own: no line of OpenCV's or of
// an image library's on standard error, and each says why.
TEST_F(AccuracyReport, RefusesAGroundTruthOrMaskItCannotUseBeforeSolving) {
  write("small.png", cv::Mat(12, 19, CV_8UC1, cv::Scalar(16)));
  std::ofstream(at("notes.png")) << "not an image\n";
  std::ofstream(at("empty.png")).close();
  // Declared far larger than the left image: refused from the header, before
  // the decoder would allocate 400 MB (and then find no pixels).
  std::ofstream(at("huge.png"), std::ios::binary) << pngHeaderOnly(20000, 20000);
  // The ground truth of the right size, cut short inside its pixels.
  std::vector<uchar> png;
  ASSERT_TRUE(cv::imencode(".png", cv::imread(at("truth.png"), cv::IMREAD_UNCHANGED), png));
  std::ofstream(at("cut.png"), std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), png.size() - 24);
  std::ofstream(at("cut.pfm"), std::ios::binary) << "Pf\n20 12\n-1\n" << std::string(100, '\0');
  const OptionError cases[] = {
      {"missing ground truth", {"--ground-truth", "none.png"},
       "cannot read the ground truth none.png: No such file or directory"},
      {"ground truth not an image", {"--ground-truth", "notes.png"},
       "cannot read the ground truth notes.png: not an image file of a format this program "
       "reads"},
      {"empty ground truth", {"--ground-truth", "empty.png"},
       "cannot read the ground truth empty.png: the file is empty"},
      {"ground truth cut short", {"--ground-truth", "cut.png"},
       "cannot read the ground truth cut.png: its pixels cannot be decoded: the file is cut "
       "short or damaged"},
      {"PFM ground truth cut short", {"--ground-truth", "cut.pfm"},
       "cannot read the ground truth cut.pfm: its pixels cannot be decoded: the file is cut "
       "short or damaged"},
      {"ground truth of another size", {"--ground-truth", "small.png"},
       "the ground truth small.png (19x12) and the left image (20x12) differ in size"},
      {"ground truth declaring 20000 x 20000", {"--ground-truth", "huge.png"},
       "the ground truth huge.png (20000x20000) and the left image (20x12) differ in size"},
      {"missing mask", {"--ground-truth", "truth.png", "--mask", "none.png"},
       "cannot read the mask none.png: No such file or directory"},
      {"mask of another size", {"--ground-truth", "truth.png", "--mask", "small.png"},
       "the mask small.png (19x12) and the left image (20x12) differ in size"},
      {"mask declaring 20000 x 20000", {"--ground-truth", "truth.png", "--mask", "huge.png"},
       "the mask huge.png (20000x20000) and the left image (20x12) differ in size"},
  };
  std::set<std::string> files = kInputs;
  files.insert({"small.png", "notes.png", "empty.png", "huge.png", "cut.png", "cut.pfm"});
  for (const OptionError& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun result = run(c.args);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, kBanner) << "nothing solved";
    EXPECT_EQ(result.err, std::string("entry_test_program: ") + c.message + "\n");
    EXPECT_EQ(entriesOf(work_), files);
  }
}

// Checked with the depth image's output, before any work.
TEST_F(AccuracyReport, AnOutputThatCannotBeWrittenExitsOneBeforeSolving) {
  const ProgramRun result = run({"--color-output", "missing/colour.png"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, kBanner) << "nothing solved";
  EXPECT_NE(result.err.find("entry_test_program: cannot write missing/colour.png"),
            std::string::npos)
      << result.err;
}

// kestrel_stereo on Tsukuba against its ground truth (x16) over the
// non-occluded pixels: the figures the benchmark has always reported, and
// counts that agree with the saved depth image.
TEST(AccuracyReportOnTsukuba, KestrelStereoPrintsItsBadPixelLine) {
  const std::string work = makeTemporaryDirectory();
  const std::string pair = STEREO_DATA_DIR "/tsukuba";
  const ProgramRun run = runProgram(
      KESTREL_STEREO_PATH,
      {"--no-window", "--left", pair + "/imL.png", "--right", pair + "/imR.png", "--output",
       "depth.png", "--ground-truth", pair + "/groundtruth.png", "--mask", pair + "/nonocc.png",
       "--disparity-output", "disparity.pfm"},
      work);
  const cv::Mat depth = cv::imread(work + "/depth.png", cv::IMREAD_UNCHANGED);
  const cv::Mat disparity = cv::imread(work + "/disparity.pfm", cv::IMREAD_UNCHANGED);
  removeTree(work);
  ASSERT_FALSE(run.timedOut);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::vector<std::string> lines = splitLines(run.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].rfind("duration: ", 0), 0u) << "after the last line";
  EXPECT_EQ(lines.back(), "bad pixels: 4.88% (4167 of 85438), mean error: 0.274, rms: 0.978");

  // The same counts from the saved images, by the definition.
  const cv::Mat truth = cv::imread(pair + "/groundtruth.png", cv::IMREAD_GRAYSCALE);
  const cv::Mat mask = cv::imread(pair + "/nonocc.png", cv::IMREAD_GRAYSCALE);
  ASSERT_EQ(depth.size(), truth.size());
  ASSERT_EQ(disparity.size(), truth.size());
  int evaluated = 0, bad = 0, disagreeing = 0;
  for (int r = 0; r < truth.rows; ++r) {
    for (int c = 0; c < truth.cols; ++c) {
      const int d = depth.at<uint8_t>(r, c) / 16;
      disagreeing += disparity.at<float>(r, c) != static_cast<float>(d);
      if (mask.at<uint8_t>(r, c) != 255 || truth.at<uint8_t>(r, c) == 0) continue;
      ++evaluated;
      bad += std::abs(16 * d - truth.at<uint8_t>(r, c)) > 16;
    }
  }
  EXPECT_EQ(disagreeing, 0) << "the disparity map and the depth image differ";
  EXPECT_EQ(evaluated, 85438);
  EXPECT_EQ(bad, 4167);
}

}  // namespace
}  // namespace kestrel::detail::testing
