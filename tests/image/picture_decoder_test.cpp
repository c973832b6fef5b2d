// SPDX-License-Identifier: MIT
#include "image/picture_decoder.h"

#include "image/bitmap_image.h"
#include "image/picture_limits.h"
#include "tests/image/test_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace image {
namespace {

using test::ReadFixture;

constexpr Colour Red = RgbColour(255, 0, 0);
constexpr Colour Green = RgbColour(0, 255, 0);
constexpr Colour Blue = RgbColour(0, 0, 255);
constexpr Colour White = RgbColour(255, 255, 255);

bool Near(Colour a, Colour b, int tolerance)
{
    return std::abs(int(RedOf(a)) - RedOf(b)) <= tolerance && std::abs(int(GreenOf(a)) - GreenOf(b)) <= tolerance
        && std::abs(int(BlueOf(a)) - BlueOf(b)) <= tolerance;
}

TEST(PictureDecoderTest, FormatsAreKnownByTheirFirstBytes)
{
    EXPECT_EQ(DetectPictureFormat(ReadFixture("quadrants_64.jpg")), PictureFormat::Jpeg);
    EXPECT_EQ(DetectPictureFormat(ReadFixture("alpha_8x8.png")), PictureFormat::Png);
    EXPECT_EQ(DetectPictureFormat(ReadFixture("quadrants_16x16.gif")), PictureFormat::Gif);
    EXPECT_EQ(DetectPictureFormat(text::ByteSet::FromBytes("BM")), PictureFormat::Bmp);
    EXPECT_EQ(DetectPictureFormat(text::ByteSet::FromBytes("GIF90a")), PictureFormat::Unknown);
    EXPECT_EQ(DetectPictureFormat(text::ByteSet()), PictureFormat::Unknown);

    EXPECT_EQ(DecodePicture(text::ByteSet()).failure, DecodeFailure::Empty);
    EXPECT_EQ(DecodePicture(text::ByteSet::FromBytes("<html>not found</html>")).failure, DecodeFailure::UnknownFormat);
    EXPECT_EQ(DecodePng(ReadFixture("quadrants_64.jpg")).failure, DecodeFailure::UnknownFormat);
}

TEST(PictureDecoderTest, PngAlphaIsLaidOverWhite)
{
    const DecodeResult result = DecodePicture(ReadFixture("alpha_8x8.png"));
    ASSERT_TRUE(result.Ok());
    const Surface& picture = result.picture;
    ASSERT_EQ(picture.width, 8);
    ASSERT_EQ(picture.height, 8);
    EXPECT_EQ(picture.At(0, 0), Red);
    EXPECT_EQ(picture.At(7, 0), Green);
    EXPECT_EQ(picture.At(0, 3), Blue);
    EXPECT_EQ(picture.At(7, 3), White);
    // Alpha 128 over white: 255 x 128 + 255 x 127 for a full channel, 255 x 127 for an empty one.
    EXPECT_EQ(picture.At(0, 4), RgbColour(255, 127, 127));
    EXPECT_EQ(picture.At(7, 5), RgbColour(127, 255, 127));
    EXPECT_EQ(picture.At(0, 6), White);
    EXPECT_EQ(picture.At(7, 7), White);
}

struct SamePixelsCase {
    const char* picture;
    const char* reference;

    friend void PrintTo(const SamePixelsCase& c, std::ostream* out) { *out << c.picture; }
};

class PngLayoutTest : public testing::TestWithParam<SamePixelsCase> { };

/// Interlacing, 16-bit channels, palettes with and without transparency all decode to the
/// pixels of the plain file.
TEST_P(PngLayoutTest, DecodesToTheSamePixels)
{
    const DecodeResult picture = DecodePicture(ReadFixture(GetParam().picture));
    const DecodeResult reference = DecodePicture(ReadFixture(GetParam().reference));
    ASSERT_TRUE(picture.Ok());
    ASSERT_TRUE(reference.Ok());
    EXPECT_EQ(picture.picture.width, reference.picture.width);
    EXPECT_EQ(picture.picture.height, reference.picture.height);
    EXPECT_EQ(picture.picture.colours, reference.picture.colours);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PngLayoutTest,
    testing::Values(SamePixelsCase { "alpha_8x8_interlaced.png", "alpha_8x8.png" },
        SamePixelsCase { "alpha_8x8_16bit.png", "alpha_8x8.png" },
        SamePixelsCase { "quadrants_16x16_palette.png", "quadrants_16x16.gif" }));

TEST(PictureDecoderTest, PngAsRgbaKeepsAlpha)
{
    const RgbaResult result = DecodePngRgbaFile(std::filesystem::path(IMAGE_TEST_DATA_DIR) / "alpha_8x8.png");
    ASSERT_TRUE(result.Ok());
    ASSERT_EQ(result.picture.width, 8);
    ASSERT_EQ(result.picture.rgba.size(), 8u * 8u * 4u);
    const std::uint8_t* half = result.picture.rgba.data() + 4 * 8 * 4; // (0, 4)
    EXPECT_EQ(std::vector<std::uint8_t>(half, half + 4), (std::vector<std::uint8_t> { 255, 0, 0, 128 }));
    EXPECT_EQ(result.picture.rgba.back(), 0) << "the last pixel is fully transparent";

    EXPECT_EQ(DecodePngRgbaFile("/nonexistent/folder/picture.png").failure, DecodeFailure::Damaged);
    EXPECT_FALSE(DecodePngRgba(ReadFixture("quadrants_16x16.gif")).Ok());
}

TEST(PictureDecoderTest, GifFirstFrameInterlacedOrNot)
{
    for (const char* name : { "quadrants_16x16.gif", "quadrants_16x16_interlaced.gif" }) {
        const DecodeResult result = DecodePicture(ReadFixture(name));
        ASSERT_TRUE(result.Ok()) << name;
        ASSERT_EQ(result.picture.width, 16);
        ASSERT_EQ(result.picture.height, 16);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const Colour expected = y < 8 ? (x < 8 ? Red : Green) : (x < 8 ? Blue : White);
                ASSERT_EQ(result.picture.At(x, y), expected) << name << " " << x << "," << y;
            }
        }
    }
}

TEST(PictureDecoderTest, GifTransparencyAndUncoveredScreenAreWhite)
{
    const DecodeResult result = DecodePicture(ReadFixture("transparent_small_frame.gif"));
    ASSERT_TRUE(result.Ok());
    ASSERT_EQ(result.picture.width, 12);
    ASSERT_EQ(result.picture.height, 10);
    EXPECT_EQ(result.picture.At(0, 0), White) << "transparent index";
    EXPECT_EQ(result.picture.At(4, 0), Red);
    EXPECT_EQ(result.picture.At(7, 7), Red);
    EXPECT_EQ(result.picture.At(8, 0), White) << "outside the frame";
    EXPECT_EQ(result.picture.At(0, 9), White);
}

struct JpegCase {
    const char* name;
    /// The size asked for (0: the picture's own) and the side it is to come out at.
    int atLeast;
    int side;
};

void PrintTo(const JpegCase& c, std::ostream* os)
{
    *os << c.name << " at least " << c.atLeast;
}

class JpegDecodeTest : public testing::TestWithParam<JpegCase> { };

TEST_P(JpegDecodeTest, QuadrantColours)
{
    const JpegCase& c = GetParam();
    const DecodeResult result = DecodePicture(ReadFixture(c.name), c.atLeast, c.atLeast);
    ASSERT_TRUE(result.Ok());
    ASSERT_EQ(result.picture.width, c.side);
    ASSERT_EQ(result.picture.height, c.side);
    // JPEG is lossy: compare well inside the flat quadrants.
    const int quarter = c.side / 4;
    const std::pair<int, int> centres[4]
        = { { quarter, quarter }, { 3 * quarter, quarter }, { quarter, 3 * quarter }, { 3 * quarter, 3 * quarter } };
    const Colour colours[4] = { Red, Green, Blue, White };
    const bool gray = std::string(c.name).find("gray") != std::string::npos;
    for (int i = 0; i < 4; ++i) {
        const Colour found = result.picture.At(centres[i].first, centres[i].second);
        // The byte above the three channels stays clear: all ones would read as "no colour".
        EXPECT_EQ(found >> 24, 0u) << i << ": " << std::hex << found;
        if (gray) {
            EXPECT_EQ(RedOf(found), GreenOf(found));
            EXPECT_EQ(RedOf(found), BlueOf(found));
        } else {
            EXPECT_TRUE(Near(found, colours[i], 8)) << i << ": " << std::hex << found;
        }
    }
    if (gray) {
        EXPECT_TRUE(Near(result.picture.At(3 * quarter, 3 * quarter), White, 8));
    }
}

// At its own size, and scaled by the decoder as a thumbnail asks (64 to at least 16: a quarter).
INSTANTIATE_TEST_SUITE_P(Variants, JpegDecodeTest,
    testing::Values(JpegCase { "quadrants_64.jpg", 0, 64 }, JpegCase { "quadrants_64_progressive.jpg", 0, 64 },
        JpegCase { "quadrants_64_gray.jpg", 0, 64 }, JpegCase { "quadrants_64_cmyk.jpg", 0, 64 },
        JpegCase { "quadrants_64.jpg", 16, 16 }, JpegCase { "quadrants_64_progressive.jpg", 16, 16 },
        JpegCase { "quadrants_64_gray.jpg", 16, 16 }, JpegCase { "quadrants_64_cmyk.jpg", 16, 16 }));

struct ScaleCase {
    int atLeastWidth;
    int atLeastHeight;
    int width;
    int height;
};

void PrintTo(const ScaleCase& c, std::ostream* os)
{
    *os << c.atLeastWidth << " x " << c.atLeastHeight;
}

class JpegScaleTest : public testing::TestWithParam<ScaleCase> { };

// A thumbnail gets the smallest of the decoder's reductions that is not smaller than it asked
// for, on both sides; other formats and pictures too small to reduce come at their own size.
TEST_P(JpegScaleTest, NeverBelowWhatWasAsked)
{
    const ScaleCase& c = GetParam();
    const DecodeResult result = DecodePicture(ReadFixture("avatar_640.jpg"), c.atLeastWidth, c.atLeastHeight);
    ASSERT_TRUE(result.Ok());
    EXPECT_EQ(result.picture.width, c.width);
    EXPECT_EQ(result.picture.height, c.height);
}

INSTANTIATE_TEST_SUITE_P(Sizes, JpegScaleTest,
    testing::Values(ScaleCase { 0, 0, 640, 640 }, ScaleCase { 56, 56, 80, 80 }, ScaleCase { 80, 80, 80, 80 },
        ScaleCase { 81, 81, 160, 160 }, ScaleCase { 56, 100, 160, 160 }, ScaleCase { 321, 10, 640, 640 },
        ScaleCase { 640, 640, 640, 640 }, ScaleCase { 1000, 1000, 640, 640 }, ScaleCase { 56, 0, 640, 640 }));

TEST(PictureDecoderTest, OnlyJpegIsScaled)
{
    const DecodeResult gif = DecodePicture(ReadFixture("quadrants_16x16.gif"), 2, 2);
    ASSERT_TRUE(gif.Ok());
    EXPECT_EQ(gif.picture.width, 16);
}

/// A 3 x 2 BMP file at the given bit count, as BitmapImage writes it.
BitmapImage SixColours(int bitCount)
{
    BitmapImage image;
    image.Create(3, 2, bitCount);
    const Colour colours[6] = { Red, Green, Blue, RgbColour(255, 255, 0), 0, White };
    for (int i = 0; i < 6; ++i)
        image.WritePixel(i % 3, i / 3, colours[i]);
    return image;
}

TEST(PictureDecoderTest, BmpEveryBitCount)
{
    for (int bitCount : { 1, 4, 8, 16, 24, 32 }) {
        const BitmapImage image = SixColours(bitCount);
        const DecodeResult result = DecodePicture(image.BmpFileBytes());
        ASSERT_TRUE(result.Ok()) << bitCount;
        ASSERT_EQ(result.picture.width, 3);
        ASSERT_EQ(result.picture.height, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(result.picture.At(x, y), image.ReadPixel(x, y)) << bitCount << ": " << x << "," << y;
    }
}

void PutU32(text::ByteSet& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.data()[at + i] = std::uint8_t(value >> (8 * i));
}

TEST(PictureDecoderTest, BmpTopDownAndBitFields)
{
    // Top down: a negative height and the rows in reading order.
    text::ByteSet topDown = SixColours(24).BmpFileBytes();
    PutU32(topDown, 22, std::uint32_t(-2));
    std::vector<std::uint8_t> rows(topDown.data() + 54, topDown.data() + 54 + 24);
    std::copy(rows.begin() + 12, rows.end(), topDown.data() + 54);
    std::copy(rows.begin(), rows.begin() + 12, topDown.data() + 66);
    const DecodeResult flipped = DecodePicture(topDown);
    ASSERT_TRUE(flipped.Ok());
    EXPECT_EQ(flipped.picture.At(0, 0), Red);
    EXPECT_EQ(flipped.picture.At(2, 1), White);

    // 16 bits with 5-6-5 masks after the info header.
    text::ByteSet bitFields = BitmapImage::SerialiseFileHeader({ 0x4D42, 14 + 40 + 12 + 4, 0, 0, 14 + 40 + 12 });
    InfoHeader info;
    info.width = 1;
    info.height = 1;
    info.bitCount = 16;
    info.compression = 3;
    const text::ByteSet header = BitmapImage::SerialiseInfoHeader(info);
    bitFields.Append(header.data(), header.size());
    const std::uint8_t masksAndPixel[16] = { 0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0, 0xE0, 0x07, 0, 0 };
    bitFields.Append(masksAndPixel, sizeof masksAndPixel);
    const DecodeResult green = DecodePicture(bitFields);
    ASSERT_TRUE(green.Ok());
    EXPECT_EQ(green.picture.At(0, 0), Green);
}

/// A bottom-up run-length BMP file of 4 x 2 pixels over the fixed palette of its bit count.
text::ByteSet RunLengthBmp(int bitCount, const std::vector<std::uint8_t>& data)
{
    const BitmapImage palettes;
    const text::ByteSet& palette = bitCount == 8 ? palettes.Palette256() : palettes.Palette16();
    const auto offBits = std::uint32_t(14 + 40 + palette.size());
    text::ByteSet file
        = BitmapImage::SerialiseFileHeader({ 0x4D42, std::uint32_t(offBits + data.size()), 0, 0, offBits });
    InfoHeader info;
    info.width = 4;
    info.height = 2;
    info.bitCount = std::uint16_t(bitCount);
    info.compression = bitCount == 8 ? 1 : 2;
    const text::ByteSet header = BitmapImage::SerialiseInfoHeader(info);
    file.Append(header.data(), header.size());
    file.Append(palette.data(), palette.size());
    file.Append(data.data(), data.size());
    return file;
}

TEST(PictureDecoderTest, BmpRunLength)
{
    // Bottom row: a run of four index-1 pixels. Top row: three pixels given one by one
    // (2, 3, 1); the fourth is skipped by the end of the picture and keeps index 0.
    const std::vector<std::uint8_t> rle8 { 4, 1, 0, 0, 0, 3, 2, 3, 1, 0, 0, 1 };
    const std::vector<std::uint8_t> rle4 { 4, 0x11, 0, 0, 0, 3, 0x23, 0x10, 0, 1 };
    for (const auto& [bitCount, data] : { std::pair { 8, rle8 }, std::pair { 4, rle4 } }) {
        const DecodeResult result = DecodePicture(RunLengthBmp(bitCount, data));
        ASSERT_TRUE(result.Ok()) << bitCount;
        // Index 1 is dark red, 2 dark green, 3 olive and 0 black in both fixed palettes.
        const PixelArray expected { RgbColour(0, 128, 0), RgbColour(128, 128, 0), RgbColour(128, 0, 0), 0,
            RgbColour(128, 0, 0), RgbColour(128, 0, 0), RgbColour(128, 0, 0), RgbColour(128, 0, 0) };
        EXPECT_EQ(result.picture.colours, expected) << bitCount;
    }
    // A delta moves past pixels, which stay index 0; runs past the row's end are dropped.
    const DecodeResult moved = DecodePicture(RunLengthBmp(8, { 0, 2, 2, 1, 9, 3, 0, 1 }));
    ASSERT_TRUE(moved.Ok());
    EXPECT_EQ(moved.picture.At(1, 0), 0u);
    EXPECT_EQ(moved.picture.At(2, 0), RgbColour(128, 128, 0));
    EXPECT_EQ(moved.picture.At(3, 0), RgbColour(128, 128, 0));
    EXPECT_EQ(moved.picture.At(0, 1), 0u);

    for (const auto& data : { std::vector<std::uint8_t> { 4, 1, 0, 0 }, std::vector<std::uint8_t> { 0, 5, 1, 2 },
             std::vector<std::uint8_t> { 0, 2, 1 } })
        EXPECT_EQ(DecodePicture(RunLengthBmp(8, data)).failure, DecodeFailure::Damaged) << "no end mark";
}

/// Replaces the size fields that a format's header keeps at the given offsets by a claim of
/// width x height (by default 60000 x 60000).
text::ByteSet WithSize(text::ByteSet bytes, std::size_t widthAt, std::size_t heightAt, bool bigEndian, int fieldBytes,
    unsigned width = 60000, unsigned height = 60000)
{
    for (auto [at, value] : { std::pair { widthAt, width }, std::pair { heightAt, height } }) {
        for (int i = 0; i < fieldBytes; ++i) {
            const int shift = 8 * (bigEndian ? fieldBytes - 1 - i : i);
            bytes.data()[at + i] = std::uint8_t(value >> shift);
        }
    }
    return bytes;
}

/// Offset of the frame header (SOF0 or SOF2) of a JPEG.
std::size_t StartOfFrame(const text::ByteSet& jpeg)
{
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg.data()[i] == 0xFF && (jpeg.data()[i + 1] == 0xC0 || jpeg.data()[i + 1] == 0xC2))
            return i;
    return 0;
}

TEST(PictureDecoderTest, HugeSizeClaimsAreRefusedBeforeAllocating)
{
    const text::ByteSet jpeg = ReadFixture("quadrants_64.jpg");
    const std::size_t frame = StartOfFrame(jpeg);
    ASSERT_GT(frame, 0u);
    text::ByteSet bmp = SixColours(24).BmpFileBytes();
    const std::vector<std::pair<const char*, text::ByteSet>> claims = {
        { "png", ReadFixture("huge_claim.png") },
        { "jpeg", WithSize(jpeg, frame + 7, frame + 5, true, 2) },
        { "gif screen and frame",
            WithSize(WithSize(ReadFixture("quadrants_16x16.gif"), 6, 8, false, 2), 786, 788, false, 2) },
        { "bmp", WithSize(bmp, 18, 22, false, 4) },
    };
    for (const auto& [name, bytes] : claims) {
        const DecodeResult result = DecodePicture(bytes);
        EXPECT_EQ(result.failure, DecodeFailure::TooLarge) << name;
        EXPECT_TRUE(result.picture.colours.empty()) << name;
    }
}

/// The 35-byte GIF of one white pixel on a logical screen of width x height.
text::ByteSet OnePixelOnAScreen(unsigned width, unsigned height)
{
    const std::uint8_t bytes[] = { 'G', 'I', 'F', '8', '9', 'a', std::uint8_t(width), std::uint8_t(width >> 8),
        std::uint8_t(height), std::uint8_t(height >> 8), 0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2C, 0, 0, 0, 0, 1, 0, 1,
        0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B };
    return text::ByteSet(bytes, sizeof bytes);
}

struct SizeClaimCase {
    const char* name;
    text::ByteSet bytes;
    DecodeFailure failure;

    friend void PrintTo(const SizeClaimCase& c, std::ostream* out) { *out << c.name; }
};

/// Just past the pixel limit or the side limit a picture is refused as too large before its
/// data is looked at; at the limits it is decoded.
TEST(PictureDecoderTest, SizeLimitsAreSixteenMegapixelsAndSixtyFiveThousandRows)
{
    const text::ByteSet jpeg = ReadFixture("quadrants_64.jpg");
    const std::size_t frame = StartOfFrame(jpeg);
    ASSERT_GT(frame, 0u);
    const text::ByteSet bmp = SixColours(24).BmpFileBytes();
    ASSERT_EQ(MaxPicturePixels, 4000 * 4000);
    const std::vector<SizeClaimCase> cases = {
        { "gif screen 4000 x 4000", OnePixelOnAScreen(4000, 4000), DecodeFailure::None },
        { "gif screen 4001 x 4000", OnePixelOnAScreen(4001, 4000), DecodeFailure::TooLarge },
        { "gif screen of 39 million pixels", OnePixelOnAScreen(6245, 6245), DecodeFailure::TooLarge },
        { "jpeg 4001 x 4000", WithSize(jpeg, frame + 7, frame + 5, true, 2, 4001, 4000), DecodeFailure::TooLarge },
        { "bmp 4000 x 4001", WithSize(bmp, 18, 22, false, 4, 4000, 4001), DecodeFailure::TooLarge },
        { "bmp 1 x 65536", WithSize(bmp, 18, 22, false, 4, 1, 65536), DecodeFailure::TooLarge },
        { "png 1 x 16 million", ReadFixture("hostile_one_pixel_rows.png"), DecodeFailure::TooLarge },
    };
    for (const SizeClaimCase& c : cases) {
        const DecodeResult result = DecodePicture(c.bytes);
        EXPECT_EQ(result.failure, c.failure) << c.name;
        EXPECT_EQ(result.picture.colours.empty(), c.failure != DecodeFailure::None) << c.name;
    }
}

/// The file with bytes put in before the first occurrence of the two-byte marker.
text::ByteSet WithBytesBeforeMarker(
    const text::ByteSet& jpeg, std::uint8_t marker, const std::vector<std::uint8_t>& put)
{
    std::vector<std::uint8_t> bytes(jpeg.data(), jpeg.data() + jpeg.size());
    for (std::size_t i = 2; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == marker) {
            bytes.insert(bytes.begin() + std::ptrdiff_t(i), put.begin(), put.end());
            break;
        }
    }
    return text::ByteSet(bytes.data(), bytes.size());
}

/// The file with its bytes from `at` on replaced by `put`.
text::ByteSet Overwritten(const text::ByteSet& jpeg, std::size_t at, const std::vector<std::uint8_t>& put)
{
    text::ByteSet bytes = jpeg;
    std::copy(put.begin(), put.end(), bytes.data() + at);
    return bytes;
}

/// Offset of the first byte of picture data: just past the start-of-scan segment.
std::size_t ScanData(const text::ByteSet& jpeg)
{
    for (std::size_t i = 2; i + 3 < jpeg.size(); ++i)
        if (jpeg.data()[i] == 0xFF && jpeg.data()[i + 1] == 0xDA)
            return i + 2 + std::size_t((jpeg.data()[i + 2] << 8) | jpeg.data()[i + 3]);
    return 0;
}

struct JpegWarningCase {
    const char* name;
    text::ByteSet bytes;
    bool decodes;

    friend void PrintTo(const JpegWarningCase& c, std::ostream* out) { *out << c.name; }
};

/// libjpeg warns and goes on both for harmless oddities and for damaged data: the first kind
/// decodes to the picture's own pixels, the second stops the decoding.
TEST(PictureDecoderTest, JpegWarningsOfDamageStopHarmlessOnesDoNot)
{
    const text::ByteSet whole = ReadFixture("quadrants_64.jpg");
    const DecodeResult reference = DecodePicture(whole);
    ASSERT_TRUE(reference.Ok());
    const std::size_t data = ScanData(whole);
    ASSERT_GT(data, 0u);
    ASSERT_GT(whole.size(), data + 40);
    const std::vector<JpegWarningCase> cases = {
        { "three stray bytes before the end marker", WithBytesBeforeMarker(whole, 0xD9, { 0x00, 0x7F, 0x00 }), true },
        { "stray bytes before the scan", WithBytesBeforeMarker(whole, 0xDA, { 0x12, 0x34 }), true },
        { "a restart marker inside the picture data", Overwritten(whole, data + 20, { 0xFF, 0xD3 }), false },
        { "bits that are no Huffman code",
            Overwritten(whole, data + 20, { 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00 }), false },
        { "cut after the first bytes of picture data", text::ByteSet(whole.data(), data + 20), false },
        // Nothing tells a file that lacks only its end marker from a progressive one cut after a
        // scan.
        { "no end marker", text::ByteSet(whole.data(), whole.size() - 2), false },
    };
    for (const JpegWarningCase& c : cases) {
        const DecodeResult result = DecodePicture(c.bytes);
        if (c.decodes) {
            ASSERT_TRUE(result.Ok()) << c.name;
            EXPECT_EQ(result.picture.colours, reference.picture.colours) << c.name;
        } else {
            EXPECT_EQ(result.failure, DecodeFailure::Damaged) << c.name;
            EXPECT_TRUE(result.picture.colours.empty()) << c.name;
        }
    }
}

struct HostileCase {
    const char* file;
    DecodeFailure failure;
    int width = 0;
    int height = 0;
    /// The colour of every pixel of a decoded picture.
    Colour colour = 0;

    friend void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.file; }
};

class HostileAvatarTest : public testing::TestWithParam<HostileCase> { };

/// The costliest avatars of at most 100 KB that bench_image_hostile_pictures makes, each with
/// its one outcome: decoded whole, or refused (and then the thumbnail is the black pixel).
TEST_P(HostileAvatarTest, DecodesWholeOrIsRefused)
{
    const HostileCase& c = GetParam();
    const text::ByteSet bytes = ReadFixture(c.file);
    ASSERT_GT(bytes.size(), 0u);
    ASSERT_LE(bytes.size(), 100u * 1024u);
    const DecodeResult result = DecodePicture(bytes);
    ASSERT_EQ(result.failure, c.failure);
    if (!result.Ok()) {
        EXPECT_TRUE(result.picture.colours.empty());
        return;
    }
    ASSERT_EQ(result.picture.width, c.width);
    ASSERT_EQ(result.picture.height, c.height);
    ASSERT_TRUE(result.picture.IsValid());
    const auto other = std::find_if(
        result.picture.colours.begin(), result.picture.colours.end(), [&](Colour found) { return found != c.colour; });
    EXPECT_TRUE(other == result.picture.colours.end())
        << "pixel " << (other - result.picture.colours.begin()) << " is " << std::hex << *other;
}

constexpr Colour Grey = RgbColour(128, 128, 128);

INSTANTIATE_TEST_SUITE_P(Files, HostileAvatarTest,
    testing::Values(HostileCase { "hostile_scans_at_limit.jpg", DecodeFailure::None, 4000, 4000, Grey },
        HostileCase { "hostile_scans_at_limit_colour.jpg", DecodeFailure::None, 4000, 4000, Grey },
        HostileCase { "hostile_scans_over_limit.jpg", DecodeFailure::Damaged },
        // Full-resolution colour channels at this size need more coefficient memory than
        // libjpeg may take.
        HostileCase { "hostile_coefficients.jpg", DecodeFailure::Damaged },
        HostileCase { "hostile_sequential.jpg", DecodeFailure::None, 4000, 4000, Grey },
        HostileCase { "hostile_rows.png", DecodeFailure::None, 244, 65535, RgbColour(0, 0, 0) },
        HostileCase { "hostile_interlaced.png", DecodeFailure::None, 4000, 4000, RgbColour(0, 0, 0) },
        HostileCase { "hostile_one_pixel_rows.png", DecodeFailure::TooLarge },
        HostileCase { "hostile_screen.gif", DecodeFailure::None, 4000, 4000, White },
        HostileCase { "hostile_run_length.bmp", DecodeFailure::None, 4000, 4000, White }),
    [](const testing::TestParamInfo<HostileCase>& info) {
        std::string name = info.param.file;
        for (char& ch : name)
            if (ch == '.')
                ch = '_';
        return name;
    });

class DamagedPictureTest : public testing::TestWithParam<const char*> { };

/// Every cut and a spread of single-byte changes: each gives a whole picture or a failure with
/// nothing in it, never a crash (the sanitizer build watches the reads).
TEST_P(DamagedPictureTest, CutOrChangedBytesNeverCrash)
{
    const text::ByteSet whole = ReadFixture(GetParam());
    ASSERT_GT(whole.size(), 16u);
    auto check = [](const text::ByteSet& bytes, const std::string& what) {
        const DecodeResult result = DecodePicture(bytes);
        if (result.Ok()) {
            ASSERT_TRUE(result.picture.IsValid()) << what;
        } else {
            ASSERT_TRUE(result.picture.colours.empty()) << what;
        }
    };
    const std::size_t step = std::max<std::size_t>(1, whole.size() / 200);
    for (std::size_t length = 0; length < whole.size(); length += step)
        check(text::ByteSet(whole.data(), length), "cut at " + std::to_string(length));
    for (std::size_t at = 0; at < whole.size(); at += step) {
        for (std::uint8_t value : { std::uint8_t(0x00), std::uint8_t(0xFF), std::uint8_t(whole.data()[at] ^ 0x5A) }) {
            text::ByteSet changed = whole;
            changed.data()[at] = value;
            check(changed, "byte " + std::to_string(at) + " = " + std::to_string(value));
        }
    }
    // Cut in the middle of its pixel data, every one of these pictures is damaged.
    EXPECT_EQ(DecodePicture(text::ByteSet(whole.data(), whole.size() / 2)).failure, DecodeFailure::Damaged);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedPictureTest,
    testing::Values("quadrants_64.jpg", "quadrants_64_progressive.jpg", "alpha_8x8.png", "alpha_8x8_interlaced.png",
        "quadrants_16x16.gif", "quadrants_16x16_interlaced.gif"));

TEST(PictureDecoderTest, DamagedBmpHeaders)
{
    const text::ByteSet good = SixColours(8).BmpFileBytes();
    auto patched = [&](std::size_t at, std::uint32_t value) {
        text::ByteSet bytes = good;
        PutU32(bytes, at, value);
        return bytes;
    };
    const std::vector<std::pair<const char*, text::ByteSet>> cases = {
        { "header size 200", patched(14, 200) },
        { "pixels past the end", patched(10, std::uint32_t(good.size() - 4)) },
        { "pixel offset inside the header", patched(10, 20) },
        { "run-length compression at 24 bits", patched(30, 1) },
        { "more colours than 8 bits hold", patched(46, 300) },
        { "zero width", patched(18, 0) },
        { "only the file header", text::ByteSet(good.data(), 14) },
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_EQ(DecodePicture(bytes).failure, DecodeFailure::Damaged) << name;
}

} // namespace
} // namespace image
