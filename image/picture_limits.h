#pragma once

#include <cstdint>

namespace image {

/// The most pixels any picture, decoded or created, may hold: 40 million pixels are about
/// 160 MB of colour values, far beyond any avatar or window picture, and a bound that stops a
/// header's claim of a huge size from exhausting memory. Checked before anything is allocated.
inline constexpr std::int64_t MaxPicturePixels = 40'000'000;

/// Whether width x height is a picture size we accept: both at least 1, product within the limit.
constexpr bool IsAcceptedPictureSize(std::int64_t width, std::int64_t height)
{
    return width >= 1 && height >= 1 && width <= MaxPicturePixels && height <= MaxPicturePixels
        && width * height <= MaxPicturePixels;
}

} // namespace image
