// Numbers given as command-line arguments: the whole text must be the number.
#pragma once

#include <string>

namespace kestrel::app {

// A whole decimal number in [low, high].
bool parseWholeNumber(const std::string& text, int low, int high, int& value);

// A finite decimal number ("2", "0.5", "1e-3"; not "inf", "nan" or "2x").
bool parseFiniteNumber(const std::string& text, double& value);

}  // namespace kestrel::app
