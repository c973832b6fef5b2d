#include "image/decoder_support.h"

#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>

#include <csetjmp>
#include <vector>

namespace image {
namespace {

constexpr int RgbComponents = 3;
constexpr int CmykComponents = 4;
/// A progressive JPEG normally has about ten scans. Thousands of tiny scans are a known way to
/// keep the decoder busy for minutes on a small file, so more than this counts as damaged.
constexpr int MaxJpegScans = 256;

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

/// Messages are counted by libjpeg (num_warnings) and judged afterwards; nothing is printed.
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
bool ReadJpeg(JpegReader& reader, const text::ByteSet& bytes, Surface& picture)
{
    reader.info.err = jpeg_std_error(&reader.error.base);
    reader.error.base.error_exit = JpegErrorExit;
    reader.error.base.output_message = JpegOutputMessage;
    if (setjmp(reader.error.jump))
        return false;

    jpeg_create_decompress(&reader.info);
    reader.created = true;
    reader.progress.progress_monitor = JpegProgress;
    reader.info.progress = &reader.progress;
    jpeg_mem_src(&reader.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&reader.info, TRUE) != JPEG_HEADER_OK)
        return false;
    if (!IsAcceptedPictureSize(reader.info.image_width, reader.info.image_height)) {
        reader.failure = DecodeFailure::TooLarge;
        return false;
    }
    const bool cmyk = reader.info.jpeg_color_space == JCS_CMYK || reader.info.jpeg_color_space == JCS_YCCK;
    reader.info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&reader.info);
    const int components = cmyk ? CmykComponents : RgbComponents;
    if (reader.info.output_components != components)
        return false;

    const JDIMENSION width = reader.info.output_width;
    const JDIMENSION height = reader.info.output_height;
    picture.width = int(width);
    picture.height = int(height);
    picture.bitsPerPixel = 32;
    picture.colours.resize(std::size_t(width) * height);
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
    // libjpeg goes on past corrupt or missing data with a warning and grey pixels; such a
    // picture counts as damaged rather than shown half-made.
    return reader.error.base.num_warnings == 0;
}

} // namespace

DecodeResult DecodeJpeg(const text::ByteSet& bytes)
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
    if (!ReadJpeg(reader, bytes, result.picture)) {
        result.picture = Surface();
        result.failure = reader.failure;
    }
    return result;
}

} // namespace image
