// The magnitudes kept beside every edge message of the canonical solver's
// accelerated path (kMagnitudeFloats floats per message, see
// canonical/accelerated_message_kernels.h), so that the exactness test of an
// edge update reads two floats per N x N input instead of the input itself.
//
// Layout: one float PixelArray of depth kMagnitudeFloats per edge field, of
// the same rows and columns; the magnitudes of the message at (r, c) of an
// edge field are at (r, c) of its array. Created zero-filled, the magnitudes
// of the zero-filled messages they stand for; every edge update writes those
// of its message as it writes the message.
//
// Ownership: the solver's run owns the arrays; the fields they describe must
// outlive them and keep their buffers (nothing reallocates an edge field
// during a run).
#pragma once

#include <array>

#include "canonical/accelerated_message_kernels.h"
#include "core/message_inputs.h"
#include "core/stereo_types.h"

namespace kestrel::detail {

class EdgeMessageMagnitudeFields {
 public:
  // Zero-filled, for the four fields of `edges` (full layout).
  explicit EdgeMessageMagnitudeFields(const EdgeMessageFields& edges);
  ~EdgeMessageMagnitudeFields();
  EdgeMessageMagnitudeFields(const EdgeMessageMagnitudeFields&) = delete;
  EdgeMessageMagnitudeFields& operator=(const EdgeMessageMagnitudeFields&) = delete;

  // Where the magnitudes of an edge update's three N x N inputs are, and
  // where those of its output go.
  EdgeMessageMagnitudes of(const EdgeMessageInputs& in) {
    return {at(in.oppositeMsg), at(in.sideMsgA), at(in.sideMsgB), at(in.out)};
  }

  // Bytes held per pixel.
  static constexpr int kBytesPerPixel = 4 * kMagnitudeFloats * sizeof(float);

 private:
  // The magnitudes of the message that starts at `message`, an element of
  // one of the four fields.
  float* at(const float* message);

  std::array<const EdgeMessageField*, 4> fields_;
  std::array<PixelArray<float>, 4> magnitudes_;  // in the order of fields_
};

}  // namespace kestrel::detail
