/*
 * Drives one stereo run from the command line to a saved file. parseOptions fills ProgramOptions,
 * then runStereoProgram loads both images as 8-bit colour and checks that their sizes match. It
 * then compares the solver's memory estimate with availableMemoryBytes, times the solver,
 * optionally shows the result, and writes it with saveImageAtomically. The helpers share no state:
 * each reports failure through a bool and an error string, or through an empty result.
 * runStereoProgram turns each failure into one line on standard error and an exit status.
 */
#include "core/stereo_program.h"

#include <dlfcn.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>
#include <vector>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>

#include "core/stopwatch.h"

namespace stereo {
namespace {

constexpr const char* kDefaultLeftPath = "../marrow/test/stereo-pairs/tsukuba/imL.png";
constexpr const char* kDefaultRightPath = "../marrow/test/stereo-pairs/tsukuba/imR.png";
constexpr const char* kDefaultOutputPath = "tsukuba_res.bmp";
constexpr const char* kWindowName = "depth";

// parseOptions fills this starting from the defaults; settings goes unchanged to the solver, and
// help ends the run right after parsing.
struct ProgramOptions {
  std::string leftPath = kDefaultLeftPath;
  std::string rightPath = kDefaultRightPath;
  std::string outputPath = kDefaultOutputPath;
  bool showWindow = true;
  bool help = false;
  SolverSettings settings;
};

// Parses the command line; returns false (with a reason) on a bad one.
bool parseOptions(int argc, const char* const* argv, ProgramOptions& options, std::string& error) {
  // Arguments are read left to right, so a repeated option keeps its last value; i can also
  // advance inside takeValue when the value is the next argument.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasInlineValue = false;
    const std::size_t eq = arg.find('=');
    // Only long options split at the first '=': "--output=out.png" gives arg "--output" and value
    // "out.png", while "-h=x" stays whole and is rejected as unknown.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasInlineValue = true;
    }
    auto takeValue = [&](std::string& target) {
      if (hasInlineValue) {
        target = value;
      } else if (i + 1 < argc) {
        target = argv[++i];
      } else {
        error = "option " + arg + " needs a value";
        return false;
      }
      // This applies to both forms, so "--left=" and a following empty argument fail alike.
      if (target.empty()) {
        error = "option " + arg + " needs a non-empty value";
        return false;
      }
      return true;
    };
    // Flags reject an inline value, so "--no-window=1" is an error rather than being ignored.
    auto noValue = [&]() {
      if (!hasInlineValue) return true;
      error = "option " + arg + " takes no value";
      return false;
    };
    if (arg == "--left") {
      if (!takeValue(options.leftPath)) return false;
    } else if (arg == "--right") {
      if (!takeValue(options.rightPath)) return false;
    } else if (arg == "--output") {
      if (!takeValue(options.outputPath)) return false;
    } else if (arg == "--no-window") {
      if (!noValue()) return false;
      options.showWindow = false;
    } else if (arg == "--reference") {
      if (!noValue()) return false;
      options.settings.referencePath = true;
    } else if (arg == "--help" || arg == "-h") {
      if (!noValue()) return false;
      options.help = true;
    } else {
      error = "unknown argument " + arg;
      return false;
    }
  }
  return true;
}

// True when a window can be opened: an X display is set and answers. The GUI
// toolkit behind OpenCV ends the process when it cannot open one, so this is
// asked before any window call.
bool displayAvailable() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return false;
  // Loading libX11 at run time lets the program start where it is absent; then x11 is null and the
  // DISPLAY variable alone decides.
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (x11 == nullptr) return true;  // cannot ask; trust the variable
  using OpenDisplay = void* (*)(const char*);
  using CloseDisplay = int (*)(void*);
  auto openDisplay = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
  auto closeDisplay = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
  bool available = true;
  // If either symbol is missing, the probe is skipped and available stays true, as in the fallback
  // above.
  if (openDisplay != nullptr && closeDisplay != nullptr) {
    // XOpenDisplay with a null name connects to the display named by DISPLAY, so this tests the
    // same value read above.
    void* connection = openDisplay(nullptr);
    available = connection != nullptr;
    if (connection != nullptr) closeDisplay(connection);
  }
  dlclose(x11);
  return available;
}

std::string extensionOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: "run.1/depth" gives "" and "out/depth.png"
  // gives ".png"; the dot is kept because imencode takes the extension with it.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

// Encodes the image in the format the path's extension names and puts it in
// place atomically: written to a temporary file beside the target, then
// renamed over it. Returns false (with a reason) when that fails; no partial
// file is left behind.
bool saveImageAtomically(const cv::Mat& image, const std::string& path, std::string& error) {
  std::vector<uint8_t> encoded;
  try {
    // An extension imencode cannot map to an encoder surfaces as a cv::Exception, which the catch
    // below turns into the reason.
    if (!cv::imencode(extensionOf(path), image, encoded)) {
      error = "cannot encode the image for " + path;
      return false;
    }
  } catch (const cv::Exception&) {
    error = "no image format is known for the extension of " + path;
    return false;
  }
  // The temporary sits in the target's directory so the final rename stays within one file system,
  // where it replaces the target in one step; mkstemp rewrites the six X's in place, hence the
  // writable copy.
  std::string temporary = path + ".XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  temporary = name.data();
  std::size_t written = 0;
  // write may store fewer bytes than asked, so the loop resumes at the offset; a zero or failed
  // write stops it, leaving written short so that complete is false.
  while (written < encoded.size()) {
    const ssize_t n = write(fd, encoded.data() + written, encoded.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // fsync makes the bytes durable before the rename can expose them under the final name; errno is
  // saved here because umask, fchmod and close may overwrite it.
  const bool complete = written == encoded.size() && fsync(fd) == 0;
  const int savedErrno = errno;
  // mkstemp creates the file readable by its owner only; give it the usual
  // permissions of a new file.
  const mode_t mask = umask(0);
  // Reading the umask means setting it, so it is restored at once; with a mask of 022 the file
  // ends up as 0644.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  if (close(fd) != 0 || !complete) {
    std::remove(temporary.c_str());
    // When the data was complete, the failure came from close, whose errno is current; otherwise
    // the saved write or fsync errno is reported.
    error = "cannot write " + path + ": " + std::strerror(complete ? errno : savedErrno);
    return false;
  }
  // If the rename fails, the target keeps its old content, if any, and the temporary is removed.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

// Loads an image as 8-bit three-channel colour, whatever the file holds
// (grey, 16-bit and alpha are converted by the loader's colour flag); an
// empty image when the file cannot be read or decoded.
cv::Mat loadColourImage(const std::string& path) {
  try {
    // imread returns an empty Mat for a missing or undecodable file; the catches extend that to
    // decoder exceptions and allocation failure, so callers test only empty().
    return cv::imread(path, cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    return cv::Mat();
  } catch (const std::bad_alloc&) {
    return cv::Mat();
  }
}

// "1.5 GiB", "12.0 MiB".
std::string formatBytes(std::uint64_t bytes) {
  constexpr double kMiB = 1024.0 * 1024.0;
  constexpr double kGiB = 1024.0 * kMiB;
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(1);
  // The switch is at exactly 1 GiB: 1073741824 bytes prints "1.0 GiB", and one byte less prints
  // "1024.0 MiB" after rounding.
  if (static_cast<double>(bytes) >= kGiB) {
    text << static_cast<double>(bytes) / kGiB << " GiB";
  } else {
    text << static_cast<double>(bytes) / kMiB << " MiB";
  }
  return text.str();
}

// Bytes of memory the system can give this process now: MemAvailable of
// /proc/meminfo, or the physical memory when that cannot be read.
std::uint64_t availableMemoryBytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t kibibytes = 0;
    // A line reads like "MemAvailable:  8000000 kB": the key keeps its colon and the unit is left
    // unread, so 8000000 KiB gives 8192000000 bytes.
    if (fields >> key >> kibibytes && key == "MemAvailable:") return kibibytes * 1024;
  }
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && pageSize > 0) {
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
  }
  // No estimate can exceed UINT64_MAX, so the memory check in runStereoProgram always passes here.
  return UINT64_MAX;  // unknown: do not refuse
}

}  // namespace

std::string stereoProgramUsage(const char* name) {
  return std::string("Usage: ") + name +
         " [--left PATH] [--right PATH] [--output PATH] [--no-window] [--help]\n"
         "\n"
         "Computes the disparity map of a rectified stereo pair (16 disparities) and\n"
         "saves it as an 8-bit grey image, 16 grey levels per disparity step.\n"
         "\n"
         "  --left PATH    left (reference) image\n"
         "                 default: " +
         kDefaultLeftPath +
         "\n"
         "  --right PATH   right image\n"
         "                 default: " +
         kDefaultRightPath +
         "\n"
         "  --output PATH  where to save the depth image; the extension picks the format\n"
         "                 default: " +
         kDefaultOutputPath +
         "\n"
         "  --no-window    do not show the result; save it at once\n"
         "  --help         show this text\n"
         "\n"
         "Without --no-window the result is shown in a window until a key is pressed,\n"
         "then saved; without a display the window is skipped.\n";
}

// The steps run in a fixed order (parse, help, banner, load, size and memory checks, solve, show,
// save), and each refusal returns before the next step.
int runStereoProgram(const StereoProgram& program, int argc, const char* const* argv) {
  ProgramOptions options;
  std::string error;
  // Parsing finishes before help is honoured, so "--help --bogus" still fails with status 2.
  if (!parseOptions(argc, argv, options, error)) {
    std::cerr << program.name << ": " << error << "\n" << stereoProgramUsage(program.name);
    return 2;
  }
  if (options.help) {
    std::cout << stereoProgramUsage(program.name);
    return 0;
  }

  std::cout << program.banner << std::endl;

  // The program reports unreadable inputs itself, naming each one; OpenCV's
  // own warnings would only repeat it.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
  const cv::Mat left = loadColourImage(options.leftPath);
  const cv::Mat right = loadColourImage(options.rightPath);
  // Both inputs are loaded before either is checked, so one run names every unreadable file.
  if (left.empty() || right.empty()) {
    std::cout << "fail to load images!\n" << std::flush;
    if (left.empty()) std::cerr << program.name << ": cannot read " << options.leftPath << "\n";
    if (right.empty()) std::cerr << program.name << ": cannot read " << options.rightPath << "\n";
    return 1;
  }
  if (left.size() != right.size()) {
    std::cerr << program.name << ": the left image (" << left.cols << "x" << left.rows
              << ") and the right image (" << right.cols << "x" << right.rows
              << ") differ in size\n";
    return 1;
  }
  if (program.memoryNeeded != nullptr) {
    // The left image's size stands for both, since the check above made them equal.
    const std::uint64_t needed = program.memoryNeeded(left.rows, left.cols);
    const std::uint64_t available = availableMemoryBytes();
    if (needed > available) {
      std::cerr << program.name << ": images of " << left.cols << "x" << left.rows << " need "
                << formatBytes(needed) << " of memory, but only " << formatBytes(available)
                << " is available\n";
      return 1;
    }
  }

  // The timer starts here so the duration covers only the solver, not loading or the checks.
  const Stopwatch timer;
  cv::Mat depth;
  try {
    depth = program.solver(right, left, options.settings);
  } catch (const std::bad_alloc&) {
    // Flushing standard output first keeps the solver's progress lines ahead of the diagnostic
    // when both streams go to one terminal.
    std::cout << std::flush;
    std::cerr << program.name << ": out of memory while solving\n";
    return 1;
  } catch (const std::exception& e) {
    std::string reason = e.what();  // OpenCV's reasons span several lines
    // Newlines become spaces so the diagnostic stays on one line.
    for (char& c : reason) c = c == '\n' ? ' ' : c;
    std::cout << std::flush;
    std::cerr << program.name << ": the solver failed: " << reason << "\n";
    return 1;
  }
  std::cout << "duration: " << timer.seconds() << "s\n" << std::flush;

  bool windowShown = false;
  if (options.showWindow) {
    if (displayAvailable()) {
      cv::namedWindow(kWindowName, cv::WINDOW_AUTOSIZE);
      cv::imshow(kWindowName, depth);
      // waitKey(0) blocks until a key is pressed, so the save below waits for the user.
      cv::waitKey(0);
      windowShown = true;
    } else {
      std::cerr << program.name << ": no display available; not showing the result\n";
    }
  }

  // The save runs after the keypress but before the windows are torn down; a failed save still
  // returns 1 once the windows are gone.
  const bool saved = saveImageAtomically(depth, options.outputPath, error);
  if (windowShown) cv::destroyAllWindows();
  if (!saved) {
    std::cerr << program.name << ": " << error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace stereo
