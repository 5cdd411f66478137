#include "image_arrays.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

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

}  // namespace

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
  CV_Assert(image.dims == 2 && (image.type() == CV_8UC1 || image.type() == CV_32SC1));
  py::array array = image.type() == CV_8UC1
                        ? py::array(py::array_t<std::uint8_t>({image.rows, image.cols}))
                        : py::array(py::array_t<std::int32_t>({image.rows, image.cols}));
  const std::size_t rowBytes = image.cols * image.elemSize();
  auto* target = static_cast<std::uint8_t*>(array.mutable_data());
  for (int r = 0; r < image.rows; ++r) {
    std::memcpy(target + r * rowBytes, image.ptr(r), rowBytes);
  }
  return array;
}

}  // namespace kestrel::python
