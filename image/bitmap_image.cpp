// SPDX-License-Identifier: MIT
#include "image/bitmap_image.h"

#include "image/picture_decoder.h"
#include "image/picture_limits.h"
#include "text/code_page.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <limits>

namespace image {
namespace {

// Both the length of the info header and the value its first field must hold (IsWholeDib rejects
// any other). The palette, when there is one, starts right after these bytes, and the pixels after
// the palette.
constexpr std::size_t InfoHeaderSize = 40;
// The file header is never kept in dib: BmpFileBytes puts one in front when writing a file, and
// LoadFromBmpBytes skips past one when reading.
constexpr std::size_t FileHeaderSize = 14;
/// The smallest BMP file LoadFromBmpBytes looks at: file header, info header and something more.
constexpr std::size_t MinBmpBytes = FileHeaderSize + InfoHeaderSize + 1;
/// No BMP file of a picture within the pixel limit is larger: no row takes more than 4 bytes a
/// pixel (32 bits, or a one-pixel row padded to a word), plus room for headers and a palette.
constexpr std::int64_t MaxBmpFileBytes = MaxPicturePixels * 4 + 4096;

// Colours are listed here as red, green, blue; AppendQuad stores each one in the byte image as
// blue, green, red and a zero byte.
struct RgbEntry {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};

// Index 0 is black and index 1 is white. WritePixel sets a 1-bit pixel's bit exactly when the
// nearest palette index is not 0.
constexpr std::array<RgbEntry, 2> Palette2Colours { { { 0, 0, 0 }, { 255, 255, 255 } } };

constexpr std::array<RgbEntry, 16> Palette16Colours { { { 0, 0, 0 }, { 128, 0, 0 }, { 0, 128, 0 }, { 128, 128, 0 },
    { 0, 0, 128 }, { 128, 0, 128 }, { 0, 128, 128 }, { 128, 128, 128 }, { 192, 192, 192 }, { 255, 0, 0 }, { 0, 255, 0 },
    { 255, 255, 0 }, { 0, 0, 255 }, { 255, 0, 255 }, { 0, 255, 255 }, { 255, 255, 255 } } };

// The first ten and the last ten entries of the 256-colour palette. BuildPalette256 fills the 236
// entries between them.
constexpr std::array<RgbEntry, 10> Palette256Head { { { 0, 0, 0 }, { 128, 0, 0 }, { 0, 128, 0 }, { 128, 128, 0 },
    { 0, 0, 128 }, { 128, 0, 128 }, { 0, 128, 128 }, { 192, 192, 192 }, { 192, 220, 192 }, { 166, 202, 240 } } };

constexpr std::array<RgbEntry, 10> Palette256Tail { { { 255, 251, 240 }, { 160, 160, 164 }, { 128, 128, 128 },
    { 255, 0, 0 }, { 0, 255, 0 }, { 255, 255, 0 }, { 0, 0, 255 }, { 255, 0, 255 }, { 0, 255, 255 },
    { 255, 255, 255 } } };

// One palette entry is always 4 bytes, so a palette's byte size is 4 times its colour count
// (PaletteByteSize relies on this).
void AppendQuad(text::ByteSet& palette, RgbEntry entry)
{
    const std::uint8_t quad[4] = { entry.blue, entry.green, entry.red, 0 };
    palette.Append(quad, sizeof quad);
}

// Builds 10 + 236 + 10 = 256 entries (1024 bytes). A middle entry i gets red (i % 8) * 32, green
// ((i / 8) % 8) * 32 and blue (i / 64) * 64. For example, i = 100 gives (128, 128, 64) and i = 245
// gives (160, 192, 192), so every channel fits in a byte.
text::ByteSet BuildPalette256()
{
    text::ByteSet palette;
    for (const RgbEntry& entry : Palette256Head)
        AppendQuad(palette, entry);
    for (int i = 10; i <= 245; ++i)
        AppendQuad(
            palette, { std::uint8_t((i % 8) * 32), std::uint8_t(((i / 8) % 8) * 32), std::uint8_t((i / 64) * 64) });
    for (const RgbEntry& entry : Palette256Tail)
        AppendQuad(palette, entry);
    return palette;
}

/// Palette colours for a bit count; -1 for an unsupported one.
int ColoursForBitCount(int bitCount)
{
    // A result of 0 means the depth is supported and has no palette. A result of -1 means the
    // depth is not supported. Callers test for >= 0 to accept a depth and for > 0 to decide
    // whether a palette exists.
    switch (bitCount) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
        return 256;
    case 16:
    case 24:
    case 32:
        return 0;
    default:
        return -1;
    }
}

bool IsSupportedBitCount(int bitCount)
{
    return ColoursForBitCount(bitCount) >= 0;
}

// Little-endian reads. The caller must make sure 2 or 4 bytes are present at the given address.
std::uint16_t ReadU16(const std::uint8_t* at)
{
    return std::uint16_t(at[0] | (at[1] << 8));
}

std::uint32_t ReadU32(const std::uint8_t* at)
{
    return std::uint32_t(at[0]) | (std::uint32_t(at[1]) << 8) | (std::uint32_t(at[2]) << 16)
        | (std::uint32_t(at[3]) << 24);
}

// Little-endian writes, the counterpart of ReadU16 and ReadU32. The serialisers use them to build
// headers field by field.
void PutU16(text::ByteSet& out, std::uint16_t value)
{
    const std::uint8_t bytes[2] = { std::uint8_t(value), std::uint8_t(value >> 8) };
    out.Append(bytes, sizeof bytes);
}

void PutU32(text::ByteSet& out, std::uint32_t value)
{
    const std::uint8_t bytes[4]
        = { std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16), std::uint8_t(value >> 24) };
    out.Append(bytes, sizeof bytes);
}

/// Channels of 16-bit pixels are 5 bits wide (X1R5G5B5); widening repeats the top bits so
/// that full intensity reads back as 255.
std::uint8_t Widen5(unsigned value5)
{
    // A worked example: 31 becomes 248 | 7 = 255, 16 becomes 128 | 4 = 132, and 0 stays 0.
    return std::uint8_t((value5 << 3) | (value5 >> 2));
}

/// The byte image a header describes is whole and supported: what Adopt insists on.
bool IsWholeDib(const text::ByteSet& bytes)
{
    // The header fields sit at fixed offsets: width at 4, height at 8, planes at 12, bit count at
    // 14 and compression at 16. Compression must be 0. Width and height are read as signed 32-bit
    // values.
    if (bytes.size() < InfoHeaderSize)
        return false;
    const std::uint8_t* data = bytes.data();
    const auto width = std::int32_t(ReadU32(data + 4));
    const auto height = std::int32_t(ReadU32(data + 8));
    const int planes = ReadU16(data + 12);
    const int bitCount = ReadU16(data + 14);
    if (ReadU32(data) != InfoHeaderSize || planes != 1 || !IsSupportedBitCount(bitCount)
        || !IsAcceptedPictureSize(width, height) || ReadU32(data + 16) != 0)
        return false;
    // The size is computed in 64 bits so that a large accepted size cannot overflow. For example,
    // a 24-bit picture 3 pixels wide and 2 high needs 40 + 0 + 12 * 2 = 64 bytes.
    const std::int64_t needed = std::int64_t(InfoHeaderSize) + 4 * ColoursForBitCount(bitCount)
        + BitmapImage::RowBytesForBits(std::int64_t(width) * bitCount) * height;
    return std::int64_t(bytes.size()) >= needed;
}

} // namespace

// Each object builds its three palettes once (8, 64 and 1024 bytes). BuildDibHeader copies them
// into every new header.
BitmapImage::BitmapImage()
{
    for (const RgbEntry& entry : Palette2Colours)
        AppendQuad(palette2, entry);
    for (const RgbEntry& entry : Palette16Colours)
        AppendQuad(palette16, entry);
    palette256 = BuildPalette256();
}

// Every loader calls this first. A load that fails before a header is built therefore leaves no
// picture behind rather than the previous one.
void BitmapImage::Clear()
{
    dib.clear();
}

// Only BMP data is accepted. After decoding, the picture is rebuilt through LoadFromBitmapHandle
// with bit count 0, which keeps the decoded depth. The stored header is always one this class
// builds, not the file's own.
bool BitmapImage::LoadFromBytes(const text::ByteSet& bytes)
{
    Clear();
    if (DetectPictureFormat(bytes) != PictureFormat::Bmp)
        return false;
    const DecodeResult decoded = DecodeBmp(bytes);
    if (!decoded.Ok())
        return false;
    return LoadFromBitmapHandle(decoded.picture, 0);
}

// Reads the file header plus info header directly. Width, height and bit count are taken at
// offsets 18, 22 and 28, which are the info header's offsets 4, 8 and 14 shifted by the 14-byte
// file header.
bool BitmapImage::LoadFromBmpBytes(const text::ByteSet& bytes)
{
    Clear();
    if (bytes.size() < MinBmpBytes)
        return false;
    // These are read as 16-bit unsigned values, so they are never negative; the check below only
    // has to catch zero.
    const int width = ReadU16(bytes.data() + 18);
    const int height = ReadU16(bytes.data() + 22);
    const int bitCount = ReadU16(bytes.data() + 28);
    if (width < 1 || height < 1)
        return false;
    // Create builds the full byte image size for this width, height and depth. For example, 2 x 2
    // at 24 bits gives 40 + 8 * 2 = 56 bytes, so the file must then hold at least 70 bytes.
    if (!Create(width, height, bitCount))
        return false;
    const std::size_t wanted = dib.size();
    // The file must hold a whole byte image; reading "the last bytes" of a shorter file would
    // read before its start.
    if (bytes.size() < wanted + FileHeaderSize) {
        Clear();
        return false;
    }
    const text::ByteSet header(dib.data(), InfoHeaderSize);
    // Takes the last `wanted` bytes of the file. The file's own palette bytes, if any, and its
    // pixels are kept; the first 40 bytes are then overwritten with the header that was built.
    dib = text::ByteSet(bytes.data() + (bytes.size() - wanted), wanted);
    // The file's own header need not sit exactly before its pixels; keep the header we built,
    // so that the sizes we answer always describe the bytes we hold.
    std::memcpy(dib.data(), header.data(), InfoHeaderSize);
    return true;
}

// The path is converted to UTF-8 for std::filesystem::path.
bool BitmapImage::LoadFromFile(const text::Text& path)
{
    Clear();
    std::ifstream file(std::filesystem::path(text::TextToUtf8(text::MakeText(path))), std::ios::binary);
    if (!file)
        return false;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // A failed tellg gives -1 and is rejected along with an empty file. Files larger than any
    // picture within the pixel limit are rejected before any buffer is allocated.
    if (size <= 0 || size > MaxBmpFileBytes)
        return false;
    file.seekg(0, std::ios::beg);
    text::ByteSet bytes;
    bytes.resize(std::size_t(size));
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size))
        return false;
    return LoadFromBytes(bytes);
}

// A bitCount of 0 keeps the surface's own depth. At 8 bits or fewer, each copied pixel becomes its
// nearest palette colour through WritePixel.
bool BitmapImage::LoadFromBitmapHandle(const Surface& bitmap, int bitCount)
{
    Clear();
    if (!bitmap.IsValid())
        return false;
    const int depth = bitCount != 0 ? bitCount : bitmap.bitsPerPixel;
    if (!BuildDibHeader(bitmap.width, bitmap.height, depth))
        return false;
    return CopyFromSurface(bitmap, { 0, 0, bitmap.width, bitmap.height });
}

// The size is checked before the desktop is asked to draw anything. The drawn surface is then
// copied from its top-left corner.
bool BitmapImage::LoadFromIcon(const std::string& icon, int width, int height, int bitCount)
{
    Clear();
    const std::shared_ptr<DesktopAccess> access = InstalledDesktopAccess();
    if (!access || !IsAcceptedPictureSize(width, height))
        return false;
    const std::optional<Surface> drawn = access->DrawIcon(icon, width, height);
    if (!drawn)
        return false;
    return LoadFromDc(*drawn, { 0, 0, width, height }, bitCount);
}

// A missing width or height defaults to the rest of the display from x or y. For example, a 1920 x
// 1080 display with x = 100 and y = 50 gives 1820 x 1030. Sizes are computed in 64 bits and
// checked before they are narrowed to int.
bool BitmapImage::CaptureScreen(
    int x, int y, std::optional<int> width, std::optional<int> height, std::optional<int> bitCount)
{
    Clear();
    const std::shared_ptr<DesktopAccess> access = InstalledDesktopAccess();
    if (!access)
        return false;
    const std::optional<DisplayMode> mode = access->CurrentDisplayMode();
    if (!mode)
        return false;
    const int depth = bitCount.value_or(mode->bitsPerPixel);
    const std::int64_t w = width ? *width : std::int64_t(mode->width) - x;
    const std::int64_t h = height ? *height : std::int64_t(mode->height) - y;
    if (!IsSupportedBitCount(depth) || !IsAcceptedPictureSize(w, h))
        return false;
    const std::optional<Surface> grabbed = access->GrabScreen(x, y, int(w), int(h));
    if (!grabbed)
        return false;
    // The grabbed surface already starts at (x, y), so the copy reads it from (0, 0).
    return LoadFromDc(*grabbed, { 0, 0, int(w), int(h) }, depth);
}

// The bit count is checked before any desktop access. The whole client area is grabbed, then the
// rectangle is placed at (x, y) inside it. Picture pixels that fall outside the client area become
// colour 0 in CopyFromSurface.
bool BitmapImage::CaptureWindow(
    WindowId window, int x, int y, std::optional<int> width, std::optional<int> height, int bitCount)
{
    Clear();
    if (!IsSupportedBitCount(bitCount))
        return false;
    const std::shared_ptr<DesktopAccess> access = InstalledDesktopAccess();
    if (!access)
        return false;
    const std::optional<Surface> client = access->GrabWindowClient(window);
    if (!client || !client->IsValid())
        return false;
    const std::int64_t w = width ? *width : std::int64_t(client->width) - x;
    const std::int64_t h = height ? *height : std::int64_t(client->height) - y;
    if (!IsAcceptedPictureSize(w, h))
        return false;
    return LoadFromDc(*client, { x, y, int(x + w), int(y + h) }, bitCount);
}

// right and bottom are exclusive: width is right - left. The subtraction is widened to 64 bits
// before the size check.
bool BitmapImage::LoadFromDc(const Surface& source, PixelRect rect, int bitCount)
{
    Clear();
    const std::int64_t width = std::int64_t(rect.right) - rect.left;
    const std::int64_t height = std::int64_t(rect.bottom) - rect.top;
    if (!IsSupportedBitCount(bitCount) || !IsAcceptedPictureSize(width, height))
        return false;
    if (!BuildDibHeader(int(width), int(height), bitCount))
        return false;
    return CopyFromSurface(source, rect);
}

// The bytes are copied after validation, then trimmed to header + palette + pixels, so any
// trailing bytes are dropped. A section of matching size then overwrites the pixels. Otherwise the
// pixels from dibBytes stay. Once validation passes, the call succeeds either way.
bool BitmapImage::Adopt(const Surface& section, const text::ByteSet& dibBytes)
{
    Clear();
    if (!IsWholeDib(dibBytes))
        return false;
    dib = dibBytes;
    // IsWholeDib has already checked that at least this many bytes are present. It also required
    // planes to be 1, so this equals its `needed`.
    const std::size_t exact = std::size_t(PixelOffset() + PixelDataSize());
    dib.resize(exact);
    if (section.IsValid() && section.width == Width() && section.height == Height())
        CopyFromSurface(section, { 0, 0, section.width, section.height });
    return true;
}

bool BitmapImage::LoadFromClipboard(int bitCount)
{
    Clear();
    const std::shared_ptr<DesktopAccess> access = InstalledDesktopAccess();
    if (!access)
        return false;
    const std::optional<Surface> picture = access->ClipboardPicture();
    if (!picture)
        return false;
    return LoadFromBitmapHandle(*picture, bitCount);
}

bool BitmapImage::Create(int width, int height, int bitCount)
{
    Clear();
    return BuildDibHeader(width, height, bitCount);
}

// Has nothing to do: every pixel read and write goes straight to dib.
void BitmapImage::SyncPixels() { }

// The remaining header fields come from InfoHeader's defaults. As an example, an 8-bit picture 10
// x 3 gets 12 bytes a row, giving 40 + 1024 + 36 = 1100 bytes. dib is replaced only on success.
bool BitmapImage::BuildDibHeader(int width, int height, int bitCount)
{
    const int colours = ColoursForBitCount(bitCount);
    if (colours < 0 || !IsAcceptedPictureSize(width, height))
        return false;
    InfoHeader header;
    header.width = width;
    header.height = height;
    header.bitCount = std::uint16_t(bitCount);
    text::ByteSet bytes = SerialiseInfoHeader(header);
    if (bitCount == 1)
        bytes.Append(palette2.data(), palette2.size());
    else if (bitCount == 4)
        bytes.Append(palette16.data(), palette16.size());
    else if (bitCount == 8)
        bytes.Append(palette256.data(), palette256.size());
    bytes.resize(bytes.size() + std::size_t(RowBytesForBits(std::int64_t(width) * bitCount) * height));
    dib = std::move(bytes);
    return true;
}

bool BitmapImage::ConvertBitCount(int bitCount)
{
    if (!HasPicture() || !IsSupportedBitCount(bitCount))
        return false;
    // The snapshot is needed because LoadFromBitmapHandle clears dib before it rebuilds.
    // Converting to 8 bits or fewer maps each pixel to its nearest palette colour.
    const Surface picture = BitmapHandle();
    return LoadFromBitmapHandle(picture, bitCount);
}

bool BitmapImage::DrawTo(BitmapImage& target, int srcX, int srcY, std::optional<int> width, std::optional<int> height,
    int dstX, int dstY) const
{
    if (!HasPicture() || !target.HasPicture())
        return false;
    // A snapshot, so that drawing a picture onto itself reads the pixels as they were.
    const Surface source = BitmapHandle();
    const std::int64_t w = width.value_or(Width());
    const std::int64_t h = height.value_or(Height());
    // Only the part that lies inside both pictures is visited, whatever size was asked for.
    const std::int64_t firstI = std::max<std::int64_t>({ 0, -std::int64_t(srcX), -std::int64_t(dstX) });
    const std::int64_t endI
        = std::min<std::int64_t>({ w, std::int64_t(source.width) - srcX, std::int64_t(target.Width()) - dstX });
    const std::int64_t firstJ = std::max<std::int64_t>({ 0, -std::int64_t(srcY), -std::int64_t(dstY) });
    const std::int64_t endJ
        = std::min<std::int64_t>({ h, std::int64_t(source.height) - srcY, std::int64_t(target.Height()) - dstY });
    for (std::int64_t j = firstJ; j < endJ; ++j)
        for (std::int64_t i = firstI; i < endI; ++i)
            target.WritePixel(int(dstX + i), int(dstY + j), source.At(int(srcX + i), int(srcY + j)));
    return true;
}

// Colours are listed row by row from the top, with pixel (x, y) at index y * width + x. Without a
// picture this returns a default Surface.
Surface BitmapImage::BitmapHandle() const
{
    Surface surface;
    if (!HasPicture())
        return surface;
    surface.width = Width();
    surface.height = Height();
    surface.bitsPerPixel = BitCount();
    surface.colours.resize(std::size_t(surface.width) * std::size_t(surface.height));
    std::size_t next = 0;
    for (int y = 0; y < surface.height; ++y)
        for (int x = 0; x < surface.width; ++x)
            surface.colours[next++] = ReadPixel(x, y);
    return surface;
}

int BitmapImage::Width() const
{
    // Width and height are read back from the header at offsets 4 and 8, so the header is the only
    // record of the picture's size.
    return HasPicture() ? std::int32_t(ReadU32(dib.data() + 4)) : 0;
}

int BitmapImage::Height() const
{
    return HasPicture() ? std::int32_t(ReadU32(dib.data() + 8)) : 0;
}

int BitmapImage::BitCount() const
{
    return HasPicture() ? ReadU16(dib.data() + 14) : 0;
}

const std::uint8_t* BitmapImage::DibAddress() const
{
    return HasPicture() ? dib.data() : nullptr;
}

const std::uint8_t* BitmapImage::PixelAddress() const
{
    return HasPicture() ? dib.data() + PixelOffset() : nullptr;
}

// The palette exists only below 16 bits and always follows the info header directly.
const std::uint8_t* BitmapImage::PaletteAddress() const
{
    if (!HasPicture() || BitCount() >= 16)
        return nullptr;
    return dib.data() + InfoHeaderSize;
}

std::int64_t BitmapImage::PixelDataSize() const
{
    return RowBytes() * Height();
}

// The palette size comes from the bit count alone, not from the header's used-colour field. It is
// 4 bytes a colour, and 0 at 16 bits and above.
int BitmapImage::PaletteByteSize() const
{
    if (!HasPicture())
        return 0;
    return 4 * PaletteColourCount(std::span<const std::uint8_t>(dib.data(), InfoHeaderSize));
}

std::int64_t BitmapImage::RowBytes() const
{
    if (!HasPicture())
        return 0;
    const std::int64_t planes = ReadU16(dib.data() + 12);
    // planes is 1 in every header built or adopted here, so this is effectively width times bit
    // count.
    return RowBytesForBits(std::int64_t(Width()) * planes * BitCount());
}

int BitmapImage::PaletteColourCount(std::span<const std::uint8_t> infoHeader)
{
    // At least 16 bytes are needed to read the bit count at offset 14; a shorter span counts as
    // having no palette.
    if (infoHeader.size() < 16)
        return 0;
    const int colours = ColoursForBitCount(ReadU16(infoHeader.data() + 14));
    return colours > 0 ? colours : 0;
}

std::int64_t BitmapImage::RowBytesForBits(std::int64_t bits)
{
    // Rounds a row up to whole 32-bit words and gives the answer in bytes. For example, 1 bit
    // gives 4, 32 bits give 4, 33 bits give 8, and a 24-bit row of 3 pixels (72 bits) gives 12.
    return ((bits + 31) >> 5) << 2;
}

// Writes 4+4+4+2+2+4+4+4+4+4+4 = 40 bytes, matching InfoHeaderSize. Signed fields keep their
// two's-complement bits through the unsigned casts.
text::ByteSet BitmapImage::SerialiseInfoHeader(const InfoHeader& header)
{
    text::ByteSet bytes;
    PutU32(bytes, header.size);
    PutU32(bytes, std::uint32_t(header.width));
    PutU32(bytes, std::uint32_t(header.height));
    PutU16(bytes, header.planes);
    PutU16(bytes, header.bitCount);
    PutU32(bytes, header.compression);
    PutU32(bytes, header.sizeImage);
    PutU32(bytes, std::uint32_t(header.xPelsPerMeter));
    PutU32(bytes, std::uint32_t(header.yPelsPerMeter));
    PutU32(bytes, header.clrUsed);
    PutU32(bytes, header.clrImportant);
    return bytes;
}

// Writes 2+4+2+2+4 = 14 bytes, matching FileHeaderSize.
text::ByteSet BitmapImage::SerialiseFileHeader(const FileHeader& header)
{
    text::ByteSet bytes;
    PutU16(bytes, header.type);
    PutU32(bytes, header.size);
    PutU16(bytes, header.reserved1);
    PutU16(bytes, header.reserved2);
    PutU32(bytes, header.offBits);
    return bytes;
}

text::ByteSet BitmapImage::BmpFileBytes() const
{
    FileHeader header;
    // size covers the whole file, and offBits points past both headers and the palette, where the
    // pixels begin.
    header.size = std::uint32_t(FileHeaderSize + dib.size());
    header.offBits = std::uint32_t(FileHeaderSize + InfoHeaderSize + PaletteByteSize());
    text::ByteSet bytes = SerialiseFileHeader(header);
    bytes.Append(dib.data(), dib.size());
    return bytes;
}

text::ByteSet BitmapImage::PixelBytes() const
{
    if (!HasPicture())
        return {};
    const auto size = std::size_t(PixelDataSize());
    // dib always ends exactly at its pixels: BuildDibHeader sizes it that way and Adopt trims it.
    // So its last PixelDataSize bytes are the pixel rows.
    return text::ByteSet(dib.data() + (dib.size() - size), size);
}

std::int64_t BitmapImage::PixelOffset() const
{
    return std::int64_t(InfoHeaderSize) + PaletteByteSize();
}

Colour BitmapImage::ReadPixel(int x, int y) const
{
    if (!HasPicture() || x < 0 || y < 0 || x >= Width() || y >= Height())
        return InvalidColour;
    // Rows are stored bottom-up. With a height of 4, y = 0 is memory row 3.
    const std::uint8_t* row = dib.data() + PixelOffset() + RowBytes() * (std::int64_t(Height()) - 1 - y);
    const std::uint8_t* palette = dib.data() + InfoHeaderSize;
    auto paletteColour = [palette](unsigned index) {
        const std::uint8_t* quad = palette + 4 * index;
        return RgbColour(quad[2], quad[1], quad[0]);
    };
    switch (BitCount()) {
    case 1:
        // The leftmost pixel sits in a byte's high bit. For example, x = 10 is in byte 1, at shift
        // 7 - 2 = 5.
        return paletteColour((row[x / 8] >> (7 - x % 8)) & 0x1u);
    case 4:
        // Even x uses the high nibble and odd x uses the low nibble.
        return paletteColour((row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xFu);
    case 8:
        return paletteColour(row[x]);
    case 16: {
        const unsigned value = ReadU16(row + 2 * std::int64_t(x));
        // Red is in bits 10 to 14, green in bits 5 to 9 and blue in bits 0 to 4; bit 15 is
        // ignored.
        return RgbColour(Widen5((value >> 10) & 0x1Fu), Widen5((value >> 5) & 0x1Fu), Widen5(value & 0x1Fu));
    }
    case 24: {
        const std::uint8_t* pixel = row + 3 * std::int64_t(x);
        // 24-bit and 32-bit pixels are stored as blue, green, red; a 32-bit pixel's fourth byte is
        // not read.
        return RgbColour(pixel[2], pixel[1], pixel[0]);
    }
    case 32: {
        const std::uint8_t* pixel = row + 4 * std::int64_t(x);
        return RgbColour(pixel[2], pixel[1], pixel[0]);
    }
    default:
        return InvalidColour;
    }
}

bool BitmapImage::WritePixel(int x, int y, Colour colour)
{
    if (!HasPicture() || x < 0 || y < 0 || x >= Width() || y >= Height())
        return false;
    // This uses the same bottom-up row addressing as ReadPixel, so a write is seen by the matching
    // read.
    std::uint8_t* row = dib.data() + PixelOffset() + RowBytes() * (std::int64_t(Height()) - 1 - y);
    switch (BitCount()) {
    case 1: {
        // This mask matches ReadPixel's high-bit-first layout: x % 8 = 0 selects bit 7.
        const unsigned mask = 0x80u >> (x % 8);
        if (NearestPaletteIndex(colour) != 0)
            row[x / 8] = std::uint8_t(row[x / 8] | mask);
        else
            row[x / 8] = std::uint8_t(row[x / 8] & ~mask);
        return true;
    }
    case 4: {
        const auto index = unsigned(NearestPaletteIndex(colour));
        std::uint8_t& byte = row[x / 2];
        byte = x % 2 == 0 ? std::uint8_t((byte & 0x0Fu) | (index << 4)) : std::uint8_t((byte & 0xF0u) | index);
        return true;
    }
    case 8:
        row[x] = std::uint8_t(NearestPaletteIndex(colour));
        return true;
    case 16: {
        // Only the top 5 bits of each channel are kept and bit 15 is left 0. For example, red 255
        // becomes 31 << 10. Reading it back gives 255 through Widen5.
        const unsigned value = ((RedOf(colour) >> 3u) << 10) | ((GreenOf(colour) >> 3u) << 5) | (BlueOf(colour) >> 3u);
        row[2 * std::int64_t(x)] = std::uint8_t(value);
        row[2 * std::int64_t(x) + 1] = std::uint8_t(value >> 8);
        return true;
    }
    case 24:
    case 32: {
        // Each pixel takes 3 or 4 bytes. A 32-bit pixel's fourth byte is always set to 0.
        std::uint8_t* pixel = row + (BitCount() / 8) * std::int64_t(x);
        pixel[0] = BlueOf(colour);
        pixel[1] = GreenOf(colour);
        pixel[2] = RedOf(colour);
        if (BitCount() == 32)
            pixel[3] = 0;
        return true;
    }
    default:
        return false;
    }
}

// Both this method and DrawToWindow hand the desktop a snapshot of the pixels from BitmapHandle,
// not the byte image itself.
bool BitmapImage::CopyToClipboard() const
{
    if (!HasPicture())
        return false;
    const std::shared_ptr<DesktopAccess> access = InstalledDesktopAccess();
    return access && access->SetClipboardPicture(BitmapHandle());
}

bool BitmapImage::DrawToWindow(WindowId window) const
{
    if (!HasPicture())
        return false;
    const std::shared_ptr<DesktopAccess> access = InstalledDesktopAccess();
    return access && access->PaintOnWindow(window, BitmapHandle());
}

// Finds the palette entry at the smallest squared RGB distance; the largest possible distance, 3 *
// 255 * 255, fits in an int. The search stops at an exact match, and ties keep the lower index.
// For example, (130, 0, 0) in the 16-colour palette picks index 1 at distance 4. With no palette
// the result is 0.
int BitmapImage::NearestPaletteIndex(Colour colour) const
{
    const int colours = PaletteByteSize() / 4;
    const std::uint8_t* palette = dib.data() + InfoHeaderSize;
    int best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (int index = 0; index < colours && bestDistance != 0; ++index) {
        const std::uint8_t* quad = palette + 4 * index;
        const int dr = int(RedOf(colour)) - quad[2];
        const int dg = int(GreenOf(colour)) - quad[1];
        const int db = int(BlueOf(colour)) - quad[0];
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = index;
        }
    }
    return best;
}

bool BitmapImage::CopyFromSurface(const Surface& source, PixelRect rect)
{
    const int width = Width();
    const int height = Height();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Widened, so that a rectangle near the end of the int range cannot overflow.
            const std::int64_t sourceX = std::int64_t(rect.left) + x;
            const std::int64_t sourceY = std::int64_t(rect.top) + y;
            const bool inside = sourceX >= 0 && sourceY >= 0 && sourceX < source.width && sourceY < source.height;
            WritePixel(x, y, inside ? source.At(int(sourceX), int(sourceY)) : 0);
        }
    }
    return true;
}

} // namespace image
