// Kestrel stereo: dense disparity maps of rectified stereo pairs.
//
// Both solvers minimise one Markov random field energy over the labelling L
// of the left image with labels 0 .. N-1:
//
//   E(L) = sum over pixels p of cost(p, L(p))
//        + sum over 4-neighbour pairs {p, q} of W_pq * min(|L(p) - L(q)|, T)
//
// where label d pairs left pixel (r, c) with right pixel (r, c - d), cost is
// a matching cost (MatchingCost; by default a truncated colour (hierarchical)
// or intensity (canonical) difference between 0 and 26.1), and N, T and the
// weights W_pq are options: W_pq = W on every edge unless
// Options::edgeWeights lowers it where the colours of p and q differ (N = 16,
// T = 10, W = 1 and no edge weights by default, the system's own energy).
// They minimise it by generalized belief propagation (GBP) on the region
// graph of 2x2 pixel clusters.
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
// option out of range, and kestrel::InsufficientMemory (a
// std::runtime_error, below) when the run would need more memory than the
// machine (or the container it runs in) has available. The message is one
// line naming the problem. The library never writes to
// standard output or standard error; progress reaches the caller through an
// Observer.
//
// Thread safety: solve() may run on several threads at once, each call with
// its own images and observer. An observer's callbacks run on the thread that
// called solve(), never concurrently.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <kestrel/export.h>

namespace kestrel {

// The library's version, "0.3.0" (major.minor.patch; before 1.0 a new minor
// version may change the API). The CMake package (find_package(KestrelStereo
// 0.3 CONFIG)), the pkg-config file, kestrel.__version__ and the programs'
// --version give the same.
KESTREL_API const char* version();

// Thrown when a run would need more memory than is available: the pair is
// too large for the machine (or the container it runs in), which is a
// condition of the run, not a fault of the caller. The message gives both
// amounts: "images of 384x288 need 566.1 MiB of memory, but only 300.0 MiB
// is available".
class KESTREL_API InsufficientMemory : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~InsufficientMemory() override;
};

// Thrown by solve() when its observer asked the run to stop
// (Observer::stopRequested): a request of the caller, not a fault.
class KESTREL_API Stopped : public std::runtime_error {
 public:
  Stopped();
  ~Stopped() override;
};

// The two solvers.
enum class Solver {
  // Lab colour costs on smoothed images, a five-level pyramid solved from
  // the coarsest level to full resolution, a shrinking set of candidate
  // labels per pixel, and an approximate pair search inside the cluster
  // messages. Seconds per pair; the program kestrel_stereo.
  Hierarchical,
  // Five iterations of exact GBP over all labels at full resolution on
  // intensity costs. Its messages take 16 N^2 bytes per pixel (4 KiB at
  // N = 16), which bounds the pairs it can take; the program gbp_stereo.
  Canonical,
};

// The matching cost, cost(p, d) of the energy: how well left pixel (r, c)
// matches right pixel (r, c - d). Lower is better; every cost is a float in
// the range given. The smoothness W * min(|x - y|, T) is weighed against it,
// so W scales with the cost's range (see below and the README's table).
enum class MatchingCost {
  // The solver's own: Lab for Hierarchical, Intensity for Canonical.
  SolverDefault,
  // min(|Lab(left) - Lab(right)|, 30) * 0.87: the Euclidean distance of the
  // two pixels in OpenCV's 8-bit Lab encoding of the loaded images (blue
  // read as red, as the system always has), each smoothed by a 3 x 3
  // Gaussian (sigma 0.7, replicated border); 0 to 26.1. On real pairs
  // W = 2, T = 4 (the README's study).
  Lab,
  // min(|mean(left) - mean(right)|, 30) * 0.87, the means of the three
  // channels of the loaded images; 0 to 26.1. Weighed as Lab.
  Intensity,
  // The census transform over a censusWindow of the loaded images'
  // intensity (the sum of the three channels): one bit per window pixel but
  // the centre, set where that pixel is darker than the centre; pixels
  // beyond the image take the value of the nearest one (replicated border).
  // The cost is the Hamming distance of the two pixels' bit strings: a whole
  // number from 0 to B = width x height - 1 (48 for 7 x 7). W scales with B:
  // W = 4, T = 4 at 7 x 7 on real pairs, about B / 12 for other windows.
  Census,
  // The robust sum of a colour difference and the census cost:
  //   (1 - exp(-AD / colourLambda)) + (1 - exp(-H / censusLambda))
  // AD the mean of the three channels' absolute differences of the loaded
  // images (0 to 255), H the census cost above; each term is rounded to
  // single precision before the sum; 0 to 2. W = 0.125, T = 4 on real pairs
  // with the default lambdas.
  AdCensus,
};

// What cost(p, d) is where right pixel (r, c - d) lies outside the right
// image (c - d < 0): the labels of the leftmost N - 1 columns that have no
// match.
enum class LeftBorder {
  // The leftmost N - 1 columns cost 0 for every label, those that have a
  // match included (the system's own rule).
  Zero,
  // Every label with a match keeps its cost; one without costs what the
  // pixel costs against right pixel (r, 0), the right image's first column.
  // The rule of choice on real pairs (the README's study).
  Clamp,
  // Every label with a match keeps its cost; one without costs the most
  // the cost can be (26.1 for Lab and Intensity, B for Census, the sum of
  // both terms at AD = 255 and H = B for AdCensus).
  Cap,
};

// The largest census window: its bit string (one bit per pixel but the
// centre) fills at most 64 bits.
constexpr int kMaxCensusBits = 64;

// The left-right check (Options::occlusions). The pair is solved a second
// time for the right view: the two images swapped and mirrored
// horizontally, so that the same solver, energy and border rule apply, and
// the labels read back in the right image's columns. Left pixel (r, c) with
// label d is consistent when its match (r, c - d) lies in the right image
// and the right view's label there differs from d by at most 1; otherwise
// it is marked (occluded, or a mismatch of either view).
enum class Occlusions {
  Off,   // one view, no check (the system's own)
  Mark,  // marked pixels have no disparity
  // A marked pixel takes the disparity of the nearest consistent pixel to
  // its left or right on its row, the smaller (farther) of the two (the left
  // one when equal), the one there is when one side has none; with none on
  // either side it stays without a disparity. The smaller is the
  // background's: an occluded pixel belongs to the surface seen behind the
  // occluder.
  Fill,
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

  // The energy. N = disparities labels 0 .. N-1 (2 to 256): label d pairs
  // left pixel (r, c) with right pixel (r, c - d); the leftmost N - 1
  // columns cost 0 for every label under the default border rule (see
  // LeftBorder). The smoothness term of two neighbours
  // labelled x and y is float(W) * float(min(|x - y|, T)) with T = truncation
  // (1 to N - 1) and W = smoothnessWeight (used in single precision; above 0
  // and at most (FLT_MAX / (1024 N^2) - C) / T rounded down to two digits, C
  // the largest data cost of the matching cost (26.1 for Lab and Intensity,
  // B for Census, below 2 for AdCensus): 1.2e+32 at N = 16 and T = 10,
  // 1.9e+28 at N = 256 and T = 255 for every cost, the bound that keeps
  // every message, belief and energy finite in single precision). The
  // defaults, N = 16, T = 10, W = 1, are the system's own energy.
  int disparities = 16;
  int truncation = 10;
  double smoothnessWeight = 1.0;

  // The matching cost and the rule at the left border (see above). Census
  // and AdCensus add at most 32 bytes per pixel to the memory of a run.
  MatchingCost cost = MatchingCost::SolverDefault;
  LeftBorder border = LeftBorder::Zero;
  // Census and AdCensus: the window, width x height pixels, both odd, with
  // 3 to kMaxCensusBits + 1 pixels (3 x 1 to 7 x 9, 9 x 7, 5 x 13, 1 x 65).
  cv::Size censusWindow{7, 7};
  // AdCensus: the lambdas of its two terms, in grey levels (colour) and bits
  // (census); above 0 and finite.
  double colourLambda = 10.0;
  double censusLambda = 30.0;

  // Edges that stop smoothing. With edgeWeights, two neighbours p and q
  // whose colours differ by more than edgeThreshold smooth with the weight
  // W x edgeFactor instead of W (formed in double precision, used in single
  // precision), so that depth edges, which mostly lie on colour edges, are
  // smoothed across less. The colour difference of p and q is the largest
  // absolute difference of their three 8-bit channels in the left image as
  // given, 0 to 255 (the hierarchical solver's coarser levels take the
  // colours of the pixel whose costs a coarse pixel holds). edgeThreshold is
  // 0 to 255, edgeFactor above 0 and at most 1. Off by default: every edge
  // has the weight W, the system's own energy. The defaults of the two
  // parameters are the rule that was good on all four shared Middlebury
  // pairs with W = 2, T = 4 (README, "Edge weights and the best
  // labelling"). Both solvers, both paths; the result is the same bits on
  // both.
  bool edgeWeights = false;
  int edgeThreshold = 16;
  double edgeFactor = 0.75;

  // Hierarchical only: return the labelling of least energy among those
  // reported at level 0 (the initial labelling and the one after each
  // iteration; of equal energies the later one) instead of the last one,
  // which is worse whenever the level stopped on an iteration that raised
  // the energy. The labels are copied, not the messages. Result::energy is
  // then the energy of that labelling, the least in the level's reports;
  // the trace still records every iteration as it ran, so its last record
  // may be above Result::energy. Off by default; the canonical solver, which
  // runs a fixed number of iterations, ignores it.
  bool keepBest = false;

  // The left-right check (see Occlusions): Mark and Fill solve the pair for
  // both views, concurrently on two halves of the threads (one after the
  // other with one thread and on the reference path), which takes about
  // twice the work and, when concurrent, twice the memory. The result's
  // disparity, energy, trace and progress events are the left view's solve;
  // the check shows in Result::subpixel and Result::depth.
  Occlusions occlusions = Occlusions::Off;

  // Sub-pixel disparities: each pixel's label d refined to the vertex of
  // the parabola through the values v of labels d - 1, d and d + 1,
  //   d + (v(d - 1) - v(d + 1)) / (2 (v(d - 1) - 2 v(d) + v(d + 1))),
  // formed in double precision, stored in single. The values are the final
  // beliefs of the three labels (cost plus incoming messages). Canonical
  // holds them for every label. Hierarchical holds beliefs only for the few
  // candidate labels its finest level keeps per pixel: where d - 1 or d + 1
  // is not among them (a few percent of the pixels) the label stays. The
  // data costs of the three, the values at hand there, are of another scale
  // than a belief and were measured to refine worse than leaving the label
  // (README, "Occlusions and sub-pixel disparities"). No
  // refinement either at d = 0 or N - 1, or where v(d) is not the least of
  // the three or the three lie on a line: there the parabola has no minimum
  // within half a label of d. The refined map is Result::subpixel; the
  // labels, their energy and the depth image stay.
  bool subpixel = false;

  // Hierarchical only: the least number of candidate labels each selection
  // keeps at levels 0 to 4, n0 <= n1 <= ... <= n4 <= N with n0 >= 1. Empty
  // means defaultCandidates(disparities).
  std::vector<int> candidates;
};

// Named sets of options.
enum class Preset {
  None,  // sets nothing
  // The settings that gave the fewest bad pixels on real pairs (the four
  // shared Middlebury pairs, each at its own N: the README's ablation
  // table); see applyPreset for the values.
  Real,
};

// Sets the fields the preset names in options and leaves the others (the
// solver, threads, disparities, candidates, referencePath) as they are.
// Real sets
//   cost = AdCensus, censusWindow = 9 x 7, colourLambda = 10,
//   censusLambda = 30, border = Clamp, smoothnessWeight = 0.1875,
//   truncation = 4, edgeWeights on with edgeThreshold = 16 and
//   edgeFactor = 0.5, occlusions = Fill, keepBest and subpixel off (each
//   added bad pixels on the shared pairs; turn subpixel on for a map with a
//   smaller mean error).
// truncation must stay below disparities (checkOptions). Options set after
// the preset win; the front ends (the command line, Python's keywords, the
// batch) apply a preset before every other option, whatever its place.
KESTREL_API void applyPreset(Preset preset, Options& options);

// The hierarchical solver's default candidate counts for N disparities:
// 4, 7, 10, 13, 16 at N = 16; otherwise doubling from 4, min(4 x 2^l, N) at
// level l < 4 and N at level 4 (4, 8, 16, 32, 64 at N = 64). Throws
// std::invalid_argument for N outside 2 to 256.
KESTREL_API std::vector<int> defaultCandidates(int disparities);

// Throws std::invalid_argument, with a message naming the range, when an
// option is out of range: the range checks of the option table
// (kestrel/option_table.h), in its order. solve() and estimateBytes() check
// the same.
KESTREL_API void checkOptions(const Options& options);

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
  // The depth image: CV_8UC1, the left image's size, floor(256 / N) x the
  // label of each pixel, truncated to 8 bits (0, 16, ..., 240 at N = 16).
  // What the programs show and save. With Options::occlusions it shows the
  // labels after the check: Fill's filled labels, and 0 (black, "unknown"
  // as in the 16-bit PNG) where a pixel has no disparity; so it may differ
  // from disparity there. Sub-pixel disparities do not change it.
  cv::Mat depth;
  // The disparity map: CV_32SC1, the left image's size, the label of each
  // pixel, 0 to N - 1 (lossless): the labelling the energy is of, before
  // the sub-pixel step and the left-right check (see subpixel below).
  cv::Mat disparity;
  // E of the returned labelling (see above; with Options::keepBest the
  // least energy reported at level 0).
  double energy = 0;
  // Every iteration of the run, in order.
  std::vector<IterationRecord> trace;
  // Wall time of the solver in seconds (Hierarchical: from after the Lab
  // conversion to the final labelling, as kestrel_stereo's "total duration";
  // with Options::occlusions, from the start of the two views' solves to the
  // end of the check).
  double seconds = 0;
  // With Options::subpixel or Options::occlusions (empty otherwise): the
  // disparity map after those steps, CV_32FC1, the left image's size, in
  // pixels: the refined disparities (the labels without subpixel), NaN
  // where a pixel has no disparity (marked by the check and not filled).
  // The map the programs evaluate and save as their disparity output.
  cv::Mat subpixel;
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
// Besides the events, a run asks stopRequested() often (see there), so that
// a caller can stop a long run at once.
class KESTREL_API Observer {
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
  // Whether to stop the run now. Asked between the sweeps of every pass and,
  // at most every 10 ms, within them: after each row of a node sweep and
  // each edge message the calling thread works through (on the accelerated
  // hierarchical path after each row), and while that thread waits for the
  // run's other threads. So a stop takes effect within about a second of
  // work on both solvers and both paths, except inside one message of the
  // canonical solver's reference path at large N (N^4 sums: seconds at
  // N = 256). true ends the run: solve() throws kestrel::Stopped once every
  // thread of the run has left its share of the sweep, with no further
  // event. Keep it quick (reading an atomic flag set elsewhere, for
  // instance); like every callback it runs on the thread that called
  // solve(), and an exception it throws ends the run the same way.
  virtual bool stopRequested() { return false; }
};

// Computes the disparity map of a rectified pair.
//
// left is the reference image, right the matching one: 8-bit three-channel
// images (CV_8UC3, channels in OpenCV's blue, green, red order, as cv::imread
// loads them) of the same size, at least 1 x 1. Neither is changed. The
// observer, when given, receives the progress of the run (see Observer).
// Throws as described at the top of this header.
KESTREL_API Result solve(const cv::Mat& left, const cv::Mat& right,
                         const Options& options = {}, Observer* observer = nullptr);

// Bytes a run holds at its peak for a pair of rows x cols pixels, the two
// input images included: an upper bound of a program's peak resident size.
// Its part that grows with the pair is within 10 % of the peak of the
// reference path; both solvers' estimates add the fixed memory of a program
// around the solver (code and libraries, 72 MiB). solve() refuses a run
// whose estimate exceeds the memory available. Sizes beyond 2^40 pixels,
// beyond the memory of any machine, give UINT64_MAX: the estimate saturates,
// and never decreases as rows or cols grow. rows and cols must be at least
// 1; throws std::invalid_argument otherwise or for an option out of range.
KESTREL_API std::uint64_t estimateBytes(int rows, int cols, const Options& options = {});

// Bytes this process can still allocate now without being refused or killed:
// the least of the machine's available memory (MemAvailable) and, for every
// control group the process runs in (cgroup v1 or v2, a container's
// included), its limit less its usage, page cache it could drop not counted.
// UINT64_MAX when none of it can be read.
KESTREL_API std::uint64_t availableMemoryBytes();

// Throws InsufficientMemory when a run of these options on a pair of rows x
// cols pixels would need more memory than availableMemoryBytes(): the check
// solve() makes before it starts, for a pair whose size is known before its
// pixels are (an image file's header). Sizes too large for an int are
// refused the same way. Throws std::invalid_argument for rows or cols below
// 1 or an option out of range.
KESTREL_API void checkFits(std::int64_t rows, std::int64_t cols, const Options& options = {});

// --- Accuracy against a ground truth ---------------------------------------
//
// A disparity map here is either the labels of a Result (CV_32SC1) or a map
// with sub-pixel values (CV_32FC1, for instance from another method), in
// pixels, left pixel (r, c) matching right pixel (r, c - d). In a CV_32FC1
// map a non-finite value (NaN or infinity) means "no disparity" (what other
// methods call an invalid pixel).
//
// A ground truth is a single-channel image of the map's size holding the
// true disparity times a scale: 8-bit (CV_8UC1), 16-bit (CV_16UC1) or float
// (CV_32FC1, as a PFM file holds it). The true disparity of a pixel is
// value / scale, in double precision. A value of 0, and in a float image any
// non-finite value, means the true disparity is unknown.

// The figures of a disparity map against its ground truth.
struct Evaluation {
  // Percentage of the evaluated pixels that are bad, 0 to 100: 100 x bad /
  // evaluated (0 when no pixel is evaluated).
  double badPixels = 0;
  // Evaluated pixels that are bad: those whose disparity differs from the
  // true one by more than the threshold (|d - t| > threshold; a difference of
  // exactly the threshold is not bad), and those with no disparity.
  std::int64_t bad = 0;
  // Pixels evaluated: inside the mask (every pixel without one) and with a
  // known true disparity.
  std::int64_t evaluated = 0;
  // Evaluated pixels with no disparity (non-finite in a CV_32FC1 map). They
  // count as bad whatever the threshold, as if infinitely far off, and are
  // left out of the two errors below. Always 0 for a CV_32SC1 map.
  std::int64_t invalid = 0;
  // Mean and root mean square of |d - t| in pixels (disparities) over the
  // evaluated pixels that have a disparity; 0 when there are none. Summed in
  // double in row-major order.
  double meanError = 0;
  double rmsError = 0;
};

// Compares a disparity map (CV_32SC1 or CV_32FC1) with a ground truth
// (CV_8UC1, CV_16UC1 or CV_32FC1) of the same size; see above for both.
// scale divides the ground truth's values (finite, above 0; for the
// conventional files see defaultGroundTruthScale). mask, when not empty, is
// CV_8UC1 of the same size and limits the evaluation to the pixels where it
// is 255. badThreshold is the largest difference, in pixels, that is not bad
// (finite, 0 or more). Neither image is changed. Throws
// std::invalid_argument for an empty image, another type, sizes that differ
// or a scale or threshold out of range.
KESTREL_API Evaluation evaluate(const cv::Mat& disparity, const cv::Mat& groundTruth,
                                double scale, const cv::Mat& mask = cv::Mat(),
                                double badThreshold = 1.0);

// The conventional scale of a ground-truth file holding pixels of the given
// OpenCV depth, for a map of N = disparities labels (2 to 256):
//   CV_8U   floor(256 / N), the depth image's own scale (16 for the
//           16 disparities of Tsukuba; Middlebury's 8-bit files: Venus 8 at
//           32 disparities, Teddy 4 at 64, Art 3 at 80);
//   CV_16U  256 (the KITTI convention);
//   CV_32F  1 (PFM, the Middlebury convention).
// Throws std::invalid_argument for another depth or disparities out of
// range.
KESTREL_API double defaultGroundTruthScale(int depth, int disparities);

// --- Pictures --------------------------------------------------------------
//
// Both take the disparity map of a run (CV_32SC1 labels or CV_32FC1, see
// above) and the run's label count N = disparities, 2 to 256, and return a
// new 8-bit three-channel image (CV_8UC3, blue, green, red, ready for
// cv::imwrite). They throw std::invalid_argument for an empty map, another
// type or disparities out of range.

// The disparity map through the perceptual colour map TURBO (dark blue for
// disparity 0, the far end, through green and yellow to dark red for
// disparities - 1, the near end), with a colour bar below it: the map's
// width, one equal segment per disparity, tick labels in pixels. The picture
// is the map's width and the map's rows plus the bar's height (about 26
// rows; more for maps wider than 800 pixels, whose bar text grows with
// them). Disparities below 0 or above disparities - 1 show as the end
// colours; pixels with no disparity are black.
KESTREL_API cv::Mat colorizeDisparity(const cv::Mat& disparity, int disparities);

// The size of colorizeDisparity's picture of a map of mapSize, found without
// drawing it (for a front end to check an output format's size limits before
// a run): the map's width, and its rows plus the bar's. Throws
// std::invalid_argument for a size without pixels or disparities out of
// range.
KESTREL_API cv::Size colorizedSize(cv::Size mapSize, int disparities);

// Where the map is wrong: the grey depth image (disparity x
// floor(256 / disparities), as Result::depth shows it) in full brightness
// where a pixel is evaluated and good, pure red (0, 0, 255) where it is
// evaluated and bad, and dimmed to 35 % where it is not evaluated (unknown
// ground truth or outside the mask). The arguments after disparities and
// their checks are those of evaluate(); the picture has the map's size.
KESTREL_API cv::Mat errorPicture(const cv::Mat& disparity, int disparities,
                                 const cv::Mat& groundTruth, double scale,
                                 const cv::Mat& mask = cv::Mat(), double badThreshold = 1.0);

// --- Saving a disparity map without loss ----------------------------------

// The disparity map (CV_32SC1 or CV_32FC1) as an image that cv::imwrite (or
// cv::imencode) stores without loss in the format the extension names; the
// case of the extension does not matter:
//   ".png"  CV_16UC1, value = round(d x 256), the KITTI convention. Every
//           label 0 to 255 is exact, and a CV_32FC1 map keeps 1/256 pixel.
//           Readers that follow KITTI take 0 as "unknown": that includes
//           disparity 0. Disparities below 0 or without a value store 0,
//           above 255.996 store 65535.
//   ".pfm"  CV_32FC1, the disparity in pixels (the Middlebury convention);
//           no disparity (a non-finite value) is NaN. OpenCV writes PFM rows
//           bottom to top, as the format requires, and reads them back in
//           order.
// Read back with cv::IMREAD_UNCHANGED and divide by 256 (PNG) or 1 (PFM).
// Throws std::invalid_argument for another extension, an empty map or
// another type.
KESTREL_API cv::Mat disparityForSaving(const cv::Mat& disparity, const std::string& extension);

}  // namespace kestrel
