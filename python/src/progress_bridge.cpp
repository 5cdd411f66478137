#include "progress_bridge.h"

namespace py = pybind11;

namespace kestrel::python {

void ProgressBridge::deliver(ProgressEvent event) {
  py::gil_scoped_acquire gil;
  try {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (!progress_.is_none()) progress_(std::move(event));
  } catch (py::error_already_set& error) {
    pending_ = std::make_unique<py::error_already_set>(std::move(error));
    throw PythonErrorPending{};
  }
}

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
