// Stopping a run through its observer: solve() throws kestrel::Stopped (or
// what stopRequested threw) soon after the request, with no event after it,
// on both solvers and both paths, with one thread or several.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <kestrel/stereo.h>

#include "core/run_stop.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

// Records the events of a run; from the first ask after the event named
// `trigger` on, says stop (or throws), and counts the asks.
class StoppingObserver : public Observer {
 public:
  StoppingObserver(std::string trigger, bool throws) : trigger_(std::move(trigger)), throws_(throws) {}

  void onLevelStart(int level, int, int) override { record("level " + std::to_string(level)); }
  void onIterationStart(int level, int iteration) override {
    record("iteration " + std::to_string(level) + "." + std::to_string(iteration));
  }
  void onPassStart(int iteration, int pass) override {
    record("pass " + std::to_string(iteration) + "." + std::to_string(pass));
  }
  void onIterationEnd(const IterationRecord& r) override {
    record("end " + std::to_string(r.level) + "." + std::to_string(r.iteration));
  }
  void onFinish(const Result&) override { record("finish"); }
  bool stopRequested() override {
    ++asks;
    if (!triggered_) return false;
    ++asksAfterTrigger;
    if (throws_) throw std::domain_error("stopped by the caller's own exception");
    return true;
  }

  std::vector<std::string> events;
  int asks = 0;
  int asksAfterTrigger = 0;

 private:
  void record(const std::string& event) {
    events.push_back(event);
    if (event == trigger_) triggered_ = true;
  }
  std::string trigger_;
  bool throws_;
  bool triggered_ = false;
};

struct StopCase {
  const char* name;
  Solver solver;
  bool reference;
  int threads;
  const char* trigger;  // the last event the run may send
  Occlusions occlusions = Occlusions::Off;  // with the check: the other view stops too
};

class StopRequest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopRequest, EndsTheRunBeforeItsNextEvent) {
  const StopCase& c = GetParam();
  cv::Mat left, right;
  ASSERT_TRUE(test_support::loadStereoPair("tsukuba", left, right));
  const cv::Rect crop(150, 100, 48, 36);
  Options options;
  options.solver = c.solver;
  options.referencePath = c.reference;
  options.threads = c.threads;
  options.occlusions = c.occlusions;
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "stopRequested throws" : "stopRequested says stop");
    StoppingObserver observer(c.trigger, throws);
    if (throws) {
      EXPECT_THROW(solve(left(crop), right(crop), options, &observer), std::domain_error);
    } else {
      EXPECT_THROW(solve(left(crop), right(crop), options, &observer), Stopped);
    }
    ASSERT_FALSE(observer.events.empty());
    EXPECT_EQ(observer.events.back(), c.trigger) << "an event after the stop";
    EXPECT_EQ(observer.asksAfterTrigger, 1) << "asked again once stopping";
    EXPECT_GT(observer.asks, 1) << "asked only when told to stop";
  }
}

// Canonical: the stop comes within pass 2 of iteration 1 (no pass 3).
// Hierarchical: within the first iteration of level 1 (no end of it); with
// three threads the node pass runs as a pipeline and the edge passes as
// items, whose waits give up once the run is stopping.
INSTANTIATE_TEST_SUITE_P(
    Runs, StopRequest,
    ::testing::Values(StopCase{"CanonicalReference", Solver::Canonical, true, 1, "pass 1.2"},
                      StopCase{"CanonicalOneThread", Solver::Canonical, false, 1, "pass 1.2"},
                      StopCase{"CanonicalThreeThreads", Solver::Canonical, false, 3, "pass 1.2"},
                      StopCase{"HierarchicalReference", Solver::Hierarchical, true, 1,
                               "iteration 1.0"},
                      StopCase{"HierarchicalOneThread", Solver::Hierarchical, false, 1,
                               "iteration 1.0"},
                      StopCase{"HierarchicalThreeThreads", Solver::Hierarchical, false, 3,
                               "iteration 1.0"},
                      // The left-right check: the left view's events and
                      // asks, the right view one after it (one thread) or
                      // beside it (two).
                      StopCase{"HierarchicalCheckOneThread", Solver::Hierarchical, false, 1,
                               "iteration 1.0", Occlusions::Fill},
                      StopCase{"HierarchicalCheckTwoThreads", Solver::Hierarchical, false, 2,
                               "iteration 1.0", Occlusions::Mark},
                      StopCase{"CanonicalCheckTwoThreads", Solver::Canonical, false, 2,
                               "pass 1.2", Occlusions::Fill}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// Says stop at its k-th ask.
class StopAtAsk : public Observer {
 public:
  explicit StopAtAsk(int k) : k_(k) {}
  bool stopRequested() override { return ++asks >= k_; }
  int asks = 0;

 private:
  int k_;
};

// With every poll asking, a stop comes at every place a run polls: after any
// row or item of the hierarchical pipeline on three threads, after any edge
// message of the canonical sweeps, while the calling thread waits. Every one
// ends the run with Stopped: no thread waits for work another has left
// undone (the sanitizer build runs this on several threads).
TEST(StopAtEveryAsk, EndsEveryRunWithStoppedWhereverTheStopComes) {
  cv::Mat left, right;
  ASSERT_TRUE(test_support::loadStereoPair("tsukuba", left, right));
  const cv::Rect crop(150, 100, 37, 29);
  detail::RunStop::setPollIntervalForTests(0);
  for (const Solver solver : {Solver::Hierarchical, Solver::Canonical}) {
    Options options;
    options.solver = solver;
    options.threads = 3;
    StopAtAsk first(1);
    EXPECT_THROW(solve(left(crop), right(crop), options, &first), Stopped);
    // A whole run's asks: those of the calling thread's rows, items and
    // messages, and a varying few while it waits. Stops over its first half
    // are sure to be reached.
    StopAtAsk never(1 << 30);
    solve(left(crop), right(crop), options, &never);
    ASSERT_GT(never.asks, 40);
    for (int k = 2; k < never.asks / 2; k += never.asks / 40) {
      SCOPED_TRACE("stop at ask " + std::to_string(k));
      StopAtAsk observer(k);
      EXPECT_THROW(solve(left(crop), right(crop), options, &observer), Stopped);
      EXPECT_EQ(observer.asks, k);
    }
  }
  detail::RunStop::setPollIntervalForTests(detail::RunStop::kPollIntervalMilliseconds);
}

// A run that is not asked to stop gives the bits of a run without observer.
TEST(StopRequest, AskedButNeverToldGivesTheSameResult) {
  cv::Mat left, right;
  ASSERT_TRUE(test_support::loadStereoPair("tsukuba", left, right));
  const cv::Rect crop(150, 100, 48, 36);
  for (const Solver solver : {Solver::Hierarchical, Solver::Canonical}) {
    Options options;
    options.solver = solver;
    options.threads = 3;
    StoppingObserver observer("never", false);
    const Result asked = solve(left(crop), right(crop), options, &observer);
    const Result plain = solve(left(crop), right(crop), options);
    EXPECT_GT(observer.asks, 0);
    EXPECT_EQ(cv::norm(asked.disparity, plain.disparity, cv::NORM_INF), 0);
    EXPECT_EQ(asked.energy, plain.energy);
  }
}

}  // namespace
}  // namespace kestrel
