// SPDX-License-Identifier: MIT
#include "json/json_parser.h"
#include "json/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>

namespace {

using json::JsonValue;
using json::Utf16;

// Each UTF-16 code unit becomes one char by plain conversion, so only ASCII output compares
// meaningfully with the expected forms.
std::string Ascii(const Utf16& units)
{
    return std::string(units.begin(), units.end());
}

// One double and the exact text it must convert to; PrintTo shows form as the case name, so an
// infinity or NaN case reads as its text rather than as raw bytes.
struct NumberCase {
    double number;
    const char* form;
};

// Test names and failure messages show the case, not its bytes.
void PrintTo(const NumberCase& c, std::ostream* out)
{
    *out << c.form;
}

class NumberToScriptTextTest : public testing::TestWithParam<NumberCase> { };

TEST_P(NumberToScriptTextTest, EcmaScriptForm)
{
    // The cases mark both ends of the plain decimal range: 1e20 is written in full and 1e21
    // switches to an exponent with an explicit plus sign; 1e-6 stays decimal and 1e-7 does not. -0
    // is written as "0", and 1/3 gives the 16 digits that read back to the same double.
    EXPECT_EQ(Ascii(json::NumberToScriptText(GetParam().number)), GetParam().form);
}

INSTANTIATE_TEST_SUITE_P(Numbers, NumberToScriptTextTest,
    testing::Values(NumberCase { 12.5, "12.5" }, NumberCase { 1e21, "1e+21" },
        NumberCase { 1e20, "100000000000000000000" }, NumberCase { 1e-7, "1e-7" }, NumberCase { 1e-6, "0.000001" },
        NumberCase { 0.1, "0.1" }, NumberCase { 1.0 / 3.0, "0.3333333333333333" },
        NumberCase { 123456789012345680000.0, "123456789012345680000" }, NumberCase { -0.0, "0" },
        NumberCase { -2.5e-300, "-2.5e-300" }, NumberCase { 25, "25" },
        NumberCase { std::numeric_limits<double>::infinity(), "Infinity" },
        NumberCase { -std::numeric_limits<double>::infinity(), "-Infinity" },
        NumberCase { std::numeric_limits<double>::quiet_NaN(), "NaN" }));

// content is the string value as code units; json is the exact text Stringify must write, quotes
// included.
struct EscapeCase {
    const char* label;
    Utf16 content;
    Utf16 json;
};

void PrintTo(const EscapeCase& c, std::ostream* out)
{
    *out << c.label;
}

class StringifyEscapes : public testing::TestWithParam<EscapeCase> { };

TEST_P(StringifyEscapes, WritesTheScriptEnginesEscapes)
{
    const JsonValue value = JsonValue::MakeString(GetParam().content);
    // The exact text is checked first, then parsed back, so an escape that reads back to a
    // different unit fails even if its spelling matched.
    const Utf16 json = json::Stringify(value);
    EXPECT_EQ(json, GetParam().json);
    // Whatever is written parses back to the content (a stand-in backslash as a backslash).
    const json::JsonParseResult back = json::ParseJson(json);
    ASSERT_TRUE(back.ok);
    Utf16 expected = GetParam().content;
    for (char16_t& unit : expected) {
        if (unit == json::BackslashStandIn)
            unit = u'\\';
    }
    EXPECT_EQ(*back.value.String(), expected);
}

// The controls case passes length 5 explicitly because its first unit is U+0000, which would end a
// literal read only up to its first zero. keptAsTheyAre holds neighbours of the escaped ranges,
// such as U+0605 and U+2027, together with '/', all written raw. In the last case only the valid
// pair D83D DE00 stays a raw character; each unpaired half becomes a lowercase escape.
INSTANTIATE_TEST_SUITE_P(Characters, StringifyEscapes,
    testing::Values(EscapeCase { "short", u"\\\"\b\t\n\f\r", uR"("\\\"\b\t\n\f\r")" },
        EscapeCase { "controls", Utf16(u"\u0000\u0001\u001f\u007f\u009f", 5), uR"("\u0000\u0001\u001f\u007f\u009f")" },
        EscapeCase { "invisibles", u"\u00ad\u0600\u0604\u070f\u17b4\u17b5\u200c\u200f",
            uR"("\u00ad\u0600\u0604\u070f\u17b4\u17b5\u200c\u200f")" },
        EscapeCase { "separators", u"\u2028\u202f\u2060\u206f\ufeff\ufff0\uffff",
            uR"("\u2028\u202f\u2060\u206f\ufeff\ufff0\uffff")" },
        EscapeCase { "keptAsTheyAre", u"/\u0020\u007e\u00a0\u0605\u2027\u2030\u4e2d\uffef",
            u"\"/\u0020\u007e\u00a0\u0605\u2027\u2030\u4e2d\uffef\"" },
        EscapeCase { "standInIsAnEscapedBackslash", u"C:\u2400dir", uR"("C:\\dir")" },
        EscapeCase { "loneSurrogatesAsEscapes",
            Utf16 { char16_t(0xD83D), u'a', char16_t(0xDC00), char16_t(0xD83D), char16_t(0xDE00), char16_t(0xDBFF) },
            u"\"\\ud83da\\udc00\U0001F600\\udbff\"" }),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.label); });

TEST(Stringify, ContainersSkipMembersWithoutValueAndWriteHolesAsNull)
{
    // Members are written in the order they are set: "a" is dropped because it has no value,
    // leaving b, c, then a".
    json::JsonObject members;
    members.Set(u"a", JsonValue());
    // Inside an array, a missing value, NaN and null all come out as null, so holes keep their
    // places.
    members.Set(
        u"b", JsonValue::MakeArray({ JsonValue(), JsonValue::MakeNumber(std::nan("")), JsonValue::MakeNull() }));
    // A non-finite number has no JSON form and is written as null, even as an object member.
    members.Set(u"c", JsonValue::MakeNumber(std::numeric_limits<double>::infinity()));
    members.Set(u"a\"", JsonValue::MakeBoolean(true));
    EXPECT_EQ(json::Stringify(JsonValue::MakeObject(members)), uR"({"b":[null,null,null],"c":null,"a\"":true})");
    // A value-less root gives empty text rather than "null"; the round-trip tests skip empty
    // serialisations for this reason.
    EXPECT_EQ(json::Stringify(JsonValue()), u"");
}

TEST(ScriptText, JoinsArraysAndHasNoFormForNull)
{
    const JsonValue nested = JsonValue::MakeArray(
        { JsonValue::MakeNumber(1), JsonValue::MakeArray({ JsonValue::MakeString(u"x"), JsonValue::MakeNull() }),
            JsonValue(), JsonValue::MakeObject() });
    // Arrays join their members with commas and nest flatly: 1, then the inner array gives "x,"
    // (its null is empty), then the missing member gives an empty field, and the object gives
    // "[object Object]".
    EXPECT_EQ(json::ScriptText(nested), Utf16(u"1,x,,,[object Object]"));
    EXPECT_EQ(json::ScriptText(JsonValue::MakeArray()), Utf16());
    // Null and a missing value have no text at all (an empty optional), unlike an empty array,
    // which has empty text.
    EXPECT_FALSE(json::ScriptText(JsonValue::MakeNull()).has_value());
    EXPECT_FALSE(json::ScriptText(JsonValue()).has_value());
}

// json is a JSON string literal; units are the code units it must decode to.
struct UnitsCase {
    const char* label;
    Utf16 json;
    Utf16 units;
};

void PrintTo(const UnitsCase& c, std::ostream* out)
{
    *out << c.label;
}

class ParseJsonStrings : public testing::TestWithParam<UnitsCase> { };

// Escapes of surrogates, whole or half: each lone half is the one code unit it names, in a
// string and in a name alike.
TEST_P(ParseJsonStrings, KeepEveryCodeUnit)
{
    const json::JsonParseResult asString = json::ParseJson(GetParam().json);
    ASSERT_TRUE(asString.ok);
    ASSERT_NE(asString.value.String(), nullptr);
    EXPECT_EQ(*asString.value.String(), GetParam().units);

    // The same literal is used as the only member name of an object, so names and strings must
    // decode their escapes identically.
    const json::JsonParseResult asName = json::ParseJson(u"{" + GetParam().json + u":1}");
    ASSERT_TRUE(asName.ok);
    ASSERT_EQ(asName.value.Object()->Size(), 1u);
    EXPECT_EQ((*asName.value.Object()->Members().begin()).name, GetParam().units);
}

// A high escape pairs only with an immediately following low escape. In twoHighsThenLow the first
// high stays alone and the second pairs. A low first, or a high before any other unit or escape,
// stays a single unit.
INSTANTIATE_TEST_SUITE_P(Escapes, ParseJsonStrings,
    testing::Values(UnitsCase { "loneHighAtTheEnd", uR"("ab\ud83d")", Utf16 { u'a', u'b', char16_t(0xD83D) } },
        UnitsCase { "loneHighBeforeText", uR"("\uD83Dx")", Utf16 { char16_t(0xD83D), u'x' } },
        UnitsCase { "loneHighBeforeAnotherEscape", uR"("\ud83d\n")", Utf16 { char16_t(0xD83D), u'\n' } },
        UnitsCase { "loneHighBeforeAPlainEscape", uR"("\ud83d\u0041")", Utf16 { char16_t(0xD83D), u'A' } },
        UnitsCase { "twoHighsThenLow", uR"("\ud83d\ud83d\ude00")",
            Utf16 { char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00) } },
        UnitsCase { "loneLow", uR"("\udc00")", Utf16 { char16_t(0xDC00) } },
        UnitsCase { "lowThenHigh", uR"("\ude00\ud83d")", Utf16 { char16_t(0xDE00), char16_t(0xD83D) } },
        UnitsCase { "pair", uR"("\ud83c\udfb5")", u"\U0001F3B5" },
        UnitsCase { "escapedBackslashThenLetters", uR"("\\ud83d")", u"\\ud83d" },
        UnitsCase { "rawLoneHigh", Utf16 { u'"', char16_t(0xD83D), u'"' }, Utf16 { char16_t(0xD83D) } }),
    [](const testing::TestParamInfo<UnitsCase>& info) { return std::string(info.param.label); });

TEST(ParseJson, NumbersAreRoundedCorrectlyAndOverflowToInfinity)
{
    // 9007199254740993 is 2^53+1, halfway between two doubles, and must round to the even one,
    // 2^53. 1.8e308 lies past the largest double and becomes infinity, while 1e-400 underflows to
    // zero.
    const json::JsonParseResult numbers
        = json::ParseJson(u"[1e400,-1e400,1e-400,-0,0.1,9007199254740993,1.7976931348623157e308,1.8e308]");
    ASSERT_TRUE(numbers.ok);
    const json::JsonArray& read = *numbers.value.Array();
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_EQ(read[0].Number(), infinity);
    EXPECT_EQ(read[1].Number(), -infinity);
    EXPECT_EQ(read[2].Number(), 0.0);
    EXPECT_TRUE(std::signbit(read[3].Number()));
    EXPECT_EQ(read[4].Number(), 0.1);
    EXPECT_EQ(read[5].Number(), 9007199254740992.0);
    EXPECT_EQ(read[6].Number(), std::numeric_limits<double>::max());
    EXPECT_EQ(read[7].Number(), infinity);
    // On output, infinities become null and -0 becomes 0, so this text does not read back to the
    // same numbers.
    EXPECT_EQ(json::Stringify(numbers.value), u"[null,null,0,0,0.1,9007199254740992,1.7976931348623157e+308,null]");

    // A fault inside or after a number is placed where the text has it.
    const json::JsonParseResult broken = json::ParseJson(u"[1e400, 2x]");
    ASSERT_FALSE(broken.ok);
    EXPECT_EQ(broken.error.column, 10);
}

// Program text is converted in pieces; whatever falls at the cuts, the value must be the one
// that the whole text converted at once gives.
TEST(ParseJsonText, PiecesGiveWhatTheWholeTextGives)
{
    // A byte that starts no GBK character, just before the first cut (a comma at 64 KiB).
    const text::Text atTheCut = "[\"" + text::Text(65533, 'a') + "\x81,y\"]";
    ASSERT_EQ(atTheCut.find(','), std::size_t { 1 } << 16);

    // Cuts among Chinese characters, commas in strings, escapes and numbers.
    const text::Text snippets[] = { "\"\xd6\xd0\xce\xc4,x\"", "1e400", "-0.5", R"("\ud83d")", R"("a\",b")", "\"x\x81\"",
        R"({"\ud83d\ude00":[12345678901234567890,{}]})", "\"\x87\x5b\x87\x5c\"", "true" };
    text::Text mixed = "[";
    // Snippets are repeated in turn until the text reaches 512 KiB, so cuts fall at many different
    // offsets inside them.
    for (std::size_t i = 0; mixed.size() < (std::size_t { 1 } << 19); ++i)
        mixed += (i == 0 ? "" : ",") + snippets[i % std::size(snippets)];
    mixed += "]";

    for (const text::Text& text : { atTheCut, mixed }) {
        const json::JsonParseResult pieces = json::ParseJsonText(text);
        const json::JsonParseResult whole = json::ParseJson(json::TextToUtf16String(text));
        ASSERT_TRUE(pieces.ok);
        ASSERT_TRUE(whole.ok);
        // Both equality of values and identical serialisations are required, so a difference in a
        // number's sign or a single code unit shows up either way.
        EXPECT_TRUE(pieces.value == whole.value);
        EXPECT_EQ(json::Stringify(pieces.value), json::Stringify(whole.value));
    }

    // A fault far into the text is placed as in the whole text.
    const text::Text broken = mixed.substr(0, mixed.size() - 1) + ",x]";
    const json::JsonParseResult pieces = json::ParseJsonText(broken);
    const json::JsonParseResult whole = json::ParseJson(json::TextToUtf16String(broken));
    ASSERT_FALSE(pieces.ok);
    EXPECT_EQ(pieces.error.offset, whole.error.offset);
    EXPECT_EQ(pieces.error.column, whole.error.column);
}

TEST(ParseJson, KeepsCodeUnitsAndReportsPlaces)
{
    // A lone low surrogate is one code unit to a script engine; it must come through intact.
    json::JsonParseResult lone = json::ParseJson(uR"(["\udc00", "\ud83c\udfb5"])");
    ASSERT_TRUE(lone.ok);
    EXPECT_EQ(*(*lone.value.Array())[0].String(), Utf16(1, char16_t(0xDC00)));
    EXPECT_EQ(*(*lone.value.Array())[1].String(), u"\U0001F3B5");

    // Lines break at "\r\n". The third line is " x]", so the x is at column 2, and lineText holds
    // that line without its break.
    const json::JsonParseResult broken = json::ParseJson(u"[1,\r\n 2,\r\n x]");
    ASSERT_FALSE(broken.ok);
    EXPECT_EQ(broken.error.line, 3);
    EXPECT_EQ(broken.error.column, 2);
    EXPECT_EQ(broken.error.lineText, u" x]");
}

} // namespace
