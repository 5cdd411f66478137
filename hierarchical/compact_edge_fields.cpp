/*
 * Converts a level's four edge-message fields between the full layout, where a message of N labels
 * holds entry N x + y for every label pair, and a compact layout keeping only candidate pairs at S
 * i + j, with i and j the positions among the anchor's and the other pixel's candidates.
 * forEachMessageInside chooses which messages take part and forEachCandidatePair maps each of
 * their entries. The compact and expand directions share both walks, so they touch exactly the
 * same entries. The compact fields record S in messageRows, which expandEdgeMessageFields reads
 * back.
 */
#include "hierarchical/compact_edge_fields.h"

#include <array>
#include <cassert>

#include "core/label_lists.h"

namespace kestrel::detail {
namespace {

// The four fields with the offsets from a field position to its edge's
// anchor and from the anchor to the other pixel.
struct FieldEdge {
  // For the first entry, {-1, 0, 0, 1}, position (r, c) has anchor (r-1, c) and other pixel (r-1,
  // c+1); the entries follow the order in which edgeFieldsOf lists the fields.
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
        // Skips a message whose anchor or other pixel leaves the level, such as every message of
        // the first entry in row 0 or in the last column; its entries in both fields are left
        // untouched.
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
  // i and j count only candidates: with labels 4, anchorMask 0 1 0 1, otherMask 1 0 1 0 and stride
  // 8, the pairs (1, 0), (1, 2), (3, 0), (3, 2) map full entries 4, 6, 12, 14 to compact entries
  // 0, 1, 8, 9; targets stay distinct only while both candidate counts are at most stride.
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
  // The stride is taken from the compact fields as createCompactEdgeMessageFields set it, not
  // recomputed from the mask, so both must agree.
  const int stride = compact.messageRows;
  forEachMessageInside(full, compact, mask,
                       [&](float* fullMessage, const uint8_t* anchorMask, const uint8_t* otherMask,
                           const float* compactMessageIn) {
                         expandMessage(compactMessageIn, anchorMask, otherMask, mask.depth, stride,
                                       fullMessage);
                       });
}

}  // namespace kestrel::detail
