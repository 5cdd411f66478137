// The docstrings of the compiled module (module.cpp): the module's, the
// longer ones of its functions and classes, and the parts of solve()'s and
// estimate_bytes()'s around the options, which come from the option table.
#pragma once

namespace kestrel::python {

// The module's docstring, given whole, signature-free. Its example calls solve(),
// default_ground_truth_scale() and evaluate() and reads Result.depth and Result.disparity, so
// renaming any of these leaves the example broken. The defaults it states (N = 16, T = 10, W = 1,
// no edge weights) must match those solve() applies, or the claim that they give the system's own
// energy stops holding.
inline constexpr const char* kModuleDoc = R"(Kestrel stereo: dense disparity maps of rectified stereo pairs.

Both solvers minimise one Markov random field energy over the labelling L
of the left image:

  E(L) = sum over pixels p of cost(p, L(p))
       + sum over 4-neighbour pairs {p, q} of W_pq x min(|L(p) - L(q)|, T)

over the labels 0 to N - 1, where label d pairs left pixel (r, c) with right
pixel (r, c - d), and cost is the matching cost chosen by cost= (by default
a truncated colour (hierarchical) or intensity (canonical) difference between
0 and 26.1; census and ad-census on request). N = disparities, T = truncation
and W = smoothness_weight are options of solve(); W_pq is W, or W x
edge_factor where edge_weights is on and the colours of p and q differ by
more than edge_threshold. The defaults, N = 16, T = 10, W = 1 and no edge
weights, are the system's own energy. They minimise it by generalized
belief propagation (GBP) on the region graph of 2x2 pixel clusters.

  import cv2, kestrel

  left, right = cv2.imread("imL.png"), cv2.imread("imR.png")
  result = kestrel.solve(left, right)
  cv2.imwrite("depth.png", result.depth)

  truth = cv2.imread("groundtruth.png", cv2.IMREAD_GRAYSCALE)
  scale = kestrel.default_ground_truth_scale(truth, 16)
  print(kestrel.evaluate(result.disparity, truth, scale))

Results are deterministic to the last bit: the same pair and options give the
same depth image, disparity map and energies on every run, for every thread
count and on both paths of a solver, and the same bits as the programs
kestrel_stereo (solver="hierarchical") and gbp_stereo (solver="canonical").

Accuracy against a ground truth: evaluate(), default_ground_truth_scale();
pictures: colorize_disparity(), error_picture(); lossless files:
disparity_for_saving(). Data sets: python3 -m kestrel.batch (see
kestrel.batch).
)";

// The opening empty line sets this text apart from whatever precedes it in solve()'s docstring.
// The final "Options:" heading is left without entries: the option lines built from the option
// table go directly after it, and kSolveTail follows them.
inline constexpr const char* kSolveBody = R"(

Computes the disparity map of a rectified pair.

left is the reference image, right the matching one: uint8 numpy arrays of
shape H x W x 3, channels in blue, green, red order (as cv2.imread loads
them), of the same size, at least 1 x 1. Neither is changed; a strided view
(a crop, a flipped image) is copied first.

The solver runs without the GIL: other Python threads go on meanwhile. The
result does not depend on the options threads and reference.

Options:
)";

// Indented four spaces and starting without a blank line, so that the progress entry reads as the
// last item of the option list placed just before it. The depth rule traced: with N = 16,
// floor(256 / 16) = 16, so label 5 shows as grey 80. With N = 100, floor(256 / 100) = 2, so the
// top label 99 shows as only 198, not near white.
inline constexpr const char* kSolveTail = R"(    progress: None, or a function called with each ProgressEvent of the run,
        in order, on the calling thread (see ProgressEvent for the sequence:
        the one the programs print). An exception it raises ends the run
        and leaves solve() as it is. Ctrl-C (KeyboardInterrupt) also ends a
        run, within a fraction of a second, on whichever thread it runs
        (see interrupt()).

Returns a Result: depth (uint8 H x W, the label x floor(256 / N)),
disparity (int32 H x W, the label, 0 to N - 1), energy, trace (one
IterationRecord per iteration) and seconds.

Raises:
    ValueError: an array of another dtype or shape, an empty image, two
        images of different sizes, or an option out of range; the message is
        the library's, one line naming the problem.
    MemoryError: the run would need more memory than the machine (or the
        container it runs in) has available; the message gives both amounts.
    TypeError: an image that is not a numpy array, an option of another
        type, an unknown keyword.
)";

// Like kSolveBody, it starts with an empty line so it can follow a signature. It refers to
// help(kestrel.solve) for the ranges rather than repeating them, so the ranges are documented in
// one place only.
inline constexpr const char* kCheckOptionsBody = R"(

Checks the options as solve() does before it runs, with the same messages:
raises ValueError when an option is out of range (the ranges are those of
help(kestrel.solve)), TypeError for an option of another type or an unknown
keyword.)";

// Given whole with its own signature line. The promise that import replaces the SIGINT handler
// names two conditions: the main thread, and Python's own handler still in place. The text stays
// true only while the import code checks both. The stated exception (one canonical reference-path
// message at large N) is the one case where "a fraction of a second" is not promised.
inline constexpr const char* kInterruptDoc = R"(interrupt() -> None

Stops every solve() running in this process, on every thread: each raises
KeyboardInterrupt within a fraction of a second (one message of the
canonical solver's reference path at large N can take longer). Solves that
start afterwards run as usual.

Python handles Ctrl-C (SIGINT) on the main thread only. So that it stops
solves on the other threads too, importing kestrel on the main thread, with
Python's own SIGINT handler in place, puts a handler in its place that calls
interrupt() and then raises KeyboardInterrupt as Python's does. A SIGINT
handler of your own can call interrupt() to the same end.)";

// Text for estimate_bytes(). The saturation example: rows = cols = 2**21 is 2**42 pixels, past the
// 2**40 limit, so the result is 2**64 - 1. requireMemory() in image_arrays.cpp prints that one
// value as "more than 16 EiB" rather than as an amount.
inline constexpr const char* kEstimateBody = R"(

Bytes a run holds at its peak for a pair of rows x cols pixels, the two input
images included: an upper bound, within 10 % of the peak of the reference
path. solve() refuses a run whose estimate exceeds the memory available
(MemoryError). Sizes beyond 2**40 pixels, beyond any machine, give
2**64 - 1: the estimate saturates rather than wraps.

Raises ValueError when rows or cols is below 1 or an option is out of range,
TypeError for an option of another type or an unknown keyword.

Options (as for solve):
)";

// Starts with an empty line and carries no signature, so it is shared text to append after another
// docstring. The "no OpenCV image" clause matches image_arrays.cpp: depthOf() returns -1 for int64
// (eight bytes, kind 'i') and bool (kind 'b'), and imageView() rejects a one-dimensional shape.
// Both raise ValueError naming the dtype or shape.
inline constexpr const char* kAccuracyDoc = R"(

A disparity map here is either the labels of a Result (int32) or a map with
sub-pixel values (float32, for instance from another method), in pixels,
left pixel (r, c) matching right pixel (r, c - d). In a float32 map a
non-finite value (NaN or infinity) means "no disparity".

A ground truth is a one-channel array of the map's size holding the true
disparity times a scale: uint8, uint16 or float32 (as cv2.imread with
cv2.IMREAD_UNCHANGED reads an 8-bit or 16-bit PNG or a PFM file). The true
disparity of a pixel is value / scale. A value of 0, and in a float32 array
any non-finite value, means the true disparity is unknown.

mask, when given, is a uint8 array of the same size: only the pixels where it
is 255 are evaluated. threshold is the largest difference, in pixels, that
is not bad (finite, 0 or more).

Raises ValueError, with the library's message, for an empty array, a type the
library does not take (a float64 map, a three-channel ground truth ...),
sizes that differ, a scale that is not finite and above 0, or a threshold
out of range; ValueError also for a dtype or shape no OpenCV image has (int64,
bool, one dimension), naming it; TypeError for an argument that is not an
array.
)";

inline constexpr const char* kEvaluateDoc = R"(evaluate(disparity: numpy.ndarray, ground_truth: numpy.ndarray, scale: float, mask: numpy.ndarray | None = None, threshold: float = 1.0) -> Evaluation

Compares a disparity map with its ground truth: the figures of the programs'
line "bad pixels: P% (B of E), mean error: M, rms: R".

scale divides the ground truth's values; default_ground_truth_scale() gives
the conventional one of a file.)";

// With disparities = 16, an evaluated, good pixel of label 5 shows grey 80. If that pixel is bad
// it is pure red whatever its label. If it is not evaluated it is dimmed to 35 % of 80, about 28.
inline constexpr const char* kErrorPictureDoc = R"(error_picture(disparity: numpy.ndarray, disparities: int, ground_truth: numpy.ndarray, scale: float, mask: numpy.ndarray | None = None, threshold: float = 1.0) -> numpy.ndarray

Where the map is wrong, as a uint8 H x W x 3 BGR picture (ready for
cv2.imwrite): the grey depth image (disparity x floor(256 / disparities), as
Result.depth shows it) in full brightness where a pixel is evaluated and
good, pure red (0, 0, 255) where it is evaluated and bad, and dimmed to 35 %
where it is not evaluated (unknown ground truth or outside the mask).

disparities is the label count of the run (2 to 256); the other arguments
are those of evaluate().)";

// Out-of-range values are clamped to the end colours rather than rejected. At 64 disparities, a
// value of 70 shows the same dark red as 63, and -2 the same dark blue as 0. Only missing values
// (non-finite float32) are black.
inline constexpr const char* kColorizeDoc = R"(colorize_disparity(disparity: numpy.ndarray, disparities: int) -> numpy.ndarray

The disparity map (int32 labels or float32 pixels) of a run of the given
label count (2 to 256) through the perceptual colour map TURBO: dark blue for
disparity 0, the far end, through green and yellow to dark red for
disparities - 1, the near end, with a colour bar below it (the map's width,
one equal segment per disparity, tick labels in pixels). Returns a uint8
(H + bar) x W x 3 BGR picture, ready for cv2.imwrite; the bar is about 26
rows (more for maps wider than 800 pixels). Disparities below 0 or above
disparities - 1 show as the end colours; pixels with no disparity are black.

Raises ValueError for an empty map, another dtype or shape, or a label count
out of range.)";

// Worked PNG values: label 5 stores 1280 and label 255 stores 65280. A float32 5.5 stores 1408,
// and 255.996 x 256 = 65534.98 rounds to 65535, the cap. A stored 0 cannot be told apart from
// disparity 0, a negative disparity or no disparity, which is why the text warns about KITTI
// readers.
inline constexpr const char* kSavingDoc = R"(disparity_for_saving(disparity: numpy.ndarray, extension: str) -> numpy.ndarray

The disparity map (int32 or float32) as an array that cv2.imwrite stores
without loss in the format the extension names (any case):
  ".png"  uint16, value = round(d x 256), the KITTI convention. Every label
          0 to 255 is exact, and a float32 map keeps 1/256 pixel. Readers
          that follow KITTI take 0 as "unknown": that includes disparity 0.
          Disparities below 0 or without a value store 0, above 255.996
          store 65535.
  ".pfm"  float32, the disparity in pixels (the Middlebury convention);
          no disparity (a non-finite value) is NaN.
Read back with cv2.IMREAD_UNCHANGED and divide by 256 (PNG) or 1 (PFM).

Raises ValueError for another extension, an empty map or another dtype.)";

// The uint8 rule traced beyond the listed data sets: at 100 disparities the scale is floor(2.56) =
// 2, and at 256 it is 1. The uint16 and float32 scales do not depend on the label count, but the
// count is still range-checked.
inline constexpr const char* kScaleDoc = R"(default_ground_truth_scale(ground_truth_or_depth: numpy.ndarray | numpy.dtype | int, disparities: int) -> float

The conventional scale of a ground truth (an array, its dtype or an OpenCV
depth such as cv2.CV_8U) for a map of the given label count (2 to 256):
  uint8    floor(256 / disparities), the depth image's own scale (16 for the
           16 disparities of Tsukuba; Middlebury's 8-bit files: Venus 8 at
           32 disparities, Teddy 4 at 64, Art 3 at 80);
  uint16   256 (the KITTI convention);
  float32  1 (PFM, the Middlebury convention).
Raises ValueError for another dtype or a label count out of range.)";

// N = 16 is the one special case; plain doubling there would give [4, 8, 16, 16, 16]. For N = 8
// the rule gives [4, 8, 8, 8, 8], each count capped at N. For N = 2 it gives [2, 2, 2, 2, 2].
inline constexpr const char* kDefaultCandidatesDoc = R"(default_candidates(disparities: int) -> list[int]

The hierarchical solver's default candidate counts n0 to n4 for N
disparities (2 to 256): [4, 7, 10, 13, 16] at N = 16, otherwise doubling from
4, min(4 x 2^l, N) at level l < 4 and N at level 4 ([4, 8, 16, 32, 64] at
N = 64). What solve() uses when candidates is empty. Raises ValueError for N out of range.)";

// ProgressEvent.
inline constexpr const char* kProgressEventDoc = R"(One progress event of a run.

kind names the event; the fields it carries are set, the others are None:

  kind                fields
  "candidate_counts"  counts: the least number of candidate labels each
                      selection keeps at levels 0, 1, ... (the option
                      candidates; default_candidates(N) when it is empty,
                      [4, 7, 10, 13, 16] at N = 16)
  "level_start"       level, rows, cols: a level begins, with its size
  "initial_energy"    level, energy: before the level's first iteration
  "iteration_start"   level, iteration
  "pass_start"        iteration, pass_number: 1 (node messages), 2
                      (horizontal edges) or 3 (vertical edges)
  "iteration_end"     level, iteration, energy, seconds (as IterationRecord)
  "finish"            energy, seconds: those of the returned Result

The events of a run come in this order (the lines the programs print):
  hierarchical: candidate_counts, then for each level from the coarsest to 0:
    level_start, initial_energy, then per iteration iteration_start and
    iteration_end; finally finish.
  canonical: initial_energy (level 0), then per iteration iteration_start,
    pass_start for passes 1, 2 and 3, iteration_end; finally finish.
)";

}  // namespace kestrel::python
