// Scales both images of a stereo pair to WIDTH x HEIGHT (bilinear), to time
// the solvers on a pair of another size with a real scene: disparities
// scale with the width, so the label count a run needs does too.
//
// Usage: resize_pair LEFT RIGHT WIDTH HEIGHT OUT_LEFT OUT_RIGHT
#include <cstdio>
#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s LEFT RIGHT WIDTH HEIGHT OUT_LEFT OUT_RIGHT\n", argv[0]);
    return 2;
  }
  const cv::Size size(std::atoi(argv[3]), std::atoi(argv[4]));
  if (size.width < 1 || size.height < 1) {
    std::fprintf(stderr, "%s: the size must be at least 1 x 1\n", argv[0]);
    return 2;
  }
  for (int i = 0; i < 2; ++i) {
    const cv::Mat image = cv::imread(argv[1 + i], cv::IMREAD_COLOR);
    if (image.empty()) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1 + i]);
      return 1;
    }
    cv::Mat scaled;
    cv::resize(image, scaled, size, 0, 0, cv::INTER_LINEAR);
    if (!cv::imwrite(argv[5 + i], scaled)) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[5 + i]);
      return 1;
    }
  }
  return 0;
}
