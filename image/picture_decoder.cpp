// SPDX-License-Identifier: MIT
#include "image/picture_decoder.h"

#include "image/decoder_support.h"
#include "image/picture_limits.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <vector>

namespace image {
namespace {

// Sizes in bytes of the BMP file header and of the two smallest info headers. A header size of 12
// selects the core layout with 16-bit sides, and 40 or more selects the layout with signed 32-bit
// sides.
constexpr std::size_t FileHeaderSize = 14;
constexpr std::uint32_t CoreHeaderSize = 12;
constexpr std::uint32_t InfoHeaderSize = 40;
/// The largest header we read fields from is BITMAPV5HEADER; anything larger is no BMP.
constexpr std::uint32_t LargestHeaderSize = 124;
// Values of the info header's compression field. Only these four are decoded; any other value
// fails as Damaged.
constexpr std::uint32_t CompressionRgb = 0;
constexpr std::uint32_t CompressionRle8 = 1;
constexpr std::uint32_t CompressionRle4 = 2;
constexpr std::uint32_t CompressionBitFields = 3;

// Little-endian, like every BMP field: the bytes 0x34, 0x12 give 0x1234. The caller must make sure
// both bytes are in range.
std::uint16_t ReadU16(const std::uint8_t* at)
{
    return std::uint16_t(at[0] | (at[1] << 8));
}

// Little-endian 32-bit read; the caller has already checked that all four bytes lie inside the
// data.
std::uint32_t ReadU32(const std::uint8_t* at)
{
    return std::uint32_t(at[0]) | (std::uint32_t(at[1]) << 8) | (std::uint32_t(at[2]) << 16)
        | (std::uint32_t(at[3]) << 24);
}

// False when the bytes are shorter than the prefix, so empty input matches no format.
bool StartsWith(const text::ByteSet& bytes, std::initializer_list<std::uint8_t> prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.data());
}

/// One channel of a bit-fields pixel, scaled to 0..255 whatever the mask's width.
struct ChannelMask {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t maximum = 0;

    // Shift becomes the position of the lowest set bit, and maximum is the mask moved down to bit
    // 0. A zero mask returns early and leaves both at 0, so the loop cannot run forever and
    // Extract gives 0.
    explicit ChannelMask(std::uint32_t value)
        : mask(value)
    {
        if (mask == 0)
            return;
        while (((mask >> shift) & 1u) == 0)
            ++shift;
        maximum = mask >> shift;
    }

    std::uint8_t Extract(std::uint32_t pixel) const
    {
        if (maximum == 0)
            return 0;
        // Rounds to nearest. With the 5-bit mask 0x7C00 (shift 10, maximum 31), a field of 16
        // gives (16 × 255 + 15) / 31 = 132, and 31 gives 255. The 64-bit product keeps a 32-bit
        // field times 255 from overflowing.
        return std::uint8_t((std::uint64_t((pixel & mask) >> shift) * 255u + maximum / 2) / maximum);
    }
};

/// Expands RLE8 or RLE4 pixel data into palette indices, top row first. Pixels that the data
/// skips (by a delta or an early end of line or picture) keep index 0. False when the data ends
/// before its end-of-picture mark. Every step consumes input, so this ends with the data.
bool ExpandRunLength(
    const std::uint8_t* data, std::size_t size, int width, int height, int bitCount, std::vector<std::uint8_t>& indices)
{
    // Every pixel starts at index 0, so pixels skipped by a delta or an early end of line need no
    // later fill.
    indices.assign(std::size_t(width) * std::size_t(height), 0);
    std::int64_t x = 0;
    std::int64_t row = 0; // stored row: 0 is the bottom of the picture
    // Maps the stored, bottom-up position to a top-row-first index. Pixels past the width or
    // height are dropped while x still advances, so a long run cannot write outside the vector.
    auto put = [&](unsigned index) {
        if (x < width && row < height)
            indices[std::size_t((height - 1 - row) * width + x)] = std::uint8_t(index);
        ++x;
    };
    std::size_t at = 0;
    while (at + 2 <= size) {
        // A nonzero first byte is a run of count pixels of one value. A zero first byte is an
        // escape whose meaning is the second byte.
        const unsigned count = data[at];
        const unsigned value = data[at + 1];
        at += 2;
        if (count > 0) {
            for (unsigned i = 0; i < count; ++i)
                put(bitCount == 8 ? value : (i % 2 == 0 ? value >> 4 : value & 0xFu));
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            ++row;
            break;
        case 1: // end of picture
            return true;
        case 2: // delta
            // A delta needs two more bytes, the steps right and up; without them the data is cut
            // short.
            if (at + 2 > size)
                return false;
            x += data[at];
            row += data[at + 1];
            at += 2;
            break;
        default: { // absolute run of `value` pixels, padded to a 16-bit word
            // Absolute runs fill a whole number of 16-bit words. RLE8 value 3 takes 3 bytes,
            // padded to 4; RLE4 value 5 takes 3 bytes (two pixels per byte), also padded to 4.
            const std::size_t bytes = bitCount == 8 ? value : (value + 1) / 2;
            const std::size_t padded = bytes + (bytes % 2);
            if (at + padded > size)
                return false;
            for (unsigned i = 0; i < value; ++i) {
                const std::uint8_t byte = data[at + (bitCount == 8 ? i : i / 2)];
                put(bitCount == 8 ? byte : (i % 2 == 0 ? byte >> 4 : byte & 0xFu));
            }
            at += padded;
            break;
        }
        }
    }
    // Reached when the data runs out without an end-of-picture mark, including when a single
    // trailing byte is left.
    return false;
}

// A result with an empty picture and the given reason.
DecodeResult Failed(DecodeFailure failure)
{
    DecodeResult result;
    result.failure = failure;
    return result;
}

} // namespace

// Each format is told apart by its leading signature bytes. Shorter input than a signature never
// matches it.
PictureFormat DetectPictureFormat(const text::ByteSet& bytes)
{
    if (StartsWith(bytes, { 0xFF, 0xD8, 0xFF }))
        return PictureFormat::Jpeg;
    if (StartsWith(bytes, { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A }))
        return PictureFormat::Png;
    if (StartsWith(bytes, { 'G', 'I', 'F', '8', '7', 'a' }) || StartsWith(bytes, { 'G', 'I', 'F', '8', '9', 'a' }))
        return PictureFormat::Gif;
    if (StartsWith(bytes, { 'B', 'M' }))
        return PictureFormat::Bmp;
    return PictureFormat::Unknown;
}

DecodeResult DecodePicture(const text::ByteSet& bytes, int atLeastWidth, int atLeastHeight)
{
    if (bytes.empty())
        return Failed(DecodeFailure::Empty);
    // Only the JPEG decoder takes the size hint; the other formats always decode at full size.
    switch (DetectPictureFormat(bytes)) {
    case PictureFormat::Jpeg:
        return DecodeJpeg(bytes, atLeastWidth, atLeastHeight);
    case PictureFormat::Png:
        return DecodePng(bytes);
    case PictureFormat::Gif:
        return DecodeGif(bytes);
    case PictureFormat::Bmp:
        return DecodeBmp(bytes);
    case PictureFormat::Unknown:
        break;
    }
    return Failed(DecodeFailure::UnknownFormat);
}

DecodeResult DecodeBmp(const text::ByteSet& bytes)
{
    if (bytes.empty())
        return Failed(DecodeFailure::Empty);
    // DecodeBmp can be called directly, so it repeats the signature test itself.
    if (DetectPictureFormat(bytes) != PictureFormat::Bmp)
        return Failed(DecodeFailure::UnknownFormat);
    const std::size_t size = bytes.size();
    const std::uint8_t* data = bytes.data();
    // 18 bytes are needed to read the pixel offset at 10 and the header size at 14.
    if (size < FileHeaderSize + 4)
        return Failed(DecodeFailure::Damaged);
    const std::uint32_t pixelOffset = ReadU32(data + 10);
    const std::uint32_t headerSize = ReadU32(data + 14);
    const bool core = headerSize == CoreHeaderSize;
    // Header sizes between 12 and 40, or over 124, are refused. The whole header must lie inside
    // the file before any of its fields is read.
    if ((!core && (headerSize < InfoHeaderSize || headerSize > LargestHeaderSize))
        || size < FileHeaderSize + headerSize)
        return Failed(DecodeFailure::Damaged);

    const std::uint8_t* header = data + FileHeaderSize;
    std::int64_t width = 0;
    std::int64_t height = 0;
    int planes = 0;
    int bitCount = 0;
    std::uint32_t compression = CompressionRgb;
    std::uint32_t coloursUsed = 0;
    if (core) {
        // Core header sides are unsigned 16-bit values, so a core bitmap is never top-down.
        width = ReadU16(header + 4);
        height = ReadU16(header + 6);
        planes = ReadU16(header + 8);
        bitCount = ReadU16(header + 10);
    } else {
        // Sign-extends so a negative height, which marks top-down rows, survives: 0xFFFFFF9C gives
        // -100, then topDown with height 100. A negative width stays negative and fails the size
        // test as Damaged.
        width = std::int32_t(ReadU32(header + 4));
        height = std::int32_t(ReadU32(header + 8));
        planes = ReadU16(header + 12);
        bitCount = ReadU16(header + 14);
        compression = ReadU32(header + 16);
        coloursUsed = ReadU32(header + 32);
    }
    const bool topDown = height < 0;
    if (topDown)
        height = -height;
    if (planes != 1)
        return Failed(DecodeFailure::Damaged);
    // TooLarge only when both sides are positive; a zero or negative side counts as Damaged.
    // Either way the picture is refused before any palette or pixel memory is used.
    if (!IsAcceptedPictureSize(width, height))
        return Failed(width >= 1 && height >= 1 ? DecodeFailure::TooLarge : DecodeFailure::Damaged);

    const bool paletted = bitCount == 1 || bitCount == 4 || bitCount == 8;
    const bool direct = bitCount == 16 || bitCount == 24 || bitCount == 32;
    if (!paletted && !direct)
        return Failed(DecodeFailure::Damaged);
    // A run-length compression counts only with its own bit count. RLE8 on a 4-bit bitmap falls
    // through to the refusal below.
    const bool runLength
        = (compression == CompressionRle8 && bitCount == 8) || (compression == CompressionRle4 && bitCount == 4);
    // Run-length files are bottom-up by definition; embedded JPEG and PNG are not decoded.
    if ((runLength && topDown)
        || (compression != CompressionRgb && !runLength
            && !(compression == CompressionBitFields && (bitCount == 16 || bitCount == 32))))
        return Failed(DecodeFailure::Damaged);

    std::array<Colour, 256> palette {};
    std::uint32_t paletteSize = 0;
    if (paletted) {
        // A coloursUsed of 0 means the full 2^bitCount entries, and more than that is refused.
        // Fewer leaves the other entries zero. An 8-bit info header with 0 has 256 × 4 = 1024
        // palette bytes after the header.
        const std::uint32_t maxColours = 1u << bitCount;
        paletteSize = coloursUsed == 0 ? maxColours : coloursUsed;
        if (paletteSize > maxColours)
            return Failed(DecodeFailure::Damaged);
        // Core entries are 3 bytes and info entries 4, with the fourth byte ignored; both store
        // blue, green, red.
        const std::size_t entrySize = core ? 3 : 4;
        const std::size_t paletteStart = FileHeaderSize + headerSize;
        if (size < paletteStart + entrySize * paletteSize)
            return Failed(DecodeFailure::Damaged);
        for (std::uint32_t i = 0; i < paletteSize; ++i) {
            const std::uint8_t* entry = data + paletteStart + entrySize * i;
            palette[i] = RgbColour(entry[2], entry[1], entry[0]);
        }
    }

    // Defaults when there are no bit fields: 5-5-5 for 16-bit, and 8 bits per channel for 32-bit
    // with the top byte ignored. 24-bit pixels do not use these masks.
    ChannelMask red(bitCount == 16 ? 0x7C00u : 0xFF0000u);
    ChannelMask green(bitCount == 16 ? 0x03E0u : 0x00FF00u);
    ChannelMask blue(bitCount == 16 ? 0x001Fu : 0x0000FFu);
    if (compression == CompressionBitFields) {
        // The masks follow a 40-byte header and are the first fields of a larger one: either
        // way they start at the same file offset.
        const std::size_t masksAt = FileHeaderSize + InfoHeaderSize;
        if (size < masksAt + 12)
            return Failed(DecodeFailure::Damaged);
        red = ChannelMask(ReadU32(data + masksAt));
        green = ChannelMask(ReadU32(data + masksAt + 4));
        blue = ChannelMask(ReadU32(data + masksAt + 8));
    }

    if (runLength) {
        // The pixel data must start after the headers and inside the file. It runs to the end of
        // the file, since ExpandRunLength stops at its own end mark.
        if (pixelOffset < FileHeaderSize + headerSize || pixelOffset >= size)
            return Failed(DecodeFailure::Damaged);
        std::vector<std::uint8_t> indices;
        if (!ExpandRunLength(data + pixelOffset, size - pixelOffset, int(width), int(height), bitCount, indices))
            return Failed(DecodeFailure::Damaged);
        DecodeResult result;
        result.picture.width = int(width);
        result.picture.height = int(height);
        result.picture.bitsPerPixel = 32;
        result.picture.colours.resize(indices.size());
        for (std::size_t i = 0; i < indices.size(); ++i)
            result.picture.colours[i] = indices[i] < paletteSize ? palette[indices[i]] : 0;
        return result;
    }

    // Each row is padded to a multiple of 4 bytes. Width 3 at 24 bits gives (72 + 31) / 32 × 4 =
    // 12 bytes (9 of pixels, 3 of padding); width 10 at 1 bit gives 4.
    const std::int64_t rowBytes = ((width * bitCount + 31) / 32) * 4;
    // Uses 64-bit arithmetic. Every row must lie inside the file, so the loop below never reads
    // past size.
    if (pixelOffset < FileHeaderSize + headerSize || std::int64_t(pixelOffset) + rowBytes * height > std::int64_t(size))
        return Failed(DecodeFailure::Damaged);

    DecodeResult result;
    Surface& picture = result.picture;
    picture.width = int(width);
    picture.height = int(height);
    picture.bitsPerPixel = 32;
    picture.colours.resize(std::size_t(width * height));
    for (std::int64_t y = 0; y < height; ++y) {
        // Bottom-up files store the bottom row first, while the output is always top row first.
        const std::int64_t storedRow = topDown ? y : height - 1 - y;
        const std::uint8_t* row = data + pixelOffset + storedRow * rowBytes;
        Colour* out = picture.colours.data() + y * width;
        for (std::int64_t x = 0; x < width; ++x) {
            unsigned index = 0;
            switch (bitCount) {
            case 1:
                // The leftmost pixel is in the most significant bit.
                index = (row[x / 8] >> (7 - x % 8)) & 0x1u;
                break;
            case 4:
                index = (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xFu;
                break;
            case 8:
                index = row[x];
                break;
            case 16: {
                // 16-bit pixels are little-endian, and each channel is scaled to 0..255 through
                // its mask.
                const std::uint32_t pixel = ReadU16(row + 2 * x);
                out[x] = RgbColour(red.Extract(pixel), green.Extract(pixel), blue.Extract(pixel));
                continue;
            }
            case 24:
                out[x] = RgbColour(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
                continue;
            // Only 32 reaches here, since bitCount was limited to six values above.
            default: {
                const std::uint32_t pixel = ReadU32(row + 4 * x);
                out[x] = RgbColour(red.Extract(pixel), green.Extract(pixel), blue.Extract(pixel));
                continue;
            }
            }
            // An index past a short palette reads as black rather than outside the palette.
            out[x] = index < paletteSize ? palette[index] : 0;
        }
    }
    return result;
}

RgbaResult DecodePngRgbaFile(const std::filesystem::path& path)
{
    RgbaResult result;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        result.failure = DecodeFailure::Damaged;
        return result;
    }
    // The size comes from seeking to the end; tellg gives -1 on failure, which is the size < 0
    // case.
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    file.seekg(0, std::ios::beg);
    if (size < 0 || size > MaxEncodedPictureBytes) {
        result.failure = size < 0 ? DecodeFailure::Damaged : DecodeFailure::TooLarge;
        return result;
    }
    text::ByteSet bytes;
    bytes.resize(std::size_t(size));
    // An empty file skips the read and is passed on as empty bytes.
    if (size > 0 && !file.read(reinterpret_cast<char*>(bytes.data()), size)) {
        result.failure = DecodeFailure::Damaged;
        return result;
    }
    return DecodePngRgba(bytes);
}

} // namespace image
