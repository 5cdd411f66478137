// Edge message update: the N x N message that a 2x2 cluster sends into one
// of its edges {a, b}, over the candidate labels of the cluster's pixels.
//
// Geometry: a is the anchor of the receiving edge (its upper or left pixel),
// b its other pixel; a' is the cluster pixel next to a and b' the one next to
// b. Labels: x of a, y of b, x' of a', y' of b'. {a', b'} is the opposite edge
// (anchor a'), {a, a'} and {b, b'} the side edges.
//
//   P[Nx' + y'] = oppositeMsg[Nx' + y'] + So(x', y')                  once per call
//   U[x']       = Sa(x, x') + costFarA[x'] + intoFarA1[x'] + intoFarA2[x']
//                 + sideMsgA[(x, x')]                                 once per row x
//   Z[y']       = Sb(y, y') + costFarB[y'] + intoFarB1[y'] + intoFarB2[y']
//                 + sideMsgB[(y, y')]                                 once per entry (x, y)
//   v           = pairSearch(P, U, Z)   ~ min over active (x', y') of U[x'] + P[Nx' + y'] + Z[y']
//   out[Nx + y] = v - correctionA[x] - correctionB[y]
//   out         = 0.5 * (out - mean of out over the active rows x and columns y)
//
// So, Sa and Sb are the smoothness terms of the opposite edge {a', b'} and of
// the side edges {a, a'} and {b, b'} (ClusterSmoothness,
// core/edge_smoothness.h; one table for all three without edge weights), N
// their label count; node messages and costs hold N entries, edge messages
// N x N.
//
// intoFarA1, intoFarA2 (intoFarB1, intoFarB2) are the node messages into a'
// (b') from its two neighbours outside the cluster; oppositeMsg, sideMsgA and
// sideMsgB the edge messages into {a', b'}, {a, a'} and {b, b'} from the
// clusters beyond them; correctionA (correctionB) the node message into a (b)
// through {a, a'} ({b, b'}). The side edges are read with their own anchors,
// sideMsgA[pairTableIndex<D>(x, x', N)] (core/message_direction.h):
//   kDownRight: the cluster's bottom or right edge; a' and b' anchor the
//       side edges, sideMsgA[Nx' + x], sideMsgB[Ny' + y]
//   kUpLeft:    the cluster's top or left edge; a and b anchor the side
//       edges, sideMsgA[Nx + x'], sideMsgB[Ny + y']
//
// pairSearch replaces the exact pair minimum by an alternating search: from
// the pair (d, f), it moves d to the best label of a' for the current f, then
// f to the best label of b' for the new d, for at most kPairSearchCycles
// cycles, stopping at the first cycle that does not lower the value. Its
// result is never below the exact minimum. Within a row x the search starts
// from d = argmin U for the first column and from the d the previous column
// left for the others; f always starts at argmin Z.
//
// Every sum is formed in double precision, left to right as written, and
// rounded to single precision once where it is stored (P, U, Z, v, out).
// Ties go to the lower label. Entries of out outside the active rows x active
// columns are left as they are. If a' or b' has no candidate label, out is
// left unchanged. The pair table (N x N floats) is allocated per call.
#pragma once

#include <cstdint>

#include "core/message_direction.h"
#include "core/message_inputs.h"
#include "core/edge_smoothness.h"
#include "core/stereo_types.h"

namespace kestrel::detail {

constexpr int kPairSearchCycles = 5;

// masks: the N candidate bytes of a', b', a and b, N = smoothness.labels().
template <MessageDirection D>
void sendEdgeMessage(const EdgeMessageInputs& in, const EdgeCandidates<const uint8_t*>& masks,
                     const ClusterSmoothness& smoothness);

// Alternating search for the pair (d, f) of labels of a' and b' that minimises
// U[d] + pairTable[Nd + f] + Z[f], with U = farAVector, Z = farBVector over
// the active labels of maskFarA and maskFarB (N labels each):
//   best = P[Nd + f] + U[d] + Z[f]                                       stored
//   up to kPairSearchCycles cycles:
//     d = first argmin over active x' of U[x'] + P[Nx' + f] + Z[f]       stored
//     f = first argmin over active y' of P[Nd + y'] + U[d] + Z[y']       stored
//     m = P[Nd + f] + U[d] + Z[f]                                        not rounded
//     if best > m: best = m (stored), next cycle; else stop
//   return P[Nd + f] + U[d] + Z[f]                                       stored
// d and f carry the starting pair in and the pair of the last cycle run out.
// Both must be active on entry.
float pairSearch(const float* pairTable, const float* farAVector, const float* farBVector,
                 const uint8_t* maskFarA, const uint8_t* maskFarB, int labels, int& d, int& f);

}  // namespace kestrel::detail
