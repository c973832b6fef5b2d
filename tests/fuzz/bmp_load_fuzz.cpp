// SPDX-License-Identifier: MIT
// BitmapImage's two loads of BMP file bytes (the whole-file load and the load that reads the
// size from fixed offsets), over files with any headers, palettes and run-length data.

#include "image/bitmap_image.h"
#include "image/picture_limits.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstddef>
#include <cstdint>

namespace fuzz {
namespace {

/// The byte image starts with a BITMAPINFOHEADER, then the palette, then the rows.
constexpr std::int64_t InfoHeaderBytes = 40;

/// The largest picture whose BMP file is loaded a second time.
constexpr std::int64_t ReloadPixelLimit = 1'000'000;

/// A loaded picture is whole: a size within the limit, its pixels readable at the corners,
/// and (when not huge) its own BMP file bytes load again to the same size.
void CheckLoaded(const image::BitmapImage& loaded)
{
    const int width = loaded.Width();
    const int height = loaded.Height();
    Require(width >= 1 && height >= 1 && image::IsAcceptedPictureSize(width, height),
        "a loaded picture has an accepted size");
    Require(InfoHeaderBytes + loaded.PaletteByteSize() + loaded.PixelDataSize()
            <= static_cast<std::int64_t>(loaded.Dib().size()),
        "the palette and pixel rows fit the byte image");
    (void)loaded.ReadPixel(0, 0);
    (void)loaded.ReadPixel(width - 1, height - 1);
    // The reload checks headers, which do not depend on the size; a run-length file of a few
    // bytes may claim tens of millions of pixels, within the limit but slow to go round twice.
    if (static_cast<std::int64_t>(width) * height > ReloadPixelLimit)
        return;

    image::BitmapImage again;
    Require(again.LoadFromBytes(loaded.BmpFileBytes()), "a loaded picture's BMP file loads again");
    Require(again.Width() == width && again.Height() == height, "a reload keeps the size");
}

} // namespace
} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace fuzz;
    const text::ByteSet bytes(data, size);

    image::BitmapImage whole;
    if (whole.LoadFromBytes(bytes)) {
        Require(whole.BitCount() == 32, "a whole-file load gives 32 bits per pixel");
        CheckLoaded(whole);
    } else {
        Require(whole.Dib().empty(), "a failed load leaves no picture");
    }

    image::BitmapImage fixed;
    if (fixed.LoadFromBmpBytes(bytes))
        CheckLoaded(fixed);
    else
        Require(fixed.Dib().empty(), "a failed load leaves no picture");
    return 0;
}
