/*
 * Builds what a run's edge-weighted smoothness term needs. smoothnessTablesOf creates the tables.
 * colourArrayOf copies the left image's bytes. edgeTableFieldOf turns those bytes into a per-edge
 * index into the tables. The field's entries are only 0 or 1, so it needs the two tables built
 * from the same Options with edgeWeights set.
 */
#include "core/edge_smoothness.h"

#include <cassert>

namespace kestrel::detail {

SmoothnessTables smoothnessTablesOf(const Options& options) {
  SmoothnessTables tables;
  tables.emplace_back(options.disparities, options.truncation,
                      static_cast<float>(options.smoothnessWeight));
  if (options.edgeWeights) {
    // The weight times the factor is formed in double and rounded to float once. For example, W
    // 2.0 with f 0.3 gives float(0.6).
    tables.emplace_back(options.disparities, options.truncation,
                        static_cast<float>(options.smoothnessWeight * options.edgeFactor));
  }
  return tables;
}

PixelArray<uint8_t> colourArrayOf(const cv::Mat& image) {
  assert(image.type() == CV_8UC3);
  PixelArray<uint8_t> colours = createPixelArray<uint8_t>(image.rows, image.cols, 3);
  for (int r = 0; r < image.rows; ++r) {
    const uint8_t* row = image.ptr<uint8_t>(r);
    // Copying one row at a time through ptr copes with images whose rows are padded or not
    // continuous.
    std::copy(row, row + 3 * image.cols, colours.at(r, 0));
  }
  return colours;
}

EdgeTableField edgeTableFieldOf(const PixelArray<uint8_t>& colours, int threshold) {
  assert(colours.depth == 3);
  EdgeTableField field = createPixelArray<uint8_t>(colours.rows, colours.cols, 2);
  for (int r = 0; r < colours.rows; ++r) {
    for (int c = 0; c < colours.cols; ++c) {
      // The last column has no right neighbour and the last row no lower one, so those entries
      // keep whatever createPixelArray left there.
      if (c + 1 < colours.cols) {
        // The test is strict: with threshold 10, a difference of 10 keeps table 0 and 11 selects
        // table 1.
        field(r, c, kHorizontalEdge) =
            colourDifference(colours.at(r, c), colours.at(r, c + 1)) > threshold ? 1 : 0;
      }
      if (r + 1 < colours.rows) {
        field(r, c, kVerticalEdge) =
            colourDifference(colours.at(r, c), colours.at(r + 1, c)) > threshold ? 1 : 0;
      }
    }
  }
  return field;
}

}  // namespace kestrel::detail
