#include "api/both_views.h"

#include <atomic>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "core/labelling.h"
#include "core/occlusions.h"
#include "core/stopwatch.h"

namespace kestrel::detail {
namespace {

// The events of one view: forwarded to `target` (none for the right view),
// but onFinish, which solveBothViews sends once with the checked result.
// The view stops (the solver throws kestrel::Stopped) when `stop` is set,
// once the other view has failed, or when the target asks it to.
class ViewObserver : public Observer {
 public:
  ViewObserver(Observer* target, const std::atomic<bool>& stop) : target_(target), stop_(stop) {}

  void onCandidateCounts(const std::vector<int>& counts) override {
    forward(&Observer::onCandidateCounts, counts);
  }
  void onLevelStart(int level, int rows, int cols) override {
    forward(&Observer::onLevelStart, level, rows, cols);
  }
  void onInitialEnergy(int level, double energy) override {
    forward(&Observer::onInitialEnergy, level, energy);
  }
  void onIterationStart(int level, int iteration) override {
    forward(&Observer::onIterationStart, level, iteration);
  }
  void onPassStart(int iteration, int pass) override {
    forward(&Observer::onPassStart, iteration, pass);
  }
  void onIterationEnd(const IterationRecord& record) override {
    forward(&Observer::onIterationEnd, record);
  }
  bool stopRequested() override {
    return stop_.load(std::memory_order_relaxed) ||
           (target_ != nullptr && target_->stopRequested());
  }

 private:
  template <typename... Parameters, typename... Arguments>
  void forward(void (Observer::*event)(Parameters...), const Arguments&... arguments) {
    if (target_ != nullptr) (target_->*event)(arguments...);
  }

  Observer* target_;
  const std::atomic<bool>& stop_;
};

cv::Mat mirrored(const cv::Mat& image) {
  cv::Mat flipped;
  cv::flip(image, flipped, 1);
  return flipped;
}

// One view's solve: its result, or the failure it ended with (none when it
// was stopped because of the other view).
struct ViewRun {
  Result result;
  std::exception_ptr failure;
};

// Runs solver on the pair into run; a failure (a stop the caller asked for
// included) sets stop, so that the other view ends at once.
void runView(ViewSolver solver, const cv::Mat& left, const cv::Mat& right,
             const Options& options, ViewObserver& observer, std::atomic<bool>& stop,
             ViewRun& run) {
  try {
    run.result = solver(left, right, options, observer);
  } catch (...) {
    // A view stopped because the other one failed has no failure of its
    // own: the other's is the one thrown.
    if (!stop.exchange(true)) run.failure = std::current_exception();
  }
}

// The per-pixel bytes the check holds: the right view's labels mirrored
// back, the consistency bytes, the left map, the checked map and labels and
// the depth image (4 + 1 + 4 + 4 + 4 + 1), rounded up.
constexpr std::uint64_t kCheckBytesPerPixel = 20;
// The left view's result kept while the right view is solved after it: the
// disparity map, the depth image and the sub-pixel map (4 + 1 + 4).
constexpr std::uint64_t kLeftResultBytesPerPixel = 9;
// A pair of 8-bit three-channel images.
constexpr std::uint64_t kPairBytesPerPixel = 6;

bool concurrent(const Options& options) { return !options.referencePath && options.threads >= 2; }

}  // namespace

Result solveBothViews(const cv::Mat& left, const cv::Mat& right, const Options& options,
                      Observer& observer, ViewSolver solver) {
  const Stopwatch timer;
  Options leftOptions = options;
  leftOptions.occlusions = Occlusions::Off;
  Options rightOptions = leftOptions;
  rightOptions.subpixel = false;  // the check reads the right view's labels only
  const cv::Mat rightMirrored = mirrored(right);
  const cv::Mat leftMirrored = mirrored(left);

  std::atomic<bool> stop{false};
  ViewObserver leftEvents(&observer, stop);
  ViewObserver rightEvents(nullptr, stop);
  ViewRun leftRun, rightRun;
  if (concurrent(options)) {
    leftOptions.threads = options.threads - options.threads / 2;
    rightOptions.threads = options.threads / 2;
    std::thread rightView;
    try {
      rightView = std::thread([&] {
        runView(solver, rightMirrored, leftMirrored, rightOptions, rightEvents, stop, rightRun);
      });
    } catch (const std::system_error& e) {
      throw std::runtime_error("cannot start the right view's solver thread: " +
                               std::string(e.code().message()));
    }
    runView(solver, left, right, leftOptions, leftEvents, stop, leftRun);
    rightView.join();
  } else {
    runView(solver, left, right, leftOptions, leftEvents, stop, leftRun);
    if (!leftRun.failure) {
      runView(solver, rightMirrored, leftMirrored, rightOptions, rightEvents, stop, rightRun);
    }
  }
  if (leftRun.failure) std::rethrow_exception(leftRun.failure);
  if (rightRun.failure) std::rethrow_exception(rightRun.failure);

  Result result = std::move(leftRun.result);
  const cv::Mat consistent =
      leftRightConsistency(result.disparity, mirrored(rightRun.result.disparity));
  cv::Mat leftMap = result.subpixel;
  if (leftMap.empty()) result.disparity.convertTo(leftMap, CV_32F);
  const CheckedDisparities checked =
      checkOcclusions(options.occlusions, leftMap, result.disparity, consistent);
  result.subpixel = checked.map;
  result.depth = depthImageOf(checked.labels, options.disparities);
  result.depth.setTo(0, checked.labels < 0);
  result.seconds = timer.seconds();
  observer.onFinish(result);
  return result;
}

std::uint64_t bothViewsExtraBytes(int rows, int cols, const Options& options,
                                  std::uint64_t solverBytes) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
  const std::uint64_t otherView = concurrent(options)
                                      ? solverBytes
                                      : pixels * (kPairBytesPerPixel + kLeftResultBytesPerPixel);
  return otherView + pixels * kCheckBytesPerPixel;
}

}  // namespace kestrel::detail
