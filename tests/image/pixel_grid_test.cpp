// SPDX-License-Identifier: MIT
#include "image/pixel_grid.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace image {
namespace {

/// A source whose colour at (sc, sr), both from 1, names the position: column in the low 12
/// bits, row above them. Nearest resampling copies colours whole, so a target pixel says
/// which source pixel it took.
PixelArray PositionPicture(int width, int height)
{
    PixelArray pixels;
    for (int row = 1; row <= height; ++row)
        for (int column = 1; column <= width; ++column)
            pixels.push_back(Colour(column) | (Colour(row) << 12));
    return pixels;
}

/// Deterministic colours without a pattern that resampling could hide.
PixelArray MixedPicture(int width, int height)
{
    PixelArray pixels;
    std::uint32_t state = 12345;
    for (int i = 0; i < width * height; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every run. The
        // mask keeps bits 8 to 31 of the state, so every colour has a zero top byte.
        state = state * 1103515245u + 12345u;
        pixels.push_back((state >> 8) & 0xFFFFFFu);
    }
    return pixels;
}

struct NearestCase {
    const char* name;
    int sourceSize; // square source
    int targetSize; // square target
    // Pairs of (target index, expected source index). The grid is square, so one list serves
    // columns and rows, and each combination of two entries checks one target pixel.
    std::vector<std::pair<int, int>> targetToSource; // columns (and rows), from 1

    friend void PrintTo(const NearestCase& c, std::ostream* out) { *out << c.name; }
};

class ResampleNearestTest : public testing::TestWithParam<NearestCase> { };

// The tables expect source = target × (source size × 1000 / target size) / 1000 in integer steps,
// raised to 1 when it comes out 0. For avatar, 640 to 56 gives ratio 11428, so target 28 takes 28
// × 11428 / 1000 = 319. For doubled, ratio 500 makes target 3 take 1 and target 4 take 2.
TEST_P(ResampleNearestTest, TakesTheRightAndLowerPixelOfEachBlock)
{
    const NearestCase& c = GetParam();
    const PixelArray source = PositionPicture(c.sourceSize, c.sourceSize);
    PixelArray target;
    ASSERT_TRUE(PixelGrid::ResampleNearest(source, c.sourceSize, c.sourceSize, c.targetSize, c.targetSize, target));
    // A wrongly sized result stops here, before the per-pixel loop reports a failure for every
    // entry.
    ASSERT_EQ(target.size(), std::size_t(c.targetSize * c.targetSize));
    for (const auto& [column, sourceColumn] : c.targetToSource) {
        for (const auto& [row, sourceRow] : c.targetToSource) {
            const Colour found = PixelGrid::PixelAt(target, c.targetSize, column, row);
            // Low 12 bits carry the source column, the bits above them the source row.
            EXPECT_EQ(found & 0xFFFu, Colour(sourceColumn)) << "target " << column << "," << row;
            EXPECT_EQ(found >> 12, Colour(sourceRow)) << "target " << column << "," << row;
        }
    }
}

// In single, the ratio is 1000 / 56 = 17, so c × 17 / 1000 is 0 for every target up to 56 and each
// one is raised to source 1. In three to two, the ratio is 1500, so targets 1 and 2 take 1 and 3.
INSTANTIATE_TEST_SUITE_P(Sizes, ResampleNearestTest,
    testing::Values(NearestCase { "same", 56, 56, { { 1, 1 }, { 2, 2 }, { 30, 30 }, { 56, 56 } } },
        NearestCase { "halved", 112, 56, { { 1, 2 }, { 2, 4 }, { 27, 54 }, { 56, 112 } } },
        NearestCase { "doubled", 28, 56,
            { { 1, 1 }, { 2, 1 }, { 3, 1 }, { 4, 2 }, { 5, 2 }, { 6, 3 }, { 7, 3 }, { 55, 27 }, { 56, 28 } } },
        NearestCase { "single", 1, 56, { { 1, 1 }, { 29, 1 }, { 56, 1 } } },
        NearestCase { "avatar", 640, 56, { { 1, 11 }, { 2, 22 }, { 28, 319 }, { 55, 628 }, { 56, 639 } } },
        NearestCase { "three to two", 3, 2, { { 1, 1 }, { 2, 3 } } }),
    [](const testing::TestParamInfo<NearestCase>& info) {
        // Test names may hold only letters, digits and underscores, so "three to two" becomes
        // three_to_two.
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ')
                ch = '_';
        return name;
    });

TEST(ResampleTest, SameSizeKeepsEveryPixelInBothModes)
{
    // At equal sizes the ratio is 1000. Nearest takes c for target c, and each averaging block is
    // column c plus its end column c again, so both results must equal the source.
    const PixelArray source = MixedPicture(56, 56);
    PixelArray nearest;
    PixelArray average;
    ASSERT_TRUE(PixelGrid::ResampleNearest(source, 56, 56, 56, 56, nearest));
    ASSERT_TRUE(PixelGrid::ResampleAverage(source, 56, 56, 56, 56, average));
    EXPECT_EQ(nearest, source);
    EXPECT_EQ(average, source);
}

TEST(ResampleTest, SinglePixelFillsTheTargetInBothModes)
{
    const PixelArray source { RgbColour(12, 34, 56) };
    for (int mode : { 0, 1 }) {
        PixelArray target;
        ASSERT_TRUE(mode == 0 ? PixelGrid::ResampleNearest(source, 1, 1, 56, 56, target)
                              : PixelGrid::ResampleAverage(source, 1, 1, 56, 56, target));
        EXPECT_EQ(target, PixelArray(56 * 56, RgbColour(12, 34, 56))) << mode;
    }
}

TEST(ResampleTest, AverageOfFourByFourWeighsTheBlockEnds)
{
    // The ratio is 2000, so each block is two columns starting after the previous block's end. The
    // end column and end row are sampled once more, which gives per-axis weights 1 and 2 and
    // products 1, 2, 2, 4 over 9 samples.
    const PixelArray source = MixedPicture(4, 4);
    PixelArray target;
    ASSERT_TRUE(PixelGrid::ResampleAverage(source, 4, 4, 2, 2, target));
    ASSERT_EQ(target.size(), 4u);
    auto at = [&](int column, int row) { return PixelGrid::PixelAt(source, 4, column, row); };
    for (int row = 1; row <= 2; ++row) {
        for (int column = 1; column <= 2; ++column) {
            const int c = 2 * column - 1;
            const int r = 2 * row - 1;
            auto weighed = [&](auto channel) {
                // Integer division truncates, so the expected channel is the floor of the weighted
                // mean.
                return (channel(at(c, r)) + 2 * channel(at(c + 1, r)) + 2 * channel(at(c, r + 1))
                           + 4 * channel(at(c + 1, r + 1)))
                    / 9;
            };
            // Each channel is averaged apart and then packed again, so no carry passes from one
            // channel into the next.
            const Colour expected = RgbColour(std::uint8_t(weighed([](Colour v) { return unsigned(RedOf(v)); })),
                std::uint8_t(weighed([](Colour v) { return unsigned(GreenOf(v)); })),
                std::uint8_t(weighed([](Colour v) { return unsigned(BlueOf(v)); })));
            EXPECT_EQ(PixelGrid::PixelAt(target, 2, column, row), expected) << column << "," << row;
        }
    }
}

TEST(ResampleTest, AverageOfThreeToTwoWide)
{
    // The ratio 1500 makes blocks one column wide. Target 1 is column 1 plus end column 1. Target
    // 2 starts after end 1, at column 2, and adds end column 3, so red is (100 + 201) / 2 = 150,
    // green 25, and blue 7 / 2 = 3 after truncation.
    const PixelArray source { RgbColour(10, 20, 31), RgbColour(100, 0, 7), RgbColour(201, 50, 0) };
    PixelArray target;
    ASSERT_TRUE(PixelGrid::ResampleAverage(source, 3, 1, 2, 1, target));
    EXPECT_EQ(target, (PixelArray { RgbColour(10, 20, 31), RgbColour(150, 25, 3) }));
}

TEST(ResampleTest, AverageIgnoresTheTopByte)
{
    // Only the top byte differs between the two pixels. The expected result keeps red, green and
    // blue and has a zero top byte.
    const PixelArray source { 0xFF000000u | RgbColour(10, 20, 30), RgbColour(10, 20, 30) };
    PixelArray target;
    ASSERT_TRUE(PixelGrid::ResampleAverage(source, 2, 1, 1, 1, target));
    EXPECT_EQ(target, PixelArray { RgbColour(10, 20, 30) });
}

TEST(ResampleTest, EnlargingAveragesNothingAndMatchesNearest)
{
    // With ratios below 1000 a block holds no columns (28 to 56 gives 500, 20 to 56 gives 357).
    // Only the end column and row are averaged, the same pixel nearest takes, and the different
    // ratios across and down check both axes.
    const PixelArray source = MixedPicture(28, 20);
    PixelArray nearest;
    PixelArray average;
    ASSERT_TRUE(PixelGrid::ResampleNearest(source, 28, 20, 56, 56, nearest));
    ASSERT_TRUE(PixelGrid::ResampleAverage(source, 28, 20, 56, 56, average));
    EXPECT_EQ(average, nearest);
}

TEST(ResampleTest, LastSourceColumnOf640IsNeverSampled)
{
    PixelArray source(640, 0);
    source.back() = RgbColour(255, 255, 255);
    // 56 × 11428 / 1000 = 639, so no target reaches column 640 and its white must not appear in
    // either result.
    source[638] = RgbColour(90, 90, 90); // column 639: the end column of the last block
    PixelArray nearest;
    PixelArray average;
    ASSERT_TRUE(PixelGrid::ResampleNearest(source, 640, 1, 56, 1, nearest));
    ASSERT_TRUE(PixelGrid::ResampleAverage(source, 640, 1, 56, 1, average));
    EXPECT_EQ(nearest.back(), RgbColour(90, 90, 90));
    // Columns 629..639 and 639 again, each sample row taken twice: 4 x 90 / 24.
    EXPECT_EQ(average.back(), RgbColour(15, 15, 15));
    // Targets 1 to 55 end at column 628 or earlier, where every source entry is zero.
    for (std::size_t i = 0; i + 1 < 56; ++i) {
        ASSERT_EQ(nearest[i], 0u) << i;
        ASSERT_EQ(average[i], 0u) << i;
    }
}

/// Source (sc, sr), both from 1, of a picture that is not square: each channel tells the
/// position apart, so that a pixel taken from the wrong row or column shows.
Colour NonSquareColour(int column, int row)
{
    // The byte casts never wrap for the sizes used: 30 × 7 = 210 and 7 × 7 × 3 = 147.
    return RgbColour(std::uint8_t(30 * column), std::uint8_t(30 * row), std::uint8_t(7 * column * row));
}

PixelArray NonSquarePicture(int width, int height)
{
    PixelArray pixels;
    for (int row = 1; row <= height; ++row)
        for (int column = 1; column <= width; ++column)
            pixels.push_back(NonSquareColour(column, row));
    return pixels;
}

struct NonSquareCase {
    const char* name;
    int sourceWidth;
    int sourceHeight;
    int targetWidth;
    int targetHeight;
    /// Nearest: the source (column, row) of every target pixel, row by row from the top.
    std::vector<std::pair<int, int>> nearest;
    /// Average: the red, green and blue of every target pixel, row by row from the top.
    std::vector<Colour> average;

    friend void PrintTo(const NonSquareCase& c, std::ostream* out) { *out << c.name; }
};

class NonSquareResampleTest : public testing::TestWithParam<NonSquareCase> { };

/// Wide and tall sources, reduced, or reduced one way and enlarged the other, compared whole
/// with tables worked out from the resampling rules by hand: a row stepped by the wrong side
/// takes other pixels (or, for a tall source, reads past the array).
TEST_P(NonSquareResampleTest, MatchesTheTableWhole)
{
    const NonSquareCase& c = GetParam();
    const PixelArray source = NonSquarePicture(c.sourceWidth, c.sourceHeight);
    PixelArray expectedNearest;
    // The expected nearest pixels come from the same colour function, so only the coordinate
    // tables need working out.
    for (const auto& [column, row] : c.nearest)
        expectedNearest.push_back(NonSquareColour(column, row));

    PixelArray nearest;
    ASSERT_TRUE(
        PixelGrid::ResampleNearest(source, c.sourceWidth, c.sourceHeight, c.targetWidth, c.targetHeight, nearest));
    EXPECT_EQ(nearest, expectedNearest);
    PixelArray average;
    ASSERT_TRUE(
        PixelGrid::ResampleAverage(source, c.sourceWidth, c.sourceHeight, c.targetWidth, c.targetHeight, average));
    EXPECT_EQ(average, c.average);
}

// The tall tables are the wide ones transposed, with red and green swapped. In wide_7x3_to_4x5 the
// rows step 4 × 600 / 1000 = 2 and 5 × 600 / 1000 = 3, with targets 1 to 3 raised to row 1, so
// green reads 30, 30, 30, 60, 90 in both modes.
INSTANTIATE_TEST_SUITE_P(Shapes, NonSquareResampleTest,
    testing::Values(
        // xRatio 2333, yRatio 1500: blocks of 2 x 1 plus the end column and row.
        NonSquareCase { "wide_7x3_to_3x2", 7, 3, 3, 2, { { 2, 1 }, { 4, 1 }, { 6, 1 }, { 2, 3 }, { 4, 3 }, { 6, 3 } },
            { RgbColour(50, 30, 11), RgbColour(110, 30, 25), RgbColour(170, 30, 39), RgbColour(50, 75, 29),
                RgbColour(110, 75, 64), RgbColour(170, 75, 99) } },
        NonSquareCase { "tall_3x7_to_2x3", 3, 7, 2, 3, { { 1, 2 }, { 3, 2 }, { 1, 4 }, { 3, 4 }, { 1, 6 }, { 3, 6 } },
            { RgbColour(30, 50, 11), RgbColour(75, 50, 29), RgbColour(30, 110, 25), RgbColour(75, 110, 64),
                RgbColour(30, 170, 39), RgbColour(75, 170, 99) } },
        // Reduced across (xRatio 1750), enlarged downwards (yRatio 600).
        NonSquareCase { "wide_7x3_to_4x5", 7, 3, 4, 5,
            { { 1, 1 }, { 3, 1 }, { 5, 1 }, { 7, 1 }, { 1, 1 }, { 3, 1 }, { 5, 1 }, { 7, 1 }, { 1, 1 }, { 3, 1 },
                { 5, 1 }, { 7, 1 }, { 1, 2 }, { 3, 2 }, { 5, 2 }, { 7, 2 }, { 1, 3 }, { 3, 3 }, { 5, 3 }, { 7, 3 } },
            { RgbColour(30, 30, 7), RgbColour(75, 30, 17), RgbColour(135, 30, 31), RgbColour(195, 30, 45),
                RgbColour(30, 30, 7), RgbColour(75, 30, 17), RgbColour(135, 30, 31), RgbColour(195, 30, 45),
                RgbColour(30, 30, 7), RgbColour(75, 30, 17), RgbColour(135, 30, 31), RgbColour(195, 30, 45),
                RgbColour(30, 60, 14), RgbColour(75, 60, 35), RgbColour(135, 60, 63), RgbColour(195, 60, 91),
                RgbColour(30, 90, 21), RgbColour(75, 90, 52), RgbColour(135, 90, 94), RgbColour(195, 90, 136) } },
        // Enlarged across (xRatio 600), reduced downwards (yRatio 1750).
        NonSquareCase { "tall_3x7_to_5x4", 3, 7, 5, 4,
            { { 1, 1 }, { 1, 1 }, { 1, 1 }, { 2, 1 }, { 3, 1 }, { 1, 3 }, { 1, 3 }, { 1, 3 }, { 2, 3 }, { 3, 3 },
                { 1, 5 }, { 1, 5 }, { 1, 5 }, { 2, 5 }, { 3, 5 }, { 1, 7 }, { 1, 7 }, { 1, 7 }, { 2, 7 }, { 3, 7 } },
            { RgbColour(30, 30, 7), RgbColour(30, 30, 7), RgbColour(30, 30, 7), RgbColour(60, 30, 14),
                RgbColour(90, 30, 21), RgbColour(30, 75, 17), RgbColour(30, 75, 17), RgbColour(30, 75, 17),
                RgbColour(60, 75, 35), RgbColour(90, 75, 52), RgbColour(30, 135, 31), RgbColour(30, 135, 31),
                RgbColour(30, 135, 31), RgbColour(60, 135, 63), RgbColour(90, 135, 94), RgbColour(30, 195, 45),
                RgbColour(30, 195, 45), RgbColour(30, 195, 45), RgbColour(60, 195, 91), RgbColour(90, 195, 136) } }),
    [](const testing::TestParamInfo<NonSquareCase>& info) { return std::string(info.param.name); });

TEST(ResampleTest, AverageSumsDoNotOverflowThirtyTwoBits)
{
    // One white row of 17 million pixels to a single pixel: each sample column is taken twice
    // (block row and end row), 34 million samples of 255, far past what 32 bits hold.
    constexpr int Width = 17'000'000;
    const PixelArray source(Width, RgbColour(255, 255, 255));
    PixelArray target;
    ASSERT_TRUE(PixelGrid::ResampleAverage(source, Width, 1, 1, 1, target));
    // 34 million × 255 is about 8.7 × 10^9, past 2^32 (about 4.3 × 10^9). A wrapped sum would not
    // divide back to 255.
    EXPECT_EQ(target, PixelArray { RgbColour(255, 255, 255) });
}

struct RefusalCase {
    const char* name;
    int sourceWidth;
    int sourceHeight;
    // Kept apart from width × height so that a source array shorter than its stated size can be
    // described.
    std::size_t sourceEntries;
    int targetWidth;
    int targetHeight;

    friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

class ResampleRefusalTest : public testing::TestWithParam<RefusalCase> { };

TEST_P(ResampleRefusalTest, AnswersFalseAndLeavesTheTarget)
{
    const RefusalCase& c = GetParam();
    const PixelArray source(c.sourceEntries, RgbColour(1, 2, 3));
    // Both calls share this target, so a write or clear by either refused call shows.
    const PixelArray before { 42, 43 };
    PixelArray target = before;
    EXPECT_FALSE(
        PixelGrid::ResampleNearest(source, c.sourceWidth, c.sourceHeight, c.targetWidth, c.targetHeight, target));
    EXPECT_EQ(target, before);
    EXPECT_FALSE(
        PixelGrid::ResampleAverage(source, c.sourceWidth, c.sourceHeight, c.targetWidth, c.targetHeight, target));
    EXPECT_EQ(target, before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResampleRefusalTest,
    testing::Values(RefusalCase { "target_0x56", 56, 56, 56 * 56, 0, 56 },
        RefusalCase { "target_56x0", 56, 56, 56 * 56, 56, 0 }, RefusalCase { "empty_source", 0, 0, 0, 56, 56 },
        RefusalCase { "source_too_short", 2, 2, 3, 2, 2 }, RefusalCase { "negative_source", -2, -3, 6, 2, 2 },
        RefusalCase { "negative_target", 2, 2, 4, -1, -1 },
        RefusalCase { "target_over_the_limit", 2, 2, 4, 60000, 60000 }),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(PixelGridTest, TakeAndPutPixels)
{
    BitmapImage image;
    PixelArray pixels { 99 };
    // A default image holds no picture, so the call fails and the array keeps its entry.
    EXPECT_FALSE(PixelGrid::TakePixels(image, pixels)) << "no picture";
    EXPECT_EQ(pixels, PixelArray { 99 });

    const PixelArray six { 1, 2, 3, 4, 5, 6 };
    // The array runs row by row from the top while ReadPixel counts from 0: (2, 0) is the third
    // entry and (0, 1) the fourth.
    ASSERT_TRUE(PixelGrid::PutPixels(image, six, 3, 2));
    EXPECT_EQ(image.BitCount(), 24);
    EXPECT_EQ(image.ReadPixel(2, 0), 3u);
    EXPECT_EQ(image.ReadPixel(0, 1), 4u);
    ASSERT_TRUE(PixelGrid::TakePixels(image, pixels));
    EXPECT_EQ(pixels, six);

    // A snapshot of the picture's bytes, to show that each refused PutPixels leaves the image as
    // it was.
    const text::ByteSet before = image.Dib();
    EXPECT_FALSE(PixelGrid::PutPixels(image, six, 4, 2)) << "array shorter than 4 x 2";
    EXPECT_FALSE(PixelGrid::PutPixels(image, six, 0, 2));
    EXPECT_FALSE(PixelGrid::PutPixels(image, six, -1, -6));
    EXPECT_EQ(image.Dib(), before);
}

TEST(PixelGridTest, PixelAtAndSetPixelAtCountFromOne)
{
    PixelArray pixels { 1, 2, 3, 4, 5, 6 };
    // Coordinates count from 1 and map to index (row − 1) × width + (column − 1): (3, 2) is index
    // 5, which holds 6. Any position outside the array, or in an empty one, reads 0.
    EXPECT_EQ(PixelGrid::PixelAt(pixels, 3, 1, 1), 1u);
    EXPECT_EQ(PixelGrid::PixelAt(pixels, 3, 3, 2), 6u);
    EXPECT_EQ(PixelGrid::PixelAt(pixels, 3, 1, 3), 0u) << "past the end";
    EXPECT_EQ(PixelGrid::PixelAt(pixels, 3, 0, 1), 0u) << "before the start";
    EXPECT_EQ(PixelGrid::PixelAt(PixelArray(), 3, 1, 1), 0u);
    PixelGrid::SetPixelAt(pixels, 3, 2, 2, 50);
    // (1, 3) is index 6, past the end, so this write is dropped, just as the write into the empty
    // array is.
    PixelGrid::SetPixelAt(pixels, 3, 1, 3, 60);
    EXPECT_EQ(pixels, (PixelArray { 1, 2, 3, 4, 50, 6 }));
    PixelArray empty;
    PixelGrid::SetPixelAt(empty, 3, 1, 1, 7);
    EXPECT_TRUE(empty.empty());
}

} // namespace
} // namespace image
