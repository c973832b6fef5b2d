// SPDX-License-Identifier: MIT
// The header and cookie helpers of http/header_text.h over response headers, cookie texts and
// markers of any content. The input is cut into a text, a second text (separator, marker or
// newer cookies), a third text, and a last piece whose first byte sets the search options.

#include "http/header_text.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace fuzz {
namespace {

bool IsLeadByte(char byte)
{
    const auto value = static_cast<unsigned char>(byte);
    return value >= 0x81 && value <= 0xFE;
}

/// Whether at is where a character of the GBK text starts (or the text's end).
bool IsCharacterBoundary(std::string_view text, std::size_t at)
{
    std::size_t i = 0;
    while (i < at)
        i += IsLeadByte(text[i]) && i + 1 < text.size() ? 2 : 1;
    return i == at;
}

char FoldAscii(char byte)
{
    return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

bool EqualFolded(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

bool IsPartOf(std::string_view whole, std::string_view part)
{
    return whole.find(part) != std::string_view::npos;
}

void CheckFind(std::string_view text, std::string_view what, std::size_t from, bool ignoreCase)
{
    const std::size_t at = http::FindText(text, what, from, ignoreCase);
    Require(http::ContainsText(text, what, ignoreCase) == (http::FindText(text, what, 0, ignoreCase) != http::NotFound),
        "ContainsText agrees with FindText");
    if (at == http::NotFound)
        return;
    Require(at >= from && at <= text.size() && what.size() <= text.size() - at,
        "a match lies inside the text, at or after from");
    Require(IsCharacterBoundary(text, at), "a match starts on a character boundary");
    const std::string_view found = text.substr(at, what.size());
    Require(ignoreCase ? EqualFolded(found, what) : found == what, "a match holds what was searched for");
}

} // namespace
} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace fuzz;
    const std::vector<std::string_view> pieces = SplitInput(AsText(data, size), 4);
    const std::string_view text = pieces[0];
    const std::string_view second = pieces[1];
    const std::string_view third = pieces[2];
    const unsigned options = pieces[3].empty() ? 0 : static_cast<unsigned char>(pieces[3][0]);
    const bool ignoreCase = (options & 1) != 0;
    // Offsets past the end matter as much as those inside the text.
    const std::size_t from = third.size();

    CheckFind(text, second, from, ignoreCase);
    CheckFind(text, second, 0, ignoreCase);
    Require(http::StartsWithIgnoringCase(text, second) == (http::FindText(text, second, 0, true) == 0),
        "StartsWithIgnoringCase is a case-blind match at 0");

    Require(http::RemoveAll(text, second, ignoreCase).size() <= text.size(), "RemoveAll never lengthens");
    const http::Text replaced = http::ReplaceAll(text, second, third);
    if (second.empty() || !http::ContainsText(text, second))
        Require(replaced == text, "ReplaceAll without an occurrence changes nothing");

    // Splitting and joining again gives the text back, but for a separator at its very end.
    const http::Text joined = http::JoinText(http::SplitText(text, second), second);
    Require(joined == text || joined + http::Text(second) == text, "SplitText then JoinText restores the text");
    Require(http::JoinDistinct(text, second).size() <= text.size(), "JoinDistinct never lengthens");

    const http::Text trimmed = http::TrimBlanks(text);
    Require(IsPartOf(text, trimmed), "TrimBlanks gives part of the text");
    // A blank after a lead byte counts as the second byte of that character, so the check at
    // the end is that trimming again changes nothing.
    Require(trimmed.empty() || trimmed.front() != ' ', "TrimBlanks leaves no blank at the start");
    Require(http::TrimBlanks(trimmed) == trimmed, "TrimBlanks leaves nothing to trim");
    Require(http::CapitaliseWord(text).size() == text.size(), "CapitaliseWord keeps the length");
    Require(http::NormaliseHeaderNames(text).size() <= text.size(), "NormaliseHeaderNames never lengthens");
    Require(IsPartOf(text, http::HeaderLineName(text)), "HeaderLineName gives part of the line");
    Require(IsPartOf(text, http::HeaderLineValue(text)), "HeaderLineValue gives part of the line");
    Require(IsPartOf(text, http::HeaderValue(text, second)), "HeaderValue gives part of the headers");

    Require(std::string_view(text).starts_with(http::TextBefore(text, second)), "TextBefore gives a prefix");
    Require(std::string_view(text).ends_with(http::TextAfter(text, second)), "TextAfter gives a suffix");
    Require(IsPartOf(text, http::TextBetween(text, second, third)), "TextBetween gives part of the text");

    const http::Text cookies = http::CollectResponseCookies(text);
    Require(cookies.size() <= text.size(), "the collected cookies come from the headers");
    http::Text older(second);
    http::Text newer(third);
    const http::Text merged = http::MergeCookies(older, newer);
    Require(merged == older, "MergeCookies writes its result into older");
    // Both texts' pairs, one separator between the two groups, and a blank each text may gain.
    Require(merged.size() <= second.size() + third.size() + 4, "a merge holds no more than both texts");
    (void)http::CookieName(text);
    (void)http::HasCookieNamed(http::SplitText(second, "; "), http::CookieName(text));
    return 0;
}
