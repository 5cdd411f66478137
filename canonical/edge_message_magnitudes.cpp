/*
 * Keeps one float array of magnitudes per edge field, each with the field's rows and columns, and
 * maps a message pointer to its slot by finding which field's buffer holds it.
 */
#include "canonical/edge_message_magnitudes.h"

#include <cassert>
#include <functional>

namespace kestrel::detail {

EdgeMessageMagnitudeFields::EdgeMessageMagnitudeFields(const EdgeMessageFields& edges)
    : fields_(edgeFieldsOf(edges)) {
  assert(hasEdgeLayout(edges, EdgeFieldLayout::kFull));
  for (std::size_t f = 0; f < fields_.size(); ++f) {
    magnitudes_[f] = createPixelArray<float>(fields_[f]->rows, fields_[f]->cols, kMagnitudeFloats);
  }
}

EdgeMessageMagnitudeFields::~EdgeMessageMagnitudeFields() {
  for (PixelArray<float>& array : magnitudes_) releasePixelArray(array);
}

float* EdgeMessageMagnitudeFields::at(const float* message) {
  for (std::size_t f = 0; f < fields_.size(); ++f) {
    const EdgeMessageField& field = *fields_[f];
    const float* begin = field.data.data();
    // std::less gives a total order on any pointers, so testing a pointer against the buffer of a
    // field that does not hold it is well defined.
    const std::less<const float*> before;
    if (!before(message, begin) && before(message, begin + field.data.size())) {
      // The offset in floats divided by the field's depth is the pixel index; e.g. depth 256 and
      // offset 512 give pixel 2, whose magnitudes start at float 2 * kMagnitudeFloats.
      const std::size_t pixel = static_cast<std::size_t>(message - begin) / field.depth;
      assert(pixel * field.depth == static_cast<std::size_t>(message - begin));
      return magnitudes_[f].data.data() + pixel * kMagnitudeFloats;
    }
  }
  assert(false && "not a message of the run's edge fields");
  return nullptr;
}

}  // namespace kestrel::detail
