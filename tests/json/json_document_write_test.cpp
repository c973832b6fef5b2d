// SPDX-License-Identifier: MIT
#include "json/json_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using json::JsonDocument;
using text::Text;

// Parses with EXPECT, so a bad input is reported but the test goes on, and returns the document by
// value.
JsonDocument Parsed(const Text& json)
{
    JsonDocument document;
    EXPECT_TRUE(document.Parse(json)) << json;
    return document;
}

TEST(JsonDocumentClear, LeavesAnEmptyObject)
{
    JsonDocument document = Parsed("[1,2]");
    // Clear replaces any root, an array here, with an empty object.
    EXPECT_TRUE(document.Clear());
    EXPECT_EQ(document.ToText(), "{}");
    JsonDocument nothing;
    // The return value is ignored. A failed parse of empty text leaves nothing to write, while
    // "null" leaves a null root, as in the parse table.
    nothing.Parse("");
    EXPECT_EQ(nothing.ToText(), "");
    nothing.Parse("null");
    EXPECT_EQ(nothing.ToText(), "null");
}

// A text to store and its expected JSON form inside the serialised object.
struct StoredTextCase {
    const char* label;
    Text value;
    Text json;
};

// Test names and failure messages show the case, not its bytes.
void PrintTo(const StoredTextCase& c, std::ostream* out)
{
    *out << c.label;
}

class JsonDocumentSetPropertyText : public testing::TestWithParam<StoredTextCase> { };

// A stored text reads back unchanged, and what is serialised is valid JSON that parses back
// to the same text (a backslash is written escaped, never as an escape introducer).
TEST_P(JsonDocumentSetPropertyText, ReadsBackAndSerialisesAsValidJson)
{
    const StoredTextCase& c = GetParam();
    JsonDocument document;
    // Without the JSON flag, SetProperty stores the value as a string exactly as given.
    EXPECT_TRUE(document.SetProperty("a", c.value));
    EXPECT_EQ(document.GetPropertyText("a"), c.value);
    EXPECT_EQ(document.ToText(), "{\"a\":" + c.json + "}");
    // Parsing the serialised form again must give back the same text and the same serialisation.
    JsonDocument reread = Parsed(document.ToText());
    EXPECT_EQ(reread.GetPropertyText("a"), c.value);
    EXPECT_EQ(reread.ToText(), document.ToText());
}

INSTANTIATE_TEST_SUITE_P(Texts, JsonDocumentSetPropertyText,
    testing::Values(StoredTextCase { "backslashN", "\\n", R"("\\n")" },
        StoredTextCase { "windowsPath", "C:\\dir", R"("C:\\dir")" },
        StoredTextCase { "quotesAndBreaks", "it's \"q\"\r\nend", R"("it's \"q\"\r\nend")" },
        StoredTextCase { "empty", "", R"("")" },
        StoredTextCase { "gbkWithBackslashTrailBytes", "\x87\x5b\x87\x5c\\", "\"\x87\x5b\x87\x5c\\\\\"" },
        StoredTextCase { "control", "\x01\t", R"("\u0001\t")" }),
    [](const testing::TestParamInfo<StoredTextCase>& info) { return std::string(info.param.label); });

// SetProperty creates only the last step of a path, so the parent must exist and be able to take
// members. The empty path replaces the whole root.
TEST(JsonDocumentSetProperty, ParentMustExist)
{
    JsonDocument document;
    EXPECT_FALSE(document.SetProperty("a.b", "x"));
    EXPECT_EQ(document.ToText(), "{}");
    EXPECT_TRUE(document.SetProperty("a", "x"));
    EXPECT_EQ(document.ToText(), R"({"a":"x"})");
    EXPECT_FALSE(document.SetProperty("a.b", "y")) << "a string takes no members";
    // A blank inside a path makes it malformed, as in the resolve table, and nothing changes.
    EXPECT_FALSE(document.SetProperty("a b", "y")) << "malformed path";
    EXPECT_EQ(document.ToText(), R"({"a":"x"})");
    EXPECT_TRUE(document.SetProperty("", "whole"));
    EXPECT_EQ(document.ToText(), R"("whole")");

    JsonDocument list = Parsed("[1]");
    // An index past the end pads with null, so setting [2] on [1] gives [1,null,"z"].
    EXPECT_TRUE(list.SetProperty("[2]", "z"));
    EXPECT_EQ(list.ToText(), R"([1,null,"z"])");
    EXPECT_FALSE(list.SetProperty("name", "z")) << "an array holds elements only";
    EXPECT_EQ(list.ToText(), R"([1,null,"z"])");
}

// A document, a JSON value merged at a, the expected return value and the serialised result.
struct MergeCase {
    const char* label;
    Text before;
    Text value;
    bool result;
    Text after;
};

void PrintTo(const MergeCase& c, std::ostream* out)
{
    *out << c.label;
}

class JsonDocumentSetPropertyJson : public testing::TestWithParam<MergeCase> { };

TEST_P(JsonDocumentSetPropertyJson, MergesIntoObjectsAndReplacesTheRest)
{
    const MergeCase& c = GetParam();
    JsonDocument document = Parsed(c.before);
    // With the third argument true, the value is parsed as JSON and merged into whatever is at a.
    EXPECT_EQ(document.SetProperty("a", c.value, true), c.result);
    EXPECT_EQ(document.ToText(), c.after);
}

// Objects merge member by member, keeping the old order and adding new members last. Arrays are
// appended to, scalars are replaced, and nested objects merge recursively. A scalar from the
// source leaves an existing object alone. A non-object target is replaced, and an array source
// merges as members named "0", "1". Invalid or script-style input returns false and changes
// nothing. Empty input returns true and leaves a as a member without a value, which ToText omits.
// A string holding JSON is parsed and replaces the target.
INSTANTIATE_TEST_SUITE_P(Merges, JsonDocumentSetPropertyJson,
    testing::Values(MergeCase { "addsMember", R"({"a":{"x":1}})", R"({"y":2})", true, R"({"a":{"x":1,"y":2}})" },
        MergeCase { "replacesString", R"({"a":{"x":"s"}})", R"({"x":3})", true, R"({"a":{"x":3}})" },
        MergeCase { "appendsToArray", R"({"a":{"x":[1]}})", R"({"x":[2]})", true, R"({"a":{"x":[1,2]}})" },
        MergeCase { "replacesNonObject", R"({"a":5})", R"({"y":2})", true, R"({"a":{"y":2}})" },
        MergeCase { "replacesNumberMember", R"({"a":{"x":1,"w":true}})", R"({"w":false,"x":3})", true,
            R"({"a":{"x":3,"w":false}})" },
        MergeCase { "replacesNullMember", R"({"a":{"x":null}})", R"({"x":{"q":1}})", true, R"({"a":{"x":{"q":1}}})" },
        MergeCase { "mergesNested", R"({"a":{"o":{"p":1},"l":[0]}})", R"({"o":{"q":2},"l":[1,2]})", true,
            R"({"a":{"o":{"p":1,"q":2},"l":[0,1,2]}})" },
        MergeCase { "scalarIntoObjectKeepsIt", R"({"a":{"o":{"p":1}}})", R"({"o":5})", true, R"({"a":{"o":{"p":1}}})" },
        MergeCase { "arraySourceGivesIndexNames", R"({"a":{}})", R"(["u","v"])", true, R"({"a":{"0":"u","1":"v"}})" },
        MergeCase { "emptyMergesNothing", R"({"a":{"x":1}})", "", true, R"({"a":{"x":1}})" },
        MergeCase { "invalidChangesNothing", R"({"a":{"x":1}})", R"({"x":)", false, R"({"a":{"x":1}})" },
        MergeCase { "scriptFormsRefused", R"({"a":{"x":1}})", "{x:2}", false, R"({"a":{"x":1}})" },
        MergeCase { "stringOfJsonReplaces", R"({"a":1})", R"("[1,2]")", true, R"({"a":[1,2]})" },
        MergeCase { "newMember", R"({"b":1})", R"([true])", true, R"({"b":1,"a":[true]})" },
        MergeCase { "emptyLeavesNoValue", R"({"a":5,"b":1})", "", true, R"({"b":1})" }),
    [](const testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.label); });

TEST(JsonDocumentSetPropertyJson, EmptyValueLeavesAMemberWithoutValue)
{
    JsonDocument document = Parsed(R"({"a":5})");
    // The name stays listed with the empty type, but HasValue is false and ToText omits it.
    EXPECT_TRUE(document.SetProperty("a", "", true));
    std::vector<Text> names;
    EXPECT_EQ(document.GetMemberNames(names), 1);
    EXPECT_EQ(names, std::vector<Text> { "a" });
    EXPECT_EQ(document.GetValueType("a"), json::ValueTypeEmpty);
    EXPECT_FALSE(document.HasValue("a"));
    EXPECT_EQ(document.ToText(), "{}");

    EXPECT_TRUE(document.SetPropertyJson("b", R"({"k":"\u2400"})"));
    EXPECT_EQ(document.GetPropertyText("b.k"), "\\");
    // SetPropertyJson refuses text that is not JSON, and also a JSON string whose contents are not
    // JSON, in the same way that Parse refuses a string of plain words.
    EXPECT_FALSE(document.SetPropertyJson("c", "plain words"));
    EXPECT_FALSE(document.SetPropertyJson("c", R"("plain words")"));
    EXPECT_EQ(document.ToText(), R"({"b":{"k":"\\"}})");
}

// The nesting cap counts from the root. A value exactly at the cap fits as the root, but under "a"
// it is one level too deep, so both ways of setting it fail and the document stays {}.
TEST(JsonDocumentSetPropertyJson, BuildingStaysWithinTheNestingCap)
{
    JsonDocument document;
    const Text nested = Text(json::MaxNestingDepth, '[') + Text(json::MaxNestingDepth, ']');
    EXPECT_TRUE(document.SetPropertyJson("", nested));
    EXPECT_TRUE(document.Clear());
    EXPECT_FALSE(document.SetPropertyJson("a", nested));
    EXPECT_FALSE(document.SetProperty("a", nested, true));
    EXPECT_EQ(document.ToText(), "{}");
}

// A double to store and the JSON form expected for it.
struct NumberCase {
    double number;
    Text json;
};

void PrintTo(const NumberCase& c, std::ostream* out)
{
    *out << c.json;
}

class JsonDocumentSetPropertyNumber : public testing::TestWithParam<NumberCase> { };

// SetPropertyNumber keeps 13 significant digits, so 1/3 gives 0.3333333333333 and the 15-digit
// 123456789012345 rounds to 123456789012300. 1e20 is written in full, while -2.5e-30 takes
// exponent form.
TEST_P(JsonDocumentSetPropertyNumber, KeepsThirteenDigits)
{
    JsonDocument document;
    EXPECT_TRUE(document.SetPropertyNumber("n", GetParam().number));
    EXPECT_EQ(document.GetPropertyJson("n"), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(Numbers, JsonDocumentSetPropertyNumber,
    testing::Values(NumberCase { 0.1, "0.1" }, NumberCase { 1.0 / 3.0, "0.3333333333333" },
        NumberCase { 1e20, "100000000000000000000" }, NumberCase { 123456789012345.0, "123456789012300" },
        NumberCase { -2.5e-30, "-2.5e-30" }, NumberCase { 25, "25" }));

// Infinity and NaN cannot be written as JSON numbers and are refused, and so is a path whose
// parent is missing; the document stays unchanged.
TEST(JsonDocumentSetPropertyNumber, NonFiniteChangesNothing)
{
    JsonDocument document = Parsed(R"({"n":1})");
    EXPECT_FALSE(document.SetPropertyNumber("n", std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(document.SetPropertyNumber("n", std::nan("")));
    EXPECT_FALSE(document.SetPropertyNumber("x.y", 1));
    EXPECT_EQ(document.ToText(), R"({"n":1})");
}

// Deleting an absent final member counts as success. Deleting an array element leaves a null hole,
// so the length stays 3 and the plain form reads "1,,3". The empty path, "da" and paths through
// null or missing parents are refused.
TEST(JsonDocumentDeleteProperty, RemovesMembersAndLeavesHoles)
{
    JsonDocument document = Parsed(R"({"a":1,"b":2,"l":[1,2,3],"n":null})");
    EXPECT_TRUE(document.DeleteProperty("a"));
    EXPECT_TRUE(document.DeleteProperty("never"));
    EXPECT_TRUE(document.DeleteProperty("l[1]"));
    EXPECT_FALSE(document.DeleteProperty(""));
    EXPECT_FALSE(document.DeleteProperty("da"));
    EXPECT_FALSE(document.DeleteProperty("n.x"));
    EXPECT_FALSE(document.DeleteProperty("z.x"));
    EXPECT_EQ(document.ToText(), R"({"b":2,"l":[1,null,3],"n":null})");
    EXPECT_EQ(document.GetMemberCount("l"), 3);
    EXPECT_EQ(document.GetPropertyText("l"), "1,,3");
}

// Large objects keep an index of their members and sweep removed ones up in batches; every
// read between the removals must see exactly the members left, in their order.
TEST(JsonDocumentDeleteProperty, ManyMembersOneByOne)
{
    // The object has 20000 members, so the removals below happen in large numbers between reads.
    constexpr int Members = 20000;
    Text text = "{";
    for (int i = 0; i < Members; ++i)
        text += (i == 0 ? "\"m" : ",\"m") + std::to_string(i) + "\":" + std::to_string(i);
    text += "}";
    JsonDocument document = Parsed(text);
    // Every odd member first, then the even ones from the back.
    for (int i = 1; i < Members; i += 2)
        ASSERT_TRUE(document.DeleteProperty("m" + std::to_string(i)));
    std::vector<Text> names;
    // Half the members remain, in their original order, so names[i] must be m(2i).
    ASSERT_EQ(document.GetMemberNames(names), Members / 2);
    for (int i = 0; i < Members / 2; ++i)
        ASSERT_EQ(names[static_cast<std::size_t>(i)], "m" + std::to_string(2 * i));
    for (int i = 0; i < Members; i += 2)
        ASSERT_EQ(document.GetPropertyNumber("m" + std::to_string(i)), i);
    EXPECT_FALSE(document.HasValue("m1"));
    // m19999 is the last odd member, so it is gone as well.
    EXPECT_FALSE(document.HasValue("m19999"));

    // A name given again after its removal goes last, as a new member.
    ASSERT_TRUE(document.SetPropertyNumber("m1", -1));
    ASSERT_EQ(document.GetMemberNames(names), Members / 2 + 1);
    EXPECT_EQ(names.back(), "m1");
    EXPECT_EQ(document.GetPropertyNumber("m1"), -1);

    for (int i = Members - 2; i >= 0; i -= 2)
        ASSERT_TRUE(document.DeleteProperty("m" + std::to_string(i)));
    // The even members are removed from the back, m19998 down to m0, which leaves only the
    // re-added m1.
    EXPECT_EQ(document.ToText(), R"({"m1":-1})");
    ASSERT_TRUE(document.DeleteProperty("m1"));
    EXPECT_EQ(document.ToText(), "{}");
    EXPECT_EQ(document.GetMemberNames(names), 0);
}

TEST(JsonDocumentAddArrayMember, TurnsTheValueIntoAnArrayAndAdds)
{
    JsonDocument document = Parsed(R"({"a":5})");
    // A value that is not an array is replaced by an array holding the new element.
    EXPECT_TRUE(document.AddArrayMember("x", "a"));
    EXPECT_EQ(document.ToText(), R"({"a":["x"]})");
    // The third argument parses "1" as JSON, so it becomes the number 1, and the fourth puts it
    // first, giving [1,"x"].
    EXPECT_TRUE(document.AddArrayMember("1", "a", true, true));
    EXPECT_EQ(document.ToText(), R"({"a":[1,"x"]})");
    // Text values are stored exactly as given, quotes, breaks and backslashes included.
    EXPECT_TRUE(document.AddArrayMember("it's \"q\"\n\\t", "a"));
    EXPECT_EQ(document.GetMemberText(2, "a"), "it's \"q\"\n\\t");
    EXPECT_TRUE(document.AddArrayMember(R"({"k":[null]})", "a", true));
    EXPECT_EQ(document.ToText(), R"({"a":[1,"x","it's \"q\"\n\\t",{"k":[null]}]})");

    // Invalid JSON, an empty JSON value and a missing parent are all refused, and the count stays
    // 4.
    EXPECT_FALSE(document.AddArrayMember("{bad", "a", true));
    EXPECT_FALSE(document.AddArrayMember("", "a", true));
    EXPECT_FALSE(document.AddArrayMember("x", "a.b.c"));
    EXPECT_EQ(document.GetMemberCount("a"), 4);

    // A missing member is created as a new array.
    EXPECT_TRUE(document.AddArrayMember("first", "fresh"));
    EXPECT_EQ(document.GetPropertyJson("fresh"), R"(["first"])");
    JsonDocument root;
    // On a new document the empty path turns the root {} into [2].
    EXPECT_TRUE(root.AddArrayMember("2", "", true));
    EXPECT_EQ(root.ToText(), "[2]");
}

// A document, an element index into a, the value and whether it is JSON, the expected return value
// and the serialised result.
struct SetMemberCase {
    const char* label;
    Text before;
    std::int32_t index;
    Text value;
    bool raw;
    bool result;
    Text after;
};

void PrintTo(const SetMemberCase& c, std::ostream* out)
{
    *out << c.label;
}

class JsonDocumentSetMember : public testing::TestWithParam<SetMemberCase> { };

TEST_P(JsonDocumentSetMember, SetsElements)
{
    const SetMemberCase& c = GetParam();
    JsonDocument document = Parsed(c.before);
    EXPECT_EQ(document.SetMember(c.index, "a", c.value, c.raw), c.result);
    EXPECT_EQ(document.ToText(), c.after);
}

// An index past the end pads with nulls, so index 3 on [1] gives [1,null,null,0]. On an object the
// index becomes a decimal member name. A negative index, the int32 maximum, a null, missing or
// string target and invalid JSON all fail and change nothing.
INSTANTIATE_TEST_SUITE_P(Elements, JsonDocumentSetMember,
    testing::Values(
        SetMemberCase { "extendsWithHoles", R"({"a":[1]})", 3, "0", true, true, R"({"a":[1,null,null,0]})" },
        SetMemberCase { "replaces", R"({"a":[1,2]})", 0, "it's", false, true, R"({"a":["it's",2]})" },
        SetMemberCase { "objectMemberByDecimalName", R"({"a":{}})", 2, "v", false, true, R"({"a":{"2":"v"}})" },
        SetMemberCase { "negativeOnArray", R"({"a":[1]})", -1, "0", true, false, R"({"a":[1]})" },
        SetMemberCase {
            "hugeIndex", R"({"a":[1]})", std::numeric_limits<std::int32_t>::max(), "0", true, false, R"({"a":[1]})" },
        SetMemberCase { "onNull", R"({"a":null})", 0, "0", true, false, R"({"a":null})" },
        SetMemberCase { "onMissing", R"({"b":1})", 0, "0", true, false, R"({"b":1})" },
        SetMemberCase { "onString", R"({"a":"s"})", 0, "0", true, false, R"({"a":"s"})" },
        SetMemberCase { "invalidRaw", R"({"a":[1]})", 0, "[", true, false, R"({"a":[1]})" }),
    [](const testing::TestParamInfo<SetMemberCase>& info) { return std::string(info.param.label); });

struct RemoveCase {
    std::int32_t index;
    bool result;
    Text after;
};

void PrintTo(const RemoveCase& c, std::ostream* out)
{
    *out << c.index;
}

class JsonDocumentRemoveMember : public testing::TestWithParam<RemoveCase> { };

// RemoveMember works on arrays only: the object o and the missing member z are refused whatever
// the index.
TEST_P(JsonDocumentRemoveMember, RemovesAndShifts)
{
    JsonDocument document = Parsed(R"({"a":[1,2,3],"o":{"0":1}})");
    EXPECT_EQ(document.RemoveMember(GetParam().index, "a"), GetParam().result);
    EXPECT_EQ(document.GetPropertyJson("a"), GetParam().after);
    EXPECT_FALSE(document.RemoveMember(0, "o"));
    EXPECT_FALSE(document.RemoveMember(0, "z"));
}

// Later elements shift down after a removal. Negative indexes count from the end, so -1 removes 3,
// and indexes below minus the length act on the first element, so -9 on three elements removes 1,
// just like -3. An index at or past the length fails.
INSTANTIATE_TEST_SUITE_P(Indexes, JsonDocumentRemoveMember,
    testing::Values(RemoveCase { 0, true, "[2,3]" }, RemoveCase { 2, true, "[1,2]" }, RemoveCase { -1, true, "[1,2]" },
        RemoveCase { -3, true, "[2,3]" }, RemoveCase { -9, true, "[2,3]" }, RemoveCase { 3, false, "[1,2,3]" },
        RemoveCase { 5, false, "[1,2,3]" }));

} // namespace
