// The options of kestrel::Options: the one table every front end is built
// from (include/kestrel/option_table.h), and the range checks that
// checkOptions() runs.
#include <kestrel/option_table.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "api/disparity_input.h"
#include "core/census.h"
#include "core/matching_costs.h"
#include "core/smoothness.h"
#include "core/stereo_types.h"
#include "core/thread_team.h"
#include "hierarchical/hierarchical_solver.h"

namespace kestrel {
namespace {

// A double with every digit needed to read it back.
std::string exactText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The shortest text that reads back as the value ("1", "0.5", "2.25").
std::string shortText(double value) {
  char text[32];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

// True when the options of the matching cost are in range (each row reports
// its own otherwise).
bool costOptionsInRange(const Options& o) {
  return o.cost >= MatchingCost::SolverDefault && o.cost <= MatchingCost::AdCensus &&
         detail::isCensusWindow(o.censusWindow) && o.colourLambda > 0.0 &&
         std::isfinite(o.colourLambda) && o.censusLambda > 0.0 && std::isfinite(o.censusLambda);
}

// The largest data cost of a run, the cap of its matching cost: 26.1 for
// Lab and Intensity, B = width x height - 1 of the census window for Census,
// the sum of AdCensus's two terms at their largest (below 2).
float largestDataCost(const Options& o) { return detail::costCap(detail::costSettingsOf(o)); }

// The shortest text that reads back as the float ("26.1").
std::string shortFloatText(float value) {
  char text[32];
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  return text;
}

std::string countsText(const std::vector<int>& counts) {
  std::string text;
  for (int c : counts) text += (text.empty() ? "" : ",") + std::to_string(c);
  return text;
}

// --- How a row reaches its field -----------------------------------------
//
// Each helper makes a row of one kind from the field it lands in; the row's
// get and set read and write that field, so a row names its field once.

// The value alternative of a field type.
template <typename T>
T valueAs(const std::string& name, const OptionValue& value) {
  if (const T* held = std::get_if<T>(&value)) return *held;
  throw std::invalid_argument(name + " was given a value of another type");
}

// A row of the kind and name with the defaults of Row (below): both solvers,
// listed on the command line, no range.
OptionInfo newRow(OptionKind kind, const char* name) {
  OptionInfo row;
  row.name = name;
  row.kind = kind;
  row.solvers = {Solver::Hierarchical, Solver::Canonical};
  row.check = [](const Options&) {};
  return row;
}

template <typename T>
OptionInfo fieldRow(OptionKind kind, const char* name, T Options::*field) {
  OptionInfo row = newRow(kind, name);
  row.get = [field](const Options& options) { return OptionValue(options.*field); };
  row.set = [field, name = row.name](Options& options, const OptionValue& value) {
    options.*field = valueAs<T>(name, value);
  };
  return row;
}

// A field of an enum type, named by the given names (the default's first).
template <typename E>
OptionInfo choiceInfo(const char* name, E Options::*field,
                      std::vector<std::pair<std::string, E>> names) {
  OptionInfo row = newRow(OptionKind::Choice, name);
  for (const auto& [text, value] : names) row.choices.push_back(text);
  row.get = [field, names](const Options& options) {
    for (const auto& [text, value] : names) {
      if (options.*field == value) return OptionValue(text);
    }
    return OptionValue(std::to_string(static_cast<int>(options.*field)));
  };
  row.set = [field, names, name = row.name](Options& options, const OptionValue& value) {
    const std::string text = valueAs<std::string>(name, value);
    for (const auto& [known, e] : names) {
      if (known == text) {
        options.*field = e;
        return;
      }
    }
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
      list += (i == 0 ? "'" : i + 1 == names.size() ? " or '" : ", '") + names[i].first + "'";
    }
    throw std::invalid_argument(name + " must be " + list + ", not '" + text + "'");
  };
  return row;
}

// A row under construction: the helper of its kind gives its name and
// field, each call below one more of its properties; what is not called
// keeps the default noted.
class Row {
 public:
  explicit Row(OptionInfo info) : info_(std::move(info)) {}
  // The value's name in a synopsis, "N" in "--disparities N" ("" for a switch).
  Row& value(std::string name) { return set(info_.valueName, std::move(name)); }
  // One line for a usage text, with the range.
  Row& summary(std::string text) { return set(info_.summary, std::move(text)); }
  // The default as a usage text says it, when the value alone does not.
  Row& defaultText(std::string text) { return set(info_.defaultText, std::move(text)); }
  // The whole description (the Python docstring).
  Row& description(std::string text) { return set(info_.description, std::move(text)); }
  // OptionGroup::Run unless called.
  Row& group(OptionGroup group) { return set(info_.group, group); }
  // Both solvers unless called.
  Row& onlyFor(Solver solver) { return set(info_.solvers, std::vector<Solver>{solver}); }
  // OptionOnCommandLine::Listed unless called.
  Row& commandLine(OptionOnCommandLine shown) { return set(info_.commandLine, shown); }
  // No range unless called: check throws std::invalid_argument with one line
  // naming the range ("NAME must be LOW to HIGH, not VALUE").
  Row& range(std::function<void(const Options&)> check) {
    return set(info_.check, std::move(check));
  }
  // Not applied first unless called (OptionInfo::appliedFirst).
  Row& appliedFirst() { return set(info_.appliedFirst, true); }

  operator OptionInfo() const { return info_; }  // NOLINT: a row is an OptionInfo

 private:
  template <typename T, typename V>
  Row& set(T& field, V&& value) {
    field = std::forward<V>(value);
    return *this;
  }

  OptionInfo info_;
};

Row integerRow(const char* name, int Options::*field) {
  return Row(fieldRow(OptionKind::Integer, name, field));
}
Row realRow(const char* name, double Options::*field) {
  return Row(fieldRow(OptionKind::Real, name, field));
}
Row switchRow(const char* name, bool Options::*field) {
  return Row(fieldRow(OptionKind::Switch, name, field));
}
Row countsRow(const char* name, std::vector<int> Options::*field) {
  return Row(fieldRow(OptionKind::Counts, name, field));
}
template <typename E>
Row choiceRow(const char* name, E Options::*field, std::vector<std::pair<std::string, E>> names) {
  return Row(choiceInfo(name, field, std::move(names)));
}

// The census window (a cv::Size) as counts: "7,9" is 7 wide, 9 high.
Row censusWindowRow() {
  OptionInfo row = newRow(OptionKind::Counts, "census_window");
  row.get = [](const Options& options) {
    return OptionValue(std::vector<int>{options.censusWindow.width, options.censusWindow.height});
  };
  row.set = [name = row.name](Options& options, const OptionValue& value) {
    const std::vector<int> sides = valueAs<std::vector<int>>(name, value);
    if (sides.size() != 2) {
      throw std::invalid_argument(name + " must be two whole numbers, width and height, not " +
                                  countsText(sides));
    }
    options.censusWindow = cv::Size(sides[0], sides[1]);
  };
  return Row(row);
}

// The preset: "real" sets the fields applyPreset names, "none" nothing. Its
// value is "real" when the options hold every value the real preset sets.
Row presetRow() {
  static const std::vector<std::pair<std::string, Preset>> kPresets = {{"none", Preset::None},
                                                                       {"real", Preset::Real}};
  OptionInfo row = newRow(OptionKind::Choice, "preset");
  for (const auto& [name, preset] : kPresets) row.choices.push_back(name);
  row.get = [](const Options& options) {
    Options preset = options;
    applyPreset(Preset::Real, preset);
    for (const OptionInfo& other : optionTable()) {
      if (!other.appliedFirst && other.get(preset) != other.get(options)) {
        return OptionValue(std::string("none"));
      }
    }
    return OptionValue(std::string("real"));
  };
  row.set = [name = row.name](Options& options, const OptionValue& value) {
    const std::string text = valueAs<std::string>(name, value);
    for (const auto& [known, preset] : kPresets) {
      if (known == text) {
        applyPreset(preset, options);
        return;
      }
    }
    throw std::invalid_argument(name + " must be 'none' or 'real', not '" + text + "'");
  };
  return Row(row);
}

void checkLambda(const char* which, double lambda) {
  if (!(lambda > 0.0) || !std::isfinite(lambda)) {
    throw std::invalid_argument(std::string(which) + " lambda must be positive and finite, not " +
                                exactText(lambda));
  }
}

// --- The table -----------------------------------------------------------
//
// One row per field of kestrel::Options, in the order the front ends list
// them. To add an option:
//   1. Add its field, with its default and a comment, to kestrel::Options
//      (include/kestrel/stereo.h).
//   2. Add a row below: the helper of its kind (integerRow, realRow,
//      switchRow, countsRow, or choiceRow with the enum's names) with its
//      name, the Python keyword (the command line writes it "--" and with
//      dashes for underscores), and the field it lands in; then, as the rows
//      below do, its value's name, usage line, description, group, solvers,
//      place on the command line and range (see Row above).
//   3. Make the solver read the field.
//   4. Add it to the README's table of options and to the keywords of
//      solve(), estimate_bytes() and check_options() in
//      python/kestrel/_kestrel.pyi; tests fail until both list it.
// Nothing else: both programs parse --name VALUE and list it in their usage
// text, checkOptions() runs its range, the Python module takes it as a
// keyword (and lists it in kestrel.OPTIONS and help()), and
// python3 -m kestrel.batch takes --name VALUE.
std::vector<OptionInfo> makeTable() {
  const std::string defaultLargestWeight = shortText(detail::largestSmoothnessWeight(
      Options{}.disparities, Options{}.truncation, largestDataCost(Options{})));
  return {
      choiceRow<Solver>("solver", &Options::solver,
                        {{"hierarchical", Solver::Hierarchical}, {"canonical", Solver::Canonical}})
          .value("NAME")
          .summary("the solver")
          .description(
              "'hierarchical' (Lab colour costs on smoothed images, a five-level pyramid solved "
              "from the coarsest level to full resolution, a shrinking set of candidate labels "
              "per pixel; the quicker one; the program kestrel_stereo) or 'canonical' (five "
              "iterations of exact GBP over all labels at full resolution on intensity costs; "
              "the program gbp_stereo).")
          .commandLine(OptionOnCommandLine::Absent)
          .range([](const Options& o) {
            if (o.solver != Solver::Hierarchical && o.solver != Solver::Canonical) {
              throw std::invalid_argument("unknown solver " +
                                          std::to_string(static_cast<int>(o.solver)));
            }
          }),
      integerRow("threads", &Options::threads)
          .value("N")
          .summary("solver threads; 0 uses every core. The result is the same for every N")
          .defaultText("0 (every core)")
          .description(
              "Threads of the accelerated path: 0 means every core of the machine, otherwise 1 "
              "to 1024. The result does not depend on it. The reference path always runs on "
              "one thread.")
          .range([](const Options& o) {
            if (o.threads < 0 || o.threads > detail::kMostThreads) {
              throw std::invalid_argument("threads must be 0 (every core) or 1 to " +
                                          std::to_string(detail::kMostThreads) + ", not " +
                                          std::to_string(o.threads));
            }
          }),
      switchRow("reference", &Options::referencePath)
          .summary("run the reference path (the same bits, 10 to 70 times slower)")
          .description(
              "Run the reference path: the message kernels and loops written as the update "
              "rules read, one thread, no vector instructions. It gives exactly the bits of the "
              "accelerated path (the default) and exists to prove them; it is 10 to 70 times "
              "slower.")
          .commandLine(OptionOnCommandLine::Hidden),
      presetRow()
          .value("NAME")
          .summary("'real': the settings that measured best on real pairs (the README's "
                   "ablation table); options given with it change it")
          .description(
              "A named set of options, applied before the others given with it, which refine "
              "it: 'real' sets the settings that gave the fewest bad pixels on real pairs "
              "(cost 'ad-census' over a 9 x 7 census window, border 'clamp', smoothness_weight "
              "0.1875, truncation 4, edge_weights with edge_factor 0.5, occlusions 'fill'; "
              "keep_best and subpixel off); 'none' sets nothing.")
          .group(OptionGroup::Energy)
          .appliedFirst(),
      integerRow("disparities", &Options::disparities)
          .value("N")
          .summary("labels 0 .. N-1, 2 to 256")
          .description(
              "N, the labels 0 to N - 1 (2 to 256): label d pairs left pixel (r, c) with right "
              "pixel (r, c - d); under the default border rule the leftmost N - 1 columns cost 0 "
              "for every label. The depth "
              "image shows label d as d x floor(256 / N).")
          .group(OptionGroup::Energy)
          .range([](const Options& o) { detail::checkDisparities(o.disparities); }),
      integerRow("truncation", &Options::truncation)
          .value("T")
          .summary("smoothness min(|x - y|, T), 1 to N - 1")
          .description(
              "T, where the smoothness term stops growing (1 to N - 1): two neighbours labelled "
              "x and y cost W x min(|x - y|, T).")
          .group(OptionGroup::Energy)
          .range([](const Options& o) {
            if (o.truncation < 1 || o.truncation > o.disparities - 1) {
              throw std::invalid_argument(
                  "truncation must be 1 to " + std::to_string(o.disparities - 1) +
                  " (disparities - 1), not " + std::to_string(o.truncation));
            }
          }),
      realRow("smoothness_weight", &Options::smoothnessWeight)
          .value("W")
          .summary("the smoothness times W, 0 < W <= a bound of N and T (" + defaultLargestWeight +
                   " at N = 16, T = 10)")
          .description(
              "W, the weight of the smoothness term (above 0; used in single precision: the term "
              "is float(W) x float(min(|x - y|, T))). At most (3.4e38 / (1024 N^2) - C) / T, C "
              "the largest data cost of the matching cost (26.1 for lab and intensity, "
              "width x height - 1 of the window for census, below 2 for ad-census), rounded "
              "down to two digits (" +
              defaultLargestWeight +
              " at N = 16 and T = 10): the bound that keeps every message finite in single "
              "precision.")
          .group(OptionGroup::Energy)
          .range([](const Options& o) {
            // Out-of-range N, T and cost options are their own rows' to report.
            if (o.disparities < 2 || o.truncation < 1 || !costOptionsInRange(o)) return;
            const double w = o.smoothnessWeight;
            const float cost = largestDataCost(o);
            const double largest =
                detail::largestSmoothnessWeight(o.disparities, o.truncation, cost);
            if (!(w > 0.0) || !(static_cast<float>(w) > 0.0f) || !(w <= largest)) {
              throw std::invalid_argument(
                  "smoothness weight must be above 0 and at most " + shortText(largest) +
                  " (the largest that keeps every message finite in single precision at " +
                  std::to_string(o.disparities) + " disparities, truncation " +
                  std::to_string(o.truncation) + " and costs up to " + shortFloatText(cost) +
                  "), not " + shortText(w));
            }
          }),
      countsRow("candidates", &Options::candidates)
          .value("n0,n1,n2,n3,n4")
          .summary("least candidate labels kept at levels 0 to 4, 1 <= n0 <= ... <= n4 <= N")
          .defaultText("4,7,10,13,16 at N = 16, otherwise 4,8,16,32,N (each at most N)")
          .description(
              "Hierarchical only: the least number of candidate labels each selection keeps at "
              "levels 0 to 4, five counts n0 <= n1 <= ... <= n4 <= N with n0 >= 1. Empty means "
              "default_candidates(disparities): (4, 7, 10, 13, 16) at N = 16, "
              "(4, 8, 16, 32, N) otherwise, each at most N.")
          .group(OptionGroup::Energy)
          .onlyFor(Solver::Hierarchical)
          .range([](const Options& o) {
            const std::vector<int>& counts = o.candidates;
            if (counts.empty()) return;
            bool valid = counts.size() == static_cast<std::size_t>(detail::kLevelCount) &&
                         counts.front() >= 1 && counts.back() <= o.disparities;
            for (std::size_t l = 1; valid && l < counts.size(); ++l) {
              valid = counts[l - 1] <= counts[l];
            }
            if (!valid) {
              throw std::invalid_argument(
                  "candidates must be " + std::to_string(detail::kLevelCount) +
                  " counts n0,...,n4 with 1 <= n0 <= n1 <= ... <= n4 <= " +
                  std::to_string(o.disparities) + " (disparities), not " + countsText(counts));
            }
          }),
      choiceRow<MatchingCost>("cost", &Options::cost,
                              {{"default", MatchingCost::SolverDefault},
                               {"lab", MatchingCost::Lab},
                               {"intensity", MatchingCost::Intensity},
                               {"census", MatchingCost::Census},
                               {"ad-census", MatchingCost::AdCensus}})
          .value("NAME")
          .summary("the matching cost: lab, intensity, census or ad-census")
          .defaultText("lab (kestrel_stereo), intensity (gbp_stereo)")
          .description(
              "The matching cost: 'lab' (Lab colour distance of the smoothed images, 0 to 26.1), "
              "'intensity' (difference of the channel means, 0 to 26.1), 'census' (Hamming "
              "distance of the census bit strings over census_window, 0 to width x height - 1) "
              "or 'ad-census' (colour difference and census, each mapped through 1 - exp(-c / "
              "lambda), 0 to 2); 'default' is the solver's own: 'lab' (hierarchical), "
              "'intensity' (canonical).")
          .group(OptionGroup::Energy)
          .range([](const Options& o) {
            if (o.cost < MatchingCost::SolverDefault || o.cost > MatchingCost::AdCensus) {
              throw std::invalid_argument("unknown matching cost " +
                                          std::to_string(static_cast<int>(o.cost)));
            }
          }),
      choiceRow<LeftBorder>(
          "border", &Options::border,
          {{"zero", LeftBorder::Zero}, {"clamp", LeftBorder::Clamp}, {"cap", LeftBorder::Cap}})
          .value("RULE")
          .summary("the labels of the first N - 1 columns: zero (all cost 0), clamp (a label "
                   "without a match costs the match against the right image's first column) "
                   "or cap (the largest cost)")
          .description(
              "The labels of the leftmost N - 1 columns: 'zero' (all cost 0, the system's own "
              "rule), 'clamp' (a label without a match costs the match against the right "
              "image's first column) or 'cap' (it costs the largest cost); labels with a match "
              "keep their cost under 'clamp' and 'cap'.")
          .group(OptionGroup::Energy)
          .range([](const Options& o) {
            if (o.border < LeftBorder::Zero || o.border > LeftBorder::Cap) {
              throw std::invalid_argument("unknown left border rule " +
                                          std::to_string(static_cast<int>(o.border)));
            }
          }),
      censusWindowRow()
          .value("W,H")
          .summary("the census window of census and ad-census, odd width and height, 3 to 65 "
                   "pixels (7,9 or 5,13 at most)")
          .description("The census window of 'census' and 'ad-census', (width, height): odd, "
                       "with 3 to 65 pixels (64 bits).")
          .group(OptionGroup::Energy)
          .range([](const Options& o) {
            if (!detail::isCensusWindow(o.censusWindow)) {
              throw std::invalid_argument(
                  "census window must have an odd width and height and 3 to " +
                  std::to_string(kMaxCensusBits + 1) + " pixels (at most " +
                  std::to_string(kMaxCensusBits) + " bits: 7x9, 5x13, ...), not " +
                  std::to_string(o.censusWindow.width) + "x" +
                  std::to_string(o.censusWindow.height));
            }
          }),
      realRow("colour_lambda", &Options::colourLambda)
          .value("L")
          .summary("ad-census: the lambda of its colour term, in grey levels, L > 0")
          .description("'ad-census': the lambda of its colour term, in grey levels (above 0).")
          .group(OptionGroup::Energy)
          .range([](const Options& o) { checkLambda("colour", o.colourLambda); }),
      realRow("census_lambda", &Options::censusLambda)
          .value("L")
          .summary("ad-census: the lambda of its census term, in bits, L > 0")
          .description("'ad-census': the lambda of its census term, in bits (above 0).")
          .group(OptionGroup::Energy)
          .range([](const Options& o) { checkLambda("census", o.censusLambda); }),
      switchRow("edge_weights", &Options::edgeWeights)
          .summary("edges that stop smoothing: neighbours whose colours differ by more than D "
                   "smooth with W x F")
          .description(
              "Edges that stop smoothing: two neighbours whose colours in the left image differ "
              "by more than edge_threshold (the largest of their three 8-bit channel "
              "differences, 0 to 255) smooth with the weight W x edge_factor instead of W. Off "
              "by default (the system's own energy).")
          .group(OptionGroup::Energy),
      integerRow("edge_threshold", &Options::edgeThreshold)
          .value("D")
          .summary("with --edge-weights: the colour difference above which an edge smooths "
                   "less, 0 to 255")
          .description("The colour difference above which an edge smooths less, 0 to 255 (with "
                       "edge_weights).")
          .group(OptionGroup::Energy)
          .range([](const Options& o) {
            if (o.edgeThreshold < 0 || o.edgeThreshold > 255) {
              throw std::invalid_argument("edge threshold must be 0 to 255, not " +
                                          std::to_string(o.edgeThreshold));
            }
          }),
      realRow("edge_factor", &Options::edgeFactor)
          .value("F")
          .summary("with --edge-weights: the factor of W across such an edge, 0 < F <= 1")
          .description("The factor of W on an edge whose colour difference is above "
                       "edge_threshold, above 0 and at most 1 (with edge_weights).")
          .group(OptionGroup::Energy)
          .range([](const Options& o) {
            const double f = o.edgeFactor;
            if (!(f > 0.0) || !(f <= 1.0) || !(static_cast<float>(o.smoothnessWeight * f) > 0.0f)) {
              throw std::invalid_argument(
                  "edge factor must be above 0 and at most 1, with W x factor above 0 in single "
                  "precision, not " + exactText(f));
            }
          }),
      switchRow("keep_best", &Options::keepBest)
          .summary("give the labelling of least energy seen at level 0, not the last one")
          .description(
              "Hierarchical only: return the labelling of least energy reported at level 0 (of "
              "equal energies the later one) instead of the last one; Result.energy is then its "
              "energy, while the trace keeps every iteration.")
          .onlyFor(Solver::Hierarchical),
      choiceRow<Occlusions>(
          "occlusions", &Options::occlusions,
          {{"off", Occlusions::Off}, {"mark", Occlusions::Mark}, {"fill", Occlusions::Fill}})
          .value("MODE")
          .summary("the left-right check: off, mark (pixels the two views disagree on by more "
                   "than 1 have no disparity) or fill (they take the farther of the nearest "
                   "consistent disparities on their row); solves the right view too")
          .description(
              "The left-right check: 'off', 'mark' or 'fill'. 'mark' and 'fill' solve the pair "
              "for the right view too (swapped and mirrored, concurrently on half the threads "
              "each) and mark the left pixels whose disparity the right view contradicts by "
              "more than 1 or whose match lies outside the right image: with 'mark' they have "
              "no disparity (NaN in the sub-pixel map, 0 in the depth image), with 'fill' they "
              "take the smaller (farther) of the nearest consistent disparities to their left "
              "and right on their row.")
          .group(OptionGroup::Energy)
          .range([](const Options& o) {
            if (o.occlusions < Occlusions::Off || o.occlusions > Occlusions::Fill) {
              throw std::invalid_argument("unknown occlusion mode " +
                                          std::to_string(static_cast<int>(o.occlusions)));
            }
          }),
      switchRow("subpixel", &Options::subpixel)
          .summary("sub-pixel disparities: each label refined by the parabola through the "
                   "values of d - 1, d and d + 1")
          .description(
              "Sub-pixel disparities: each pixel's label d refined to the vertex of the "
              "parabola through the final beliefs of labels d - 1, d and d + 1; no refinement at "
              "0, N - 1, where d is not the least of the three or, in the hierarchical solver, "
              "where d - 1 or d + 1 is not a candidate of the finest level. The refined map is "
              "the result's subpixel; the depth image keeps the labels.")
          .group(OptionGroup::Energy),
  };
}

}  // namespace

const std::vector<OptionInfo>& optionTable() {
  static const std::vector<OptionInfo> table = makeTable();
  return table;
}

const OptionInfo* findOption(const std::string& name) {
  for (const OptionInfo& option : optionTable()) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

std::string commandLineName(const OptionInfo& option) {
  std::string name = "--" + option.name;
  for (char& c : name) c = c == '_' ? '-' : c;
  return name;
}

bool appliesTo(const OptionInfo& option, Solver solver) {
  for (Solver s : option.solvers) {
    if (s == solver) return true;
  }
  return false;
}

std::string optionValueText(const OptionInfo& option, const Options& options) {
  const OptionValue value = option.get(options);
  switch (option.kind) {
    case OptionKind::Switch:
      return std::get<bool>(value) ? "true" : "false";
    case OptionKind::Integer:
      return std::to_string(std::get<int>(value));
    case OptionKind::Real:
      return shortText(std::get<double>(value));
    case OptionKind::Choice:
      return std::get<std::string>(value);
    case OptionKind::Counts:
      return countsText(std::get<std::vector<int>>(value));
  }
  return "";
}

void checkOptions(const Options& options) {
  for (const OptionInfo& option : optionTable()) option.check(options);
}

}  // namespace kestrel
