// SPDX-License-Identifier: MIT
// The program's two regular expressions over any page text: the stream address pattern over
// the whole play page, and the charset pattern over its first 1024 bytes.

#include "regex/regex_matcher.h"
#include "tests/fuzz/fuzz_input.h"
#include "text/code_page.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz {
namespace {

constexpr char StreamPattern[] = "playurl\":\"(.*?)\"";
constexpr std::string_view StreamPrefix = "playurl\":\"";
constexpr char CharsetPattern[] = "<meta.+?charset=[^\\w]?([-\\w]+)";
/// How much of a page the charset search reads.
constexpr std::size_t CharsetWindowBytes = 1024;

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

/// Offsets are only comparable with the subject's bytes when the subject is valid GBK, as a
/// page decoded by the program always is; other bytes come back from a match as "?".
bool IsValidGbk(const text::Text& subject)
{
    return text::Utf16ToText(text::TextToUtf16(subject)) == subject;
}

/// A search either runs or stops at the engine's limits; the patterns themselves are valid.
void CheckSearched(const regex::RegexMatcher& matcher, bool searched)
{
    const regex::SearchFailure failure = matcher.LastError().failure;
    Require(searched ? failure == regex::SearchFailure::None : failure == regex::SearchFailure::LimitExceeded,
        "the program's patterns compile and only the engine's limits stop a search");
    // A search stopped by a limit keeps the matches found before it, but replaces nothing.
    if (!searched)
        Require(matcher.ReplaceMatches("x").empty(), "a search stopped part way replaces nothing");
}

/// Every match sits at its reported byte offset, asked in rising order and then from the start
/// again, as the matcher's offset cache must survive both walks.
void CheckPositions(const regex::RegexMatcher& matcher, const text::Text& subject)
{
    const std::int32_t count = matcher.GetMatchCount();
    for (int walk = 0; walk < 2; ++walk) {
        for (std::int32_t index = 1; index <= count; ++index) {
            std::int32_t position = -1;
            const text::Text match = matcher.GetMatchText(index, &position);
            Require(position >= 0 && static_cast<std::size_t>(position) + match.size() <= subject.size(),
                "a match's offset lies in the subject");
            Require(subject.compare(static_cast<std::size_t>(position), match.size(), match) == 0,
                "a match's text stands at its offset");
        }
    }
}

} // namespace
} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace fuzz;
    const text::Text page = text::MakeText(AsText(data, size));

    regex::RegexMatcher matcher;
    CheckSearched(matcher, matcher.Search(StreamPattern, page));
    const text::Text address = matcher.GetMatchText(1);
    if (!address.empty()) {
        const text::Text inner = matcher.GetSubMatchText(1, 1);
        Require(address.size() == StreamPrefix.size() + inner.size() + 1,
            "the match is the prefix, the address and a quote");
        Require(EqualIgnoringAsciiCase(std::string_view(address).substr(0, StreamPrefix.size()), StreamPrefix),
            "the match starts with the stream marker");
        Require(address.back() == '"' && inner.find('"') == text::Text::npos, "the address ends at the first quote");
    }
    if (IsValidGbk(page))
        CheckPositions(matcher, page);

    const text::Text head = page.substr(0, CharsetWindowBytes);
    CheckSearched(matcher, matcher.Search(CharsetPattern, head));
    const text::Text charset = matcher.GetSubMatchText(1, 1);
    for (const char c : charset) {
        const bool word = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        Require(word || c == '-', "a charset name holds only ASCII word characters and hyphens");
    }
    Require(charset.empty() == (matcher.GetMatchCount() == 0), "every match has a charset name");
    if (IsValidGbk(head))
        CheckPositions(matcher, head);
    return 0;
}
