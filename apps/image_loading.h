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

#include "apps/image_header.h"

namespace kestrel::app {

// Reads a whole file (path "-" is a file of that name). False (with the
// system's reason) when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                   std::string& error);

// Reads all of standard input, as readWholeFile a file.
bool readStandardInput(std::vector<std::uint8_t>& bytes, std::string& error);

// An image file read whole, with the size its header declares when it is
// of a format whose header readDeclaredSize reads.
struct ImageFile {
  std::vector<std::uint8_t> bytes;
  bool sizeDeclared = false;
  DeclaredSize size;
};

// Reads the file whole (kStandardInputPath: standard input) and its
// header's size. False with the system's reason when it cannot be read, or
// "the file is empty".
bool readImageFile(const std::string& path, ImageFile& file, std::string& error);

// Decodes the file with OpenCV's flags. What OpenCV and the image libraries
// print on standard error meanwhile (a libpng error, OpenCV's own lines) is
// held back: the caller says in one line what went wrong. The programs call
// it while they run no other thread. False with that reason ("its pixels
// cannot be decoded: the file is cut short or damaged", "not an image file
// of a format this program reads", "not enough memory to decode it").
bool decodeImageFile(const ImageFile& file, int flags, cv::Mat& image, std::string& reason);

struct LoadedImage {
  enum class Status { Loaded, Unreadable, TooLarge };
  Status status = Status::Unreadable;
  cv::Mat image;        // CV_8UC3 when loaded
  // Why not, in one line: the system's reason a file cannot be read,
  // decodeImageFile's reason it cannot be decoded, or "images of WxH need
  // ... is available".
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
