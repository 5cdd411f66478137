// Stopping a run on its observer's request (Observer::stopRequested).
//
// Only the thread that called solve() asks the observer: between the sweeps
// of every pass (check), and within a sweep after each row or message it
// works through (poll), there at most every kPollInterval. When the answer
// is yes (or the observer throws), the run is stopping: a flag every thread
// of the run reads at the same places (stopping), so that each leaves its
// share of the sweep at its next row or message, and every wait of one
// thread for another gives up. Once the parallel part is over, the calling
// thread throws (throwIfStopping): kestrel::Stopped, or what the observer
// threw. Nothing of a stopped run is used, so what a sweep left half done
// does not matter; a run that is not stopped does exactly the same work.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

#include <kestrel/stereo.h>

namespace kestrel::detail {

class RunStop {
 public:
  // Within a sweep the observer is asked at most this often.
  static constexpr std::int64_t kPollIntervalMilliseconds = 10;

  explicit RunStop(Observer& observer) : observer_(observer) {}
  RunStop(const RunStop&) = delete;
  RunStop& operator=(const RunStop&) = delete;

  // Calling thread, within a sweep: asks the observer if kPollInterval has
  // passed since it last did. True once the run is stopping.
  bool poll() noexcept;

  // For tests: polls ask every `milliseconds` (0: at every poll) instead of
  // kPollIntervalMilliseconds, in every run from now on.
  static void setPollIntervalForTests(std::int64_t milliseconds);

  // Team part `part` within a sweep: part 0 runs on the calling thread and
  // polls; the others read the flag.
  bool pollAsPart(int part) noexcept { return part == 0 ? poll() : stopping(); }

  // Any thread: true once the run is stopping.
  bool stopping() const noexcept { return stopping_.load(std::memory_order_relaxed); }

  // Calling thread, outside any parallel part: throws once the run is
  // stopping.
  void throwIfStopping() const;

  // Calling thread, between sweeps: asks the observer, then throws if the
  // run is stopping.
  void check();

 private:
  bool ask() noexcept;

  Observer& observer_;
  std::atomic<bool> stopping_{false};
  std::exception_ptr error_;      // what the observer threw, if it did
  std::int64_t nextAsk_ = 0;      // coarse monotonic milliseconds
};

}  // namespace kestrel::detail
