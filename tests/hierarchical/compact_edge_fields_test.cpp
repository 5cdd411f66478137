// Edge fields carry their layout: full and compact fields are told apart by
// what they hold, not by which loop they are handed to.
#include "hierarchical/compact_edge_fields.h"

#include <gtest/gtest.h>

#include "core/pixel_array.h"

namespace kestrel::detail {
namespace {

TEST(EdgeFieldLayoutTest, FieldsStateTheLayoutTheyWereMadeIn) {
  LabelMask mask = createPixelArray<uint8_t>(3, 4, kLabelCount);
  for (int c = 0; c < 4; ++c) mask(1, c, c) = mask(1, c, 15) = 1;  // two candidates at row 1
  const EdgeMessageFields full = createEdgeMessageFields(3, 4);
  EXPECT_TRUE(hasEdgeLayout(full, EdgeFieldLayout::kFull));
  EXPECT_FALSE(hasEdgeLayout(full, EdgeFieldLayout::kCompact));

  const EdgeMessageFields compact = compactEdgeMessageFields(full, mask);
  EXPECT_TRUE(hasEdgeLayout(compact, EdgeFieldLayout::kCompact));
  EXPECT_FALSE(hasEdgeLayout(compact, EdgeFieldLayout::kFull));
  EXPECT_EQ(compact.messageRows, compactEdgeRows(mask));
  EXPECT_EQ(compact.edgeFromLeft.depth, 8 * kLabelCount);

  // A field whose depth disagrees with the rows it states is in no layout.
  EdgeMessageFields mislabelled = createCompactEdgeMessageFields(3, 4, 8);
  mislabelled.layout = EdgeFieldLayout::kFull;
  EXPECT_FALSE(hasEdgeLayout(mislabelled, EdgeFieldLayout::kFull));
  mislabelled.layout = EdgeFieldLayout::kCompact;
  mislabelled.messageRows = kLabelCount;
  EXPECT_FALSE(hasEdgeLayout(mislabelled, EdgeFieldLayout::kCompact));
}

}  // namespace
}  // namespace kestrel::detail
