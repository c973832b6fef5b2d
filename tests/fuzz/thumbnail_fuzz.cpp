// SPDX-License-Identifier: MIT
// The avatar path: picture bytes from the service through the decoders (JPEG, PNG, GIF, BMP)
// into MakeThumbnail, which must always hand back a whole BMP file.

#include "image/picture_decoder.h"
#include "image/picture_limits.h"
#include "image/thumbnail.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstddef>
#include <cstdint>

namespace fuzz {
namespace {

/// The avatar box's size, as the program asks for it.
constexpr int AvatarSide = 56;
constexpr std::size_t BmpHeadersBytes = 14 + 40;
/// Rows of 56 pixels at 3 bytes need no padding: 168 is a multiple of 4.
constexpr std::size_t AvatarBmpBytes = BmpHeadersBytes + AvatarSide * AvatarSide * 3;
/// The BMP file of one black pixel (its row padded to 4 bytes) that stands for no picture.
constexpr std::size_t BlackPixelBmpBytes = BmpHeadersBytes + 4;

std::uint32_t ReadU32(const text::ByteSet& bytes, std::size_t at)
{
    const std::uint8_t* p = bytes.data() + at;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t ReadU16(const text::ByteSet& bytes, std::size_t at)
{
    const std::uint8_t* p = bytes.data() + at;
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

/// A bottom-up 24-bit BMP file of side x side pixels whose headers agree with its size.
void CheckBmpFile(const text::ByteSet& bmp, std::uint32_t side)
{
    Require(bmp.data()[0] == 'B' && bmp.data()[1] == 'M', "a thumbnail starts with BM");
    Require(ReadU32(bmp, 2) == bmp.size(), "a thumbnail's file size field is its size");
    Require(ReadU32(bmp, 10) == BmpHeadersBytes, "a thumbnail's pixels follow its headers");
    Require(ReadU32(bmp, 14) == 40, "a thumbnail has a 40-byte info header");
    Require(ReadU32(bmp, 18) == side && ReadU32(bmp, 22) == side, "a thumbnail has the asked size, bottom-up");
    Require(ReadU16(bmp, 26) == 1 && ReadU16(bmp, 28) == 24 && ReadU32(bmp, 30) == 0, "a thumbnail is plain 24-bit");
}

} // namespace
} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace fuzz;
    const text::ByteSet picture(data, size);
    const image::DecodeResult decoded = image::DecodePicture(picture);
    if (decoded.Ok()) {
        Require(decoded.picture.IsValid(), "a decoded picture has one colour per pixel");
        Require(static_cast<std::int64_t>(decoded.picture.width) * decoded.picture.height <= image::MaxPicturePixels,
            "a decoded picture is within the pixel limit");
    } else {
        Require(decoded.failure != image::DecodeFailure::Empty || size == 0, "only no bytes are empty");
    }

    // The program's call is nearest-pixel; the other mode shares the rest of the path.
    const int mode = size % 2 == 0 ? image::ThumbnailNearest : 1;
    const text::ByteSet thumbnail = image::MakeThumbnail(picture, AvatarSide, AvatarSide, mode);
    if (decoded.Ok()) {
        Require(thumbnail.size() == AvatarBmpBytes, "a decodable picture gives a whole 56 x 56 thumbnail");
        CheckBmpFile(thumbnail, AvatarSide);
    } else {
        Require(thumbnail.size() == BlackPixelBmpBytes, "an undecodable picture gives the one black pixel");
        CheckBmpFile(thumbnail, 1);
    }
    return 0;
}
