// Solves a rectified pair with the Kestrel stereo library and writes the
// depth image.
// Usage: depth_map LEFT RIGHT OUTPUT
#include <exception>
#include <iostream>
#include <stdexcept>

#include <kestrel/stereo.h>
#include <opencv2/imgcodecs.hpp>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: depth_map LEFT RIGHT OUTPUT\n";
    return 2;
  }
  try {
    const kestrel::Result result = kestrel::solve(cv::imread(argv[1]), cv::imread(argv[2]));
    if (!cv::imwrite(argv[3], result.depth)) throw std::runtime_error("cannot write the output");
  } catch (const std::exception& error) {
    std::cerr << "depth_map: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
