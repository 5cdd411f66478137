#include "apps/program_entry.h"

#include <iostream>
#include <new>
#include <stdexcept>
#include <string>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include "apps/accuracy_report.h"
#include "apps/atomic_save.h"
#include "apps/command_line.h"
#include "apps/display.h"
#include "core/stopwatch.h"

namespace kestrel::app {
namespace {

constexpr const char* kWindowName = "depth";

// Loads an image as 8-bit three-channel colour, whatever the file holds
// (grey, 16-bit and alpha are converted by the loader's colour flag); an
// empty image when the file cannot be read or decoded.
cv::Mat loadColourImage(const std::string& path) {
  try {
    return cv::imread(path, cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    return cv::Mat();
  } catch (const std::bad_alloc&) {
    return cv::Mat();
  }
}

}  // namespace

int runStereoProgram(const StereoProgram& program, int argc, const char* const* argv) {
  ProgramOptions options;
  options.solver.solver = program.solver;
  std::string error;
  if (!parseCommandLine(argc, argv, options, error)) {
    std::cerr << program.name << ": " << error << "\n" << usage(program.name);
    return 2;
  }
  if (options.help) {
    std::cout << usage(program.name);
    return 0;
  }

  std::cout << program.banner << std::endl;

  // The program reports unreadable inputs itself, naming each one; OpenCV's
  // own warnings would only repeat it.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
  const cv::Mat left = loadColourImage(options.leftPath);
  const cv::Mat right = loadColourImage(options.rightPath);
  if (left.empty() || right.empty()) {
    std::cout << "fail to load images!\n" << std::flush;
    if (left.empty()) std::cerr << program.name << ": cannot read " << options.leftPath << "\n";
    if (right.empty()) std::cerr << program.name << ": cannot read " << options.rightPath << "\n";
    return 1;
  }
  const int labelCount = labelCountOf(options.solver);
  GroundTruth truth;
  if (!loadGroundTruth(options.accuracy, left.size(), labelCount, truth, error)) {
    std::cerr << program.name << ": " << error << "\n";
    return 1;
  }
  // The library checks the pair (sizes, memory) before it solves and says
  // what is wrong in one line.
  const detail::Stopwatch timer;
  Result result;
  try {
    result = program.solve(left, right, options.solver, &program.console);
  } catch (const std::invalid_argument& e) {
    std::cout << std::flush;
    std::cerr << program.name << ": " << e.what() << "\n";
    return 1;
  } catch (const std::length_error& e) {
    std::cout << std::flush;
    std::cerr << program.name << ": " << e.what() << "\n";
    return 1;
  } catch (const std::bad_alloc&) {
    std::cout << std::flush;
    std::cerr << program.name << ": out of memory while solving\n";
    return 1;
  } catch (const std::exception& e) {
    std::string reason = e.what();  // OpenCV's reasons span several lines
    for (char& c : reason) c = c == '\n' ? ' ' : c;
    std::cout << std::flush;
    std::cerr << program.name << ": the solver failed: " << reason << "\n";
    return 1;
  }
  const cv::Mat& depth = result.depth;
  std::cout << "duration: " << timer.seconds() << "s\n" << std::flush;
  if (!reportAccuracy(options.accuracy, result, truth, program.name, std::cout, std::cerr,
                      error)) {
    std::cerr << program.name << ": " << error << "\n";
    return 1;
  }

  bool windowShown = false;
  if (options.showWindow) {
    if (displayAvailable()) {
      showUntilKeyPressed(kWindowName, depth);
      windowShown = true;
    } else {
      std::cerr << program.name << ": no display available; not showing the result\n";
    }
  }

  const bool saved = saveImageAtomically(depth, options.outputPath, error);
  if (windowShown) closeWindows();
  if (!saved || !saveAccuracyOutputs(options.accuracy, result, labelCount, truth, error)) {
    std::cerr << program.name << ": " << error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kestrel::app
