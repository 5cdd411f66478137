/*
 * Implements RunStop's stopping logic. poll limits observer queries to one per interval on a
 * coarse monotonic clock, ask queries the observer and latches the shared stopping flag, and
 * throwIfStopping and check turn that flag into an exception on the calling thread.
 */
#include "core/run_stop.h"

#include <time.h>

namespace kestrel::detail {
namespace {

// The coarse monotonic clock (a few milliseconds' resolution): read in a
// few nanoseconds, cheap enough for a check after every message.
std::int64_t coarseMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::atomic<std::int64_t> gPollInterval{RunStop::kPollIntervalMilliseconds};

}  // namespace

void RunStop::setPollIntervalForTests(std::int64_t milliseconds) {
  gPollInterval.store(milliseconds, std::memory_order_relaxed);
}

bool RunStop::poll() noexcept {
  if (stopping()) return true;
  const std::int64_t interval = gPollInterval.load(std::memory_order_relaxed);
  // With interval 0 the clock is never read, so nextAsk_ stays 0 and every poll asks.
  const std::int64_t now = interval > 0 ? coarseMilliseconds() : 0;
  if (interval > 0 && now < nextAsk_) return false;
  nextAsk_ = now + interval;
  return ask();
}

bool RunStop::ask() noexcept {
  if (stopping()) return true;
  // Starts true so that an observer that throws also stops the run; its exception is kept for
  // throwIfStopping to rethrow.
  bool stop = true;
  try {
    stop = observer_.stopRequested();
  } catch (...) {
    error_ = std::current_exception();
  }
  if (stop) stopping_.store(true, std::memory_order_relaxed);
  return stop;
}

void RunStop::throwIfStopping() const {
  if (!stopping()) return;
  if (error_) std::rethrow_exception(error_);
  throw Stopped();
}

void RunStop::check() {
  ask();
  throwIfStopping();
}

}  // namespace kestrel::detail
