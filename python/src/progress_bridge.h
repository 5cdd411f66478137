// Progress of a run, from the library's Observer to Python: each callback
// becomes one ProgressEvent handed to the caller's function, with the GIL
// held only for that call.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include <kestrel/stereo.h>

namespace kestrel::python {

// One Observer callback. `kind` names it; the fields that callback carries
// are set, the others empty:
//   "candidate_counts"  counts                          (onCandidateCounts)
//   "level_start"       level, rows, cols               (onLevelStart)
//   "initial_energy"    level, energy                   (onInitialEnergy)
//   "iteration_start"   level, iteration                (onIterationStart)
//   "pass_start"        iteration, pass_number          (onPassStart)
//   "iteration_end"     level, iteration, energy, seconds (onIterationEnd)
//   "finish"            energy, seconds of the result   (onFinish)
struct ProgressEvent {
  explicit ProgressEvent(std::string name) : kind(std::move(name)) {}

  std::string kind;
  std::optional<std::vector<int>> counts;
  std::optional<int> level, iteration, passNumber, rows, cols;
  std::optional<double> energy, seconds;
};

// Thrown through the solver when the run must stop for Python's sake: the
// progress function raised, or a signal handler did (Ctrl-C), or an
// interrupt came (interruptSolves). Not a std::exception, so nothing on the
// way mistakes it for a solver error.
struct PythonErrorPending {};

// Stops every solve() running now, on every thread: each raises
// KeyboardInterrupt at its next stop check (kestrel.interrupt(); the
// package's SIGINT handler calls it, so that Ctrl-C, which Python handles
// on the main thread only, reaches solves on the other threads too).
void interruptSolves();

// The observer solve() passes to the library while the GIL is released. At
// every event it takes the GIL, lets Python handle pending signals and calls
// the progress function, if any. Asked whether to stop (stopRequested, many
// times a second), it raises KeyboardInterrupt once interruptSolves() has
// been called since the run began, and on the main thread it takes the GIL
// every kSignalCheckMilliseconds to let Python handle pending signals (a
// Ctrl-C raises KeyboardInterrupt there). A Python error is kept and the run
// ends by PythonErrorPending; raisePending() raises it again once the GIL is
// back with the caller. Create and destroy it with the GIL held.
class ProgressBridge : public Observer {
 public:
  static constexpr int kSignalCheckMilliseconds = 50;

  explicit ProgressBridge(pybind11::object progress);

  void onCandidateCounts(const std::vector<int>& counts) override;
  void onLevelStart(int level, int rows, int cols) override;
  void onInitialEnergy(int level, double energy) override;
  void onIterationStart(int level, int iteration) override;
  void onPassStart(int iteration, int pass) override;
  void onIterationEnd(const IterationRecord& record) override;
  void onFinish(const Result& result) override;
  bool stopRequested() override;

  // Raises the kept Python error. Call with the GIL held, after catching
  // PythonErrorPending.
  [[noreturn]] void raisePending();

 private:
  void deliver(ProgressEvent event);
  // With the GIL held: keeps the Python error set now and ends the run.
  [[noreturn]] void keepPendingError();
  // With the GIL held: raises KeyboardInterrupt through the run if an
  // interrupt came since it began.
  void raiseIfInterrupted();

  pybind11::object progress_;  // None or a callable
  std::unique_ptr<pybind11::error_already_set> pending_;
  std::uint64_t interruptsAtStart_;  // interruptSolves() calls before the run
  bool mainThread_;                  // solve() runs on Python's main thread
  std::chrono::steady_clock::time_point nextSignalCheck_;
};

}  // namespace kestrel::python
