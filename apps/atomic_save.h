// Saving an image so that a failed or interrupted save never leaves a
// partial file: encoded in memory, written to a temporary file beside the
// target, then renamed over it.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace kestrel::app {

// Encodes the image in the format the path's extension names and puts it in
// place atomically. Returns false (with a one-line reason) when that fails;
// no file is left behind then.
bool saveImageAtomically(const cv::Mat& image, const std::string& path, std::string& error);

// The extension of a path's last component, with its dot (".png"), or "".
std::string extensionOf(const std::string& path);

}  // namespace kestrel::app
