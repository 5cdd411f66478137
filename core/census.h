// The census transform of an image and the Hamming distance of its bit
// strings: the ingredients of the windowed matching costs
// (core/matching_costs.h).
//
// Intensity of a pixel of an 8-bit three-channel image as loaded:
//     I(r, c) = ch0 + ch1 + ch2            (0 .. 765)
// three times the mean of its channels, so that comparing intensities
// compares the means, in whole numbers.
//
// Census of pixel (r, c) over a window of w x h pixels (w, h odd; rw = w / 2,
// rh = h / 2): a string of B = w h - 1 bits, bit k for the k-th pixel of the
// window in raster order, (r + dy, c + dx) with dy = -rh .. rh outermost and
// dx = -rw .. rw, the centre skipped:
//     bit k = 1  when  I(clamp(r + dy), clamp(c + dx)) < I(r, c)
// where clamp moves a row or column beyond the image to the nearest one in it
// (a replicated border). Bits B .. 63 are 0.
//
// Hamming distance of two bit strings: the number of bits in which they
// differ, 0 .. B.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "core/pixel_array.h"

namespace kestrel::detail {

class ThreadTeam;

// Depth 1: the census bit string of each pixel.
using CensusImage = PixelArray<uint64_t>;

// True for a window the bit strings can hold: odd width and height, 3 to
// 65 pixels (2 to 64 bits).
bool isCensusWindow(cv::Size window);

// Reference path: every bit as the definition above reads, one pixel after
// the other, on the calling thread. image is CV_8UC3, at least 1 x 1.
CensusImage censusTransform(const cv::Mat& image, cv::Size window);

// Accelerated path: the same bits, the rows split over the team, each row by
// the selected kernel policy (core/kernel_dispatch.h) on an intensity image
// padded by rw replicated columns on each side.
CensusImage censusTransform(const cv::Mat& image, cv::Size window, ThreadTeam& team);

// Bytes the accelerated transform holds beyond its result while it runs: the
// padded intensity image, 4 (cols + w - 1) bytes per row.
std::uint64_t censusWorkingBytes(int rows, int cols, cv::Size window);

// Reference Hamming distance: the differing bits counted one by one.
int hammingDistance(uint64_t first, uint64_t second);

}  // namespace kestrel::detail
