// The size an encoded image declares, read from its header without decoding
// the pixels, so that an image too large for the memory available can be
// refused before the decoder allocates it.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrel::app {

struct DeclaredSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// The width and height the header of an encoded image states, as stored
// (orientation tags are not applied), for every format the image decoder
// reads: PNG, JPEG, BMP, TIFF (first page), the portable formats (PBM, PGM,
// PPM, PAM, PFM), WebP, Sun raster, Radiance HDR, JPEG 2000 (JP2 and J2K)
// and OpenEXR. False when the bytes start with none of them or the header is
// cut short; the decoder then has the last word.
bool readDeclaredSize(const std::vector<std::uint8_t>& bytes, DeclaredSize& size);

}  // namespace kestrel::app
