// SPDX-License-Identifier: MIT
#pragma once

#include "image/surface.h"
#include "text/byte_set.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace image {

/// Encoded picture formats the decoders know, told apart by their first bytes.
enum class PictureFormat { Unknown, Jpeg, Png, Gif, Bmp };

/// Why a picture could not be decoded.
enum class DecodeFailure {
    None,
    /// No bytes at all.
    Empty,
    /// Not one of the formats we decode.
    UnknownFormat,
    /// A width x height over MaxPicturePixels or a side over MaxPictureSide (refused before any
    /// pixel memory is allocated).
    TooLarge,
    /// Truncated, corrupt or using a feature of the format that we do not decode.
    Damaged,
};

/// A decoded picture: on success a valid 32-bit surface with every pixel opaque (alpha laid
/// over white); on failure an empty surface and the reason.
struct DecodeResult {
    Surface picture;
    DecodeFailure failure = DecodeFailure::None;
    /// Whether the picture was decoded.
    bool Ok() const { return failure == DecodeFailure::None; }
};

/// The format the bytes announce; Unknown for anything else, empty bytes included.
PictureFormat DetectPictureFormat(const text::ByteSet& bytes);

/// Decodes JPEG, PNG, GIF (its first frame on its logical screen) or BMP bytes. Never throws;
/// damaged, truncated, unknown or oversized pictures give a failure.
///
/// A caller that needs no more than atLeastWidth x atLeastHeight pixels (a thumbnail) may get a
/// JPEG picture scaled down by its decoder by a half, a quarter or an eighth, never below that
/// size: the decoder then skips most of its work, and the scaled pixels are averages of the
/// pixels they stand for. 0 (the default) asks for the picture at its own size.
DecodeResult DecodePicture(const text::ByteSet& bytes, int atLeastWidth = 0, int atLeastHeight = 0);

/// The single-format decoders behind DecodePicture, each refusing bytes of another format.
DecodeResult DecodeJpeg(const text::ByteSet& bytes, int atLeastWidth = 0, int atLeastHeight = 0);
DecodeResult DecodePng(const text::ByteSet& bytes);
DecodeResult DecodeGif(const text::ByteSet& bytes);
DecodeResult DecodeBmp(const text::ByteSet& bytes);

/// A PNG picture as 8-bit RGBA with straight (not premultiplied) alpha, top row first, four
/// bytes per pixel and no row padding: the layout a user-interface toolkit takes directly.
struct RgbaPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

/// An RgbaPicture and, when it is empty, why.
struct RgbaResult {
    RgbaPicture picture;
    DecodeFailure failure = DecodeFailure::None;
    /// Whether the picture was decoded.
    bool Ok() const { return failure == DecodeFailure::None; }
};

/// Decodes PNG bytes to RGBA through libpng. Damaged or oversized pictures give a failure.
RgbaResult DecodePngRgba(const text::ByteSet& bytes);

/// DecodePngRgba of a whole file; Damaged when the file cannot be read.
RgbaResult DecodePngRgbaFile(const std::filesystem::path& path);

} // namespace image
