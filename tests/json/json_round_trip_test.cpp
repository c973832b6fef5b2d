// SPDX-License-Identifier: MIT
#include "json/json_document.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>

namespace {

using json::JsonDocument;
using text::Text;

// Paths, texts and JSON values that reach the awkward corners: GBK bytes that look like
// "[" and "\", backslashes, quotes, controls, bytes GBK cannot decode, holes, deep paths,
// members without a value, strings holding JSON.
const std::array<Text, 13> Paths
    = { "", "a", "b", "a.b", "a[0]", "a[1].c", "['x y']", "l", "l[2]", "\xd0\xc7", "da.a", "da", "[\"\x87\x5b\"]" };
const std::array<Text, 9> Texts = { "plain", "C:\\dir\\n", "it's \"q\"\r\n", "\xd0\xc7\xb9\xe2", "\x87\x5c\x87\x5b",
    "\x01\x1f\x7f", "", "\x80\xff", "[1,2]" };
const std::array<Text, 12> JsonTexts = { "[1,2]", R"({"k":"v\\w","n":null})", R"("[3]")", R"("\u2400")", "true", "-0",
    "1e300", R"({"a":{"b":[]}})", "", "{bad", R"(["\u0000\ud83c\udfb5\u2028",{"":{}}])", R"("")" };
const std::array<double, 8> Numbers = { 0.1, 1.0 / 3.0, 1e20, -1e-300, 1e308, 5e-324, 0.0, -0.0 };

// Any sequence of operations leaves a document whose JSON form reads back to a document
// with the same JSON form and the same answers to plain reads.
TEST(JsonDocumentRoundTrip, SerialisedFormParsesBackToTheSameDocument)
{
    constexpr int Documents = 200;
    constexpr int OperationsPerDocument = 40;
    std::mt19937 random(20201);
    const auto pick = [&random](const auto& pool) -> const auto&
    {
        return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
    };
    const auto chance = [&random]() { return std::uniform_int_distribution<int>(0, 1)(random) == 1; };
    const auto index = [&random]() { return std::uniform_int_distribution<std::int32_t>(-3, 4)(random); };

    for (int d = 0; d < Documents; ++d) {
        JsonDocument document;
        for (int step = 0; step < OperationsPerDocument; ++step) {
            switch (std::uniform_int_distribution<int>(0, 9)(random)) {
            case 0:
                document.SetProperty(pick(Paths), pick(Texts));
                break;
            case 1:
                document.SetProperty(pick(Paths), pick(JsonTexts), true);
                break;
            case 2:
                document.SetPropertyJson(pick(Paths), pick(JsonTexts));
                break;
            case 3:
                document.SetPropertyNumber(pick(Paths), pick(Numbers));
                break;
            case 4:
                document.DeleteProperty(pick(Paths));
                break;
            case 5: {
                const bool raw = chance();
                document.AddArrayMember(raw ? pick(JsonTexts) : pick(Texts), pick(Paths), raw, chance());
                break;
            }
            case 6: {
                const bool raw = chance();
                document.SetMember(index(), pick(Paths), raw ? pick(JsonTexts) : pick(Texts), raw);
                break;
            }
            case 7:
                document.RemoveMember(index(), pick(Paths));
                break;
            case 8:
                // Most operations replace a scalar root or fail on it; start over to keep
                // documents rich.
                if (document.GetValueType("") != json::ValueTypeObject)
                    document.Clear();
                break;
            default:
                document.SetProperty("b", pick(JsonTexts), true);
                break;
            }
        }
        const Text serialised = document.ToText();
        if (serialised.empty())
            continue; // no value at the root: nothing to write
        JsonDocument reread;
        json::ScriptErrorInfo error;
        ASSERT_TRUE(reread.Parse(serialised, true, &error) || serialised == "null")
            << serialised << "\n"
            << error.description << " at column " << error.column;
        ASSERT_EQ(reread.ToText(), serialised);
        for (const Text& path : Paths) {
            EXPECT_EQ(reread.GetPropertyText(path), document.GetPropertyText(path)) << serialised << " @ " << path;
            EXPECT_EQ(reread.GetValueType(path), document.GetValueType(path)) << serialised << " @ " << path;
        }
    }
}

// Text that arrives from the network may be anything: mangled JSON, GBK fragments, bytes
// that decode to nothing. Whatever Parse makes of it, reads answer and what it accepted
// serialises and reads back the same.
TEST(JsonDocumentRoundTrip, ArbitraryBytesGiveADefinedDocument)
{
    constexpr int Inputs = 3000;
    constexpr std::size_t LongestInput = 48;
    const std::string alphabet = "{}[]\",:\\u0123456789abcdeflnrstu.-+eE \t\r\n\x80\x81\x87\x5b\xd0\xc7\xff";
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> length(0, LongestInput);
    std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
    int accepted = 0;
    for (int i = 0; i < Inputs; ++i) {
        Text input;
        const std::size_t size = length(random);
        for (std::size_t j = 0; j < size; ++j)
            input.push_back(alphabet[letter(random)]);
        // Half the inputs start as valid JSON and are then cut short or extended.
        if (i % 2 == 0)
            input = (i % 4 == 0 ? R"({"a":[1,"\u4e2d",{"b":null}],"c":"d\\e"})" : R"(["x",2.5e3,true])")
                + input.substr(0, size / 4);

        JsonDocument document;
        json::ScriptErrorInfo error;
        const bool parsed = document.Parse(input, i % 3 == 0, &error);
        const Text serialised = document.ToText();
        if (!parsed) {
            EXPECT_TRUE(serialised.empty() || serialised == "null" || error.number == 0) << input;
            continue;
        }
        ++accepted;
        EXPECT_EQ(error.number, 0);
        for (const Text& path : Paths) {
            document.GetPropertyText(path);
            document.GetPropertyNumber(path);
            document.GetMemberCount(path);
        }
        JsonDocument reread;
        ASSERT_TRUE(reread.Parse(serialised, true)) << input << " -> " << serialised;
        EXPECT_EQ(reread.ToText(), serialised);
    }
    EXPECT_GT(accepted, 0);
}

} // namespace
