// Loading the two images of a pair: the whole file is read into memory
// (so pipes, standard input and process substitutions work as well as
// files), its header is checked against the memory budget before any pixel
// is decoded, and it is decoded as stored, as 8-bit colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <kestrel/stereo.h>

namespace kestrel::app {

// Reads a whole file (path "-" is a file of that name). False (with the
// system's reason) when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                   std::string& error);

// Reads all of standard input, as readWholeFile a file.
bool readStandardInput(std::vector<std::uint8_t>& bytes, std::string& error);

struct LoadedImage {
  enum class Status { Loaded, Unreadable, TooLarge };
  Status status = Status::Unreadable;
  cv::Mat image;        // CV_8UC3 when loaded
  // Why not, in one line: the system's reason a file cannot be read ("" when
  // it was read but not decoded), or "images of WxH need ... is available".
  std::string problem;
};

// Loads an image for a run with these options. The size its header declares
// must fit the memory available (kestrel::estimateBytes against the budget)
// before the pixels are decoded. The image is decoded as stored: an EXIF
// orientation tag is ignored, as a rectified pair must be matched as it was
// rectified. Grey, 16-bit and alpha-channel images become 8-bit colour, as
// the decoder's colour flag converts them.
LoadedImage loadImage(const std::string& path, const Options& options);

}  // namespace kestrel::app
