#include "core/pixel_array.h"

#include <atomic>

namespace stereo {
namespace {
std::atomic<std::size_t> gLiveArrays{0};
std::atomic<std::size_t> gLiveBytes{0};
std::atomic<std::size_t> gPeakBytes{0};

void raisePeak(std::size_t live) {
  std::size_t peak = gPeakBytes.load(std::memory_order_relaxed);
  while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}
}  // namespace

PixelArrayStats pixelArrayStats() {
  return {gLiveArrays.load(), gLiveBytes.load(), gPeakBytes.load()};
}

void resetPixelArrayPeak() { gPeakBytes.store(gLiveBytes.load()); }

namespace detail {
void* allocateTrackedZeroed(std::size_t bytes) {
  void* buffer = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (buffer == nullptr) throw std::bad_alloc();
  gLiveArrays.fetch_add(1, std::memory_order_relaxed);
  raisePeak(gLiveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes);
  return buffer;
}

void releaseTracked(void* buffer, std::size_t bytes) noexcept {
  std::free(buffer);
  gLiveArrays.fetch_sub(1, std::memory_order_relaxed);
  gLiveBytes.fetch_sub(bytes, std::memory_order_relaxed);
}
}  // namespace detail
}  // namespace stereo
