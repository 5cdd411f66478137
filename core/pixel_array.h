// Per-pixel arrays: the one container behind every cost volume, mask,
// message field, belief field and disparity map of the system.
//
// Layout: a dense grid of `rows` x `cols` pixels, each holding `depth`
// elements of one type. Element (r, c, k) lives at
//     data[(r * cols + c) * depth + k]
// so the elements of one pixel are contiguous and pixels are stored row by
// row. Nothing checks bounds; callers keep r, c and k inside the array.
//
// Ownership: createPixelArray hands a new, zero-filled array to its caller,
// who releases it exactly once (releasePixelArray, or by letting it go out of
// scope). Arrays are move-only: a copy of the contents is always an explicit
// copyPixelArray into an array the copier owns. An array made by
// pixelArrayIn lives in storage it does not own (a region of a larger
// buffer, such as the accelerated solver's level pool): releasing it frees
// nothing, and the storage must outlive it.
//
// Every buffer an array owns is counted (live and peak bytes, live arrays),
// so tests and benchmarks can check that a run releases what it creates and
// how much it holds at its peak; storage lent to arrays is counted by
// whoever allocated it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <vector>

namespace kestrel::detail {

template <typename T>
struct PixelArray;

// Process-wide statistics of pixel-array buffers.
struct PixelArrayStats {
  std::size_t liveArrays;
  std::size_t liveBytes;
  std::size_t peakBytes;
};
PixelArrayStats pixelArrayStats();
// Sets the peak to the current live bytes (start of a measured stretch).
void resetPixelArrayPeak();

// Has the kernel map and zero, in one request, the pages of part `part` of
// `parts` equal shares of the array's buffer, as the first write to each
// would, so that the solver's first writes do not fault page by page (and a
// page read before it is written does not fault twice). The contents stay
// zero; where the kernel lacks the request nothing happens and the pages
// fault in later. The parts may run in parallel.
void populatePages(const void* buffer, std::size_t bytes, int part, int parts);
// Returns the whole pages within [buffer, buffer + bytes) to the system: they
// read as zero when touched again. The bytes of the partial pages at either
// end keep their values.
void releasePages(void* buffer, std::size_t bytes);
template <typename T>
void populatePixelArray(const PixelArray<T>& array, int part, int parts);

namespace detail {
void* allocateTrackedZeroed(std::size_t bytes);
void releaseTracked(void* buffer, std::size_t bytes) noexcept;

// Allocator that hands out zeroed, counted memory, or, when given storage,
// that storage (its one allocation; nothing counted, nothing freed). Default
// construction of an element is a no-op: the memory is already zero, which
// is 0.0f for floats and 0 for bytes, and large zeroed blocks come from the
// kernel untouched. The allocator travels with the elements on every move
// and swap, so an array's buffer is always released by the allocator that
// made it.
template <typename T>
struct ZeroedAllocator {
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  ZeroedAllocator() = default;
  explicit ZeroedAllocator(void* lent) noexcept : storage(lent) {}
  template <typename U>
  ZeroedAllocator(const ZeroedAllocator<U>& other) noexcept : storage(other.storage) {}
  T* allocate(std::size_t n) {
    if (storage != nullptr) return static_cast<T*>(storage);
    return static_cast<T*>(allocateTrackedZeroed(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (storage == nullptr) releaseTracked(p, n * sizeof(T));
  }
  template <typename U>
  void construct(U*) noexcept {}
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }
  template <typename U>
  bool operator==(const ZeroedAllocator<U>& other) const noexcept {
    return storage == other.storage;
  }
  template <typename U>
  bool operator!=(const ZeroedAllocator<U>& other) const noexcept {
    return storage != other.storage;
  }

  void* storage = nullptr;  // lent storage, or null: counted allocations
};
}  // namespace detail

template <typename T>
struct PixelArray {
  int32_t rows = 0;   // pixel rows
  int32_t cols = 0;   // pixel columns
  int32_t depth = 0;  // elements per pixel
  std::vector<T, detail::ZeroedAllocator<T>> data;  // rows * cols * depth elements

  PixelArray() = default;
  PixelArray(PixelArray&&) noexcept = default;
  PixelArray& operator=(PixelArray&&) noexcept = default;
  PixelArray(const PixelArray&) = delete;
  PixelArray& operator=(const PixelArray&) = delete;

  // First element of pixel (r, c).
  T* at(int r, int c) { return data.data() + (static_cast<std::size_t>(r) * cols + c) * depth; }
  const T* at(int r, int c) const {
    return data.data() + (static_cast<std::size_t>(r) * cols + c) * depth;
  }
  // Element (r, c, k).
  T& operator()(int r, int c, int k) { return at(r, c)[k]; }
  const T& operator()(int r, int c, int k) const { return at(r, c)[k]; }
};

// A new array of rows x cols x depth elements, every element zero.
template <typename T>
PixelArray<T> createPixelArray(int rows, int cols, int depth) {
  PixelArray<T> array;
  array.rows = rows;
  array.cols = cols;
  array.depth = depth;
  array.data.resize(static_cast<std::size_t>(rows) * cols * depth);
  return array;
}

// An array of rows x cols x depth elements in `storage`, which it does not
// own: at least rows * cols * depth elements, aligned for T, holding the
// values the array starts with (zero-filled by the caller where the array is
// to start at zero). Releasing the array leaves the storage alone.
template <typename T>
PixelArray<T> pixelArrayIn(void* storage, int rows, int cols, int depth) {
  PixelArray<T> array;
  array.rows = rows;
  array.cols = cols;
  array.depth = depth;
  array.data = decltype(array.data)(detail::ZeroedAllocator<T>(storage));
  array.data.resize(static_cast<std::size_t>(rows) * cols * depth);
  return array;
}

// Releases the buffer; the array is empty afterwards. Releasing an empty (or
// already released) array does nothing.
template <typename T>
void releasePixelArray(PixelArray<T>& array) {
  decltype(array.data)().swap(array.data);
  array.rows = array.cols = array.depth = 0;
}

template <typename T>
void populatePixelArray(const PixelArray<T>& array, int part, int parts) {
  populatePages(array.data.data(), array.data.size() * sizeof(T), part, parts);
}

// Copies every element of source into destination, which has the same shape.
template <typename T>
void copyPixelArray(PixelArray<T>& destination, const PixelArray<T>& source) {
  std::copy(source.data.begin(), source.data.end(), destination.data.begin());
}

}  // namespace kestrel::detail
