// Captures what the code under test writes to std::cout.
#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace stereo::testing {

class ConsoleCapture {
 public:
  // Swaps std::cout's buffer for the capture's own and keeps the old one, which the destructor
  // puts back; copies are deleted so that buffer is restored exactly once.
  ConsoleCapture() : previous_(std::cout.rdbuf(text_.rdbuf())) {}
  ~ConsoleCapture() { std::cout.rdbuf(previous_); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::string text() const { return text_.str(); }
  // Splits the captured text at newlines; a final newline adds no empty line.
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(text_.str());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

 private:
  std::ostringstream text_;
  std::streambuf* previous_;
};

}  // namespace stereo::testing
