// End to end: kestrel_stereo on the Tsukuba pair, run once and checked for
// its console structure, exit status and saved depth image, and the final
// energy and depth image against the values stored below.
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

// The result on the full Tsukuba pair (imL.png left, imR.png right) with
// the default options: the energy of the final labelling (the last level-0
// iteration, printed "221379") and the pixel hash of the depth image (saved
// as a BMP, md5 12a94d17f19799872ea94162e001cc32 with today's encoder). Any
// change to the solver's numbers shows here; store new values only for an
// intended change.
constexpr double kStoredEnergy = 221378.75319337845;
constexpr uint64_t kStoredDepthHash = 0x3f3d7489a8d37d35u;

const char* const kBanner =
    "Program for testing with Kestrel (GBP+Caching+DirectionSet+Hierachical)";
const std::string kNumber = "[-+]?[0-9]*\\.?[0-9]+([eE][-+]?[0-9]+)?";

// Console: banner, candidate counts, levels 4 .. 0 each with its size, its
// initial energy and 1 to 10 iteration lines, then the final lines.
void expectConsoleStructure(const std::vector<std::string>& lines) {
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], kBanner);
  EXPECT_EQ(lines[1], "minimum values at each level: 4 7 10 13 16 ");

  const std::regex initialEnergy("initial energy: " + kNumber);
  const std::regex iteration("itr: ([0-9]+)  duration: " + kNumber + " ms   energy: " + kNumber);
  const int levelRows[] = {288, 144, 72, 36, 18}, levelCols[] = {384, 192, 96, 48, 24};
  std::size_t at = 2;
  for (int level = 4; level >= 0; --level) {
    ASSERT_LT(at + 2, lines.size()) << "output ends before level " << level;
    EXPECT_EQ(lines[at], "LEVEL: " + std::to_string(level));
    EXPECT_EQ(lines[at + 1], "rows: " + std::to_string(levelRows[level]) +
                                 " cols: " + std::to_string(levelCols[level]));
    EXPECT_TRUE(std::regex_match(lines[at + 2], initialEnergy)) << lines[at + 2];
    at += 3;
    int iterations = 0;
    std::smatch match;
    while (at < lines.size() && std::regex_match(lines[at], match, iteration)) {
      EXPECT_EQ(match[1].str(), std::to_string(iterations));
      ++iterations;
      ++at;
    }
    EXPECT_GE(iterations, 1) << "level " << level;
    EXPECT_LE(iterations, 10) << "level " << level;
  }
  ASSERT_EQ(lines.size(), at + 3);
  EXPECT_EQ(lines[at], "final result:");
  EXPECT_TRUE(std::regex_match(lines[at + 1], std::regex("total duration: " + kNumber + " s")))
      << lines[at + 1];
  EXPECT_TRUE(std::regex_match(lines[at + 2], std::regex("duration: " + kNumber + "s")))
      << lines[at + 2];
}

// The text after "energy: " on the last iteration line, or "" without one.
std::string lastIterationEnergy(const std::vector<std::string>& lines) {
  const std::string mark = "   energy: ";
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::size_t at = line->find(mark);
    if (line->rfind("itr: ", 0) == 0 && at != std::string::npos)
      return line->substr(at + mark.size());
  }
  return "";
}

// One run serves all checks: it takes about half a minute.
TEST(KestrelStereo, RunsEveryLevelOnTsukubaAndSavesAFullSizeDepthImage) {
  cv::Mat left, right;
  ASSERT_TRUE(loadStereoPair("tsukuba", left, right));
  const std::string directory = makeTemporaryDirectory();
  const std::string pair = STEREO_DATA_DIR "/tsukuba";
  const std::string output = directory + "/out.bmp";
  const ProgramRun run = runProgram(KESTREL_STEREO_PATH,
                                    {"--no-window", "--left", pair + "/imL.png", "--right",
                                     pair + "/imR.png", "--output", output},
                                    directory);
  const cv::Mat depth = cv::imread(output, cv::IMREAD_UNCHANGED);
  removeTree(directory);

  ASSERT_FALSE(run.timedOut) << run.out;
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  {
    SCOPED_TRACE("standard output:\n" + run.out);
    expectConsoleStructure(splitLines(run.out));
  }
  ASSERT_FALSE(depth.empty()) << "no image saved";
  EXPECT_EQ(depth.cols, 384);
  EXPECT_EQ(depth.rows, 288);
  ASSERT_EQ(depth.type(), CV_8UC1);
  int notMultiple = 0;
  for (int r = 0; r < depth.rows; ++r) {
    for (int c = 0; c < depth.cols; ++c) notMultiple += depth.at<uint8_t>(r, c) % 16 != 0;
  }
  EXPECT_EQ(notMultiple, 0) << "grey values that are not 16 x a label";
  EXPECT_TRUE(matchesStoredHash(depth, kStoredDepthHash)) << "saved by kestrel_stereo";
  EXPECT_EQ(lastIterationEnergy(splitLines(run.out)), printedEnergy(kStoredEnergy))
      << "the final energy printed by kestrel_stereo changed";
}

// The same run through the library: the energy at full precision.
TEST(KestrelStereo, SolveGivesTheStoredEnergyAndDepthImageOnTsukuba) {
  cv::Mat left, right;
  ASSERT_TRUE(loadStereoPair("tsukuba", left, right));
  const Result result = kestrel::solve(left, right);
  EXPECT_TRUE(matchesStoredEnergy(result.energy, kStoredEnergy));
  EXPECT_TRUE(matchesStoredHash(result.depth, kStoredDepthHash));
}

}  // namespace
}  // namespace kestrel::detail::testing
