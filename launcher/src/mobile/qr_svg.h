// Drawing a text as a QR code in an SVG image: level M, the smallest version that holds
// the text split into segments in the fewest bits, a quiet zone of four modules, square
// modules of a whole number of pixels so that the image is at least 220 pixels wide, and
// one path with a square per dark module.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace mobile {

// The image is at least this many pixels wide.
inline constexpr int QR_TARGET_PIXELS = 220;
// Light modules around the code on every side.
inline constexpr int QR_QUIET_ZONE = 4;

// Pixels per module for a code `width` modules wide: ceil(220 / (width + 8)), at least 1.
int qr_module_pixels(int width);

// The SVG image of `text` (its UTF-8 bytes) as a QR code, or the encoder's error text
// when the text does not fit the largest version.
Result<std::string> qr_svg(std::string_view text);

}  // namespace mobile
