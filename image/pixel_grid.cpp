// SPDX-License-Identifier: MIT
#include "image/pixel_grid.h"

#include "image/picture_limits.h"

#include <cstdint>

namespace image {
namespace {

/// Scale factors are kept in thousandths.
constexpr std::int64_t RatioScale = 1000;

/// The checks both resampling operations begin with.
bool AcceptsResample(const PixelArray& source, int sourceWidth, int sourceHeight, int targetWidth, int targetHeight)
{
    // Each size on its own: two negative sizes would multiply out to a positive area.
    if (sourceWidth < 1 || sourceHeight < 1 || targetWidth < 1 || targetHeight < 1)
        return false;
    // The 64-bit product cannot overflow. Entries past width × height are ignored.
    if (std::int64_t(source.size()) < std::int64_t(sourceWidth) * sourceHeight)
        return false;
    // Only the target size is bounded; the source may be any size its array holds.
    return IsAcceptedPictureSize(targetWidth, targetHeight);
}

} // namespace

// 64-bit per-channel totals and the number of pixels added, used for averaging.
struct PixelGrid::ColourSums {
    std::uint64_t red = 0;
    std::uint64_t green = 0;
    std::uint64_t blue = 0;
    std::uint64_t count = 0;
};

bool PixelGrid::TakePixels(const BitmapImage& image, PixelArray& pixels)
{
    const int width = image.Width();
    const int height = image.Height();
    if (width < 1 || height < 1)
        return false;
    // Filled in a local array and moved in at the end, so pixels stays untouched until every pixel
    // has been read.
    PixelArray taken(std::size_t(width) * std::size_t(height), 0);
    std::size_t next = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            taken[next++] = image.ReadPixel(x, y);
    pixels = std::move(taken);
    return true;
}

bool PixelGrid::PutPixels(BitmapImage& image, const PixelArray& pixels, int width, int height)
{
    // All size checks come before Create, so a refused size never reaches the image.
    if (width < 1 || height < 1 || !IsAcceptedPictureSize(width, height))
        return false;
    if (std::int64_t(pixels.size()) < std::int64_t(width) * height)
        return false;
    if (!image.Create(width, height, 24))
        return false;
    std::size_t next = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.WritePixel(x, y, pixels[next++]);
    return true;
}

Colour PixelGrid::PixelAt(const PixelArray& pixels, int width, int column, int row)
{
    // 64-bit, so row × width cannot overflow. Width 4, column 2, row 3 gives 10, which is entry 9
    // counting from 0. Column is not checked against width: column 5 of row 1 reads the first
    // entry of row 2.
    const std::int64_t index = (std::int64_t(row) - 1) * width + column;
    if (pixels.empty() || index < 1 || index > std::int64_t(pixels.size()))
        return 0;
    return pixels[std::size_t(index - 1)];
}

void PixelGrid::SetPixelAt(PixelArray& pixels, int width, int column, int row, Colour colour)
{
    const std::int64_t index = (std::int64_t(row) - 1) * width + column;
    if (pixels.empty() || index < 1 || index > std::int64_t(pixels.size()))
        return;
    pixels[std::size_t(index - 1)] = colour;
}

bool PixelGrid::ResampleNearest(
    const PixelArray& source, int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, PixelArray& target)
{
    if (!AcceptsResample(source, sourceWidth, sourceHeight, targetWidth, targetHeight))
        return false;
    PixelArray result(std::size_t(targetWidth) * std::size_t(targetHeight), 0);
    // Scale factors in thousandths, with floor division: 100 to 30 gives 3333, and 30 to 100 gives
    // 300.
    const std::int64_t xRatio = std::int64_t(sourceWidth) * RatioScale / targetWidth;
    const std::int64_t yRatio = std::int64_t(sourceHeight) * RatioScale / targetHeight;
    std::size_t next = 0;
    for (std::int64_t r = 1; r <= targetHeight; ++r) {
        // The floored product is the last source row of the block, counted from 1. It never passes
        // the source height, because the ratio was floored. When enlarging, the first rows give 0,
        // which is clamped to 1: with ratio 300, target rows 1 to 3 all read source row 1.
        std::int64_t sr = r * yRatio / RatioScale;
        if (sr == 0)
            sr = 1;
        const std::size_t rowStart = std::size_t((sr - 1) * sourceWidth);
        for (std::int64_t c = 1; c <= targetWidth; ++c) {
            std::int64_t sc = c * xRatio / RatioScale;
            if (sc == 0)
                sc = 1;
            result[next++] = source[rowStart + std::size_t(sc - 1)];
        }
    }
    target = std::move(result);
    return true;
}

bool PixelGrid::ResampleAverage(
    const PixelArray& source, int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, PixelArray& target)
{
    if (!AcceptsResample(source, sourceWidth, sourceHeight, targetWidth, targetHeight))
        return false;
    PixelArray result(std::size_t(targetWidth) * std::size_t(targetHeight), 0);
    const std::int64_t xRatio = std::int64_t(sourceWidth) * RatioScale / targetWidth;
    const std::int64_t yRatio = std::int64_t(sourceHeight) * RatioScale / targetHeight;
    // Whole source pixels per target pixel. This is 0 when enlarging; then only the end row and
    // column are sampled, matching ResampleNearest.
    const std::int64_t blockWidth = xRatio / RatioScale;
    const std::int64_t blockHeight = yRatio / RatioScale;
    // Source (sc, sr), both from 1.
    auto sourceAt
        = [&](std::int64_t sc, std::int64_t sr) { return source[std::size_t((sr - 1) * sourceWidth + (sc - 1))]; };
    std::size_t next = 0;
    for (std::int64_t r = 1; r <= targetHeight; ++r) {
        // y0 counts the source rows before this block. Since a sum of floors is at most the floor
        // of the sum, y0 + blockHeight never passes yEnd or the source height.
        const std::int64_t y0 = (r - 1) * yRatio / RatioScale;
        std::int64_t yEnd = r * yRatio / RatioScale;
        if (yEnd == 0)
            yEnd = 1;
        for (std::int64_t c = 1; c <= targetWidth; ++c) {
            // For 100 to 30, c = 1 gives x0 0 and xEnd 3, sampling columns 1, 2, 3, 3. Then c = 2
            // gives x0 3 and xEnd 6, sampling columns 4, 5, 6, 6.
            const std::int64_t x0 = (c - 1) * xRatio / RatioScale;
            std::int64_t xEnd = c * xRatio / RatioScale;
            if (xEnd == 0)
                xEnd = 1;
            ColourSums sums;
            // Sample rows y0 + 1 .. y0 + blockHeight, then yEnd; columns likewise.
            for (std::int64_t j = 1; j <= blockHeight + 1; ++j) {
                const std::int64_t sr = j <= blockHeight ? y0 + j : yEnd;
                for (std::int64_t i = 1; i <= blockWidth + 1; ++i) {
                    const std::int64_t sc = i <= blockWidth ? x0 + i : xEnd;
                    AccumulateColour(sums, sourceAt(sc, sr));
                }
            }
            // The count is (blockHeight + 1) × (blockWidth + 1), at least 1, so it never divides
            // by zero. Each average is floored.
            result[next++] = MakeColour(
                unsigned(sums.red / sums.count), unsigned(sums.green / sums.count), unsigned(sums.blue / sums.count));
        }
    }
    target = std::move(result);
    return true;
}

void PixelGrid::AccumulateColour(ColourSums& sums, Colour colour)
{
    sums.red += RedOf(colour);
    sums.green += GreenOf(colour);
    sums.blue += BlueOf(colour);
    // Each call adds exactly one pixel to the count.
    sums.count += 1;
}

Colour PixelGrid::MakeColour(unsigned red, unsigned green, unsigned blue)
{
    // Red is the lowest byte, green the next and blue the third: (1, 2, 3) gives 0x030201.
    return Colour(red + green * 256u + blue * 65536u);
}

} // namespace image
