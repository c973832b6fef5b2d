// SPDX-License-Identifier: MIT
// The page request's charset step over arbitrary pages. The page itself names the charset its
// whole body is decoded from, so any name the converter knows, stateful ones included, meets
// any bytes, a cut-off character at the end among them.

#include "http/winhttp_fetch.h"
#include "tests/fuzz/fuzz_input.h"
#include "text/byte_set.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz {
namespace {

/// The most GBK bytes one body byte may become: a byte of a legacy charset can stand for a
/// few characters (Tamil syllables in TSCII), each at most two GBK bytes; anything past this
/// is output growing without bound.
constexpr std::size_t MaxGrowth = 8;
constexpr std::size_t Slack = 16;

/// Whether the bytes hold "charset=" in any case anywhere, character boundaries or not: the
/// matcher reads the page after decoding GBK, where a bad lead byte no longer hides the ASCII
/// byte after it.
bool MentionsCharset(std::string_view bytes)
{
    constexpr std::string_view Word = "charset=";
    for (std::size_t at = 0; at + Word.size() <= bytes.size(); ++at) {
        std::size_t i = 0;
        while (i < Word.size() && (bytes[at + i] | 0x20) == Word[i])
            ++i;
        if (i == Word.size())
            return true;
    }
    return false;
}

} // namespace
} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace fuzz;
    const std::string_view body = AsText(data, size);
    // As the page request reads it: the text ends at the first zero byte, the decoding takes
    // the whole body.
    const http::Text pageText = text::MakeText(body);
    const http::Text decoded = http::DecodeDeclaredCharset(pageText, body);
    Require(decoded.size() <= body.size() * MaxGrowth + Slack, "decoding grows the page by a bounded factor");
    if (!MentionsCharset(pageText))
        Require(decoded == pageText, "a page that declares nothing is left as it came");
    return 0;
}
