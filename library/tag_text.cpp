// SPDX-License-Identifier: MIT
#include "library/tag_text.h"

#include "text/utf8.h"

#include <cstdint>

namespace library {
namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";

/// The code point of one well-formed UTF-8 character.
std::uint32_t CodePoint(std::string_view character)
{
    const auto lead = static_cast<unsigned char>(character.front());
    if (character.size() == 1)
        return lead;
    std::uint32_t value = lead & (0x7Fu >> character.size());
    for (std::size_t i = 1; i < character.size(); ++i)
        value = value << 6 | (static_cast<unsigned char>(character[i]) & 0x3Fu);
    return value;
}

/// Characters a player would not show as text but obey: control characters (NUL ends the
/// text for many players, line breaks and escapes break lists and terminals), and the marks
/// that turn the direction of what follows, with which a title can make the words after it
/// read backwards in a file list.
bool IsHidden(std::uint32_t code)
{
    const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
    const bool directionMark = code == 0x061C || code == 0x200E || code == 0x200F;
    const bool directionRun = (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
    return control || directionMark || directionRun;
}

} // namespace

std::string CleanTagText(std::string_view utf8, std::size_t maxBytes)
{
    std::string clean;
    while (!utf8.empty()) {
        std::size_t badLength = 0;
        const std::size_t length = text::Utf8CharacterLength(utf8, &badLength);
        const std::string_view piece = length == 0 ? Replacement : utf8.substr(0, length);
        const std::size_t used = length == 0 ? badLength : length;
        utf8.remove_prefix(used);
        if (length != 0 && IsHidden(CodePoint(piece)))
            continue;
        if (clean.size() + piece.size() > maxBytes)
            break;
        clean += piece;
    }
    return clean;
}

} // namespace library
