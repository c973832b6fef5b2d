// SPDX-License-Identifier: MIT
#pragma once

#include "image/bitmap_image.h"
#include "image/colour.h"

namespace image {

/// Operations on pixel arrays that the caller owns; the grid itself holds nothing. Widths and
/// heights travel beside the arrays. The resampling keeps the avatar's look by integer
/// arithmetic only: scale factors in thousandths, every division floor division.
class PixelGrid {
public:
    /// Replaces pixels by the image's pixels, top row first. False, with pixels unchanged,
    /// when the image has no picture.
    static bool TakePixels(const BitmapImage& image, PixelArray& pixels);

    /// Makes the image a width x height 24-bit picture of the first width x height entries.
    /// False, with the image unchanged, when a size is below 1, the array is too short, or
    /// the size is over MaxPicturePixels.
    static bool PutPixels(BitmapImage& image, const PixelArray& pixels, int width, int height);

    /// Entry (row - 1) x width + column, counted from 1; 0 when there is no such entry.
    static Colour PixelAt(const PixelArray& pixels, int width, int column, int row);

    /// Stores the colour in the entry PixelAt reads; does nothing when there is no such entry.
    static void SetPixelAt(PixelArray& pixels, int width, int column, int row, Colour colour);

    /// Resizes by taking, for each target pixel, the source pixel at the right and lower end of
    /// its block. Replaces target. False, with target unchanged, when a size is below 1, the
    /// source has fewer entries than its size, or the target size is over MaxPicturePixels.
    static bool ResampleNearest(const PixelArray& source, int sourceWidth, int sourceHeight, int targetWidth,
        int targetHeight, PixelArray& target);

    /// Resizes by averaging each block of source pixels together with its end column and row
    /// (which weighs them twice when the scale is a whole number). Refuses as ResampleNearest.
    static bool ResampleAverage(const PixelArray& source, int sourceWidth, int sourceHeight, int targetWidth,
        int targetHeight, PixelArray& target);

private:
    struct ColourSums;
    static void AccumulateColour(ColourSums& sums, Colour colour);
    static Colour MakeColour(unsigned red, unsigned green, unsigned blue);
};

} // namespace image
