// The size an image's header declares, read without decoding it: for every
// format the decoder reads, from files its own encoders write.
#include "apps/image_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace kestrel::app {
namespace {

struct EncodedCase {
  const char* name;
  const char* extension;
  int type;  // of the image encoded
};
void PrintTo(const EncodedCase& c, std::ostream* out) { *out << c.name; }

const EncodedCase kEncodedCases[] = {
    {"Png", ".png", CV_8UC3},       {"Jpeg", ".jpg", CV_8UC3},
    {"Bmp", ".bmp", CV_8UC3},       {"GreyBmp", ".bmp", CV_8UC1},
    {"Tiff", ".tiff", CV_8UC3},     {"SixteenBitTiff", ".tiff", CV_16UC1},
    {"Pgm", ".pgm", CV_8UC1},       {"Ppm", ".ppm", CV_8UC3},
    {"Pbm", ".pbm", CV_8UC1},       {"Pam", ".pam", CV_8UC3},
    {"Pfm", ".pfm", CV_32FC3},      {"Webp", ".webp", CV_8UC3},
    {"SunRaster", ".sr", CV_8UC3},  {"Radiance", ".hdr", CV_32FC3},
    {"Jpeg2000", ".jp2", CV_8UC3},  {"OpenExr", ".exr", CV_32FC3},
};

// Odd sizes, wider than high, so that a swapped pair or a size off by one shows.
constexpr int kCols = 67, kRows = 45;

std::vector<std::uint8_t> encoded(const EncodedCase& c) {
  cv::Mat image(kRows, kCols, c.type);
  cv::RNG(7).fill(image, cv::RNG::UNIFORM, 0, c.type == CV_32FC3 ? 1 : 256);
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(cv::imencode(c.extension, image, bytes)) << c.extension;
  return bytes;
}

class DeclaredSizeOf : public ::testing::TestWithParam<EncodedCase> {};

TEST_P(DeclaredSizeOf, FilesOfTheDecodersFormatsIsTheirSize) {
  const std::vector<std::uint8_t> bytes = encoded(GetParam());
  DeclaredSize size;
  ASSERT_TRUE(readDeclaredSize(bytes, size));
  EXPECT_EQ(size.width, static_cast<std::uint64_t>(kCols));
  EXPECT_EQ(size.height, static_cast<std::uint64_t>(kRows));
  ASSERT_EQ(cv::imdecode(bytes, cv::IMREAD_UNCHANGED).size(), cv::Size(kCols, kRows));
}

// A file cut anywhere in its first kilobyte gives its size or none, never
// another one, and is never read beyond its end.
TEST_P(DeclaredSizeOf, FilesCutShortGiveTheirSizeOrNone) {
  const std::vector<std::uint8_t> bytes = encoded(GetParam());
  for (std::size_t length = 0; length < std::min<std::size_t>(bytes.size(), 1024); ++length) {
    const std::vector<std::uint8_t> start(bytes.begin(), bytes.begin() + length);
    DeclaredSize size;
    if (readDeclaredSize(start, size)) {
      EXPECT_EQ(size.width, static_cast<std::uint64_t>(kCols)) << length << " bytes";
      EXPECT_EQ(size.height, static_cast<std::uint64_t>(kRows)) << length << " bytes";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DeclaredSizeOf, ::testing::ValuesIn(kEncodedCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Sizes the encoders do not write: beyond 16 bits, a top-down bitmap, a
// portable map with comments; and text that is no image.
TEST(DeclaredSize, ReadsLargeTopDownAndCommentedHeadersAndNothingFromOtherBytes) {
  DeclaredSize size;
  std::vector<std::uint8_t> png = bytesOf(std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
  for (const std::uint8_t b : {0x00, 0x01, 0x00, 0x00, 0x7f, 0xff, 0xff, 0xff}) png.push_back(b);
  ASSERT_TRUE(readDeclaredSize(png, size));
  EXPECT_EQ(size.width, 65536u);
  EXPECT_EQ(size.height, 2147483647u);

  std::vector<std::uint8_t> bmp(26, 0);
  bmp[0] = 'B', bmp[1] = 'M', bmp[14] = 40;              // BITMAPINFOHEADER
  bmp[18] = 0x10, bmp[19] = 0x27;                         // width 10000
  bmp[22] = 0x30, bmp[23] = 0xf8, bmp[24] = bmp[25] = 0xff;  // height -2000: top-down
  ASSERT_TRUE(readDeclaredSize(bmp, size));
  EXPECT_EQ(size.width, 10000u);
  EXPECT_EQ(size.height, 2000u);

  ASSERT_TRUE(readDeclaredSize(bytesOf("P6\n# made by hand\n 300000 # wide\n 7\n255\n"), size));
  EXPECT_EQ(size.width, 300000u);
  EXPECT_EQ(size.height, 7u);

  EXPECT_FALSE(readDeclaredSize(bytesOf("not an image\n"), size));
  EXPECT_FALSE(readDeclaredSize({}, size));
}

}  // namespace
}  // namespace kestrel::app
