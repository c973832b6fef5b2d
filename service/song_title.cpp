// SPDX-License-Identifier: MIT
#include "service/song_title.h"

#include <algorithm>
#include <array>
#include <string>

namespace service {
namespace {

// Only A to Z are folded; bytes from 0x80 up are left as they are.
char FoldAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// Replaces every whole-character occurrence of mark by one blank, stepping over double-byte
/// characters so that a mark is never found across a character boundary.
text::Text ReplaceWholeCharacters(const text::Text& title, std::string_view mark)
{
    text::Text out;
    out.reserve(title.size());
    std::size_t i = 0;
    while (i < title.size()) {
        // Matching is tried only at character starts, because i always advances by whole
        // characters.
        if (title.compare(i, mark.size(), mark) == 0) {
            out.push_back(' ');
            i += mark.size();
            continue;
        }
        // A byte from 0x80 up takes the next byte with it, so an ASCII ':' or '?' in that second
        // place is kept; a lone high byte at the end is copied alone.
        const bool doubleByte = static_cast<unsigned char>(title[i]) >= 0x80 && i + 1 < title.size();
        const std::size_t width = doubleByte ? 2 : 1;
        out.append(title, i, width);
        i += width;
    }
    return out;
}

} // namespace

std::int32_t FindText(std::string_view text, std::string_view part, std::int32_t start, bool ignoreCase)
{
    if (text.empty() || part.empty())
        return -1;
    // Positions are 1-based, and a start below 1 counts as 1: start 3 gives from 2.
    const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
    if (from >= text.size())
        return -1;
    const auto equal = [ignoreCase](char a, char b) { return ignoreCase ? FoldAscii(a) == FoldAscii(b) : a == b; };
    const auto hit = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), part.begin(), part.end(), equal);
    if (hit == text.end())
        return -1;
    // Text "ab:c" with part ":" hits index 2 and returns 3.
    return static_cast<std::int32_t>(hit - text.begin()) + 1;
}

text::Text CleanTitle(const text::Text& title)
{
    static constexpr std::array<std::string_view, 4> Marks = {":", "?", "\xA3\xBA", "\xA3\xBF"};
    text::Text cleaned = text::MakeText(title);
    for (const std::string_view mark : Marks) {
        // FindText compares bytes across character boundaries, so this is only a quick test; a
        // false hit just copies the title unchanged.
        if (FindText(cleaned, mark) != -1)
            cleaned = ReplaceWholeCharacters(cleaned, mark);
    }
    return cleaned;
}

} // namespace service
