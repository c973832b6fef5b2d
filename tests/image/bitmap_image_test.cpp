// SPDX-License-Identifier: MIT
#include "image/bitmap_image.h"

#include "image/picture_limits.h"
#include "tests/image/test_pictures.h"
#include "text/code_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace image {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Exercises BitmapImage as a BMP builder and reader. It covers the empty object, Create's header
// layout and fixed palettes for each bit count, and pixel writes that each bit count rounds to
// what it can hold. It then covers the loaders for bytes, files, surfaces and rectangles, and
// bit-count conversion, clipped drawing, adoption and the static header serialisers. Prefix and
// PaletteEntry read raw bytes back out of a ByteSet, and SixColours builds the 3 × 2 picture that
// most loader, conversion and drawing tests start from. Tests share no state, except that the
// non-BMP test points TMPDIR at its own folder and restores it before checking the folder.
Bytes Prefix(const text::ByteSet& bytes, std::size_t count)
{
    return Bytes(bytes.data(), bytes.data() + std::min(count, bytes.size()));
}

/// Palette entry i of an RGBQUAD table as a colour.
Colour PaletteEntry(const text::ByteSet& palette, int i)
{
    // An RGBQUAD stores blue, green, red, then a reserved byte, so red sits at 4i+2; entry 7 takes
    // red from byte 30, green from 29 and blue from 28.
    return RgbColour(palette.data()[4 * i + 2], palette.data()[4 * i + 1], palette.data()[4 * i]);
}

TEST(BitmapImageTest, NewObjectHasNoPictureAndA14ByteFile)
{
    const BitmapImage image;
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 0);
    EXPECT_EQ(image.BitCount(), 0);
    EXPECT_EQ(image.RowBytes(), 0);
    EXPECT_EQ(image.PixelDataSize(), 0);
    EXPECT_EQ(image.PaletteByteSize(), 0);
    EXPECT_EQ(image.DibAddress(), nullptr);
    EXPECT_EQ(image.PixelAddress(), nullptr);
    EXPECT_EQ(image.PaletteAddress(), nullptr);
    EXPECT_TRUE(image.PixelBytes().empty());
    EXPECT_EQ(image.ReadPixel(0, 0), InvalidColour);
    // Even with no picture, the file header claims a 14-byte file whose pixels would start at 54,
    // the 14-byte file header plus a 40-byte info header.
    EXPECT_EQ(image.BmpFileBytes().Bytes(), (Bytes { 0x42, 0x4D, 14, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0 }));
}

TEST(BitmapImageTest, SinglePixelIsA58ByteBlackFile)
{
    BitmapImage image;
    ASSERT_TRUE(image.Create(1, 1, 24));
    EXPECT_EQ(image.Dib().size(), 44u);
    const text::ByteSet file = image.BmpFileBytes();
    // 0x3A = 58 is the whole file and 0x36 = 54 the pixel offset; the 3 bytes of one 24-bit pixel
    // are padded to a 4-byte row, which is why the DIB is 40 + 4 = 44 bytes.
    Bytes expected { 0x42, 0x4D, 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, // file header
        40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0 }; // info header up to biBitCount
    expected.resize(58, 0); // the rest of the header and one zero (black) row of 4 bytes
    EXPECT_EQ(file.Bytes(), expected);
    EXPECT_EQ(image.ReadPixel(0, 0), 0u);
}

TEST(BitmapImageTest, AvatarSizeIs9462Bytes)
{
    BitmapImage image;
    // 56 pixels × 3 bytes is 168, already a multiple of 4; 168 × 56 rows = 9408, plus the 40-byte
    // info header is 9448, plus 14 is 9462. With no palette, the pixels start right after the info
    // header.
    ASSERT_TRUE(image.Create(56, 56, 24));
    EXPECT_EQ(image.RowBytes(), 168);
    EXPECT_EQ(image.PixelDataSize(), 9408);
    EXPECT_EQ(image.Dib().size(), 9448u);
    EXPECT_EQ(image.BmpFileBytes().size(), 9462u);
    EXPECT_EQ(image.PixelBytes().size(), 9408u);
    EXPECT_EQ(image.PixelAddress(), image.DibAddress() + 40);
}

// Expected layout for one bit count: palette size, pixel offset (54 plus the palette) and padded
// row length.
struct LayoutCase {
    int bitCount;
    int paletteBytes;
    std::uint32_t pixelOffset;
    // Widths of 5 pixels: 5 bits → 4, 20 bits → 4, 5 bytes → 8, 10 → 12, 15 → 16, 20 → 20, each
    // rounded up to whole 4-byte words.
    std::int64_t rowBytes; // for a 5-pixel-wide picture

    friend void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.bitCount << " bits"; }
};

class BitmapLayoutTest : public testing::TestWithParam<LayoutCase> { };

TEST_P(BitmapLayoutTest, HeaderPaletteAndRows)
{
    const LayoutCase& c = GetParam();
    BitmapImage image;
    ASSERT_TRUE(image.Create(5, 3, c.bitCount));
    EXPECT_EQ(image.BitCount(), c.bitCount);
    EXPECT_EQ(image.PaletteByteSize(), c.paletteBytes);
    EXPECT_EQ(image.RowBytes(), c.rowBytes);
    EXPECT_EQ(image.Dib().size(), std::size_t(40 + c.paletteBytes + 3 * c.rowBytes));
    const text::ByteSet file = image.BmpFileBytes();
    // The offset field sits at bytes 10–13 little-endian; the two low bytes suffice since the
    // largest case, 1078, is under 65536.
    const std::uint32_t offBits = file.data()[10] | (file.data()[11] << 8);
    EXPECT_EQ(offBits, c.pixelOffset);
    if (c.paletteBytes == 0) {
        EXPECT_EQ(image.PaletteAddress(), nullptr);
        return;
    }
    // The 1-, 4- and 8-bit pictures are expected to carry the matching fixed palette of 2, 16 or
    // 256 entries verbatim after the info header.
    const text::ByteSet& expected = c.bitCount == 1 ? image.Palette2()
        : c.bitCount == 4                           ? image.Palette16()
                                                    : image.Palette256();
    ASSERT_EQ(image.PaletteAddress(), image.DibAddress() + 40);
    EXPECT_EQ(Bytes(image.PaletteAddress(), image.PaletteAddress() + c.paletteBytes), expected.Bytes());
}

INSTANTIATE_TEST_SUITE_P(BitCounts, BitmapLayoutTest,
    testing::Values(LayoutCase { 1, 8, 62, 4 }, LayoutCase { 4, 64, 118, 4 }, LayoutCase { 8, 1024, 1078, 8 },
        LayoutCase { 16, 0, 54, 12 }, LayoutCase { 24, 0, 54, 16 }, LayoutCase { 32, 0, 54, 20 }));

TEST(BitmapImageTest, FixedPalettes)
{
    const BitmapImage image;
    ASSERT_EQ(image.Palette2().size(), 8u);
    ASSERT_EQ(image.Palette16().size(), 64u);
    ASSERT_EQ(image.Palette256().size(), 1024u);
    EXPECT_EQ(PaletteEntry(image.Palette2(), 1), RgbColour(255, 255, 255));
    EXPECT_EQ(PaletteEntry(image.Palette16(), 7), RgbColour(128, 128, 128));
    EXPECT_EQ(PaletteEntry(image.Palette16(), 8), RgbColour(192, 192, 192));
    EXPECT_EQ(PaletteEntry(image.Palette16(), 12), RgbColour(0, 0, 255));
    EXPECT_EQ(PaletteEntry(image.Palette256(), 7), RgbColour(192, 192, 192));
    EXPECT_EQ(PaletteEntry(image.Palette256(), 9), RgbColour(166, 202, 240));
    EXPECT_EQ(PaletteEntry(image.Palette256(), 10), RgbColour(64, 32, 0));
    EXPECT_EQ(PaletteEntry(image.Palette256(), 245), RgbColour(160, 192, 192));
    EXPECT_EQ(PaletteEntry(image.Palette256(), 246), RgbColour(255, 251, 240));
    EXPECT_EQ(PaletteEntry(image.Palette256(), 255), RgbColour(255, 255, 255));
    // The reserved byte of every entry is 0.
    for (std::size_t i = 3; i < image.Palette256().size(); i += 4)
        ASSERT_EQ(image.Palette256().data()[i], 0) << i;
}

// Each refused call must leave the 2 × 2 picture's DIB byte for byte as it was.
TEST(BitmapImageTest, BuildDibHeaderRefusesAndLeavesTheDib)
{
    BitmapImage image;
    ASSERT_TRUE(image.Create(2, 2, 24));
    const text::ByteSet before = image.Dib();
    for (int bitCount : { 0, 2, 3, 15, 64 })
        EXPECT_FALSE(image.BuildDibHeader(4, 4, bitCount)) << bitCount;
    EXPECT_FALSE(image.BuildDibHeader(0, 4, 24));
    EXPECT_FALSE(image.BuildDibHeader(4, -1, 24));
    // At 24 bits, a row of 60000 pixels is 180000 bytes, so 60000 rows need about 10.8 billion
    // bytes.
    EXPECT_FALSE(image.BuildDibHeader(60000, 60000, 24));
    EXPECT_EQ(image.Dib(), before);
}

// A refused Create clears the old picture, so only the 14-byte file header of an empty object
// remains.
TEST(BitmapImageTest, CreateRefusalsLeaveNoPicture)
{
    BitmapImage image;
    EXPECT_FALSE(image.Create(4, 4, 2));
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.BmpFileBytes().size(), 14u);
    // A size over the limit is refused before any memory is taken for it.
    EXPECT_FALSE(image.Create(60000, 60000, 32));
    EXPECT_TRUE(image.Dib().empty());
}

// BMP stores rows bottom-up, so top row y = 0 is the second row in the file. Colour 255 has red in
// its low byte, and the blue-green-red byte order puts 0xFF third.
TEST(BitmapImageTest, RedPixelLandsInTheLastRow)
{
    BitmapImage image;
    ASSERT_TRUE(image.Create(3, 2, 24));
    ASSERT_TRUE(image.WritePixel(0, 0, 255));
    const text::ByteSet file = image.BmpFileBytes();
    // Rows of 3 × 3 = 9 bytes are padded to 12, so the top row starts at 54 + 12 = 66.
    const std::size_t topRow = 54 + std::size_t(image.RowBytes());
    EXPECT_EQ(Bytes(file.data() + topRow, file.data() + topRow + 3), (Bytes { 0x00, 0x00, 0xFF }));
    // PixelBytes begins with the bottom row (y = 1), which stays black.
    EXPECT_EQ(Prefix(image.PixelBytes(), 3), (Bytes { 0, 0, 0 }));
    EXPECT_EQ(image.ReadPixel(0, 0), 255u);
}

// A colour written at one bit count and the colour expected back after rounding it to what that
// bit count can store.
struct PixelCase {
    int bitCount;
    Colour written;
    Colour readBack;

    friend void PrintTo(const PixelCase& c, std::ostream* out)
    {
        *out << c.bitCount << " bits, colour " << std::hex << c.written;
    }
};

class PixelRoundTripTest : public testing::TestWithParam<PixelCase> { };

TEST_P(PixelRoundTripTest, ReadsWhatTheBitCountKeeps)
{
    const PixelCase& c = GetParam();
    BitmapImage image;
    ASSERT_TRUE(image.Create(9, 3, c.bitCount));
    // Every pixel position within a byte, for the packed bit counts.
    for (int x = 0; x < 9; ++x)
        ASSERT_TRUE(image.WritePixel(x, 1, c.written));
    // Rows 0 and 2 were never written and must both still read 0, showing the writes to row 1
    // spilled into neither.
    for (int x = 0; x < 9; ++x) {
        EXPECT_EQ(image.ReadPixel(x, 1), c.readBack) << x;
        EXPECT_EQ(image.ReadPixel(x, 0), image.ReadPixel(0, 2)) << "neighbouring rows untouched";
    }
    EXPECT_EQ(image.ReadPixel(0, 0), 0u);
}

// The 16-bit case is consistent with five bits per channel widened by repeating their top bits:
// 128 keeps 16, which reads back as 128 + 4 = 132, and 7 keeps 0. Other cases snap to the nearest
// palette entry, e.g. (70, 30, 5) to 256-colour entry 10.
INSTANTIATE_TEST_SUITE_P(BitCounts, PixelRoundTripTest,
    testing::Values(PixelCase { 1, RgbColour(200, 210, 220), RgbColour(255, 255, 255) },
        PixelCase { 1, RgbColour(100, 20, 20), 0 }, PixelCase { 4, RgbColour(250, 10, 10), RgbColour(255, 0, 0) },
        PixelCase { 4, RgbColour(130, 125, 120), RgbColour(128, 128, 128) },
        PixelCase { 8, RgbColour(166, 202, 240), RgbColour(166, 202, 240) },
        PixelCase { 8, RgbColour(70, 30, 5), RgbColour(64, 32, 0) },
        PixelCase { 16, RgbColour(255, 128, 7), RgbColour(255, 132, 0) },
        PixelCase { 24, RgbColour(1, 2, 3), RgbColour(1, 2, 3) },
        PixelCase { 32, RgbColour(1, 2, 3), RgbColour(1, 2, 3) }));

TEST(BitmapImageTest, PackedBitsSitWhereBmpPutsThem)
{
    BitmapImage oneBit;
    ASSERT_TRUE(oneBit.Create(3, 1, 1));
    ASSERT_TRUE(oneBit.WritePixel(1, 0, RgbColour(255, 255, 255)));
    // Pixel 1 of a 1-bit row is the second most significant bit, 0x40; the row is padded to 4
    // bytes.
    EXPECT_EQ(oneBit.PixelBytes().Bytes(), (Bytes { 0x40, 0, 0, 0 }));

    BitmapImage fourBit;
    ASSERT_TRUE(fourBit.Create(3, 1, 4));
    ASSERT_TRUE(fourBit.WritePixel(0, 0, RgbColour(255, 0, 0)));
    ASSERT_TRUE(fourBit.WritePixel(1, 0, RgbColour(0, 0, 255)));
    // Pixel 0 takes the high nibble: 0x9C holds index 9 for red and index 12, the blue entry
    // checked in FixedPalettes, for pixel 1.
    EXPECT_EQ(fourBit.PixelBytes().Bytes(), (Bytes { 0x9C, 0, 0, 0 }));

    BitmapImage sixteen;
    ASSERT_TRUE(sixteen.Create(1, 1, 16));
    ASSERT_TRUE(sixteen.WritePixel(0, 0, RgbColour(255, 0, 0)));
    // Pure red keeps 31 in bits 10–14, giving 0x7C00, which is stored little-endian as 00 7C.
    EXPECT_EQ(sixteen.PixelBytes().Bytes(), (Bytes { 0x00, 0x7C, 0, 0 }));
}

// With no picture there is nothing to write to. After Create, each coordinate one step past either
// edge must be refused and read back InvalidColour.
TEST(BitmapImageTest, PixelsOutsideThePicture)
{
    BitmapImage image;
    EXPECT_FALSE(image.WritePixel(0, 0, 1));
    ASSERT_TRUE(image.Create(2, 2, 24));
    for (auto [x, y] : { std::pair { -1, 0 }, { 0, -1 }, { 2, 0 }, { 0, 2 } }) {
        EXPECT_FALSE(image.WritePixel(x, y, 1)) << x << "," << y;
        EXPECT_EQ(image.ReadPixel(x, y), InvalidColour) << x << "," << y;
    }
}

/// A 3 x 2 picture with six different colours, at the given bit count.
BitmapImage SixColours(int bitCount)
{
    // Return values are not checked, so a bit count Create refuses yields an empty picture.
    BitmapImage image;
    image.Create(3, 2, bitCount);
    const Colour colours[6] = { RgbColour(255, 0, 0), RgbColour(0, 255, 0), RgbColour(0, 0, 255),
        RgbColour(255, 255, 0), RgbColour(0, 0, 0), RgbColour(255, 255, 255) };
    // Colour i goes to x = i % 3, y = i / 3: red, green, blue on the top row, then yellow, black,
    // white.
    for (int i = 0; i < 6; ++i)
        image.WritePixel(i % 3, i / 3, colours[i]);
    return image;
}

TEST(BitmapImageTest, LoadFromBytesReadsBmpFilesAt32Bits)
{
    // Whatever a low bit count rounded the six colours to, the 32-bit copy must read the same
    // values as its source.
    for (int bitCount : { 1, 4, 8, 16, 24, 32 }) {
        const BitmapImage source = SixColours(bitCount);
        BitmapImage loaded;
        ASSERT_TRUE(loaded.LoadFromBytes(source.BmpFileBytes())) << bitCount;
        EXPECT_EQ(loaded.BitCount(), 32);
        ASSERT_EQ(loaded.Width(), 3);
        ASSERT_EQ(loaded.Height(), 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(loaded.ReadPixel(x, y), source.ReadPixel(x, y)) << bitCount << " " << x << "," << y;
    }
}

TEST(BitmapImageTest, LoadFromBytesRefusesNonBmpAndLeavesNoFile)
{
    test::TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    // TMPDIR is pointed at an empty folder so the final check can show that no refused load leaves
    // a file behind there.
    const std::string previous = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", folder.path.c_str(), 1);
    BitmapImage image;
    ASSERT_TRUE(image.Create(2, 2, 24));
    EXPECT_FALSE(image.LoadFromBytes(text::ByteSet()));
    EXPECT_EQ(image.Width(), 0);
    ASSERT_TRUE(image.Create(2, 2, 24));
    EXPECT_FALSE(image.LoadFromBytes(text::ByteSet::FromBytes("this is no picture at all, only words")));
    EXPECT_EQ(image.Width(), 0);
    EXPECT_FALSE(image.LoadFromBytes(test::ReadFixture("alpha_8x8.png"))) << "a PNG is no BMP file";
    if (previous.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", previous.c_str(), 1);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path));
}

// Loading its own file output must reproduce the source's DIB exactly, keeping 8 bits and the
// palette.
TEST(BitmapImageTest, LoadFromBmpBytesTakesTheByteImage)
{
    const BitmapImage source = SixColours(8);
    BitmapImage loaded;
    ASSERT_TRUE(loaded.LoadFromBmpBytes(source.BmpFileBytes()));
    EXPECT_EQ(loaded.Dib(), source.Dib());
    EXPECT_EQ(loaded.ReadPixel(2, 0), RgbColour(0, 0, 255));

    // A file with a gap before its pixels: the last bytes start inside the file's header, yet
    // the picture keeps its own size and the pixels land where they belong.
    const BitmapImage wide = SixColours(24);
    text::ByteSet gapped = wide.BmpFileBytes();
    const std::vector<std::uint8_t> pixels(gapped.data() + 54, gapped.data() + gapped.size());
    // The offset field still reads 54, but the 24 pixel bytes now begin at 60, after six extra
    // bytes.
    gapped.resize(54);
    gapped.Append("gap...");
    gapped.Append(pixels.data(), pixels.size());
    ASSERT_TRUE(loaded.LoadFromBmpBytes(gapped));
    EXPECT_EQ(loaded.Width(), 3);
    EXPECT_EQ(loaded.Height(), 2);
    EXPECT_EQ(loaded.BitCount(), 24);
    EXPECT_EQ(loaded.PixelBytes(), wide.PixelBytes());
}

// Each case patches one field of a valid 24-bit file: width sits at byte 18, height at 22 and
// biBitCount at 28.
TEST(BitmapImageTest, LoadFromBmpBytesRefusals)
{
    const text::ByteSet good = SixColours(24).BmpFileBytes();
    auto patched = [&](std::size_t at, std::uint8_t value) {
        text::ByteSet bytes = good;
        bytes.data()[at] = value;
        return bytes;
    };
    text::ByteSet tooShortForItsClaim = good;
    // At width 200, one row needs 600 bytes and two rows 1200, while the file holds only 24 pixel
    // bytes.
    tooShortForItsClaim.data()[18] = 200; // width 200 over 2 rows needs far more bytes
    const std::vector<std::pair<const char*, text::ByteSet>> cases = {
        { "54 bytes", text::ByteSet(good.data(), 54) },
        { "width 0", patched(18, 0) },
        { "height 0", patched(22, 0) },
        { "2 bits", patched(28, 2) },
        { "shorter than its picture", tooShortForItsClaim },
    };
    for (const auto& [name, bytes] : cases) {
        BitmapImage image;
        ASSERT_TRUE(image.Create(1, 1, 24));
        EXPECT_FALSE(image.LoadFromBmpBytes(bytes)) << name;
        EXPECT_EQ(image.Width(), 0) << name;
    }
}

// The file name is written through its UTF-8 form and then loaded through a Text path; a missing
// file is refused and clears the picture.
TEST(BitmapImageTest, LoadFromFileTakesAGbkPath)
{
    test::TempFolder folder;
    const text::Text name = text::Utf8StringToText("\xe5\xa4\xb4\xe5\x83\x8f.bmp"); // "头像.bmp"
    const std::filesystem::path path = folder.path / std::filesystem::path(text::TextToUtf8(name));
    const text::ByteSet bytes = SixColours(24).BmpFileBytes();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const text::Text folderText = text::Utf8StringToText(folder.path.string() + "/");

    BitmapImage image;
    ASSERT_TRUE(image.LoadFromFile(folderText + name));
    EXPECT_EQ(image.ReadPixel(1, 1), RgbColour(0, 0, 0));
    EXPECT_EQ(image.ReadPixel(0, 1), RgbColour(255, 255, 0));
    EXPECT_FALSE(image.LoadFromFile(folderText + "missing.bmp"));
    EXPECT_EQ(image.Width(), 0);
}

TEST(BitmapImageTest, LoadFromBitmapHandle)
{
    Surface bitmap { 2, 1, 16, { RgbColour(10, 20, 30), RgbColour(200, 100, 50) } };
    BitmapImage image;
    // Asking for 24 bits converts the 16-bit surface, and the colour written must read back
    // unchanged.
    ASSERT_TRUE(image.LoadFromBitmapHandle(bitmap, 24));
    EXPECT_EQ(image.BitCount(), 24);
    EXPECT_EQ(image.ReadPixel(1, 0), RgbColour(200, 100, 50));
    ASSERT_TRUE(image.LoadFromBitmapHandle(bitmap));
    EXPECT_EQ(image.BitCount(), 16) << "0 takes the bitmap's own bit count";

    EXPECT_FALSE(image.LoadFromBitmapHandle(bitmap, 7));
    EXPECT_EQ(image.Width(), 0);
    // Three by three pixels need nine values; two are given, so the load must fail.
    Surface broken { 3, 3, 32, { 1, 2 } };
    EXPECT_FALSE(image.LoadFromBitmapHandle(broken, 24));
}

TEST(BitmapImageTest, LoadFromDcCopiesARectangle)
{
    const Surface source { 3, 2, 32, { 1, 2, 3, 4, 5, 6 } };
    BitmapImage image;
    // The rectangle {1, 0, 4, 2} gives a width of 4 − 1 = 3. Column 1 of the row-major values 1…6
    // yields 2 on row 0 and 5 on row 1, and column 2 yields 6 on row 1.
    ASSERT_TRUE(image.LoadFromDc(source, { 1, 0, 4, 2 }, 32));
    ASSERT_EQ(image.Width(), 3);
    EXPECT_EQ(image.ReadPixel(0, 0), 2u);
    EXPECT_EQ(image.ReadPixel(1, 1), 6u);
    EXPECT_EQ(image.ReadPixel(2, 0), 0u) << "outside the source is black";
    EXPECT_FALSE(image.LoadFromDc(source, { 0, 0, 2, 2 }, 12));
    EXPECT_FALSE(image.LoadFromDc(source, { 2, 0, 2, 2 }, 24)) << "empty rectangle";
    EXPECT_FALSE(image.LoadFromDc(source, { 0, 0, 60000, 60000 }, 24)) << "over the limit";
}

TEST(BitmapImageTest, ConvertBitCount)
{
    BitmapImage image = SixColours(24);
    EXPECT_FALSE(image.ConvertBitCount(2));
    EXPECT_EQ(image.BitCount(), 24) << "a refused conversion keeps the picture";
    // Pure green and, after going to 1 bit, black and white survive, since each is in the target
    // palette.
    ASSERT_TRUE(image.ConvertBitCount(4));
    EXPECT_EQ(image.BitCount(), 4);
    EXPECT_EQ(image.Width(), 3);
    EXPECT_EQ(image.ReadPixel(1, 0), RgbColour(0, 255, 0));
    ASSERT_TRUE(image.ConvertBitCount(1));
    EXPECT_EQ(image.ReadPixel(2, 1), RgbColour(255, 255, 255));
    EXPECT_EQ(image.ReadPixel(1, 1), RgbColour(0, 0, 0));

    BitmapImage empty;
    EXPECT_FALSE(empty.ConvertBitCount(24));
}

TEST(BitmapImageTest, DrawToCopiesAndClips)
{
    const BitmapImage source = SixColours(24);
    BitmapImage target;
    EXPECT_FALSE(source.DrawTo(target, 0, 0)) << "no target picture";
    ASSERT_TRUE(target.Create(4, 4, 32));
    // Source columns 1–2, row 0, land at target (2, 3) and (3, 3). The requested 5 × 5 is clipped
    // to the source's 3 × 2 and the target's bottom row, so (2, 2) stays black.
    ASSERT_TRUE(source.DrawTo(target, 1, 0, 5, 5, 2, 3));
    EXPECT_EQ(target.ReadPixel(2, 3), RgbColour(0, 255, 0));
    EXPECT_EQ(target.ReadPixel(3, 3), RgbColour(0, 0, 255));
    EXPECT_EQ(target.ReadPixel(2, 2), 0u);
    // These positions and sizes add up past the 32-bit int range, yet the call still succeeds with
    // nothing drawn.
    EXPECT_TRUE(source.DrawTo(target, -100000, 0, 2000000000, 2000000000, 2000000000, 0)) << "nothing overlaps";

    BitmapImage self = SixColours(24);
    // Copying columns 0–1 one step right within the same picture must use the old column 1. Green
    // at (2, 0) proves the red just written to (1, 0) was not copied on.
    ASSERT_TRUE(self.DrawTo(self, 0, 0, 2, 2, 1, 0));
    EXPECT_EQ(self.ReadPixel(1, 0), RgbColour(255, 0, 0));
    EXPECT_EQ(self.ReadPixel(2, 0), RgbColour(0, 255, 0)) << "reads the pixels as they were before";

    const BitmapImage empty;
    EXPECT_FALSE(empty.DrawTo(target, 0, 0));
}

// An empty Surface takes the DIB's own pixels, while a real one supplies pixels that replace them.
// A DIB one byte short of its header's claim is refused and clears the picture.
TEST(BitmapImageTest, AdoptTakesAWholeByteImage)
{
    const BitmapImage source = SixColours(24);
    BitmapImage image;
    ASSERT_TRUE(image.Adopt(Surface(), source.Dib()));
    EXPECT_EQ(image.Dib(), source.Dib());
    ASSERT_TRUE(image.Adopt(Surface { 3, 2, 24, { 7, 7, 7, 7, 7, 7 } }, source.Dib()));
    EXPECT_EQ(image.ReadPixel(2, 1), 7u) << "the bitmap's pixels win";

    EXPECT_FALSE(image.Adopt(Surface(), text::ByteSet(source.Dib().data(), source.Dib().size() - 1)));
    EXPECT_EQ(image.Width(), 0);
}

TEST(BitmapImageTest, SerialisedHeaders)
{
    InfoHeader info;
    info.width = -2;
    info.height = 0x01020304;
    info.bitCount = 8;
    info.clrUsed = 7;
    const text::ByteSet infoBytes = BitmapImage::SerialiseInfoHeader(info);
    ASSERT_EQ(infoBytes.size(), 40u);
    // The serialiser writes little-endian: −2 becomes FE FF FF FF, 0x01020304 becomes 04 03 02 01,
    // and planes is written as 1. biClrUsed sits at byte 32.
    EXPECT_EQ(Prefix(infoBytes, 16), (Bytes { 40, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1, 1, 0, 8, 0 }));
    EXPECT_EQ(infoBytes.data()[32], 7);
    // For this 8-bit header with biClrUsed 7 the count is expected to be 256, and an empty span
    // gives 0.
    EXPECT_EQ(BitmapImage::PaletteColourCount(infoBytes.Bytes()), 256);
    EXPECT_EQ(BitmapImage::PaletteColourCount(std::span<const std::uint8_t>()), 0);

    const text::ByteSet fileBytes = BitmapImage::SerialiseFileHeader({ 0x4D42, 70000, 1, 2, 1078 });
    // 0x4D42 is written as "BM", 70000 = 0x011170 as 70 11 01 00, and the offset 1078 = 0x436 as
    // 36 04 00 00.
    EXPECT_EQ(fileBytes.Bytes(), (Bytes { 0x42, 0x4D, 0x70, 0x11, 0x01, 0, 1, 0, 2, 0, 0x36, 0x04, 0, 0 }));
    // Bits are rounded up to whole 32-bit words and given in bytes: 1 and 32 bits both need 4
    // bytes, and 33 bits need 8.
    EXPECT_EQ(BitmapImage::RowBytesForBits(0), 0);
    EXPECT_EQ(BitmapImage::RowBytesForBits(1), 4);
    EXPECT_EQ(BitmapImage::RowBytesForBits(32), 4);
    EXPECT_EQ(BitmapImage::RowBytesForBits(33), 8);
}

} // namespace
} // namespace image
