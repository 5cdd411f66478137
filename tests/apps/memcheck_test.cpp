// Both programs on a 24 x 20 crop of the Tsukuba pair under a memory
// checker, with its ground truth and every output: no invalid read or write,
// no use of undefined values, no leak of the project's own memory.
//
// In an ordinary build the checker is valgrind's memcheck;
// tests/valgrind.supp names the few reports that come from the libraries
// beneath (each entry says why it is there). In a sanitizer build
// (STEREO_SANITIZE) the programs carry their own checkers, which cannot run
// under valgrind: they run directly, and a report ends them with a status of
// its own and lines on standard error.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tests/apps/program_runner.h"
#include "tests/support/test_support.h"

namespace kestrel::detail::testing {
namespace {

const cv::Rect kCrop(150, 120, 24, 20);  // textured: the lamp and the head
constexpr int kValgrindErrorStatus = 99;
constexpr double kTimeoutSeconds = 300.0;

struct Program {
  const char* name;
  const char* path;
};

using kestrel::test_support::operator<<;  // a program prints as its name

const Program kPrograms[] = {
    {"KestrelStereo", KESTREL_STEREO_PATH},
    {"GbpStereo", GBP_STEREO_PATH},
};

class Memcheck : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
#if !STEREO_SANITIZED
    ASSERT_NE(std::string(VALGRIND_PROGRAM).find("valgrind"), std::string::npos)
        << "valgrind was not found when the build was configured";
#endif
    directory_ = makeTemporaryDirectory();
    cv::Mat left, right;
    ASSERT_TRUE(kestrel::test_support::loadStereoPair("tsukuba", left, right));
    ASSERT_TRUE(cv::imwrite(directory_ + "/left.png", left(kCrop)));
    ASSERT_TRUE(cv::imwrite(directory_ + "/right.png", right(kCrop)));
    const std::string pair = STEREO_DATA_DIR "/tsukuba";
    for (const char* name : {"groundtruth.png", "nonocc.png"}) {
      const cv::Mat image = cv::imread(pair + "/" + name, cv::IMREAD_UNCHANGED);
      ASSERT_FALSE(image.empty()) << name << " is missing from " << pair;
      ASSERT_TRUE(cv::imwrite(directory_ + "/" + name, image(kCrop)));
    }
  }
  void TearDown() override { removeTree(directory_); }

  std::string directory_;
};

const std::vector<std::string> kProgramArgs = {
    "--left",           "left.png",        "--right",        "right.png",
    "--output",         "depth.png",       "--no-window",    "--ground-truth",
    "groundtruth.png",  "--mask",          "nonocc.png",     "--disparity-output",
    "disparity.png",    "--color-output",  "colour.png",     "--error-output",
    "errors.png"};

TEST_P(Memcheck, FindsNoInvalidAccessAndNoLeakOnASmallCrop) {
#if STEREO_SANITIZED
  const ProgramRun run =
      runProgram(GetParam().path, kProgramArgs, directory_, {"DISPLAY="}, kTimeoutSeconds);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err, "");
#else
  std::vector<std::string> args = {
      "--error-exitcode=" + std::to_string(kValgrindErrorStatus),
      "--leak-check=full",
      "--show-leak-kinds=definite,indirect,possible",
      "--errors-for-leak-kinds=definite,indirect,possible",
      "--suppressions=" VALGRIND_SUPPRESSIONS,
      GetParam().path};
  args.insert(args.end(), kProgramArgs.begin(), kProgramArgs.end());
  const ProgramRun run =
      runProgram(VALGRIND_PROGRAM, args, directory_, {"DISPLAY="}, kTimeoutSeconds);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_TRUE(std::regex_search(run.err, std::regex("ERROR SUMMARY: 0 errors"))) << run.err;
#endif
  EXPECT_NE(run.out.find("\nbad pixels: "), std::string::npos) << run.out;
  for (const char* name : {"depth.png", "disparity.png", "errors.png"}) {
    const cv::Mat image = cv::imread(directory_ + "/" + name, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(image.size(), kCrop.size()) << name;
  }
  EXPECT_EQ(cv::imread(directory_ + "/colour.png").cols, kCrop.width);
}

INSTANTIATE_TEST_SUITE_P(Programs, Memcheck, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel::detail::testing
