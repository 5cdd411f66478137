// End to end: gbp_stereo on a 40 x 30 crop of the Tsukuba pair, once on the
// fast path and once with --reference (the literal kernels). Both runs must
// print the same lines, durations aside, and save the same image.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/apps/program_runner.h"

namespace kestrel::detail::testing {
namespace {

const char* const kBanner = "Program for testing with Canonical GBP";
const cv::Rect kCrop(150, 120, 40, 30);  // textured: the lamp and the head

struct GbpRun {
  ProgramRun program;
  cv::Mat depth;
};

class GbpStereoOnACrop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    directory_ = new std::string(makeTemporaryDirectory());
    const std::string pair = STEREO_DATA_DIR "/tsukuba";
    const cv::Mat left = cv::imread(pair + "/imL.png", cv::IMREAD_COLOR);
    const cv::Mat right = cv::imread(pair + "/imR.png", cv::IMREAD_COLOR);
    pairFound_ = !left.empty() && !right.empty();
    if (!pairFound_) return;
    cv::imwrite(*directory_ + "/left.png", left(kCrop));
    cv::imwrite(*directory_ + "/right.png", right(kCrop));
    fast_ = new GbpRun(run({}, "fast.bmp"));
    reference_ = new GbpRun(run({"--reference"}, "reference.bmp"));
  }
  static void TearDownTestSuite() {
    removeTree(*directory_);
    delete directory_;
    delete fast_;
    delete reference_;
  }
  void SetUp() override {
    ASSERT_TRUE(pairFound_) << "the Tsukuba pair is missing from " << STEREO_DATA_DIR "/tsukuba";
  }

  static GbpRun run(std::vector<std::string> extra, const std::string& output) {
    std::vector<std::string> args = {"--no-window",
                                     "--left",
                                     *directory_ + "/left.png",
                                     "--right",
                                     *directory_ + "/right.png",
                                     "--output",
                                     *directory_ + "/" + output};
    args.insert(args.end(), extra.begin(), extra.end());
    GbpRun result{runProgram(GBP_STEREO_PATH, args, *directory_), cv::Mat()};
    result.depth = cv::imread(*directory_ + "/" + output, cv::IMREAD_UNCHANGED);
    return result;
  }

  // The lines of a run without the durations, which differ from run to run.
  static std::vector<std::string> linesWithoutDurations(const ProgramRun& run) {
    std::vector<std::string> lines;
    for (const std::string& line : splitLines(run.out)) {
      if (line.rfind("duration: ", 0) != 0) lines.push_back(line);
    }
    return lines;
  }

  static std::string* directory_;
  static bool pairFound_;
  static GbpRun* fast_;
  static GbpRun* reference_;
};

std::string* GbpStereoOnACrop::directory_ = nullptr;
bool GbpStereoOnACrop::pairFound_ = false;
GbpRun* GbpStereoOnACrop::fast_ = nullptr;
GbpRun* GbpStereoOnACrop::reference_ = nullptr;

TEST_F(GbpStereoOnACrop, PrintsTheBannerElevenEnergiesAndTheDurations) {
  for (const GbpRun* run : {fast_, reference_}) {
    EXPECT_EQ(run->program.exitStatus, 0) << run->program.err;
    const std::vector<std::string> lines = splitLines(run->program.out);
    ASSERT_EQ(lines.size(), 1u + 5u * 7u + 1u + 1u) << run->program.out;
    EXPECT_EQ(lines.front(), kBanner);
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("duration: [0-9.e+-]+s")))
        << lines.back();
    int energies = 0;
    for (const std::string& line : lines) energies += line.rfind("energy: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(energies, 11);
  }
}

TEST_F(GbpStereoOnACrop, PrintsTheSameLinesOnTheAcceleratedAndTheReferencePath) {
  const std::vector<std::string> fast = linesWithoutDurations(fast_->program);
  EXPECT_EQ(fast, linesWithoutDurations(reference_->program));
  ASSERT_GE(fast.size(), 7u);
  EXPECT_NE(fast[1], fast[5]) << "the first iteration changes the energy";
}

TEST_F(GbpStereoOnACrop, SavesTheSameImageOnTheAcceleratedAndTheReferencePath) {
  ASSERT_FALSE(fast_->depth.empty());
  ASSERT_FALSE(reference_->depth.empty());
  ASSERT_EQ(fast_->depth.type(), CV_8UC1);
  ASSERT_EQ(fast_->depth.size(), kCrop.size());
  ASSERT_EQ(reference_->depth.size(), kCrop.size());
  EXPECT_EQ(cv::countNonZero(fast_->depth != reference_->depth), 0);
  EXPECT_EQ(cv::countNonZero(fast_->depth & 15), 0) << "16 grey levels per label";
  double least = 0, most = 0;
  cv::minMaxLoc(fast_->depth, &least, &most);
  EXPECT_LT(least, most) << "the crop holds more than one depth";
}

}  // namespace
}  // namespace kestrel::detail::testing
