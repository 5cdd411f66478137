// Cuts the same window out of both images of a stereo pair, for runs of the
// slow reference paths on a small scene.
//
// Usage: crop_pair LEFT RIGHT X Y WIDTH HEIGHT OUT_LEFT OUT_RIGHT
#include <cstdio>
#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr, "usage: %s LEFT RIGHT X Y WIDTH HEIGHT OUT_LEFT OUT_RIGHT\n", argv[0]);
    return 2;
  }
  const cv::Rect window(std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                        std::atoi(argv[6]));
  for (int i = 0; i < 2; ++i) {
    const cv::Mat image = cv::imread(argv[1 + i], cv::IMREAD_UNCHANGED);
    if (image.empty()) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1 + i]);
      return 1;
    }
    if ((window & cv::Rect(0, 0, image.cols, image.rows)) != window || window.empty()) {
      std::fprintf(stderr, "%s: the window lies outside %s\n", argv[0], argv[1 + i]);
      return 1;
    }
    if (!cv::imwrite(argv[7 + i], image(window))) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[7 + i]);
      return 1;
    }
  }
  return 0;
}
