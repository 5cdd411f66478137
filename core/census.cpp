/*
 * Computes census bit strings on a reference path that clamps every neighbour per pixel, or on an
 * accelerated path that first builds a padded intensity image and then hands each row, split over
 * the team, to the dispatched row kernel with pointers into it.
 */
#include "core/census.h"

#include <algorithm>
#include <vector>

#include <kestrel/stereo.h>

#include "core/census_kernels.h"
#include "core/thread_team.h"

namespace kestrel::detail {
namespace {

// The row pointer plus 3c reaches pixel c; the sum is 0 .. 765.
int intensityOf(const cv::Mat& image, int r, int c) {
  const uint8_t* pixel = image.ptr<uint8_t>(r) + 3 * c;
  return pixel[0] + pixel[1] + pixel[2];
}

}  // namespace

bool isCensusWindow(cv::Size window) {
  if (window.width < 1 || window.height < 1) return false;
  if (window.width % 2 == 0 || window.height % 2 == 0) return false;
  // Long long keeps the product from overflowing int; e.g. 9 x 7 gives 62 bits and is accepted, 9
  // x 9 gives 80 and is refused.
  const long long pixels = static_cast<long long>(window.width) * window.height;
  return pixels >= 3 && pixels - 1 <= kMaxCensusBits;
}

CensusImage censusTransform(const cv::Mat& image, cv::Size window) {
  const int rows = image.rows;
  const int cols = image.cols;
  const int rw = window.width / 2;
  const int rh = window.height / 2;
  CensusImage census = createPixelArray<uint64_t>(rows, cols, 1);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const int centre = intensityOf(image, r, c);
      uint64_t bits = 0;
      int k = 0;
      for (int dy = -rh; dy <= rh; ++dy) {
        for (int dx = -rw; dx <= rw; ++dx) {
          if (dy == 0 && dx == 0) continue;
          const int neighbour =
              intensityOf(image, std::clamp(r + dy, 0, rows - 1), std::clamp(c + dx, 0, cols - 1));
          if (neighbour < centre) bits |= uint64_t{1} << k;
          ++k;
        }
      }
      census(r, c, 0) = bits;
    }
  }
  return census;
}

CensusImage censusTransform(const cv::Mat& image, cv::Size window, ThreadTeam& team) {
  const int rows = image.rows;
  const int cols = image.cols;
  const int rw = window.width / 2;
  const int rh = window.height / 2;
  // Padded column p holds image column clamp(p - rw).
  const int paddedCols = cols + 2 * rw;
  std::vector<int32_t> padded(static_cast<std::size_t>(rows) * paddedCols);
  const auto paddedRow = [&](int r) { return padded.data() + static_cast<std::size_t>(r) * paddedCols; };
  // Finished before the bit strings start, since a row's neighbours lie in rows of other blocks.
  team.runRowBlocks(rows, 1, [&](int first, int last) {
    for (int r = first; r < last; ++r) {
      int32_t* row = paddedRow(r);
      for (int p = 0; p < paddedCols; ++p) row[p] = intensityOf(image, r, std::clamp(p - rw, 0, cols - 1));
    }
  });
  CensusImage census = createPixelArray<uint64_t>(rows, cols, 1);
  team.runRowBlocks(rows, 1, [&](int first, int last) {
    for (int r = first; r < last; ++r) {
      CensusRowInputs row;
      row.centre = paddedRow(r) + rw;
      int k = 0;
      for (int dy = -rh; dy <= rh; ++dy) {
        for (int dx = -rw; dx <= rw; ++dx) {
          if (dy == 0 && dx == 0) continue;
          // Rows are clamped here, columns already by the padding: with rw 2 and dx -2, pixel c
          // reads padded column c, which holds image column clamp(c - 2).
          row.neighbours[k++] = paddedRow(std::clamp(r + dy, 0, rows - 1)) + rw + dx;
        }
      }
      row.bits = k;
      row.cols = cols;
      censusRowKernel(row, census.at(r, 0));
    }
  });
  return census;
}

std::uint64_t censusWorkingBytes(int rows, int cols, cv::Size window) {
  // Two rw extra columns per row; e.g. 480 x 640 with a 9-wide window holds 480 x 648 x 4 =
  // 1,244,160 bytes.
  return static_cast<std::uint64_t>(rows) *
         (static_cast<std::uint64_t>(cols) + static_cast<std::uint64_t>(window.width) - 1) *
         sizeof(int32_t);
}

int hammingDistance(uint64_t first, uint64_t second) {
  int count = 0;
  // Counts the set bits of the XOR one shift at a time.
  for (int k = 0; k < 64; ++k) count += static_cast<int>(((first ^ second) >> k) & 1u);
  return count;
}

}  // namespace kestrel::detail
