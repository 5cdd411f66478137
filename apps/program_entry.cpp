#include "apps/program_entry.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "apps/accuracy_report.h"
#include "apps/atomic_save.h"
#include "apps/codec_temporary_folder.h"
#include "apps/command_line.h"
#include "apps/display.h"
#include "apps/image_loading.h"
#include "apps/output_target.h"
#include "apps/temporary_file.h"

namespace kestrel::app {
namespace {

constexpr const char* kWindowName = "depth";

// Reasons from OpenCV span several lines; a message is one.
std::string oneLine(std::string text) {
  for (char& c : text) c = c == '\n' ? ' ' : c;
  return text;
}

}  // namespace

int runStereoProgram(const StereoProgram& program, int argc, const char* const* argv) {
  if (argc == 3 && std::strcmp(argv[1], kWindowProcessArgument) == 0) {
    return runWindowProcess(argv[2]);
  }
  // Standard output closing early (`| head`, a pager quit) must not lose the
  // result: writes to it then fail quietly and the run goes on.
  std::signal(SIGPIPE, SIG_IGN);
  removeTemporaryFileOnTermination();

  ProgramOptions options;
  options.run.solver = program.solver;
  std::string error;
  if (!parseCommandLine(argc, argv, options, error)) {
    std::cerr << program.name << ": " << error << "\n" << usage(program.name, program.solver);
    return 2;
  }
  if (options.help) {
    std::cout << usage(program.name, program.solver);
    return 0;
  }
  if (options.version) {
    std::cout << program.name << " " << kestrel::version() << "\n";
    return 0;
  }
  // No output may replace an input, nor another output.
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--output", &options.outputPath},
      {"--disparity-output", &options.accuracy.disparityOutputPath},
      {"--color-output", &options.accuracy.colorOutputPath},
      {"--error-output", &options.accuracy.errorOutputPath}};
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
      const auto& [first, firstPath] = outputs[i];
      const auto& [second, secondPath] = outputs[j];
      if (firstPath->empty() || secondPath->empty()) continue;
      if (sameOutputFile(*firstPath, *secondPath)) {
        std::cerr << program.name << ": " << first << " " << *firstPath << " and " << second
                  << " " << *secondPath
                  << " name the same file; each output needs a file of its own\n";
        return 2;
      }
    }
  }
  for (const auto& [which, input] :
       {std::pair<const char*, const std::string&>{"left image", options.leftPath},
        {"right image", options.rightPath},
        {"ground truth", options.accuracy.groundTruthPath},
        {"mask", options.accuracy.maskPath}}) {
    for (const auto& [name, output] : outputs) {
      if (input.empty() || output->empty() || input == kStandardInputPath) continue;
      if (sameFile(*output, input)) {
        std::cerr << program.name << ": the output " << *output << " is the " << which << " "
                  << input << "; it would be overwritten\n";
        return 2;
      }
    }
  }

  std::cout << program.banner << std::endl;

  // From here on the program decodes and encodes images: OpenCV's temporary
  // files go to a folder of the program's own, removed when it ends.
  useOwnCodecTemporaryFolder();

  // A run's threads are the solver's (--threads): OpenCV's few image
  // operations inside it (the colour conversion) run on the calling thread
  // rather than on a thread pool of their own, which would start threads that
  // --threads does not count and fail on its own terms where threads are scarce.
  cv::setNumThreads(1);

  // The program reports unreadable inputs itself, naming each one; OpenCV's
  // own warnings would only repeat it.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
  cv::Mat left, right;
  std::string unreadable;
  for (const auto& [path, image] : {std::pair<const std::string&, cv::Mat&>{options.leftPath, left},
                                    {options.rightPath, right}}) {
    LoadedImage loaded = loadImage(path, options.run);
    if (loaded.status == LoadedImage::Status::TooLarge) {
      std::cout << std::flush;
      std::cerr << program.name << ": " << path << " is too large: " << loaded.problem << "\n";
      return 1;
    }
    if (loaded.status == LoadedImage::Status::Unreadable) {
      unreadable += std::string(program.name) + ": cannot read " + path +
                    (loaded.problem.empty() ? "" : ": " + loaded.problem) + "\n";
    }
    image = loaded.image;
  }
  if (!unreadable.empty()) {
    std::cout << "fail to load images!\n" << std::flush;
    std::cerr << unreadable;
    return 1;
  }
  const int labelCount = options.run.disparities;
  GroundTruth truth;
  if (!loadGroundTruth(options.accuracy, left.size(), labelCount, truth, error)) {
    std::cerr << program.name << ": " << error << "\n";
    return 1;
  }

  // Every check of the outputs before the solver starts: a run that cannot
  // be saved stops now, not after minutes of work.
  OutputTarget target;
  AccuracyTargets accuracyTargets;
  std::string warning;
  if (!checkOutputFormat(options.outputPath, left.size(), error, warning) ||
      !prepareOutputTarget(options.outputPath, target, error) ||
      !prepareAccuracyOutputs(options.accuracy, left.size(), options.run.disparities,
                              accuracyTargets, error)) {
    std::cout << std::flush;
    std::cerr << program.name << ": " << error << "\n";
    return 1;
  }
  if (!warning.empty()) std::cerr << program.name << ": " << warning << "\n";

  // The library checks the pair (sizes, memory) before it solves and says
  // what is wrong in one line.
  const auto start = std::chrono::steady_clock::now();
  Result result;
  std::string failure;
  try {
    result = program.solve(left, right, options.run, &program.console);
  } catch (const std::invalid_argument& e) {
    failure = e.what();
  } catch (const InsufficientMemory& e) {
    failure = e.what();
  } catch (const std::bad_alloc&) {
    failure = "out of memory while solving";
  } catch (const std::system_error& e) {
    failure = "the solver failed: " + oneLine(e.what());
  } catch (const std::runtime_error& e) {
    // The library's own failures name their cause ("cannot start 4 solver
    // threads: Resource temporarily unavailable").
    failure = oneLine(e.what());
  } catch (const std::exception& e) {
    failure = "the solver failed: " + oneLine(e.what());
  }
  if (!failure.empty()) {
    std::cout << std::flush;
    std::cerr << program.name << ": " << failure << "\n";
    return 1;
  }
  left.release();
  right.release();
  const cv::Mat& depth = result.depth;
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  std::cout << "duration: " << seconds.count() << "s\n" << std::flush;
  if (!reportAccuracy(options.accuracy, result, truth, program.name, std::cout, std::cerr,
                      error)) {
    std::cerr << program.name << ": " << error << "\n";
    return 1;
  }

  if (options.showWindow) {
    if (!displayAvailable()) {
      std::cerr << program.name << ": no display available; not showing the result\n";
    } else if (!showUntilKeyPressed(kWindowName, depth, failure)) {
      std::cerr << program.name << ": cannot show the result in a window (" << oneLine(failure)
                << "); saving it without\n";
    }
  }

  // Every output is encoded before any is written: an encoder that fails
  // leaves no output behind.
  std::vector<EncodedImage> encoded(1);
  bool saved = encodeImage(depth, target, encoded.front(), error) &&
               encodeAccuracyOutputs(options.accuracy, accuracyTargets, result, labelCount, truth,
                                     encoded, error);
  for (std::size_t i = 0; saved && i < encoded.size(); ++i) {
    saved = writeAtomically(encoded[i], error);
  }
  if (!saved) {
    std::cerr << program.name << ": " << error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kestrel::app
