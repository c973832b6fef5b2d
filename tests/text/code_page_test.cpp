// SPDX-License-Identifier: MIT
#include "text/code_page.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using text::ByteSet;

// Copies every byte, zero bytes included, so inputs with zeros inside reach the converters whole;
// a Text would stop at the first zero.
ByteSet Bytes(std::string_view bytes)
{
    return ByteSet::FromBytes(bytes);
}

// One table row: input goes through the conversion op names and must match expected byte for byte;
// name also becomes the test's name.
struct ConversionCase {
    const char* name;
    std::string input;    // bytes fed in
    std::string expected; // bytes expected out
    // TextToUtf16 results for non-empty text end in two zero bytes, because MultiByteToUtf16
    // appends a zero unit; the other ops return text or UTF-8 with no terminator.
    enum Op { TextToUtf16, Utf16ToText, Utf8ToText, Utf16ToUtf8 } op;
};

// ByteSet results are copied through View into std::string so that zero bytes take part in the
// comparison with expected.
std::string Convert(const ConversionCase& c)
{
    switch (c.op) {
    case ConversionCase::TextToUtf16:
        return std::string(text::TextToUtf16(c.input).View());
    case ConversionCase::Utf16ToText:
        return text::Utf16ToText(Bytes(c.input));
    case ConversionCase::Utf8ToText:
        return text::Utf8ToText(Bytes(c.input));
    case ConversionCase::Utf16ToUtf8:
        return std::string(text::Utf16ToMultiByte(Bytes(c.input), text::CodePageUtf8).View());
    }
    // Reached only for an op outside the enum; returning empty gives every path a value.
    return {};
}

// Makes gtest print a failing parameter by its name rather than by its raw bytes.
void PrintTo(const ConversionCase& c, std::ostream* os)
{
    *os << c.name;
}

class Conversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, GivesExpectedBytes)
{
    EXPECT_EQ(Convert(GetParam()), GetParam().expected);
}

using namespace std::string_literals;
// The ""s literals keep zeros inside the bytes; a plain literal would end the string at its first
// zero. Worked example: "abc" gives "a\0b\0c\0\0\0", each byte a low byte with a zero high byte,
// then the zero unit. Empty text gives nothing at all, since MultiByteToUtf16 returns early
// without a terminator. "a\0b" has an odd length and is padded to "a\0b\0" before conversion.
INSTANTIATE_TEST_SUITE_P(
    CodePage, Conversion,
    testing::Values(
        ConversionCase{"EmptyTextGivesNoZeroUnit", "", "", ConversionCase::TextToUtf16},
        ConversionCase{"AbcToUtf16", "abc", "a\0b\0c\0\0\0"s, ConversionCase::TextToUtf16},
        ConversionCase{"AbcBackWithTerminator", "a\0b\0c\0\0\0"s, "abc", ConversionCase::Utf16ToText},
        ConversionCase{"AbcBackWithoutTerminator", "a\0b\0c\0"s, "abc", ConversionCase::Utf16ToText},
        ConversionCase{"EmptyUtf16", "", "", ConversionCase::Utf16ToText},
        ConversionCase{"OddTrailingByteIsAUnitWithZeroHighByte", "a\0b"s, "ab", ConversionCase::Utf16ToText},
        ConversionCase{"OddTrailingByteToUtf8", "a\0\xE9"s, "a\xC3\xA9", ConversionCase::Utf16ToUtf8},
        ConversionCase{"OddTrailingZeroByteEndsTheText", "a\0\0"s, "a", ConversionCase::Utf16ToText},
        ConversionCase{"ZeroUnitInMiddleStops", "a\0\0\0b\0"s, "a", ConversionCase::Utf16ToText},
        ConversionCase{"LeadingZeroUnitIsEmpty", "\0\0a\0"s, "", ConversionCase::Utf16ToText},
        ConversionCase{"ChineseUtf8ToGbk", "\xE4\xB8\xAD", "\xD6\xD0", ConversionCase::Utf8ToText},
        ConversionCase{"ChineseGbkToUtf16", "\xD6\xD0", "\x2D\x4E\0\0"s, ConversionCase::TextToUtf16},
        ConversionCase{"CharacterGbkLacksIsQuestionMark", "a\0\x00\xACz\0"s, "a?z", ConversionCase::Utf16ToText},
        ConversionCase{"EmojiPairIsOneQuestionMark", "\x3D\xD8\x00\xDE!\0"s, "?!", ConversionCase::Utf16ToText},
        ConversionCase{"BadUtf8ByteInMiddleKeepsTheRest", "ab\xFF" "cd", "ab?cd", ConversionCase::Utf8ToText},
        ConversionCase{"CutUtf8SequenceAtEnd", "ab\xE4\xB8", "ab?", ConversionCase::Utf8ToText},
        // A sequence cut short by the next character is one replacement; bytes that could never
        // continue it (an overlong start, an encoded surrogate) are each their own.
        ConversionCase{"CutThreeByteSequenceInMiddle", "ab\xE4\xB8" "cd", "ab?cd", ConversionCase::Utf8ToText},
        ConversionCase{"CutFourByteSequenceInMiddle", "\xF0\x9F\x98" "x\xE4\xB8\xAD", "?x\xD6\xD0", ConversionCase::Utf8ToText},
        ConversionCase{"CutSequenceBeforeAnotherLead", "\xE4\xB8\xE4\xB8\xAD", "?\xD6\xD0", ConversionCase::Utf8ToText},
        ConversionCase{"OverlongStartIsTwoReplacements", "\xE0\x80" "a", "??a", ConversionCase::Utf8ToText},
        ConversionCase{"EncodedSurrogateIsThreeReplacements", "\xED\xA0\x80" "a", "???a", ConversionCase::Utf8ToText},
        ConversionCase{"AboveLastCodePointIsOneReplacementPerByte", "\xF4\x90\x80\x80", "????", ConversionCase::Utf8ToText},
        ConversionCase{"BadGbkByteInMiddleKeepsTheRest", "a\xFF" "bc", "a\0\xFD\xFF" "b\0c\0\0\0"s, ConversionCase::TextToUtf16},
        ConversionCase{"TextStopsAtZeroByte", "ab\0cd"s, "a\0b\0\0\0"s, ConversionCase::TextToUtf16},
        ConversionCase{"LoneSurrogateToUtf8IsReplacement", "a\0\x00\xD8" "b\0"s, "a\xEF\xBF\xBD" "b", ConversionCase::Utf16ToUtf8}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

// 1252 is neither CodePageGbk nor CodePageUtf8, so no converter opens and both directions return
// an empty ByteSet instead of failing.
TEST(CodePage, UnknownCodePageGivesEmpty)
{
    EXPECT_TRUE(text::MultiByteToUtf16(Bytes("abc"), 1252).empty());
    EXPECT_TRUE(text::Utf16ToMultiByte(Bytes("a\0"), 1252).empty());
}

// TextToUtf8 goes GBK to UTF-16 to UTF-8 and Utf8StringToText goes back the same way, so a correct
// round trip checks both converters in each direction.
TEST(CodePage, ChineseRoundTripsThroughUtf8)
{
    const text::Text gbk = "\xCB\xCE\xCC\xE5 K\xB8\xE8"; // 宋体 K歌
    const std::string utf8 = text::TextToUtf8(gbk);
    EXPECT_EQ(utf8, "\xE5\xAE\x8B\xE4\xBD\x93 K\xE6\xAD\x8C");
    EXPECT_EQ(text::Utf8StringToText(utf8), gbk);
}

// The length-taking std::string constructor keeps all five bytes; ByteSetToText then cuts at the
// zero at index 2.
TEST(ByteSet, TextStopsAtFirstZeroButBytesKeepIt)
{
    const ByteSet bytes = Bytes(std::string("ab\0cd", 5));
    EXPECT_EQ(bytes.size(), 5u);
    EXPECT_EQ(text::ByteSetToText(bytes), "ab");
}

} // namespace
