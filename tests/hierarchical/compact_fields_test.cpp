// Edge fields carry their layout and stride, and the compact layout keeps
// exactly the candidate pairs of every edge inside the level.
#include "hierarchical/compact_fields.h"

#include <gtest/gtest.h>

#include <random>

#include "core/pixel_array.h"
#include "tests/support/test_support.h"

namespace kestrel::detail {
namespace {

TEST(EdgeFieldLayoutTest, FieldsStateTheLayoutAndStrideTheyWereMadeIn) {
  LabelMask mask = createPixelArray<uint8_t>(3, 4, 16);
  for (int c = 0; c < 4; ++c) mask(1, c, c) = mask(1, c, 15) = 1;  // two candidates at row 1
  const EdgeMessageFields full = createEdgeMessageFields(3, 4, 16);
  EXPECT_TRUE(hasEdgeLayout(full, EdgeFieldLayout::kFull));
  EXPECT_FALSE(hasEdgeLayout(full, EdgeFieldLayout::kCompact));

  const EdgeMessageFields compact = compactEdgeMessageFields(full, mask);
  EXPECT_TRUE(hasEdgeLayout(compact, EdgeFieldLayout::kCompact));
  EXPECT_FALSE(hasEdgeLayout(compact, EdgeFieldLayout::kFull));
  EXPECT_EQ(compact.messageRows, compactEdgeStride(mask));
  EXPECT_EQ(compact.messageRows, 8);
  EXPECT_EQ(compact.edgeFromLeft.depth, 8 * 8);

  // A field whose depth disagrees with the rows it states is in no layout.
  EdgeMessageFields mislabelled = createCompactEdgeMessageFields(3, 4, 8);
  mislabelled.layout = EdgeFieldLayout::kFull;
  mislabelled.messageRows = mislabelled.messageColumns = 16;
  EXPECT_FALSE(hasEdgeLayout(mislabelled, EdgeFieldLayout::kFull));
  mislabelled.layout = EdgeFieldLayout::kCompact;
  EXPECT_FALSE(hasEdgeLayout(mislabelled, EdgeFieldLayout::kCompact));
}

// The stride is the largest count rounded up to a group of eight.
TEST(EdgeFieldLayoutTest, StrideIsTheLargestCandidateCountInGroupsOfEight) {
  struct Case {
    int labels, largest, stride;
  };
  for (const Case c : {Case{2, 1, 8}, Case{16, 8, 8}, Case{16, 9, 16}, Case{37, 37, 40},
                       Case{256, 200, 200}, Case{256, 256, 256}}) {
    LabelMask mask = createPixelArray<uint8_t>(2, 2, c.labels);
    for (int k = 0; k < c.largest; ++k) mask(1, 0, c.labels - 1 - k) = 1;
    mask(0, 1, 0) = 1;
    EXPECT_EQ(compactEdgeStride(mask), c.stride) << c.labels << " labels, " << c.largest;
  }
}

// Entry (x, y) of a message lands at S i + j, i and j the positions of x and
// y in the candidate lists of the edge's anchor and other pixel; written
// back, the candidate pairs come back and nothing else is touched.
TEST(CompactEdgeFieldsTest, KeepsTheCandidatePairsAtTheirPositions) {
  constexpr int n = 37;
  std::mt19937 rng(3);
  LabelMask mask = createPixelArray<uint8_t>(3, 3, n);
  test_support::markRandomCandidates(mask, 1, rng);
  EdgeMessageFields full = createEdgeMessageFields(3, 3, n);
  for (PixelArray<float>* field : {&full.edgeFromBelow, &full.edgeFromAbove, &full.edgeFromRight,
                                   &full.edgeFromLeft}) {
    test_support::fillUniform(*field, rng, -3.0f, 3.0f);
  }
  const EdgeMessageFields compact = compactEdgeMessageFields(full, mask);
  const int stride = compact.messageRows;

  // edgeFromLeft(1, 0): the right edge {(1, 1), (2, 1)} of the cluster at
  // rows 1..2, columns 0..1, anchored at (1, 1).
  const uint8_t* anchor = mask.at(1, 1);
  const uint8_t* other = mask.at(2, 1);
  for (int x = 0, i = 0; x < n; ++x) {
    if (anchor[x] == 0) continue;
    for (int y = 0, j = 0; y < n; ++y) {
      if (other[y] == 0) continue;
      EXPECT_EQ(compact.edgeFromLeft(1, 0, stride * i + j), full.edgeFromLeft(1, 0, n * x + y));
      ++j;
    }
    ++i;
  }
  // edgeFromLeft(2, 0): its edge {(2, 1), (3, 1)} leaves the level; left out.
  for (int e = 0; e < stride * stride; ++e) EXPECT_EQ(compact.edgeFromLeft(2, 0, e), 0.0f);

  EdgeMessageFields restored = createEdgeMessageFields(3, 3, n);
  expandEdgeMessageFields(compact, mask, restored);
  for (int x = 0; x < n; ++x) {
    for (int y = 0; y < n; ++y) {
      const float expected = anchor[x] != 0 && other[y] != 0 ? full.edgeFromLeft(1, 0, n * x + y)
                                                             : 0.0f;
      EXPECT_EQ(restored.edgeFromLeft(1, 0, n * x + y), expected) << x << ", " << y;
    }
  }
}

}  // namespace
}  // namespace kestrel::detail
