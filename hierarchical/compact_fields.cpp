/*
 * Converts a level's per-pixel values, node messages and edge messages between the full layout,
 * indexed by label, and the compact layout, indexed by a label's position among candidates. Edge
 * messages are walked with candidate masks and keep pairs at S i + j; per-pixel values and node
 * messages use the candidate lists and keep entry i for the list's i-th label. Each kind has one
 * traversal that both directions share through a copy lambda, so expanding writes back exactly the
 * entries compacting read, and skipped entries of a target keep their value.
 */
#include "hierarchical/compact_fields.h"

#include <array>
#include <cassert>

#include "core/label_lists.h"

namespace kestrel::detail {
namespace {

// The four fields with the offsets from a field position to its edge's
// anchor and from the anchor to the other pixel.
struct FieldEdge {
  // E.g. {-1, 0, 0, 1} puts the anchor at (r-1, c) and the other pixel at (r-1, c+1), in the field
  // order edgeFieldsOf gives.
  int dr, dc;            // anchor = position + (dr, dc)
  int otherDr, otherDc;  // other = anchor + (otherDr, otherDc)
};
constexpr std::array<FieldEdge, 4> kFieldEdges{
    {{-1, 0, 0, 1}, {1, 0, 0, 1}, {0, -1, 1, 0}, {0, 1, 1, 0}}};

// Calls copy(fullMessage, anchorMask, otherMask, compactMessage) for every
// message whose edge lies inside the level.
template <class Full, class Compact, class Copy>
void forEachMessageInside(Full& full, Compact& compact, const LabelMask& mask, Copy copy) {
  const auto fullFields = edgeFieldsOf(full);
  const auto compactFields = edgeFieldsOf(compact);
  const auto inside = [&mask](int r, int c) {
    return r >= 0 && r < mask.rows && c >= 0 && c < mask.cols;
  };
  for (std::size_t f = 0; f < kFieldEdges.size(); ++f) {
    const FieldEdge& e = kFieldEdges[f];
    for (int r = 0; r < mask.rows; ++r) {
      for (int c = 0; c < mask.cols; ++c) {
        const int ar = r + e.dr, ac = c + e.dc;
        const int br = ar + e.otherDr, bc = ac + e.otherDc;
        // Messages whose edge leaves the level, e.g. the first field's row 0 or last column, are
        // skipped in both directions.
        if (!inside(ar, ac) || !inside(br, bc)) continue;
        copy(fullFields[f]->at(r, c), mask.at(ar, ac), mask.at(br, bc),
             compactFields[f]->at(r, c));
      }
    }
  }
}

// Calls copy(fullIndex, compactIndex) for every candidate pair of one message.
template <class Copy>
void forEachCandidatePair(const uint8_t* anchorMask, const uint8_t* otherMask, int labels,
                          int stride, Copy copy) {
  // i advances only past a candidate of the anchor and j only past one of the other pixel: labels
  // 4, masks 0 1 0 1 and 1 0 1 0, stride 8 give full entries 4, 6, 12, 14 at compact 0, 1, 8, 9.
  int i = 0;
  for (int x = 0; x < labels; ++x) {
    if (anchorMask[x] == 0) continue;
    int j = 0;
    for (int y = 0; y < labels; ++y) {
      if (otherMask[y] == 0) continue;
      copy(labels * x + y, stride * i + j);
      ++j;
    }
    ++i;
  }
}

}  // namespace

int compactEdgeStride(const LabelMask& mask) {
  return labelListStride(largestCandidateCount(mask));
}

// Depth stride x stride leaves room for entry (i, j) at stride i + j; messageRows and
// messageColumns keep the stride for expandEdgeMessageFields to read back.
EdgeMessageFields createCompactEdgeMessageFields(int rows, int cols, int stride) {
  EdgeMessageFields fields;
  for (EdgeMessageField* field : edgeFieldsOf(fields)) {
    *field = createPixelArray<float>(rows, cols, stride * stride);
  }
  fields.layout = EdgeFieldLayout::kCompact;
  fields.messageRows = stride;
  fields.messageColumns = stride;
  return fields;
}

void compactMessage(const float* full, const uint8_t* anchorMask, const uint8_t* otherMask,
                    int labels, int stride, float* compact) {
  forEachCandidatePair(anchorMask, otherMask, labels, stride,
                       [&](int f, int c) { compact[c] = full[f]; });
}

void expandMessage(const float* compact, const uint8_t* anchorMask, const uint8_t* otherMask,
                   int labels, int stride, float* full) {
  forEachCandidatePair(anchorMask, otherMask, labels, stride,
                       [&](int f, int c) { full[f] = compact[c]; });
}

EdgeMessageFields compactEdgeMessageFields(const EdgeMessageFields& full, const LabelMask& mask) {
  assert(hasEdgeLayout(full, EdgeFieldLayout::kFull) && full.messageRows == mask.depth);
  const int stride = compactEdgeStride(mask);
  EdgeMessageFields compact = createCompactEdgeMessageFields(mask.rows, mask.cols, stride);
  forEachMessageInside(full, compact, mask,
                       [&](const float* fullMessage, const uint8_t* anchorMask,
                           const uint8_t* otherMask, float* compactMessageOut) {
                         compactMessage(fullMessage, anchorMask, otherMask, mask.depth, stride,
                                        compactMessageOut);
                       });
  return compact;
}

void expandEdgeMessageFields(const EdgeMessageFields& compact, const LabelMask& mask,
                             EdgeMessageFields& full) {
  assert(hasEdgeLayout(compact, EdgeFieldLayout::kCompact));
  assert(hasEdgeLayout(full, EdgeFieldLayout::kFull) && full.messageRows == mask.depth);
  // Stride comes from the compact fields, as createCompactEdgeMessageFields stored it, not from
  // the mask.
  const int stride = compact.messageRows;
  forEachMessageInside(full, compact, mask,
                       [&](float* fullMessage, const uint8_t* anchorMask, const uint8_t* otherMask,
                           const float* compactMessageIn) {
                         expandMessage(compactMessageIn, anchorMask, otherMask, mask.depth, stride,
                                       fullMessage);
                       });
}

namespace {

// The four node fields with the offset from a field position to the pixel
// its message goes into.
struct FieldReceiver {
  // A member pointer lets one loop address each of the four node fields in turn; (dr, dc) leads
  // from a field position to the pixel its message goes into, e.g. fromBelow(r, c) into (r-1, c).
  NodeMessageField NodeMessageFields::*field;
  int dr, dc;
};
constexpr std::array<FieldReceiver, 4> kFieldReceivers{{{&NodeMessageFields::fromBelow, -1, 0},
                                                        {&NodeMessageFields::fromAbove, 1, 0},
                                                        {&NodeMessageFields::fromRight, 0, -1},
                                                        {&NodeMessageFields::fromLeft, 0, 1}}};

// Calls copy(label, position) for every candidate of a pixel.
template <class Copy>
void forEachCandidate(const LabelList& list, Copy copy) {
  for (int i = 0; i < list.count; ++i) copy(list.labels[i], i);
}

}  // namespace

PixelArray<float> compactPixelValues(const PixelArray<float>& full, const LabelListField& lists) {
  // Entry i of a pixel's list lands at compact(r, c, i); the loops run over full's rows and
  // columns, so the lists must cover at least that size.
  PixelArray<float> compact = createPixelArray<float>(full.rows, full.cols, lists.stride());
  for (int r = 0; r < full.rows; ++r) {
    for (int c = 0; c < full.cols; ++c) {
      forEachCandidate(lists.at(r, c), [&](int k, int i) { compact(r, c, i) = full(r, c, k); });
    }
  }
  return compact;
}

void expandPixelValues(const PixelArray<float>& compact, const LabelListField& lists,
                       PixelArray<float>& full) {
  for (int r = 0; r < full.rows; ++r) {
    for (int c = 0; c < full.cols; ++c) {
      // Only candidate labels are written: a pixel with list {3, 7} gets full(r, c, 3) =
      // compact(r, c, 0) and full(r, c, 7) = compact(r, c, 1), every other label unchanged.
      forEachCandidate(lists.at(r, c), [&](int k, int i) { full(r, c, k) = compact(r, c, i); });
    }
  }
}

namespace {

// Calls copy(field, r, c, k, i) for every node field, every position (r, c)
// of it whose message goes into a pixel of the level, and every candidate k
// (at position i) of that pixel.
template <class Copy>
void forEachNodeMessageEntry(const LabelListField& lists, Copy copy) {
  for (const FieldReceiver& f : kFieldReceivers) {
    for (int r = 0; r < lists.rows(); ++r) {
      for (int c = 0; c < lists.cols(); ++c) {
        const int tr = r + f.dr, tc = c + f.dc;
        // A message whose receiver lies outside the level, such as fromBelow in row 0 or fromLeft
        // in the last column, is skipped, so its compact entries keep whatever
        // createNodeMessageFields gave them.
        if (tr < 0 || tr >= lists.rows() || tc < 0 || tc >= lists.cols()) continue;
        // Positions come from the receiver's list, not the sender's, as a node message is indexed
        // by the candidates of the pixel it goes into.
        forEachCandidate(lists.at(tr, tc), [&](int k, int i) { copy(f.field, r, c, k, i); });
      }
    }
  }
}

}  // namespace

NodeMessageFields compactNodeMessageFields(const NodeMessageFields& full,
                                           const LabelListField& lists) {
  NodeMessageFields compact =
      createNodeMessageFields(lists.rows(), lists.cols(), lists.stride());
  forEachNodeMessageEntry(lists, [&](auto field, int r, int c, int k, int i) {
    (compact.*field)(r, c, i) = (full.*field)(r, c, k);
  });
  return compact;
}

void expandNodeMessageFields(const NodeMessageFields& compact, const LabelListField& lists,
                             NodeMessageFields& full) {
  forEachNodeMessageEntry(lists, [&](auto field, int r, int c, int k, int i) {
    (full.*field)(r, c, k) = (compact.*field)(r, c, i);
  });
}

}  // namespace kestrel::detail
