// Kestrel stereo: dense disparity maps of rectified stereo pairs.
//
// Both solvers minimise one Markov random field energy over the labelling L
// of the left image:
//
//   E(L) = sum over pixels p of cost(p, L(p))
//        + sum over 4-neighbour pairs {p, q} of min(|L(p) - L(q)|, 10)
//
// where label d pairs left pixel (r, c) with right pixel (r, c - d), and
// cost is a truncated colour (hierarchical) or intensity (canonical)
// difference between 0 and 26.1. They minimise it by generalized belief
// propagation (GBP) on the region graph of 2x2 pixel clusters.
//
//   #include <kestrel/stereo.h>
//
//   cv::Mat left = cv::imread("imL.png"), right = cv::imread("imR.png");
//   kestrel::Result result = kestrel::solve(left, right);
//   cv::imwrite("depth.png", result.depth);
//
// Results are deterministic to the last bit: the same pair and options give
// the same depth image, disparity map and energies on every run, for every
// thread count and on both paths of a solver.
//
// Errors: solve() checks its input where it enters and throws
// std::invalid_argument (or a type derived from it) for an empty image, an
// image that is not 8-bit three-channel, two images of different sizes or an
// option out of range, and std::length_error when the run would need more
// memory than the machine (or the container it runs in) has available. The
// message is one line naming the problem. The library never writes to
// standard output or standard error; progress reaches the caller through an
// Observer.
//
// Thread safety: solve() may run on several threads at once, each call with
// its own images and observer. An observer's callbacks run on the thread that
// called solve(), never concurrently.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace kestrel {

// The two solvers.
enum class Solver {
  // Lab colour costs on smoothed images, a five-level pyramid solved from
  // the coarsest level to full resolution, a shrinking set of candidate
  // labels per pixel, and an approximate pair search inside the cluster
  // messages. Fast; the program kestrel_stereo.
  Hierarchical,
  // Five iterations of exact GBP over all labels at full resolution on
  // intensity costs. About 1 KiB of messages per pixel and label pair; the
  // program gbp_stereo.
  Canonical,
};

// How to solve. The defaults are the system's own settings.
struct Options {
  Solver solver = Solver::Hierarchical;
  // Run the reference path: the message kernels and loops written as the
  // update rules read, one thread, no vector instructions. It gives exactly
  // the bits of the accelerated path (the default) and exists to prove them;
  // it is 10 to 70 times slower.
  bool referencePath = false;
  // Threads of the accelerated path: 0 means every core of the machine
  // (std::thread::hardware_concurrency()), otherwise 1 to 1024. The result
  // does not depend on it. The reference path always runs on one thread.
  int threads = 0;
};

// One GBP iteration, as the programs print it.
struct IterationRecord {
  int level = 0;      // pyramid level, 0 = full resolution (always 0 for Canonical)
  int iteration = 0;  // 0, 1, ... within the level
  double energy = 0;  // E of the winner-take-all labelling after the iteration
  // Wall time in seconds: of the iteration's message passes (Hierarchical),
  // of the whole iteration with its two energy reports (Canonical).
  double seconds = 0;
};

struct Result {
  // The depth image: CV_8UC1, the left image's size, 16 x the label of each
  // pixel (0, 16, ..., 240). What the programs show and save.
  cv::Mat depth;
  // The disparity map: CV_32SC1, the left image's size, the label of each
  // pixel, 0 to 15 (lossless; depth is 16 x disparity).
  cv::Mat disparity;
  // E of the returned labelling (see above).
  double energy = 0;
  // Every iteration of the run, in order.
  std::vector<IterationRecord> trace;
  // Wall time of the solver in seconds (Hierarchical: from after the Lab
  // conversion to the final labelling, as kestrel_stereo's "total duration").
  double seconds = 0;
};

// Progress of a run. Override the events of interest; every default does
// nothing. The events of a run come in this order:
//   Hierarchical: onCandidateCounts, then for each level from the coarsest
//     to 0: onLevelStart, onInitialEnergy, then per iteration
//     onIterationStart and onIterationEnd; finally onFinish.
//   Canonical: onInitialEnergy (level 0), then per iteration
//     onIterationStart, onPassStart for passes 1, 2 and 3, onIterationEnd;
//     finally onFinish.
// An exception thrown by a callback ends the run and leaves solve() as it is.
class Observer {
 public:
  virtual ~Observer() = default;
  // Hierarchical: the least number of candidate labels each selection keeps
  // at levels 0, 1, ... (4, 7, 10, 13, 16).
  virtual void onCandidateCounts(const std::vector<int>& counts) { (void)counts; }
  // Hierarchical: a level begins; its size in pixels.
  virtual void onLevelStart(int level, int rows, int cols) {
    (void)level, (void)rows, (void)cols;
  }
  // The energy of a level's labelling before its first iteration.
  virtual void onInitialEnergy(int level, double energy) { (void)level, (void)energy; }
  virtual void onIterationStart(int level, int iteration) { (void)level, (void)iteration; }
  // Canonical: pass 1 (node messages), 2 (horizontal edges) or 3 (vertical
  // edges) of an iteration begins.
  virtual void onPassStart(int iteration, int pass) { (void)iteration, (void)pass; }
  virtual void onIterationEnd(const IterationRecord& record) { (void)record; }
  // The run is done; `result` is what solve() is about to return.
  virtual void onFinish(const Result& result) { (void)result; }
};

// Computes the disparity map of a rectified pair.
//
// left is the reference image, right the matching one: 8-bit three-channel
// images (CV_8UC3, channels in OpenCV's blue, green, red order, as cv::imread
// loads them) of the same size, at least 1 x 1. Neither is changed. The
// observer, when given, receives the progress of the run (see Observer).
// Throws as described at the top of this header.
Result solve(const cv::Mat& left, const cv::Mat& right, const Options& options = {},
             Observer* observer = nullptr);

// Bytes a run holds at its peak for a pair of rows x cols pixels, the two
// input images included: an upper bound of a program's peak resident size.
// Its part that grows with the pair is within 10 % of the peak of the
// reference path; the canonical solver's adds the fixed memory of a program
// around it (code and libraries, 72 MiB). solve() refuses a run whose
// estimate exceeds the memory available. rows and cols must be at least 1; throws std::invalid_argument
// otherwise or for an option out of range.
std::uint64_t estimateBytes(int rows, int cols, const Options& options = {});

}  // namespace kestrel
