#include "image_arrays.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "option_table.h"

namespace py = pybind11;

namespace kestrel::python {
namespace {

std::string shapeText(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
    text += std::to_string(array.shape(axis));
    if (axis + 1 < array.ndim() || array.ndim() == 1) text += ",";
    if (axis + 1 < array.ndim()) text += " ";
  }
  return text + ")";
}

// The OpenCV depth of a numpy dtype (of either byte order), -1 when OpenCV
// has none.
int depthOf(const py::dtype& dtype) {
  const char kind = dtype.kind();
  switch (dtype.itemsize()) {
    case 1:
      return kind == 'u' ? CV_8U : kind == 'i' ? CV_8S : -1;
    case 2:
      return kind == 'u' ? CV_16U : kind == 'i' ? CV_16S : kind == 'f' ? CV_16F : -1;
    case 4:
      return kind == 'i' ? CV_32S : kind == 'f' ? CV_32F : -1;
    case 8:
      return kind == 'f' ? CV_64F : -1;
    default:
      return -1;
  }
}

}  // namespace

cv::Mat imageView(py::handle object, const char* which, py::array& storage) {
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(std::string(which) + " must be a numpy array, not " +
                         typeNameOf(object));
  }
  const py::array array = py::reinterpret_borrow<py::array>(object);
  const py::dtype dtype = array.dtype();
  const int depth = depthOf(dtype);
  if (depth < 0) {
    throw py::value_error(std::string(which) + " cannot be of dtype " +
                          dtype.attr("name").cast<std::string>() +
                          ": no OpenCV image holds it (uint8, int8, uint16, int16, int32, "
                          "float16, float32 or float64)");
  }
  const bool channelled = array.ndim() == 3;
  if ((array.ndim() != 2 && !channelled) || (channelled && array.shape(2) > CV_CN_MAX) ||
      (channelled && array.shape(2) == 0)) {
    throw py::value_error(std::string(which) + " must have the shape H x W or H x W x C, not " +
                          shapeText(array));
  }
  if (array.shape(0) > INT_MAX || array.shape(1) > INT_MAX) {
    throw py::value_error(std::string(which) + " is too large: " + shapeText(array));
  }
  const int rows = static_cast<int>(array.shape(0));
  const int cols = static_cast<int>(array.shape(1));
  if (rows == 0 || cols == 0) return cv::Mat();  // the library names the empty image
  // C order and the machine's byte order (a no-op for most arrays).
  storage = py::module_::import("numpy").attr("ascontiguousarray")(
      array, dtype.attr("newbyteorder")("="));
  const int channels = channelled ? static_cast<int>(array.shape(2)) : 1;
  return cv::Mat(rows, cols, CV_MAKETYPE(depth, channels), const_cast<void*>(storage.data()));
}

cv::Mat optionalImageView(py::handle object, const char* which, py::array& storage) {
  return object.is_none() ? cv::Mat() : imageView(object, which, storage);
}

cv::Mat colourImageView(py::handle object, const char* which, py::array& storage) {
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(std::string(which) + " must be a numpy array (H x W x 3, uint8, BGR), not " +
                         typeNameOf(object));
  }
  const py::array array = py::reinterpret_borrow<py::array>(object);
  const py::dtype dtype = array.dtype();
  if (dtype.kind() != 'u' || dtype.itemsize() != 1) {
    throw py::value_error(std::string(which) + " must have dtype uint8, not " +
                          dtype.attr("name").cast<std::string>());
  }
  if (array.ndim() != 3 || array.shape(2) != 3) {
    throw py::value_error(std::string(which) +
                          " must have the shape H x W x 3 (three channels in BGR order), not " +
                          shapeText(array));
  }
  if (array.shape(0) > INT_MAX || array.shape(1) > INT_MAX) {
    throw py::value_error(std::string(which) + " is too large: " + shapeText(array));
  }
  storage = py::array_t<std::uint8_t, py::array::c_style>::ensure(array);
  if (!storage) throw py::error_already_set();
  const int rows = static_cast<int>(array.shape(0));
  const int cols = static_cast<int>(array.shape(1));
  if (rows == 0 || cols == 0) return cv::Mat();  // the library names the empty image
  return cv::Mat(rows, cols, CV_8UC3, const_cast<void*>(storage.data()));
}

py::array arrayCopy(const cv::Mat& image) {
  CV_Assert(image.dims == 2 && (image.channels() == 1 || image.channels() == 3));
  const char* dtype = nullptr;
  switch (image.depth()) {
    case CV_8U: dtype = "uint8"; break;
    case CV_16U: dtype = "uint16"; break;
    case CV_32S: dtype = "int32"; break;
    case CV_32F: dtype = "float32"; break;
    default: CV_Error(cv::Error::StsUnsupportedFormat, "no array type for this image");
  }
  std::vector<py::ssize_t> shape = {image.rows, image.cols};
  if (image.channels() == 3) shape.push_back(3);
  py::array array(py::dtype(dtype), shape);
  const std::size_t rowBytes = image.cols * image.elemSize();
  auto* target = static_cast<std::uint8_t*>(array.mutable_data());
  for (int r = 0; r < image.rows; ++r) {
    std::memcpy(target + r * rowBytes, image.ptr(r), rowBytes);
  }
  return array;
}

}  // namespace kestrel::python
