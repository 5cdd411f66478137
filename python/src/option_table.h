// The solver options as Python keywords: one entry per row of the library's
// option table (kestrel/option_table.h), converted by the row's kind. A new
// row there becomes a keyword of kestrel.solve, kestrel.estimate_bytes, an
// entry of kestrel.OPTIONS and an option of the batch runner's command line
// without a line here.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include <kestrel/option_table.h>
#include <kestrel/stereo.h>

namespace kestrel::python {

struct OptionEntry {
  std::string keyword;               // the Python keyword, e.g. "threads"
  std::string typeName;              // its Python type: "int", "float", "bool", "str" or
                                     // "Sequence[int]"
  std::vector<std::string> choices;  // the accepted values of a "str" option
  std::string doc;                   // what it does (the row's description)
  bool appliedFirst = false;         // a preset: applied before the other keywords
  // Sets the field from a Python value: TypeError for a value of another
  // type, ValueError for one the field cannot hold (a name not among the
  // choices; ranges are the library's to check).
  std::function<void(Options&, pybind11::handle)> assign;
  // The field's value as a Python object.
  std::function<pybind11::object(const Options&)> read;
};

// The name of a value's Python type ("int", "list", ...), for messages.
std::string typeNameOf(pybind11::handle value);

// A Python int or anything with __index__ (numpy integers), but not a bool,
// as a C++ int: TypeError for another type, ValueError beyond int's range.
int intArgument(const std::string& name, pybind11::handle value);

// A real number (int, float, numpy floating) but not a bool, as a double:
// TypeError for another type, ValueError for an int beyond a double's range.
double realArgument(const std::string& name, pybind11::handle value);

// Every option, in the order of the library's table.
const std::vector<OptionEntry>& keywordTable();

// Options{} with the given keywords applied, a preset's before the others
// (which refine it). Keywords not in the table raise TypeError, as an
// unexpected keyword argument does in Python.
Options optionsFromKeywords(const pybind11::dict& keywords, const char* function);

// ", solver: str = 'hierarchical', threads: int = 0, ..." for a signature line.
std::string keywordSignature();

// One paragraph per option, indented, for a docstring.
std::string keywordDocumentation();

}  // namespace kestrel::python
