// Node messages of the canonical solver, vectorised, with exactly the bits of
// canonicalNodeMessage (same inputs and layout, see canonical_node_message.h).
//
// The literal candidate is ((((((c + a) + b) + cc) + s) + mA) + mB), rounded
// once. The first three additions do not depend on the receiving label, so
// they are formed once per message in double precision (the same double the
// literal sum holds at that point); the remaining three are vectorised in the
// same order. Rounding to single precision is monotone, so rounding the
// double minimum gives the minimum of the rounded candidates.
#pragma once

#include "core/message_direction.h"
#include "core/message_inputs.h"

namespace kestrel::detail {

// The scalar kernel policy (core/kernel_dispatch.h) runs canonicalNodeMessage itself.
template <MessageDirection D>
void acceleratedCanonicalNodeMessage(const NodeMessageInputs& in);

}  // namespace kestrel::detail
