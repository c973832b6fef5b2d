#include "tagging/tag_text.h"

namespace tagging {
namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";

/// The length of the well-formed UTF-8 character at the start of text, or 0 when the first
/// bytes are ill-formed; then *badLength is the length of the maximal ill-formed part.
std::size_t CharacterLength(std::string_view text, std::size_t* badLength)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    *badLength = 1;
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
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F; // past U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= text.size() || byte(i) < low || byte(i) > high) {
            *badLength = i;
            return 0;
        }
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

} // namespace

std::string CleanTagText(std::string_view utf8, std::size_t maxBytes)
{
    std::string clean;
    while (!utf8.empty()) {
        std::size_t badLength = 0;
        const std::size_t length = CharacterLength(utf8, &badLength);
        const std::string_view piece = length == 0 ? Replacement : utf8.substr(0, length);
        const std::size_t used = length == 0 ? badLength : length;
        utf8.remove_prefix(used);
        if (piece == std::string_view("\0", 1))
            continue;
        if (clean.size() + piece.size() > maxBytes)
            break;
        clean += piece;
    }
    return clean;
}

} // namespace tagging
