/*
 * Checks pixel arrays: a new array reads zero everywhere, element (r, c, k) lies at (r * cols + c)
 * * depth + k, copies leave the source alone, and release empties the data. The arrays feed
 * process-wide counters of live arrays, live bytes and peak bytes. Since other tests also hold
 * arrays, each statistics test first takes a snapshot and compares against it rather than against
 * fixed totals.
 */
#include "core/pixel_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "core/stereo_types.h"

#include "tests/support/test_support.h"
#include "tests/support/system_energy.h"

namespace kestrel::detail {
namespace {

using test_support::operator<<;  // case-table rows print as their names

// depth is the number of elements per pixel.
struct Shape {
  const char* name;
  int rows, cols, depth;
};

class NewPixelArray : public ::testing::TestWithParam<Shape> {};

// A dirtied array of the same shape is released first, so that its memory may
// come back to the new array: a creation that skipped the zero fill would
// show the old values.
TEST_P(NewPixelArray, ReadsZeroAtEveryElementEvenOverReusedMemory) {
  const Shape s = GetParam();
  {
    // Fills a float and a byte array of the same shape with non-zero values and releases both.
    PixelArray<float> dirty = createPixelArray<float>(s.rows, s.cols, s.depth);
    for (float& v : dirty.data) v = 7.5f;
    PixelArray<uint8_t> dirtyBytes = createPixelArray<uint8_t>(s.rows, s.cols, s.depth);
    for (uint8_t& v : dirtyBytes.data) v = 0xAB;
    releasePixelArray(dirty);
    releasePixelArray(dirtyBytes);
  }
  const PixelArray<float> floats = createPixelArray<float>(s.rows, s.cols, s.depth);
  const PixelArray<uint8_t> bytes = createPixelArray<uint8_t>(s.rows, s.cols, s.depth);
  // Product taken in size_t, so large shapes don't overflow int.
  const std::size_t count = static_cast<std::size_t>(s.rows) * s.cols * s.depth;
  ASSERT_EQ(floats.data.size(), count);
  ASSERT_EQ(bytes.data.size(), count);
  EXPECT_EQ(floats.rows, s.rows);
  EXPECT_EQ(floats.cols, s.cols);
  EXPECT_EQ(floats.depth, s.depth);
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_EQ(floats.data[i], 0.0f) << "float element " << i;
    ASSERT_EQ(bytes.data[i], 0) << "byte element " << i;
  }
  // The last element of the last pixel, through the element accessor.
  EXPECT_EQ(floats(s.rows - 1, s.cols - 1, s.depth - 1), 0.0f);
  EXPECT_EQ(bytes(s.rows - 1, s.cols - 1, s.depth - 1), 0);
}

// Depths cover a single value, a per-label cost volume (kLabelCount) and a per-pair edge field
// (kPairCount).
INSTANTIATE_TEST_SUITE_P(Shapes, NewPixelArray,
                         ::testing::Values(Shape{"OnePixelOneElement", 1, 1, 1},
                                           Shape{"CostVolumeOf3x5", 3, 5, kLabelCount},
                                           Shape{"EdgeFieldOf2x3", 2, 3, kPairCount},
                                           Shape{"DisparityMapOf7x1", 7, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EmptyPixelArray, WithZeroRowsOrColumnsHasNoElementsAndReleases) {
  // Zero in either dimension gives empty data while rows and cols keep the sizes asked for, and
  // releasing leaves it empty.
  for (const auto& [rows, cols] : {std::pair{0, 5}, std::pair{4, 0}, std::pair{0, 0}}) {
    PixelArray<float> array = createPixelArray<float>(rows, cols, kLabelCount);
    EXPECT_EQ(array.rows, rows);
    EXPECT_EQ(array.cols, cols);
    EXPECT_TRUE(array.data.empty()) << rows << "x" << cols;
    releasePixelArray(array);
    EXPECT_TRUE(array.data.empty());
  }
}

// Releasing a default-built array or releasing twice must leave the live counts equal to the
// snapshot.
TEST(EmptyPixelArray, ReleasingANeverCreatedOrReleasedArrayDoesNothing) {
  const PixelArrayStats before = pixelArrayStats();
  PixelArray<float> never;
  releasePixelArray(never);
  EXPECT_TRUE(never.data.empty());

  PixelArray<uint8_t> twice = createPixelArray<uint8_t>(2, 2, kLabelCount);
  releasePixelArray(twice);
  releasePixelArray(twice);
  EXPECT_TRUE(twice.data.empty());

  const PixelArrayStats after = pixelArrayStats();
  EXPECT_EQ(after.liveArrays, before.liveArrays);
  EXPECT_EQ(after.liveBytes, before.liveBytes);
}

struct IndexCase {
  const char* name;
  int depth, cols, r, c, k;
  std::size_t expectedIndex;  // worked out by hand: (r * cols + c) * depth + k
};

class PixelArrayIndex : public ::testing::TestWithParam<IndexCase> {};

TEST_P(PixelArrayIndex, ElementLiesAtRowMajorPixelTimesDepthPlusElement) {
  const IndexCase t = GetParam();
  // Four rows, so every case's r (at most 3) is in range.
  PixelArray<float> array = createPixelArray<float>(4, t.cols, t.depth);
  array(t.r, t.c, t.k) = 42.0f;
  for (std::size_t i = 0; i < array.data.size(); ++i) {
    EXPECT_EQ(array.data[i], i == t.expectedIndex ? 42.0f : 0.0f) << "index " << i;
  }
  // at(r, c) points to the pixel's first element: for 16 labels, 5 columns, (2, 3, 7), pixel 2 * 5
  // + 3 = 13 starts at 208, plus 7 is 215.
  EXPECT_EQ(array.at(t.r, t.c) + t.k, &array.data[t.expectedIndex]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PixelArrayIndex,
    ::testing::Values(IndexCase{"Depth16Cols5FirstElement", 16, 5, 0, 0, 0, 0},
                      IndexCase{"Depth16Cols5Row2Col3Label7", 16, 5, 2, 3, 7, 215},
                      IndexCase{"Depth16Cols5LastElementOfRow1", 16, 5, 1, 4, 15, 159},
                      IndexCase{"DisparityMapCols5Row2Col3", 1, 5, 2, 3, 0, 13},
                      IndexCase{"DisparityMapCols5Row3Col0", 1, 5, 3, 0, 0, 15},
                      IndexCase{"Depth256Cols2Row1Col1Entry53", 256, 2, 1, 1, 53, 821}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PixelArrayCopy, CopiesEveryElementAndLeavesTheSourceAlone) {
  PixelArray<float> source = createPixelArray<float>(2, 3, 4);
  for (std::size_t i = 0; i < source.data.size(); ++i) source.data[i] = 0.5f * i;
  PixelArray<float> destination = createPixelArray<float>(2, 3, 4);
  copyPixelArray(destination, source);
  for (std::size_t i = 0; i < source.data.size(); ++i) {
    EXPECT_EQ(destination.data[i], 0.5f * i);
    EXPECT_EQ(source.data[i], 0.5f * i);
  }
}

// Resetting the peak first makes it equal the live bytes, so the peak checks below can be made
// against the snapshot.
TEST(PixelArrayStatistics, CountCreatedBytesAndReturnToTheStartAfterRelease) {
  resetPixelArrayPeak();
  const PixelArrayStats start = pixelArrayStats();
  ASSERT_EQ(start.peakBytes, start.liveBytes);

  // 3 * 5 pixels * 16 elements * 4 bytes = 960 bytes; the byte mask of the same shape takes 240.
  PixelArray<float> costs = createPixelArray<float>(3, 5, kLabelCount);      // 960 bytes
  PixelArray<uint8_t> mask = createPixelArray<uint8_t>(3, 5, kLabelCount);  // 240 bytes
  const PixelArrayStats holding = pixelArrayStats();
  EXPECT_EQ(holding.liveArrays, start.liveArrays + 2);
  EXPECT_EQ(holding.liveBytes, start.liveBytes + 1200);
  EXPECT_EQ(holding.peakBytes, start.liveBytes + 1200);

  releasePixelArray(mask);
  releasePixelArray(costs);
  const PixelArrayStats released = pixelArrayStats();
  EXPECT_EQ(released.liveArrays, start.liveArrays);
  EXPECT_EQ(released.liveBytes, start.liveBytes);
  // After release the live bytes drop back, but the peak keeps the 1200 bytes held at once.
  EXPECT_EQ(released.peakBytes, start.liveBytes + 1200) << "the peak remembers the high mark";

  resetPixelArrayPeak();
  EXPECT_EQ(pixelArrayStats().peakBytes, start.peakBytes);
}

TEST(PixelArrayStatistics, ArraysGoingOutOfScopeAreReleased) {
  const PixelArrayStats start = pixelArrayStats();
  {
    // The expected total counts four node arrays of 6 pixels * 16 floats and four edge arrays of 6
    // * 256 floats.
    const NodeMessageFields nodes = createNodeMessageFields(2, 3, kLabelCount);
    const EdgeMessageFields edges = createEdgeMessageFields(2, 3, kLabelCount);
    EXPECT_EQ(pixelArrayStats().liveBytes,
              start.liveBytes + 4 * (6 * 16 * sizeof(float)) + 4 * (6 * 256 * sizeof(float)));
  }
  // Leaving the block must return both counts to the snapshot with no explicit release.
  EXPECT_EQ(pixelArrayStats().liveArrays, start.liveArrays);
  EXPECT_EQ(pixelArrayStats().liveBytes, start.liveBytes);
}

}  // namespace
}  // namespace kestrel::detail
