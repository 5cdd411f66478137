#include "hierarchical/level_pool.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include <unistd.h>

#include "core/pixel_array.h"
#include "core/thread_team.h"

namespace kestrel::detail {
namespace {

constexpr std::uint64_t kLine = 64;

std::uint64_t roundUpToLine(std::uint64_t bytes) { return (bytes + kLine - 1) / kLine * kLine; }

std::uint64_t fieldBytes(int rows, int cols, std::uint64_t depth) {
  return roundUpToLine(static_cast<std::uint64_t>(rows) * cols * depth * sizeof(float));
}

// Zero-fills [begin, end) of the buffer on the team: the bytes an earlier
// region held ([0, frontWritten) and [size - backWritten, size)) by clearing
// them, the others by mapping their pages (fresh pages read as zero).
void zeroFill(char* buffer, std::uint64_t size, std::uint64_t frontWritten,
              std::uint64_t backWritten, std::uint64_t begin, std::uint64_t end,
              ThreadTeam& team, bool populate) {
  const std::uint64_t backStart = size - backWritten;
  // The parts of [begin, end) that were written, and the one between them that was not.
  const std::array<std::pair<std::uint64_t, std::uint64_t>, 2> written{
      {{begin, std::min(end, frontWritten)}, {std::max(begin, backStart), end}}};
  const std::uint64_t freshBegin = std::max(begin, frontWritten);
  const std::uint64_t freshEnd = std::min(end, backStart);
  team.runParts([&](int t) {
    const int parts = team.threadCount();
    for (const auto& [first, last] : written) {
      if (first >= last) continue;
      const std::uint64_t lines = (last - first) / kLine;  // every bound is a whole line
      const std::uint64_t from = first + lines * t / parts * kLine;
      const std::uint64_t to = first + lines * (t + 1) / parts * kLine;
      if (to > from) std::memset(buffer + from, 0, to - from);
    }
    if (populate && freshEnd > freshBegin) {
      populatePages(buffer + freshBegin, freshEnd - freshBegin, t, parts);
    }
  });
}

}  // namespace

std::uint64_t nodeFieldsBytes(int rows, int cols, int stride) {
  return 4 * fieldBytes(rows, cols, stride);
}

std::uint64_t levelFieldsBytes(int rows, int cols, int stride) {
  return nodeFieldsBytes(rows, cols, stride) +
         4 * fieldBytes(rows, cols, static_cast<std::uint64_t>(stride) * stride);
}

LevelPool::LevelPool(std::uint64_t bytes) : bytes_(roundUpToLine(bytes)) {
  if (bytes_ > 0) buffer_ = static_cast<char*>(detail::allocateTrackedZeroed(bytes_));
}

LevelPool::~LevelPool() {
  if (buffer_ != nullptr) detail::releaseTracked(buffer_, bytes_);
}

char* LevelPool::take(PoolEnd end, std::uint64_t size, ThreadTeam& team, bool populate) {
  size = roundUpToLine(size);
  assert(size <= bytes_);
  const std::uint64_t begin = end == PoolEnd::kFront ? 0 : bytes_ - size;
  zeroFill(buffer_, bytes_, frontWritten_, backWritten_, begin, begin + size, team, populate);
  if (end == PoolEnd::kFront) {
    frontWritten_ = std::max(frontWritten_, size);
  } else {
    backWritten_ = std::max(backWritten_, size);
  }
  return buffer_ + begin;
}

void LevelPool::releaseEnd(PoolEnd end, std::uint64_t liveAtOtherEnd) {
  liveAtOtherEnd = roundUpToLine(liveAtOtherEnd);
  assert(liveAtOtherEnd <= bytes_);
  // The dead bytes [from, to): what the end has held, short of the live
  // region. Where that region starts inside the end's bytes, those bytes
  // stay with the other end's own count (it holds them), so the end's count
  // can start again from nothing.
  std::uint64_t from = 0, to = 0;
  if (end == PoolEnd::kFront) {
    to = std::min(frontWritten_, bytes_ - liveAtOtherEnd);
    frontWritten_ = 0;
  } else {
    from = std::max(bytes_ - backWritten_, liveAtOtherEnd);
    to = bytes_;
    backWritten_ = 0;
  }
  if (to <= from) return;
  // The whole pages go back; the bytes of the partial pages at the ends,
  // which share a page with a live region or with bytes never written
  // (zero), are cleared.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  char* const first = buffer_ + from;
  char* const last = buffer_ + to;
  char* const wholeFrom = reinterpret_cast<char*>(
      (reinterpret_cast<std::uintptr_t>(first) + page - 1) / page * page);
  char* const wholeTo =
      reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(last) / page * page);
  if (wholeTo <= wholeFrom) {
    std::memset(first, 0, to - from);
    return;
  }
  releasePages(first, to - from);
  std::memset(first, 0, static_cast<std::size_t>(wholeFrom - first));
  std::memset(wholeTo, 0, static_cast<std::size_t>(last - wholeTo));
}

namespace {

// Four arrays of rows x cols x depth floats, one after the other from `at`.
char* carveFields(char* at, const std::array<PixelArray<float>*, 4>& fields, int rows, int cols,
                  int depth) {
  for (PixelArray<float>* field : fields) {
    *field = pixelArrayIn<float>(at, rows, cols, depth);
    at += fieldBytes(rows, cols, depth);
  }
  return at;
}

std::array<PixelArray<float>*, 4> nodeFieldsOf(NodeMessageFields& f) {
  return {&f.fromBelow, &f.fromAbove, &f.fromRight, &f.fromLeft};
}

}  // namespace

void LevelPool::releaseRows(NodeMessageFields& nodes, EdgeMessageFields& edges, int rows) {
  const auto release = [rows](PixelArray<float>& field) {
    const std::size_t rowFloats = static_cast<std::size_t>(field.cols) * field.depth;
    releasePages(field.data.data(), std::min(rows, field.rows) * rowFloats * sizeof(float));
  };
  for (PixelArray<float>* field : nodeFieldsOf(nodes)) release(*field);
  for (PixelArray<float>* field : edgeFieldsOf(edges)) release(*field);
}

void LevelPool::takeLevelFields(PoolEnd end, int rows, int cols, int stride,
                                NodeMessageFields& nodes, EdgeMessageFields& edges,
                                ThreadTeam& team) {
  char* at = take(end, levelFieldsBytes(rows, cols, stride), team, false);
  at = carveFields(at, nodeFieldsOf(nodes), rows, cols, stride);
  carveFields(at, edgeFieldsOf(edges), rows, cols, stride * stride);
  edges.layout = EdgeFieldLayout::kCompact;
  edges.messageRows = stride;
  edges.messageColumns = stride;
}

NodeMessageFields LevelPool::takeNodeFields(PoolEnd end, int rows, int cols, int stride,
                                            ThreadTeam& team) {
  NodeMessageFields nodes;
  carveFields(take(end, nodeFieldsBytes(rows, cols, stride), team),
                                 nodeFieldsOf(nodes), rows, cols, stride);
  return nodes;
}

}  // namespace kestrel::detail
