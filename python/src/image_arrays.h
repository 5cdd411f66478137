// numpy arrays in and out of the library: the BGR images going in; the
// disparity maps, ground truths and masks going in with whatever type they
// have (the library checks it); the images coming out.
#pragma once

#include <cstdint>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <opencv2/core.hpp>

#include <kestrel/stereo.h>

namespace kestrel::python {

// Bytes this process can still allocate: the memory available as solve()
// counts it (the machine's and its control groups'), and no more than the
// room left under an address-space limit (RLIMIT_AS, `ulimit -v`).
std::uint64_t memoryBudget();

// MemoryError "<what> need(s) <bytes> of memory, but only <budget> is
// available" when `bytes` exceed memoryBudget().
void requireMemory(std::uint64_t bytes, const std::string& what, const char* verb = "needs");

// Before solve() gets a view of `left` or `right` that must be copied (a
// strided, broadcast or byte-swapped array): MemoryError when a run on
// images of their size would not fit in memory (the check solve() makes,
// made before a copy that would only be thrown away). Arrays the library
// refuses anyway (a wrong type or shape, bad options) pass: its message
// names their problem.
void requireMemoryForRun(pybind11::handle left, pybind11::handle right, const Options& options);

// A uint8 H x W x 3 array (BGR, as cv2.imread returns it) as a CV_8UC3 image
// over the same memory. A strided view is copied into `storage` first, after
// its size is checked against memoryBudget() (MemoryError); the returned
// image is valid while `storage` lives. TypeError when `object` is not a
// numpy array, ValueError for another dtype or shape.
cv::Mat colourImageView(pybind11::handle object, const char* which, pybind11::array& storage);

// An H x W or H x W x C array as an image of the OpenCV type of its dtype
// and shape (int32 H x W: CV_32SC1; uint8 H x W x 3: CV_8UC3 ...) over the
// same memory; a strided or byte-swapped array is copied into `storage`
// first, after its size is checked against memoryBudget(). The library, not this function, decides which types it takes, so
// that its message names the problem. An array of no size gives an empty
// image. TypeError when `object` is not a numpy array, ValueError for a dtype
// or a shape no OpenCV image has (int64, bool, 1 or 4 dimensions).
cv::Mat imageView(pybind11::handle object, const char* which, pybind11::array& storage);

// imageView, or an empty image for None.
cv::Mat optionalImageView(pybind11::handle object, const char* which, pybind11::array& storage);

// An 8-bit, 16-bit, int32 or float image of 1 or 3 channels as a new array of
// its own: H x W or H x W x 3, of the matching dtype.
pybind11::array arrayCopy(const cv::Mat& image);

}  // namespace kestrel::python
