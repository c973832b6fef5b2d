// SPDX-License-Identifier: MIT
#include "image/decoder_support.h"

#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <jerror.h>
#include <jpeglib.h>

#include <bit>
#include <csetjmp>
#include <vector>

namespace image {
namespace {

constexpr int RgbComponents = 3;
constexpr int CmykComponents = 4;
constexpr unsigned MaxScaleDenominator = 8;

/// The memory libjpeg may take for one picture besides the decoded colours we keep. The one big
/// piece is the whole-picture coefficient buffer of a progressive JPEG: 3 bytes a pixel with the
/// usual halved colour channels, 45.8 MiB at MaxPicturePixels. Together with the 61 MiB of
/// colour values a decode stays within 128 MiB. libjpeg-turbo has no backing store, so a
/// picture that needs more (full-resolution colour channels at the largest sizes) fails cleanly
/// before the buffer is allocated.
constexpr long MaxJpegLibraryBytes = 48L * 1024 * 1024;

/// libjpeg's error manager with the place to jump back to.
struct JpegErrorManager {
    jpeg_error_mgr base {};
    std::jmp_buf jump {};
};

/// Move-only owner of a libjpeg decompressor and all that the decoding changes, kept outside
/// the function that calls setjmp so that nothing it needs is indeterminate after a jump.
class JpegReader {
public:
    JpegReader() = default;
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;
    ~JpegReader()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }

    jpeg_decompress_struct info {};
    JpegErrorManager error;
    jpeg_progress_mgr progress {};
    bool created = false;
    std::vector<JSAMPLE> row;
    DecodeFailure failure = DecodeFailure::Damaged;
};

/// libjpeg must not return from error_exit: jump back to the decoding function.
[[noreturn]] void JpegErrorExit(j_common_ptr info)
{
    auto* error = reinterpret_cast<JpegErrorManager*>(info->err);
    std::longjmp(error->jump, 1);
}

/// Stops a picture whose scans go past MaxJpegScans, through the error exit.
void JpegProgress(j_common_ptr info)
{
    if (info->is_decompressor) {
        auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
        if (decompress->input_scan_number > MaxJpegScans)
            JpegErrorExit(info);
    }
}

/// Warnings that leave every pixel as the file means it: stray bytes between segments
/// (padding some writers leave before a marker) and metadata we do not use. Every other
/// warning says the picture data is corrupt, truncated or inconsistent; libjpeg would go on
/// with grey or made-up blocks and keep spending time on a broken file.
bool IsHarmlessWarning(int code)
{
    return code == JWRN_EXTRANEOUS_DATA || code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM
        || code == JWRN_BOGUS_ICC;
}

/// Stops the decoding at the first warning of damage; traces and harmless warnings pass
/// silently. A missing end of file counts as damage: libjpeg cannot tell a file that only
/// lacks its end marker from one cut after a whole scan of a progressive picture.
void JpegEmitMessage(j_common_ptr info, int level)
{
    if (level < 0 && !IsHarmlessWarning(info->err->msg_code))
        JpegErrorExit(info);
}

/// Nothing is printed.
void JpegOutputMessage(j_common_ptr) { }

/// The colour of one CMYK sample. Adobe's files store the inks inverted, which is how nearly
/// every CMYK JPEG is written.
Colour CmykColour(const JSAMPLE* sample, bool inverted)
{
    unsigned c = sample[0], m = sample[1], y = sample[2], k = sample[3];
    if (!inverted) {
        c = 255 - c;
        m = 255 - m;
        y = 255 - y;
        k = 255 - k;
    }
    return RgbColour(std::uint8_t(c * k / 255), std::uint8_t(m * k / 255), std::uint8_t(y * k / 255));
}

/// Decodes into picture; the only function that calls setjmp.
bool ReadJpeg(JpegReader& reader, const text::ByteSet& bytes, Surface& picture, int atLeastWidth, int atLeastHeight)
{
    reader.info.err = jpeg_std_error(&reader.error.base);
    reader.error.base.error_exit = JpegErrorExit;
    reader.error.base.emit_message = JpegEmitMessage;
    reader.error.base.output_message = JpegOutputMessage;
    if (setjmp(reader.error.jump))
        return false;

    jpeg_create_decompress(&reader.info);
    reader.created = true;
    reader.info.mem->max_memory_to_use = MaxJpegLibraryBytes;
    reader.progress.progress_monitor = JpegProgress;
    reader.info.progress = &reader.progress;
    jpeg_mem_src(&reader.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&reader.info, TRUE) != JPEG_HEADER_OK)
        return false;
    if (!IsAcceptedPictureSize(reader.info.image_width, reader.info.image_height)) {
        reader.failure = DecodeFailure::TooLarge;
        return false;
    }
    // The largest of the decoder's own reductions that keeps the picture at least as large as
    // asked; each output pixel is then the average of the block it stands for.
    for (unsigned denominator = MaxScaleDenominator; denominator > 1; denominator /= 2) {
        const auto scaled = [denominator](JDIMENSION side) { return (side + denominator - 1) / denominator; };
        if (atLeastWidth > 0 && atLeastHeight > 0 && scaled(reader.info.image_width) >= JDIMENSION(atLeastWidth)
            && scaled(reader.info.image_height) >= JDIMENSION(atLeastHeight)) {
            reader.info.scale_num = 1;
            reader.info.scale_denom = denominator;
            break;
        }
    }
    const bool cmyk = reader.info.jpeg_color_space == JCS_CMYK || reader.info.jpeg_color_space == JCS_YCCK;
#ifdef JCS_EXTENSIONS
    // Four bytes a pixel in the order a Colour keeps them in memory: the library writes each
    // row straight into the picture, with no second pass over a row buffer that its own
    // stores have just pushed out of the cache (that pass took most of the decode's time).
    constexpr bool littleEndian = std::endian::native == std::endian::little;
    const bool direct = !cmyk && littleEndian;
    reader.info.out_color_space = cmyk ? JCS_CMYK : (direct ? JCS_EXT_RGBX : JCS_RGB);
#else
    const bool direct = false;
    reader.info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
#endif
    jpeg_start_decompress(&reader.info);
    const int components = direct ? 4 : (cmyk ? CmykComponents : RgbComponents);
    if (reader.info.output_components != components)
        return false;

    const JDIMENSION width = reader.info.output_width;
    const JDIMENSION height = reader.info.output_height;
    picture.width = int(width);
    picture.height = int(height);
    picture.bitsPerPixel = 32;
    picture.colours.resize(std::size_t(width) * height);
    if (direct) {
        while (reader.info.output_scanline < height) {
            Colour* out = picture.colours.data() + std::size_t(reader.info.output_scanline) * width;
            JSAMPROW rows[1] = { reinterpret_cast<JSAMPLE*>(out) };
            if (jpeg_read_scanlines(&reader.info, rows, 1) != 1)
                return false;
            // The library fills the fourth byte; a Colour keeps it zero (all ones is no colour).
            for (JDIMENSION x = 0; x < width; ++x)
                out[x] &= 0x00FFFFFFu;
        }
        jpeg_finish_decompress(&reader.info);
        return true;
    }
    reader.row.resize(std::size_t(width) * components);
    while (reader.info.output_scanline < height) {
        const JDIMENSION y = reader.info.output_scanline;
        JSAMPROW rows[1] = { reader.row.data() };
        // The memory source never suspends; no line read means the data is unusable.
        if (jpeg_read_scanlines(&reader.info, rows, 1) != 1)
            return false;
        Colour* out = picture.colours.data() + std::size_t(y) * width;
        const JSAMPLE* sample = reader.row.data();
        for (JDIMENSION x = 0; x < width; ++x, sample += components)
            out[x]
                = cmyk ? CmykColour(sample, reader.info.saw_Adobe_marker) : RgbColour(sample[0], sample[1], sample[2]);
    }
    jpeg_finish_decompress(&reader.info);
    return true;
}

} // namespace

DecodeResult DecodeJpeg(const text::ByteSet& bytes, int atLeastWidth, int atLeastHeight)
{
    DecodeResult result;
    if (bytes.empty()) {
        result.failure = DecodeFailure::Empty;
        return result;
    }
    if (DetectPictureFormat(bytes) != PictureFormat::Jpeg) {
        result.failure = DecodeFailure::UnknownFormat;
        return result;
    }
    JpegReader reader;
    if (!ReadJpeg(reader, bytes, result.picture, atLeastWidth, atLeastHeight)) {
        result.picture = Surface();
        result.failure = reader.failure;
    }
    return result;
}

} // namespace image
