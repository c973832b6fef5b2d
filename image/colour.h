// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <vector>

namespace image {

/// A colour value: red in the low byte, then green, then blue; the top byte is 0.
using Colour = std::uint32_t;

/// A pixel array: colour values row by row from the top row, each row from the left.
using PixelArray = std::vector<Colour>;

/// What ReadPixel answers for a pixel that does not exist (outside the picture, or no picture).
inline constexpr Colour InvalidColour = 0xFFFFFFFFu;

/// The colour of the three channel bytes.
constexpr Colour RgbColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return Colour(red) | (Colour(green) << 8) | (Colour(blue) << 16);
}

/// The red, green and blue bytes of a colour.
constexpr std::uint8_t RedOf(Colour colour)
{
    return std::uint8_t(colour & 0xFFu);
}
constexpr std::uint8_t GreenOf(Colour colour)
{
    return std::uint8_t((colour >> 8) & 0xFFu);
}
constexpr std::uint8_t BlueOf(Colour colour)
{
    return std::uint8_t((colour >> 16) & 0xFFu);
}

/// A channel with straight alpha laid over white: full alpha keeps the channel, zero alpha
/// gives 255. Rounded to the nearest whole value.
constexpr std::uint8_t OverWhite(std::uint8_t channel, std::uint8_t alpha)
{
    return std::uint8_t((unsigned(channel) * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

} // namespace image
