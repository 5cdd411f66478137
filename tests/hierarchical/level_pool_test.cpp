// The accelerated path's level pool: regions at both ends, zero-filled
// whether their bytes are fresh or were written by an earlier region,
// arrays made in a region, and the bytes a run's levels need; and the
// level-0 pixels whose costs a coarse level holds.
#include "hierarchical/level_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/pixel_array.h"
#include "core/thread_team.h"
#include "hierarchical/accelerated_levels.h"
#include "hierarchical/hierarchical_solver.h"

namespace kestrel::detail {
namespace {

bool allZero(const char* region, std::uint64_t bytes) {
  return std::all_of(region, region + bytes, [](char b) { return b == 0; });
}

// Regions that reuse bytes earlier regions wrote (same end, the other end
// reaching across, a larger one over a smaller one) come back zero, on one
// thread and on several; the two ends do not overlap while they fit.
TEST(LevelPool, HandsOutZeroFilledRegionsAtBothEnds) {
  constexpr std::uint64_t kBytes = 64 * 1000;
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ThreadTeam team(threads);
    LevelPool pool(kBytes);
    ASSERT_EQ(pool.bytes(), kBytes);
    const struct {
      PoolEnd end;
      std::uint64_t size;
    } regions[] = {{PoolEnd::kFront, 64 * 300}, {PoolEnd::kBack, 64 * 500},
                   {PoolEnd::kFront, 64 * 600}, {PoolEnd::kBack, 64 * 1000},
                   {PoolEnd::kFront, 64 * 10},  {PoolEnd::kBack, 64 * 7 + 5}};
    char* start = nullptr;  // the buffer: where the first (front) region begins
    char* previous = nullptr;
    std::uint64_t previousSize = 0;
    for (const auto& region : regions) {
      char* at = pool.take(region.end, region.size, team);
      if (start == nullptr) start = at;
      EXPECT_TRUE(allZero(at, region.size));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(at) % 64, 0u);
      if (region.end == PoolEnd::kFront) {
        EXPECT_EQ(at, start);
      }
      if (region.end == PoolEnd::kBack) {
        const std::uint64_t rounded = (region.size + 63) / 64 * 64;
        EXPECT_EQ(at + rounded, start + kBytes);
      }
      // The region just before at the other end keeps its bytes while both fit.
      if (previous != nullptr && previousSize + region.size <= kBytes) {
        EXPECT_TRUE(std::all_of(previous, previous + previousSize, [](char b) { return b == 7; }));
      }
      std::memset(at, 7, region.size);
      previous = at;
      previousSize = region.size;
    }
  }
}

// A released end comes back zero in the next region there, fresh or
// populated, while the live region at the other end keeps every byte, also
// where the end's earlier regions reached into it and where it shares a
// page with released bytes.
TEST(LevelPool, ReleasedEndsComeBackZeroAndSpareTheLiveRegion) {
  constexpr std::uint64_t kBytes = 64 * 5000;  // 80 pages of 4 KiB, not page-aligned
  ThreadTeam team(2);
  LevelPool pool(kBytes);
  const auto holds = [](const char* region, std::uint64_t bytes, char value) {
    return std::all_of(region, region + bytes, [value](char b) { return b == value; });
  };
  std::memset(pool.take(PoolEnd::kFront, 64 * 4800, team), 1, 64 * 4800);
  char* back = pool.take(PoolEnd::kBack, 64 * 500 + 8, team);  // over the front's bytes
  std::memset(back, 2, 64 * 500 + 8);
  pool.releaseEnd(PoolEnd::kFront, 64 * 500 + 8);
  EXPECT_TRUE(holds(back, 64 * 500 + 8, 2));
  for (const bool populate : {false, true}) {
    char* front = pool.take(PoolEnd::kFront, 64 * 4400 - 64 * populate, team, populate);
    EXPECT_TRUE(allZero(front, 64 * 4400 - 64 * populate));
    std::memset(front, 3, 64 * 4400 - 64 * populate);
    EXPECT_TRUE(holds(back, 64 * 500 + 8, 2));
    pool.releaseEnd(PoolEnd::kFront, 64 * 500 + 8);
  }
  char* front = pool.take(PoolEnd::kFront, 64 * 1300 + 1, team, false);
  std::memset(front, 4, 64 * 1300 + 1);
  pool.releaseEnd(PoolEnd::kBack, 64 * 1300 + 1);
  EXPECT_TRUE(holds(front, 64 * 1300 + 1, 4));
  back = pool.take(PoolEnd::kBack, 64 * 3699, team, false);  // the front's 1301 lines beside it
  EXPECT_TRUE(allZero(back, 64 * 3699));
  EXPECT_TRUE(holds(front, 64 * 1300 + 1, 4));
}

// Rows a reader is done with give their whole pages back; every later row
// of every field keeps its values.
TEST(LevelPool, ReleasedRowsLeaveTheLaterRowsAsTheyWere) {
  ThreadTeam team(1);
  constexpr int kRows = 23, kCols = 19, kStride = 8;
  LevelPool pool(levelFieldsBytes(kRows, kCols, kStride));
  NodeMessageFields nodes;
  EdgeMessageFields edges;
  pool.takeLevelFields(PoolEnd::kFront, kRows, kCols, kStride, nodes, edges, team);
  std::vector<PixelArray<float>*> fields{&nodes.fromBelow, &nodes.fromAbove, &nodes.fromRight,
                                         &nodes.fromLeft};
  for (PixelArray<float>* field : edgeFieldsOf(edges)) fields.push_back(field);
  for (PixelArray<float>* field : fields) std::fill(field->data.begin(), field->data.end(), 5.0f);
  for (const int done : {0, 3, 11}) {
    LevelPool::releaseRows(nodes, edges, done);
    for (const PixelArray<float>* field : fields) {
      const std::size_t rowFloats = static_cast<std::size_t>(field->cols) * field->depth;
      EXPECT_TRUE(std::all_of(field->data.begin() + done * rowFloats, field->data.end(),
                              [](float v) { return v == 5.0f; }))
          << done << " rows done, depth " << field->depth;
    }
  }
  for (PixelArray<float>* field : fields) releasePixelArray(*field);
}

// Arrays made in a region neither count nor free its bytes; the pool's
// buffer counts once, until the pool is gone.
TEST(LevelPool, FieldsInARegionAreCountedWithThePoolOnly) {
  ThreadTeam team(2);
  const PixelArrayStats before = pixelArrayStats();
  {
    const int rows = 5, cols = 7, stride = 16;
    LevelPool pool(levelFieldsBytes(rows, cols, stride) + nodeFieldsBytes(rows, cols, stride));
    const PixelArrayStats withPool = pixelArrayStats();
    EXPECT_EQ(withPool.liveArrays, before.liveArrays + 1);
    EXPECT_EQ(withPool.liveBytes, before.liveBytes + pool.bytes());

    NodeMessageFields nodes;
    EdgeMessageFields edges;
    pool.takeLevelFields(PoolEnd::kFront, rows, cols, stride, nodes, edges, team);
    NodeMessageFields copies = pool.takeNodeFields(PoolEnd::kBack, rows, cols, stride, team);
    EXPECT_EQ(pixelArrayStats().liveBytes, withPool.liveBytes);
    EXPECT_TRUE(hasEdgeLayout(edges, EdgeFieldLayout::kCompact));
    EXPECT_EQ(edges.messageRows, stride);
    EXPECT_EQ(nodes.fromLeft.depth, stride);
    // Writing every entry of every field stays inside the pool: the working
    // copies at the other end keep their zeros.
    for (PixelArray<float>* field : {&nodes.fromBelow, &nodes.fromAbove, &nodes.fromRight,
                                     &nodes.fromLeft, &edges.edgeFromBelow, &edges.edgeFromAbove,
                                     &edges.edgeFromRight, &edges.edgeFromLeft}) {
      std::fill(field->data.begin(), field->data.end(), 1.0f);
    }
    for (const NodeMessageField* field :
         {&copies.fromBelow, &copies.fromAbove, &copies.fromRight, &copies.fromLeft}) {
      EXPECT_TRUE(std::all_of(field->data.begin(), field->data.end(), [](float v) { return v == 0.0f; }));
    }
    releaseNodeMessageFields(nodes);
    releaseEdgeMessageFields(edges);
    releaseNodeMessageFields(copies);
    EXPECT_EQ(pixelArrayStats().liveBytes, withPool.liveBytes);
    EXPECT_EQ(pixelArrayStats().liveArrays, withPool.liveArrays);
  }
  EXPECT_EQ(pixelArrayStats().liveBytes, before.liveBytes);
  EXPECT_EQ(pixelArrayStats().liveArrays, before.liveArrays);
}

// The pool holds, for every level, its fields beside the larger of the
// coarser level's fields and its own working copies.
TEST(LevelPool, BytesCoverEveryLevelBesideTheCoarserOneAndItsCopies) {
  const std::array<int, 5> rows{37, 19, 10, 5, 3}, cols{50, 25, 13, 7, 4};
  const std::array<int, 5> strides{8, 16, 16, 24, 40};
  const std::uint64_t bytes = levelPoolBytes(rows, cols, strides);
  std::uint64_t largest = 0;
  for (int l = 0; l < 5; ++l) {
    const std::uint64_t own = levelFieldsBytes(rows[l], cols[l], strides[l]);
    EXPECT_GE(bytes, own + nodeFieldsBytes(rows[l], cols[l], strides[l]));
    if (l < 4) largest = std::max(largest, own + levelFieldsBytes(rows[l + 1], cols[l + 1], strides[l + 1]));
  }
  EXPECT_GE(bytes, largest);
  EXPECT_EQ(levelFieldsBytes(rows[0], cols[0], 8),
            4 * ((37 * 50 * 8 * 4 + 63) / 64 * 64) + 4 * ((37 * 50 * 64 * 4 + 63) / 64 * 64));
}

// Row i of level l holds the costs of level-0 row sources[i]: halving keeps
// the lower right child, clamped at the last row.
TEST(LevelSources, FollowTheLowerRightChildDownToLevelZero) {
  EXPECT_EQ(levelSources(5, 0), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(levelSources(5, 1), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(levelSources(5, 2), (std::vector<int>{3, 4}));
  EXPECT_EQ(levelSources(5, 3), (std::vector<int>{4}));
  EXPECT_EQ(levelSources(1, 4), (std::vector<int>{0}));
  // Against the pyramid itself: a volume whose cost is its row index.
  CostPyramid pyramid;
  pyramid[0] = createPixelArray<float>(23, 1, 1);
  for (int r = 0; r < 23; ++r) pyramid[0](r, 0, 0) = static_cast<float>(r);
  buildCostPyramid(pyramid);
  for (int l = 0; l < kLevelCount; ++l) {
    const std::vector<int> sources = levelSources(23, l);
    ASSERT_EQ(static_cast<int>(sources.size()), pyramid[l].rows);
    for (int i = 0; i < pyramid[l].rows; ++i) {
      EXPECT_EQ(pyramid[l](i, 0, 0), static_cast<float>(sources[i])) << "level " << l;
    }
  }
}

}  // namespace
}  // namespace kestrel::detail
