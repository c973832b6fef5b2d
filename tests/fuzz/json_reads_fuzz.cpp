// SPDX-License-Identifier: MIT
// A homepage answer of any content through JsonDocument, read the way the user lookup and the
// song collection read it, and written out and parsed back again.

#include "tests/fuzz/fuzz_input.h"
#include "text/byte_set.h"
#include "json/json_document.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzz {
namespace {

/// Songs read per page. A page holds at most ten; a hostile one may claim many more, and the
/// reads of each are alike, so a few dozen cover them without slowing the run.
constexpr std::int32_t SongsReadPerPage = 64;

/// ToText gives JSON that parses back to the same document.
void CheckRoundTrip(const json::JsonDocument& document)
{
    const text::Text written = document.ToText();
    if (written.empty())
        return;
    json::JsonDocument again;
    again.Parse(written, true);
    Require(again.ToText() == written, "ToText parses back to the same document");
}

/// A document whose whole text is one JSON number holds the value the C library reads from
/// that text (strtod rounds correctly, and a JSON number is valid strtod input).
void CheckNumberValue(const json::JsonDocument& document, const text::Text& answer)
{
    const std::size_t first = answer.find_first_not_of(" \t\r\n");
    if (first == text::Text::npos || !(answer[first] == '-' || (answer[first] >= '0' && answer[first] <= '9')))
        return;
    if (document.GetValueType() != json::ValueTypeNumber)
        return;
    Require(document.GetPropertyNumber() == std::strtod(answer.c_str(), nullptr), "a number reads as its value");
}

} // namespace
} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace fuzz;
    const text::Text answer = text::MakeText(AsText(data, size));

    json::JsonDocument homepage;
    homepage.Parse(answer);
    CheckRoundTrip(homepage);
    CheckNumberValue(homepage, answer);

    // The user lookup.
    const json::JsonDocument user = homepage.GetPropertyDocument("data");
    (void)user.GetPropertyText("head_img_url");
    (void)user.GetPropertyText("nickname");
    (void)user.GetPropertyNumber("ugc_total_count");

    // The song collection: each song through its own chain of sub-documents.
    const json::JsonDocument songs = homepage.GetPropertyDocument("data").GetPropertyDocument("ugclist");
    const std::int32_t count = songs.GetMemberCount();
    Require(count >= 0, "a member count is never negative");
    for (std::int32_t index = 0; index < std::min(count, SongsReadPerPage); ++index) {
        const json::JsonDocument song = songs.GetMemberDocument(index);
        const text::Text title = song.GetPropertyText("title");
        const text::Text shareId = song.GetPropertyText("shareid");
        Require(title.find('\0') == text::Text::npos && shareId.find('\0') == text::Text::npos,
            "a text read from a document ends at its first zero byte");
        CheckRoundTrip(song);
    }
    // Reads past the end and before the start of a list give nothing, as a wrong count would
    // ask. (On an object an index names the member with that decimal name, which may exist.)
    if (songs.GetValueType() == json::ValueTypeArray) {
        Require(!songs.GetMemberDocument(count).HasValue(), "no song past the end");
        Require(!songs.GetMemberDocument(-1).HasValue(), "no song before the start");
    }
    return 0;
}
