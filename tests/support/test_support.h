// Helpers shared by the tests: names of case-table rows, the stereo pairs of
// the test data, small images and their pixel hash, bit-for-bit comparison of
// floats and message fields, and random levels of the hierarchical solver.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "core/stereo_types.h"

namespace kestrel::test_support {

using detail::CostVolume;
using detail::EdgeMessageFields;
using detail::LabelMask;
using detail::NodeMessageFields;
using detail::PixelArray;

// --- Case tables --------------------------------------------------------

// A row of a case table (any struct with a `name`) prints as its name, in
// failures and test listings. Argument-dependent lookup finds it in the
// rows' own namespace, so a test file brings it in beside its rows:
//   using kestrel::test_support::operator<<;
template <typename Row, typename = decltype(std::declval<const Row&>().name)>
std::ostream& operator<<(std::ostream& os, const Row& row) {
  return os << row.name;
}

// --- Test data ------------------------------------------------------------

// The folder of the stereo pairs the build was configured with
// (STEREO_DATA_DIR), holding tsukuba/, venus/, ...
std::string stereoDataDir();

// Reads imL.png into left and imR.png into right (colour, as the programs
// load them) from the pair folder `pair` of stereoDataDir(). Fails, naming
// the file, when either cannot be read: missing test data fails a test, it
// never skips it.
::testing::AssertionResult loadStereoPair(const std::string& pair, cv::Mat& left, cv::Mat& right);

// --- Files ----------------------------------------------------------------

// The names of the entries of a folder (not "." or ".."), to check what a
// run left behind.
std::set<std::string> entriesOf(const std::string& folder);

// --- Images ---------------------------------------------------------------

// A CV_8UC3 image of one colour.
cv::Mat uniformImage(int rows, int cols, cv::Vec3b colour);

// A deterministic pseudo-random CV_8UC3 image (OpenCV's generator, uniform
// bytes).
cv::Mat randomImage(int rows, int cols, uint64_t seed);

// 64-bit FNV-1a of the pixel bytes, row by row (no padding, no header): the
// same for an image however it was stored or encoded.
uint64_t pixelHash(const cv::Mat& image);

// A hash as the tests store it: "0x" and 16 hexadecimal digits.
std::string hashText(uint64_t hash);

// --- Stored results -------------------------------------------------------
//
// End-to-end tests keep the final energy and the depth image's pixelHash of
// a run as stored values. A mismatch fails with both values, so a change of
// the result is seen and can be judged; an intended one is stored anew.

// A double with every digit needed to read it back exactly (%.17g).
std::string exactText(double value);

// Success when energy is bit for bit the stored double; a failure gives both
// at full precision.
::testing::AssertionResult matchesStoredEnergy(double energy, double stored);

// Success when the image's pixelHash is the stored one; a failure gives both
// hashes and the image's size and type.
::testing::AssertionResult matchesStoredHash(const cv::Mat& image, uint64_t stored);

// An energy as the programs print it: the output stream's default
// formatting, six significant digits.
std::string printedEnergy(double energy);

// --- Bits -----------------------------------------------------------------

// A float as its value and its bit pattern, e.g. "-0 (bits 0x80000000)".
std::string valueAndBits(float value);

// Predicate formatter (EXPECT_PRED_FORMAT2): success when both floats have
// the same bit pattern, so -0 differs from +0 and a NaN matches only the
// same NaN; a failure gives both values and their bits.
::testing::AssertionResult sameBits(const char* actualText, const char* expectedText, float actual,
                                    float expected);

// Fails unless both fields have the same shape and bits; reports the first
// few differing entries (pixel, entry, both values with their bits) and how
// many differ.
void expectSameField(const PixelArray<float>& actual, const PixelArray<float>& expected,
                     const std::string& name);

// --- Levels of the hierarchical solver ------------------------------------

// The smoothness term of the energy, min(|x - y|, 10), as the kernels take it.
float smoothness(int x, int y);

// Every element of the array drawn uniformly from [low, high).
void fillUniform(PixelArray<float>& array, std::mt19937& rng, float low, float high);

// At every pixel, in raster order, a random set of minCandidates to
// maxCandidates labels (at most the mask's depth N; -1: N) marked 1 (the mask
// starts empty): a shuffle of the N labels, then the count.
void markRandomCandidates(LabelMask& mask, int minCandidates, std::mt19937& rng,
                          int maxCandidates = -1);

// One level: its mask, costs and eight message fields.
struct Level {
  LabelMask mask;
  CostVolume costs;
  NodeMessageFields nodes;
  EdgeMessageFields edges;
};

// A level of rows x cols pixels for N labels, everything zero; edge fields
// in the full layout (N x N entries per message).
Level emptyLevel(int rows, int cols, int labels = detail::kLabelCount);

// Costs in [0, 26.1), per pixel a random set of minCandidates to
// maxCandidates (-1: N) candidate labels, and every element of every message
// field (borders and inactive labels too) in [-3, 3), drawn in that order
// from one generator seeded with `seed`; N labels.
Level randomLevel(int rows, int cols, unsigned seed, int minCandidates = 4,
                  int labels = detail::kLabelCount, int maxCandidates = -1);

// A level of the same shape holding the same values.
Level copyOf(const Level& level);

// Pointers to the eight message fields of a level (const or not) in their
// fixed order, and the fields' names.
template <typename Nodes, typename Edges>
auto messageFields(Nodes& nodes, Edges& edges) {
  return std::array{&nodes.fromBelow,     &nodes.fromAbove,     &nodes.fromRight,
                    &nodes.fromLeft,      &edges.edgeFromBelow, &edges.edgeFromAbove,
                    &edges.edgeFromRight, &edges.edgeFromLeft};
}
constexpr int kMessageFieldCount = 8;
extern const char* const kMessageFieldNames[kMessageFieldCount];

// expectSameField on each of the eight message fields.
void expectSameFields(const NodeMessageFields& actualNodes, const EdgeMessageFields& actualEdges,
                      const NodeMessageFields& expectedNodes,
                      const EdgeMessageFields& expectedEdges);
void expectSameFields(const Level& actual, const Level& expected);

}  // namespace kestrel::test_support
