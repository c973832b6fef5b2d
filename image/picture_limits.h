// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace image {

/// The most pixels any picture, decoded or created, may hold. Pictures come from the network
/// as avatars, which the program shows at 56 x 56: 16 million pixels still take the photo of a
/// 16-megapixel phone camera (4608 x 3456) sent unchanged, and keep a decoded picture within
/// 64 MB of colour values. Checked before anything is allocated, so that a header's claim of
/// a huge size cannot exhaust memory.
inline constexpr std::int64_t MaxPicturePixels = 16'000'000;

/// The longest side any picture may have: the most a JPEG or GIF header can state. A longer
/// side is no photo but a strip of millions of one-pixel rows, which a PNG can claim in a few
/// kilobytes and which costs the decoder its per-row work millions of times.
inline constexpr std::int64_t MaxPictureSide = 65'535;

/// The most scans a progressive JPEG may have. Every scan goes over all blocks of the picture
/// again, and a scan that only says "nothing new" takes a few bytes: a small file of hundreds
/// of scans keeps the decoder busy for seconds (34 scans of a picture at MaxPicturePixels
/// already take 0.4 s). libjpeg's own progressions have 6 scans (grey), 10 (colour) and 17
/// (four channels), and other encoders stay near those. A picture with more scans counts as
/// damaged, as libjpeg-turbo's maintainer advises for pictures from untrusted sources.
inline constexpr int MaxJpegScans = 24;

/// Whether width x height is a picture size we accept: both at least 1, neither side over
/// MaxPictureSide, the product within MaxPicturePixels.
constexpr bool IsAcceptedPictureSize(std::int64_t width, std::int64_t height)
{
    return width >= 1 && height >= 1 && width <= MaxPictureSide && height <= MaxPictureSide
        && width * height <= MaxPicturePixels;
}

} // namespace image
