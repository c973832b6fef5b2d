// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <span>

namespace gui {

/// The largest picture, in pixels, that DecodePng accepts: far above the program's own
/// pictures (the largest is 1366 x 736), far below what would exhaust memory.
inline constexpr std::uint64_t MaxPngPixels = 40'000'000;

/// Decodes the bytes of a PNG file through libpng into an RGBA image (8 bits per channel,
/// alpha not premultiplied). A null image when the bytes are not a whole, valid PNG file or
/// the picture has more than MaxPngPixels pixels.
QImage DecodePng(std::span<const std::uint8_t> bytes);

/// Reads a PNG file (a Qt resource path such as ":/pictures/icon.png" or a file path) and
/// decodes it with DecodePng; a null image when it cannot be read or decoded.
QImage LoadPngFile(const QString& path);

} // namespace gui
