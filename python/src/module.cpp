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

#include "docstrings.h"
#include "image_arrays.h"
#include "option_table.h"
#include "progress_bridge.h"

namespace py = pybind11;

namespace kestrel::python {
namespace {

// What solve() returns to Python: the library's Result with numpy arrays.
struct PythonResult {
  // Both arrays come from arrayCopy and own their memory, so they stay valid after the library's
  // Result is gone.
  py::array depth;
  py::array disparity;
  double energy = 0;
  std::vector<IterationRecord> trace;
  double seconds = 0;
  // Stays None unless the library returned a non-empty sub-pixel map.
  py::object subpixel = py::none();  // float32 array, or None
};

// A double as repr() writes it: the shortest text that reads back exactly.
std::string numberText(double value) { return py::repr(py::float_(value)); }

// The __repr__ of IterationRecord; numberText gives energy and seconds in a form that reads back
// to the same double.
std::string recordText(const IterationRecord& record) {
  return "IterationRecord(level=" + std::to_string(record.level) +
         ", iteration=" + std::to_string(record.iteration) +
         ", energy=" + numberText(record.energy) + ", seconds=" + numberText(record.seconds) + ")";
}

// kind is always printed; every other field only when it is set, so an event of kind "k" with only
// level 2 prints as ProgressEvent(kind='k', level=2).
std::string eventText(const ProgressEvent& event) {
  std::string text = "ProgressEvent(kind='" + event.kind + "'";
  if (event.counts) text += ", counts=" + std::string(py::repr(py::cast(*event.counts)));
  // Pointers to the five optional integers let one loop print them in this fixed order.
  const std::pair<const char*, const std::optional<int>*> integers[] = {
      {"level", &event.level}, {"iteration", &event.iteration},
      {"pass_number", &event.passNumber}, {"rows", &event.rows}, {"cols", &event.cols}};
  for (const auto& [name, value] : integers) {
    // *value tests whether the optional is set; **value goes through the pointer and then the
    // optional.
    if (*value) text += std::string(", ") + name + "=" + std::to_string(**value);
  }
  if (event.energy) text += ", energy=" + numberText(*event.energy);
  if (event.seconds) text += ", seconds=" + numberText(*event.seconds);
  return text + ")";
}

// Runs the library with the GIL released; its exceptions become Python's
// (std::invalid_argument ValueError, kestrel::InsufficientMemory
// MemoryError: see the module's exception translator).
PythonResult solveArrays(py::handle leftObject, py::handle rightObject, py::kwargs keywords) {
  // progress is taken out of the keywords before optionsFromKeywords runs, because that function
  // refuses any keyword that is not in the option table.
  py::object progress = py::none();
  if (keywords.contains("progress")) {
    progress = keywords["progress"];
    PyDict_DelItemString(keywords.ptr(), "progress");
    // None is allowed; anything that cannot be called is refused here, before any image is read.
    if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
      throw py::type_error("progress must be None or callable, not " +
                           typeNameOf(progress));
    }
  }
  const Options options = optionsFromKeywords(keywords, "solve");
  // The memory check comes before colourImageView, so a pair too large for memory fails before a
  // strided view is copied for nothing.
  requireMemoryForRun(leftObject, rightObject, options);
  // Both storage arrays must outlive left and right, which may point into them; they stay in scope
  // until the function returns.
  py::array leftStorage, rightStorage;
  const cv::Mat left = colourImageView(leftObject, "left", leftStorage);
  const cv::Mat right = colourImageView(rightObject, "right", rightStorage);

  // The bridge is built while the GIL is held, since it keeps the Python callback object.
  ProgressBridge bridge(progress);
  Result result;
  bool pythonError = false;
  {
    // The GIL is released only for the solve itself; the closing brace takes it back before any
    // Python object is touched again.
    py::gil_scoped_release released;
    try {
      result = kestrel::solve(left, right, options, &bridge);
    } catch (const PythonErrorPending&) {
      pythonError = true;
    }
  }
  // raisePending runs only once the release block has closed and the GIL is held again.
  if (pythonError) bridge.raisePending();

  PythonResult converted;
  // arrayCopy makes arrays that own their data, independent of the cv::Mat buffers in result.
  converted.depth = arrayCopy(result.depth);
  converted.disparity = arrayCopy(result.disparity);
  converted.energy = result.energy;
  converted.trace = std::move(result.trace);
  converted.seconds = result.seconds;
  if (!result.subpixel.empty()) converted.subpixel = arrayCopy(result.subpixel);
  return converted;
}

// The library's accuracy and picture functions over numpy arrays: the types
// and sizes are the library's to check (ValueError with its message). The
// numbers and texts arrive as Python objects and are converted here, so that
// a wrong type names its parameter: pybind11's own message would print
// every argument, whole arrays among them.
Evaluation evaluateArrays(py::handle disparityObject, py::handle truthObject,
                          py::handle scaleObject, py::handle maskObject,
                          py::handle thresholdObject) {
  // Scalars are converted first, so a scale or threshold of the wrong type raises an error naming
  // it before any array is inspected.
  const double scale = realArgument("scale", scaleObject);
  const double threshold = realArgument("threshold", thresholdObject);
  py::array disparityStorage, truthStorage, maskStorage;
  const cv::Mat disparity = imageView(disparityObject, "disparity", disparityStorage);
  const cv::Mat truth = imageView(truthObject, "ground_truth", truthStorage);
  // None gives an empty image, which is what the library receives as "no mask".
  const cv::Mat mask = optionalImageView(maskObject, "mask", maskStorage);
  // The release lasts until the return; Evaluation is plain C++ data, so nothing Python is touched
  // while the GIL is released.
  py::gil_scoped_release released;
  return kestrel::evaluate(disparity, truth, scale, mask, threshold);
}

py::array errorPictureArrays(py::handle disparityObject, py::handle labelCount,
                             py::handle truthObject, py::handle scaleObject,
                             py::handle maskObject, py::handle thresholdObject) {
  // The parameter is named "disparities", as the Python keyword is, so an error names what the
  // caller wrote.
  const int labels = intArgument("disparities", labelCount);
  const double scale = realArgument("scale", scaleObject);
  const double threshold = realArgument("threshold", thresholdObject);
  py::array disparityStorage, truthStorage, maskStorage;
  const cv::Mat disparity = imageView(disparityObject, "disparity", disparityStorage);
  const cv::Mat truth = imageView(truthObject, "ground_truth", truthStorage);
  const cv::Mat mask = optionalImageView(maskObject, "mask", maskStorage);
  // picture is declared outside the block so it survives the release; arrayCopy runs after it,
  // once the GIL is held again.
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

py::array savingArrays(py::handle disparityObject, py::handle extensionObject) {
  // The type is checked by hand so the TypeError names extension rather than printing every
  // argument.
  if (!py::isinstance<py::str>(extensionObject)) {
    throw py::type_error("extension must be a str, not " + typeNameOf(extensionObject));
  }
  const std::string extension = py::str(extensionObject);
  py::array storage;
  const cv::Mat disparity = imageView(disparityObject, "disparity", storage);
  return arrayCopy(kestrel::disparityForSaving(disparity, extension));
}

// The OpenCV depth a ground truth's values have: from an array's dtype, a
// dtype (numpy.uint16, "float32") or an OpenCV depth (cv2.CV_8U).
int groundTruthDepth(py::handle object) {
  const py::module_ numpy = py::module_::import("numpy");
  // bool is excluded because it is an int subclass; any other int is taken as an OpenCV depth and
  // passed through intArgument without checking that it is a known depth.
  if (PyLong_Check(object.ptr()) && !PyBool_Check(object.ptr())) {
    return intArgument("ground_truth_or_depth", object);
  }
  py::dtype dtype;
  // An array gives its own dtype; anything else goes through numpy's dtype constructor, which
  // accepts numpy.uint16 or "float32".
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
  // Matching is by dtype name, so a byte-swapped uint16 dtype is also accepted, while "float64"
  // ends in the ValueError below.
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

// rows and cols go through intArgument, so each must be an int that fits in a C int, or the error
// names it.
std::uint64_t estimateArrays(py::handle rowsObject, py::handle colsObject, py::kwargs keywords) {
  const Options options = optionsFromKeywords(keywords, "estimate_bytes");
  return kestrel::estimateBytes(intArgument("rows", rowsObject), intArgument("cols", colsObject),
                                options);
}

}  // namespace
}  // namespace kestrel::python

// Module init: exception translation, the result and record types, and the functions whose docs
// are built from the option table.
PYBIND11_MODULE(_kestrel, m) {
  using namespace kestrel;
  using namespace kestrel::python;
  m.doc() = kModuleDoc;
  m.attr("__version__") = kestrel::version();
  // A pair too large for the memory available is Python's MemoryError, with
  // the library's message; std::invalid_argument is ValueError (pybind11's
  // own mapping).
  py::register_exception_translator([](std::exception_ptr thrown) {
    // The exception is rethrown so its type can be tested; anything other than InsufficientMemory
    // escapes this lambda and pybind11 tries its other translators.
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const InsufficientMemory& e) {
      PyErr_SetString(PyExc_MemoryError, e.what());
    }
  });

  py::class_<IterationRecord>(m, "IterationRecord",
                              "One GBP iteration, as the programs print it.")
      .def(py::init([](int level, int iteration, double energy, double seconds) {
             // The constructor takes the four fields in declaration order, the same order the
             // pickle tuple uses.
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
             // Exact comparison, doubles included: two records are equal only when every field
             // matches bit for bit in value.
             return a.level == b.level && a.iteration == b.iteration && a.energy == b.energy &&
                    a.seconds == b.seconds;
           })
      .def(py::pickle(
          [](const IterationRecord& r) {
            return py::make_tuple(r.level, r.iteration, r.energy, r.seconds);
          },
          [](const py::tuple& t) {
            // Reads the tuple in the order written above: level, iteration, energy, seconds.
            return IterationRecord{t[0].cast<int>(), t[1].cast<int>(), t[2].cast<double>(),
                                   t[3].cast<double>()};
          }));

  py::class_<PythonResult>(m, "Result", "What solve() returns.")
      .def_readonly("depth", &PythonResult::depth,
                    "The depth image: uint8 H x W, the label of each pixel x floor(256 / N) "
                    "for N disparities (0, 16, ..., 240 at N = 16). What the programs show and "
                    "save. With occlusions, the labels after the left-right check: the filled "
                    "ones, and 0 where a pixel has no disparity.")
      .def_readonly("disparity", &PythonResult::disparity,
                    "The disparity map: int32 H x W, the label of each pixel, 0 to N - 1 "
                    "(lossless; depth is disparity x floor(256 / N)): the labelling whose "
                    "energy is reported, before the sub-pixel step and the left-right check.")
      .def_readonly("energy", &PythonResult::energy, "E of the returned labelling.")
      .def_readonly("trace", &PythonResult::trace,
                    "Every iteration of the run, in order: a list of IterationRecord.")
      .def_readonly("seconds", &PythonResult::seconds,
                    "Wall time of the solver in seconds (hierarchical: from after the Lab "
                    "conversion to the final labelling, as kestrel_stereo's \"total "
                    "duration\"; with occlusions, both views and the check).")
      .def_readonly("subpixel", &PythonResult::subpixel,
                    "With subpixel or occlusions (else None): the disparity map after those "
                    "steps, float32 H x W, in pixels: the labels refined to sub-pixel "
                    "disparities (the labels themselves without subpixel), NaN where a pixel "
                    "has no disparity (marked by the left-right check and not filled). The map "
                    "the programs and the batch evaluate and save.")
      .def("__repr__",
           [](const PythonResult& r) {
             // Shows the depth array's shape as rows x cols, plus the number of trace entries,
             // instead of the arrays themselves.
             return "Result(" + std::to_string(r.depth.shape(0)) + " x " +
                    std::to_string(r.depth.shape(1)) + ", energy=" + numberText(r.energy) +
                    ", iterations=" + std::to_string(r.trace.size()) +
                    ", seconds=" + numberText(r.seconds) + ")";
           })
      .def(py::pickle(
          [](const PythonResult& r) {
            // Six fields in order; subpixel goes in as None or as its array.
            return py::make_tuple(r.depth, r.disparity, r.energy, r.trace, r.seconds,
                                  r.subpixel);
          },
          [](const py::tuple& t) {
            PythonResult r;
            r.depth = t[0].cast<py::array>();
            r.disparity = t[1].cast<py::array>();
            r.energy = t[2].cast<double>();
            r.trace = t[3].cast<std::vector<IterationRecord>>();
            r.seconds = t[4].cast<double>();
            // A five-element tuple still unpickles, with subpixel left as None.
            if (t.size() > 5) r.subpixel = t[5];
            return r;
          }));

  // Every field is read-only from Python and has no docstring of its own; the class docstring
  // covers them.
  py::class_<ProgressEvent>(m, "ProgressEvent", kProgressEventDoc)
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
    // With pybind11's generated signatures turned off, help() starts with the signature written by
    // hand below; py::options restores the previous setting when this block ends.
    signatures.disable_function_signatures();
    // Static, so the string behind c_str() is built once and lasts for the whole process.
    static const std::string solveDoc =
        "solve(left: numpy.ndarray, right: numpy.ndarray, *" + keywordSignature() +
        ", progress: Callable[[ProgressEvent], None] | None = None) -> Result" + kSolveBody +
        keywordDocumentation() + kSolveTail;
    // Only left and right are named; every option and progress reach solveArrays through **kwargs.
    m.def("solve", &solveArrays, solveDoc.c_str(), py::arg("left"), py::arg("right"));
    static const std::string estimateDoc = "estimate_bytes(rows: int, cols: int, *" +
                                           keywordSignature() + ") -> int" +
                                           kEstimateBody + keywordDocumentation();
    m.def("estimate_bytes", &estimateArrays, estimateDoc.c_str(), py::arg("rows"),
          py::arg("cols"));
    static const std::string checkDoc =
        "check_options(*" + keywordSignature() + ") -> None" + kCheckOptionsBody;
    m.def(
        "check_options",
        [](py::kwargs keywords) {
          kestrel::checkOptions(optionsFromKeywords(keywords, "check_options"));
        },
        checkDoc.c_str());
  }
  // interruptSolves is bound as it is, with no conversion here.
  m.def("interrupt", &interruptSolves, kInterruptDoc);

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
             // Exact comparison of every field, the three doubles included.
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
            // Same order as the tuple written by the pickling function above.
            return Evaluation{t[0].cast<double>(),       t[1].cast<std::int64_t>(),
                              t[2].cast<std::int64_t>(), t[3].cast<std::int64_t>(),
                              t[4].cast<double>(),       t[5].cast<double>()};
          }));

  {
    py::options signatures;
    signatures.disable_function_signatures();
    static const std::string evaluateDoc = std::string(kEvaluateDoc) + kAccuracyDoc;
    // threshold defaults to the float 1.0 and mask to None; both reach evaluateArrays as handles
    // and are converted there.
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
          // The ground truth is reduced to an OpenCV depth before the library is called; the label
          // count is checked as an int named disparities.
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
        // Defaults are read from a default-constructed Options, as keywordSignature reads them.
        const Options defaults;
        py::list table;
        for (const OptionEntry& entry : keywordTable()) {
          // One five-element tuple per option; choices becomes a tuple, so a row with no choices
          // gives ().
          table.append(py::make_tuple(entry.keyword, entry.typeName, entry.read(defaults),
                                      py::tuple(py::cast(entry.choices)), entry.doc));
        }
        return table;
      },
      "The solver options: (keyword, type name, default, choices, doc) each.");
  m.def(
      "_resolved_options",
      [](py::kwargs keywords) {
        // Presets apply first, so the dict shows what a preset leaves in place after the explicit
        // keywords override it.
        const Options options = optionsFromKeywords(keywords, "_resolved_options");
        py::dict values;
        // Every option in the table is listed, including those the caller did not give.
        for (const OptionEntry& entry : keywordTable()) values[entry.keyword.c_str()] = entry.read(options);
        return values;
      },
      "The value of every solver option once these keywords are applied (a preset's first), "
      "as a dict keyword -> value.");
}
