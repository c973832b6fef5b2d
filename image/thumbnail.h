// SPDX-License-Identifier: MIT
#pragma once

#include "text/byte_set.h"

namespace image {

/// The mode that resamples by nearest pixel; every other mode averages.
inline constexpr int ThumbnailNearest = 0;

/// Decodes the picture bytes (JPEG, PNG, GIF or BMP), resamples them to width x height (mode 0:
/// PixelGrid::ResampleNearest, any other: PixelGrid::ResampleAverage) and gives back the
/// bytes of a bottom-up 24-bit BMP file of that size. Never fails: when the bytes cannot be
/// decoded, or the size is refused, the result is the 58-byte BMP file of one black pixel.
text::ByteSet MakeThumbnail(const text::ByteSet& pictureBytes, int width, int height, int mode);

} // namespace image
