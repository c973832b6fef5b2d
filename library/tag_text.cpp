// SPDX-License-Identifier: MIT
#include "library/tag_text.h"

#include "text/utf8.h"

namespace library {
namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";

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
        if (piece == std::string_view("\0", 1))
            continue;
        if (clean.size() + piece.size() > maxBytes)
            break;
        clean += piece;
    }
    return clean;
}

} // namespace library
