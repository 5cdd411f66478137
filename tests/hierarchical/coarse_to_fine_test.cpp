// Coarse-to-fine message seeding: which fine positions are seeded at the
// borders of the coarse level and at odd sizes, and an entry-by-entry
// comparison with a reference that walks the fine positions instead of the
// coarse pixels.
#include "hierarchical/coarse_to_fine.h"
#include "hierarchical/compact_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "tests/support/test_support.h"

namespace kestrel::detail {
namespace {

using test_support::expectSameFields;
using test_support::kMessageFieldNames;
using test_support::messageFields;

// '#' where any entry of the pixel is non-zero, '.' elsewhere; rows joined by '|'.
std::string seededPattern(const PixelArray<float>& field) {
  std::string pattern;
  for (int r = 0; r < field.rows; ++r) {
    if (r > 0) pattern += '|';
    for (int c = 0; c < field.cols; ++c) {
      bool seeded = false;
      for (int k = 0; k < field.depth; ++k) seeded = seeded || field(r, c, k) != 0.0f;
      pattern += seeded ? '#' : '.';
    }
  }
  return pattern;
}

// A 5 x 5 level under a 3 x 3 one: every label a candidate, every coarse
// entry 1. The parents in coarse row 0 / column 0 have no neighbour above /
// to the left, those in coarse row 2 / column 2 none below / to the right, and
// the blocks of coarse row 2 and column 2 are one pixel high / wide.
TEST(InitMessagesFromCoarse, SeedsExactlyThePositionsWhoseCoarseSourceAndClusterExist) {
  const int fineSize = 5, coarseSize = 3;
  LabelMask fineMask = createPixelArray<uint8_t>(fineSize, fineSize, 16);
  std::fill(fineMask.data.begin(), fineMask.data.end(), 1);
  const LabelMask coarseMask = createPixelArray<uint8_t>(coarseSize, coarseSize, 16);
  NodeMessageFields coarseNodes = createNodeMessageFields(coarseSize, coarseSize, kLabelCount);
  EdgeMessageFields coarseEdges = createEdgeMessageFields(coarseSize, coarseSize, kLabelCount);
  for (PixelArray<float>* field : messageFields(coarseNodes, coarseEdges)) {
    std::fill(field->data.begin(), field->data.end(), 1.0f);
  }
  NodeMessageFields fineNodes = createNodeMessageFields(fineSize, fineSize, kLabelCount);
  EdgeMessageFields fineEdges = createEdgeMessageFields(fineSize, fineSize, kLabelCount);
  initMessagesFromCoarse(fineMask, coarseMask, coarseNodes, coarseEdges, fineNodes, fineEdges);

  const std::string expected[] = {
      // fromBelow: nothing into the bottom coarse row's pixels (rows 4, 5).
      ".....|#####|#####|#####|#####",
      // fromAbove: nothing into the top coarse row's pixels (rows 0, 1).
      ".....|#####|#####|#####|.....",
      // fromRight, fromLeft: likewise by columns.
      ".####|.####|.####|.####|.####",
      ".###.|.###.|.###.|.###.|.###.",
      // edgeFromBelow / edgeFromAbove: horizontal edges inside a block only
      // (even anchor columns, not the one-pixel-wide last block).
      ".....|#.#..|#.#..|#.#..|#.#..",
      ".....|#.#..|#.#..|#.#..|.....",
      // edgeFromRight / edgeFromLeft: vertical edges inside a block only.
      ".####|.....|.####|.....|.....",
      ".###.|.....|.###.|.....|.....",
  };
  const auto fields = messageFields(fineNodes, fineEdges);
  for (std::size_t f = 0; f < fields.size(); ++f) {
    EXPECT_EQ(seededPattern(*fields[f]), expected[f]) << kMessageFieldNames[f];
  }
}

// Reference written from the fine side: for every fine message position,
// which coarse position (if any) seeds it.
void referenceInit(const LabelMask& fineMask, int coarseRows, int coarseCols,
                   NodeMessageFields& coarseNodes, EdgeMessageFields& coarseEdges,
                   NodeMessageFields& fineNodes, EdgeMessageFields& fineEdges) {
  const int rows = fineMask.rows, cols = fineMask.cols, n = fineMask.depth;
  auto copyNode = [&](const NodeMessageField& from, int Y, int X, NodeMessageField& to, int y,
                      int x, int receiverY, int receiverX) {
    for (int l = 0; l < n; ++l) {
      if (fineMask(receiverY, receiverX, l)) to(y, x, l) = from(Y, X, l);
    }
  };
  auto copyEdge = [&](const EdgeMessageField& from, int Y, int X, EdgeMessageField& to, int y,
                      int x, int anchorY, int anchorX, int otherY, int otherX) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        if (fineMask(anchorY, anchorX, i) && fineMask(otherY, otherX, j)) {
          to(y, x, n * i + j) = from(Y, X, n * i + j);
        }
      }
    }
  };
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const int Y = y / 2, X = x / 2;
      // Messages into pixel (y, x).
      if (Y + 1 < coarseRows)
        copyNode(coarseNodes.fromBelow, Y + 1, X, fineNodes.fromBelow, y + 1, x, y, x);
      if (Y > 0) copyNode(coarseNodes.fromAbove, Y - 1, X, fineNodes.fromAbove, y - 1, x, y, x);
      if (X + 1 < coarseCols)
        copyNode(coarseNodes.fromRight, Y, X + 1, fineNodes.fromRight, y, x + 1, y, x);
      if (X > 0) copyNode(coarseNodes.fromLeft, Y, X - 1, fineNodes.fromLeft, y, x - 1, y, x);
      // Horizontal edge anchored at (y, x), inside a block when x is even.
      if (x % 2 == 0 && x + 1 < cols) {
        if (Y + 1 < coarseRows && y + 1 < rows) {
          copyEdge(coarseEdges.edgeFromBelow, Y + 1, X, fineEdges.edgeFromBelow, y + 1, x, y, x, y,
                   x + 1);
        }
        if (Y > 0 && y > 0) {
          copyEdge(coarseEdges.edgeFromAbove, Y - 1, X, fineEdges.edgeFromAbove, y - 1, x, y, x, y,
                   x + 1);
        }
      }
      // Vertical edge anchored at (y, x), inside a block when y is even.
      if (y % 2 == 0 && y + 1 < rows) {
        if (X + 1 < coarseCols && x + 1 < cols) {
          copyEdge(coarseEdges.edgeFromRight, Y, X + 1, fineEdges.edgeFromRight, y, x + 1, y, x,
                   y + 1, x);
        }
        if (X > 0 && x > 0) {
          copyEdge(coarseEdges.edgeFromLeft, Y, X - 1, fineEdges.edgeFromLeft, y, x - 1, y, x,
                   y + 1, x);
        }
      }
    }
  }
}

// A fine level of rows x cols pixels and N labels.
struct LevelSize {
  int rows, cols;
  int labels = 16;
};

class InitMessagesReferenceTest : public ::testing::TestWithParam<LevelSize> {};

TEST_P(InitMessagesReferenceTest, MatchesTheReferenceBitForBitOnRandomLevels) {
  const LevelSize size = GetParam();
  const int coarseRows = (size.rows + 1) / 2, coarseCols = (size.cols + 1) / 2;
  std::mt19937 random(1000 * size.rows + size.cols);

  const int n = size.labels;
  // Sparse random candidates; the coarse mask stays empty, as only its size counts.
  LabelMask fineMask = createPixelArray<uint8_t>(size.rows, size.cols, n);
  std::bernoulli_distribution candidate(0.6);
  for (uint8_t& entry : fineMask.data) entry = candidate(random) ? 1 : 0;
  const LabelMask coarseMask = createPixelArray<uint8_t>(coarseRows, coarseCols, n);

  // Coarse values: arbitrary bit patterns of finite floats, including -0 and subnormals.
  NodeMessageFields coarseNodes = createNodeMessageFields(coarseRows, coarseCols, n);
  EdgeMessageFields coarseEdges = createEdgeMessageFields(coarseRows, coarseCols, n);
  std::uniform_int_distribution<uint32_t> bits;
  for (PixelArray<float>* field : messageFields(coarseNodes, coarseEdges)) {
    for (float& value : field->data) {
      uint32_t pattern = bits(random);
      if ((pattern & 0x7f800000u) == 0x7f800000u) pattern &= 0xbfffffffu;  // no inf / NaN
      std::memcpy(&value, &pattern, sizeof value);
    }
  }

  NodeMessageFields expectedNodes = createNodeMessageFields(size.rows, size.cols, n);
  EdgeMessageFields expectedEdges = createEdgeMessageFields(size.rows, size.cols, n);
  referenceInit(fineMask, coarseRows, coarseCols, coarseNodes, coarseEdges, expectedNodes,
                expectedEdges);

  NodeMessageFields fineNodes = createNodeMessageFields(size.rows, size.cols, n);
  EdgeMessageFields fineEdges = createEdgeMessageFields(size.rows, size.cols, n);
  initMessagesFromCoarse(fineMask, coarseMask, coarseNodes, coarseEdges, fineNodes, fineEdges);
  {
    SCOPED_TRACE("whole level");
    expectSameFields(fineNodes, fineEdges, expectedNodes, expectedEdges);
  }

  // The same seeding in two blocks of coarse rows, the lower block first (as
  // two threads may run them): the blocks must write exactly their own share.
  NodeMessageFields blockNodes = createNodeMessageFields(size.rows, size.cols, n);
  EdgeMessageFields blockEdges = createEdgeMessageFields(size.rows, size.cols, n);
  const int middle = coarseRows / 2;
  initMessagesFromCoarseRows(fineMask, coarseMask, coarseNodes, coarseEdges, blockNodes,
                             blockEdges, middle, coarseRows);
  initMessagesFromCoarseRows(fineMask, coarseMask, coarseNodes, coarseEdges, blockNodes,
                             blockEdges, 0, middle);
  SCOPED_TRACE("two row blocks");
  expectSameFields(blockNodes, blockEdges, expectedNodes, expectedEdges);
}

// The seeding of compact levels (both levels compact, each at its own
// stride, candidates as lists) against the full layout: written back, the
// fine fields hold the same entries. Every fine pixel's candidates are
// candidates of its parent, as the candidate selection makes them; the
// coarse messages are zero outside the candidate pairs of edges inside the
// coarse level, as every level leaves them.
TEST_P(InitMessagesReferenceTest, CompactLevelsGetTheEntriesOfTheFullOnes) {
  const LevelSize size = GetParam();
  const int n = size.labels;
  const int coarseRows = (size.rows + 1) / 2, coarseCols = (size.cols + 1) / 2;
  std::mt19937 random(7 * size.rows + size.cols);
  std::bernoulli_distribution candidate(0.6);
  LabelMask fineMask = createPixelArray<uint8_t>(size.rows, size.cols, n);
  LabelMask coarseMask = createPixelArray<uint8_t>(coarseRows, coarseCols, n);
  for (uint8_t& entry : coarseMask.data) entry = candidate(random) ? 1 : 0;
  for (int y = 0; y < size.rows; ++y) {
    for (int x = 0; x < size.cols; ++x) {
      for (int l = 0; l < n; ++l) fineMask(y, x, l) = coarseMask(y / 2, x / 2, l) && candidate(random);
    }
  }
  const LabelListField fineLists(fineMask), coarseLists(coarseMask);
  NodeMessageFields randomNodes = createNodeMessageFields(coarseRows, coarseCols, n);
  EdgeMessageFields randomEdges = createEdgeMessageFields(coarseRows, coarseCols, n);
  std::uniform_real_distribution<float> value(-3.0f, 3.0f);
  for (PixelArray<float>* field : messageFields(randomNodes, randomEdges)) {
    for (float& v : field->data) v = value(random);
  }
  // The full coarse fields hold the compact ones' entries and zeros.
  const NodeMessageFields coarseCompactNodes = compactNodeMessageFields(randomNodes, coarseLists);
  const EdgeMessageFields coarseCompactEdges = compactEdgeMessageFields(randomEdges, coarseMask);
  NodeMessageFields coarseNodes = createNodeMessageFields(coarseRows, coarseCols, n);
  EdgeMessageFields coarseEdges = createEdgeMessageFields(coarseRows, coarseCols, n);
  expandNodeMessageFields(coarseCompactNodes, coarseLists, coarseNodes);
  expandEdgeMessageFields(coarseCompactEdges, coarseMask, coarseEdges);

  NodeMessageFields expectedNodes = createNodeMessageFields(size.rows, size.cols, n);
  EdgeMessageFields expectedEdges = createEdgeMessageFields(size.rows, size.cols, n);
  initMessagesFromCoarse(fineMask, coarseMask, coarseNodes, coarseEdges, expectedNodes,
                         expectedEdges);

  NodeMessageFields fineCompactNodes =
      createNodeMessageFields(size.rows, size.cols, fineLists.stride());
  EdgeMessageFields fineCompactEdges =
      createCompactEdgeMessageFields(size.rows, size.cols, fineLists.stride());
  const int middle = coarseRows / 2;
  for (const auto& [first, last] : {std::pair{middle, coarseRows}, std::pair{0, middle}}) {
    initCompactMessagesFromCoarseRows(fineLists, coarseLists, coarseCompactNodes,
                                      coarseCompactEdges, fineCompactNodes, fineCompactEdges,
                                      first, last);
  }
  NodeMessageFields fineNodes = createNodeMessageFields(size.rows, size.cols, n);
  EdgeMessageFields fineEdges = createEdgeMessageFields(size.rows, size.cols, n);
  expandNodeMessageFields(fineCompactNodes, fineLists, fineNodes);
  expandEdgeMessageFields(fineCompactEdges, fineMask, fineEdges);

  expectSameFields(fineNodes, fineEdges, expectedNodes, expectedEdges);
}

INSTANTIATE_TEST_SUITE_P(Sizes, InitMessagesReferenceTest,
                         ::testing::Values(LevelSize{7, 9}, LevelSize{8, 6}, LevelSize{5, 4},
                                           LevelSize{6, 7}, LevelSize{3, 3}, LevelSize{2, 2},
                                           LevelSize{1, 5}, LevelSize{4, 1}, LevelSize{1, 1},
                                           LevelSize{7, 8, 2}, LevelSize{6, 9, 5},
                                           LevelSize{9, 7, 37}, LevelSize{5, 6, 256}),
                         [](const ::testing::TestParamInfo<LevelSize>& info) {
                           return std::to_string(info.param.rows) + "x" +
                                  std::to_string(info.param.cols) + "_N" +
                                  std::to_string(info.param.labels);
                         });

// A value sent to the parent reaches every child for which its label is a
// candidate, unchanged, and no other child.
TEST(InitMessagesFromCoarse, CoarseValueReachesTheChildrenHoldingItsLabel) {
  LabelMask fineMask = createPixelArray<uint8_t>(4, 4, 16);
  for (int l = 0; l < 16; ++l) {
    fineMask(2, 0, l) = fineMask(2, 1, l) = fineMask(3, 0, l) = fineMask(3, 1, l) = 1;
  }
  fineMask(3, 1, 7) = 0;  // one child of coarse pixel (1, 0) lacks label 7
  const LabelMask coarseMask = createPixelArray<uint8_t>(2, 2, 16);
  NodeMessageFields coarseNodes = createNodeMessageFields(2, 2, kLabelCount);
  EdgeMessageFields coarseEdges = createEdgeMessageFields(2, 2, kLabelCount);
  coarseNodes.fromAbove(0, 0, 7) = 3.5f;    // message into coarse (1, 0) from above
  coarseNodes.fromRight(1, 1, 7) = -2.25f;  // message into coarse (1, 0) from the right
  NodeMessageFields fineNodes = createNodeMessageFields(4, 4, kLabelCount);
  EdgeMessageFields fineEdges = createEdgeMessageFields(4, 4, kLabelCount);
  initMessagesFromCoarse(fineMask, coarseMask, coarseNodes, coarseEdges, fineNodes, fineEdges);

  // Into (2, 0), (2, 1), (3, 0) from above: stored one row up; (3, 1) lacks label 7.
  EXPECT_EQ(fineNodes.fromAbove(1, 0, 7), 3.5f);
  EXPECT_EQ(fineNodes.fromAbove(1, 1, 7), 3.5f);
  EXPECT_EQ(fineNodes.fromAbove(2, 0, 7), 3.5f);
  EXPECT_EQ(fineNodes.fromAbove(2, 1, 7), 0.0f);
  // From the right: stored one column to the right.
  EXPECT_EQ(fineNodes.fromRight(2, 1, 7), -2.25f);
  EXPECT_EQ(fineNodes.fromRight(2, 2, 7), -2.25f);
  EXPECT_EQ(fineNodes.fromRight(3, 1, 7), -2.25f);
  EXPECT_EQ(fineNodes.fromRight(3, 2, 7), 0.0f);
}

}  // namespace
}  // namespace kestrel::detail
