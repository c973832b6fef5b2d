// SPDX-License-Identifier: MIT
#pragma once

#include "image/colour.h"
#include "image/desktop_access.h"
#include "image/surface.h"
#include "text/byte_set.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace image {

/// The fields of a 40-byte BITMAPINFOHEADER, with the values a new picture gets.
struct InfoHeader {
    std::uint32_t size = 40;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t sizeImage = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t clrUsed = 0;
    std::uint32_t clrImportant = 0;
};

/// The five fields of a 14-byte BITMAPFILEHEADER.
struct FileHeader {
    std::uint16_t type = 0x4D42; // "BM"
    std::uint32_t size = 0;
    std::uint16_t reserved1 = 0;
    std::uint16_t reserved2 = 0;
    std::uint32_t offBits = 0;
};

/// A rectangle of pixels: left and top inclusive, right and bottom exclusive.
struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

/// One picture as a device-independent bitmap kept as a byte image (`dib`): the 40-byte info
/// header, the palette for 1, 4 and 8 bits, then the pixel rows bottom row first, each padded
/// to whole 4-byte words. The byte image is the picture: pixels are read and written in it
/// directly, so there is never a second copy to keep in step.
///
/// An object either has no picture (`dib` empty) or has a whole one; every loading and
/// creating operation replaces the picture whole. Operations that fail leave no picture and
/// answer false (or 0, or an empty result). Supported bit counts: 1, 4, 8, 16, 24, 32.
/// Sizes are limited to MaxPicturePixels. Not thread-safe: one object, one thread at a time.
class BitmapImage {
public:
    /// An object without a picture, with its three palettes built.
    BitmapImage();

    /// Drops the picture, if any.
    void Clear();

    /// Loads the picture of a whole BMP file held in memory. The picture gets 32 bits per
    /// pixel, as a picture loaded for display does. False, with no picture, for bytes that are
    /// no BMP file we can read (empty bytes included) or a picture over the size limit.
    bool LoadFromBytes(const text::ByteSet& bytes);

    /// Takes width, height and bit count from the 16-bit words at offsets 18, 22 and 28 of a
    /// BMP file and the byte image from the file's last bytes (palette and pixel rows), keeping
    /// a header that matches what it holds. False, with no picture, for 54 bytes or fewer, a
    /// width or height below 1, an unsupported bit count, or bytes too short for the picture.
    bool LoadFromBmpBytes(const text::ByteSet& bytes);

    /// LoadFromBytes of the file at path (program text, GBK). False when the file cannot be
    /// read, is larger than any picture within the limit can be, or is no BMP file.
    bool LoadFromFile(const text::Text& path);

    /// Copies a platform bitmap into a new picture at bitCount bits (0: the bitmap's own).
    /// False, with no picture, for an invalid bitmap, an unsupported bit count or an
    /// oversized picture. The bitmap stays the caller's.
    bool LoadFromBitmapHandle(const Surface& bitmap, int bitCount = 0);

    /// Draws the icon (see DesktopAccess::DrawIcon) over white at width x height and loads it
    /// at bitCount bits. False without an installed DesktopAccess or when there is no such icon.
    bool LoadFromIcon(const std::string& icon, int width = 32, int height = 32, int bitCount = 32);

    /// Copies the screen region at (x, y); a missing width or height reaches to the display's
    /// edge, a missing bit count is the display's. False without an installed DesktopAccess,
    /// for an unsupported bit count or when the screen cannot be grabbed.
    bool CaptureScreen(
        int x, int y, std::optional<int> width = {}, std::optional<int> height = {}, std::optional<int> bitCount = {});

    /// Copies the region at (x, y) of the window's client area; a missing width or height
    /// reaches to the client area's edge. False without an installed DesktopAccess, for an
    /// unsupported bit count, or when the window is minimised, hidden or cannot be drawn.
    bool CaptureWindow(WindowId window, int x, int y, std::optional<int> width = {}, std::optional<int> height = {},
        int bitCount = 24);

    /// Copies the rectangle of the source into a new picture at bitCount bits; pixels the
    /// source does not have come out black. False for an unsupported bit count or an empty or
    /// oversized rectangle.
    bool LoadFromDc(const Surface& source, PixelRect rect, int bitCount);

    /// Takes a copy of a byte image as the picture, then the bitmap's pixels when it has the
    /// same size (the bitmap is the pixel memory and wins). False, with no picture, when the
    /// byte image is not a whole, supported one.
    bool Adopt(const Surface& section, const text::ByteSet& dibBytes);

    /// LoadFromBitmapHandle of the clipboard's picture. False without an installed
    /// DesktopAccess or when the clipboard holds no picture.
    bool LoadFromClipboard(int bitCount = 0);

    /// A new all-black picture. False, with no picture, for an unsupported bit count or a
    /// size below 1 x 1 or over the limit.
    bool Create(int width, int height, int bitCount);

    /// Kept for callers that refresh after drawing: the byte image is the only copy of the
    /// pixels, so there is nothing to do.
    void SyncPixels();

    /// Replaces `dib` by a zeroed byte image of the size with header and palette. False, with
    /// `dib` unchanged, for an unsupported bit count or a size below 1 x 1 or over the limit.
    bool BuildDibHeader(int width, int height, int bitCount);

    /// Re-makes the picture at another bit count, colour by colour. False, with the picture
    /// unchanged, when there is no picture or the bit count is unsupported.
    bool ConvertBitCount(int bitCount);

    /// Copies the width x height region at (srcX, srcY) of this picture (default: the whole
    /// picture) to (dstX, dstY) of the target, clipped to both pictures. False when either has
    /// no picture. The target may be this object.
    bool DrawTo(BitmapImage& target, int srcX, int srcY, std::optional<int> width = {}, std::optional<int> height = {},
        int dstX = 0, int dstY = 0) const;

    /// The picture as a platform bitmap (a copy); an invalid, empty surface when there is none.
    Surface BitmapHandle() const;

    /// biWidth and biHeight of `dib`; 0 without a picture.
    int Width() const;
    int Height() const;
    /// biBitCount of `dib`; 0 without a picture.
    int BitCount() const;
    /// The same as Width, Height and BitCount: there is no separate platform bitmap.
    int SurfaceWidth() const { return Width(); }
    int SurfaceHeight() const { return Height(); }
    int SurfaceBitCount() const { return BitCount(); }

    /// Start of the byte image, of its pixel rows and of its palette; null without a picture
    /// (and the palette address null for 16 bits and more). Valid until the picture changes.
    const std::uint8_t* DibAddress() const;
    const std::uint8_t* PixelAddress() const;
    const std::uint8_t* PaletteAddress() const;
    /// RowBytes x Height; 0 without a picture.
    std::int64_t PixelDataSize() const;
    /// 4 x PaletteColourCount of the picture's header; 0 without a picture.
    int PaletteByteSize() const;
    /// The bytes of one pixel row including padding; 0 without a picture.
    std::int64_t RowBytes() const;

    /// Colours in the palette of a 40-byte info header: 2, 16 or 256 for 1, 4 or 8 bits, else 0
    /// (also for a header too short to hold a bit count).
    static int PaletteColourCount(std::span<const std::uint8_t> infoHeader);
    /// n bits padded up to whole 4-byte words, in bytes.
    static std::int64_t RowBytesForBits(std::int64_t bits);
    /// The 40 bytes of the info header, little-endian field by field.
    static text::ByteSet SerialiseInfoHeader(const InfoHeader& header);
    /// The 14 bytes of the file header, little-endian field by field.
    static text::ByteSet SerialiseFileHeader(const FileHeader& header);

    /// A whole BMP file: the 14-byte file header followed by `dib`. Without a picture, the 14
    /// bytes alone (size 14, pixel offset 54).
    text::ByteSet BmpFileBytes() const;
    /// The pixel rows of `dib`; empty without a picture.
    text::ByteSet PixelBytes() const;
    /// The colour of pixel (x, y) from the top left; InvalidColour outside the picture.
    Colour ReadPixel(int x, int y) const;
    /// Sets pixel (x, y) to the colour, or to the nearest palette colour at 1, 4 and 8 bits
    /// and to 5 bits per channel at 16 bits. False outside the picture.
    bool WritePixel(int x, int y, Colour colour);

    /// Puts the picture on the clipboard. False without a picture, without an installed
    /// DesktopAccess, or when the clipboard refuses it.
    bool CopyToClipboard() const;
    /// Paints the picture at the window's top-left corner. False without a picture, without an
    /// installed DesktopAccess, or when it cannot be painted.
    bool DrawToWindow(WindowId window) const;

    /// The fixed palettes, as RGBQUAD entries (blue, green, red, 0).
    const text::ByteSet& Palette2() const { return palette2; }
    const text::ByteSet& Palette16() const { return palette16; }
    const text::ByteSet& Palette256() const { return palette256; }

    /// The byte image itself (empty without a picture).
    const text::ByteSet& Dib() const { return dib; }

private:
    bool HasPicture() const { return !dib.empty(); }
    std::int64_t PixelOffset() const;
    int NearestPaletteIndex(Colour colour) const;
    bool CopyFromSurface(const Surface& source, PixelRect rect);

    text::ByteSet palette2;
    text::ByteSet palette16;
    text::ByteSet palette256;
    text::ByteSet dib;
};

} // namespace image
