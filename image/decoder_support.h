// SPDX-License-Identifier: MIT
#pragma once

#include "image/picture_decoder.h"
#include "image/picture_limits.h"

#include <cstdint>

namespace image {

/// The largest picture file we read from disk: a PNG holding MaxPicturePixels barely
/// compressed RGBA pixels. Larger files cannot be pictures we would accept.
inline constexpr std::int64_t MaxEncodedPictureBytes = MaxPicturePixels * 4 + 64 * 1024 * 1024;

} // namespace image
