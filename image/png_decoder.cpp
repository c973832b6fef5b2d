#include "image/decoder_support.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace image {
namespace {

constexpr std::size_t PngSignatureSize = 8;
constexpr int RgbaBytesPerPixel = 4;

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
    std::vector<png_bytep> rows;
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

/// Decodes into picture; the only function that calls setjmp. Its locals are set before the
/// jump point or never read after a jump.
bool ReadPng(PngReader& reader, RgbaPicture& picture)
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
    // libpng refuses larger headers itself as well, before its own allocations.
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
    png_set_interlace_handling(reader.png);
    png_read_update_info(reader.png, reader.info);
    if (png_get_rowbytes(reader.png, reader.info) != std::size_t(width) * RgbaBytesPerPixel)
        return false;

    picture.width = int(width);
    picture.height = int(height);
    picture.rgba.resize(std::size_t(width) * height * RgbaBytesPerPixel);
    reader.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        reader.rows[y] = picture.rgba.data() + std::size_t(y) * width * RgbaBytesPerPixel;
    png_read_image(reader.png, reader.rows.data());
    png_read_end(reader.png, nullptr);
    return true;
}

} // namespace

RgbaResult DecodePngRgba(const text::ByteSet& bytes)
{
    RgbaResult result;
    if (bytes.empty()) {
        result.failure = DecodeFailure::Empty;
        return result;
    }
    if (DetectPictureFormat(bytes) != PictureFormat::Png || bytes.size() < PngSignatureSize) {
        result.failure = DecodeFailure::UnknownFormat;
        return result;
    }
    PngReader reader(bytes);
    if (!ReadPng(reader, result.picture)) {
        result.picture = RgbaPicture();
        result.failure = reader.failure;
    }
    return result;
}

DecodeResult DecodePng(const text::ByteSet& bytes)
{
    const RgbaResult rgba = DecodePngRgba(bytes);
    DecodeResult result;
    result.failure = rgba.failure;
    if (rgba.Ok())
        result.picture = RgbaOverWhite(rgba.picture);
    return result;
}

Surface RgbaOverWhite(const RgbaPicture& picture)
{
    Surface surface;
    surface.width = picture.width;
    surface.height = picture.height;
    surface.bitsPerPixel = 32;
    const std::size_t count = std::size_t(picture.width) * std::size_t(picture.height);
    surface.colours.resize(count);
    const std::uint8_t* pixel = picture.rgba.data();
    for (std::size_t i = 0; i < count; ++i, pixel += RgbaBytesPerPixel) {
        const std::uint8_t alpha = pixel[3];
        surface.colours[i]
            = RgbColour(OverWhite(pixel[0], alpha), OverWhite(pixel[1], alpha), OverWhite(pixel[2], alpha));
    }
    return surface;
}

} // namespace image
