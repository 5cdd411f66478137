// kestrel::evaluate and kestrel::defaultGroundTruthScale on hand-made maps
// whose figures can be counted by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <kestrel/stereo.h>

namespace kestrel {
namespace {

// Float truths use NaN and the infinities as unknown values, maps use them for pixels without a
// disparity, and the refusal cases pass them as scale and threshold.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Labels 2, 3, 4, 5 against a ground truth of 3 everywhere.
cv::Mat labels() { return (cv::Mat_<int32_t>(1, 4) << 2, 3, 4, 5); }

// The same truth, 3, stored in each file type with its conventional scale.
struct TruthCase {
  const char* name;
  // Each stored value is 3 times its scale, so every case decodes to the same disparity 3: 48 /
  // 16, 9 / 3, 768 / 256 and 3 / 1.
  cv::Mat truth;
  double scale;
};

TEST(Evaluate, CountsBadPixelsAndErrorsTheSameForEveryGroundTruthType) {
  const TruthCase cases[] = {
      {"8-bit x16", cv::Mat(1, 4, CV_8UC1, cv::Scalar(48)), 16},
      {"8-bit x3", cv::Mat(1, 4, CV_8UC1, cv::Scalar(9)), 3},
      {"16-bit x256", cv::Mat(1, 4, CV_16UC1, cv::Scalar(768)), 256},
      {"float x1", cv::Mat(1, 4, CV_32FC1, cv::Scalar(3.0)), 1},
  };
  for (const TruthCase& t : cases) {
    SCOPED_TRACE(t.name);
    // The figures must match across all four cases, which shows the stored value is divided by the
    // scale before labels and truth are compared.
    const Evaluation e = evaluate(labels(), t.truth, t.scale);
    // Errors 1, 0, 1, 2: only the last exceeds 1.
    EXPECT_EQ(e.evaluated, 4);
    EXPECT_EQ(e.bad, 1);
    EXPECT_EQ(e.invalid, 0);
    // One bad pixel of four evaluated gives 25 percent.
    EXPECT_DOUBLE_EQ(e.badPixels, 25.0);
    EXPECT_DOUBLE_EQ(e.meanError, 1.0);
    // Squared errors 1 + 0 + 1 + 4 = 6 over 4 pixels.
    EXPECT_DOUBLE_EQ(e.rmsError, std::sqrt(6.0 / 4));
  }
}

TEST(Evaluate, ADifferenceOfExactlyTheThresholdIsNotBad) {
  // Truths 3, 3 + 1/16, 3 - 1/16, 4 (x16) against label 2 everywhere:
  // differences 1, 1 + 1/16, 1 - 1/16, 2.
  const cv::Mat truth = (cv::Mat_<uint8_t>(1, 4) << 48, 49, 47, 64);
  const cv::Mat two(1, 4, CV_32SC1, cv::Scalar(2));
  // At the default threshold of 1 only 1 + 1/16 and 2 are above it; the difference of exactly 1 is
  // not bad, since bad means strictly above the threshold.
  EXPECT_EQ(evaluate(two, truth, 16).bad, 2);
  // Threshold 2: no difference is above it, the difference of 2 included.
  EXPECT_EQ(evaluate(two, truth, 16, cv::Mat(), 2.0).bad, 0);
  // Threshold 1.0625 equals 1 + 1/16, which leaves only the difference 2 above it.
  EXPECT_EQ(evaluate(two, truth, 16, cv::Mat(), 1.0625).bad, 1);
  // Threshold 0: every difference here is positive, so all four are bad.
  EXPECT_EQ(evaluate(two, truth, 16, cv::Mat(), 0.0).bad, 4);
  // The same at scale 8: differences 4, 4.125, 3.875, 6.
  EXPECT_EQ(evaluate(two, truth, 8, cv::Mat(), 4.0).bad, 2);
}

TEST(Evaluate, SkipsUnknownTruthAndPixelsOutsideTheMask) {
  // Label 9 everywhere against a 3 x 3 truth of 2 (x16) with two unknown
  // pixels; every known pixel is bad, so bad counts the evaluated ones.
  const cv::Mat nine(3, 3, CV_32SC1, cv::Scalar(9));
  // 32 at scale 16 is a truth of 2, so each known pixel has error 9 - 2 = 7.
  cv::Mat truth(3, 3, CV_8UC1, cv::Scalar(32));
  // An 8-bit value of 0 marks unknown truth, which takes the pixel out of every count.
  truth.at<uint8_t>(0, 0) = 0;
  truth.at<uint8_t>(2, 1) = 0;
  const Evaluation all = evaluate(nine, truth, 16);
  EXPECT_EQ(all.evaluated, 7);
  EXPECT_EQ(all.bad, 7);
  EXPECT_DOUBLE_EQ(all.meanError, 7.0);

  // Only 255 counts as inside: 254 and 128 do not. Inside: (0, 0) unknown,
  // (0, 1), (1, 1) known, (2, 1) unknown.
  cv::Mat mask(3, 3, CV_8UC1, cv::Scalar(254));
  mask.at<uint8_t>(0, 0) = mask.at<uint8_t>(0, 1) = mask.at<uint8_t>(1, 1) = 255;
  mask.at<uint8_t>(2, 1) = 255;
  // 128 is treated like 254: (1, 2) stays outside the mask.
  mask.at<uint8_t>(1, 2) = 128;
  const Evaluation masked = evaluate(nine, truth, 16, mask);
  // Four pixels hold 255, but (0, 0) and (2, 1) have unknown truth, so two are evaluated, both
  // bad: 100 percent.
  EXPECT_EQ(masked.evaluated, 2);
  EXPECT_EQ(masked.bad, 2);
  EXPECT_DOUBLE_EQ(masked.badPixels, 100.0);

  const Evaluation none = evaluate(nine, truth, 16, cv::Mat::zeros(3, 3, CV_8UC1));
  EXPECT_EQ(none.evaluated, 0);
  // With nothing evaluated the percentage and errors are reported as 0 rather than as a division
  // by zero.
  EXPECT_EQ(none.badPixels, 0.0);
  EXPECT_EQ(none.meanError, 0.0);
}

TEST(Evaluate, FloatTruthIsUnknownWhereZeroOrNotFinite) {
  const cv::Mat truth = (cv::Mat_<float>(1, 5) << 0.f, kNaN, kInf, -kInf, 7.5f);
  const cv::Mat seven(1, 5, CV_32SC1, cv::Scalar(7));
  // Only 7.5 is known: error 0.5, within the default threshold of 1.
  const Evaluation e = evaluate(seven, truth, 1);
  EXPECT_EQ(e.evaluated, 1);
  EXPECT_EQ(e.bad, 0);
  EXPECT_DOUBLE_EQ(e.meanError, 0.5);
}

TEST(Evaluate, SubPixelMapsAndPixelsWithoutADisparity) {
  // 3.25 and 1.5 against 3: errors 0.25 and 1.5; NaN and infinity have no
  // disparity: bad at any threshold and outside the errors.
  const cv::Mat map = (cv::Mat_<float>(1, 4) << 3.25f, kNaN, 1.5f, kInf);
  const cv::Mat truth(1, 4, CV_32FC1, cv::Scalar(3.0));
  // A threshold of 100 isolates the pixels without a disparity: no finite error here reaches it,
  // so bad equals invalid.
  const Evaluation e = evaluate(map, truth, 1, cv::Mat(), 100.0);
  EXPECT_EQ(e.evaluated, 4);
  // These pixels still count as evaluated, because their truth is known.
  EXPECT_EQ(e.invalid, 2);
  EXPECT_EQ(e.bad, 2);
  EXPECT_DOUBLE_EQ(e.meanError, (0.25 + 1.5) / 2);
  EXPECT_DOUBLE_EQ(e.rmsError, std::sqrt((0.0625 + 2.25) / 2));
  // At the default threshold of 1 the error 1.5 joins the two invalid pixels.
  EXPECT_EQ(evaluate(map, truth, 1).bad, 3);
}

TEST(Evaluate, RefusesMismatchedOrMistypedArguments) {
  const cv::Mat map(4, 6, CV_32SC1, cv::Scalar(1));
  const cv::Mat truth(4, 6, CV_8UC1, cv::Scalar(16));
  struct Case {
    const char* name;
    cv::Mat disparity, truth, mask;
    double scale, threshold;
    const char* message;  // part of the message
  };
  // Sizes in the messages read width x height: the 6-row, 4-column truth prints as 4x6 and the
  // 4-row, 6-column map as 6x4.
  const Case cases[] = {
      {"truth of another size", map, cv::Mat(6, 4, CV_8UC1, cv::Scalar(1)), {}, 16, 1,
       "the ground truth (4x6) and the disparity map (6x4) differ in size"},
      {"mask of another size", map, truth, cv::Mat(4, 5, CV_8UC1), 16, 1,
       "the mask (5x4) and the disparity map (6x4) differ in size"},
      {"empty map", cv::Mat(), truth, {}, 16, 1, "the disparity map is empty"},
      {"empty truth", map, cv::Mat(), {}, 16, 1, "the ground truth is empty"},
      {"8-bit map", truth, truth, {}, 16, 1, "CV_32SC1 (labels) or CV_32FC1"},
      {"colour truth", map, cv::Mat(4, 6, CV_8UC3), {}, 16, 1, "not CV_8UC3"},
      {"double truth", map, cv::Mat(4, 6, CV_64FC1), {}, 16, 1, "not CV_64FC1"},
      {"16-bit mask", map, truth, cv::Mat(4, 6, CV_16UC1), 16, 1, "mask must be 8-bit"},
      {"zero scale", map, truth, {}, 0, 1, "scale must be a finite number above 0, not 0"},
      {"NaN scale", map, truth, {}, kNaN, 1, "not nan"},
      {"negative threshold", map, truth, {}, 16, -0.5, "0 or more, not -0.5"},
      {"infinite threshold", map, truth, {}, 16, kInf, "0 or more, not inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      evaluate(c.disparity, c.truth, c.scale, c.mask, c.threshold);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      // Only a substring of what() is checked, so the rest of each message may change without
      // failing the test.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(DefaultGroundTruthScale, FollowsTheFileTypeAndTheLabelCount) {
  // Each 8-bit expectation is 256 over the label count rounded down: 32 labels give 8, and 80
  // labels give 3.2, hence 3.
  EXPECT_EQ(defaultGroundTruthScale(CV_8U, 16), 16.0);
  EXPECT_EQ(defaultGroundTruthScale(CV_8U, 32), 8.0);
  EXPECT_EQ(defaultGroundTruthScale(CV_8U, 80), 3.0);
  EXPECT_EQ(defaultGroundTruthScale(CV_8U, 256), 1.0);
  // 16-bit truth keeps 256 and float truth keeps 1, whatever the label count.
  EXPECT_EQ(defaultGroundTruthScale(CV_16U, 64), 256.0);
  EXPECT_EQ(defaultGroundTruthScale(CV_32F, 16), 1.0);
  // Signed 16-bit truth has no default scale.
  EXPECT_THROW(defaultGroundTruthScale(CV_16S, 16), std::invalid_argument);
  // Label counts of 1 and 257 are refused, just outside the 16 to 256 the 8-bit cases accept.
  EXPECT_THROW(defaultGroundTruthScale(CV_8U, 1), std::invalid_argument);
  EXPECT_THROW(defaultGroundTruthScale(CV_8U, 257), std::invalid_argument);
}

}  // namespace
}  // namespace kestrel
