// The compiled part of the Python package `kestrel`: solve() and
// estimate_bytes() over the library API (include/kestrel/stereo.h), the
// result, iteration and progress types, and the option table the batch
// runner builds its command line from.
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

std::uint64_t estimateArrays(py::handle rowsObject, py::handle colsObject, py::kwargs keywords) {
  const Options options = optionsFromKeywords(keywords, "estimate_bytes");
  return kestrel::estimateBytes(intArgument("rows", rowsObject), intArgument("cols", colsObject),
                                options);
}

const char* const kModuleDoc = R"(Kestrel stereo: dense disparity maps of rectified stereo pairs.

Both solvers minimise one Markov random field energy over the labelling L
of the left image:

  E(L) = sum over pixels p of cost(p, L(p))
       + sum over 4-neighbour pairs {p, q} of min(|L(p) - L(q)|, 10)

where label d pairs left pixel (r, c) with right pixel (r, c - d), and cost
is a truncated colour (hierarchical) or intensity (canonical) difference
between 0 and 26.1. They minimise it by generalized belief propagation (GBP)
on the region graph of 2x2 pixel clusters.

  import cv2, kestrel

  left, right = cv2.imread("imL.png"), cv2.imread("imR.png")
  result = kestrel.solve(left, right)
  cv2.imwrite("depth.png", result.depth)

Results are deterministic to the last bit: the same pair and options give the
same depth image, disparity map and energies on every run, for every thread
count and on both paths of a solver, and the same bits as the programs
kestrel_stereo (solver="hierarchical") and gbp_stereo (solver="canonical").

Data sets: python3 -m kestrel.batch (see kestrel.batch).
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

Returns a Result: depth (uint8 H x W, 16 x the label), disparity (int32
H x W, the label, 0 to 15), energy, trace (one IterationRecord per
iteration) and seconds.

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
                    "The depth image: uint8 H x W, 16 x the label of each pixel (0, 16, ..., "
                    "240). What the programs show and save.")
      .def_readonly("disparity", &PythonResult::disparity,
                    "The disparity map: int32 H x W, the label of each pixel, 0 to 15 "
                    "(lossless; depth is 16 x disparity).")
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
                      selection keeps at levels 0, 1, ... ([4, 7, 10, 13, 16])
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
