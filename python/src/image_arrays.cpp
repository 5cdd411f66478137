/*
 * Converts between numpy arrays and OpenCV matrices, and guards memory before anything large is
 * allocated. imageView() and colourImageView() check an argument's type, dtype, shape and size,
 * then point a cv::Mat at the array's buffer. They copy first, through numpy.ascontiguousarray,
 * only when the array is strided or in a foreign byte order. The caller's storage argument holds
 * the array or copy whose memory the Mat views, so it must outlive the Mat. Each copy, and each
 * run whose inputs need one, is first checked against memoryBudget() and refused with a
 * MemoryError giving both amounts. arrayCopy() goes the other way, into a fresh array.
 */
#include "image_arrays.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "option_table.h"

namespace py = pybind11;

namespace kestrel::python {
namespace {

// Python tuple notation: (480, 640, 3) for three axes, "(5,)" with the trailing comma for one
// axis, and "()" for none.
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
  // Only kind and item size decide, so a big-endian '>f4' maps to CV_32F like '<f4';
  // contiguousArray() later converts the byte order. bool (kind 'b'), int64, uint32, complex and
  // any other combination give -1.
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

// Bytes of address space left under RLIMIT_AS: the limit less the process's
// virtual size (the first field of /proc/self/statm, in pages). UINT64_MAX
// without a limit, or where the size cannot be read.
std::uint64_t addressSpaceRoom() {
  // Example: a 8 GiB limit and 1,000,000 pages of 4096 bytes (about 3.8 GiB) leave about 4.2 GiB.
  // A virtual size already past the limit gives 0 rather than wrapping below zero.
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  if (!(statm >> pages)) return UINT64_MAX;
  const std::uint64_t used = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

// "1.5 GiB", "12.0 MiB", "3.2 TiB", as the library writes amounts.
std::string bytesText(std::uint64_t bytes) {
  // The smallest unit is MiB, so 512 KiB prints "0.5 MiB" and 1,610,612,736 bytes print "1.5 GiB".
  // Because the loop stops at EiB, UINT64_MAX prints as "16.0 EiB"; requireMemory() therefore
  // words that value itself.
  static const char* const kUnits[] = {"MiB", "GiB", "TiB", "PiB", "EiB"};
  double amount = static_cast<double>(bytes) / (1024.0 * 1024.0);
  std::size_t unit = 0;
  while (amount >= 1024.0 && unit + 1 < std::size(kUnits)) {
    amount /= 1024.0;
    ++unit;
  }
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(1);
  text << amount << " " << kUnits[unit];
  return text.str();
}

// Bytes of a C-ordered copy of `array` in the machine's byte order, 0 when
// it is one already (no copy is made); saturates at UINT64_MAX.
std::uint64_t copyBytes(const py::array& array) {
  // '|' is numpy's mark for single-byte types such as uint8, where byte order does not apply. An
  // array with a zero extent yields 0 even when strided, so it is passed through uncopied.
  // Example: a strided 480 x 640 x 3 uint8 crop counts 921,600 bytes.
  const char order = array.dtype().byteorder();  // '=' for the machine's own
  const bool native = order == '=' || order == '|';
  if (native && (array.flags() & py::array::c_style)) return 0;
  std::uint64_t bytes = static_cast<std::uint64_t>(array.itemsize());
  for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
    const auto extent = static_cast<std::uint64_t>(array.shape(axis));
    if (extent != 0 && bytes > UINT64_MAX / extent) return UINT64_MAX;
    bytes *= extent;
  }
  return bytes;
}

// `array` C-ordered in the machine's byte order: itself, or a copy made
// after its size was checked against the memory budget.
py::array contiguousArray(const py::array& array, const char* which) {
  // The check runs before numpy is asked to copy, so an oversized view raises this module's
  // MemoryError with both amounts rather than failing inside numpy. ascontiguousarray with the
  // dtype reset to native order fixes layout and byte order in one copy.
  const std::uint64_t bytes = copyBytes(array);
  if (bytes == 0) return array;
  requireMemory(bytes, std::string("a copy of the ") + which + " view " + shapeText(array));
  const py::dtype dtype = array.dtype();
  return py::module_::import("numpy").attr("ascontiguousarray")(array,
                                                                dtype.attr("newbyteorder")("="));
}

}  // namespace

// The tighter of the two limits applies: physical memory available, or address space left under
// RLIMIT_AS.
std::uint64_t memoryBudget() {
  return std::min(availableMemoryBytes(), addressSpaceRoom());
}

// Sets the Python error directly and throws error_already_set, so pybind11 passes the MemoryError
// through unchanged. The message reads "<what> <verb> <amount> of memory, but only <budget> is
// available".
void requireMemory(std::uint64_t bytes, const std::string& what, const char* verb) {
  const std::uint64_t budget = memoryBudget();
  if (bytes <= budget) return;
  const std::string needed =
      bytes == UINT64_MAX ? std::string("more than 16 EiB") : bytesText(bytes);
  PyErr_SetString(PyExc_MemoryError, (what + " " + verb + " " + needed + " of memory, but only " +
                                      bytesText(budget) + " is available")
                                         .c_str());
  throw py::error_already_set();
}

void requireMemoryForRun(py::handle left, py::handle right, const Options& options) {
  // Runs only when an input will be copied, because those copies happen before solve() can make
  // its own check. Only left's shape is used. Any shape or option that solve() will reject returns
  // quietly so that solve() raises its own message. Example: left of 1000 x 2000 x 3 is reported
  // as "images of 2000x1000 need ...", width first.
  const auto copied = [](py::handle object) {
    return py::isinstance<py::array>(object) &&
           copyBytes(py::reinterpret_borrow<py::array>(object)) != 0;
  };
  if (!copied(left) && !copied(right)) return;  // solve() checks before it allocates
  if (!py::isinstance<py::array>(left)) return;
  const py::array array = py::reinterpret_borrow<py::array>(left);
  if (array.ndim() != 3 || array.shape(0) < 1 || array.shape(1) < 1 ||
      array.shape(0) > INT_MAX || array.shape(1) > INT_MAX) {
    return;
  }
  const int rows = static_cast<int>(array.shape(0));
  const int cols = static_cast<int>(array.shape(1));
  std::uint64_t needed = 0;
  try {
    needed = estimateBytes(rows, cols, options);
  } catch (const std::invalid_argument&) {
    return;  // solve() names the problem
  }
  requireMemory(needed, "images of " + std::to_string(cols) + "x" + std::to_string(rows), "need");
}

// Accepts any dtype depthOf() maps, in two dimensions, or three with 1 to CV_CN_MAX channels. The
// checks run in order: object type, then dtype, then shape, then size. An empty image returns
// before contiguousArray(), so it is never copied or checked against memory.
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
  storage = contiguousArray(array, which);
  const int channels = channelled ? static_cast<int>(array.shape(2)) : 1;
  // The Mat does not own this memory: it stays valid only while storage holds the array.
  return cv::Mat(rows, cols, CV_MAKETYPE(depth, channels), const_cast<void*>(storage.data()));
}

cv::Mat optionalImageView(py::handle object, const char* which, py::array& storage) {
  return object.is_none() ? cv::Mat() : imageView(object, which, storage);
}

// A stricter form of imageView() for BGR inputs: exactly uint8 with three channels. Here
// contiguousArray() runs before the empty check, but a zero extent makes copyBytes() return 0, so
// no copy is made for an empty image either.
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
  storage = contiguousArray(array, which);
  const int rows = static_cast<int>(array.shape(0));
  const int cols = static_cast<int>(array.shape(1));
  if (rows == 0 || cols == 0) return cv::Mat();  // the library names the empty image
  return cv::Mat(rows, cols, CV_8UC3, const_cast<void*>(storage.data()));
}

// Accepts only two-dimensional Mats with one or three channels and depths 8U, 16U, 32S or 32F;
// anything else raises a cv::Exception. Copying row by row allows for a Mat whose rows are padded,
// as in a region of interest, while the new array's rows lie packed rowBytes apart.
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
