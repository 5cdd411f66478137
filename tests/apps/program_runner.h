// Runs a built program the way a user would and collects what it did.
#pragma once

#include <string>
#include <vector>

namespace stereo::testing {

struct ProgramRun {
  int exitStatus = -1;  // exit status, or 128 + signal when it was killed
  std::string out;      // standard output
  std::string err;      // standard error
};

// Runs program with args in workingDirectory, standard input closed, with the
// extra environment assignments ("NAME=value"; "NAME=" removes NAME).
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workingDirectory,
                      const std::vector<std::string>& environment = {"DISPLAY="});

// A new empty temporary directory; removed by removeTree.
std::string makeTemporaryDirectory();
void removeTree(const std::string& path);

// Lines of a text, without their line ends.
std::vector<std::string> splitLines(const std::string& text);

}  // namespace stereo::testing
