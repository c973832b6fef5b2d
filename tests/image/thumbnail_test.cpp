// SPDX-License-Identifier: MIT
#include "image/thumbnail.h"

#include "image/bitmap_image.h"
#include "image/pixel_grid.h"
#include "tests/image/test_pictures.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace image {
namespace {

using test::ReadFixture;
using Bytes = std::vector<std::uint8_t>;

/// The BMP file of one black pixel: what every undecodable picture becomes.
Bytes SingleBlackPixel()
{
    Bytes bytes { 0x42, 0x4D, 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24,
        0 };
    // The remaining bytes are zero, so the single pixel's bytes, and the padding of its row to
    // four bytes, make it black.
    bytes.resize(58, 0);
    return bytes;
}

/// The thumbnail read back as a picture.
BitmapImage Loaded(const text::ByteSet& bmp)
{
    BitmapImage image;
    // EXPECT rather than ASSERT, because ASSERT works only in functions that return void. On
    // failure the image is still returned.
    EXPECT_TRUE(image.LoadFromBytes(bmp));
    return image;
}

/// A 56 x 56 thumbnail: the exact header of a bottom-up 24-bit file of 9462 bytes.
void ExpectAvatarFile(const text::ByteSet& bmp)
{
    // 9462 = 54 + 56 × 168, where each row is 56 × 3 = 168 bytes, already a multiple of four.
    // Asserting first keeps the 54-byte read below within the data.
    ASSERT_EQ(bmp.size(), 9462u);
    Bytes header { 0x42, 0x4D, 0xF6, 0x24, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 40, 0, 0, 0, 56, 0, 0, 0, 56, 0, 0, 0, 1, 0,
        24, 0 };
    header.resize(54, 0);
    EXPECT_EQ(Bytes(bmp.data(), bmp.data() + 54), header);
}

TEST(MakeThumbnailTest, UndecodableBytesGiveOneBlackPixel)
{
    const text::ByteSet avatar = ReadFixture("avatar_640.jpg");
    const std::vector<std::pair<const char*, text::ByteSet>> cases = {
        { "empty", text::ByteSet() },
        { "not a picture", text::ByteSet::FromBytes("{\"code\":404,\"msg\":\"no such user\"}") },
        { "truncated jpeg", text::ByteSet(avatar.data(), avatar.size() / 3) },
        { "huge claim", ReadFixture("huge_claim.png") },
    };
    for (const auto& [name, bytes] : cases) {
        // Modes 0 and 1 must both fall back to the same one-pixel file.
        EXPECT_EQ(MakeThumbnail(bytes, 56, 56, 0).Bytes(), SingleBlackPixel()) << name;
        EXPECT_EQ(MakeThumbnail(bytes, 56, 56, 1).Bytes(), SingleBlackPixel()) << name;
    }
}

TEST(MakeThumbnailTest, RefusedSizesGiveOneBlackPixel)
{
    const text::ByteSet gif = ReadFixture("quadrants_16x16.gif");
    // Zero, negative and over-limit target sizes fall back to the same one-pixel file as
    // undecodable bytes.
    EXPECT_EQ(MakeThumbnail(gif, 0, 56, 0).Bytes(), SingleBlackPixel());
    EXPECT_EQ(MakeThumbnail(gif, 56, -56, 1).Bytes(), SingleBlackPixel());
    EXPECT_EQ(MakeThumbnail(gif, 60000, 60000, 0).Bytes(), SingleBlackPixel());
}

TEST(MakeThumbnailTest, AvatarJpegIsReducedTo56)
{
    const text::ByteSet bmp = MakeThumbnail(ReadFixture("avatar_640.jpg"), 56, 56, 0);
    ExpectAvatarFile(bmp);
    const BitmapImage image = Loaded(bmp);
    // Target columns 4, 27 and 50 take source columns 45, 308 and 571 (from 1): inside the
    // 80-pixel tiles 0, 3 and 7 of the generated avatar, whose colours are known.
    auto tile = [](int tx, int ty) {
        return RgbColour(std::uint8_t((tx * 37 + ty * 11) % 256), std::uint8_t((tx * 13 + ty * 53) % 256),
            std::uint8_t((tx * 71 + ty * 29) % 256));
    };
    // Pairs of (target index from 0, tile index), used for both axes. Target 4 from 1 takes 4 ×
    // 11428 / 1000 = 45, which lies in tile (45 − 1) / 80 = 0.
    const std::pair<int, int> samples[3] = { { 3, 0 }, { 26, 3 }, { 49, 7 } };
    for (const auto& [x, tx] : samples) {
        for (const auto& [y, ty] : samples) {
            const Colour found = image.ReadPixel(x, y);
            const Colour expected = tile(tx, ty);
            // A tolerance of 10 per channel allows for JPEG being lossy; nearest copies decoded
            // pixels whole.
            EXPECT_LE(std::abs(int(RedOf(found)) - RedOf(expected)), 10) << x << "," << y;
            EXPECT_LE(std::abs(int(GreenOf(found)) - GreenOf(expected)), 10) << x << "," << y;
            EXPECT_LE(std::abs(int(BlueOf(found)) - BlueOf(expected)), 10) << x << "," << y;
        }
    }
}

TEST(MakeThumbnailTest, PngWithAlphaEnlarged)
{
    const text::ByteSet png = ReadFixture("alpha_8x8.png");
    for (int mode : { 0, 1 }) {
        const text::ByteSet bmp = MakeThumbnail(png, 56, 56, mode);
        ExpectAvatarFile(bmp);
        const BitmapImage image = Loaded(bmp);
        // 8 to 56: target c takes source (c x 142) div 1000, at least 1; both modes agree.
        EXPECT_EQ(image.ReadPixel(0, 0), RgbColour(255, 0, 0)) << mode;
        EXPECT_EQ(image.ReadPixel(55, 0), RgbColour(0, 255, 0)) << mode;
        // (0, 30) is target row 31, which takes source row 31 × 142 / 1000 = 4. (0, 35) is row 36,
        // which takes source row 5. (55, 0) is column 56, which takes source column 7.
        EXPECT_EQ(image.ReadPixel(0, 30), RgbColour(0, 0, 255)) << mode;
        EXPECT_EQ(image.ReadPixel(0, 35), RgbColour(255, 127, 127)) << mode;
        EXPECT_EQ(image.ReadPixel(30, 55), RgbColour(255, 255, 255)) << mode;
    }
}

TEST(MakeThumbnailTest, GifReducedOrEnlargedKeepsItsQuadrants)
{
    const text::ByteSet gif = ReadFixture("quadrants_16x16_interlaced.gif");
    const BitmapImage large = Loaded(MakeThumbnail(gif, 56, 56, 0));
    // 16 to 56 gives ratio 285. x = 10 is target 11, which takes source 3, and x = 45 is target
    // 46, which takes source 13: on either side of the middle.
    EXPECT_EQ(large.ReadPixel(10, 10), RgbColour(255, 0, 0));
    EXPECT_EQ(large.ReadPixel(45, 10), RgbColour(0, 255, 0));
    EXPECT_EQ(large.ReadPixel(10, 45), RgbColour(0, 0, 255));
    EXPECT_EQ(large.ReadPixel(45, 45), RgbColour(255, 255, 255));

    // 16 to 4 by averaging: blocks of 4 plus their end column and row, all inside one quadrant.
    const BitmapImage small = Loaded(MakeThumbnail(gif, 4, 4, 1));
    ASSERT_EQ(small.Width(), 4);
    EXPECT_EQ(small.ReadPixel(0, 0), RgbColour(255, 0, 0));
    EXPECT_EQ(small.ReadPixel(3, 0), RgbColour(0, 255, 0));
    EXPECT_EQ(small.ReadPixel(0, 3), RgbColour(0, 0, 255));
    EXPECT_EQ(small.ReadPixel(3, 3), RgbColour(255, 255, 255));
}

TEST(MakeThumbnailTest, EveryNonZeroModeAverages)
{
    // A 6 x 4 picture of unrelated colours reduced to 4 x 3, where the two resamplings differ.
    BitmapImage picture;
    ASSERT_TRUE(picture.Create(6, 4, 24));
    PixelArray pixels;
    // The picture and the array are filled in the same order, rows from the top, so the pixels
    // TakePixels reads back compare directly with the resampled arrays.
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            const Colour colour = RgbColour(
                std::uint8_t(41 * x + 13 * y), std::uint8_t(200 - 17 * x * y), std::uint8_t((x * 59 + y * 97) % 256));
            picture.WritePixel(x, y, colour);
            pixels.push_back(colour);
        }
    }
    PixelArray nearest;
    PixelArray average;
    ASSERT_TRUE(PixelGrid::ResampleNearest(pixels, 6, 4, 4, 3, nearest));
    ASSERT_TRUE(PixelGrid::ResampleAverage(pixels, 6, 4, 4, 3, average));
    // Without this check, a wrong mode could pass unnoticed if both resamplings gave equal arrays.
    ASSERT_NE(nearest, average);

    auto thumbnail = [&](int mode) {
        PixelArray taken;
        // The result makes a full round trip through BMP bytes, decoding, resampling, encoding and
        // loading.
        EXPECT_TRUE(PixelGrid::TakePixels(Loaded(MakeThumbnail(picture.BmpFileBytes(), 4, 3, mode)), taken));
        return taken;
    };
    EXPECT_EQ(thumbnail(0), nearest);
    // Only mode 0 selects nearest. Negatives, large values and both ends of int all average.
    for (int mode : { 1, 2, -1, 56, INT_MAX, INT_MIN })
        EXPECT_EQ(thumbnail(mode), average) << "mode " << mode;
}

TEST(MakeThumbnailTest, WideBmpIsSqueezed)
{
    BitmapImage wide;
    ASSERT_TRUE(wide.Create(200, 100, 24));
    for (int y = 0; y < 100; ++y)
        for (int x = 100; x < 200; ++x)
            wide.WritePixel(x, y, RgbColour(0, 0, 255));
    // Both axes are squeezed to 56 (200 across, 100 down), so the picture's shape is not kept.
    const BitmapImage image = Loaded(MakeThumbnail(wide.BmpFileBytes(), 56, 56, 0));
    ASSERT_EQ(image.Width(), 56);
    ASSERT_EQ(image.Height(), 56);
    // Target column 27 takes source column 96 (black), column 29 source column 103 (blue).
    EXPECT_EQ(image.ReadPixel(26, 55), 0u);
    EXPECT_EQ(image.ReadPixel(28, 0), RgbColour(0, 0, 255));
}

} // namespace
} // namespace image
