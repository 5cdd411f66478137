/*
 * Implements the shared test helpers: reading stereo pairs from the configured data folder, making
 * small images and hashing their pixel bytes, formatting hashes, doubles and floats exactly,
 * comparing stored results and message fields bit for bit, and building random or copied solver
 * levels. Float and double comparisons use memcmp rather than ==, so -0 differs from +0 and a NaN
 * matches only the identical NaN. A random level draws every value from one std::mt19937 in a
 * fixed order, so its seed fixes the whole level.
 */
#include "tests/support/test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <sstream>
#include <vector>

#include <opencv2/core/check.hpp>
#include <opencv2/imgcodecs.hpp>

namespace kestrel::test_support {

// The folder is the STEREO_DATA_DIR macro supplied when the build is configured; a build without
// it does not compile.
std::string stereoDataDir() { return STEREO_DATA_DIR; }

::testing::AssertionResult loadStereoPair(const std::string& pair, cv::Mat& left, cv::Mat& right) {
  const std::string folder = stereoDataDir() + "/" + pair;
  left = cv::imread(folder + "/imL.png", cv::IMREAD_COLOR);
  right = cv::imread(folder + "/imR.png", cv::IMREAD_COLOR);
  // Both files are read before either is checked, so a failure names the first unreadable one,
  // left before right.
  for (const auto& [image, file] : {std::pair{&left, "imL.png"}, std::pair{&right, "imR.png"}}) {
    if (image->empty()) {
      return ::testing::AssertionFailure()
             << "the " << pair << " pair is missing: " << folder << "/" << file
             << " cannot be read (the test data folder is STEREO_DATA_DIR, set when the build "
                "is configured)";
    }
  }
  return ::testing::AssertionSuccess();
}

// std::filesystem::directory_iterator throws filesystem_error when the folder cannot be opened;
// the set returns the names sorted.
std::set<std::string> entriesOf(const std::string& folder) {
  std::set<std::string> names;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

cv::Mat uniformImage(int rows, int cols, cv::Vec3b colour) {
  // cv::Scalar takes the Vec3b's three bytes in their own order, so each pixel holds exactly the
  // given channel bytes.
  return cv::Mat(rows, cols, CV_8UC3, cv::Scalar(colour[0], colour[1], colour[2]));
}

cv::Mat randomImage(int rows, int cols, uint64_t seed) {
  cv::Mat image(rows, cols, CV_8UC3);
  cv::RNG rng(seed);
  // For 8-bit images the upper bound 256 is exclusive, so every byte value 0 to 255 can occur.
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

uint64_t pixelHash(const cv::Mat& image) {
  uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a 64 offset basis
  // Only the pixel bytes of a row are hashed, never the row step, so padding of a non-continuous
  // Mat such as a region of interest does not enter the hash.
  const std::size_t rowBytes = static_cast<std::size_t>(image.cols) * image.elemSize();
  for (int r = 0; r < image.rows; ++r) {
    const uint8_t* row = image.ptr<uint8_t>(r);
    for (std::size_t i = 0; i < rowBytes; ++i) {
      hash ^= row[i];
      hash *= 0x100000001b3u;  // FNV-1a 64 prime
    }
  }
  return hash;
}

std::string hashText(uint64_t hash) {
  char text[32];
  // The width and zero padding keep the length fixed: hash 0x1f gives "0x000000000000001f".
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string exactText(double value) {
  char text[32];
  // Seventeen significant digits are enough to read any double back exactly.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

::testing::AssertionResult matchesStoredEnergy(double energy, double stored) {
  if (std::memcmp(&energy, &stored, sizeof energy) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the final energy changed: " << exactText(energy)
                                       << " instead of the stored " << exactText(stored)
                                       << " (a difference of " << exactText(energy - stored)
                                       << ")";
}

::testing::AssertionResult matchesStoredHash(const cv::Mat& image, uint64_t stored) {
  const uint64_t hash = pixelHash(image);
  if (hash == stored) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the depth image changed: the pixel hash of its " << image.cols << " x " << image.rows
         << " " << cv::typeToString(image.type()) << " image is " << hashText(hash)
         << " instead of the stored " << hashText(stored);
}

std::string printedEnergy(double energy) {
  std::ostringstream text;
  // The stream's default precision is six significant digits: 1234567.0 prints as 1.23457e+06.
  text << energy;
  return text.str();
}

std::string valueAndBits(float value) {
  uint32_t bits;
  // memcpy reads the bit pattern without undefined type punning.
  std::memcpy(&bits, &value, sizeof bits);
  char text[64];
  std::snprintf(text, sizeof text, "%.9g (bits 0x%08x)", value, static_cast<unsigned>(bits));
  return text;
}

::testing::AssertionResult sameBits(const char* actualText, const char* expectedText, float actual,
                                    float expected) {
  if (std::memcmp(&actual, &expected, sizeof actual) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actualText << " is " << valueAndBits(actual) << ", "
                                       << expectedText << " is " << valueAndBits(expected);
}

void expectSameField(const PixelArray<float>& actual, const PixelArray<float>& expected,
                     const std::string& name) {
  // ASSERT_TRUE returns only from this helper; it must stop here because the loop below indexes
  // actual with expected's size.
  ASSERT_TRUE(actual.rows == expected.rows && actual.cols == expected.cols &&
              actual.depth == expected.depth && actual.data.size() == expected.data.size())
      << name << ": " << actual.rows << " x " << actual.cols << " x " << actual.depth
      << " instead of " << expected.rows << " x " << expected.cols << " x " << expected.depth;
  constexpr int kReported = 3;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < expected.data.size(); ++i) {
    if (std::memcmp(&actual.data[i], &expected.data[i], sizeof(float)) == 0) continue;
    // Only the first kReported differences get their own message, but counting goes on so the
    // final check gives the full total.
    if (++differing <= kReported) {
      // Entries run row-major with the depth innermost: with 4 columns and depth 16, i = 83 is
      // pixel 5, so (1, 1), entry 3.
      const std::size_t pixel = i / expected.depth;
      ADD_FAILURE() << name << " (" << pixel / expected.cols << ", " << pixel % expected.cols
                    << ") entry " << i % expected.depth << ": "
                    << valueAndBits(actual.data[i]) << " instead of "
                    << valueAndBits(expected.data[i]);
    }
  }
  EXPECT_EQ(differing, 0u) << name << ": entries whose bits differ";
}

float smoothness(int x, int y) { return static_cast<float>(std::min(std::abs(x - y), 10)); }

void fillUniform(PixelArray<float>& array, std::mt19937& rng, float low, float high) {
  std::uniform_real_distribution<float> value(low, high);
  for (float& element : array.data) element = value(rng);
}

void markRandomCandidates(LabelMask& mask, int minCandidates, std::mt19937& rng,
                          int maxCandidates) {
  // -1 means the mask's depth; the distribution includes both ends. Entries are only ever set to
  // 1, so the mask must start empty.
  std::uniform_int_distribution<int> count(minCandidates,
                                           maxCandidates < 0 ? mask.depth : maxCandidates);
  std::vector<int> labels(mask.depth);
  for (int r = 0; r < mask.rows; ++r) {
    for (int c = 0; c < mask.cols; ++c) {
      // Each pixel's shuffle starts from 0..N-1, so its set depends only on the generator's state.
      std::iota(labels.begin(), labels.end(), 0);
      std::shuffle(labels.begin(), labels.end(), rng);
      const int n = count(rng);
      for (int i = 0; i < n; ++i) mask(r, c, labels[i]) = 1;
    }
  }
}

Level emptyLevel(int rows, int cols, int labels) {
  return Level{detail::createPixelArray<uint8_t>(rows, cols, labels),
               detail::createPixelArray<float>(rows, cols, labels),
               detail::createNodeMessageFields(rows, cols, labels),
               detail::createEdgeMessageFields(rows, cols, labels)};
}

Level randomLevel(int rows, int cols, unsigned seed, int minCandidates, int labels,
                  int maxCandidates) {
  std::mt19937 rng(seed);
  Level level = emptyLevel(rows, cols, labels);
  // Costs, then mask, then messages: changing this order changes every level a given seed
  // produces.
  fillUniform(level.costs, rng, 0.0f, 26.1f);
  markRandomCandidates(level.mask, minCandidates, rng, maxCandidates);
  for (PixelArray<float>* field : messageFields(level.nodes, level.edges))
    fillUniform(*field, rng, -3.0f, 3.0f);
  return level;
}

Level copyOf(const Level& level) {
  // Taking rows, cols and depth from the source's mask gives each destination array the source's
  // shape.
  Level copy = emptyLevel(level.mask.rows, level.mask.cols, level.mask.depth);
  detail::copyPixelArray(copy.mask, level.mask);
  detail::copyPixelArray(copy.costs, level.costs);
  const auto from = messageFields(level.nodes, level.edges);
  const auto to = messageFields(copy.nodes, copy.edges);
  // Both arrays come from messageFields, so index f names the same field on each side.
  for (int f = 0; f < kMessageFieldCount; ++f) detail::copyPixelArray(*to[f], *from[f]);
  return copy;
}

// Names follow the order in which messageFields returns the fields, so kMessageFieldNames[f]
// labels field f.
const char* const kMessageFieldNames[kMessageFieldCount] = {
    "fromBelow",     "fromAbove",     "fromRight",     "fromLeft",
    "edgeFromBelow", "edgeFromAbove", "edgeFromRight", "edgeFromLeft"};

void expectSameFields(const NodeMessageFields& actualNodes, const EdgeMessageFields& actualEdges,
                      const NodeMessageFields& expectedNodes,
                      const EdgeMessageFields& expectedEdges) {
  const auto actual = messageFields(actualNodes, actualEdges);
  const auto expected = messageFields(expectedNodes, expectedEdges);
  for (int f = 0; f < kMessageFieldCount; ++f)
    expectSameField(*actual[f], *expected[f], kMessageFieldNames[f]);
}

void expectSameFields(const Level& actual, const Level& expected) {
  expectSameFields(actual.nodes, actual.edges, expected.nodes, expected.edges);
}

}  // namespace kestrel::test_support
