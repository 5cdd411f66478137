// The smoothness term of the energy and of every message kernel: for the
// labels x and y of two neighbouring pixels,
//     S(x, y) = float(W) * float(min(|x - y|, T))
// a single-precision value (one multiplication, rounded to single precision),
// for N labels 0 .. N-1, a truncation T (1 .. N-1) and a weight W (> 0). The
// system's own energy has N = 16, T = 10 and W = 1, where S is the whole
// number min(|x - y|, 10).
//
// It is defined here once, as a table built for a run: the energy and the
// reference kernels read single entries, the vector kernels load whole rows,
// as floats or, widened once when the table is built, as doubles.
//
// W is bounded so that every sum the solvers form stays finite in single
// precision (largestSmoothnessWeight below).
#pragma once

#include <cstddef>
#include <vector>

namespace kestrel::detail {

// Headroom H of the bound on W below: a thousandfold margin beyond the
// largest message sums measured.
constexpr double kMessageHeadroom = 1024.0;

// The largest weight W for N = labels labels, truncation T and data costs up
// to C = largestCost (the cap of the run's matching cost, costCap):
//     W_max = (FLT_MAX / (H N^2) - C) / T,
// rounded down to two significant digits (1.2e+32 at N = 16, T = 10).
//
// Why: the largest sums the kernels form are the normalisations of the edge
// messages, over N^2 entries (every label pair in the canonical solver, the
// candidate pairs in the hierarchical one). Each entry is the least of
// candidate sums of two data costs (<= C), three smoothness terms (<= W T)
// and seven messages, and messages stay within a small multiple of C + W T:
// where W T dwarfs C, the costs vanish from every sum and the messages are
// W T times those of the same grid without data costs, whatever the images.
// Measured on Tsukuba crops, the first message that is not finite appears
// once N^2 (C + W T) reaches 0.13 to 1.3 times FLT_MAX (both solvers at
// N = 16, T = 10 and at N = 64, T = 63; the hierarchical solver, with fewer
// candidate pairs, only at 500 times FLT_MAX at N = 256, T = 255). H = 2^10
// keeps every run a thousandfold below that, and every belief, winner-take-
// all label and energy finite with it.
double largestSmoothnessWeight(int labels, int truncation, double largestCost);

class SmoothnessTable {
 public:
  // N labels, truncation T, weight W; 2 <= N, 1 <= T. Rows of N floats, each
  // padded to a multiple of eight entries (the padding holds the last term).
  SmoothnessTable(int labels, int truncation, float weight);

  int labels() const { return labels_; }
  int truncation() const { return truncation_; }
  float weight() const { return weight_; }

  // The term of labels x and y.
  float operator()(int x, int y) const { return value_[rowStride_ * x + y]; }

  // The N terms of label x and every label y, at y; rows are 32-byte aligned.
  const float* row(int x) const { return value_.data() + rowStride_ * x; }
  const double* rowInDouble(int x) const { return wide_.data() + rowStride_ * x; }
  // Entries between the starts of two consecutive rows.
  int rowStride() const { return rowStride_; }
  // Every row, row x at rowStride() * x.
  const float* data() const { return value_.data(); }
  const double* dataInDouble() const { return wide_.data(); }

  // The largest term, and the exponent q of the lowest set bit over the
  // nonzero terms (every term is a multiple of 2^q; 0 when all are zero).
  float largest() const { return largest_; }
  int lowestBitExponent() const { return lowestBitExponent_; }

 private:
  template <class T>
  struct Aligned {
    using value_type = T;
    Aligned() = default;
    template <class U>
    Aligned(const Aligned<U>&) {}
    T* allocate(std::size_t n);
    void deallocate(T* p, std::size_t n);
    template <class U>
    bool operator==(const Aligned<U>&) const { return true; }
    template <class U>
    bool operator!=(const Aligned<U>&) const { return false; }
  };

  int labels_;
  int truncation_;
  float weight_;
  int rowStride_;
  float largest_ = 0.0f;
  int lowestBitExponent_ = 0;
  std::vector<float, Aligned<float>> value_;
  std::vector<double, Aligned<double>> wide_;
};

template <class T>
T* SmoothnessTable::Aligned<T>::allocate(std::size_t n) {
  return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(32)));
}
template <class T>
void SmoothnessTable::Aligned<T>::deallocate(T* p, std::size_t) {
  ::operator delete(p, std::align_val_t(32));
}

}  // namespace kestrel::detail
