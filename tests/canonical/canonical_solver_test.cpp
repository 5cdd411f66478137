#include "canonical/canonical_solver.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <regex>
#include <string>
#include <vector>

#include "canonical/intensity_cost.h"
#include "tests/canonical/console_capture.h"

namespace stereo {
namespace {

using testing::ConsoleCapture;

const std::string kNumber = "[-+]?[0-9]*\\.?[0-9]+([eE][-+]?[0-9]+)?";

cv::Mat randomImage(int rows, int cols, uint64_t seed) {
  cv::Mat image(rows, cols, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

struct SolverRun {
  cv::Mat depth;
  std::vector<std::string> lines;
};

SolverRun solve(const cv::Mat& left, const cv::Mat& right, bool referencePath) {
  ConsoleCapture capture;
  SolverSettings settings;
  settings.referencePath = referencePath;
  cv::Mat depth = runCanonicalSolver(right, left, settings);
  return {depth, capture.lines()};
}

std::vector<std::string> energyLines(const std::vector<std::string>& lines) {
  std::vector<std::string> energies;
  for (const std::string& line : lines) {
    if (line.rfind("energy: ", 0) == 0) energies.push_back(line);
  }
  return energies;
}

// Without interior pixels no message is written: every label is the cheapest
// data cost of its pixel (the lower label on ties) and the energy never moves.
TEST(CanonicalSolver, GivesTheCheapestLabelOfEveryPixelOnGridsTwoPixelsThinOrLess) {
  const cv::Size sizes[] = {{40, 2}, {30, 1}, {2, 40}, {1, 30}, {2, 2}};
  for (const cv::Size size : sizes) {
    const cv::Mat left = randomImage(size.height, size.width, 21);
    const cv::Mat right = randomImage(size.height, size.width, 22);
    const CostVolume costs = computeIntensityCostVolume(left, right);
    for (const bool referencePath : {false, true}) {
      const SolverRun run = solve(left, right, referencePath);
      const std::string label = std::to_string(size.height) + " x " + std::to_string(size.width) +
                                (referencePath ? ", reference path" : ", fast path");
      ASSERT_EQ(run.depth.size(), size) << label;
      for (int r = 0; r < costs.rows; ++r) {
        for (int c = 0; c < costs.cols; ++c) {
          const float* cost = costs.at(r, c);
          int cheapest = 0;
          for (int k = 1; k < kLabelCount; ++k) {
            if (cost[k] < cost[cheapest]) cheapest = k;
          }
          ASSERT_EQ(run.depth.at<uint8_t>(r, c), 16 * cheapest)
              << label << ", pixel " << r << "," << c;
        }
      }
      const std::vector<std::string> energies = energyLines(run.lines);
      ASSERT_EQ(energies.size(), 11u) << label;
      for (const std::string& energy : energies) EXPECT_EQ(energy, energies[0]) << label;
    }
  }
}

TEST(CanonicalSolver, GivesEnergyZeroAndABlackImageForAnImageFifteenColumnsWide) {
  const SolverRun run = solve(randomImage(6, 15, 31), randomImage(6, 15, 32), false);
  EXPECT_EQ(cv::countNonZero(run.depth), 0);
  const std::vector<std::string> energies = energyLines(run.lines);
  ASSERT_EQ(energies.size(), 11u);
  for (const std::string& energy : energies) EXPECT_EQ(energy, "energy: 0");
}

// Seven lines per iteration and a final energy; the energy before "itr: k"
// (k >= 1) repeats the one printed just before the previous duration line.
TEST(CanonicalSolver, PrintsSevenLinesPerIterationAndAFinalEnergy) {
  const SolverRun run = solve(randomImage(8, 22, 41), randomImage(8, 22, 42), false);
  const std::vector<std::string>& lines = run.lines;
  ASSERT_EQ(lines.size(), 5u * 7u + 1u);
  const std::regex energy("energy: " + kNumber);
  const std::regex duration("duration: " + kNumber + "s");
  for (int i = 0; i < 5; ++i) {
    const std::size_t at = 7u * i;
    EXPECT_TRUE(std::regex_match(lines[at], energy)) << lines[at];
    EXPECT_EQ(lines[at + 1], "itr: " + std::to_string(i));
    EXPECT_EQ(lines[at + 2], "1");
    EXPECT_EQ(lines[at + 3], "2");
    EXPECT_EQ(lines[at + 4], "3");
    EXPECT_TRUE(std::regex_match(lines[at + 5], energy)) << lines[at + 5];
    EXPECT_TRUE(std::regex_match(lines[at + 6], duration)) << lines[at + 6];
    if (i >= 1) {
      EXPECT_EQ(lines[at], lines[at - 2]) << "before itr: " << i;
    }
  }
  EXPECT_EQ(lines.back(), lines[lines.size() - 3]);
  EXPECT_EQ(energyLines(lines).size(), 11u);
  EXPECT_NE(lines[0], lines[5]) << "the first iteration changes the labelling";
}

// The literal kernels and the fast ones, through five full iterations on an
// image of odd size whose costs are all distinct.
TEST(CanonicalSolver, GivesTheSameEnergiesAndImageOnTheFastAndTheReferencePath) {
  const cv::Mat left = randomImage(7, 19, 51);
  const cv::Mat right = randomImage(7, 19, 52);
  const SolverRun fast = solve(left, right, false);
  const SolverRun reference = solve(left, right, true);
  EXPECT_EQ(energyLines(fast.lines), energyLines(reference.lines));
  EXPECT_EQ(cv::countNonZero(fast.depth != reference.depth), 0);
}

}  // namespace
}  // namespace stereo
