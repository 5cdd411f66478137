// Progress of a run, from the library's Observer to Python: each callback
// becomes one ProgressEvent handed to the caller's function, with the GIL
// held only for that call.
#pragma once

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
// progress function raised, or a signal handler did (Ctrl-C). Not a
// std::exception, so nothing on the way mistakes it for a solver error.
struct PythonErrorPending {};

// The observer solve() passes to the library while the GIL is released. At
// every event it takes the GIL, lets Python handle pending signals and calls
// the progress function, if any. A Python error there is kept and the run
// ends by PythonErrorPending; raisePending() raises it again once the GIL is
// back with the caller. Create and destroy it with the GIL held.
class ProgressBridge : public Observer {
 public:
  explicit ProgressBridge(pybind11::object progress) : progress_(std::move(progress)) {}

  void onCandidateCounts(const std::vector<int>& counts) override;
  void onLevelStart(int level, int rows, int cols) override;
  void onInitialEnergy(int level, double energy) override;
  void onIterationStart(int level, int iteration) override;
  void onPassStart(int iteration, int pass) override;
  void onIterationEnd(const IterationRecord& record) override;
  void onFinish(const Result& result) override;

  // Raises the kept Python error. Call with the GIL held, after catching
  // PythonErrorPending.
  [[noreturn]] void raisePending();

 private:
  void deliver(ProgressEvent event);

  pybind11::object progress_;  // None or a callable
  std::unique_ptr<pybind11::error_already_set> pending_;
};

}  // namespace kestrel::python
