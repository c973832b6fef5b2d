// SPDX-License-Identifier: MIT
#include "image/decoder_support.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace image {
namespace {

constexpr int NoTransparentColour = -1;

/// The four passes of an interlaced GIF: first row and row step of each.
constexpr int InterlaceStart[4] = { 0, 4, 2, 1 };
constexpr int InterlaceStep[4] = { 8, 8, 4, 2 };

/// Where the memory reader is in the input.
struct GifInput {
    const text::ByteSet* bytes = nullptr;
    std::size_t offset = 0;
};

int GifRead(GifFileType* gif, GifByteType* out, int length)
{
    auto* input = static_cast<GifInput*>(gif->UserData);
    if (length <= 0)
        return 0;
    const std::size_t count = std::min(std::size_t(length), input->bytes->size() - input->offset);
    std::memcpy(out, input->bytes->data() + input->offset, count);
    input->offset += count;
    return int(count);
}

/// Move-only owner of a giflib decoder.
class GifHandle {
public:
    explicit GifHandle(GifInput& input)
    {
        int error = 0;
        gif = DGifOpen(&input, GifRead, &error);
    }
    GifHandle(const GifHandle&) = delete;
    GifHandle& operator=(const GifHandle&) = delete;
    ~GifHandle()
    {
        if (gif) {
            int error = 0;
            DGifCloseFile(gif, &error);
        }
    }

    GifFileType* gif = nullptr;
};

DecodeResult Failed(DecodeFailure failure)
{
    DecodeResult result;
    result.failure = failure;
    return result;
}

/// Reads one extension record; updates the transparent index from a graphic control block.
bool ReadExtension(GifFileType* gif, int& transparentIndex)
{
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK)
        return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock control {};
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
            transparentIndex = control.TransparentColor;
    }
    while (block) {
        if (DGifGetExtensionNext(gif, &block) != GIF_OK)
            return false;
    }
    return true;
}

/// Decodes the frame just described into the canvas: transparent pixels and the parts of the
/// canvas the frame does not cover stay white.
bool ReadFrame(GifFileType* gif, int transparentIndex, Surface& canvas)
{
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* colourMap = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colourMap || !colourMap->Colors)
        return false;
    std::vector<GifPixelType> line(std::size_t(frame.Width));
    auto storeLine = [&](int row) {
        const std::int64_t y = std::int64_t(frame.Top) + row;
        if (y < 0 || y >= canvas.height)
            return;
        for (int column = 0; column < frame.Width; ++column) {
            const std::int64_t x = std::int64_t(frame.Left) + column;
            const int index = line[std::size_t(column)];
            if (x < 0 || x >= canvas.width || index == transparentIndex)
                continue;
            // An index past the colour map reads as black rather than outside the map.
            Colour colour = 0;
            if (index < colourMap->ColorCount) {
                const GifColorType& entry = colourMap->Colors[index];
                colour = RgbColour(entry.Red, entry.Green, entry.Blue);
            }
            canvas.colours[std::size_t(y * canvas.width + x)] = colour;
        }
    };
    if (frame.Interlace) {
        for (int pass = 0; pass < 4; ++pass) {
            for (int row = InterlaceStart[pass]; row < frame.Height; row += InterlaceStep[pass]) {
                if (DGifGetLine(gif, line.data(), frame.Width) != GIF_OK)
                    return false;
                storeLine(row);
            }
        }
    } else {
        for (int row = 0; row < frame.Height; ++row) {
            if (DGifGetLine(gif, line.data(), frame.Width) != GIF_OK)
                return false;
            storeLine(row);
        }
    }
    return true;
}

} // namespace

DecodeResult DecodeGif(const text::ByteSet& bytes)
{
    if (bytes.empty())
        return Failed(DecodeFailure::Empty);
    if (DetectPictureFormat(bytes) != PictureFormat::Gif)
        return Failed(DecodeFailure::UnknownFormat);
    GifInput input { &bytes, 0 };
    GifHandle handle(input);
    GifFileType* gif = handle.gif;
    if (!gif)
        return Failed(DecodeFailure::Damaged);

    int transparentIndex = NoTransparentColour;
    // Every record read consumes input, so this ends at the data's end at the latest.
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) != GIF_OK)
            return Failed(DecodeFailure::Damaged);
        if (type == EXTENSION_RECORD_TYPE) {
            if (!ReadExtension(gif, transparentIndex))
                return Failed(DecodeFailure::Damaged);
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            return Failed(DecodeFailure::Damaged);
        if (DGifGetImageDesc(gif) != GIF_OK)
            return Failed(DecodeFailure::Damaged);
        const GifImageDesc& frame = gif->Image;
        if (!IsAcceptedPictureSize(frame.Width, frame.Height))
            return Failed(frame.Width >= 1 && frame.Height >= 1 ? DecodeFailure::TooLarge : DecodeFailure::Damaged);
        // The first frame is shown on the logical screen; a file without a screen size shows
        // the frame on its own.
        std::int64_t canvasWidth = gif->SWidth;
        std::int64_t canvasHeight = gif->SHeight;
        if (canvasWidth < 1 || canvasHeight < 1) {
            canvasWidth = std::int64_t(frame.Left) + frame.Width;
            canvasHeight = std::int64_t(frame.Top) + frame.Height;
        }
        if (!IsAcceptedPictureSize(canvasWidth, canvasHeight))
            return Failed(DecodeFailure::TooLarge);
        DecodeResult result;
        result.picture.width = int(canvasWidth);
        result.picture.height = int(canvasHeight);
        result.picture.bitsPerPixel = 32;
        result.picture.colours.assign(std::size_t(canvasWidth * canvasHeight), RgbColour(255, 255, 255));
        if (!ReadFrame(gif, transparentIndex, result.picture))
            return Failed(DecodeFailure::Damaged);
        return result;
    }
}

} // namespace image
