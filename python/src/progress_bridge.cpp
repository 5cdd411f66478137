/*
 * Carries a solve's progress from the library's observer callbacks into Python and lets Python
 * stop it. Each on... callback fills a ProgressEvent with only its own fields and hands it to
 * deliver(), which takes the GIL, runs pending signal handlers, checks the interrupt counter and
 * then calls the progress function. stopRequested() is the frequent poll: it compares the shared
 * counter with the snapshot taken at construction and, on the main thread only, takes the GIL at
 * most once per kSignalCheckMilliseconds. Any Python error is moved into pending_ and the run is
 * unwound with PythonErrorPending, for raisePending() to raise once the caller holds the GIL.
 */
#include "progress_bridge.h"

#include <atomic>

namespace py = pybind11;

namespace kestrel::python {
namespace {

// interruptSolves() calls so far; a run stops once the count differs from
// the one at its start.
std::atomic<std::uint64_t> gInterrupts{0};

// Calls into the threading module, so it needs the GIL; the constructor runs with it held.
bool onMainThread() {
  const py::module_ threading = py::module_::import("threading");
  return threading.attr("current_thread")().is(threading.attr("main_thread")());
}

}  // namespace

void interruptSolves() { gInterrupts.fetch_add(1, std::memory_order_relaxed); }

// The counter is read here, so interrupts before construction never stop this run, and any
// interruptSolves() call after it does.
ProgressBridge::ProgressBridge(py::object progress)
    : progress_(std::move(progress)),
      interruptsAtStart_(gInterrupts.load(std::memory_order_relaxed)),
      mainThread_(onMainThread()),
      nextSignalCheck_(std::chrono::steady_clock::now()) {}

// A default-constructed error_already_set takes the Python error that is set now, so a Python
// error must be set before this call.
void ProgressBridge::keepPendingError() {
  pending_ = std::make_unique<py::error_already_set>();
  throw PythonErrorPending{};
}

void ProgressBridge::raiseIfInterrupted() {
  if (gInterrupts.load(std::memory_order_relaxed) == interruptsAtStart_) return;
  PyErr_SetNone(PyExc_KeyboardInterrupt);
  keepPendingError();
}

void ProgressBridge::deliver(ProgressEvent event) {
  py::gil_scoped_acquire gil;
  // Signals are checked first, then the interrupt counter, and only then is the function called,
  // so a pending Ctrl-C wins over a progress call.
  if (PyErr_CheckSignals() != 0) keepPendingError();
  raiseIfInterrupted();
  try {
    if (!progress_.is_none()) progress_(std::move(event));
  } catch (py::error_already_set& error) {
    // The error is kept rather than let through, so that only PythonErrorPending crosses the
    // solver's frames.
    pending_ = std::make_unique<py::error_already_set>(std::move(error));
    throw PythonErrorPending{};
  }
}

bool ProgressBridge::stopRequested() {
  const bool interrupted = gInterrupts.load(std::memory_order_relaxed) != interruptsAtStart_;
  if (!interrupted) {
    // Only the main thread handles signals; elsewhere an interrupt is all
    // there is to ask about, and the GIL is not taken.
    if (!mainThread_) return false;
    // The throttle: with a check at t = 0 ms, polls at 10 or 49 ms return false without taking the
    // GIL, and the next check comes at 50 ms. An interrupt skips this wait.
    const auto now = std::chrono::steady_clock::now();
    if (now < nextSignalCheck_) return false;
    nextSignalCheck_ = now + std::chrono::milliseconds(kSignalCheckMilliseconds);
  }
  py::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() != 0) keepPendingError();
  raiseIfInterrupted();
  // Stopping never goes through the return value: it is always false, and a stop is the exception
  // thrown above.
  return false;
}

// pending_ must be set. The error is moved out and the pointer reset before throwing, so the
// bridge keeps no error afterwards.
void ProgressBridge::raisePending() {
  py::error_already_set error = std::move(*pending_);
  pending_.reset();
  throw error;
}

void ProgressBridge::onCandidateCounts(const std::vector<int>& counts) {
  ProgressEvent event("candidate_counts");
  event.counts = counts;
  deliver(std::move(event));
}

void ProgressBridge::onLevelStart(int level, int rows, int cols) {
  ProgressEvent event("level_start");
  event.level = level;
  event.rows = rows;
  event.cols = cols;
  deliver(std::move(event));
}

void ProgressBridge::onInitialEnergy(int level, double energy) {
  ProgressEvent event("initial_energy");
  event.level = level;
  event.energy = energy;
  deliver(std::move(event));
}

void ProgressBridge::onIterationStart(int level, int iteration) {
  ProgressEvent event("iteration_start");
  event.level = level;
  event.iteration = iteration;
  deliver(std::move(event));
}

void ProgressBridge::onPassStart(int iteration, int pass) {
  ProgressEvent event("pass_start");
  event.iteration = iteration;
  event.passNumber = pass;
  deliver(std::move(event));
}

void ProgressBridge::onIterationEnd(const IterationRecord& record) {
  ProgressEvent event("iteration_end");
  event.level = record.level;
  event.iteration = record.iteration;
  event.energy = record.energy;
  event.seconds = record.seconds;
  deliver(std::move(event));
}

void ProgressBridge::onFinish(const Result& result) {
  ProgressEvent event("finish");
  event.energy = result.energy;
  event.seconds = result.seconds;
  deliver(std::move(event));
}

}  // namespace kestrel::python
