// The compiled part of the Python package `kestrel`: solve(),
// estimate_bytes(), the accuracy and picture functions over the library API
// (include/kestrel/stereo.h), the result, evaluation, iteration and progress
// types, and the option table the batch runner builds its command line from.
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <kestrel/stereo.h>

#include "image_arrays.h"
#include "option_table.h"
#include "progress_bridge.h"

namespace py = pybind11;

namespace kestrel::python {
namespace {

// What solve() returns to Python: the library's Result with numpy arrays.
struct PythonResult {
  py::array depth;
  py::array disparity;
  double energy = 0;
  std::vector<IterationRecord> trace;
  double seconds = 0;
};

// A double as repr() writes it: the shortest text that reads back exactly.
std::string numberText(double value) { return py::repr(py::float_(value)); }

std::string recordText(const IterationRecord& record) {
  return "IterationRecord(level=" + std::to_string(record.level) +
         ", iteration=" + std::to_string(record.iteration) +
         ", energy=" + numberText(record.energy) + ", seconds=" + numberText(record.seconds) + ")";
}

std::string eventText(const ProgressEvent& event) {
  std::string text = "ProgressEvent(kind='" + event.kind + "'";
  if (event.counts) text += ", counts=" + std::string(py::repr(py::cast(*event.counts)));
  const std::pair<const char*, const std::optional<int>*> integers[] = {
      {"level", &event.level}, {"iteration", &event.iteration},
      {"pass_number", &event.passNumber}, {"rows", &event.rows}, {"cols", &event.cols}};
  for (const auto& [name, value] : integers) {
    if (*value) text += std::string(", ") + name + "=" + std::to_string(**value);
  }
  if (event.energy) text += ", energy=" + numberText(*event.energy);
  if (event.seconds) text += ", seconds=" + numberText(*event.seconds);
  return text + ")";
}

// Runs the library with the GIL released and maps its exceptions to
// Python's: std::invalid_argument to ValueError (pybind11's own mapping),
// std::length_error (not enough memory) to MemoryError.
PythonResult solveArrays(py::handle leftObject, py::handle rightObject, py::kwargs keywords) {
  py::object progress = py::none();
  if (keywords.contains("progress")) {
    progress = keywords["progress"];
    PyDict_DelItemString(keywords.ptr(), "progress");
    if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
      throw py::type_error("progress must be None or callable, not " +
                           typeNameOf(progress));
    }
  }
  const Options options = optionsFromKeywords(keywords, "solve");
  py::array leftStorage, rightStorage;
  const cv::Mat left = colourImageView(leftObject, "left", leftStorage);
  const cv::Mat right = colourImageView(rightObject, "right", rightStorage);

  ProgressBridge bridge(progress);
  Result result;
  bool pythonError = false;
  try {
    py::gil_scoped_release released;
    try {
      result = kestrel::solve(left, right, options, &bridge);
    } catch (const PythonErrorPending&) {
      pythonError = true;
    }
  } catch (const std::length_error& e) {
    PyErr_SetString(PyExc_MemoryError, e.what());
    throw py::error_already_set();
  }
  if (pythonError) bridge.raisePending();

  PythonResult converted;
  converted.depth = arrayCopy(result.depth);
  converted.disparity = arrayCopy(result.disparity);
  converted.energy = result.energy;
  converted.trace = std::move(result.trace);
  converted.seconds = result.seconds;
  return converted;
}

// The library's accuracy and picture functions over numpy arrays: the types
// and sizes are the library's to check (ValueError with its message).
Evaluation evaluateArrays(py::handle disparityObject, py::handle truthObject, double scale,
                          py::handle maskObject, double threshold) {
  py::array disparityStorage, truthStorage, maskStorage;
  const cv::Mat disparity = imageView(disparityObject, "disparity", disparityStorage);
  const cv::Mat truth = imageView(truthObject, "ground_truth", truthStorage);
  const cv::Mat mask = optionalImageView(maskObject, "mask", maskStorage);
  py::gil_scoped_release released;
  return kestrel::evaluate(disparity, truth, scale, mask, threshold);
}

py::array errorPictureArrays(py::handle disparityObject, py::handle labelCount,
                             py::handle truthObject, double scale, py::handle maskObject,
                             double threshold) {
  const int labels = intArgument("disparities", labelCount);
  py::array disparityStorage, truthStorage, maskStorage;
  const cv::Mat disparity = imageView(disparityObject, "disparity", disparityStorage);
  const cv::Mat truth = imageView(truthObject, "ground_truth", truthStorage);
  const cv::Mat mask = optionalImageView(maskObject, "mask", maskStorage);
  cv::Mat picture;
  {
    py::gil_scoped_release released;
    picture = kestrel::errorPicture(disparity, labels, truth, scale, mask, threshold);
  }
  return arrayCopy(picture);
}

py::array colorizeArrays(py::handle disparityObject, py::handle labelCount) {
  const int labels = intArgument("disparities", labelCount);
  py::array storage;
  const cv::Mat disparity = imageView(disparityObject, "disparity", storage);
  cv::Mat picture;
  {
    py::gil_scoped_release released;
    picture = kestrel::colorizeDisparity(disparity, labels);
  }
  return arrayCopy(picture);
}

py::array savingArrays(py::handle disparityObject, const std::string& extension) {
  py::array storage;
  const cv::Mat disparity = imageView(disparityObject, "disparity", storage);
  return arrayCopy(kestrel::disparityForSaving(disparity, extension));
}

// The OpenCV depth a ground truth's values have: from an array's dtype, a
// dtype (numpy.uint16, "float32") or an OpenCV depth (cv2.CV_8U).
int groundTruthDepth(py::handle object) {
  const py::module_ numpy = py::module_::import("numpy");
  if (PyLong_Check(object.ptr()) && !PyBool_Check(object.ptr())) {
    return intArgument("ground_truth_or_depth", object);
  }
  py::dtype dtype;
  if (py::isinstance<py::array>(object)) {
    dtype = py::reinterpret_borrow<py::array>(object).dtype();
  } else {
    try {
      dtype = py::dtype::from_args(py::reinterpret_borrow<py::object>(object));
    } catch (const py::error_already_set&) {
      throw py::type_error("ground_truth_or_depth must be a numpy array, a dtype or an OpenCV "
                           "depth, not " + typeNameOf(object));
    }
  }
  const std::string name = dtype.attr("name").cast<std::string>();
  for (const auto& [depth, dtypeName] : {std::pair<int, const char*>{CV_8U, "uint8"},
                                         {CV_16U, "uint16"},
                                         {CV_32F, "float32"}}) {
    if (name == dtypeName) return depth;
  }
  throw py::value_error("a ground truth holds 8-bit, 16-bit or float values (uint8, uint16 or "
                        "float32), not " + name);
}

std::string evaluationText(const Evaluation& e) {
  return "Evaluation(bad_pixels=" + numberText(e.badPixels) + ", bad=" + std::to_string(e.bad) +
         ", evaluated=" + std::to_string(e.evaluated) + ", invalid=" + std::to_string(e.invalid) +
         ", mean_error=" + numberText(e.meanError) + ", rms_error=" + numberText(e.rmsError) +
         ")";
}

std::uint64_t estimateArrays(py::handle rowsObject, py::handle colsObject, py::kwargs keywords) {
  const Options options = optionsFromKeywords(keywords, "estimate_bytes");
  return kestrel::estimateBytes(intArgument("rows", rowsObject), intArgument("cols", colsObject),
                                options);
}

const char* const kModuleDoc = R"(Kestrel stereo: dense disparity maps of rectified stereo pairs.

Both solvers minimise one Markov random field energy over the labelling L
of the left image:

  E(L) = sum over pixels p of cost(p, L(p))
       + sum over 4-neighbour pairs {p, q} of W x min(|L(p) - L(q)|, T)

over the labels 0 to N - 1, where label d pairs left pixel (r, c) with right
pixel (r, c - d), and cost is a truncated colour (hierarchical) or intensity
(canonical) difference between 0 and 26.1. N = disparities, T = truncation
and W = smoothness_weight are options of solve(); the defaults, N = 16,
T = 10, W = 1, are the system's own energy. They minimise it by generalized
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

const char* const kSolveBody = R"(

Computes the disparity map of a rectified pair.

left is the reference image, right the matching one: uint8 numpy arrays of
shape H x W x 3, channels in blue, green, red order (as cv2.imread loads
them), of the same size, at least 1 x 1. Neither is changed; a strided view
(a crop, a flipped image) is copied first.

The solver runs without the GIL: other Python threads go on meanwhile. The
result does not depend on the options threads and reference.

Options:
)";

const char* const kSolveTail = R"(    progress: None, or a function called with each ProgressEvent of the run,
        in order, on the calling thread (see ProgressEvent for the sequence:
        the one the programs print). An exception it raises ends the run
        and leaves solve() as it is. Ctrl-C (KeyboardInterrupt) also ends a
        run at its next event.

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

const char* const kEstimateBody = R"(

Bytes a run holds at its peak for a pair of rows x cols pixels, the two input
images included: an upper bound, within 10 % of the peak of the reference
path. solve() refuses a run whose estimate exceeds the memory available
(MemoryError).

Raises ValueError when rows or cols is below 1 or an option is out of range,
TypeError for an option of another type or an unknown keyword.

Options (as for solve):
)";

const char* const kAccuracyDoc = R"(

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

const char* const kEvaluateDoc = R"(evaluate(disparity: numpy.ndarray, ground_truth: numpy.ndarray, scale: float, mask: numpy.ndarray | None = None, threshold: float = 1.0) -> Evaluation

Compares a disparity map with its ground truth: the figures of the programs'
line "bad pixels: P% (B of E), mean error: M, rms: R".

scale divides the ground truth's values; default_ground_truth_scale() gives
the conventional one of a file.)";

const char* const kErrorPictureDoc = R"(error_picture(disparity: numpy.ndarray, disparities: int, ground_truth: numpy.ndarray, scale: float, mask: numpy.ndarray | None = None, threshold: float = 1.0) -> numpy.ndarray

Where the map is wrong, as a uint8 H x W x 3 BGR picture (ready for
cv2.imwrite): the grey depth image (disparity x floor(256 / disparities), as
Result.depth shows it) in full brightness where a pixel is evaluated and
good, pure red (0, 0, 255) where it is evaluated and bad, and dimmed to 35 %
where it is not evaluated (unknown ground truth or outside the mask).

disparities is the label count of the run (2 to 256); the other arguments
are those of evaluate().)";

const char* const kColorizeDoc = R"(colorize_disparity(disparity: numpy.ndarray, disparities: int) -> numpy.ndarray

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

const char* const kSavingDoc = R"(disparity_for_saving(disparity: numpy.ndarray, extension: str) -> numpy.ndarray

The disparity map (int32 or float32) as an array that cv2.imwrite stores
without loss in the format the extension names (any case):
  ".png"  uint16, value = round(d x 256), the KITTI convention. Every label
          0 to 255 is exact, and a float32 map keeps 1/256 pixel. Readers
          that follow KITTI take 0 as "unknown": that includes disparity 0.
          Disparities below 0 or without a value store 0, above 255.996
          store 65535.
  ".pfm"  float32, the disparity in pixels (no disparity: infinity, the
          Middlebury convention).
Read back with cv2.IMREAD_UNCHANGED and divide by 256 (PNG) or 1 (PFM).

Raises ValueError for another extension, an empty map or another dtype.)";

const char* const kScaleDoc = R"(default_ground_truth_scale(ground_truth_or_depth: numpy.ndarray | numpy.dtype | int, disparities: int) -> float

The conventional scale of a ground truth (an array, its dtype or an OpenCV
depth such as cv2.CV_8U) for a map of the given label count (2 to 256):
  uint8    floor(256 / disparities), the depth image's own scale (16 for the
           16 disparities of Tsukuba; Middlebury's 8-bit files: Venus 8 at
           32 disparities, Teddy 4 at 64, Art 3 at 80);
  uint16   256 (the KITTI convention);
  float32  1 (PFM, the Middlebury convention).
Raises ValueError for another dtype or a label count out of range.)";

const char* const kDefaultCandidatesDoc = R"(default_candidates(disparities: int) -> list[int]

The hierarchical solver's default candidate counts n0 to n4 for N
disparities (2 to 256): [4, 7, 10, 13, 16] at N = 16, otherwise doubling from
4, min(4 x 2^l, N) at level l < 4 and N at level 4 ([4, 8, 16, 32, 64] at
N = 64). What solve() uses when candidates is empty. Raises ValueError for N out of range.)";

}  // namespace
}  // namespace kestrel::python

PYBIND11_MODULE(_kestrel, m) {
  using namespace kestrel;
  using namespace kestrel::python;
  m.doc() = kModuleDoc;

  py::class_<IterationRecord>(m, "IterationRecord",
                              "One GBP iteration, as the programs print it.")
      .def(py::init([](int level, int iteration, double energy, double seconds) {
             return IterationRecord{level, iteration, energy, seconds};
           }),
           py::arg("level"), py::arg("iteration"), py::arg("energy"), py::arg("seconds"))
      .def_readonly("level", &IterationRecord::level,
                    "Pyramid level, 0 = full resolution (always 0 for the canonical solver).")
      .def_readonly("iteration", &IterationRecord::iteration, "0, 1, ... within the level.")
      .def_readonly("energy", &IterationRecord::energy,
                    "E of the winner-take-all labelling after the iteration.")
      .def_readonly("seconds", &IterationRecord::seconds,
                    "Wall time in seconds: of the iteration's message passes (hierarchical), "
                    "of the whole iteration with its two energy reports (canonical).")
      .def("__repr__", &recordText)
      .def("__eq__",
           [](const IterationRecord& a, const IterationRecord& b) {
             return a.level == b.level && a.iteration == b.iteration && a.energy == b.energy &&
                    a.seconds == b.seconds;
           })
      .def(py::pickle(
          [](const IterationRecord& r) {
            return py::make_tuple(r.level, r.iteration, r.energy, r.seconds);
          },
          [](const py::tuple& t) {
            return IterationRecord{t[0].cast<int>(), t[1].cast<int>(), t[2].cast<double>(),
                                   t[3].cast<double>()};
          }));

  py::class_<PythonResult>(m, "Result", "What solve() returns.")
      .def_readonly("depth", &PythonResult::depth,
                    "The depth image: uint8 H x W, the label of each pixel x floor(256 / N) "
                    "for N disparities (0, 16, ..., 240 at N = 16). What the programs show and "
                    "save.")
      .def_readonly("disparity", &PythonResult::disparity,
                    "The disparity map: int32 H x W, the label of each pixel, 0 to N - 1 "
                    "(lossless; depth is disparity x floor(256 / N)).")
      .def_readonly("energy", &PythonResult::energy, "E of the returned labelling.")
      .def_readonly("trace", &PythonResult::trace,
                    "Every iteration of the run, in order: a list of IterationRecord.")
      .def_readonly("seconds", &PythonResult::seconds,
                    "Wall time of the solver in seconds (hierarchical: from after the Lab "
                    "conversion to the final labelling, as kestrel_stereo's \"total "
                    "duration\").")
      .def("__repr__",
           [](const PythonResult& r) {
             return "Result(" + std::to_string(r.depth.shape(0)) + " x " +
                    std::to_string(r.depth.shape(1)) + ", energy=" + numberText(r.energy) +
                    ", iterations=" + std::to_string(r.trace.size()) +
                    ", seconds=" + numberText(r.seconds) + ")";
           })
      .def(py::pickle(
          [](const PythonResult& r) {
            return py::make_tuple(r.depth, r.disparity, r.energy, r.trace, r.seconds);
          },
          [](const py::tuple& t) {
            PythonResult r;
            r.depth = t[0].cast<py::array>();
            r.disparity = t[1].cast<py::array>();
            r.energy = t[2].cast<double>();
            r.trace = t[3].cast<std::vector<IterationRecord>>();
            r.seconds = t[4].cast<double>();
            return r;
          }));

  py::class_<ProgressEvent>(m, "ProgressEvent", R"(One progress event of a run.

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
)")
      .def_readonly("kind", &ProgressEvent::kind)
      .def_readonly("counts", &ProgressEvent::counts)
      .def_readonly("level", &ProgressEvent::level)
      .def_readonly("iteration", &ProgressEvent::iteration)
      .def_readonly("pass_number", &ProgressEvent::passNumber)
      .def_readonly("rows", &ProgressEvent::rows)
      .def_readonly("cols", &ProgressEvent::cols)
      .def_readonly("energy", &ProgressEvent::energy)
      .def_readonly("seconds", &ProgressEvent::seconds)
      .def("__repr__", &eventText);

  {
    // The signatures are written out from the option table, so that help()
    // shows each keyword with its default rather than **kwargs.
    py::options signatures;
    signatures.disable_function_signatures();
    static const std::string solveDoc =
        "solve(left: numpy.ndarray, right: numpy.ndarray, *" + keywordSignature() +
        ", progress: Callable[[ProgressEvent], None] | None = None) -> Result" + kSolveBody +
        keywordDocumentation() + kSolveTail;
    m.def("solve", &solveArrays, solveDoc.c_str(), py::arg("left"), py::arg("right"));
    static const std::string estimateDoc = "estimate_bytes(rows: int, cols: int, *" +
                                           keywordSignature() + ") -> int" +
                                           kEstimateBody + keywordDocumentation();
    m.def("estimate_bytes", &estimateArrays, estimateDoc.c_str(), py::arg("rows"),
          py::arg("cols"));
  }

  py::class_<Evaluation>(m, "Evaluation", "The figures of a disparity map against its ground truth.")
      .def(py::init([](double badPixels, std::int64_t bad, std::int64_t evaluated,
                       std::int64_t invalid, double meanError, double rmsError) {
             return Evaluation{badPixels, bad, evaluated, invalid, meanError, rmsError};
           }),
           py::arg("bad_pixels"), py::arg("bad"), py::arg("evaluated"), py::arg("invalid"),
           py::arg("mean_error"), py::arg("rms_error"))
      .def_readonly("bad_pixels", &Evaluation::badPixels,
                    "Percentage of the evaluated pixels that are bad, 0 to 100: 100 x bad / "
                    "evaluated (0 when no pixel is evaluated).")
      .def_readonly("bad", &Evaluation::bad,
                    "Evaluated pixels that are bad: those whose disparity differs from the true "
                    "one by more than the threshold (a difference of exactly the threshold is "
                    "not bad), and those with no disparity.")
      .def_readonly("evaluated", &Evaluation::evaluated,
                    "Pixels evaluated: inside the mask (every pixel without one) and with a "
                    "known true disparity.")
      .def_readonly("invalid", &Evaluation::invalid,
                    "Evaluated pixels with no disparity (non-finite in a float32 map). They "
                    "count as bad whatever the threshold and are left out of the two errors. "
                    "Always 0 for an int32 map.")
      .def_readonly("mean_error", &Evaluation::meanError,
                    "Mean of |d - t| in pixels over the evaluated pixels that have a "
                    "disparity; 0 when there are none. Summed in double in row-major order.")
      .def_readonly("rms_error", &Evaluation::rmsError,
                    "Root mean square of |d - t| in pixels over the same pixels.")
      .def("__repr__", &evaluationText)
      .def("__eq__",
           [](const Evaluation& a, const Evaluation& b) {
             return a.badPixels == b.badPixels && a.bad == b.bad && a.evaluated == b.evaluated &&
                    a.invalid == b.invalid && a.meanError == b.meanError &&
                    a.rmsError == b.rmsError;
           })
      .def(py::pickle(
          [](const Evaluation& e) {
            return py::make_tuple(e.badPixels, e.bad, e.evaluated, e.invalid, e.meanError,
                                  e.rmsError);
          },
          [](const py::tuple& t) {
            return Evaluation{t[0].cast<double>(),       t[1].cast<std::int64_t>(),
                              t[2].cast<std::int64_t>(), t[3].cast<std::int64_t>(),
                              t[4].cast<double>(),       t[5].cast<double>()};
          }));

  {
    py::options signatures;
    signatures.disable_function_signatures();
    static const std::string evaluateDoc = std::string(kEvaluateDoc) + kAccuracyDoc;
    m.def("evaluate", &evaluateArrays, evaluateDoc.c_str(), py::arg("disparity"),
          py::arg("ground_truth"), py::arg("scale"), py::arg("mask") = py::none(),
          py::arg("threshold") = 1.0);
    static const std::string errorPictureDoc = std::string(kErrorPictureDoc) + kAccuracyDoc;
    m.def("error_picture", &errorPictureArrays, errorPictureDoc.c_str(), py::arg("disparity"),
          py::arg("disparities"), py::arg("ground_truth"), py::arg("scale"),
          py::arg("mask") = py::none(), py::arg("threshold") = 1.0);
    m.def("colorize_disparity", &colorizeArrays, kColorizeDoc, py::arg("disparity"),
          py::arg("disparities"));
    m.def("disparity_for_saving", &savingArrays, kSavingDoc, py::arg("disparity"),
          py::arg("extension"));
    m.def(
        "default_ground_truth_scale",
        [](py::handle truth, py::handle labelCount) {
          return kestrel::defaultGroundTruthScale(groundTruthDepth(truth),
                                                  intArgument("disparities", labelCount));
        },
        kScaleDoc, py::arg("ground_truth_or_depth"), py::arg("disparities"));
    m.def(
        "default_candidates",
        [](py::handle labelCount) {
          return kestrel::defaultCandidates(intArgument("disparities", labelCount));
        },
        kDefaultCandidatesDoc, py::arg("disparities"));
  }

  m.def(
      "_option_table",
      [] {
        const Options defaults;
        py::list table;
        for (const OptionEntry& entry : optionTable()) {
          table.append(py::make_tuple(entry.keyword, entry.typeName, entry.read(defaults),
                                      py::tuple(py::cast(entry.choices)), entry.doc));
        }
        return table;
      },
      "The solver options: (keyword, type name, default, choices, doc) each.");
}
