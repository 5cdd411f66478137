#include "core/pixel_array.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace kestrel::detail {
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

void populatePages(const void* buffer, std::size_t bytes, int part, int parts) {
#if defined(MADV_POPULATE_WRITE)
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(buffer) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + bytes) / page * page;
  if (end <= begin) return;
  const uintptr_t pages = (end - begin) / page;
  const uintptr_t from = begin + pages * part / parts * page;
  const uintptr_t to = begin + pages * (part + 1) / parts * page;
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)buffer;
  (void)bytes;
  (void)part;
  (void)parts;
#endif
}

void releasePages(void* buffer, std::size_t bytes) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(buffer) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + bytes) / page * page;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

namespace detail {
// Blocks are aligned to a cache line: a 16-entry message (64 bytes) then
// occupies exactly one line instead of straddling two. The block comes from
// calloc (large zeroed blocks arrive as untouched pages) with a spare line in
// front; the pointer calloc returned is kept just before the aligned start.
constexpr std::size_t kCacheLine = 64;

void* allocateTrackedZeroed(std::size_t bytes) {
  void* raw = std::calloc(bytes + kCacheLine, 1);
  if (raw == nullptr) throw std::bad_alloc();
  const uintptr_t start =
      (reinterpret_cast<uintptr_t>(raw) + kCacheLine) & ~static_cast<uintptr_t>(kCacheLine - 1);
  void* buffer = reinterpret_cast<void*>(start);
  // calloc aligns to at least 2 pointers, so the gap holds one.
  std::memcpy(static_cast<char*>(buffer) - sizeof raw, &raw, sizeof raw);
  gLiveArrays.fetch_add(1, std::memory_order_relaxed);
  raisePeak(gLiveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes);
  return buffer;
}

void releaseTracked(void* buffer, std::size_t bytes) noexcept {
  void* raw;
  std::memcpy(&raw, static_cast<char*>(buffer) - sizeof raw, sizeof raw);
  std::free(raw);
  gLiveArrays.fetch_sub(1, std::memory_order_relaxed);
  gLiveBytes.fetch_sub(bytes, std::memory_order_relaxed);
}
}  // namespace detail
}  // namespace kestrel::detail
