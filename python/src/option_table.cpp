/*
 * Turns the library's option table into keyword entries for Python and uses them to parse keyword
 * arguments and to write the signatures and help text. keywordTable builds one OptionEntry per
 * library row, once; each entry's assign and read closures convert through fromPython and toPython
 * and call the row's own set and get. optionsFromKeywords matches every keyword against that table
 * and applies the entries marked appliedFirst before all the others. intArgument, realArgument and
 * typeNameOf produce the TypeError and ValueError messages that name the offending parameter, for
 * this file and for the module's functions.
 */
#include "option_table.h"

#include <pybind11/stl.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace py = pybind11;

namespace kestrel::python {
namespace {

// The Python type of each kind of option, as the signatures name it.
const char* pythonTypeOf(OptionKind kind) {
  // The fallback after the switch covers a value outside the listed kinds, so the signature still
  // names a type.
  switch (kind) {
    case OptionKind::Switch:
      return "bool";
    case OptionKind::Integer:
      return "int";
    case OptionKind::Real:
      return "float";
    case OptionKind::Choice:
      return "str";
    case OptionKind::Counts:
      return "Sequence[int]";
  }
  return "object";
}

// A Python value as the value of an option of this kind.
OptionValue fromPython(const OptionInfo& row, py::handle value) {
  const std::string& keyword = row.name;
  switch (row.kind) {
    case OptionKind::Switch:
      if (!PyBool_Check(value.ptr())) {
        throw py::type_error(keyword + " must be a bool, not " + typeNameOf(value));
      }
      // PyBool_Check has already passed, so comparing with the Py_True singleton gives the value.
      return value.ptr() == Py_True;
    case OptionKind::Integer:
      return intArgument(keyword, value);
    case OptionKind::Real:
      return realArgument(keyword, value);
    case OptionKind::Choice:
      if (!py::isinstance<py::str>(value)) {
        throw py::type_error(keyword + " must be a str, not " + typeNameOf(value));
      }
      return std::string(py::str(value));
    case OptionKind::Counts: {
      // A sequence of ints: a list, a tuple, a 1-D numpy array.
      if (!PySequence_Check(value.ptr()) || PyUnicode_Check(value.ptr()) ||
          PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr())) {
        throw py::type_error(keyword + " must be a sequence of ints, not " + typeNameOf(value));
      }
      const py::sequence items = py::reinterpret_borrow<py::sequence>(value);
      std::vector<int> numbers;
      for (std::size_t i = 0; i < items.size(); ++i) {
        // Each element is checked on its own under a name such as keyword[2], so an error points
        // at the element that failed.
        numbers.push_back(intArgument(keyword + "[" + std::to_string(i) + "]", items[i]));
      }
      return numbers;
    }
  }
  throw py::type_error(keyword + ": unknown kind of option");
}

// An option's value as a Python object; counts as a tuple, so that the
// default, the empty tuple, is immutable.
py::object toPython(const OptionValue& value) {
  // The variant's alternatives are tested one by one; whatever is left must be the vector of
  // counts, and std::get would throw if it were not.
  if (const bool* b = std::get_if<bool>(&value)) return py::bool_(*b);
  if (const int* i = std::get_if<int>(&value)) return py::int_(*i);
  if (const double* d = std::get_if<double>(&value)) return py::float_(*d);
  if (const std::string* s = std::get_if<std::string>(&value)) return py::str(*s);
  return py::tuple(py::cast(std::get<std::vector<int>>(value)));
}

OptionEntry entryOf(const OptionInfo& row) {
  OptionEntry entry;
  entry.keyword = row.name;
  entry.typeName = pythonTypeOf(row.kind);
  entry.choices = row.choices;
  entry.doc = row.description;
  entry.appliedFirst = row.appliedFirst;
  // A std::invalid_argument from the row's setter, such as a value outside its range or choices,
  // becomes Python's ValueError with the library's message.
  entry.assign = [&row](Options& options, py::handle value) {
    try {
      row.set(options, fromPython(row, value));
    } catch (const std::invalid_argument& e) {
      throw py::value_error(e.what());
    }
  };
  entry.read = [&row](const Options& options) { return toPython(row.get(options)); };
  return entry;
}

}  // namespace

std::string typeNameOf(py::handle value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

int intArgument(const std::string& name, py::handle value) {
  // bool is refused even though it has __index__; PyIndex_Check accepts int and anything else with
  // __index__, numpy integers among them.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(name + " must be an int, not " + typeNameOf(value));
  }
  // PyNumber_Index returns a new reference or null, hence reinterpret_steal and the null check
  // below.
  const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!number) {
    // numpy arrays of more than one element have __index__, which refuses.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    throw py::type_error(name + " must be an int, not " + typeNameOf(value));
  }
  int overflow = 0;
  const long long parsed = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  // Worked example: 2**31 parses to 2147483648, which is above INT_MAX, so ValueError; 2**70 does
  // not fit a long long and sets overflow instead.
  if (overflow != 0 || parsed < INT_MIN || parsed > INT_MAX) {
    throw py::value_error(name + " is out of range: " + std::string(py::repr(number)));
  }
  return static_cast<int>(parsed);
}

double realArgument(const std::string& name, py::handle value) {
  // numbers.Real is looked up once; the handle is released from its owner, so it holds a reference
  // for the life of the process.
  static const py::handle real = py::object(py::module_::import("numbers").attr("Real")).release();
  if (PyBool_Check(value.ptr()) || !py::isinstance(value, real)) {
    throw py::type_error(name + " must be a float, not " + typeNameOf(value));
  }
  // -1.0 is also a legitimate result, so only an error that is actually set counts as a failure;
  // an int such as 10**400 overflows here.
  const double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();  // an int too large for a double
    throw py::value_error(name + " is too large for a float");
  }
  return number;
}

const std::vector<OptionEntry>& keywordTable() {
  // Built on the first call and reused afterwards, in the library table's order, which sets the
  // order of the signatures and the help text.
  static const std::vector<OptionEntry> table = [] {
    std::vector<OptionEntry> entries;
    for (const OptionInfo& row : kestrel::optionTable()) entries.push_back(entryOf(row));
    return entries;
  }();
  return table;
}

Options optionsFromKeywords(const py::dict& keywords, const char* function) {
  std::vector<std::pair<const OptionEntry*, py::handle>> given;
  for (const auto& [key, value] : keywords) {
    const std::string keyword = py::str(key);
    const OptionEntry* found = nullptr;
    for (const OptionEntry& entry : keywordTable()) {
      // The scan does not stop at a match, so if two entries shared a keyword the later one would
      // win.
      if (entry.keyword == keyword) found = &entry;
    }
    if (found == nullptr) {
      throw py::type_error(std::string(function) + "() got an unexpected keyword argument '" +
                           keyword + "'");
    }
    given.emplace_back(found, value);
  }
  Options options;
  // Two passes: entries marked appliedFirst, then the rest, whatever order the caller wrote them
  // in; a preset therefore never overrides an option given alongside it.
  for (const bool presets : {true, false}) {
    for (const auto& [entry, value] : given) {
      if (entry->appliedFirst == presets) entry->assign(options, value);
    }
  }
  return options;
}

std::string keywordSignature() {
  // Defaults come from a default-constructed Options; each entry adds ", keyword: type =
  // repr(default)", for example "= ()" for empty counts.
  const Options defaults;
  std::string text;
  for (const OptionEntry& entry : keywordTable()) {
    text += ", " + entry.keyword + ": " + entry.typeName + " = " +
            std::string(py::repr(entry.read(defaults)));
  }
  return text;
}

std::string keywordDocumentation() {
  constexpr std::size_t kWidth = 76;
  std::string text;
  for (const OptionEntry& entry : keywordTable()) {
    // "    keyword: words words ..." wrapped, later lines indented further.
    std::string line = "    " + entry.keyword + ":";
    std::size_t start = 0;
    while (start < entry.doc.size()) {
      std::size_t end = entry.doc.find(' ', start);
      if (end == std::string::npos) end = entry.doc.size();
      const std::string word = entry.doc.substr(start, end - start);
      // A word that would push the line past 76 characters starts a new line indented by eight
      // spaces; a single word longer than that still goes on a line of its own.
      if (line.size() + 1 + word.size() > kWidth) {
        text += line + "\n";
        line = "        " + word;
      } else {
        line += " " + word;
      }
      // Skips the space; after the last word start passes the end of the doc and the loop stops.
      start = end + 1;
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace kestrel::python
