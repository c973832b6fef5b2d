// SPDX-License-Identifier: MIT
#include "json/json_document.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using json::JsonDocument;
using text::Text;

// Reads a fixture whole, in binary mode so that no byte is translated, from the directory named by
// the JSON_TEST_DATA_DIR macro. A file that cannot be opened yields an empty Text, and callers
// catch that with ASSERT_FALSE(empty()).
Text ReadFixture(const std::string& name)
{
    std::ifstream file(std::string(JSON_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return Text(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The homepage answer as the program reads it: GBK in, GBK out, byte for byte, including
// characters whose second byte is "[" or "\" and a JSON-escaped backslash.
TEST(JsonDocumentHomepage, GbkAnswerReadsBackByteForByte)
{
    // A missing fixture stops the test here instead of turning up later as a misleading parse
    // failure.
    const Text answer = ReadFixture("homepage_gbk.json");
    ASSERT_FALSE(answer.empty());
    JsonDocument homepage;
    ASSERT_TRUE(homepage.Parse(answer));

    // Each GetPropertyDocument call returns a document of its own, so the reads below go level by
    // level; the same value is read straight through a path further down.
    const JsonDocument data = homepage.GetPropertyDocument("data");
    EXPECT_EQ(data.GetPropertyText("head_img_url"), "http://img.songs.example.test/head/7f3a.jpg");
    // The expected nickname is given as raw GBK bytes, so the comparison also proves that reading
    // does not change the encoding of the text.
    EXPECT_EQ(data.GetPropertyText("nickname"), "\xd0\xc7\xb9\xe2\xd0\xa1\xb8\xe8\xca\xd6");
    // A JSON number comes back as a double, so it is compared with 23.0.
    EXPECT_EQ(data.GetPropertyNumber("ugc_total_count"), 23.0);

    const JsonDocument songs = data.GetPropertyDocument("ugclist");
    // ASSERT rather than EXPECT, because the loop below indexes exactly three entries.
    ASSERT_EQ(songs.GetMemberCount(), 3);
    // Index 1 holds the characters with bracket and backslash trail bytes. Index 2 holds a
    // standalone backslash byte, which is the form the fixture's escaped backslash must read back
    // as.
    const Text titles[] = {
        "\xd4\xc2\xc1\xc1\xb4\xfa\xb1\xed\xce\xd2\xb5\xc4\xd0\xc4",
        "\x87\x5b\x87\x5c (Live)",
        "\xc2\xb7\xbe\xb6\\\xb7\xb4\xd0\xb1\xb8\xdc",
    };
    const Text shareIds[] = { "aB3dE5fG7h", "Xy9_zz-01", "q1" };
    for (int i = 0; i < 3; ++i) {
        // Called without a path, GetMemberDocument indexes the array that is this document's own
        // root.
        const JsonDocument song = songs.GetMemberDocument(i);
        // The streamed index names the failing song in the failure message.
        EXPECT_EQ(song.GetPropertyText("title"), titles[i]) << i;
        EXPECT_EQ(song.GetPropertyText("shareid"), shareIds[i]) << i;
    }
    // Read straight through a path, the sub-documents are not needed.
    EXPECT_EQ(homepage.GetPropertyText("data.ugclist[1].title"), titles[1]);
    // The top-level message sits beside data and is still readable after the sub-documents were
    // taken from the parent.
    EXPECT_EQ(homepage.GetPropertyText("message"), "\xb3\xc9\xb9\xa6");
}

// Callers get empty defaults instead of errors: an absent text reads as "", an absent number as
// 0.0, an absent array counts 0, and a document taken from it still answers reads.
TEST(JsonDocumentHomepage, MissingMembersReadAsEmpty)
{
    JsonDocument homepage;
    // Here data is present but holds no members at all.
    ASSERT_TRUE(homepage.Parse(R"({"code":-1,"data":{}})"));
    const JsonDocument data = homepage.GetPropertyDocument("data");
    EXPECT_EQ(data.GetPropertyText("nickname"), "");
    EXPECT_EQ(data.GetPropertyNumber("ugc_total_count"), 0.0);
    const JsonDocument songs = data.GetPropertyDocument("ugclist");
    EXPECT_EQ(songs.GetMemberCount(), 0);
    // Element 0 of a missing array still yields a document, and reading from it gives "" instead
    // of failing.
    EXPECT_EQ(songs.GetMemberDocument(0).GetPropertyText("title"), "");
}

// Text wrapped in a function call is not JSON, so Parse fails. The document stays readable, and
// every read through it falls back to its empty default, so the wrapper has to be removed before
// parsing.
TEST(JsonDocumentHomepage, WrapperLeftOnTheAnswerReadsAsNothing)
{
    JsonDocument homepage;
    EXPECT_FALSE(homepage.Parse("callback_x({\"data\":{\"nickname\":\"n\"}})"));
    EXPECT_EQ(homepage.GetPropertyDocument("data").GetPropertyText("nickname"), "");
    EXPECT_EQ(homepage.GetPropertyDocument("data").GetPropertyNumber("ugc_total_count"), 0.0);
}

// A new document is the object {}, and its root type is ValueTypeObject. Name() gives "da", the
// same prefix that ResolvePath puts in front of relative paths, and a new document reports no
// engine.
TEST(JsonDocumentConstruction, NewDocumentHoldsAnEmptyObject)
{
    const JsonDocument document;
    EXPECT_EQ(document.GetPropertyJson(""), "{}");
    EXPECT_EQ(document.GetValueType(""), json::ValueTypeObject);
    EXPECT_EQ(document.Name(), "da");
    EXPECT_EQ(document.GetEngine(), nullptr);
}

// One Parse input with the direct flag passed to Parse, plus the expected return value, root type
// and JSON form of the root afterwards; label names the generated test.
struct ParseCase {
    const char* label;
    Text text;
    // With direct false, a top-level string whose contents are JSON is parsed a second time (the
    // case "[1,2]" becomes an array), but only once, so a string holding a quoted string stays a
    // string. With direct true the string is kept as it stands, and empty input leaves "null"
    // instead of "".
    bool direct;
    bool result;
    std::int32_t rootType;
    Text json;
};

// Test names and failure messages show the case, not its bytes.
void PrintTo(const ParseCase& c, std::ostream* out)
{
    *out << c.label;
}

class JsonDocumentParse : public testing::TestWithParam<ParseCase> { };

// The JSON form tells apart failures that leave nothing (the empty string) from failures that
// leave a null root.
TEST_P(JsonDocumentParse, ResultTypeAndJsonForm)
{
    const ParseCase& c = GetParam();
    JsonDocument document;
    EXPECT_EQ(document.Parse(c.text, c.direct), c.result);
    EXPECT_EQ(document.GetValueType(""), c.rootType);
    EXPECT_EQ(document.GetPropertyJson(""), c.json);
}

// Only strict JSON is accepted: unquoted names, single quotes, comments, trailing commas, trailing
// text and NaN all fail, and so does a bare null. Empty or blank input leaves "" while the other
// failures leave "null". A number such as " 12.50 " is accepted with its blanks and written as
// 12.5. A repeated name keeps its first position with its last value, so {"a":1,"b":2,"a":3} gives
// {"a":3,"b":2}. The 11-byte text "[1]\0garbage" parses as [1], because the zero byte ends the
// text.
INSTANTIATE_TEST_SUITE_P(Texts, JsonDocumentParse,
    testing::Values(ParseCase { "empty", "", false, false, json::ValueTypeEmpty, "" },
        ParseCase { "blanks", " \r\n\t", false, false, json::ValueTypeEmpty, "" },
        ParseCase { "emptyDirect", "", true, false, json::ValueTypeEmpty, "null" },
        ParseCase { "null", "null", false, false, json::ValueTypeEmpty, "null" },
        ParseCase { "syntaxError", "{\"a\":}", false, false, json::ValueTypeEmpty, "null" },
        ParseCase { "truncated", "{\"a\":[1,2", false, false, json::ValueTypeEmpty, "null" },
        ParseCase { "stringOfArray", "\"[1,2]\"", false, true, json::ValueTypeArray, "[1,2]" },
        ParseCase { "stringOfArrayDirect", "\"[1,2]\"", true, true, json::ValueTypeString, "\"[1,2]\"" },
        ParseCase { "stringOfWords", "\"hello there\"", false, false, json::ValueTypeEmpty, "null" },
        ParseCase { "stringOfBlanks", "\"  \"", false, false, json::ValueTypeEmpty, "" },
        ParseCase { "stringOfStringIsReadOnce", "\"\\\"[1]\\\"\"", false, true, json::ValueTypeString, "\"[1]\"" },
        ParseCase { "number", " 12.50 ", false, true, json::ValueTypeNumber, "12.5" },
        ParseCase { "falseIsAValue", "false", false, true, json::ValueTypeBoolean, "false" },
        ParseCase { "unquotedName", "{a:1}", false, false, json::ValueTypeEmpty, "null" },
        ParseCase { "singleQuotes", "{'a':1}", false, false, json::ValueTypeEmpty, "null" },
        ParseCase { "comment", "[1 /* one */]", false, false, json::ValueTypeEmpty, "null" },
        ParseCase { "trailingComma", "[1,]", false, false, json::ValueTypeEmpty, "null" },
        ParseCase { "trailingText", "{} {}", false, false, json::ValueTypeEmpty, "null" },
        ParseCase { "nan", "NaN", false, false, json::ValueTypeEmpty, "null" },
        ParseCase { "numberBeyondDouble", "1e400", false, true, json::ValueTypeNumber, "null" },
        ParseCase { "duplicateNameKeepsFirstPlace", "{\"a\":1,\"b\":2,\"a\":3}", false, true, json::ValueTypeObject,
            "{\"a\":3,\"b\":2}" },
        ParseCase { "zeroByteEndsTheText", Text("[1]\0garbage", 11), false, true, json::ValueTypeArray, "[1]" }),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.label); });

// On failure the error info receives a nonzero number, a new description, the 1-based line, a
// column and the text of that line. In "  \"b\": tru" the bad word starts at column 8, because two
// blanks, the quoted name, the colon and a blank take seven characters.
TEST(JsonDocumentParseErrors, SyntaxErrorFillsErrorInfoWithPlace)
{
    JsonDocument document;
    json::ScriptErrorInfo info;
    // The preset description shows that Parse overwrites the field rather than appending to it or
    // leaving it alone.
    info.description = "left from before";
    EXPECT_FALSE(document.Parse("{\n  \"a\": 1,\n  \"b\": tru\n}", false, &info));
    EXPECT_NE(info.number, 0);
    EXPECT_FALSE(info.description.empty());
    EXPECT_NE(info.description, "left from before");
    EXPECT_EQ(info.line, 3);
    EXPECT_GE(info.column, 8);
    EXPECT_EQ(info.text, "  \"b\": tru");

    // The same info object is reused: a successful parse sets number, description and line back to
    // zero or empty, so nothing stale is left from the failure.
    EXPECT_TRUE(document.Parse("[1]", false, &info));
    EXPECT_EQ(info.number, 0);
    EXPECT_EQ(info.description, "");
    EXPECT_EQ(info.line, 0);
}

// Text that is too deep, malformed or out of range must fail or be stored in a defined way.
// Nesting 100000 levels deep fails with an error number and leaves a null root.
TEST(JsonDocumentParseErrors, HostileTextsFailWithoutHarm)
{
    JsonDocument document;
    json::ScriptErrorInfo info;
    const Text deep = Text(100000, '[') + Text(100000, ']');
    EXPECT_FALSE(document.Parse(deep, false, &info));
    EXPECT_NE(info.number, 0);
    EXPECT_EQ(document.GetPropertyJson(""), "null");

    // Exactly MaxNestingDepth levels is accepted and round-trips both through GetPropertyJson and
    // through a sub-document's ToText. Wrapping it in one more bracket fails, so the cap includes
    // its own value.
    const Text atTheCap = Text(json::MaxNestingDepth, '[') + Text(json::MaxNestingDepth, ']');
    EXPECT_TRUE(document.Parse(atTheCap));
    EXPECT_EQ(document.GetPropertyJson(""), atTheCap);
    EXPECT_EQ(document.GetPropertyDocument("").ToText(), atTheCap);
    EXPECT_FALSE(document.Parse("[" + atTheCap + "]"));

    // GBK bytes that do not form characters arrive as U+FFFD and are kept as such.
    EXPECT_TRUE(document.Parse("{\"a\":\"x\x81\"}"));
    // An invalid byte inside a string does not make Parse fail, and the value stays a string.
    EXPECT_EQ(document.GetValueType("a"), json::ValueTypeString);

    // Five thousand nines overflow a double. The value is stored as infinity and written as null,
    // so the result is "[null]".
    const Text huge = "[" + Text(5000, '9') + "]";
    EXPECT_TRUE(document.Parse(huge));
    EXPECT_EQ(document.GetPropertyJson(""), "[null]");
    // 1e-400 underflows to 0, -0 is written as 0, and the 30-digit integer is written with 17
    // significant digits in exponent form.
    EXPECT_TRUE(document.Parse("[1e-400, -0, 123456789012345678901234567890]"));
    EXPECT_EQ(document.GetPropertyJson(""), "[0,0,1.2345678901234568e+29]");
}

// What servers write when they cut a nickname in the middle of a character: half of a
// surrogate pair. A script engine keeps it as one code unit; text reads give what the GBK
// conversion makes of it, and the JSON form keeps it as its escape.
TEST(JsonDocumentParse, LoneSurrogatesAreCodeUnits)
{
    JsonDocument document;
    // Five members: the lone high surrogate at the end of nick, a name that starts with a lone low
    // surrogate, a proper pair, an escaped backslash followed by the letters ud83d, and a lone
    // high surrogate placed just before a proper pair.
    ASSERT_TRUE(document.Parse(R"({"nick":"ab\ud83d","\udc00x":"\ud83dq","pair":"\ud83d\ude00",)"
                               R"("literal":"\\ud83d","twoHighs":"\ud83d\ud83d\ude00"})"));
    EXPECT_EQ(document.GetPropertyText("nick"), "ab?");
    EXPECT_EQ(document.GetPropertyJson("nick"), R"("ab\ud83d")");
    std::vector<Text> names;
    ASSERT_EQ(document.GetMemberNames(names), 5);
    // names[1] is the name that starts with the lone low surrogate, and the name read turns that
    // half into "?".
    EXPECT_EQ(names[1], "?x");
    // The escaped backslash makes the text literal, so no surrogate is involved and the six
    // characters come back unchanged.
    EXPECT_EQ(document.GetPropertyText("literal"), "\\ud83d");
    const Text written = R"({"nick":"ab\ud83d","\udc00x":"\ud83dq","pair":"?","literal":"\\ud83d",)"
                         R"("twoHighs":"\ud83d?"})";
    EXPECT_EQ(document.ToText(), written);
    EXPECT_EQ(document.GetPropertyDocument("").ToText(), written);

    // Through the program text the lone halves stay escapes: parsed again they are the same.
    JsonDocument again;
    // Parsing the JSON form again gives the same written text, so lone halves survive a round
    // trip.
    ASSERT_TRUE(again.Parse(document.GetPropertyJson("")));
    EXPECT_EQ(again.ToText(), written);
    // With direct true, a lone low surrogate that is the whole document is stored as a string and
    // written back as its escape.
    EXPECT_TRUE(document.Parse(R"("\udc00")", true));
    EXPECT_EQ(document.GetPropertyJson(""), R"("\udc00")");
}

// A number beyond the double range is Infinity, as a script engine reads it: its text form is
// the script's, its JSON form null.
TEST(JsonDocumentParse, NumbersBeyondTheRangeAreInfinity)
{
    JsonDocument document;
    // "long" is a minus sign followed by 400 nines. That is a valid integer, and it overflows to
    // negative infinity, while tiny underflows to 0.
    ASSERT_TRUE(document.Parse(R"({"big":1e400,"small":-1e400,"long":-)" + Text(400, '9') + R"(,"tiny":1e-400})"));
    EXPECT_EQ(document.GetValueType("big"), json::ValueTypeNumber);
    EXPECT_EQ(document.GetPropertyNumber("big"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(document.GetPropertyNumber("small"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(document.GetPropertyNumber("long"), -std::numeric_limits<double>::infinity());
    // The plain form follows script conversion and gives "Infinity" and "-Infinity", while the
    // JSON form gives null.
    EXPECT_EQ(document.GetPropertyText("big"), "Infinity");
    EXPECT_EQ(document.GetPropertyText("small"), "-Infinity");
    EXPECT_EQ(document.GetPropertyJson("big"), "null");
    EXPECT_EQ(document.ToText(), R"({"big":null,"small":null,"long":null,"tiny":0})");
    EXPECT_EQ(document.GetPropertyDocument("").ToText(), document.ToText());
    std::vector<Text> leaves;
    // Leaf values use the plain form, so all four members come back, the infinities as words and
    // tiny as "0".
    EXPECT_EQ(document.GetLeafValues(leaves), 4);
    EXPECT_EQ(leaves, (std::vector<Text> { "Infinity", "-Infinity", "-Infinity", "0" }));

    // Only the range is forgiven: numbers that break the grammar still fail.
    for (const Text broken : { "[1e400e5]", "[01]", "[1.]", "[-]", "[1e]", "[.5]", "[+1]", "[1e400.5]" })
        EXPECT_FALSE(document.Parse(broken)) << broken;
}

// Copy shares its data with the original, as the lifetime test shows, yet the copy still holds the
// old object after a second Parse. So Parse installs a new root instead of overwriting the shared
// one.
TEST(JsonDocumentParse, ParseStartsAfreshAndLeavesCopiesAlone)
{
    JsonDocument document;
    ASSERT_TRUE(document.Parse("{\"a\":1}"));
    JsonDocument copy = document.Copy();
    ASSERT_TRUE(document.Parse("[2]"));
    EXPECT_EQ(copy.GetPropertyJson(""), "{\"a\":1}");
    EXPECT_EQ(document.GetPropertyJson(""), "[2]");
}

// A document to parse, a path, the path that ResolvePath is expected to write back into its
// argument, and whether a value is present there.
struct PathCase {
    const char* label;
    Text document;
    Text path;
    Text rewritten;
    bool present;
};

void PrintTo(const PathCase& c, std::ostream* out)
{
    *out << c.label;
}

class JsonDocumentResolvePath : public testing::TestWithParam<PathCase> { };

// ResolvePath rewrites its argument in place and returns whether a value is present. HasValue on
// the unrewritten path must give the same answer.
TEST_P(JsonDocumentResolvePath, RewritesAndReports)
{
    const PathCase& c = GetParam();
    JsonDocument document;
    ASSERT_TRUE(document.Parse(c.document));
    Text path = c.path;
    EXPECT_EQ(document.ResolvePath(path), c.present);
    EXPECT_EQ(path, c.rewritten);
    EXPECT_EQ(document.HasValue(c.path), c.present);
}

// Relative paths get "da." in front, or only "da" before a bracket or when the path is empty. A
// path that already starts with "da." is kept only if it resolves; otherwise it is prefixed again,
// which is how a member named da is reached as da.da.x. A name such as data is not mistaken for
// the prefix. Null members count as absent. Leading zeros, negative indexes, blanks, a dot before
// a bracket and an unclosed bracket are never present. A quoted '1' reaches array element 1.
INSTANTIATE_TEST_SUITE_P(Paths, JsonDocumentResolvePath,
    testing::Values(PathCase { "name", R"({"data":{"x":1}})", "data", "da.data", true },
        PathCase { "nested", R"({"data":{"x":1}})", "data.x", "da.data.x", true },
        PathCase { "empty", R"({"data":1})", "", "da", true }, PathCase { "rootIndex", "[5]", "[0]", "da[0]", true },
        PathCase { "rootIndexPastEnd", "[5]", "[1]", "da[1]", false },
        PathCase { "rootedPresent", R"({"x":1})", "da.x", "da.x", true },
        PathCase { "rootedAbsent", R"({"y":1})", "da.x", "da.da.x", false },
        PathCase { "rootedRoot", R"({"y":1})", "da", "da", true },
        PathCase { "memberNamedDa", R"({"da":{"x":2}})", "da.x", "da.da.x", true },
        PathCase { "nameStartingWithDa", R"({"data":0})", "data", "da.data", true },
        PathCase { "quotedName", R"({"a b":{"c":[0,"z"]}})", "['a b'].c[1]", "da['a b'].c[1]", true },
        PathCase { "quotedNameAfterDot", R"({"a b":1})", ".['a b']", "da..['a b']", false },
        PathCase { "bracketQuotedName", R"({"a b":{"c":[0,"z"]}})", "[\"a b\"].c[1]", "da[\"a b\"].c[1]", true },
        PathCase { "nullMember", R"({"a":null})", "a", "da.a", false },
        PathCase { "throughNull", R"({"a":null})", "a.b", "da.a.b", false },
        PathCase { "indexWithLeadingZero", "[1,2]", "[01]", "da[01]", false },
        PathCase { "negativeIndex", "[1,2]", "[-1]", "da[-1]", false },
        PathCase { "blanksInPath", R"({"a":{"b":1}})", "a .b", "da.a .b", false },
        PathCase { "gbkName", "{\"\x87\x5b\x87\x5c\":1}", "\x87\x5b\x87\x5c", "da.\x87\x5b\x87\x5c", true },
        PathCase { "gbkQuotedName", "{\"\xd0\xc7 \x87\x5d\":1}", "[\"\xd0\xc7 \x87\x5d\"]", "da[\"\xd0\xc7 \x87\x5d\"]",
            true },
        PathCase { "arrayByQuotedIndex", "[7,8]", "['1']", "da['1']", true },
        PathCase { "unterminatedBracket", "[7,8]", "[1", "da[1", false }),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.label); });

// A path and the raw type code that GetValueType is expected to return for it.
struct ValueTypeCase {
    Text path;
    std::int32_t type;
};

void PrintTo(const ValueTypeCase& c, std::ostream* out)
{
    *out << c.path;
}

class JsonDocumentValueType : public testing::TestWithParam<ValueTypeCase> { };

TEST_P(JsonDocumentValueType, Codes)
{
    JsonDocument document;
    // One fixed document holds a null, a string, a number, a boolean, an empty object and an array
    // with a nested array.
    ASSERT_TRUE(document.Parse(R"({"a":null,"s":"x","n":1.5,"t":true,"o":{},"l":[1,[2]]})"));
    EXPECT_EQ(document.GetValueType(GetParam().path), GetParam().type) << GetParam().path;
}

// Absent and null members give the same code. A path that continues past either one gives -1, and
// so does the path made of two dots. A string has no members, so s.length reads as absent, and the
// empty path gives the root object's code.
INSTANTIATE_TEST_SUITE_P(Paths, JsonDocumentValueType,
    testing::Values(ValueTypeCase { "a", 0 }, ValueTypeCase { "z", 0 }, ValueTypeCase { "a.b", -1 },
        ValueTypeCase { "z.b", -1 }, ValueTypeCase { "s", 6 }, ValueTypeCase { "n", 2 }, ValueTypeCase { "t", 1 },
        ValueTypeCase { "o", 4 }, ValueTypeCase { "l", 5 }, ValueTypeCase { "l[1]", 5 }, ValueTypeCase { "l[1][0]", 2 },
        ValueTypeCase { "l[9]", 0 }, ValueTypeCase { "s.length", 0 }, ValueTypeCase { "..", -1 },
        ValueTypeCase { "", 4 }));

// A path with its expected plain text and its expected JSON form.
struct TextCase {
    Text path;
    Text plain;
    Text asJson;
};

void PrintTo(const TextCase& c, std::ostream* out)
{
    *out << c.path;
}

class JsonDocumentPropertyText : public testing::TestWithParam<TextCase> { };

TEST_P(JsonDocumentPropertyText, PlainAndJsonForms)
{
    JsonDocument document;
    ASSERT_TRUE(document.Parse(R"({"a":[1,[2,3],null],"b":{},"c":12.50,"e":true,"f":false,)"
                               R"("s":"q\"\\\n","big":1e21,"small":1e-7,"tenth":0.1,"third":0.3333333333333333,)"
                               R"("h":123456789012345680000,"mixed":[{"x":1},"t",[],[null]],"nul":null,)"
                               R"("ctl":"\u0001\u007f\u00ad\u2028\ufeff\u2400\u4e2d"})"));
    const TextCase& c = GetParam();
    EXPECT_EQ(document.GetPropertyText(c.path), c.plain) << c.path;
    // GetPropertyText with its flag set must give exactly what GetPropertyJson gives.
    EXPECT_EQ(document.GetPropertyText(c.path, true), c.asJson) << c.path;
    EXPECT_EQ(document.GetPropertyJson(c.path), c.asJson) << c.path;
}

// Plain forms follow script string conversion: arrays join their elements with commas, null
// elements and empty arrays become empty, and objects become "[object Object]". An absent value
// gives "" in both forms, while null gives "" plain and "null" as JSON. Numbers take their
// shortest round-trip form, with an exponent from 1e21 upward and at 1e-7. Control characters stay
// raw in the plain form and escaped in JSON. The last character of ctl comes out as the same two
// GBK bytes in both forms.
INSTANTIATE_TEST_SUITE_P(Values, JsonDocumentPropertyText,
    testing::Values(TextCase { "a", "1,2,3,", "[1,[2,3],null]" }, TextCase { "b", "[object Object]", "{}" },
        TextCase { "c", "12.5", "12.5" }, TextCase { "e", "true", "true" }, TextCase { "f", "false", "false" },
        TextCase { "z", "", "" }, TextCase { "nul", "", "null" }, TextCase { "z.y", "", "" },
        TextCase { "s", "q\"\\\n", "\"q\\\"\\\\\\n\"" }, TextCase { "big", "1e+21", "1e+21" },
        TextCase { "small", "1e-7", "1e-7" }, TextCase { "tenth", "0.1", "0.1" },
        TextCase { "third", "0.3333333333333333", "0.3333333333333333" },
        TextCase { "h", "123456789012345680000", "123456789012345680000" },
        TextCase { "mixed", "[object Object],t,,", "[{\"x\":1},\"t\",[],[null]]" },
        // U+2400 reads back as a backslash; characters GBK lacks as "?".
        TextCase { "ctl", "\x01\x7f???\\\xd6\xd0", "\"\\u0001\\u007f\\u00ad\\u2028\\ufeff\\\\\xd6\xd0\"" }));

// A JSON value text and the double that GetPropertyNumber is expected to give for it.
struct NumberCase {
    Text json;
    double number;
};

void PrintTo(const NumberCase& c, std::ostream* out)
{
    *out << c.json;
}

class JsonDocumentPropertyNumber : public testing::TestWithParam<NumberCase> { };

TEST_P(JsonDocumentPropertyNumber, Conversions)
{
    JsonDocument document;
    // The value text is placed under the member v, so any JSON value can be tried.
    ASSERT_TRUE(document.Parse("{\"v\":" + GetParam().json + "}"));
    EXPECT_EQ(document.GetPropertyNumber("v"), GetParam().number) << GetParam().json;
}

// true reads as -1 and false as 0. A string converts when it holds a decimal number, with or
// without blanks around it, so " 4.5 " gives 4.5. Trailing letters, hex, an empty string and the
// out-of-range "1e999" all give 0, unlike the number literal 1e400, which reads as infinity. Null,
// arrays and objects give 0, even [7].
INSTANTIATE_TEST_SUITE_P(Values, JsonDocumentPropertyNumber,
    testing::Values(NumberCase { "25", 25 }, NumberCase { "-2.5e3", -2500 }, NumberCase { "true", -1 },
        NumberCase { "false", 0 }, NumberCase { "\"42\"", 42 }, NumberCase { "\" 4.5 \"", 4.5 },
        NumberCase { "\"-1e2\"", -100 }, NumberCase { "\"12abc\"", 0 }, NumberCase { "\"0x10\"", 0 },
        NumberCase { "\"\"", 0 }, NumberCase { "\"1e999\"", 0 }, NumberCase { "null", 0 }, NumberCase { "[7]", 0 },
        NumberCase { "{\"a\":7}", 0 }));

// Only arrays have a member count. Objects (even ones with index-like names), strings, null, a
// path through null and the root object all give 0.
TEST(JsonDocumentMembers, CountsOnlyArrays)
{
    JsonDocument document;
    ASSERT_TRUE(document.Parse(R"({"l":[1,2,3],"o":{"0":1},"s":"abc","n":null})"));
    EXPECT_EQ(document.GetMemberCount("l"), 3);
    EXPECT_EQ(document.GetMemberCount("o"), 0);
    EXPECT_EQ(document.GetMemberCount("s"), 0);
    EXPECT_EQ(document.GetMemberCount("n"), 0);
    EXPECT_EQ(document.GetMemberCount("n.x"), 0);
    EXPECT_EQ(document.GetMemberCount(""), 0);
}

TEST(JsonDocumentSubDocuments, AreIndependentCopies)
{
    JsonDocument document;
    ASSERT_TRUE(document.Parse(R"({"list":[{"t":"a"},{"t":"b"},{"t":"c"}],"words":"plain words",)"
                               R"("inner":"[1,2]","nul":null,"path":"C:\\dir"})"));
    // The sub-document is a copy, so setting t in it leaves the parent's list[1].t as "b".
    JsonDocument second = document.GetMemberDocument(1, "list");
    EXPECT_EQ(second.GetPropertyText("t"), "b");
    EXPECT_TRUE(second.SetProperty("t", "changed"));
    EXPECT_EQ(document.GetPropertyText("list[1].t"), "b");

    // An index past either end gives a document with no value, whose JSON form is "". A member
    // holding plain words gives "null", and one holding a JSON text is parsed, so inner counts 2
    // members. A null member gives "null", an absent path gives "", and the empty path copies the
    // whole document.
    EXPECT_EQ(document.GetMemberDocument(3, "list").GetValueType(""), json::ValueTypeEmpty);
    EXPECT_EQ(document.GetMemberDocument(3, "list").GetPropertyJson(""), "");
    EXPECT_EQ(document.GetMemberDocument(-1, "list").GetPropertyJson(""), "");
    EXPECT_EQ(document.GetPropertyDocument("words").GetPropertyJson(""), "null");
    EXPECT_EQ(document.GetPropertyDocument("inner").GetMemberCount(), 2);
    EXPECT_EQ(document.GetPropertyDocument("nul").GetPropertyJson(""), "null");
    EXPECT_EQ(document.GetPropertyDocument("absent").GetPropertyJson(""), "");
    EXPECT_EQ(document.GetPropertyDocument("absent.deeper").GetPropertyJson(""), "");
    EXPECT_EQ(document.GetPropertyDocument("").GetPropertyText("list[2].t"), "c");
}

// A sub-document is a copy: whatever changes the parent afterwards leaves it as it was, and
// whatever changes it leaves the parent alone, however deep the change. Each change is given
// the path prefix under which the data object lies: "data." in the parent, "" in the
// sub-document of data.
struct SubDocumentChange {
    const char* label;
    // Receives the document and the path prefix, and returns whether the change succeeded; the
    // capture-free lambdas in the table convert to this pointer type.
    bool (*change)(JsonDocument& document, const Text& at);
};

void PrintTo(const SubDocumentChange& c, std::ostream* out)
{
    *out << c.label;
}

class JsonDocumentSubDocumentChanges : public testing::TestWithParam<SubDocumentChange> { };

// data holds n and a ugclist of two songs, the first with a tags array, so each change can reach
// two or three levels down.
constexpr char ChangesAnswer[] = R"({"data":{"ugclist":[{"title":"a","tags":["x"]},{"title":"b"}],"n":1}})";

// Three nested sub-documents are taken before the parent changes, and each one must still
// serialise as it did before.
TEST_P(JsonDocumentSubDocumentChanges, ParentChangedAfterwards)
{
    JsonDocument parent;
    ASSERT_TRUE(parent.Parse(ChangesAnswer));
    const JsonDocument data = parent.GetPropertyDocument("data");
    const JsonDocument songs = data.GetPropertyDocument("ugclist");
    const JsonDocument song = songs.GetMemberDocument(0);
    const Text dataBefore = data.ToText();
    const Text songsBefore = songs.ToText();
    const Text songBefore = song.ToText();
    ASSERT_TRUE(GetParam().change(parent, "data."));
    // Makes sure the change really altered data; otherwise the equality checks below would pass
    // without proving anything.
    ASSERT_NE(parent.GetPropertyJson("data"), dataBefore) << "the change changes something";
    EXPECT_EQ(data.ToText(), dataBefore);
    EXPECT_EQ(songs.ToText(), songsBefore);
    EXPECT_EQ(song.ToText(), songBefore);
}

// The reverse direction: data is not const here so that it can be changed, and both the parent and
// the songs taken from data beforehand must stay as they were.
TEST_P(JsonDocumentSubDocumentChanges, SubDocumentChanged)
{
    JsonDocument parent;
    ASSERT_TRUE(parent.Parse(ChangesAnswer));
    const Text parentBefore = parent.ToText();
    JsonDocument data = parent.GetPropertyDocument("data");
    const JsonDocument songs = data.GetPropertyDocument("ugclist");
    const Text songsBefore = songs.ToText();
    ASSERT_TRUE(GetParam().change(data, ""));
    // Compared with the parent's JSON for data, since the sub-document's root is what data was in
    // the parent.
    EXPECT_NE(data.ToText(), parent.GetPropertyJson("data")) << "the change changes something";
    EXPECT_EQ(parent.ToText(), parentBefore);
    EXPECT_EQ(songs.ToText(), songsBefore);
}

// One case per kind of change: set a text, set a number (which creates n in the second song),
// replace by JSON, merge, delete, append, set an element and remove an element, each one inside
// ugclist.
INSTANTIATE_TEST_SUITE_P(Changes, JsonDocumentSubDocumentChanges,
    testing::Values(
        SubDocumentChange { "setDeepText",
            [](JsonDocument& d, const Text& at) { return d.SetProperty(at + "ugclist[0].title", "changed"); } },
        SubDocumentChange {
            "setNumber", [](JsonDocument& d, const Text& at) { return d.SetPropertyNumber(at + "ugclist[1].n", 5); } },
        SubDocumentChange { "replaceJson",
            [](JsonDocument& d, const Text& at) { return d.SetPropertyJson(at + "ugclist[0].tags", "[1,2]"); } },
        SubDocumentChange { "merge",
            [](JsonDocument& d, const Text& at) {
                // With the flag true, the value is parsed as JSON and merged into the first song.
                // Under the merge rules of the write tests, tags then becomes ["x","y"].
                return d.SetProperty(at + "ugclist[0]", R"({"tags":["y"]})", true);
            } },
        SubDocumentChange {
            "deleteDeep", [](JsonDocument& d, const Text& at) { return d.DeleteProperty(at + "ugclist[0].tags"); } },
        SubDocumentChange { "appendElement",
            [](JsonDocument& d, const Text& at) { return d.AddArrayMember("z", at + "ugclist[0].tags"); } },
        SubDocumentChange {
            "setElement", [](JsonDocument& d, const Text& at) { return d.SetMember(0, at + "ugclist", "7", true); } },
        SubDocumentChange {
            "removeElement", [](JsonDocument& d, const Text& at) { return d.RemoveMember(0, at + "ugclist"); } }),
    [](const testing::TestParamInfo<SubDocumentChange>& info) { return std::string(info.param.label); });

// GetMemberNames clears the vector first, so "left" and "over" are gone. Names come in creation
// order, including the empty name and one containing CR LF. An array gives 0 names and an empty
// vector, and so does a path that cannot be reached.
TEST(JsonDocumentMembers, NamesInCreationOrder)
{
    JsonDocument document;
    ASSERT_TRUE(document.Parse(R"({"b":1,"a":{"c":2},"":3,"x\r\ny":4,"l":[1]})"));
    std::vector<Text> names { "left", "over" };
    EXPECT_EQ(document.GetMemberNames(names), 5);
    EXPECT_EQ(names, (std::vector<Text> { "b", "a", "", "x\r\ny", "l" }));
    EXPECT_EQ(document.GetMemberNames(names, "a"), 1);
    EXPECT_EQ(names, std::vector<Text> { "c" });
    EXPECT_EQ(document.GetMemberNames(names, "l"), 0);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(document.GetMemberNames(names, "nothing.here"), 0);
}

// A document, whether to descend into nested values, and the leaf texts expected in order.
struct LeafCase {
    const char* label;
    Text json;
    bool recursive;
    std::vector<Text> values;
};

void PrintTo(const LeafCase& c, std::ostream* out)
{
    *out << c.label;
}

class JsonDocumentLeafValues : public testing::TestWithParam<LeafCase> { };

TEST_P(JsonDocumentLeafValues, CollectsScalarsInOrder)
{
    JsonDocument document;
    ASSERT_TRUE(document.Parse(GetParam().json));
    // The vector is filled beforehand to show that GetLeafValues clears it, and the return value
    // must equal the number of leaves collected.
    std::vector<Text> values { "left over" };
    EXPECT_EQ(document.GetLeafValues(values, "", GetParam().recursive), static_cast<int>(GetParam().values.size()));
    EXPECT_EQ(values, GetParam().values);
}

// Without recursion only scalar members directly under the root are collected. Null is skipped
// either way. Recursion walks objects and arrays in document order and gives numbers and booleans
// in their plain form. Empty strings are kept at either end. A value with a bracketed part, and
// 2.5e-8, each come back whole. A scalar root yields no leaves, even with recursion.
INSTANTIATE_TEST_SUITE_P(Documents, JsonDocumentLeafValues,
    testing::Values(LeafCase { "flat", R"({"a":"x","b":{"c":1},"d":[true,"y"],"e":null})", false, { "x" } },
        LeafCase { "recursive", R"({"a":"x","b":{"c":1},"d":[true,"y"],"e":null})", true, { "x", "1", "true", "y" } },
        LeafCase { "lastEmptyKept", R"({"a":"x","b":""})", false, { "x", "" } },
        LeafCase { "firstEmptyKept", R"({"a":"","b":"x"})", false, { "", "x" } },
        LeafCase { "onlyEmpty", R"([""])", false, { "" } },
        LeafCase { "markerInsideStaysWhole", "[\"a[2020\xc4\xea]b\",2.5e-8]", false, { "a[2020\xc4\xea]b", "2.5e-8" } },
        LeafCase { "scalarRoot", R"("\"text\"")", true, {} }),
    [](const testing::TestParamInfo<LeafCase>& info) { return std::string(info.param.label); });

// Every text read gives a stored backslash back as a backslash, not as the stand-in the
// document keeps internally (which GBK cannot hold).
TEST(JsonDocumentMembers, NamesAndLeavesGiveBackslashesBack)
{
    JsonDocument document;
    // SetProperty stores the plain text, so the value holds one backslash byte.
    ASSERT_TRUE(document.SetProperty("path", "C:\\dir"));
    ASSERT_TRUE(document.SetPropertyJson("list", R"({"a\\b":"\u2400"})"));
    std::vector<Text> values;
    EXPECT_EQ(document.GetLeafValues(values, "", true), 2);
    EXPECT_EQ(values, (std::vector<Text> { "C:\\dir", "\\" }));
    std::vector<Text> names;
    EXPECT_EQ(document.GetMemberNames(names, "list"), 1);
    EXPECT_EQ(names, std::vector<Text> { "a\\b" });
}

// Without the flag only strings give text: the number 5 reads as "" plain but as "5" with the
// flag. Null gives "null" as JSON. An escaped backslash is one byte plain and doubled in JSON.
// Indexes outside the array and missing paths give "", and an object is indexed by the decimal
// name "1".
TEST(JsonDocumentMembers, MemberTextPlainAndJson)
{
    JsonDocument document;
    ASSERT_TRUE(document.Parse(R"({"l":["s",5,null,"a\\b"],"o":{"1":"one"}})"));
    EXPECT_EQ(document.GetMemberText(0, "l"), "s");
    EXPECT_EQ(document.GetMemberText(1, "l"), "");
    EXPECT_EQ(document.GetMemberText(1, "l", true), "5");
    EXPECT_EQ(document.GetMemberText(2, "l", true), "null");
    EXPECT_EQ(document.GetMemberText(3, "l"), "a\\b");
    EXPECT_EQ(document.GetMemberText(3, "l", true), "\"a\\\\b\"");
    EXPECT_EQ(document.GetMemberText(4, "l", true), "");
    EXPECT_EQ(document.GetMemberText(-1, "l", true), "");
    EXPECT_EQ(document.GetMemberText(1, "o"), "one");
    EXPECT_EQ(document.GetMemberText(0, "missing.path", true), "");
}

// Copy shares the data, so a change through either document shows in the other and Clear on one
// empties both. Destroy affects only the destroyed object: the copy keeps {}, while every call on
// the destroyed one fails or gives an empty result.
TEST(JsonDocumentLifetime, CopySharesAndDestroyEmpties)
{
    JsonDocument document;
    ASSERT_TRUE(document.Parse(R"({"a":1})"));
    JsonDocument copy = document.Copy();
    EXPECT_TRUE(copy.SetPropertyNumber("b", 2));
    EXPECT_EQ(document.ToText(), R"({"a":1,"b":2})");
    EXPECT_TRUE(document.Clear());
    EXPECT_EQ(copy.ToText(), "{}");

    document.Destroy();
    EXPECT_EQ(copy.ToText(), "{}");
    // After Destroy, Parse fails and the root type is ValueTypeUnreachable instead of
    // ValueTypeEmpty.
    EXPECT_FALSE(document.Parse("[1]"));
    EXPECT_EQ(document.GetValueType(""), json::ValueTypeUnreachable);
    EXPECT_EQ(document.GetPropertyJson(""), "");
    EXPECT_EQ(document.ToText(), "");
    EXPECT_FALSE(document.HasValue(""));
    EXPECT_FALSE(document.SetProperty("a", "x"));
    EXPECT_FALSE(document.Clear());
    std::vector<Text> names;
    EXPECT_EQ(document.GetMemberNames(names), 0);
    // Even a destroyed document hands out a sub-document, which has the empty type.
    EXPECT_EQ(document.GetPropertyDocument("").GetValueType(""), json::ValueTypeEmpty);

    // Moving keeps the shared content readable through the new object.
    JsonDocument moved = std::move(copy);
    EXPECT_EQ(moved.ToText(), "{}");
    // CreateEngine makes the destroyed document usable again as an empty object.
    document.CreateEngine();
    EXPECT_EQ(document.ToText(), "{}");
}

} // namespace
