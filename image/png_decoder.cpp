// SPDX-License-Identifier: MIT
#include "image/decoder_support.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <functional>
#include <vector>

namespace image {
namespace {

constexpr std::size_t PngSignatureSize = 8;
constexpr int RgbaBytesPerPixel = 4;

/// The colour of 4 RGBA bytes with the alpha laid over white.
Colour RgbaColourOverWhite(const std::uint8_t* pixel)
{
    const std::uint8_t alpha = pixel[3];
    return RgbColour(OverWhite(pixel[0], alpha), OverWhite(pixel[1], alpha), OverWhite(pixel[2], alpha));
}

/// Where the decoded RGBA rows go: given the picture's width and height, a buffer of
/// width x height x 4 bytes, rows top first.
using RgbaDestination = std::function<std::uint8_t*(png_uint_32 width, png_uint_32 height)>;

/// Move-only owner of libpng's read and info structures, with the input it reads from.
/// Everything the decoding changes lives here, outside the function that calls setjmp, so that
/// nothing it needs is left indeterminate by libpng's longjmp.
class PngReader {
public:
    explicit PngReader(const text::ByteSet& bytes)
        : input(bytes)
    {
    }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
    ~PngReader()
    {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }

    const text::ByteSet& input;
    std::size_t offset = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::uint8_t* pixels = nullptr;
    int passes = 1;
    DecodeFailure failure = DecodeFailure::Damaged;
};

/// libpng must not return from its error handler: jump back to the decoding function.
[[noreturn]] void PngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

/// Warnings (bad ancillary chunks and the like) are not worth a word; the picture decodes.
void PngWarning(png_structp, png_const_charp) { }

void PngRead(png_structp png, png_bytep out, png_size_t length)
{
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    if (length > reader->input.size() - reader->offset)
        png_error(png, "truncated");
    std::memcpy(out, reader->input.data() + reader->offset, length);
    reader->offset += length;
}

/// Decodes into the buffer that destination gives; the only function that calls setjmp. Rows
/// are read one at a time straight into that buffer: no second copy of the picture and no
/// table of row addresses, which for a picture of a million one-pixel rows would be larger
/// than its pixels.
bool ReadPng(PngReader& reader, const RgbaDestination& destination)
{
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!reader.png)
        return false;
    reader.info = png_create_info_struct(reader.png);
    if (!reader.info)
        return false;
    if (setjmp(png_jmpbuf(reader.png)))
        return false;

    png_set_read_fn(reader.png, &reader, PngRead);
    // libpng refuses absurd headers itself as well, before its own allocations; ours follows.
    png_set_user_limits(reader.png, png_uint_32(MaxPicturePixels), png_uint_32(MaxPicturePixels));
    png_read_info(reader.png, reader.info);
    const png_uint_32 width = png_get_image_width(reader.png, reader.info);
    const png_uint_32 height = png_get_image_height(reader.png, reader.info);
    if (!IsAcceptedPictureSize(width, height)) {
        reader.failure = DecodeFailure::TooLarge;
        return false;
    }

    png_set_expand(reader.png);
    png_set_strip_16(reader.png);
    png_set_gray_to_rgb(reader.png);
    png_set_add_alpha(reader.png, 0xFF, PNG_FILLER_AFTER);
    // Each pass of an interlaced picture fills in more pixels of rows already in the buffer.
    reader.passes = png_set_interlace_handling(reader.png);
    png_read_update_info(reader.png, reader.info);
    const std::size_t rowBytes = std::size_t(width) * RgbaBytesPerPixel;
    if (png_get_rowbytes(reader.png, reader.info) != rowBytes)
        return false;

    reader.pixels = destination(width, height);
    for (int pass = 0; pass < reader.passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(reader.png, reader.pixels + std::size_t(y) * rowBytes, nullptr);
    png_read_end(reader.png, nullptr);
    return true;
}

/// The failure for bytes that are no PNG at all, or None.
DecodeFailure NotPng(const text::ByteSet& bytes)
{
    if (bytes.empty())
        return DecodeFailure::Empty;
    if (DetectPictureFormat(bytes) != PictureFormat::Png || bytes.size() < PngSignatureSize)
        return DecodeFailure::UnknownFormat;
    return DecodeFailure::None;
}

} // namespace

RgbaResult DecodePngRgba(const text::ByteSet& bytes)
{
    RgbaResult result;
    result.failure = NotPng(bytes);
    if (!result.Ok())
        return result;
    PngReader reader(bytes);
    RgbaPicture& picture = result.picture;
    const bool read = ReadPng(reader, [&picture](png_uint_32 width, png_uint_32 height) {
        picture.width = int(width);
        picture.height = int(height);
        picture.rgba.resize(std::size_t(width) * height * RgbaBytesPerPixel);
        return picture.rgba.data();
    });
    if (!read) {
        result.picture = RgbaPicture();
        result.failure = reader.failure;
    }
    return result;
}

DecodeResult DecodePng(const text::ByteSet& bytes)
{
    DecodeResult result;
    result.failure = NotPng(bytes);
    if (!result.Ok())
        return result;
    PngReader reader(bytes);
    Surface& picture = result.picture;
    // The colour values are 4 bytes each: libpng writes the RGBA bytes of each pixel into the
    // colour value it becomes, which is then laid over white where it lies.
    const bool read = ReadPng(reader, [&picture](png_uint_32 width, png_uint_32 height) {
        picture.width = int(width);
        picture.height = int(height);
        picture.bitsPerPixel = 32;
        picture.colours.resize(std::size_t(width) * height);
        return reinterpret_cast<std::uint8_t*>(picture.colours.data());
    });
    if (!read) {
        result.picture = Surface();
        result.failure = reader.failure;
        return result;
    }
    static_assert(sizeof(Colour) == RgbaBytesPerPixel);
    for (Colour& colour : picture.colours) {
        std::uint8_t pixel[RgbaBytesPerPixel];
        std::memcpy(pixel, &colour, RgbaBytesPerPixel);
        colour = RgbaColourOverWhite(pixel);
    }
    return result;
}

} // namespace image
