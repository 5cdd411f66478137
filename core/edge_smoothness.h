// The smoothness term per edge: edges whose two pixels differ strongly in
// colour smooth less (Options::edgeWeights).
//
// Colour difference of an edge {p, q} of 4-neighbours: the largest absolute
// difference of their three 8-bit channels in the left image as given to the
// solver (blue, green, red; no conversion, no smoothing), 0 .. 255:
//     D(p, q) = max over channels ch of |left(p, ch) - left(q, ch)|
// The two-level rule gives the edge the weight
//     W       where D(p, q) <= threshold   (table 0, the run's own term)
//     W * f   where D(p, q) >  threshold   (table 1)
// with W = Options::smoothnessWeight, threshold = Options::edgeThreshold and
// f = Options::edgeFactor (0 < f <= 1). Each weight is a SmoothnessTable
// (core/smoothness.h) of the run's N and T: table 0 has the weight float(W),
// exactly the term of a run without edge weights, table 1 the weight
// float(W * f) (the product formed in double precision, rounded once). The
// term of an edge is then S_e(x, y) = float(w_e) * float(min(|x - y|, T)),
// read from its table; energy and kernels read nothing else.
//
// Layout: an EdgeTableField is a byte PixelArray of depth 2 over the pixels
// of an image or pyramid level; (r, c, kHorizontalEdge) is the table index of
// the horizontal edge {(r, c), (r, c+1)}, (r, c, kVerticalEdge) that of the
// vertical edge {(r, c), (r+1, c)}, i.e. each edge is stored at its anchor.
// Entries of edges that do not exist (last column, last row) are 0.
//
// Pyramid levels of the hierarchical solver: the colours of a coarse pixel
// are those of the fine pixel whose costs it holds (its lower right child,
// hierarchical_solver.h), and the coarse level's edges follow from them by
// the same rule.
//
// Ownership: SmoothnessTables and EdgeTableFields belong to the solver's run;
// EdgeSmoothness and ClusterSmoothness are views that own nothing and must
// not outlive them.
#pragma once

#include <cstdint>
#include <vector>

#include <kestrel/stereo.h>
#include <opencv2/core.hpp>

#include "core/pixel_array.h"
#include "core/smoothness.h"

namespace kestrel::detail {

// Every table of a run, index = table; table 0 is the run's own term.
using SmoothnessTables = std::vector<SmoothnessTable>;

// Depth 2, see above.
using EdgeTableField = PixelArray<uint8_t>;
constexpr int kHorizontalEdge = 0;
constexpr int kVerticalEdge = 1;

// The tables of a run of N = options.disparities labels: one (weight W)
// without edge weights, two (W and W * f) with them.
SmoothnessTables smoothnessTablesOf(const Options& options);

// The colour difference D(p, q) of two pixels given as three bytes each.
inline int colourDifference(const uint8_t* p, const uint8_t* q) {
  int largest = 0;
  for (int ch = 0; ch < 3; ++ch) {
    const int d = p[ch] > q[ch] ? p[ch] - q[ch] : q[ch] - p[ch];
    if (d > largest) largest = d;
  }
  return largest;
}

// An 8-bit three-channel image (CV_8UC3) as a byte array of depth 3.
PixelArray<uint8_t> colourArrayOf(const cv::Mat& image);

// The table of every edge of an image of depth-3 colours under the
// two-level rule: 1 where D > threshold, else 0.
EdgeTableField edgeTableFieldOf(const PixelArray<uint8_t>& colours, int threshold);

// The smoothness term of every edge of one image or level: a view of the
// run's tables and of the level's EdgeTableField, or of one table for every
// edge.
class EdgeSmoothness {
 public:
  // The same term on every edge (a run without edge weights, and tests).
  EdgeSmoothness(const SmoothnessTable& everyEdge) : tables_(&everyEdge), field_(nullptr) {}
  // tables[field entry] per edge; field has the level's rows and columns.
  // With a single table the field is not read.
  EdgeSmoothness(const SmoothnessTables& tables, const EdgeTableField& field)
      : tables_(tables.data()), field_(tables.size() > 1 ? &field : nullptr) {}

  // N, the same for every table.
  int labels() const { return tables_[0].labels(); }
  // The term of the horizontal edge {(r, c), (r, c+1)}, of the vertical edge
  // {(r, c), (r+1, c)}.
  const SmoothnessTable& horizontal(int r, int c) const { return tableAt(r, c, kHorizontalEdge); }
  const SmoothnessTable& vertical(int r, int c) const { return tableAt(r, c, kVerticalEdge); }
  // The term of the edge between the 4-neighbours (r0, c0) and (r1, c1).
  const SmoothnessTable& between(int r0, int c0, int r1, int c1) const {
    return r0 == r1 ? horizontal(r0, c0 < c1 ? c0 : c1) : vertical(r0 < r1 ? r0 : r1, c0);
  }

 private:
  const SmoothnessTable& tableAt(int r, int c, int edge) const {
    return tables_[field_ == nullptr ? 0 : (*field_)(r, c, edge)];
  }

  const SmoothnessTable* tables_;
  const EdgeTableField* field_;  // null: table 0 everywhere
};

// The terms of the three edges of a 2x2 cluster that an edge kernel adds
// when it sends into the edge {a, b} (a' next to a, b' next to b; labels x,
// y, x', y'): the opposite edge {a', b'} (S(x', y')) and the side edges
// {a, a'} (S(x, x')) and {b, b'} (S(y, y')). One table for all three where
// the run has one term.
struct ClusterSmoothness {
  ClusterSmoothness(const SmoothnessTable& every) : opposite(every), sideA(every), sideB(every) {}
  ClusterSmoothness(const SmoothnessTable& oppositeEdge, const SmoothnessTable& sideEdgeA,
                    const SmoothnessTable& sideEdgeB)
      : opposite(oppositeEdge), sideA(sideEdgeA), sideB(sideEdgeB) {}

  int labels() const { return opposite.labels(); }

  const SmoothnessTable& opposite;  // {a', b'}
  const SmoothnessTable& sideA;     // {a, a'}
  const SmoothnessTable& sideB;     // {b, b'}
};

}  // namespace kestrel::detail
