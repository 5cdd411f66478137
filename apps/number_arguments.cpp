#include "apps/number_arguments.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace kestrel::app {

namespace {

// The text without the blanks around it: blanks before and after a number
// are both allowed, as the batch runner allows them (strtol and strtod
// alone skip only those before).
std::string withoutBlanks(const std::string& text) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  std::size_t first = 0, last = text.size();
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

}  // namespace

bool parseWholeNumber(const std::string& text, int low, int high, int& value) {
  const std::string number = withoutBlanks(text);
  if (number.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(number.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool parseFiniteNumber(const std::string& text, double& value) {
  const std::string number = withoutBlanks(text);
  if (number.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(number.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace kestrel::app
