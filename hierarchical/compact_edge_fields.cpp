#include "hierarchical/compact_edge_fields.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "core/label_lists.h"

namespace kestrel::detail {
namespace {

// The four fields with the offset from a field position to its edge's anchor.
struct FieldAnchor {
  int dr;
  int dc;
};
constexpr std::array<FieldAnchor, 4> kAnchors{{{-1, 0}, {1, 0}, {0, -1}, {0, 1}}};

std::array<EdgeMessageField*, 4> fieldsOf(EdgeMessageFields& f) {
  return {&f.edgeFromBelow, &f.edgeFromAbove, &f.edgeFromRight, &f.edgeFromLeft};
}
std::array<const EdgeMessageField*, 4> fieldsOf(const EdgeMessageFields& f) {
  return {&f.edgeFromBelow, &f.edgeFromAbove, &f.edgeFromRight, &f.edgeFromLeft};
}

// Calls copy(fullMessage, anchorMask, compactMessage) for every message whose
// anchor lies inside the level.
template <class Full, class Compact, class Copy>
void forEachAnchoredMessage(Full& full, Compact& compact, const LabelMask& mask, Copy copy) {
  const auto fullFields = fieldsOf(full);
  const auto compactFields = fieldsOf(compact);
  for (std::size_t f = 0; f < kAnchors.size(); ++f) {
    for (int r = 0; r < mask.rows; ++r) {
      for (int c = 0; c < mask.cols; ++c) {
        const int ar = r + kAnchors[f].dr;
        const int ac = c + kAnchors[f].dc;
        if (ar < 0 || ar >= mask.rows || ac < 0 || ac >= mask.cols) continue;
        copy(fullFields[f]->at(r, c), mask.at(ar, ac), compactFields[f]->at(r, c));
      }
    }
  }
}

// Calls copy(fullRow, compactRow) for every candidate row of one message.
template <class Full, class Compact, class Copy>
void forEachCandidateRow(Full* full, const uint8_t* anchorMask, Compact* compact, Copy copy) {
  int row = 0;
  for (int k = 0; k < kLabelCount; ++k) {
    if (anchorMask[k] == 0) continue;
    copy(full + kLabelCount * k, compact + kLabelCount * row);
    ++row;
  }
}

}  // namespace

int compactStride(int count) { return count > 8 ? kLabelCount : 8; }

std::uint64_t compactMessageEntries(int count, int labels) {
  return static_cast<std::uint64_t>(compactStride(count)) * static_cast<std::uint64_t>(labels);
}

int compactEdgeRows(const LabelMask& mask) {
  int rows = 0;
  for (int r = 0; r < mask.rows; ++r) {
    for (int c = 0; c < mask.cols; ++c) {
      rows = std::max(rows, static_cast<int>(makeLabelList(mask.at(r, c)).count));
    }
  }
  return rows > 8 ? kLabelCount : 8;
}

EdgeMessageFields createCompactEdgeMessageFields(int rows, int cols, int messageRows) {
  EdgeMessageFields fields;
  for (EdgeMessageField* field : fieldsOf(fields)) {
    *field = createPixelArray<float>(rows, cols, messageRows * kLabelCount);
  }
  fields.layout = EdgeFieldLayout::kCompact;
  fields.messageRows = messageRows;
  return fields;
}

void compactMessageRows(const float* full, const uint8_t* anchorMask, float* compact) {
  forEachCandidateRow(full, anchorMask, compact, [](const float* fullRow, float* compactRow) {
    std::memcpy(compactRow, fullRow, kLabelCount * sizeof(float));
  });
}

void expandMessageRows(const float* compact, const uint8_t* anchorMask, float* full) {
  forEachCandidateRow(full, anchorMask, compact, [](float* fullRow, const float* compactRow) {
    std::memcpy(fullRow, compactRow, kLabelCount * sizeof(float));
  });
}

EdgeMessageFields compactEdgeMessageFields(const EdgeMessageFields& full, const LabelMask& mask) {
  assert(hasEdgeLayout(full, EdgeFieldLayout::kFull));
  EdgeMessageFields compact =
      createCompactEdgeMessageFields(mask.rows, mask.cols, compactEdgeRows(mask));
  forEachAnchoredMessage(full, compact, mask, compactMessageRows);
  return compact;
}

void expandEdgeMessageFields(const EdgeMessageFields& compact, const LabelMask& mask,
                             EdgeMessageFields& full) {
  assert(hasEdgeLayout(compact, EdgeFieldLayout::kCompact));
  assert(hasEdgeLayout(full, EdgeFieldLayout::kFull));
  forEachAnchoredMessage(full, compact, mask,
                         [](float* fullMessage, const uint8_t* anchorMask,
                            const float* compactMessage) {
                           expandMessageRows(compactMessage, anchorMask, fullMessage);
                         });
}

}  // namespace kestrel::detail
