// kestrel::solve at its door: every bad input is refused with the exception
// type and one-line message the header promises, before any work; a run
// writes nothing to standard output or standard error.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include <kestrel/stereo.h>

#include "tests/support/test_support.h"

namespace kestrel {
namespace {

// Fills every channel with values drawn uniformly from 0 to 255, the upper bound 256 being
// excluded; a fixed seed makes each image the same on every run, so any failure repeats.
cv::Mat noise(int rows, int cols, int type, int seed) {
  cv::Mat image(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

// A 16-wide, 12-high pair shared by the refusal cases and the output test; the two seeds keep left
// and right different.
const cv::Mat kLeft = noise(12, 16, CV_8UC3, 1);
const cv::Mat kRight = noise(12, 16, CV_8UC3, 2);

struct BadCall {
  const char* name;
  std::function<void()> call;
  std::string message;  // the whole what()
};

// Starts from default options and applies one change, so every other field stays at its default
// and each case tests its change alone.
Options with(const std::function<void(Options&)>& change) {
  Options options;
  change(options);
  return options;
}

// Runs the shared valid pair, so only the options can cause a refusal.
void solveWith(const Options& options) { solve(kLeft, kRight, options); }

TEST(Solve, RefusesBadInputWithInvalidArgumentNamingTheProblem) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Sizes in messages read width x height, as 16x12. The defaults show through: with only
  // truncation changed the range is 1 to 15, so disparities stays 16, and the weight bound names
  // 16 disparities and truncation 10. 1e-50 is above 0 as a double but 0 as a float, so the weight
  // is judged in single precision.
  const BadCall cases[] = {
      {"empty left", [] { solve(cv::Mat(), kRight); }, "the left image is empty"},
      {"empty right", [] { solve(kLeft, cv::Mat()); }, "the right image is empty"},
      {"grey left", [] { solve(noise(12, 16, CV_8UC1, 3), kRight); },
       "the left image must be 8-bit with three channels (CV_8UC3), not CV_8UC1"},
      {"16-bit right", [] { solve(kLeft, noise(12, 16, CV_16UC3, 4)); },
       "the right image must be 8-bit with three channels (CV_8UC3), not CV_16UC3"},
      {"sizes differ", [] { solve(kLeft, noise(12, 17, CV_8UC3, 5)); },
       "the left image (16x12) and the right image (17x12) differ in size"},
      {"threads below 0", [] { solveWith(with([](Options& o) { o.threads = -1; })); },
       "threads must be 0 (every core) or 1 to 1024, not -1"},
      {"one disparity", [] { solveWith(with([](Options& o) { o.disparities = 1; })); },
       "disparities must be 2 to 256, not 1"},
      {"257 disparities", [] { solveWith(with([](Options& o) { o.disparities = 257; })); },
       "disparities must be 2 to 256, not 257"},
      {"truncation N", [] { solveWith(with([](Options& o) { o.truncation = 16; })); },
       "truncation must be 1 to 15 (disparities - 1), not 16"},
      {"truncation 0 at N = 4",
       [] { solveWith(with([](Options& o) { o.disparities = 4, o.truncation = 0; })); },
       "truncation must be 1 to 3 (disparities - 1), not 0"},
      {"weight 0", [] { solveWith(with([](Options& o) { o.smoothnessWeight = 0; })); },
       "smoothness weight must be above 0 and at most 1.2e+32 (the largest that keeps every "
       "message finite in single precision at 16 disparities, truncation 10 and costs up to "
       "26.1), not 0"},
      {"weight NaN", [nan] { solveWith(with([nan](Options& o) { o.smoothnessWeight = nan; })); },
       "smoothness weight must be above 0 and at most 1.2e+32 (the largest that keeps every "
       "message finite in single precision at 16 disparities, truncation 10 and costs up to "
       "26.1), not nan"},
      {"weight 0 in single precision",
       [] { solveWith(with([](Options& o) { o.smoothnessWeight = 1e-50; })); },
       "smoothness weight must be above 0 and at most 1.2e+32 (the largest that keeps every "
       "message finite in single precision at 16 disparities, truncation 10 and costs up to "
       "26.1), not 1e-50"},
      {"weight beyond the bound at N = 256, T = 255",
       [] {
         // At N = 256 and T = 255 the bound falls to 1.9e+28, so 2e28, below the 1.2e+32 allowed
         // at the defaults, is refused here.
         solveWith(with([](Options& o) {
           o.disparities = 256, o.truncation = 255, o.smoothnessWeight = 2e28;
         }));
       },
       "smoothness weight must be above 0 and at most 1.9e+28 (the largest that keeps every "
       "message finite in single precision at 256 disparities, truncation 255 and costs up to "
       "26.1), not 2e+28"},
      {"weight beyond the bound of census 9x7 at N = 64, T = 63",
       [] {
         // A 9 x 7 census window has 63 pixels and its costs reach 62, far above the 26.1 of the
         // default cost, so the bound at N = 64, T = 63 is 1.2e+30 and 1.3e30 lies just past it.
         solveWith(with([](Options& o) {
           o.cost = MatchingCost::Census, o.censusWindow = {9, 7};
           o.disparities = 64, o.truncation = 63, o.smoothnessWeight = 1.3e30;
         }));
       },
       "smoothness weight must be above 0 and at most 1.2e+30 (the largest that keeps every "
       "message finite in single precision at 64 disparities, truncation 63 and costs up to "
       "62), not 1.3e+30"},
      {"four counts", [] { solveWith(with([](Options& o) { o.candidates = {4, 7, 10, 13}; })); },
       "candidates must be 5 counts n0,...,n4 with 1 <= n0 <= n1 <= ... <= n4 <= 16 "
       "(disparities), not 4,7,10,13"},
      {"counts falling",
       [] { solveWith(with([](Options& o) { o.candidates = {4, 7, 6, 13, 16}; })); },
       "candidates must be 5 counts n0,...,n4 with 1 <= n0 <= n1 <= ... <= n4 <= 16 "
       "(disparities), not 4,7,6,13,16"},
      {"count above N",
       [] { solveWith(with([](Options& o) { o.candidates = {4, 7, 10, 13, 17}; })); },
       "candidates must be 5 counts n0,...,n4 with 1 <= n0 <= n1 <= ... <= n4 <= 16 "
       "(disparities), not 4,7,10,13,17"},
      {"count 0", [] { solveWith(with([](Options& o) { o.candidates = {0, 7, 10, 13, 16}; })); },
       "candidates must be 5 counts n0,...,n4 with 1 <= n0 <= n1 <= ... <= n4 <= 16 "
       "(disparities), not 0,7,10,13,16"},
      {"unknown cost",
       [] { solveWith(with([](Options& o) { o.cost = static_cast<MatchingCost>(9); })); },
       "unknown matching cost 9"},
      {"unknown border",
       [] { solveWith(with([](Options& o) { o.border = static_cast<LeftBorder>(-1); })); },
       "unknown left border rule -1"},
      {"even census window",
       [] { solveWith(with([](Options& o) { o.censusWindow = cv::Size(8, 7); })); },
       "census window must have an odd width and height and 3 to 65 pixels (at most 64 bits: "
       "7x9, 5x13, ...), not 8x7"},
      {"census window of 81 pixels",
       [] { solveWith(with([](Options& o) { o.censusWindow = cv::Size(9, 9); })); },
       "census window must have an odd width and height and 3 to 65 pixels (at most 64 bits: "
       "7x9, 5x13, ...), not 9x9"},
      {"census window of one pixel",
       [] { solveWith(with([](Options& o) { o.censusWindow = cv::Size(1, 1); })); },
       "census window must have an odd width and height and 3 to 65 pixels (at most 64 bits: "
       "7x9, 5x13, ...), not 1x1"},
      {"colour lambda 0", [] { solveWith(with([](Options& o) { o.colourLambda = 0; })); },
       "colour lambda must be positive and finite, not 0"},
      {"census lambda infinite",
       [] { solveWith(with([](Options& o) { o.censusLambda = HUGE_VAL; })); },
       "census lambda must be positive and finite, not inf"},
      {"edge threshold 256", [] { solveWith(with([](Options& o) { o.edgeThreshold = 256; })); },
       "edge threshold must be 0 to 255, not 256"},
      {"edge threshold -1", [] { solveWith(with([](Options& o) { o.edgeThreshold = -1; })); },
       "edge threshold must be 0 to 255, not -1"},
      {"edge factor 0", [] { solveWith(with([](Options& o) { o.edgeFactor = 0; })); },
       "edge factor must be above 0 and at most 1, with W x factor above 0 in single "
       "precision, not 0"},
      {"edge factor 1.5", [] { solveWith(with([](Options& o) { o.edgeFactor = 1.5; })); },
       "edge factor must be above 0 and at most 1, with W x factor above 0 in single "
       "precision, not 1.5"},
      {"edge factor NaN", [nan] { solveWith(with([nan](Options& o) { o.edgeFactor = nan; })); },
       "edge factor must be above 0 and at most 1, with W x factor above 0 in single "
       "precision, not nan"},
      {"edge weight below float", [] {
         // Each value is accepted on its own, yet 1e-30 times 1e-20 is 1e-50, which is 0 in single
         // precision; the message prints the factor to 17 significant digits, hence
         // 9.9999999999999995e-21.
         solveWith(with([](Options& o) {
           o.smoothnessWeight = 1e-30;
           o.edgeFactor = 1e-20;
         }));
       },
       "edge factor must be above 0 and at most 1, with W x factor above 0 in single "
       "precision, not 9.9999999999999995e-21"},
  };
  // Each case must throw std::invalid_argument: another exception type escapes the catch and fails
  // the test, and a call that returns is reported as a failure.
  for (const BadCall& bad : cases) {
    SCOPED_TRACE(bad.name);
    try {
      bad.call();
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
      // The whole what() must match, unlike the substring checks of evaluate, so these messages
      // are fixed word for word.
      EXPECT_EQ(error.what(), bad.message);
    }
  }
}

// At the largest smoothness weight the options allow, every message, belief
// and energy of a run stays finite and every label is one of 0 .. N - 1
// (beyond some 1000 times the bound, beliefs stop being finite, the
// winner-take-all choice finds no label and the energy reads outside the
// smoothness table). Crops of Tsukuba; the sanitizer build runs them too.
struct LargestWeightRun {
  const char* name;
  Solver solver;
  bool referencePath;
  int disparities;
  int truncation;
  double weight;  // the bound of the range message at N and T
  cv::Rect crop;
  // SolverDefault leaves the matching cost to the solver; only the census and ad-census runs set
  // it.
  MatchingCost cost = MatchingCost::SolverDefault;
};

// Parameterised over the runs below, one test per solver, path, label count and cost.
class LargestWeight : public ::testing::TestWithParam<LargestWeightRun> {};

TEST_P(LargestWeight, KeepsEveryEnergyFiniteAndEveryLabelInRange) {
  const LargestWeightRun& run = GetParam();
  cv::Mat left, right;
  // Fails rather than skips when the Tsukuba images cannot be loaded.
  ASSERT_TRUE(test_support::loadStereoPair("tsukuba", left, right));
  Options options;
  options.solver = run.solver;
  options.referencePath = run.referencePath;
  options.threads = 2;
  options.disparities = run.disparities;
  options.truncation = run.truncation;
  options.smoothnessWeight = run.weight;
  options.cost = run.cost;
  // Each run's weight is the exact bound: checkOptions accepts it, and the next double above it,
  // from nextafter towards 1e300, is refused, so no larger weight passes the check.
  ASSERT_NO_THROW(checkOptions(options));
  options.smoothnessWeight = std::nextafter(run.weight, 1e300);
  EXPECT_THROW(checkOptions(options), std::invalid_argument);
  // Restored, since the run must use the largest accepted weight, not the refused one.
  options.smoothnessWeight = run.weight;

  // clone copies each crop into its own buffer instead of passing a view into the full picture.
  const Result result = solve(left(run.crop).clone(), right(run.crop).clone(), options);
  EXPECT_TRUE(std::isfinite(result.energy)) << result.energy;
  // An empty trace would let the per-iteration check below pass without checking anything.
  ASSERT_FALSE(result.trace.empty());
  for (const IterationRecord& record : result.trace) {
    EXPECT_TRUE(std::isfinite(record.energy))
        << "level " << record.level << ", iteration " << record.iteration;
  }
  double least = 0, most = 0;
  // The map's extremes bound every label: none may lie below 0 or above N - 1.
  cv::minMaxLoc(result.disparity, &least, &most);
  EXPECT_GE(least, 0);
  EXPECT_LE(most, run.disparities - 1);
  // The energy is that of W times the smoothness: far above the data costs.
  EXPECT_GT(result.energy, run.weight);
}

// The name lambda makes each case's name its test name. Each weight matches the bound the refusal
// messages give for its N and T: 1.2e+32 at 16 and 10, 1.9e+28 at 256 and 255.
INSTANTIATE_TEST_SUITE_P(
    Solve, LargestWeight,
    ::testing::Values(
        LargestWeightRun{"HierarchicalN16", Solver::Hierarchical, false, 16, 10, 1.2e32,
                         {100, 100, 24, 20}},
        LargestWeightRun{"HierarchicalReferenceN16", Solver::Hierarchical, true, 16, 10, 1.2e32,
                         {100, 100, 24, 20}},
        LargestWeightRun{"HierarchicalN256", Solver::Hierarchical, false, 256, 255, 1.9e28,
                         {100, 100, 270, 12}},
        LargestWeightRun{"CanonicalN16", Solver::Canonical, false, 16, 10, 1.2e32,
                         {100, 100, 20, 10}},
        LargestWeightRun{"CanonicalReferenceN16", Solver::Canonical, true, 16, 10, 1.2e32,
                         {100, 100, 20, 8}},
        LargestWeightRun{"CanonicalN2", Solver::Canonical, false, 2, 1, 8.3e34,
                         {100, 100, 24, 20}},
        // The bound of the other costs: their caps (48 for census 7x7, below
        // 2 for ad-census) are as far below W T as Lab's.
        LargestWeightRun{"HierarchicalCensusN16", Solver::Hierarchical, false, 16, 10, 1.2e32,
                         {100, 100, 24, 20}, MatchingCost::Census},
        LargestWeightRun{"CanonicalAdCensusReferenceN16", Solver::Canonical, true, 16, 10,
                         1.2e32, {100, 100, 20, 8}, MatchingCost::AdCensus}),
    [](const ::testing::TestParamInfo<LargestWeightRun>& info) { return info.param.name; });

// Full N x N messages of 256 labels for 400 x 400 pixels: about 158 GiB.
TEST(Solve, RefusesAPairTooLargeForTheMemoryWithInsufficientMemory) {
  Options options;
  options.solver = Solver::Canonical;
  options.disparities = 256;
  options.truncation = 10;
  const cv::Mat left = noise(400, 400, CV_8UC3, 6);
  const cv::Mat right = noise(400, 400, CV_8UC3, 7);
  // Asserting the estimate first ties the refusal to the size: any machine with less than 150 GiB
  // available must refuse it.
  ASSERT_GT(estimateBytes(400, 400, options), std::uint64_t{150} << 30);
  try {
    solve(left, right, options);
    ADD_FAILURE() << "no exception";
  } catch (const InsufficientMemory& error) {
    // rfind at position 0 tests that what() starts with this text, a need in the 150s of GiB.
    EXPECT_TRUE(std::string(error.what()).rfind("images of 400x400 need 15", 0) == 0)
        << error.what();
    // The rest of the message, naming the memory actually available, differs by machine, so only
    // its fixed words are checked.
    EXPECT_NE(std::string(error.what()).find(" GiB of memory, but only "), std::string::npos)
        << error.what();
  }
  // checkFits says the same before any pixel exists; a runtime error, not a
  // logic error.
  try {
    // The same options and size without images: only the estimate is compared with the available
    // memory.
    checkFits(400, 400, options);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    // The dynamic_cast shows the std::runtime_error caught is an InsufficientMemory.
    EXPECT_NE(dynamic_cast<const InsufficientMemory*>(&error), nullptr);
    EXPECT_TRUE(std::string(error.what()).rfind("images of 400x400 need 15", 0) == 0)
        << error.what();
  }
}

// The estimate grows with the size up to every int and saturates at
// UINT64_MAX beyond 2^40 pixels instead of wrapping: N x N messages of 256
// labels, a mebibyte a pixel, pass 2^64 bytes at 2^44 pixels.
TEST(EstimateBytes, NeverDecreasesAsTheSizeGrowsAndSaturates) {
  // Both solvers with the reference path at the largest label count and truncation the options
  // allow.
  for (const Solver solver : {Solver::Hierarchical, Solver::Canonical}) {
    Options options;
    options.solver = solver;
    options.referencePath = true;
    options.disparities = 256;
    options.truncation = 255;
    // Rows alone, columns alone, both: each sequence of sizes grows.
    for (const auto& [rowsGrow, colsGrow] : {std::pair{true, false}, {false, true}, {true, true}}) {
      std::uint64_t previous = 0;
      // Sides 1, 3, 7, 15, ... are 2^k - 1, ending exactly at INT_MAX = 2^31 - 1; long long keeps
      // side * 2 + 1 from overflowing when it passes INT_MAX and ends the loop.
      for (long long side = 1; side <= INT_MAX; side = side * 2 + 1) {
        // The other side stays 3, so each sequence grows one dimension or both.
        const int rows = rowsGrow ? static_cast<int>(side) : 3;
        const int cols = colsGrow ? static_cast<int>(side) : 3;
        const std::uint64_t bytes = estimateBytes(rows, cols, options);
        EXPECT_GE(bytes, previous) << rows << " x " << cols;
        previous = bytes;
      }
    }
    // About 2^62 pixels, far past the 2^44 at which the bytes pass 2^64, must give UINT64_MAX
    // rather than a wrapped small number.
    EXPECT_EQ(estimateBytes(INT_MAX, INT_MAX, options), UINT64_MAX);
    // One row beyond 2^20 x 2^20 = 2^40 pixels already saturates, while exactly 2^40 pixels stays
    // below 2^61 bytes: saturation starts just past 2^40.
    EXPECT_EQ(estimateBytes((1 << 20) + 1, 1 << 20, options), UINT64_MAX);
    EXPECT_LT(estimateBytes(1 << 20, 1 << 20, options), std::uint64_t{1} << 61);
  }
}

TEST(CheckFits, PassesAPairThatFitsAndRefusesSizesBeyondAnyMachine) {
  // 24 x 20 at the default options fits on the machine running the test, its estimate below the
  // available memory.
  EXPECT_NO_THROW(checkFits(24, 20));
  EXPECT_GT(availableMemoryBytes(), estimateBytes(24, 20));
  // Pixel counts of 2^33, 2^41 and 2^42; the sizes are 64-bit so they are formed without int
  // overflow.
  for (const auto& [rows, cols] : {std::pair<std::int64_t, std::int64_t>{std::int64_t{1} << 32, 2},
                                   {2, std::int64_t{1} << 40},
                                   {std::int64_t{1} << 21, std::int64_t{1} << 21}}) {
    try {
      checkFits(rows, cols);
      ADD_FAILURE() << "no exception for " << rows << " x " << cols;
    } catch (const InsufficientMemory& error) {
      // Unlike the 400 x 400 message, this one says no machine could hold the run, not that this
      // one lacks memory.
      EXPECT_NE(std::string(error.what()).find("need more memory than any machine has; only "),
                std::string::npos)
          << error.what();
    }
  }
  // Zero rows is a bad argument, refused as std::invalid_argument, not as a memory shortage.
  EXPECT_THROW(checkFits(0, 20), std::invalid_argument);
  Options badOptions;
  badOptions.disparities = 1;
  // The options are checked too: one disparity is refused here as it is by solve.
  EXPECT_THROW(checkFits(24, 20, badOptions), std::invalid_argument);
}

TEST(Solve, WritesNothingToStandardOutputOrError) {
  for (const Solver solver : {Solver::Hierarchical, Solver::Canonical}) {
    Options options;
    options.solver = solver;
    options.threads = 2;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const Result result = solve(kLeft, kRight, options);
    // Reading the captures ends them; both streams must be empty for either solver.
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    // The depth image keeps the input size and the energy is finite, so the silent run did
    // complete.
    EXPECT_EQ(result.depth.size(), kLeft.size());
    EXPECT_TRUE(std::isfinite(result.energy));
  }
}

}  // namespace
}  // namespace kestrel
