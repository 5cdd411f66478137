#include "apps/command_line.h"

#include <stdexcept>
#include <vector>

#include "apps/number_arguments.h"

namespace kestrel::app {
namespace {

// Five whole numbers separated by commas ("4,7,10,13,16").
bool parseCounts(const std::string& text, std::vector<int>& counts) {
  std::vector<int> parsed;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    int value = 0;
    if (!parseWholeNumber(text.substr(start, comma - start), 0, 1 << 30, value)) return false;
    parsed.push_back(value);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parsed.size() != 5) return false;
  counts = parsed;
  return true;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

bool parseCommandLine(int argc, const char* const* argv, ProgramOptions& options,
                      std::string& error) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string whole = argv[i];
    if (optionsEnded) {
      error = "unexpected argument " + quoted(whole) + " (the program takes options only)";
      return false;
    }
    if (whole == "--") {
      optionsEnded = true;
      continue;
    }
    // "--name=value" gives an option its value inline.
    std::string name = whole;
    std::string value;
    bool hasInlineValue = false;
    const std::size_t eq = whole.find('=');
    if (whole.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = whole.substr(0, eq);
      value = whole.substr(eq + 1);
      hasInlineValue = true;
    }
    auto takeValue = [&](std::string& target) {
      if (hasInlineValue) {
        target = value;
      } else if (i + 1 < argc) {
        target = argv[++i];
      } else {
        error = "option " + quoted(name) + " needs a value";
        return false;
      }
      if (target.empty()) {
        error = "option " + quoted(name) + " needs a non-empty value";
        return false;
      }
      return true;
    };
    auto noValue = [&]() {
      if (!hasInlineValue) return true;
      error = "option " + quoted(name) + " takes no value (" + quoted(whole) + ")";
      return false;
    };
    if (name == "--left") {
      if (!takeValue(options.leftPath)) return false;
    } else if (name == "--right") {
      if (!takeValue(options.rightPath)) return false;
    } else if (name == "--output") {
      if (!takeValue(options.outputPath)) return false;
    } else if (name == "--threads") {
      std::string text;
      if (!takeValue(text)) return false;
      if (!parseWholeNumber(text, 0, 1024, options.solver.threads)) {
        error = "option '--threads' takes 0 (every core) or a count from 1 to 1024, not " +
                quoted(text);
        return false;
      }
    } else if (name == "--disparities" || name == "--truncation") {
      std::string text;
      if (!takeValue(text)) return false;
      int& target = name == "--disparities" ? options.solver.disparities : options.solver.truncation;
      if (!parseWholeNumber(text, 0, 1 << 30, target)) {
        error = "option " + quoted(name) + " takes a whole number, not " + quoted(text);
        return false;
      }
    } else if (name == "--smoothness-weight") {
      std::string text;
      if (!takeValue(text)) return false;
      if (!parseFiniteNumber(text, options.solver.smoothnessWeight)) {
        error = "option '--smoothness-weight' takes a number, not " + quoted(text);
        return false;
      }
    } else if (name == "--candidates") {
      std::string text;
      if (!takeValue(text)) return false;
      if (options.solver.solver != Solver::Hierarchical) {
        error = "option '--candidates' belongs to the hierarchical solver (kestrel_stereo)";
        return false;
      }
      if (!parseCounts(text, options.solver.candidates)) {
        error = "option '--candidates' takes five whole numbers n0,n1,n2,n3,n4, not " +
                quoted(text);
        return false;
      }
    } else if (name == "--ground-truth") {
      if (!takeValue(options.accuracy.groundTruthPath)) return false;
    } else if (name == "--mask") {
      if (!takeValue(options.accuracy.maskPath)) return false;
    } else if (name == "--gt-scale" || name == "--bad-threshold") {
      std::string text;
      if (!takeValue(text)) return false;
      if (!parseAccuracyNumber(name, text, options.accuracy, error)) return false;
    } else if (name == "--disparity-output") {
      if (!takeValue(options.accuracy.disparityOutputPath)) return false;
    } else if (name == "--color-output") {
      if (!takeValue(options.accuracy.colorOutputPath)) return false;
    } else if (name == "--error-output") {
      if (!takeValue(options.accuracy.errorOutputPath)) return false;
    } else if (name == "--no-window") {
      if (!noValue()) return false;
      options.showWindow = false;
    } else if (name == "--reference") {
      if (!noValue()) return false;
      options.solver.referencePath = true;
    } else if (name == "--help" || name == "-h") {
      if (!noValue()) return false;
      options.help = true;
    } else {
      error = "unknown argument " + quoted(whole);
      return false;
    }
  }
  if (options.leftPath == kStandardInputPath && options.rightPath == kStandardInputPath) {
    error = "only one of the two images can be read from standard input ('-')";
    return false;
  }
  // The energy's options together: their ranges depend on each other.
  try {
    checkOptions(options.solver);
  } catch (const std::invalid_argument& e) {
    error = e.what();
    return false;
  }
  return checkAccuracyOptions(options.accuracy, error);
}

std::string usage(const char* name, Solver solver) {
  const bool hierarchical = solver == Solver::Hierarchical;
  return std::string("Usage: ") + name +
         " [--left PATH] [--right PATH] [--output PATH] [--threads N] [--no-window]\n"
         "       [--disparities N] [--truncation T] [--smoothness-weight W]" +
         (hierarchical ? " [--candidates n0,...,n4]" : "") +
         "\n"
         "       [--ground-truth PATH [--gt-scale S] [--mask PATH] [--bad-threshold X]\n"
         "        [--error-output PATH]] [--disparity-output PATH] [--color-output PATH]\n"
         "       [--help] [--]\n"
         "\n"
         "Computes the disparity map of a rectified stereo pair (disparities 0 to N - 1,\n"
         "left pixel (r, c) matching right pixel (r, c - d)) and saves it as an 8-bit\n"
         "grey image, floor(256 / N) grey levels per disparity step (16 for N = 16).\n"
         "\n"
         "  --left PATH    left (reference) image; - reads it from standard input\n"
         "                 default: " +
         kDefaultLeftPath +
         "\n"
         "  --right PATH   right image; - reads it from standard input (one image at most)\n"
         "                 default: " +
         kDefaultRightPath +
         "\n"
         "  --output PATH  where to save the depth image; the extension picks the format.\n"
         "                 Formats that hold the grey image exactly (.png, .bmp, .tif,\n"
         "                 .pgm) are accepted, .jpg with a warning (lossy); others are\n"
         "                 refused\n"
         "                 default: " +
         kDefaultOutputPath +
         "\n"
         "  --threads N    solver threads; 0 (the default) uses every core. The result\n"
         "                 is the same for every N\n"
         "\n"
         "The energy (the defaults are the system's own; see the README for settings\n"
         "that work on real pairs):\n"
         "  --disparities N  labels 0 .. N-1, 2 to 256; default 16\n"
         "  --truncation T   smoothness min(|x - y|, T), 1 to N - 1; default 10\n"
         "  --smoothness-weight W  the smoothness times W, W > 0; default 1\n" +
         (hierarchical
              ? std::string("  --candidates n0,n1,n2,n3,n4  least candidate labels kept at levels 0\n"
                            "                 to 4, 1 <= n0 <= ... <= n4 <= N; default 4,7,10,13,16\n"
                            "                 at N = 16, otherwise 4,8,16,32,N (each at most N)\n")
              : std::string()) +
         "\n"
         "  --no-window    do not show the result; save it at once\n"
         "  --help         show this text\n"
         "  --             end of the options\n"
         "\n"
         "An option given more than once keeps its last value. Options take their\n"
         "value as the next argument or after '=' (--left=PATH).\n"
         "\n"
         "Images are read as stored: an orientation tag (EXIF) is not applied. The\n"
         "output may not be either input. It is checked before the solver starts (the\n"
         "format, the folder, the permission to write) and replaced in one step: an\n"
         "existing file keeps its permissions, a symbolic link keeps pointing to it.\n"
         "\n"
         "Accuracy and more outputs:\n"
         "  --ground-truth PATH  the true disparities of the left image: an 8-bit or\n"
         "                 16-bit image or a PFM file, 0 (PFM: also inf, nan) where\n"
         "                 unknown. Prints one more line at the end:\n"
         "                 bad pixels: P% (BAD of EVALUATED), mean error: E, rms: R\n"
         "  --gt-scale S   disparity = value / S, S > 0; default 16 (256 / the label\n"
         "                 count) for 8-bit files, 256 for 16-bit, 1 for PFM\n"
         "  --mask PATH    evaluate only where this image is 255\n"
         "  --bad-threshold X  a pixel is bad when off by more than X pixels, X >= 0;\n"
         "                 default 1\n"
         "  --error-output PATH  save the depth image with bad pixels in red and\n"
         "                 pixels not evaluated dimmed\n"
         "  --disparity-output PATH  save the disparity map without loss: .png (16-bit,\n"
         "                 256 x disparity) or .pfm (float)\n"
         "  --color-output PATH  save the disparity map in colour (TURBO), with a\n"
         "                 colour bar labelled in disparities\n"
         "                 pictures: .png, .bmp, .tif, .ppm, .webp or .jpg\n"
         "\n"
         "Without --no-window the result is shown in a window until a key is pressed,\n"
         "then saved; where no window can be shown, it is saved at once.\n"
         "\n"
         "Exit status: 0 on success, 1 when an input cannot be used, the solver fails or\n"
         "the output cannot be written, 2 on a bad command line (the output being one of\n"
         "the inputs included).\n";
}

}  // namespace kestrel::app
