// Elapsed wall time on a monotonic clock. Every duration the programs print
// is measured with it (the solvers run on one thread for the sequential
// parts, so wall time is the time a user waits).
#pragma once

#include <chrono>

namespace kestrel::detail {

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  double milliseconds() const { return seconds() * 1000.0; }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace kestrel::detail
