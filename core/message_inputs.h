// The operands of one message update, as every kernel of both solvers takes
// them: the node message from an edge {s, t} into its pixel t, and the edge
// message from a 2x2 cluster into one of its edges {a, b}. The roles are
// described with the kernels (hierarchical/node_message.h,
// hierarchical/edge_message.h); the update positions that fill these records
// are in core/message_positions.h.
//
// The hierarchical kernels also take the candidate labels of the pixels
// involved: as N mask bytes each (reference path) or as LabelList views
// (accelerated path, core/label_lists.h).
#pragma once

namespace kestrel::detail {

// Node message from sender s into receiver t.
struct NodeMessageInputs {
  const float* senderCost;   // data costs of s
  const float* inA;          // the node messages into s from its three other neighbours
  const float* inB;
  const float* inC;
  const float* clusterMsgA;  // the two cluster messages into the edge {s, t}
  const float* clusterMsgB;
  float* out;                // the message into t
};

template <class Labels>
struct NodeCandidates {
  Labels sender;
  Labels receiver;
};

// Edge message from a cluster into its edge {a, b}; a' is the cluster pixel
// next to a, b' the one next to b.
struct EdgeMessageInputs {
  const float* intoFarA1;    // into a' from its two neighbours outside the cluster
  const float* intoFarA2;
  const float* intoFarB1;    // into b' likewise
  const float* intoFarB2;
  const float* correctionA;  // into a through {a, a'}
  const float* correctionB;  // into b through {b, b'}
  const float* oppositeMsg;  // into {a', b'} from beyond it
  const float* sideMsgA;     // into {a, a'} from beyond it
  const float* sideMsgB;     // into {b, b'} from beyond it
  const float* costFarA;     // data costs of a'
  const float* costFarB;     // data costs of b'
  float* out;                // the message into {a, b}
};

template <class Labels>
struct EdgeCandidates {
  Labels farA;
  Labels farB;
  Labels a;
  Labels b;
};

}  // namespace kestrel::detail
