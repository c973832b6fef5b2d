// SPDX-License-Identifier: MIT
#pragma once

#include "image/colour.h"

#include <cstddef>

namespace image {

/// A picture outside any BitmapImage, as the platform hands it over or takes it: the screen,
/// a window, the clipboard, a drawn icon, or a decoded picture file. It plays the part of a
/// platform bitmap handle. Pixels are colour values, top row first.
struct Surface {
    int width = 0;
    int height = 0;
    /// The bit count the bitmap has on its platform (the display's, for a captured one).
    int bitsPerPixel = 32;
    PixelArray colours;

    /// Whether the surface holds a usable picture: a size of at least 1 x 1 and one colour per pixel.
    bool IsValid() const
    {
        return width >= 1 && height >= 1 && colours.size() == std::size_t(width) * std::size_t(height);
    }

    /// The colour at (x, y) from the top left; black outside the surface, as a copy from
    /// outside a device's area gives.
    Colour At(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height || !IsValid())
            return 0;
        return colours[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }
};

} // namespace image
