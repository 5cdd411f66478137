/*
 * Allocates, copies and releases the per-pixel message arrays of the four directions. Node fields
 * hold labels floats per pixel for each direction, and edge fields hold an N x N pair table per
 * pixel, marked as the full layout. Only node fields have a copy function here.
 */
#include "core/stereo_types.h"

namespace kestrel::detail {

NodeMessageFields createNodeMessageFields(int rows, int cols, int labels) {
  NodeMessageFields fields;
  fields.fromBelow = createPixelArray<float>(rows, cols, labels);
  fields.fromAbove = createPixelArray<float>(rows, cols, labels);
  fields.fromRight = createPixelArray<float>(rows, cols, labels);
  fields.fromLeft = createPixelArray<float>(rows, cols, labels);
  return fields;
}

EdgeMessageFields createEdgeMessageFields(int rows, int cols, int labels) {
  EdgeMessageFields fields;
  // N * N floats per pixel for each direction, so 64 labels take 4096 floats per pixel, four times
  // over.
  fields.edgeFromBelow = createPixelArray<float>(rows, cols, labels * labels);
  fields.edgeFromAbove = createPixelArray<float>(rows, cols, labels * labels);
  fields.edgeFromRight = createPixelArray<float>(rows, cols, labels * labels);
  fields.edgeFromLeft = createPixelArray<float>(rows, cols, labels * labels);
  // The full layout: every pixel stores all N rows and N columns of its table.
  fields.layout = EdgeFieldLayout::kFull;
  fields.messageRows = labels;
  fields.messageColumns = labels;
  return fields;
}

void copyNodeMessageFields(NodeMessageFields& destination, const NodeMessageFields& source) {
  copyPixelArray(destination.fromBelow, source.fromBelow);
  copyPixelArray(destination.fromAbove, source.fromAbove);
  copyPixelArray(destination.fromRight, source.fromRight);
  copyPixelArray(destination.fromLeft, source.fromLeft);
}

void releaseNodeMessageFields(NodeMessageFields& fields) {
  releasePixelArray(fields.fromBelow);
  releasePixelArray(fields.fromAbove);
  releasePixelArray(fields.fromRight);
  releasePixelArray(fields.fromLeft);
}

void releaseEdgeMessageFields(EdgeMessageFields& fields) {
  releasePixelArray(fields.edgeFromBelow);
  releasePixelArray(fields.edgeFromAbove);
  releasePixelArray(fields.edgeFromRight);
  releasePixelArray(fields.edgeFromLeft);
}

}  // namespace kestrel::detail
