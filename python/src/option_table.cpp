#include "option_table.h"

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/stl.h>

namespace py = pybind11;

namespace kestrel::python {
namespace {

// How a field's C++ type travels to and from Python.
template <typename T>
struct Codec;

template <>
struct Codec<int> {
  static constexpr const char* typeName = "int";
  static std::vector<std::string> choices() { return {}; }
  static int fromPython(const std::string& keyword, py::handle value) {
    return intArgument(keyword, value);
  }
  static py::object toPython(int value) { return py::int_(value); }
};

template <>
struct Codec<double> {
  static constexpr const char* typeName = "float";
  static std::vector<std::string> choices() { return {}; }
  static double fromPython(const std::string& keyword, py::handle value) {
    return realArgument(keyword, value);
  }
  static py::object toPython(double value) { return py::float_(value); }
};

// A sequence of ints (a list, a tuple, a 1-D numpy array); read back as a
// tuple, so that the default, the empty tuple, is immutable.
template <>
struct Codec<std::vector<int>> {
  static constexpr const char* typeName = "Sequence[int]";
  static std::vector<std::string> choices() { return {}; }
  static std::vector<int> fromPython(const std::string& keyword, py::handle value) {
    if (!PySequence_Check(value.ptr()) || PyUnicode_Check(value.ptr()) ||
        PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr())) {
      throw py::type_error(keyword + " must be a sequence of ints, not " + typeNameOf(value));
    }
    const py::sequence items = py::reinterpret_borrow<py::sequence>(value);
    std::vector<int> numbers;
    for (std::size_t i = 0; i < items.size(); ++i) {
      numbers.push_back(intArgument(keyword + "[" + std::to_string(i) + "]", items[i]));
    }
    return numbers;
  }
  static py::object toPython(const std::vector<int>& value) {
    return py::tuple(py::cast(value));
  }
};

template <>
struct Codec<bool> {
  static constexpr const char* typeName = "bool";
  static std::vector<std::string> choices() { return {}; }
  static bool fromPython(const std::string& keyword, py::handle value) {
    if (!PyBool_Check(value.ptr())) {
      throw py::type_error(keyword + " must be a bool, not " + typeNameOf(value));
    }
    return value.ptr() == Py_True;
  }
  static py::object toPython(bool value) { return py::bool_(value); }
};

template <>
struct Codec<Solver> {
  static constexpr const char* typeName = "str";
  static std::vector<std::string> choices() { return {"hierarchical", "canonical"}; }
  static Solver fromPython(const std::string& keyword, py::handle value) {
    if (!py::isinstance<py::str>(value)) {
      throw py::type_error(keyword + " must be a str, not " + typeNameOf(value));
    }
    const std::string name = py::str(value);
    if (name == "hierarchical") return Solver::Hierarchical;
    if (name == "canonical") return Solver::Canonical;
    throw py::value_error(keyword + " must be 'hierarchical' or 'canonical', not " +
                          std::string(py::repr(value)));
  }
  static py::object toPython(Solver value) {
    return py::str(value == Solver::Hierarchical ? "hierarchical" : "canonical");
  }
};

template <typename T>
OptionEntry field(const char* keyword, T Options::*member, const char* doc) {
  OptionEntry entry;
  entry.keyword = keyword;
  entry.typeName = Codec<T>::typeName;
  entry.choices = Codec<T>::choices();
  entry.doc = doc;
  const std::string name = keyword;
  entry.assign = [name, member](Options& options, py::handle value) {
    options.*member = Codec<T>::fromPython(name, value);
  };
  entry.read = [member](const Options& options) { return Codec<T>::toPython(options.*member); };
  return entry;
}

}  // namespace

std::string typeNameOf(py::handle value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

int intArgument(const std::string& name, py::handle value) {
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(name + " must be an int, not " + typeNameOf(value));
  }
  const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!number) throw py::error_already_set();
  int overflow = 0;
  const long long parsed = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (overflow != 0 || parsed < INT_MIN || parsed > INT_MAX) {
    throw py::value_error(name + " is out of range: " + std::string(py::repr(number)));
  }
  return static_cast<int>(parsed);
}

double realArgument(const std::string& name, py::handle value) {
  static const py::handle real = py::object(py::module_::import("numbers").attr("Real")).release();
  if (PyBool_Check(value.ptr()) || !py::isinstance(value, real)) {
    throw py::type_error(name + " must be a float, not " + typeNameOf(value));
  }
  const double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();  // an int too large for a double
    throw py::value_error(name + " is too large for a float");
  }
  return number;
}

const std::vector<OptionEntry>& optionTable() {
  // One line per field of kestrel::Options.
  static const std::vector<OptionEntry> table = {
      field("solver", &Options::solver,
            "'hierarchical' (Lab colour costs on smoothed images, a five-level pyramid solved "
            "from the coarsest level to full resolution, a shrinking set of candidate labels "
            "per pixel; the quicker one; the program kestrel_stereo) or 'canonical' (five iterations of "
            "exact GBP over all labels at full resolution on intensity costs; the program "
            "gbp_stereo)."),
      field("threads", &Options::threads,
            "Threads of the accelerated path: 0 means every core of the machine, otherwise 1 "
            "to 1024. The result does not depend on it. The reference path always runs on one "
            "thread."),
      field("reference", &Options::referencePath,
            "Run the reference path: the message kernels and loops written as the update rules "
            "read, one thread, no vector instructions. It gives exactly the bits of the "
            "accelerated path (the default) and exists to prove them; it is 10 to 70 times "
            "slower."),
      field("disparities", &Options::disparities,
            "N, the labels 0 to N - 1 (2 to 256): label d pairs left pixel (r, c) with right "
            "pixel (r, c - d); the leftmost N - 1 columns cost 0 for every label. The depth "
            "image shows label d as d x floor(256 / N)."),
      field("truncation", &Options::truncation,
            "T, where the smoothness term stops growing (1 to N - 1): two neighbours labelled "
            "x and y cost W x min(|x - y|, T)."),
      field("smoothness_weight", &Options::smoothnessWeight,
            "W, the weight of the smoothness term (above 0 and finite; used in single "
            "precision: the term is float(W) x float(min(|x - y|, T)))."),
      field("candidates", &Options::candidates,
            "Hierarchical only: the least number of candidate labels each selection keeps at "
            "levels 0 to 4, five counts n0 <= n1 <= ... <= n4 <= N with n0 >= 1. Empty means "
            "default_candidates(disparities): (4, 7, 10, 13, 16) at N = 16, (4, 8, 16, 32, N) "
            "otherwise, each at most N."),
  };
  return table;
}

Options optionsFromKeywords(const py::dict& keywords, const char* function) {
  Options options;
  for (const auto& [key, value] : keywords) {
    const std::string keyword = py::str(key);
    bool known = false;
    for (const OptionEntry& entry : optionTable()) {
      if (entry.keyword == keyword) {
        entry.assign(options, value);
        known = true;
        break;
      }
    }
    if (!known) {
      throw py::type_error(std::string(function) + "() got an unexpected keyword argument '" +
                           keyword + "'");
    }
  }
  return options;
}

std::string keywordSignature() {
  const Options defaults;
  std::string text;
  for (const OptionEntry& entry : optionTable()) {
    text += ", " + entry.keyword + ": " + entry.typeName + " = " +
            std::string(py::repr(entry.read(defaults)));
  }
  return text;
}

std::string keywordDocumentation() {
  constexpr std::size_t kWidth = 76;
  std::string text;
  for (const OptionEntry& entry : optionTable()) {
    // "    keyword: words words ..." wrapped, later lines indented further.
    std::string line = "    " + entry.keyword + ":";
    std::size_t start = 0;
    while (start < entry.doc.size()) {
      std::size_t end = entry.doc.find(' ', start);
      if (end == std::string::npos) end = entry.doc.size();
      const std::string word = entry.doc.substr(start, end - start);
      if (line.size() + 1 + word.size() > kWidth) {
        text += line + "\n";
        line = "        " + word;
      } else {
        line += " " + word;
      }
      start = end + 1;
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace kestrel::python
