// Solves a rectified pair with the Kestrel stereo library and writes the
// depth image. Usage: depth_map LEFT RIGHT OUTPUT
#include <kestrel/stereo.h>
#include <opencv2/imgcodecs.hpp>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  // An image that cannot be read arrives empty: solve() throws.
  const kestrel::Result result = kestrel::solve(cv::imread(argv[1]), cv::imread(argv[2]));
  return cv::imwrite(argv[3], result.depth) ? 0 : 1;
}
