// Message kernels of the accelerated level loop, for any label count N
// (2 .. 256). They compute exactly the same bits as the kernels of
// node_message.h and edge_message.h, with the same formulas, summation
// orders, roundings and tie rules; only the work is organised differently:
//
// - Candidates come as ascending LabelLists (core/label_lists.h) instead of
//   N mask bytes, and the vectors the kernels work on are packed in list
//   order ("position" i for the i-th candidate). Ascending order keeps
//   "first lowest label wins".
// - Every array is compact (compact_fields.h): edge messages hold entry
//   (i, j) at S i + j for the positions i of the anchor's label and j of the
//   other pixel's label, S the level's stride; node messages hold the entry
//   of their receiver's i-th candidate at i, and the costs of a pixel that
//   of its own i-th candidate. So the terms of a pixel's candidates are
//   contiguous, as are the rows of the pair tables.
// - The smoothness term S(x, y) of an edge is its table (core/smoothness.h,
//   core/edge_smoothness.h): the node kernel takes the table of its edge
//   {s, t}, the edge kernel those of the cluster's opposite and side edges
//   (ClusterSmoothness), each term read where the reference kernel reads
//   it. A vector policy forms the terms of eight label pairs at once as the
//   table forms them, float(w) * float(min(|x - y|, T)) (one rounded
//   multiplication, w the table's weight), or reads the table's row where a
//   list holds every label.
// - The edge kernel builds Z = farBVector once per column label y of the
//   message (with its first minimiser f) instead of once per entry (x, y):
//   Z depends on y alone, and is formed by the same sums in the same order.
//   It works with lanes over the entries of the message: Z for eight columns
//   at a time, U for eight rows, the shortcut test of a column over its
//   rows, and leaves only the entries the test cannot settle to a scalar
//   tail (accelerated_edge_kernel.h).
// - The pair table is kept once, P[S i + j]; the move along a' reads a
//   column of it only in the rare scans its shortcut leaves.
// - The node kernels, with AVX2, evaluate eight candidates at a time (double
//   sums in the same order, folded by a lane-wise minimum and rounded once:
//   only the value of the least candidate is used, and rounding is monotone,
//   see accelerated_node_kernel.h).
// - Each move of the pair search first tries to name its winner from minima
//   prepared per row, per message and per column (see "Shortcuts" below),
//   the per-row and per-message ones only for the labels a move asks for.
//   When that cannot be proven it evaluates its candidates (every one rounded
//   to single precision, as for the move) and takes the first least one
//   strictly below the largest finite float: with the AVX2 policy four
//   double sums at a time, with the scalar one one by one.
// - The edge kernel keeps the new entries in a table, adds them up for the
//   normalisation in the order of normalizeEdgeMessage, then writes each
//   rescaled entry of out once.
//
// Padding. Packed vectors are padded up to a whole group of eight entries:
// U, Z and the sender sums h with +inf, the pair rows with 0, the labels with
// label 0, so a padded candidate is +inf (or NaN) and never chosen, exactly
// like an inactive label; a lane past a list's count reads in-bounds entries
// (label 0, or a row or column below S) whose value it drops.
//
// Memory. The kernels allocate nothing. The edge kernel's working memory,
// which grows with S (the pair table, Z, U, the entries and the minima of
// the moves, S x S each), is an EdgeKernelScratch that the level loop
// creates once per level and thread; small per-call arrays (at most N
// entries) live on the stack.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "core/kernel_dispatch.h"
#include "core/label_lists.h"
#include "core/message_direction.h"
#include "core/message_inputs.h"
#include "core/edge_smoothness.h"
#include "core/stereo_types.h"

namespace kestrel::detail {

// Label lists of the sender and the receiver, and of a', b', a and b.
using NodeLists = NodeCandidates<LabelList>;
using EdgeLists = EdgeCandidates<LabelList>;

// Node messages (see node_message.h for the update), from the sender's list
// into the receiver's; the cluster messages are compact at `stride`;
// smoothness is the term of the edge {s, t}.
template <MessageDirection D>
void sendNodeMessageAccelerated(const NodeMessageInputs& in, const NodeLists& lists,
                                const SmoothnessTable& smoothness, int stride);

class EdgeKernelScratch;

// Edge messages (see edge_message.h for the update and the roles), lists of
// a', b', a and b; the opposite, side and out messages are compact at
// scratch.stride().
template <MessageDirection D>
void sendEdgeMessageAccelerated(const EdgeMessageInputs& in, const EdgeLists& lists,
                                const ClusterSmoothness& smoothness, EdgeKernelScratch& scratch);

// --- Working memory -------------------------------------------------------

struct AlignedDelete {
  void operator()(void* p) const { ::operator delete(p, std::align_val_t(32)); }
};
// n zero-filled elements, 32-byte aligned.
template <class T>
std::unique_ptr<T[], AlignedDelete> alignedArray(std::size_t n) {
  T* p = static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(32)));
  for (std::size_t i = 0; i < n; ++i) p[i] = T{};
  return std::unique_ptr<T[], AlignedDelete>(p);
}
template <class T>
using AlignedArray = std::unique_ptr<T[], AlignedDelete>;

// A set of positions 0 .. 255.
class PositionSet {
 public:
  // The positions 0 .. n-1.
  static PositionSet allBelow(int n) {
    PositionSet set;
    for (int w = 0; w < 4; ++w) {
      const int bits = n - 64 * w;
      set.words_[w] = bits >= 64 ? ~uint64_t{0} : bits > 0 ? (uint64_t{1} << bits) - 1 : 0;
    }
    return set;
  }
  void clear() { words_ = {}; }
  bool empty() const { return (words_[0] | words_[1] | words_[2] | words_[3]) == 0; }
  bool contains(int i) const { return (words_[i >> 6] >> (i & 63) & 1u) != 0; }
  void insert(int i) { words_[i >> 6] |= uint64_t{1} << (i & 63); }
  // Adds the positions of `bits` from position 64 * word on (word 0 .. 3).
  void insertWord(int word, uint64_t bits) { words_[word] |= bits; }
  PositionSet with(const PositionSet& other) const {
    PositionSet set;
    for (int w = 0; w < 4; ++w) set.words_[w] = words_[w] | other.words_[w];
    return set;
  }
  PositionSet without(const PositionSet& other) const {
    PositionSet set;
    for (int w = 0; w < 4; ++w) set.words_[w] = words_[w] & ~other.words_[w];
    return set;
  }
  // Calls visit(i) for every position in the set, ascending.
  template <class Visit>
  void forEach(Visit visit) const {
    for (int w = 0; w < 4; ++w) {
      for (uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
        visit(64 * w + __builtin_ctzll(bits));
      }
    }
  }

 private:
  std::array<uint64_t, 4> words_{};
};

// The pair search of edge_message.h on packed vectors: pairTable[S i + j]
// for i < farACount, j < farBCount, farAVector and farBVector packed likewise;
// all three padded as described above (the rows of the pair table up to a
// group of eight columns, and its rows from farACount up to a group of four
// zero-filled). d and f are positions, carried in and out as in pairSearch.
//
// Shortcuts. A move of the pair search returns the first least of its rounded
// candidates. Both moves first try to name that winner in O(1) from minima
// prepared ahead (per row of the message, per message, per column), and scan
// the candidates only when the shortcut cannot prove its answer. The proofs
// rest on one fact: t -> float(t + c), the double addition of a constant c
// followed by rounding to single precision, is non-decreasing in t (both
// roundings are monotone), and so is a double addition in each operand.
//
// Move along a' (candidates float((U[i] + P[S i + f]) + Z[f])): for a fixed
// row of the message U is fixed, so s(i) = U[i] + P[S i + f] (double) depends
// on f alone. FarAMoveTable holds, per f, the first minimiser i* of s over the
// candidates of a', s(i*), and `before`, the least s(i) over i < i* (+inf if
// none). An entry is filled the first time a move of the row asks for its f
// (a row uses only a few of the f), from the same U and P by the same double
// sums, so it holds the same values whenever it is filled (the table is
// emptied whenever U changes, i.e. per row). If float(s(i*) + Z[f]) is below
// the largest finite float and float(before + Z[f]) is strictly greater, then
// i* is the winner: every i < i* has s(i) >= before and so a candidate
// strictly above the one of i*; every i > i* has s(i) >= s(i*) and so a
// candidate not below it (NaN sums are never chosen by either). Otherwise the
// move scans.
//
// Move along b' (candidates float((P[S d + j] + U[d]) + Z[j])): let j0 be the
// first minimiser of Z (farBFirst), zOthers the least Z[j] over j != j0
// (farBOthers) and pOthers the least P[S d + j] over j != j0 (from
// PairRowMinima). Every j != j0 has P[S d + j] + U[d] >= pOthers + U[d] and
// Z[j] >= zOthers, so its candidate is at least float((pOthers + U[d]) +
// zOthers). If that bound is strictly greater than the candidate of j0, and
// the latter is below the largest finite float, then j0 is the winner.
// The row minima of P are formed the first time a move asks for their d.
//
// Both shortcuts return exactly the label the scan returns, so the search
// visits the same pairs and yields the same bits. Which entries are filled is
// kept as a PositionSet.
//
// Bounded scan along b' (levels with many candidates, farBBlockLeast given):
// when the shortcut leaves the move to a scan, the positions j of b' are
// taken in blocks of eight, each with the bound
//   bound(g) = float((pBlock(d, g) + U[d]) + zBlock(g))
// where pBlock(d, g) is the least P[S d + j] and zBlock(g) the least Z[j]
// over the block (NaNs left out). By the same monotonicity every candidate
// of the block that is not NaN is at least bound(g). The scan first takes
// the block of least bound, then every other block, in order, whose bound is
// not strictly greater than the least candidate found so far, and keeps the
// first least candidate (the lower position of two equal ones) strictly
// below the largest finite float. A block left out has every candidate
// strictly above a candidate found, which is never above the final least:
// none of them can be the first least, so the move returns exactly the
// label of the full scan. A NaN bound is never greater, so its block is
// scanned.
//
// Move along b' where the sums are exact (the tail of the edge kernel). The
// first move along b' of most searched entries starts from the i* of the
// row, and many rows of a column share their i*, so the same row d of P and
// column of Z meet different constants u = U[d]. Every float is an integer
// multiple of 2^(e - 23), e its exponent (-126 for a subnormal, whose
// spacing is 2^-149), and a sum of three floats is below 2^(eMax + 3) in
// magnitude. So where the exponents of the nonzero entries of P, U and Z of
// a message span at most kExactExponentSpan (eMax - eMin <= 27, and so
// eMax + 3 - (eMin - 23) <= 53), and all are finite, every double sum of
// three of them is exact and has the value of the real sum, in any order. Each candidate is then
// float(E[j] + u) with E[j] = P[S d + j] + Z[j], a non-decreasing function of
// E[j]. ExactFarBMove holds, per (d, column), the least E[j], its first j and
// the least E[j] over the j before it: where float(least + u) is below the
// largest finite float and float(before + u) is strictly greater, that j is
// the first least candidate, as in the move along a'. Otherwise the move
// scans.

//
// The per-position arrays here and in EdgeKernelScratch have room for every
// position (kMaxLabelCount) inside the object, so that a kernel reaches all
// of them from one address (they are a few KiB per thread).
struct FarAMoveTable {
  PositionSet filled;                          // f when entry f holds the minima for this U
  alignas(32) int first[kMaxLabelCount];       // per f: i*, or -1 when no s(i) is below +inf
  alignas(32) double least[kMaxLabelCount];    // s(i*), +inf when none
  alignas(32) double before[kMaxLabelCount];   // least s(i) over i < i*, +inf when none
};
// The move along b' from one row d of P for one column (one Z), for exact
// sums (see above): summarised the first time an entry of the column asks
// for it.
struct ExactFarBMove {
  double least;   // the least E[j] = P[S d + j] + Z[j]
  double before;  // the least E[j] over j < first, +inf when none
  int first;      // the first j of least E[j]
};
constexpr int kExactExponentSpan = 27;

// Blocks of eight positions for the bounded scan along b'.
constexpr int kScanBlock = 8;
constexpr int kMostScanBlocks = kMaxLabelCount / kScanBlock;

struct PairRowMinima {
  PositionSet filled;                          // i when row i is filled
  alignas(32) float least[kMaxLabelCount];     // least P[S i + j] over the candidates j of b'
  alignas(32) int first[kMaxLabelCount];       // its first position
  alignas(32) float others[kMaxLabelCount];    // least P[S i + j] over j != first[i], +inf if none
  // Per row, the least P[S i + j] over each block of eight candidates j of
  // b' (NaNs left out, +inf when none); filled with the row when the search
  // has farBBlockLeast.
  alignas(32) float blockLeast[kMaxLabelCount][kMostScanBlocks];
};

struct CompactPairSearchInput {
  const float* pairTable;   // row i of a', column j of b', rows `stride` apart
  const float* farAVector;  // U
  const float* farBVector;  // Z
  int farACount;
  int farBCount;
  int stride;
  // Optional shortcut data (null: every move scans).
  FarAMoveTable* farAMoves = nullptr;  // for this U and pairTable, filled on demand
  PairRowMinima* pairRows = nullptr;   // for this pairTable, filled on demand
  int farBFirst = -1;                  // first minimiser of Z
  float farBOthers = 0.0f;             // least Z[j] over j != farBFirst
  // Least Z over each block of eight positions (NaNs left out, +inf when
  // none), for the bounded scan along b'; null: the move scans every
  // position.
  const float* farBBlockLeast = nullptr;
};
// The pair search of the selected kernel policy (core/kernel_dispatch.h).
float compactPairSearch(const CompactPairSearchInput& input, int& d, int& f);

// Prepares the shortcut data of `input` from its pair table and vectors, as
// the edge kernels do: the minima of Z now, farAMoves and pairRows empty
// (they fill themselves during the searches and must outlive them; their
// capacity is at least the counts); where zBlocks is given (room for
// kMostScanBlocks floats) and Z is long enough, the minima of Z's blocks
// for the bounded scan along b'.
void prepareMoveShortcuts(CompactPairSearchInput& input, FarAMoveTable& farAMoves,
                          PairRowMinima& pairRows, float* zBlocks = nullptr);

// The terms of a far pixel (a' or b') that do not depend on the label at the
// near end, packed in the order of its candidate list, once per message and
// widened to double once (the sums add them as doubles anyway); 0 and
// label 0 past the candidates.
struct FarPixelTerms {
  LabelList list;
  alignas(32) double cost[kMaxLabelCount];
  alignas(32) double into1[kMaxLabelCount];
  alignas(32) double into2[kMaxLabelCount];
  alignas(32) int32_t labels[kMaxLabelCount];
};

// The edge kernel works with lanes over the entries of a message (see
// accelerated_edge_kernel.h): its vectors and minima are built for eight
// rows or columns of the message at a time, kept in tables of S x S whose
// rows hold one value per row or column of the message (S the level's
// stride), and its entries' verdicts as sets of rows per column.
using RowSet = PositionSet;

// The edge kernel's working memory for one thread at the stride S of a
// level: created once per level and thread, outside the kernels, and
// reused by every call on that thread (about 20 KiB plus fourteen S x S
// floats: 3.5 MiB at S = 256). Its contents between two calls mean nothing;
// it starts zero-filled, so a vector lane past the candidates reads finite
// leftovers.
class EdgeKernelScratch {
 public:
  explicit EdgeKernelScratch(int stride)
      : pairTable(squareOf<float>(stride)),
        farB(squareOf<float>(stride)),
        farA(squareOf<float>(stride)),
        moveFirst(squareOf<int32_t>(stride)),
        moveLeast(squareOf<double>(stride)),
        moveBefore(squareOf<double>(stride)),
        moveBound(squareOf<double>(stride)),
        values(squareOf<float>(stride)),
        columns(squareOf<float>(stride)),
        farBBlocks(alignedArray<float>(static_cast<std::size_t>(stride) * kMostScanBlocks)),
        farABlocks(alignedArray<float>(static_cast<std::size_t>(stride) * kMostScanBlocks)),
        failed(alignedArray<RowSet>(stride)),
        aProven(alignedArray<RowSet>(stride)),
        failedColumns(alignedArray<RowSet>(stride)),
        exactMoves(squareOf<ExactFarBMove>(stride)),
        exactFilled(alignedArray<RowSet>(stride)),
        stride_(stride) {}

  // The stride S of the level it was made for.
  int stride() const { return stride_; }

  AlignedArray<float> pairTable;       // P[S i + j]
  AlignedArray<float> farB;            // Z: at S j + jy, b' position j, column jy of the message
  AlignedArray<float> farA;            // U: at S i + ix, a' position i, row ix
  // Per starting f and row ix, at S f + ix: FarAMoveTable's first, least
  // and before, and the bound of the move along b' from (first, f).
  AlignedArray<int32_t> moveFirst;
  AlignedArray<double> moveLeast;
  AlignedArray<double> moveBefore;
  AlignedArray<double> moveBound;
  AlignedArray<float> values;          // at S jy + ix: the entry before normalising
  AlignedArray<float> columns;         // Z of column jy at S jy, contiguous and padded
  AlignedArray<float> farBBlocks;      // its block minima at kMostScanBlocks jy
  AlignedArray<float> farABlocks;      // U's block minima: at S k + ix, block k of a', row ix
  AlignedArray<RowSet> failed;         // per column: the rows the shortcut leaves to the search
  AlignedArray<RowSet> aProven;        // per column: the rows whose first move along a' it proves
  AlignedArray<RowSet> failedColumns;  // per row: the columns the shortcut leaves to the search
  AlignedArray<ExactFarBMove> exactMoves;  // at S jy + d: from row d of P, column jy
  AlignedArray<RowSet> exactFilled;        // per column: the d whose ExactFarBMove is made
  alignas(32) int32_t columnFirst[kMaxLabelCount];  // per column: first minimiser of Z, or -1
  alignas(32) float columnLeast[kMaxLabelCount];    // its Z there
  alignas(32) float columnOthers[kMaxLabelCount];   // least Z elsewhere
  alignas(32) int32_t rowFirst[kMaxLabelCount];     // per row: first minimiser of U, or -1
  alignas(32) float rowLeast[kMaxLabelCount];
  alignas(32) float rowOthers[kMaxLabelCount];
  alignas(32) double rowCorrection[kMaxLabelCount];  // correctionA per row
  alignas(32) int32_t previousColumn[kMaxLabelCount];  // per column: the last one before it
                                                       // with a finite Z, or -1
  alignas(32) float row[kMaxLabelCount];            // U of a row, contiguous and padded
  FarAMoveTable farAMoves;
  PairRowMinima pairRows;
  FarPixelTerms termsA;  // of a'
  FarPixelTerms termsB;  // of b'

 private:
  template <class T>
  static AlignedArray<T> squareOf(int stride) {
    return alignedArray<T>(static_cast<std::size_t>(stride) * stride);
  }

  int stride_;
};

}  // namespace kestrel::detail
