#include "core/stereo_types.h"

namespace stereo {

NodeMessageFields createNodeMessageFields(int rows, int cols) {
  NodeMessageFields fields;
  fields.fromBelow = createPixelArray<float>(rows, cols, kLabelCount);
  fields.fromAbove = createPixelArray<float>(rows, cols, kLabelCount);
  fields.fromRight = createPixelArray<float>(rows, cols, kLabelCount);
  fields.fromLeft = createPixelArray<float>(rows, cols, kLabelCount);
  return fields;
}

EdgeMessageFields createEdgeMessageFields(int rows, int cols) {
  EdgeMessageFields fields;
  fields.edgeFromBelow = createPixelArray<float>(rows, cols, kPairCount);
  fields.edgeFromAbove = createPixelArray<float>(rows, cols, kPairCount);
  fields.edgeFromRight = createPixelArray<float>(rows, cols, kPairCount);
  fields.edgeFromLeft = createPixelArray<float>(rows, cols, kPairCount);
  return fields;
}

}  // namespace stereo
