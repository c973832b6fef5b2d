// SPDX-License-Identifier: MIT
#include "image/thumbnail.h"

#include "image/bitmap_image.h"
#include "image/picture_decoder.h"
#include "image/pixel_grid.h"

namespace image {

text::ByteSet MakeThumbnail(const text::ByteSet& pictureBytes, int width, int height, int mode)
{
    // Decoded straight to pixels: the picture never makes a detour through BMP file bytes.
    DecodeResult decoded = DecodePicture(pictureBytes, width, height);
    const PixelArray source = std::move(decoded.picture.colours);
    const int sourceWidth = decoded.picture.width;
    const int sourceHeight = decoded.picture.height;

    PixelArray target;
    if (mode == ThumbnailNearest)
        PixelGrid::ResampleNearest(source, sourceWidth, sourceHeight, width, height, target);
    else
        PixelGrid::ResampleAverage(source, sourceWidth, sourceHeight, width, height, target);

    BitmapImage image;
    // One black pixel, which stays when PutPixels refuses.
    image.Create(1, 1, 24);
    PixelGrid::PutPixels(image, target, width, height);
    return image.BmpFileBytes();
}

} // namespace image
