// The coarse-to-fine driver: pyramid sizes and contents, and one whole run on
// a small synthetic pair (console lines, depth image, released arrays).
#include "hierarchical/hierarchical_solver.h"
#include "tests/support/recording_observer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/beliefs.h"
#include "core/labelling.h"
#include "hierarchical/level_iterations.h"
#include "tests/support/system_energy.h"

namespace kestrel::detail {
namespace {

struct PyramidCase {
  int rows, cols;
  std::vector<int> levelRows, levelCols;  // levels 0 .. 4
};

TEST(BuildCostPyramid, HalvesRowsAndColumnsRoundingUp) {
  const PyramidCase cases[] = {
      {1, 1, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}},
      {5, 9, {5, 3, 2, 1, 1}, {9, 5, 3, 2, 1}},
      {288, 384, {288, 144, 72, 36, 18}, {384, 192, 96, 48, 24}},
      {17, 2, {17, 9, 5, 3, 2}, {2, 1, 1, 1, 1}},
  };
  for (const PyramidCase& test : cases) {
    CostPyramid pyramid;
    pyramid[0] = createPixelArray<float>(test.rows, test.cols, kLabelCount);
    buildCostPyramid(pyramid);
    for (int l = 0; l < kLevelCount; ++l) {
      EXPECT_EQ(pyramid[l].rows, test.levelRows[l]) << test.rows << "x" << test.cols << " l=" << l;
      EXPECT_EQ(pyramid[l].cols, test.levelCols[l]) << test.rows << "x" << test.cols << " l=" << l;
      EXPECT_EQ(pyramid[l].depth, kLabelCount);
    }
  }
}

// Fine volume whose costs name their pixel: cost(r, c, k) = 1000 r + 10 c + k / 16.
CostVolume labelledVolume(int rows, int cols) {
  CostVolume volume = createPixelArray<float>(rows, cols, kLabelCount);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      for (int k = 0; k < kLabelCount; ++k) volume(r, c, k) = 1000.0f * r + 10.0f * c + k / 16.0f;
    }
  }
  return volume;
}

void expectHoldsCostsOf(const CostVolume& coarse, int I, int J, const CostVolume& fine, int i,
                        int j) {
  for (int k = 0; k < kLabelCount; ++k) {
    EXPECT_EQ(coarse(I, J, k), fine(i, j, k))
        << "coarse (" << I << ", " << J << ") should hold fine (" << i << ", " << j << ")";
  }
}

TEST(HalveCostVolume, CoarsePixelHoldsItsLowerRightChild) {
  const CostVolume twoByTwo = labelledVolume(2, 2);
  const CostVolume one = halveCostVolume(twoByTwo);
  ASSERT_EQ(one.rows, 1);
  ASSERT_EQ(one.cols, 1);
  expectHoldsCostsOf(one, 0, 0, twoByTwo, 1, 1);

  const CostVolume threeByThree = labelledVolume(3, 3);
  const CostVolume two = halveCostVolume(threeByThree);
  ASSERT_EQ(two.rows, 2);
  ASSERT_EQ(two.cols, 2);
  expectHoldsCostsOf(two, 1, 1, threeByThree, 2, 2);
  expectHoldsCostsOf(two, 0, 1, threeByThree, 1, 2);
  expectHoldsCostsOf(two, 1, 0, threeByThree, 2, 1);
  expectHoldsCostsOf(two, 0, 0, threeByThree, 1, 1);

  const CostVolume fine = labelledVolume(7, 6);
  const CostVolume coarse = halveCostVolume(fine);
  for (int I = 0; I < coarse.rows; ++I) {
    for (int J = 0; J < coarse.cols; ++J) {
      expectHoldsCostsOf(coarse, I, J, fine, std::min(2 * I + 1, fine.rows - 1),
                         std::min(2 * J + 1, fine.cols - 1));
    }
  }
}

// A right image and a left image that is the right one shifted by `shift`
// columns (left(r, c) = right(r, c - shift)), with random texture.
void makeShiftedPair(int rows, int cols, int shift, cv::Mat& right, cv::Mat& left) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int> sample(0, 255);
  right.create(rows, cols, CV_8UC3);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < 3 * cols; ++c)
      right.ptr<uint8_t>(r)[c] = static_cast<uint8_t>(sample(random));
  }
  left.create(rows, cols, CV_8UC3);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const int source = std::max(c - shift, 0);
      for (int ch = 0; ch < 3; ++ch)
        left.ptr<uint8_t>(r)[3 * c + ch] = right.ptr<uint8_t>(r)[3 * source + ch];
    }
  }
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(RunHierarchicalSolver, ReportsEveryLevelInOrderAndReturnsTheLabelling) {
  const int rows = 22, cols = 37;
  cv::Mat right, left;
  makeShiftedPair(rows, cols, 5, right, left);
  const cv::Mat rightBefore = right.clone(), leftBefore = left.clone();
  const PixelArrayStats before = pixelArrayStats();
  resetPixelArrayPeak();

  kestrel::test_support::RecordingObserver observer;
  const Result result = kestrel::solve(left, right, {}, &observer);
  const cv::Mat& depth = result.depth;
  const std::vector<std::string>& lines = observer.events;

  const PixelArrayStats after = pixelArrayStats();
  EXPECT_EQ(after.liveArrays, before.liveArrays) << "arrays left unreleased";
  EXPECT_EQ(after.liveBytes, before.liveBytes) << "bytes left unreleased";
  EXPECT_EQ(cv::norm(right, rightBefore, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(left, leftBefore, cv::NORM_INF), 0.0);

  // At most two level states at a time, and the coarse one is gone before the
  // finer level iterates: the peak stays below the pyramid, the sets of
  // levels 0 and 1 and four more node fields of level 0 (the iterations'
  // working copies alone would reach it with both sets alive).
  const std::size_t setBytesPerPixel = kLabelCount * sizeof(uint8_t) +
                                       4 * kLabelCount * sizeof(float) +
                                       4 * kPairCount * sizeof(float);
  const std::size_t nodeFieldBytesPerPixel = kLabelCount * sizeof(float);
  const int levelRows[] = {22, 11, 6, 3, 2}, levelCols[] = {37, 19, 10, 5, 3};
  std::size_t pyramidBytes = 0;
  for (int l = 0; l < kLevelCount; ++l)
    pyramidBytes += levelRows[l] * levelCols[l] * nodeFieldBytesPerPixel;
  const std::size_t level0 = levelRows[0] * levelCols[0], level1 = levelRows[1] * levelCols[1];
  EXPECT_LT(
      after.peakBytes - before.liveBytes,
      pyramidBytes + (level0 + level1) * setBytesPerPixel + 4 * level0 * nodeFieldBytesPerPixel);

  // Events: candidate counts, then per level its start, its initial energy
  // and its iterations (each a start and an end), then the finish.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "candidates 4 7 10 13 16");
  std::size_t at = 1;
  std::size_t records = 0;
  for (int l = kLevelCount - 1; l >= 0; --l) {
    ASSERT_LT(at + 1, lines.size());
    EXPECT_EQ(lines[at], "level " + std::to_string(l) + ": " + std::to_string(levelRows[l]) + "x" +
                             std::to_string(levelCols[l]));
    EXPECT_TRUE(startsWith(lines[at + 1], "initial energy " + std::to_string(l) + ": "))
        << lines[at + 1];
    at += 2;
    int iterations = 0;
    while (at + 1 < lines.size() && startsWith(lines[at], "iteration ")) {
      const std::string id = std::to_string(l) + "." + std::to_string(iterations);
      EXPECT_EQ(lines[at], "iteration " + id);
      EXPECT_TRUE(startsWith(lines[at + 1], "energy " + id + ": ")) << lines[at + 1];
      ASSERT_LT(records, result.trace.size());
      EXPECT_EQ(result.trace[records].level, l);
      EXPECT_EQ(result.trace[records].iteration, iterations);
      EXPECT_EQ(lines[at + 1], "energy " + id + ": " +
                                   kestrel::test_support::exactText(result.trace[records].energy));
      ++records;
      ++iterations;
      at += 2;
    }
    EXPECT_GE(iterations, 1) << "level " << l;
    EXPECT_LE(iterations, kMaxLevelIterations) << "level " << l;
  }
  EXPECT_EQ(records, result.trace.size());
  ASSERT_EQ(lines.size(), at + 1);
  EXPECT_EQ(lines[at], "finish: " + kestrel::test_support::exactText(result.energy));
  // The final labelling is the one of the last energy report at level 0.
  EXPECT_EQ(result.energy, result.trace.back().energy);
  EXPECT_GT(result.seconds, 0.0);

  ASSERT_EQ(result.disparity.type(), CV_32SC1);
  ASSERT_EQ(result.disparity.size(), depth.size());
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      EXPECT_EQ(depth.at<uint8_t>(r, c), kDepthScale * result.disparity.at<int32_t>(r, c));
    }
  }

  ASSERT_EQ(depth.type(), CV_8UC1);
  ASSERT_EQ(depth.rows, rows);
  ASSERT_EQ(depth.cols, cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) EXPECT_EQ(depth.at<uint8_t>(r, c) % kDepthScale, 0);
  }
  // Away from the borders and the zero-cost columns, the textured pair is
  // matched at its true shift (a swapped pair would match nowhere).
  int inner = 0, atShift = 0;
  for (int r = 2; r < rows - 2; ++r) {
    for (int c = kLabelCount + 2; c < cols - 2; ++c) {
      ++inner;
      if (depth.at<uint8_t>(r, c) == 5 * kDepthScale) ++atShift;
    }
  }
  EXPECT_GE(4 * atShift, 3 * inner) << atShift << " of " << inner << " inner pixels at the shift";
}

}  // namespace
}  // namespace kestrel::detail

namespace kestrel::detail {
namespace {

// Options::keepBest on a Tsukuba crop whose finest level stops on an
// iteration that raised the energy (936.12, 925.75, 926.77): the result is
// the labelling of least energy among level 0's reports (its initial
// labelling and the one after each iteration), on the reference path and on
// the accelerated one with 1 to 3 threads alike; the run itself, and so its
// events up to the finish, is the run without the option.
class FinestEnergies : public test_support::RecordingObserver {
 public:
  std::vector<double> energies;  // level 0: the initial one, then one per iteration

  void onInitialEnergy(int level, double energy) override {
    RecordingObserver::onInitialEnergy(level, energy);
    if (level == 0) energies.push_back(energy);
  }
  void onIterationEnd(const IterationRecord& record) override {
    RecordingObserver::onIterationEnd(record);
    if (record.level == 0) energies.push_back(record.energy);
  }
};

TEST(RunHierarchicalSolver, KeepBestReturnsTheLabellingOfLeastEnergyAtTheFinestLevel) {
  cv::Mat fullLeft, fullRight;
  ASSERT_TRUE(test_support::loadStereoPair("tsukuba", fullLeft, fullRight));
  const cv::Rect crop(0, 0, 37, 29);
  const cv::Mat left = fullLeft(crop).clone(), right = fullRight(crop).clone();

  Options options;
  options.referencePath = true;
  FinestEnergies last;
  const Result lastResult = kestrel::solve(left, right, options, &last);
  const double least = *std::min_element(last.energies.begin(), last.energies.end());
  ASSERT_GT(last.energies.back(), least) << "the finest level ends above its least energy";
  ASSERT_EQ(lastResult.energy, last.energies.back());

  options.keepBest = true;
  FinestEnergies best;
  const Result bestResult = kestrel::solve(left, right, options, &best);
  EXPECT_EQ(bestResult.energy, least);
  EXPECT_EQ(best.energies, last.energies);
  EXPECT_EQ(std::vector<std::string>(best.events.begin(), best.events.end() - 1),
            std::vector<std::string>(last.events.begin(), last.events.end() - 1));
  EXPECT_EQ(best.events.back(), "finish: " + test_support::exactText(least));
  EXPECT_GT(cv::countNonZero(bestResult.disparity != lastResult.disparity), 0);
  EXPECT_EQ(cv::countNonZero(bestResult.depth != depthImageOf(bestResult.disparity, 16)), 0);

  options.referencePath = false;
  for (const int threads : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    options.threads = threads;
    test_support::RecordingObserver accelerated;
    const Result acceleratedResult = kestrel::solve(left, right, options, &accelerated);
    EXPECT_EQ(accelerated.events, best.events);
    EXPECT_EQ(cv::countNonZero(acceleratedResult.disparity != bestResult.disparity), 0);
  }
}

}  // namespace
}  // namespace kestrel::detail
