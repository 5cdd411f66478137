// numpy arrays in and out of the library: the BGR images going in, the depth
// image and disparity map coming out.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <opencv2/core.hpp>

namespace kestrel::python {

// A uint8 H x W x 3 array (BGR, as cv2.imread returns it) as a CV_8UC3 image
// over the same memory. A strided view is copied into `storage` first; the
// returned image is valid while `storage` lives. TypeError when `object` is
// not a numpy array, ValueError for another dtype or shape.
cv::Mat colourImageView(pybind11::handle object, const char* which, pybind11::array& storage);

// A one-channel image (CV_8UC1 or CV_32SC1) as a new H x W array of its own.
pybind11::array arrayCopy(const cv::Mat& image);

}  // namespace kestrel::python
