#include "apps/image_header.h"

#include <cctype>
#include <cstring>
#include <string>

namespace kestrel::app {
namespace {

// Bounds-checked reads of the bytes of an encoded image; every read of a
// range that is not there returns false.
class Bytes {
 public:
  explicit Bytes(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  bool has(std::size_t offset, std::size_t count) const {
    return offset <= bytes_.size() && count <= bytes_.size() - offset;
  }
  // The bytes at offset are text's first n bytes (all of it without n).
  bool startsWith(std::size_t offset, const char* text, std::size_t n = 0) const {
    if (n == 0) n = std::strlen(text);
    return has(offset, n) && std::memcmp(bytes_.data() + offset, text, n) == 0;
  }
  std::uint8_t at(std::size_t offset) const { return bytes_[offset]; }
  std::size_t size() const { return bytes_.size(); }

  // Unsigned integers of `count` bytes, big- or little-endian.
  bool big(std::size_t offset, int count, std::uint64_t& value) const {
    if (!has(offset, static_cast<std::size_t>(count))) return false;
    value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes_[offset + i];
    return true;
  }
  bool little(std::size_t offset, int count, std::uint64_t& value) const {
    if (!has(offset, static_cast<std::size_t>(count))) return false;
    value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes_[offset + i];
    return true;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
};

bool found(std::uint64_t width, std::uint64_t height, DeclaredSize& size) {
  if (width == 0 || height == 0) return false;
  size.width = width;
  size.height = height;
  return true;
}

std::int64_t signed32(std::uint64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

bool png(const Bytes& b, DeclaredSize& size) {
  std::uint64_t width, height;
  return b.startsWith(0, "\x89PNG\r\n\x1a\n") && b.startsWith(12, "IHDR") &&
         b.big(16, 4, width) && b.big(20, 4, height) && found(width, height, size);
}

// The first start-of-frame segment (SOF0 to SOF15, less DHT, JPG and DAC)
// holds the frame's height and width.
bool jpeg(const Bytes& b, DeclaredSize& size) {
  if (!b.startsWith(0, "\xff\xd8")) return false;
  std::size_t pos = 2;
  while (b.has(pos, 1)) {
    if (b.at(pos) != 0xff) return false;
    while (b.has(pos, 1) && b.at(pos) == 0xff) ++pos;  // fill bytes
    if (!b.has(pos, 1)) return false;
    const std::uint8_t marker = b.at(pos++);
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) continue;  // no length
    if (marker == 0xd9 || marker == 0xda) return false;  // end, or scan data before a frame
    std::uint64_t length, height, width;
    if (!b.big(pos, 2, length) || length < 2) return false;
    if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
      return b.big(pos + 3, 2, height) && b.big(pos + 5, 2, width) && found(width, height, size);
    }
    pos += length;
  }
  return false;
}

bool bmp(const Bytes& b, DeclaredSize& size) {
  std::uint64_t header, width, height;
  if (!b.startsWith(0, "BM") || !b.little(14, 4, header)) return false;
  if (header == 12) {  // the old OS/2 header: 16-bit sizes
    return b.little(18, 2, width) && b.little(20, 2, height) && found(width, height, size);
  }
  if (!b.little(18, 4, width) || !b.little(22, 4, height)) return false;
  const std::int64_t w = signed32(width), h = signed32(height);  // negative height: top-down
  return w > 0 && found(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h < 0 ? -h : h),
                        size);
}

// ImageWidth (256) and ImageLength (257) of the first image file directory.
bool tiff(const Bytes& b, DeclaredSize& size) {
  const bool isBig = b.startsWith(0, "MM\0*", 4);
  if (!isBig && !b.startsWith(0, "II*\0", 4)) return false;
  auto read = [&](std::size_t offset, int count, std::uint64_t& value) {
    return isBig ? b.big(offset, count, value) : b.little(offset, count, value);
  };
  std::uint64_t directory, entries;
  if (!read(4, 4, directory) || !read(directory, 2, entries)) return false;
  std::uint64_t width = 0, height = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::size_t entry = directory + 2 + 12 * i;
    std::uint64_t tag, type, value;
    if (!read(entry, 2, tag) || !read(entry + 2, 2, type)) return false;
    if (tag != 256 && tag != 257) continue;
    if (type == 3) {  // SHORT
      if (!read(entry + 8, 2, value)) return false;
    } else if (type == 4) {  // LONG
      if (!read(entry + 8, 4, value)) return false;
    } else {
      return false;
    }
    (tag == 256 ? width : height) = value;
  }
  return found(width, height, size);
}

// The whitespace-separated tokens of a text header, "#" comments skipped.
class TextTokens {
 public:
  TextTokens(const Bytes& b, std::size_t pos) : b_(b), pos_(pos) {}
  bool next(std::string& token) {
    token.clear();
    while (b_.has(pos_, 1)) {
      const char c = static_cast<char>(b_.at(pos_));
      if (c == '#') {
        while (b_.has(pos_, 1) && b_.at(pos_) != '\n') ++pos_;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else {
        break;
      }
    }
    while (b_.has(pos_, 1) && !std::isspace(b_.at(pos_)) && b_.at(pos_) != '#' &&
           token.size() < 32) {
      token += static_cast<char>(b_.at(pos_++));
    }
    // A token counts once something ends it: "4" may be the start of "45".
    return !token.empty() && b_.has(pos_, 1) &&
           (std::isspace(b_.at(pos_)) || b_.at(pos_) == '#');
  }
  bool number(std::uint64_t& value) {
    std::string token;
    if (!next(token)) return false;
    value = 0;
    for (const char c : token) {
      if (!std::isdigit(static_cast<unsigned char>(c)) || value > (1ull << 40)) return false;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  }

 private:
  const Bytes& b_;
  std::size_t pos_;
};

// PBM, PGM, PPM (P1 to P6), PFM (Pf, PF): magic, width, height. PAM (P7):
// WIDTH and HEIGHT lines before ENDHDR.
bool portable(const Bytes& b, DeclaredSize& size) {
  if (!b.has(0, 3) || b.at(0) != 'P') return false;
  const char kind = static_cast<char>(b.at(1));
  if (!std::isspace(b.at(2))) return false;
  TextTokens tokens(b, 2);
  std::uint64_t width = 0, height = 0;
  if ((kind >= '1' && kind <= '6') || kind == 'f' || kind == 'F') {
    return tokens.number(width) && tokens.number(height) && found(width, height, size);
  }
  if (kind != '7') return false;
  for (std::string key; tokens.next(key) && key != "ENDHDR";) {
    if (key == "WIDTH" && !tokens.number(width)) return false;
    if (key == "HEIGHT" && !tokens.number(height)) return false;
  }
  return found(width, height, size);
}

bool webp(const Bytes& b, DeclaredSize& size) {
  if (!b.startsWith(0, "RIFF") || !b.startsWith(8, "WEBP")) return false;
  std::uint64_t width, height, bits;
  if (b.startsWith(12, "VP8 ")) {  // lossy: a key frame's start code, then 14-bit sizes
    return b.startsWith(23, "\x9d\x01\x2a") && b.little(26, 2, width) &&
           b.little(28, 2, height) && found(width & 0x3fff, height & 0x3fff, size);
  }
  if (b.startsWith(12, "VP8L")) {  // lossless: signature, then width - 1, height - 1
    return b.has(20, 1) && b.at(20) == 0x2f && b.little(21, 4, bits) &&
           found((bits & 0x3fff) + 1, (bits >> 14 & 0x3fff) + 1, size);
  }
  if (b.startsWith(12, "VP8X")) {  // extended: 24-bit canvas width - 1, height - 1
    return b.little(24, 3, width) && b.little(27, 3, height) && found(width + 1, height + 1, size);
  }
  return false;
}

bool sunRaster(const Bytes& b, DeclaredSize& size) {
  std::uint64_t width, height;
  return b.startsWith(0, "\x59\xa6\x6a\x95") && b.big(4, 4, width) && b.big(8, 4, height) &&
         found(width, height, size);
}

// Radiance: header lines up to an empty one, then "-Y <height> +X <width>"
// (or another order of the axes).
bool radiance(const Bytes& b, DeclaredSize& size) {
  if (!b.startsWith(0, "#?")) return false;
  std::size_t pos = 0;
  while (b.has(pos, 2) && !(b.at(pos) == '\n' && b.at(pos + 1) == '\n')) ++pos;
  TextTokens tokens(b, pos + 2);
  std::string firstAxis, secondAxis;
  std::uint64_t first, second;
  if (!tokens.next(firstAxis) || !tokens.number(first) || !tokens.next(secondAxis) ||
      !tokens.number(second) || firstAxis.size() != 2 || secondAxis.size() != 2) {
    return false;
  }
  return firstAxis[1] == 'Y' ? found(second, first, size) : found(first, second, size);
}

// JPEG 2000: a JP2 file's header box holds an image header box (height,
// width); a bare codestream's SIZ segment the reference grid and its offset.
bool jpeg2000(const Bytes& b, DeclaredSize& size) {
  std::uint64_t width, height, left, top;
  if (b.startsWith(0, "\xff\x4f\xff\x51")) {
    return b.big(8, 4, width) && b.big(12, 4, height) && b.big(16, 4, left) &&
           b.big(20, 4, top) && width > left && height > top &&
           found(width - left, height - top, size);
  }
  if (!b.startsWith(0, "\0\0\0\x0cjP  \r\n\x87\n", 12)) return false;
  // Boxes: 32-bit length (1: a 64-bit length follows; 0: to the end), type.
  auto findBox = [&](std::size_t pos, std::size_t end, const char* type, std::size_t& data,
                     std::size_t& dataEnd) {
    while (pos + 8 <= end && b.has(pos, 8)) {
      std::uint64_t length;
      b.big(pos, 4, length);
      std::size_t header = 8;
      if (length == 1) {
        if (!b.big(pos + 8, 8, length)) return false;
        header = 16;
      } else if (length == 0) {
        length = end - pos;
      }
      if (length < header || length > end - pos) return false;
      if (b.startsWith(pos + 4, type)) {
        data = pos + header;
        dataEnd = pos + length;
        return true;
      }
      pos += length;
    }
    return false;
  };
  std::size_t header, headerEnd, image, imageEnd;
  return findBox(0, b.size(), "jp2h", header, headerEnd) &&
         findBox(header, headerEnd, "ihdr", image, imageEnd) && b.big(image, 4, height) &&
         b.big(image + 4, 4, width) && found(width, height, size);
}

// OpenEXR: attributes (name, type, size, value) up to an empty name; the
// data window is a box of four 32-bit integers, both corners inclusive.
bool openExr(const Bytes& b, DeclaredSize& size) {
  if (!b.startsWith(0, "\x76\x2f\x31\x01")) return false;
  std::size_t pos = 8;
  auto text = [&](std::string& value) {
    value.clear();
    while (b.has(pos, 1) && b.at(pos) != 0 && value.size() < 256)
      value += static_cast<char>(b.at(pos++));
    return b.has(pos, 1) && b.at(pos++) == 0;
  };
  for (std::string name, type; text(name) && !name.empty() && text(type);) {
    std::uint64_t length;
    if (!b.little(pos, 4, length)) return false;
    pos += 4;
    if (name == "dataWindow" && type == "box2i" && length == 16) {
      std::uint64_t x0, y0, x1, y1;
      if (!b.little(pos, 4, x0) || !b.little(pos + 4, 4, y0) || !b.little(pos + 8, 4, x1) ||
          !b.little(pos + 12, 4, y1)) {
        return false;
      }
      const std::int64_t width = signed32(x1) - signed32(x0) + 1;
      const std::int64_t height = signed32(y1) - signed32(y0) + 1;
      return width > 0 && height > 0 &&
             found(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), size);
    }
    if (!b.has(pos, length)) return false;
    pos += length;
  }
  return false;
}

}  // namespace

bool readDeclaredSize(const std::vector<std::uint8_t>& bytes, DeclaredSize& size) {
  const Bytes b(bytes);
  for (bool (*format)(const Bytes&, DeclaredSize&) :
       {png, jpeg, bmp, tiff, portable, webp, sunRaster, radiance, jpeg2000, openExr}) {
    if (format(b, size)) return true;
  }
  return false;
}

}  // namespace kestrel::app
