/*
 * Builds the level-0 cost volume for the four matching costs, either on the calling thread or with
 * its rows split over a thread team, and answers single cells without a volume through PixelCosts.
 * computeMatchingCosts sends Census and AdCensus to windowedCostVolume, and Intensity and Lab to
 * distanceCostVolume, smoothing Lab's images first. On the reference path referenceCostVolume is
 * given a cost for each pair of pixels. On the accelerated path acceleratedCostVolume has a
 * callback fill the labels that have a match and applies the left border rule to the rest.
 * PixelCosts prepares the same smoothed images, census strings and AdCensus tables once in its
 * constructor, then evaluates one cell at a time with the same border rule.
 */
#include "core/matching_costs.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/census.h"
#include "core/census_kernels.h"
#include "core/cost_volume.h"
#include "core/intensity_cost.h"
#include "core/thread_team.h"

namespace kestrel::detail {
namespace {

// Three 8-bit channels each differ by at most 255, so the sum is at most 765 and the colour table
// needs 766 entries, indexed 0 .. 765.
constexpr int kLargestChannelDifferenceSum = 3 * 255;

// |l0 - r0| + |l1 - r1| + |l2 - r2| of left pixel (r, c) and right pixel
// (r, m) as loaded.
int channelDifferences(const cv::Mat& left, const cv::Mat& right, int r, int c, int m) {
  // Reads both images as interleaved 3-channel 8-bit rows: pixel c starts at byte 3 * c of its
  // row.
  const uint8_t* l = left.ptr<uint8_t>(r) + 3 * c;
  const uint8_t* q = right.ptr<uint8_t>(r) + 3 * m;
  int sum = 0;
  for (int ch = 0; ch < 3; ++ch) sum += std::abs(static_cast<int>(l[ch]) - static_cast<int>(q[ch]));
  return sum;
}

// 1 - exp(-x), rounded once to single precision.
float robustTerm(double x) { return static_cast<float>(-std::expm1(-x)); }

// The accelerated volume: the rows split over the team; per pixel,
// matched(r, c, count, out) writes the costs of labels 0 .. count - 1 (the
// labels with a match, count = min(N, c + 1)), and the labels beyond take
// the border rule's cost: what label c costs (the match in column 0) under
// Clamp, the cap under Cap. Zero skips columns 0 .. N-2.
template <typename MatchedCosts>
CostVolume acceleratedCostVolume(int rows, int cols, int labels, LeftBorder border, float cap,
                                 ThreadTeam& team, MatchedCosts matched) {
  // One float per label per pixel: rows x cols x labels cells.
  CostVolume costs = createPixelArray<float>(rows, cols, labels);
  // Under Zero the loop starts at column N - 1, so columns 0 .. N-2 are never written here and
  // keep what createPixelArray left in them; with 64 labels the first written column is 63.
  const int firstColumn = border == LeftBorder::Zero ? labels - 1 : 0;
  // Each block owns the rows [first, last) and writes only their cells, so blocks share nothing
  // but read-only inputs.
  team.runRowBlocks(rows, 1, [&](int first, int last) {
    for (int r = first; r < last; ++r) {
      for (int c = firstColumn; c < cols; ++c) {
        float* out = costs.at(r, c);
        // Label d matches right column c - d, which exists only for d <= c. For example c = 3 with
        // 64 labels gives count 4: labels 0 .. 3 match columns 3 .. 0.
        const int count = std::min(labels, c + 1);
        matched(r, c, count, out);
        if (count == labels) continue;
        // When count < labels, count is c + 1, so out[c] has already been written and holds the
        // match with column 0. With c = 3, labels 4 .. 63 copy out[3] under Clamp; under Cap they
        // take the cap.
        const float outside = border == LeftBorder::Clamp ? out[c] : cap;
        std::fill(out + count, out + labels, outside);
      }
    }
  });
  return costs;
}

// A truncated pixel distance (Lab, Intensity) on either path; the
// accelerated one only splits the rows.
template <typename PixelDistance>
CostVolume distanceCostVolume(const cv::Mat& left, const cv::Mat& right, int labels,
                              LeftBorder border, float cap, ThreadTeam* team,
                              PixelDistance distance) {
  // The cost of left pixel (r, c) against right pixel (r, m), truncated as the definitions read.
  const auto pairCost = [&](int r, int c, int m) {
    return truncatedCost(distance(left, r, c, right, r, m));
  };
  if (team == nullptr) {
    return referenceCostVolume(left.rows, left.cols, labels, border, cap, pairCost);
  }
  return acceleratedCostVolume(left.rows, left.cols, labels, border, cap, *team,
                               [&](int r, int c, int count, float* out) {
                                 // Fills only the matched labels, d = 0 .. count - 1, whose
                                 // columns c - d are all >= 0; acceleratedCostVolume fills the
                                 // rest.
                                 for (int d = 0; d < count; ++d) out[d] = pairCost(r, c, c - d);
                               });
}

// The loaded image's channels packed as ch0 | ch1 << 8 | ch2 << 16 (the row
// kernels' colour layout).
std::vector<uint32_t> packedChannels(const cv::Mat& image, ThreadTeam& team) {
  // One word per pixel in row-major order; the size is computed in size_t so that rows * cols
  // cannot overflow int.
  std::vector<uint32_t> packed(static_cast<std::size_t>(image.rows) * image.cols);
  team.runRowBlocks(image.rows, 1, [&](int first, int last) {
    for (int r = first; r < last; ++r) {
      const uint8_t* pixel = image.ptr<uint8_t>(r);
      uint32_t* out = packed.data() + static_cast<std::size_t>(r) * image.cols;
      for (int c = 0; c < image.cols; ++c, pixel += 3) {
        // Channel 0 goes in the low byte and the top byte stays zero; the pixel (10, 20, 30) packs
        // to 10 + 20 * 256 + 30 * 65536 = 1971210.
        out[c] = pixel[0] | static_cast<uint32_t>(pixel[1]) << 8 |
                 static_cast<uint32_t>(pixel[2]) << 16;
      }
    }
  });
  return packed;
}

// Census and AdCensus on either path.
CostVolume windowedCostVolume(const cv::Mat& left, const cv::Mat& right, int labels,
                              const CostSettings& settings, ThreadTeam* team) {
  const bool adCensus = settings.cost == MatchingCost::AdCensus;
  // The tables are built only for AdCensus; for Census they stay empty and are never read.
  const AdCensusTerms terms = adCensus ? adCensusTerms(settings) : AdCensusTerms{};
  // The value the Cap border rule gives labels that have no match.
  const float cap = costCap(settings);
  const cv::Size window = settings.censusWindow;
  if (team == nullptr) {
    const CensusImage leftBits = censusTransform(left, window);
    const CensusImage rightBits = censusTransform(right, window);
    return referenceCostVolume(
        left.rows, left.cols, labels, settings.border, cap, [&](int r, int c, int m) {
          // H lies in 0 .. B, so for AdCensus it indexes the census table directly.
          const int h = hammingDistance(leftBits(r, c, 0), rightBits(r, m, 0));
          if (!adCensus) return static_cast<float>(h);
          // The channel sum lies in 0 .. 765, inside the colour table's 766 entries.
          return terms.census[h] + terms.colour[channelDifferences(left, right, r, c, m)];
        });
  }
  const CensusImage leftBits = censusTransform(left, window, *team);
  const CensusImage rightBits = censusTransform(right, window, *team);
  std::vector<uint32_t> leftColour, rightColour;
  if (adCensus) {
    leftColour = packedChannels(left, *team);
    rightColour = packedChannels(right, *team);
  }
  return acceleratedCostVolume(
      left.rows, left.cols, labels, settings.border, cap, *team,
      [&](int r, int c, int count, float* out) {
        MatchedCostInputs in{};
        in.leftBits = leftBits(r, c, 0);
        // The kernel gets the address of the right string at column c and not a value; count
        // bounds the labels it fills.
        in.rightBits = rightBits.at(r, c);
        in.count = count;
        // Census needs no colour operands, so those fields keep the zeros that in{} gave them.
        if (!adCensus) return censusCostsKernel(in, out);
        // The same row-major index packedChannels used, so both colour vectors are read at this
        // pixel.
        const std::size_t pixel = static_cast<std::size_t>(r) * left.cols + c;
        in.leftColour = leftColour[pixel];
        // Like rightBits, the address at column c of the right image's packed colours.
        in.rightColour = rightColour.data() + pixel;
        in.censusTerm = terms.census.data();
        in.colourTerm = terms.colour.data();
        adCensusCostsKernel(in, out);
      });
}

}  // namespace

CostSettings costSettingsOf(const Options& options) {
  CostSettings settings;
  settings.cost = options.cost;
  // The only place where SolverDefault is resolved: Lab for the hierarchical solver, Intensity for
  // any other.
  if (settings.cost == MatchingCost::SolverDefault) {
    settings.cost =
        options.solver == Solver::Hierarchical ? MatchingCost::Lab : MatchingCost::Intensity;
  }
  settings.border = options.border;
  settings.censusWindow = options.censusWindow;
  settings.colourLambda = options.colourLambda;
  settings.censusLambda = options.censusLambda;
  return settings;
}

// Every window pixel except the centre gives one bit; the default 7 x 7 window gives 48.
int censusBits(cv::Size window) { return window.width * window.height - 1; }

AdCensusTerms adCensusTerms(const CostSettings& settings) {
  AdCensusTerms terms;
  const int bits = censusBits(settings.censusWindow);
  // h / censusLambda is evaluated in double. With B = 48 and censusLambda 30 the last entry is
  // float(1 - exp(-1.6)); the table has B + 1 entries.
  for (int h = 0; h <= bits; ++h) terms.census.push_back(robustTerm(h / settings.censusLambda));
  for (int s = 0; s <= kLargestChannelDifferenceSum; ++s) {
    // s = 765 with colourLambda 10 gives x = 255 / 10 = 25.5, whose term is just below 1.
    terms.colour.push_back(robustTerm(s / 3.0 / settings.colourLambda));
  }
  return terms;
}

float costCap(const CostSettings& settings) {
  switch (settings.cost) {
    case MatchingCost::Census:
      return static_cast<float>(censusBits(settings.censusWindow));
    case MatchingCost::AdCensus: {
      const AdCensusTerms terms = adCensusTerms(settings);
      // 1 - exp(-x) grows with x, so the last entry of each table is its largest, and their sum is
      // the largest AdCensus cost. The tables are rebuilt here just to read those two entries.
      return terms.census.back() + terms.colour.back();
    }
    default:
      return truncatedCost(kCostTruncation);
  }
}

CostImages convertForCost(const cv::Mat& left, const cv::Mat& right,
                          const CostSettings& settings) {
  // Only Lab makes new images; the other costs get the caller's cv::Mat headers, which share their
  // pixel buffers.
  if (settings.cost == MatchingCost::Lab) return {convertToLab(left), convertToLab(right)};
  return {left, right};
}

PixelCosts::PixelCosts(CostImages images, int labels, const CostSettings& settings,
                       ThreadTeam& team)
    : settings_(settings),
      labels_(labels),
      cap_(costCap(settings)),
      left_(std::move(images.left)),
      right_(std::move(images.right)) {
  // Lab is smoothed here because convertForCost leaves its images unsmoothed. AdCensus builds its
  // tables and then falls through to the census strings it also needs; Intensity prepares nothing.
  switch (settings.cost) {
    case MatchingCost::Lab:
      smoothGaussian3x3(left_);
      smoothGaussian3x3(right_);
      break;
    case MatchingCost::AdCensus:
      terms_ = adCensusTerms(settings);
      [[fallthrough]];
    case MatchingCost::Census:
      leftBits_ = censusTransform(left_, settings.censusWindow, team);
      rightBits_ = censusTransform(right_, settings.censusWindow, team);
      break;
    default:
      break;
  }
}

// The pixel costs of the volume's definitions; a Hamming distance as a
// population count (the number hammingDistance counts bit by bit).
float PixelCosts::pairCost(int r, int c, int m) const {
  // Evaluated only in the Census and AdCensus branches, so the other costs never read the empty
  // census images.
  const auto hamming = [&] { return __builtin_popcountll(leftBits_(r, c, 0) ^ rightBits_(r, m, 0)); };
  switch (settings_.cost) {
    case MatchingCost::Lab:
      return truncatedCost(colourDistance(left_, r, c, right_, r, m));
    case MatchingCost::Intensity:
      return truncatedCost(intensityDistance(left_, r, c, right_, r, m));
    case MatchingCost::Census:
      return static_cast<float>(hamming());
    default:
      // The remaining case, AdCensus, adds the table entries of H and of the channel sum, as
      // windowedCostVolume does.
      return terms_.census[hamming()] + terms_.colour[channelDifferences(left_, right_, r, c, m)];
  }
}

// As referenceCostVolume reads the border rule.
float PixelCosts::operator()(int r, int c, int d) const {
  const LeftBorder border = settings_.border;
  // Under Zero, columns 0 .. N-2 cost 0 for every label; with 64 labels that covers columns 0 ..
  // 62.
  if (border == LeftBorder::Zero && c < labels_ - 1) return 0.0f;
  const int match = c - d;
  if (match >= 0) return pairCost(r, c, match);
  // No match: Clamp takes the pair with right column 0, as label c would; Cap takes the cap.
  return border == LeftBorder::Clamp ? pairCost(r, c, 0) : cap_;
}

CostVolume computeMatchingCosts(CostImages images, int labels, const CostSettings& settings,
                                ThreadTeam* team) {
  const LeftBorder border = settings.border;
  const float cap = costCap(settings);
  switch (settings.cost) {
    case MatchingCost::Census:
    case MatchingCost::AdCensus:
      // Census and AdCensus work from the loaded images; the cost decides which terms are built.
      return windowedCostVolume(images.left, images.right, labels, settings, team);
    case MatchingCost::Intensity:
      return distanceCostVolume(images.left, images.right, labels, border, cap, team,
                                intensityDistance);
    default:
      // The Lab images are smoothed here, on the reference path as on the accelerated one, because
      // convertForCost does not smooth them.
      smoothGaussian3x3(images.left);
      smoothGaussian3x3(images.right);
      return distanceCostVolume(images.left, images.right, labels, border, cap, team,
                                colourDistance);
  }
}

std::uint64_t costPreparationBytes(int rows, int cols, const CostSettings& settings) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
  switch (settings.cost) {
    case MatchingCost::Lab:
      // Three bytes per pixel for each of three images; a 1000 x 1000 pair gives 9,000,000 bytes.
      return pixels * 3 * 3;
    case MatchingCost::Census:
    case MatchingCost::AdCensus: {
      // Two 64-bit census strings per pixel, one for each image, plus the working bytes of one
      // transform.
      std::uint64_t bytes = pixels * 2 * sizeof(uint64_t) +
                            censusWorkingBytes(rows, cols, settings.censusWindow);
      // Two more 4-byte packed-colour images, those packedChannels makes.
      if (settings.cost == MatchingCost::AdCensus) bytes += pixels * 2 * sizeof(uint32_t);
      return bytes;
    }
    default:
      return 0;
  }
}

}  // namespace kestrel::detail
