// SPDX-License-Identifier: MIT
// Titles and nicknames from the service on their way into a song's tags: CleanTagText. The first
// byte of the input picks the byte limit, the rest is the text.

#include "library/tag_text.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {
namespace {

/// Decodes one UTF-8 character at bytes[at] strictly (no overlong forms, surrogates or values
/// past U+10FFFF); its length, or 0 when the bytes there are ill-formed.
std::size_t DecodeOne(std::string_view bytes, std::size_t at, char32_t& value)
{
    const unsigned char lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        value = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(bytes[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

bool IsDropped(char32_t c)
{
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    const bool bidi = c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2066 && c <= 0x2069);
    return control || bidi;
}

/// Whether the text is whole UTF-8 without a character the tag cleaning drops.
bool IsCleanUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        char32_t value = 0;
        const std::size_t length = DecodeOne(text, at, value);
        if (length == 0 || IsDropped(value))
            return false;
        at += length;
    }
    return true;
}

} // namespace
} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace fuzz;
    if (size == 0) {
        Require(library::CleanTagText({}, library::MaxNameBytes).empty(), "nothing stays nothing");
        return 0;
    }
    // 0 to 255 bytes, or the program's own limit: small limits cut inside characters.
    const std::size_t maxBytes = data[0] == 0xFF ? library::MaxNameBytes : data[0];
    const std::string_view text = AsText(data + 1, size - 1);

    const std::string cleaned = library::CleanTagText(text, maxBytes);
    Require(cleaned.size() <= maxBytes, "a tag text fits its limit");
    Require(IsCleanUtf8(cleaned), "a tag text is whole UTF-8 without control or direction characters");
    Require(library::CleanTagText(cleaned, maxBytes) == cleaned, "cleaning a clean text changes nothing");
    if (text.size() <= maxBytes && IsCleanUtf8(text))
        Require(cleaned == text, "a clean text that fits is kept as it was sent");
    // A larger limit only lets more of the same text through.
    const std::string wider = library::CleanTagText(text, maxBytes + 16);
    Require(std::string_view(wider).starts_with(cleaned), "a cut tag text is the start of the uncut one");
    return 0;
}
