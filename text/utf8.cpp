// SPDX-License-Identifier: MIT
#include "text/utf8.h"

namespace text {

std::size_t Utf8CharacterLength(std::string_view utf8, std::size_t* badLength)
{
    std::size_t ignored = 0;
    std::size_t& bad = badLength != nullptr ? *badLength : ignored;
    bad = utf8.empty() ? 0 : 1;
    if (utf8.empty())
        return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // shorter forms are overlong
        if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong
        if (lead == 0xF4)
            high = 0x8F; // past U+10FFFF
    } else {
        // C0, C1, F5..FF and lone continuation bytes can never start a character, so bad stays 1.
        return 0;
    }
    // Only the first continuation byte gets the narrowed low/high range; the reset at the end of
    // each pass makes later bytes 0x80..0xBF. Example: E0 80 fails because 0x80 < 0xA0, so bad =
    // 1.
    for (std::size_t i = 1; i < length; ++i) {
        // Running out of bytes counts as ill-formed at i. For the input E2 82, bad is 2: both
        // bytes become one replacement character.
        if (i >= utf8.size() || byte(i) < low || byte(i) > high) {
            bad = i;
            return 0;
        }
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

bool IsValidUtf8(std::string_view utf8)
{
    while (!utf8.empty()) {
        const std::size_t length = Utf8CharacterLength(utf8);
        // One ill-formed character makes the whole input invalid.
        if (length == 0)
            return false;
        utf8.remove_prefix(length);
    }
    return true;
}

} // namespace text
