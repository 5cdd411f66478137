// Arguments of the command line: numbers, whose whole text but blanks
// around it must be the number, and how a message quotes an argument.
#pragma once

#include <string>

namespace kestrel::app {

// A whole decimal number in [low, high].
bool parseWholeNumber(const std::string& text, int low, int high, int& value);

// A finite decimal number ("2", "0.5", "1e-3"; not "inf", "nan" or "2x").
bool parseFiniteNumber(const std::string& text, double& value);

// The argument as messages quote it: 'text'.
std::string quoted(const std::string& text);

}  // namespace kestrel::app
