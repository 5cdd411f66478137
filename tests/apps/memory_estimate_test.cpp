// The memory estimates the program entry checks before a run, against the
// pixel-array peak measured around real runs of both solvers on small pairs
// (the accelerated paths may hold less than estimated, never more), against
// the peak resident size of both programs on the Tsukuba pair, and the
// release of every array a run creates.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <kestrel/stereo.h>

#include "canonical/canonical_solver.h"
#include "core/memory_budget.h"
#include "core/pixel_array.h"
#include "hierarchical/hierarchical_solver.h"
#include "tests/support/test_support.h"
#include "tests/apps/program_runner.h"

namespace kestrel::detail::testing {
namespace {

// The estimates add the images and the scratch a run holds outside pixel
// arrays, and count every array near the peak even where two of them never
// coexist; beyond that their part that grows with the pair must not
// overstate the measured peak.
constexpr double kMostOverstatement = 1.10;

using kestrel::test_support::operator<<;  // case-table rows print as their names

struct SolverCase {
  const char* name;
  kestrel::Solver solver;
  const char* program;  // the program running this solver
  std::uint64_t estimate(int rows, int cols, bool referencePath = false) const {
    Options options;
    options.solver = solver;
    options.referencePath = referencePath;
    return estimateBytes(rows, cols, options);
  }
  // The estimate of the reference path less the fixed memory of the process
  // it counts (code and libraries, which no pixel array holds).
  std::uint64_t arrayEstimate(int rows, int cols) const {
    return estimate(rows, cols, true) - kProcessBaseBytes;
  }
};

// The reference path holds its fields in the layout the estimates count; the
// accelerated hierarchical path holds compact edge fields, at most as large.
Options reference() {
  Options options;
  options.referencePath = true;
  return options;
}

const SolverCase kSolvers[] = {
    {"HierarchicalSolver", kestrel::Solver::Hierarchical, KESTREL_STEREO_PATH},
    {"CanonicalSolver", kestrel::Solver::Canonical, GBP_STEREO_PATH},
};

struct PairSize {
  const char* name;
  int rows;
  int cols;
};

const PairSize kSizes[] = {
    {"OnePixel", 1, 1},
    {"FiveByThree", 5, 3},
    {"TwentyBySeventeenColumns", 20, 17},
    {"ThirtyThreeByTwentyFour", 33, 24},
};

// What a run did to the pixel-array counters.
struct MeasuredRun {
  std::size_t peakBytes;    // most bytes held at once during the run
  PixelArrayStats before;   // counters at the start
  PixelArrayStats after;    // counters at the end
};

MeasuredRun measure(const SolverCase& solver, int rows, int cols, Options options = {}) {
  cv::Mat left(rows, cols, CV_8UC3), right(rows, cols, CV_8UC3);
  cv::RNG rng(static_cast<uint64_t>(rows) * 1000 + cols);
  rng.fill(left, cv::RNG::UNIFORM, 0, 256);
  rng.fill(right, cv::RNG::UNIFORM, 0, 256);

  options.solver = solver.solver;
  resetPixelArrayPeak();
  MeasuredRun run{0, pixelArrayStats(), {}};
  const cv::Mat depth = kestrel::solve(left, right, options).depth;
  run.after = pixelArrayStats();
  run.peakBytes = run.after.peakBytes - run.before.liveBytes;
  EXPECT_EQ(depth.size(), left.size());
  return run;
}

class SolverRun : public ::testing::TestWithParam<std::tuple<SolverCase, PairSize>> {};

TEST_P(SolverRun, EstimateCoversTheMeasuredArrayPeakWithoutOverstatingIt) {
  const auto& [solver, size] = GetParam();
  const MeasuredRun run = measure(solver, size.rows, size.cols, reference());
  const uint64_t estimate = solver.arrayEstimate(size.rows, size.cols);
  EXPECT_GE(estimate, run.peakBytes);
  EXPECT_LE(static_cast<double>(estimate), kMostOverstatement * static_cast<double>(run.peakBytes))
      << "measured peak " << run.peakBytes;
}

TEST_P(SolverRun, EstimateCoversTheAcceleratedPathsPeak) {
  const auto& [solver, size] = GetParam();
  EXPECT_GE(solver.estimate(size.rows, size.cols), measure(solver, size.rows, size.cols).peakBytes);
}

TEST_P(SolverRun, ReleasesEveryArrayItCreates) {
  const auto& [solver, size] = GetParam();
  const MeasuredRun run = measure(solver, size.rows, size.cols);
  EXPECT_GT(run.peakBytes, 0u);
  EXPECT_EQ(run.after.liveArrays, run.before.liveArrays);
  EXPECT_EQ(run.after.liveBytes, run.before.liveBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SolverRun, ::testing::Combine(::testing::ValuesIn(kSolvers), ::testing::ValuesIn(kSizes)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// The left-right check holds a second view: after the first on one thread
// and on the reference path, beside it on several threads. The estimate
// covers both ways (a small pair: the canonical reference path is slow).
class BothViewsPeak : public ::testing::TestWithParam<SolverCase> {};

TEST_P(BothViewsPeak, EstimateCoversBothViewsOfTheLeftRightCheck) {
  const SolverCase& solver = GetParam();
  const PairSize size{"TwelveByTen", 12, 10};
  Options options;
  options.occlusions = Occlusions::Fill;
  options.subpixel = true;
  for (const bool referencePath : {true, false}) {
    options.referencePath = referencePath;
    options.threads = referencePath ? 1 : 2;
    options.solver = solver.solver;
    EXPECT_GE(estimateBytes(size.rows, size.cols, options) - kProcessBaseBytes,
              measure(solver, size.rows, size.cols, options).peakBytes)
        << (referencePath ? "reference path" : "two threads");
  }
}

INSTANTIATE_TEST_SUITE_P(Solvers, BothViewsPeak, ::testing::ValuesIn(kSolvers),
                         [](const auto& info) { return std::string(info.param.name); });

class ProgramPeak : public ::testing::TestWithParam<SolverCase> {};

// What the estimate is for: the program's whole resident peak on a real pair
// (accelerated path, every core) stays below it, the process's own code and
// libraries included.
TEST_P(ProgramPeak, EstimateCoversTheProgramsPeakResidentSizeOnTheTsukubaPair) {
  const SolverCase& solver = GetParam();
  const std::string pair = STEREO_DATA_DIR "/tsukuba";
  const cv::Mat left = cv::imread(pair + "/imL.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(left.empty()) << "the Tsukuba pair is missing from " << pair;
  const std::string folder = makeTemporaryDirectory();
  const ProgramRun run = runProgram(solver.program,
                                    {"--left", pair + "/imL.png", "--right", pair + "/imR.png",
                                     "--output", "depth.png", "--no-window"},
                                    folder);
  removeTree(folder);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  ASSERT_GT(run.peakResidentBytes, 0u);
  EXPECT_LE(run.peakResidentBytes, solver.estimate(left.rows, left.cols))
      << "peak resident " << run.peakResidentBytes / 1024 << " KiB";
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramPeak, ::testing::ValuesIn(kSolvers),
                         [](const auto& info) { return std::string(info.param.name); });

// The hierarchical solver holds two level states while it seeds level 0 from
// level 1, and never three: its peak lies between the cost pyramid plus the
// sets of levels 0 and 1, and that plus the set of level 2 (reference
// path; the accelerated one holds no more).
TEST(HierarchicalSolverPeak, HoldsTheStatesOfLevelsZeroAndOneButNeverThree) {
  constexpr int kRows = 33, kCols = 24;
  constexpr uint64_t kCostBytesPerPixel = 16 * sizeof(float);
  constexpr uint64_t kLevelSetBytesPerPixel =
      16 + 4 * 16 * sizeof(float) + 4 * 256 * sizeof(float);  // mask, node and edge fields
  uint64_t levelPixels[kLevelCount];
  for (int l = 0, rows = kRows, cols = kCols; l < kLevelCount; ++l) {
    levelPixels[l] = static_cast<uint64_t>(rows) * cols;
    rows = (rows + 1) / 2;
    cols = (cols + 1) / 2;
  }
  uint64_t pyramidBytes = 0;
  for (const uint64_t pixels : levelPixels) pyramidBytes += pixels * kCostBytesPerPixel;
  const uint64_t twoSets = pyramidBytes + (levelPixels[0] + levelPixels[1]) * kLevelSetBytesPerPixel;

  const MeasuredRun run = measure(kSolvers[0], kRows, kCols, reference());
  EXPECT_GE(run.peakBytes, twoSets);
  EXPECT_LT(run.peakBytes, twoSets + levelPixels[2] * kLevelSetBytesPerPixel);
  EXPECT_LE(measure(kSolvers[0], kRows, kCols).peakBytes, run.peakBytes);
}

}  // namespace
}  // namespace kestrel::detail::testing
