// End to end: gbp_stereo on a 40 x 30 crop of the Tsukuba pair, once on the
// accelerated path and once with --reference (the reference kernels). Both
// runs must print the same lines, durations aside, and save the same image,
// with the final energy and depth image stored below.
#include <gtest/gtest.h>

#include <cstdint>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <string>
#include <vector>

#include <kestrel/stereo.h>

#include "tests/apps/program_runner.h"
#include "tests/support/test_support.h"

namespace kestrel::detail::testing {
namespace {

using kestrel::test_support::loadStereoPair;
using kestrel::test_support::matchesStoredEnergy;
using kestrel::test_support::matchesStoredHash;
using kestrel::test_support::printedEnergy;

const char* const kBanner = "Program for testing with Canonical GBP";
const cv::Rect kCrop(150, 120, 40, 30);  // textured: the lamp and the head

// The result on that crop (left of imL.png, right of imR.png): the energy of
// the final labelling (printed "2982.52") and the pixel hash of the depth
// image. Any change to the solver's numbers shows here; store new values
// only for an intended change.
constexpr double kStoredEnergy = 2982.5200219154358;
constexpr uint64_t kStoredDepthHash = 0x1e2d0648e8ebf3c5u;

struct GbpRun {
  ProgramRun program;
  cv::Mat depth;
};

class GbpStereoOnACrop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    directory_ = new std::string(makeTemporaryDirectory());
    cv::Mat left, right;
    loaded_ = new ::testing::AssertionResult(loadStereoPair("tsukuba", left, right));
    if (!*loaded_) return;
    cv::imwrite(*directory_ + "/left.png", left(kCrop));
    cv::imwrite(*directory_ + "/right.png", right(kCrop));
    accelerated_ = new GbpRun(run({}, "accelerated.bmp"));
    reference_ = new GbpRun(run({"--reference"}, "reference.bmp"));
  }
  static void TearDownTestSuite() {
    removeTree(*directory_);
    delete directory_;
    delete loaded_;
    delete accelerated_;
    delete reference_;
  }
  void SetUp() override { ASSERT_TRUE(*loaded_); }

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
  static ::testing::AssertionResult* loaded_;  // of the pair, with the reason when missing
  static GbpRun* accelerated_;
  static GbpRun* reference_;
};

std::string* GbpStereoOnACrop::directory_ = nullptr;
::testing::AssertionResult* GbpStereoOnACrop::loaded_ = nullptr;
GbpRun* GbpStereoOnACrop::accelerated_ = nullptr;
GbpRun* GbpStereoOnACrop::reference_ = nullptr;

TEST_F(GbpStereoOnACrop, PrintsTheBannerElevenEnergiesAndTheDurations) {
  for (const GbpRun* run : {accelerated_, reference_}) {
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
  const std::vector<std::string> accelerated = linesWithoutDurations(accelerated_->program);
  EXPECT_EQ(accelerated, linesWithoutDurations(reference_->program));
  ASSERT_GE(accelerated.size(), 7u);
  EXPECT_NE(accelerated[1], accelerated[5]) << "the first iteration changes the energy";
  EXPECT_EQ(accelerated.back(), "energy: " + printedEnergy(kStoredEnergy))
      << "the final energy printed by gbp_stereo changed";
}

TEST_F(GbpStereoOnACrop, SavesTheSameImageOnTheAcceleratedAndTheReferencePath) {
  const cv::Mat& depth = accelerated_->depth;
  ASSERT_FALSE(depth.empty());
  ASSERT_FALSE(reference_->depth.empty());
  ASSERT_EQ(depth.type(), CV_8UC1);
  ASSERT_EQ(depth.size(), kCrop.size());
  ASSERT_EQ(reference_->depth.size(), kCrop.size());
  EXPECT_EQ(cv::countNonZero(depth != reference_->depth), 0);
  EXPECT_EQ(cv::countNonZero(depth & 15), 0) << "16 grey levels per label";
  double least = 0, most = 0;
  cv::minMaxLoc(depth, &least, &most);
  EXPECT_LT(least, most) << "the crop holds more than one depth";
  EXPECT_TRUE(matchesStoredHash(depth, kStoredDepthHash)) << "saved by gbp_stereo";
}

// --keep-best belongs to kestrel_stereo, whose level loop stops on a rise;
// gbp_stereo refuses it as a bad command line and saves nothing.
TEST_F(GbpStereoOnACrop, RefusesKeepBest) {
  const GbpRun run = GbpStereoOnACrop::run({"--keep-best"}, "keep-best.bmp");
  EXPECT_EQ(run.program.exitStatus, 2);
  EXPECT_EQ(splitLines(run.program.err).at(0),
            "gbp_stereo: option '--keep-best' belongs to the hierarchical solver (kestrel_stereo)");
  EXPECT_TRUE(run.depth.empty());
}

// The same crop through the library: the energy at full precision.
TEST_F(GbpStereoOnACrop, SolveGivesTheStoredEnergyAndDepthImage) {
  cv::Mat left, right;
  ASSERT_TRUE(loadStereoPair("tsukuba", left, right));
  Options options;
  options.solver = Solver::Canonical;
  const Result result = kestrel::solve(left(kCrop).clone(), right(kCrop).clone(), options);
  EXPECT_TRUE(matchesStoredEnergy(result.energy, kStoredEnergy));
  EXPECT_TRUE(matchesStoredHash(result.depth, kStoredDepthHash));
}

}  // namespace
}  // namespace kestrel::detail::testing
