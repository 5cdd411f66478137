// The sub-pixel step: the parabola's vertex against values worked out by
// hand, the labels it leaves alone, and the map over a labelling.
#include "core/subpixel.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "tests/support/test_support.h"

namespace kestrel::detail {
namespace {

using kestrel::test_support::operator<<;

struct VertexCase {
  const char* name;
  int d, labels;
  LabelTriple v;
  float expected;
};

// d* = d + (v- - v+) / (2 (v- - 2 v0 + v+)).
const VertexCase kVertexCases[] = {
    // (4 - 2) / (2 (4 - 2 + 2)) = 2 / 8: a quarter towards the lower side.
    {"LeansTowardsTheLowerNeighbour", 5, 16, {4.f, 1.f, 2.f}, 5.25f},
    {"LeansTheOtherWay", 5, 16, {2.f, 1.f, 4.f}, 4.75f},
    {"SymmetricStays", 7, 16, {3.f, 1.f, 3.f}, 7.f},
    // (1 - 0) / (2 (1 - 0 + 0)) = 1/2: v0 = v+, the vertex halfway.
    {"EqualRightNeighbourGivesHalf", 2, 16, {1.f, 0.f, 0.f}, 2.5f},
    {"EqualLeftNeighbourGivesMinusHalf", 2, 16, {0.f, 0.f, 1.f}, 1.5f},
    // (0.5 - 0.25) / (2 (0.5 - 0.2 + 0.25)) = 0.25 / 1.1, in double, then
    // rounded once: 10.227272... as a float.
    {"FormedInDoublePrecision", 10, 64, {0.5f, 0.1f, 0.25f},
     static_cast<float>(10 + 0.25 / (2 * (0.5 - 2 * static_cast<double>(0.1f) + 0.25)))},
    {"SecondLabel", 1, 4, {6.f, 2.f, 3.f}, static_cast<float>(1 + 3.0 / 10.0)},
    {"LastButOneLabel", 2, 4, {3.f, 2.f, 6.f}, static_cast<float>(2 - 3.0 / 10.0)},
    // No refinement.
    {"FirstLabelStays", 0, 16, {0.f, 1.f, 5.f}, 0.f},
    {"LastLabelStays", 15, 16, {5.f, 1.f, 0.f}, 15.f},
    {"FlatTripleStays", 4, 16, {2.f, 2.f, 2.f}, 4.f},
    {"MaximumStays", 4, 16, {1.f, 3.f, 2.f}, 4.f},
    {"SlopeStays", 4, 16, {3.f, 2.f, 1.f}, 4.f},
    {"ConvexButNotLeastStays", 4, 16, {9.f, 2.f, 1.5f}, 4.f},
    {"NonFiniteStays", 4, 16, {std::numeric_limits<float>::infinity(), 1.f, 2.f}, 4.f},
};

class SubpixelDisparity : public ::testing::TestWithParam<VertexCase> {};

TEST_P(SubpixelDisparity, IsTheParabolasVertexOrTheLabel) {
  const VertexCase& c = GetParam();
  EXPECT_EQ(subpixelDisparity(c.d, c.labels, c.v), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SubpixelDisparity, ::testing::ValuesIn(kVertexCases),
                         [](const ::testing::TestParamInfo<VertexCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(SubpixelMap, RefinesEveryInnerLabelWithItsOwnTripleAndNoOther) {
  // Labels of a 2 x 3 image at N = 8; the triple of a pixel is
  // (c + 2, 1, 1 + r): a vertex of d + (c + 1 - r) / (2 (c + 1 + r)); pixel
  // (1, 2) has none, and keeps its label.
  const cv::Mat labels = (cv::Mat_<int32_t>(2, 3) << 0, 3, 7, 6, 1, 2);
  std::vector<int> asked;
  const cv::Mat map = subpixelMap(labels, 8, [&](int r, int c, int d) -> std::optional<LabelTriple> {
    asked.push_back(d);
    if (r == 1 && c == 2) return std::nullopt;
    return LabelTriple{static_cast<float>(c + 2), 1.f, static_cast<float>(1 + r)};
  });
  ASSERT_EQ(map.type(), CV_32FC1);
  const auto vertex = [](int r, int c, int d) {
    return static_cast<float>(d + (c + 1.0 - r) / (2.0 * (c + 1.0 + r)));
  };
  EXPECT_EQ(map.at<float>(0, 0), 0.f);  // d = 0: not asked
  EXPECT_EQ(map.at<float>(0, 1), vertex(0, 1, 3));
  EXPECT_EQ(map.at<float>(0, 2), 7.f);  // d = N - 1: not asked
  EXPECT_EQ(map.at<float>(1, 0), vertex(1, 0, 6));
  EXPECT_EQ(map.at<float>(1, 1), vertex(1, 1, 1));
  EXPECT_EQ(map.at<float>(1, 2), 2.f);
  EXPECT_EQ(asked, (std::vector<int>{3, 6, 1, 2}));
}

}  // namespace
}  // namespace kestrel::detail
