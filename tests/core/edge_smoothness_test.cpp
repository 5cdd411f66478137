// Edges that stop smoothing: which table each edge gets from the colours of
// the left image, and the tables a run makes.
#include "core/edge_smoothness.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "core/message_positions.h"
#include "tests/support/test_support.h"

namespace kestrel::detail {
namespace {

// A grey 5 x 6 image with three changes: the green channel steps up by 9 from
// column 3 on (every horizontal edge between columns 2 and 3 differs by 9),
// the blue channel by 8 from row 2 on (the vertical edges between rows 1 and
// 2 differ by exactly 8), and pixel (4, 0) has red 20 below the others.
cv::Mat steppedImage() {
  cv::Mat image = test_support::uniformImage(5, 6, cv::Vec3b(100, 100, 100));
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 6; ++c) {
      cv::Vec3b& bgr = image.at<cv::Vec3b>(r, c);
      if (c >= 3) bgr[1] += 9;
      if (r >= 2) bgr[0] += 8;
    }
  }
  image.at<cv::Vec3b>(4, 0)[2] -= 20;
  return image;
}

// The marked edges of a field as (r, c, kHorizontalEdge or kVerticalEdge).
std::set<std::tuple<int, int, int>> markedEdges(const EdgeTableField& field) {
  std::set<std::tuple<int, int, int>> marked;
  for (int r = 0; r < field.rows; ++r) {
    for (int c = 0; c < field.cols; ++c) {
      for (int edge : {kHorizontalEdge, kVerticalEdge}) {
        if (field(r, c, edge) != 0) marked.insert({r, c, edge});
      }
    }
  }
  return marked;
}

TEST(EdgeTableField, MarksTheEdgesWhoseLargestChannelDifferenceIsAboveTheThreshold) {
  const PixelArray<uint8_t> colours = colourArrayOf(steppedImage());
  const EdgeTableField field = edgeTableFieldOf(colours, 8);
  ASSERT_EQ(field.rows, 5);
  ASSERT_EQ(field.cols, 6);
  ASSERT_EQ(field.depth, 2);
  // Differences of 9 and 20 are above 8; a difference of exactly 8 is not.
  std::set<std::tuple<int, int, int>> expected = {{4, 0, kHorizontalEdge}, {3, 0, kVerticalEdge}};
  for (int r = 0; r < 5; ++r) expected.insert({r, 2, kHorizontalEdge});
  EXPECT_EQ(markedEdges(field), expected);

  // At 7 the blue step counts too; at 20 nothing does.
  for (int c = 0; c < 6; ++c) expected.insert({1, c, kVerticalEdge});
  EXPECT_EQ(markedEdges(edgeTableFieldOf(colours, 7)), expected);
  EXPECT_TRUE(markedEdges(edgeTableFieldOf(colours, 20)).empty());
}

TEST(EdgeTableField, OfOnePixelOrOneRowHasOnlyTheEdgesThatExist) {
  const cv::Mat image = test_support::randomImage(1, 4, 7);
  const EdgeTableField row = edgeTableFieldOf(colourArrayOf(image), -1);  // every edge marked
  EXPECT_EQ(markedEdges(row), (std::set<std::tuple<int, int, int>>{
                                  {0, 0, kHorizontalEdge}, {0, 1, kHorizontalEdge},
                                  {0, 2, kHorizontalEdge}}));
  EXPECT_TRUE(markedEdges(edgeTableFieldOf(colourArrayOf(image(cv::Rect(0, 0, 1, 1))), -1))
                  .empty());
}

// Every update reads the tables of the edges it involves: a node update the
// edge {s, t}, an edge update the cluster's opposite edge {a', b'} and its
// side edges {a, a'} and {b, b'}. Each edge of a 5 x 6 level gets a table of
// its own, so a table names its edge.
TEST(EdgeSmoothness, GivesEachUpdateTheTablesOfTheEdgesItInvolves) {
  const int rows = 5, cols = 6;
  SmoothnessTables tables;
  EdgeTableField field = createPixelArray<uint8_t>(rows, cols, 2);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      for (int edge : {kHorizontalEdge, kVerticalEdge}) {
        field(r, c, edge) = static_cast<uint8_t>(tables.size());
        tables.emplace_back(2, 1, 1.0f);
      }
    }
  }
  const EdgeSmoothness smoothness(tables, field);
  const auto horizontal = [&](int r, int c) { return &tables[field(r, c, kHorizontalEdge)]; };
  const auto vertical = [&](int r, int c) { return &tables[field(r, c, kVerticalEdge)]; };
  test_support::Level level = test_support::emptyLevel(rows, cols, 2);
  const int r = 2, j = 2;

  // Into (r+1, j), (r-1, j), (r, j-1), (r, j+1), in that order.
  const auto nodeUpdates = nodeUpdatesFrom(r, j, level.costs, level.nodes, level.edges);
  const SmoothnessTable* nodeExpected[] = {vertical(r, j), vertical(r - 1, j),
                                           horizontal(r, j - 1), horizontal(r, j)};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(&smoothnessOf(nodeUpdates[i], smoothness), nodeExpected[i]) << "node update " << i;
  }

  struct EdgeCase {
    const char* name;
    EdgeUpdate update;
    const SmoothnessTable *opposite, *sideA, *sideB;
  };
  const EdgeCase edgeCases[] = {
      {"edgeFromAbove", bottomEdgeUpdate(r, j, level.costs, level.nodes, level.edges),
       horizontal(r, j), vertical(r, j), vertical(r, j + 1)},
      {"edgeFromBelow", topEdgeUpdate(r, j, level.costs, level.nodes, level.edges),
       horizontal(r, j), vertical(r - 1, j), vertical(r - 1, j + 1)},
      {"edgeFromRight", leftEdgeUpdate(r, j, level.costs, level.nodes, level.edges),
       vertical(r, j), horizontal(r, j - 1), horizontal(r + 1, j - 1)},
      {"edgeFromLeft", rightEdgeUpdate(r, j, level.costs, level.nodes, level.edges),
       vertical(r, j), horizontal(r, j), horizontal(r + 1, j)},
  };
  for (const EdgeCase& c : edgeCases) {
    const ClusterSmoothness terms = smoothnessOf(c.update, smoothness);
    EXPECT_EQ(&terms.opposite, c.opposite) << c.name;
    EXPECT_EQ(&terms.sideA, c.sideA) << c.name;
    EXPECT_EQ(&terms.sideB, c.sideB) << c.name;
  }
}

TEST(SmoothnessTables, AreTheRunsOwnTermAloneOrWithTheWeightTimesTheFactor) {
  Options options;
  options.disparities = 37;
  options.truncation = 12;
  options.smoothnessWeight = 1.7;
  options.edgeFactor = 0.3;
  const SmoothnessTables off = smoothnessTablesOf(options);
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0].weight(), 1.7f);

  options.edgeWeights = true;
  const SmoothnessTables on = smoothnessTablesOf(options);
  ASSERT_EQ(on.size(), 2u);
  EXPECT_EQ(on[0].weight(), 1.7f);
  EXPECT_EQ(on[1].weight(), static_cast<float>(1.7 * 0.3));  // the product rounded once
  for (const SmoothnessTable& table : on) {
    EXPECT_EQ(table.labels(), 37);
    EXPECT_EQ(table.truncation(), 12);
  }
}

}  // namespace
}  // namespace kestrel::detail
