// The storage of the accelerated path's message fields: one buffer for the
// whole run instead of fresh pages for every level.
//
// A level's node and edge fields (compact, at the level's stride) take one
// region at one end of the buffer, the levels alternating ends: level l at
// the front when l is even, at the back when it is odd. So the coarse level
// and the finer level it seeds, which exist together, never overlap, and the
// buffer needs only the largest such pair. The working copies of a level's
// node fields, needed only during its iterations, take the other end once
// the coarser level is gone.
//
// Every region is zero-filled when it is handed out: cleared in place where
// an earlier region wrote, left to the kernel where nothing has (fresh pages
// read as zero). The pages of a dead region go back to the system
// (releaseEnd), and so can those of a live one that its reader is done with
// (releaseRows): a level is seeded from the coarse one in bands of rows, the
// coarse rows released as the fine ones are first written, so that the two
// levels are never resident together in full. The run's resident peak is
// then about the larger of the two, the working copies and what lives
// outside the pool, while the buffer keeps its size.
//
// Ownership: the solver's run owns the pool; arrays made in a region
// (pixelArrayIn) must be released or dropped before the region is handed out
// again and before the pool is destroyed. The buffer is counted as one
// pixel-array buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/stereo_types.h"

namespace kestrel::detail {

class ThreadTeam;

enum class PoolEnd { kFront, kBack };

// The end of the pool that level l's fields take.
inline PoolEnd poolEndOfLevel(int level) { return level % 2 == 0 ? PoolEnd::kFront : PoolEnd::kBack; }
inline PoolEnd otherEnd(PoolEnd end) {
  return end == PoolEnd::kFront ? PoolEnd::kBack : PoolEnd::kFront;
}

// Bytes of the compact node fields (four, S entries per pixel) and edge
// fields (four, S x S entries per pixel) of a level of rows x cols pixels at
// stride S, each field rounded up to a cache line.
std::uint64_t nodeFieldsBytes(int rows, int cols, int stride);
std::uint64_t levelFieldsBytes(int rows, int cols, int stride);

class LevelPool {
 public:
  // An empty pool; bytes == 0 allocates nothing.
  explicit LevelPool(std::uint64_t bytes = 0);
  ~LevelPool();
  LevelPool(const LevelPool&) = delete;
  LevelPool& operator=(const LevelPool&) = delete;

  std::uint64_t bytes() const { return bytes_; }

  // The zero-filled region of `size` bytes (at most bytes()) at `end`: the
  // buffer's first `size` bytes, or its last, 64-byte aligned. Clearing (and
  // with `populate`, mapping the fresh pages at once) is shared out over the
  // team; without it the fresh pages are mapped when first written.
  char* take(PoolEnd end, std::uint64_t size, ThreadTeam& team, bool populate = true);

  // Gives back the pages of every byte a region at `end` has held, but for
  // the live region of `liveAtOtherEnd` bytes at the other end: the next
  // region at `end` then starts on fresh pages.
  void releaseEnd(PoolEnd end, std::uint64_t liveAtOtherEnd);

  // Compact node fields (depth S) and edge fields (layout kCompact, stride
  // S) of rows x cols pixels in a region taken at `end`: the node fields
  // first, then the edge fields (levelFieldsBytes in all); or only node
  // fields (nodeFieldsBytes), for working copies.
  void takeLevelFields(PoolEnd end, int rows, int cols, int stride, NodeMessageFields& nodes,
                       EdgeMessageFields& edges, ThreadTeam& team);
  NodeMessageFields takeNodeFields(PoolEnd end, int rows, int cols, int stride,
                                   ThreadTeam& team);

  // Gives back the whole pages of rows [0, rows) of each of the fields (made
  // by takeLevelFields), which their reader is done with: they read as zero
  // if touched again.
  static void releaseRows(NodeMessageFields& nodes, EdgeMessageFields& edges, int rows);

 private:
  char* buffer_ = nullptr;
  std::uint64_t bytes_ = 0;
  std::uint64_t frontWritten_ = 0;  // bytes from the start that a region has held
  std::uint64_t backWritten_ = 0;   // bytes before the end that a region has held
};

}  // namespace kestrel::detail
