// SPDX-License-Identifier: MIT
#include "cli/song_page.h"

#include "json/json_parser.h"
#include "json/json_text.h"

#include <string_view>

namespace cli {
namespace {

constexpr std::size_t MostMemberBytes = 4096;

// The JSON string after the first "name": of the page, as program text; empty when none.
text::Text MemberString(std::string_view page, std::string_view name)
{
    const std::string key = "\"" + std::string(name) + "\":";
    for (std::size_t at = page.find(key); at != std::string_view::npos; at = page.find(key, at + 1)) {
        std::size_t open = at + key.size();
        while (open < page.size() && (page[open] == ' ' || page[open] == '\t'))
            ++open;
        if (open >= page.size() || page[open] != '"')
            continue;
        // The closing quote: the first one no backslash escapes. A GBK trail byte may be a
        // backslash (0x5C), never a quote: a lead byte is skipped together with its trail.
        std::size_t close = open + 1;
        while (close < page.size() && page[close] != '"' && close - open <= MostMemberBytes) {
            const auto byte = static_cast<unsigned char>(page[close]);
            close += byte == '\\' || byte >= 0x81 ? 2 : 1;
        }
        if (close >= page.size() || page[close] != '"')
            return {};
        const json::JsonParseResult parsed
            = json::ParseJsonText(text::Text(page.substr(open, close - open + 1)));
        if (!parsed.ok || parsed.value.String() == nullptr)
            return {};
        return json::Utf16StringToText(*parsed.value.String());
    }
    return {};
}

} // namespace

SongPageDetails ReadSongPageDetails(const text::Text& page)
{
    const std::string_view text(page);
    SongPageDetails details;
    details.title = MemberString(text, "title");
    details.nickname = MemberString(text, "nick");
    if (details.nickname.empty())
        details.nickname = MemberString(text, "nickname");
    if (details.title.empty()) {
        const std::size_t open = text.find("<title>");
        const std::size_t close = open == std::string_view::npos ? open : text.find("</title>", open);
        if (close != std::string_view::npos) {
            std::string_view inside = text.substr(open + 7, close - open - 7);
            inside = inside.substr(0, inside.find(" - "));
            if (inside.size() <= MostMemberBytes)
                details.title = text::Text(inside);
        }
    }
    return details;
}

} // namespace cli
