// SPDX-License-Identifier: MIT
// Every conversion of text/code_page.h over arbitrary bytes, in every direction the program
// uses: titles and pages arrive as GBK or UTF-8 from the service, Qt hands back UTF-16.

#include "tests/fuzz/fuzz_input.h"
#include "text/code_page.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {
namespace {

/// A code page the converters do not know, which must give empty results.
constexpr int UnknownCodePage = 1252;

unsigned UnitAt(std::string_view utf16, std::size_t at)
{
    return static_cast<unsigned char>(utf16[at]) | static_cast<unsigned char>(utf16[at + 1]) << 8;
}

bool IsValidUtf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        unsigned codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > bytes.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = codePoint << 6 | (next & 0x3F);
        }
        const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
        if (overlong || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

/// A UTF-16 result of MultiByteToUtf16: empty, or whole units ending in the one zero unit.
void CheckTerminatedUtf16(const text::ByteSet& utf16)
{
    if (utf16.empty())
        return;
    const std::string_view units = utf16.View();
    Require(units.size() >= 4 && units.size() % 2 == 0, "UTF-16 result is whole units, text plus terminator");
    for (std::size_t at = 0; at + 2 < units.size(); at += 2)
        Require(UnitAt(units, at) != 0, "UTF-16 result holds no zero unit before its terminator");
    Require(UnitAt(units, units.size() - 2) == 0, "UTF-16 result ends with a zero unit");
}

/// The units of a UTF-16 source as the converters read it (up to the first zero unit; an odd
/// last byte is a unit with a zero high byte), with every unpaired surrogate as U+FFFD: what a
/// trip through UTF-8 gives back.
std::u16string ExpectedAfterUtf8Trip(std::string_view source)
{
    std::string padded(source);
    if (padded.size() % 2 != 0)
        padded.push_back('\0');
    std::u16string units;
    for (std::size_t at = 0; at + 1 < padded.size(); at += 2) {
        const unsigned unit = UnitAt(padded, at);
        if (unit == 0)
            break;
        units.push_back(static_cast<char16_t>(unit));
    }
    std::u16string expected;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            expected.push_back(unit);
            expected.push_back(units[++i]);
        } else if (high || low) {
            expected.push_back(u'\xFFFD');
        } else {
            expected.push_back(unit);
        }
    }
    return expected;
}

std::u16string UnitsOf(const text::ByteSet& terminatedUtf16)
{
    std::u16string units;
    const std::string_view bytes = terminatedUtf16.View();
    for (std::size_t at = 0; at + 3 < bytes.size(); at += 2)
        units.push_back(static_cast<char16_t>(UnitAt(bytes, at)));
    return units;
}

} // namespace
} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace fuzz;
    const std::string_view input = AsText(data, size);
    const text::ByteSet source = text::ByteSet::FromBytes(input);

    // Bytes from the network, read as GBK and as UTF-8.
    for (const int codePage : { text::CodePageGbk, text::CodePageUtf8 }) {
        const text::ByteSet utf16 = text::MultiByteToUtf16(source, codePage);
        CheckTerminatedUtf16(utf16);
        Require(utf16.empty() == text::MakeText(input).empty(), "only an empty text converts to nothing");
    }
    Require(text::MultiByteToUtf16(source, UnknownCodePage).empty(), "an unknown code page gives nothing");
    CheckTerminatedUtf16(text::TextToUtf16(text::MakeText(input)));

    // The same bytes read as UTF-16 units and encoded into each code page.
    const text::ByteSet gbk = text::Utf16ToMultiByte(source, text::CodePageGbk);
    Require(gbk.View().find('\0') == std::string_view::npos, "GBK result holds no zero byte");
    const text::ByteSet utf8 = text::Utf16ToMultiByte(source, text::CodePageUtf8);
    Require(IsValidUtf8(utf8.View()), "UTF-8 result is valid UTF-8");
    Require(text::Utf16ToMultiByte(source, UnknownCodePage).empty(), "an unknown code page gives nothing");
    Require(UnitsOf(text::MultiByteToUtf16(utf8, text::CodePageUtf8)) == ExpectedAfterUtf8Trip(input),
        "UTF-16 through UTF-8 and back keeps every character, unpaired surrogates as U+FFFD");
    Require(text::Utf16ToText(source) == text::ByteSetToText(gbk), "Utf16ToText is the GBK encoding");

    // The edges where program text meets Qt and file names.
    const std::string asUtf8 = text::TextToUtf8(text::MakeText(input));
    Require(IsValidUtf8(asUtf8), "TextToUtf8 gives valid UTF-8");
    const text::Text fromUtf8 = text::Utf8StringToText(input);
    Require(fromUtf8.find('\0') == text::Text::npos, "Utf8StringToText gives a text without zero bytes");
    return 0;
}
