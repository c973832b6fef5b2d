// SPDX-License-Identifier: MIT
#include "http/header_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace {

using http::Text;

// One row of an operation's table: up to three inputs and the exact bytes expected.
struct TextCase {
    // Each table's name generator returns this label as the test name, so it must be usable as a
    // googletest parameter name, which allows only letters, digits and underscores.
    const char* label;
    // The first input of every table; the meaning of b and c differs per table, as each TEST_P
    // below shows.
    std::string a;
    // Either the operation's second input or, in the tables for HeaderLineName, TrimBlanks and
    // CookieName, the result expected of that first operation.
    std::string b;
    // Either a third input, the expected TextBefore result, or, in SplitTextTable, a string whose
    // length is the expected number of pieces.
    std::string c;
    // Compared byte for byte, so blanks, line breaks and double-byte characters must match
    // exactly.
    std::string expected;
};

// Found by argument-dependent lookup in this namespace, so a failing row is reported by its label
// instead of the struct's raw bytes, which can hold double-byte text.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.label;
}

// The name generator shared by every TextCase table; the label becomes the std::string that
// googletest appends to the suite name.
std::string CaseName(const testing::TestParamInfo<TextCase>& info)
{
    return info.param.label;
}

// "#引号" and two GBK characters whose second byte is an ASCII letter, in GBK bytes.
const std::string QuoteStandIn = "#\xD2\xFD\xBA\xC5";
// A byte-wise search for "A" would match this character's second byte; TextBefore and TextAfter
// must not split the character there.
const std::string TrailA = "\x81\x41"; // second byte "A"
// Placed before "et-Cookie:" so that its second byte and that text spell the start marker byte for
// byte; TextBetween must not start its match inside the character.
const std::string TrailS = "\x81\x53"; // second byte "S"
// TrimBlanks removes this from either end just as it removes an ASCII space, but only where it
// starts on a character boundary.
const std::string FullBlank = "\xA1\xA1"; // full-width space

// Only a and expected are used: names are capitalised piece by piece at dashes, empty lines and
// lines without a colon are dropped, a trailing line break goes, and values stay as written, so
// "x-FOO-bar:1" gives "X-FOO-Bar:1".
class NormaliseHeaderNamesTable : public testing::TestWithParam<TextCase> { };
TEST_P(NormaliseHeaderNamesTable, Gives)
{
    EXPECT_EQ(http::NormaliseHeaderNames(GetParam().a), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Http, NormaliseHeaderNamesTable,
    testing::Values(TextCase { "EmptyLineDroppedColonInValueKept", "\r\naccept: */*\r\nreferer: a:b", "", "",
                        "Accept: */*\r\nReferer: a:b" },
        TextCase { "NoColonAnywhereGivesEmpty", "just words\r\nmore", "", "", "" },
        TextCase { "NoBlankAfterColonKept", "cache-control:no-cache", "", "", "Cache-Control:no-cache" },
        TextCase { "OnlyFirstLetterOfEachPiece", "x-FOO-bar:1", "", "", "X-FOO-Bar:1" },
        TextCase { "ValueNeverTouched", "user-agent: x-y z", "", "", "User-Agent: x-y z" },
        TextCase { "TrailingLineBreakDropped", "a: 1\r\n", "", "", "A: 1" },
        TextCase { "DashesAtEdgesOfName", "-a--b-: v", "", "", "-A--B-: v" },
        TextCase { "EmptyNameKept", ": v", "", "", ": v" }, TextCase { "EmptyText", "", "", "", "" }),
    CaseName);

// Splits one line at its first colon and trims both parts of spaces and full-width blanks but not
// tabs; b holds the expected name, expected the value, and c is unused.
class HeaderLinePartsTable : public testing::TestWithParam<TextCase> { };
TEST_P(HeaderLinePartsTable, NameAndValue)
{
    EXPECT_EQ(http::HeaderLineName(GetParam().a), GetParam().b);
    EXPECT_EQ(http::HeaderLineValue(GetParam().a), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Http, HeaderLinePartsTable,
    testing::Values(TextCase { "LaterColonsBelongToValue", "Referer: a:b", "Referer", "", "a:b" },
        TextCase { "NoColonGivesEmptyBoth", "Referer a", "", "", "" },
        TextCase { "BothTrimmedFullWidthToo", FullBlank + " Name " + FullBlank + ":  v " + FullBlank, "Name", "", "v" },
        TextCase { "TabsAreNotBlanks", "\tName:\tv", "\tName", "", "\tv" },
        TextCase { "EmptyValue", "Cookie:", "Cookie", "", "" }),
    CaseName);

// a is the header text and b the name; the first line that starts with the name decides, with case
// mattering, so "Connection-X: a" hides a later exact "Connection: b" and gives "". The value is
// taken after the last separator on that line.
class HeaderValueTable : public testing::TestWithParam<TextCase> { };
TEST_P(HeaderValueTable, Gives)
{
    EXPECT_EQ(http::HeaderValue(GetParam().a, GetParam().b), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Http, HeaderValueTable,
    testing::Values(
        TextCase { "FirstMatchingLine", "Connection: keep-alive\r\nAccept: */*", "Connection", "", "keep-alive" },
        TextCase { "NoSuchLine", "Accept: */*", "Connection", "", "" },
        TextCase { "FirstLineStartingWithNameWins", "Connection-X: a\r\nConnection: b", "Connection", "", "" },
        TextCase { "CaseMatters", "connection: close", "Connection", "", "" },
        TextCase { "LastSeparatorOnTheLine", "Connection: a Connection: b", "Connection", "", "b" }),
    CaseName);

// TextBefore cuts at the first separator and TextAfter at the last, so "a: b: c" gives "a" and
// "c"; an absent or empty separator gives empty text for both, as does a match only inside a
// double-byte character.
class TextBeforeAfterTable : public testing::TestWithParam<TextCase> { };
TEST_P(TextBeforeAfterTable, Gives)
{
    EXPECT_EQ(http::TextBefore(GetParam().a, GetParam().b), GetParam().c);
    EXPECT_EQ(http::TextAfter(GetParam().a, GetParam().b), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Http, TextBeforeAfterTable,
    testing::Values(TextCase { "FirstForBeforeLastForAfter", "a: b: c", ": ", "a", "c" },
        TextCase { "AbsentGivesEmpty", "abc", ": ", "", "" }, TextCase { "SeparatorAtEdges", ": x: ", ": ", "", "" },
        TextCase { "NeverInsideDoubleByteCharacter", "x" + TrailA + "y", "A", "", "" },
        TextCase { "EmptySeparator", "ab", "", "", "" }),
    CaseName);

// b is the start and c the end marker; the end is searched only after the start, so in "]b[c]" the
// leading "]" is skipped and "c" comes back. No start or no end after it gives "".
class TextBetweenTable : public testing::TestWithParam<TextCase> { };
TEST_P(TextBetweenTable, Gives)
{
    EXPECT_EQ(http::TextBetween(GetParam().a, GetParam().b, GetParam().c), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Http, TextBetweenTable,
    testing::Values(TextCase { "CookiePair", "Set-Cookie: sid=1; path=/", "Set-Cookie:", ";", " sid=1" },
        TextCase { "NoEndAfterStart", "a;b Start x", "Start", ";", "" },
        TextCase { "NoStart", "x;y", "Start", ";", "" },
        TextCase { "QuoteStandInInStart", "x=\"a b\" y", QuoteStandIn + "a", QuoteStandIn, " b" },
        TextCase { "EndSearchedAfterStartOnly", "]b[c]", "[", "]", "c" },
        TextCase { "StartNotInsideDoubleByteCharacter", TrailS + "et-Cookie: a=1;", "Set-Cookie:", ";", "" }),
    CaseName);

// b holds the TrimBlanks result and expected the CapitaliseWord result; only an ASCII lowercase
// first byte is raised, and control characters count as neither blanks nor letters.
class TrimAndCapitaliseTable : public testing::TestWithParam<TextCase> { };
TEST_P(TrimAndCapitaliseTable, Gives)
{
    EXPECT_EQ(http::TrimBlanks(GetParam().a), GetParam().b);
    EXPECT_EQ(http::CapitaliseWord(GetParam().a), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Http, TrimAndCapitaliseTable,
    testing::Values(TextCase { "AsciiBlanks", "  ab  ", "ab", "", "  ab  " },
        TextCase { "FullWidthBlanks", FullBlank + "ab" + FullBlank, "ab", "", FullBlank + "ab" + FullBlank },
        TextCase { "OnlyAsciiLowerFirstByte", "ab c", "ab c", "", "Ab c" },
        TextCase { "NonLetterFirst", "1a", "1a", "", "1a" }, TextCase { "Empty", "", "", "", "" },
        // x, a full-width blank, then a lone A1: the last two bytes are A1 A1 but not a blank.
        TextCase { "BlankOnlyOnCharacterBoundary", "x" + FullBlank + "\xA1", "x" + FullBlank + "\xA1", "",
            "X" + FullBlank + "\xA1" },
        TextCase { "ControlCharactersAreNotBlanks", "\r\nv\t", "\r\nv\t", "", "\r\nv\t" }),
    CaseName);

// Only lines beginning "Set-Cookie: " in exactly that case and with the blank are taken; each
// value is cut at its first semicolon, loses every "set-cookie:" marker in any case, and the
// values are joined with "; ".
class CollectResponseCookiesTable : public testing::TestWithParam<TextCase> { };
TEST_P(CollectResponseCookiesTable, Gives)
{
    EXPECT_EQ(http::CollectResponseCookies(GetParam().a), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Http, CollectResponseCookiesTable,
    testing::Values(TextCase { "AttributesDropped",
                        "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: b=2\r\n\r\n", "", "", "a=1; b=2" },
        TextCase { "NoSetCookieLines", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "", "", "" },
        TextCase { "SingleLine", "Set-Cookie: x=1", "", "", "x=1" },
        TextCase { "NameInOtherCaseIgnored", "set-cookie: a=1\r\nSET-COOKIE: b=2", "", "", "" },
        TextCase { "NoBlankAfterColonIgnored", "Set-Cookie:a=1", "", "", "" },
        TextCase { "EveryMarkerRemovedWithoutSemicolon", "Set-Cookie: a=set-cookie:1", "", "", "a=1" }),
    CaseName);

// MergeCookies writes into both arguments, so its rows also name what older holds afterwards.
struct MergeCase {
    const char* label;
    std::string older;
    std::string newer;
    // Both the return value and what older holds after the call.
    std::string expected;
    // What newer holds after the call: trimmed at its ends but otherwise unchanged, so " b=2; "
    // becomes "b=2; ".
    std::string newerAfter;
};

// Same reporting by label as for TextCase, so a failing merge row shows its name.
void PrintTo(const MergeCase& c, std::ostream* os)
{
    *os << c.label;
}

// Newer pairs come first and older pairs whose names newer lacks follow; a newer value of
// "deleted" drops that name from the result altogether, and repeated pairs collapse, so "b=0; c=3"
// merged with "a=1; b=2" gives "a=1; b=2; c=3".
class MergeCookiesTable : public testing::TestWithParam<MergeCase> { };
TEST_P(MergeCookiesTable, Gives)
{
    // Mutable copies, because MergeCookies writes into both arguments and the parameter row is
    // const.
    Text older = GetParam().older;
    Text newer = GetParam().newer;
    EXPECT_EQ(http::MergeCookies(older, newer), GetParam().expected);
    EXPECT_EQ(older, GetParam().expected);
    EXPECT_EQ(newer, GetParam().newerAfter);
}
// CaseName takes TextCase rows, so this table supplies its own lambda that turns the label into a
// name.
INSTANTIATE_TEST_SUITE_P(Http, MergeCookiesTable,
    testing::Values(MergeCase { "NewerReplacesOlderFollows", "a=1; b=2", "b=3; c=4", "b=3; c=4; a=1", "b=3; c=4" },
        MergeCase { "DeletedRemovesOlderToo", "a=1; b=2;", "b=deleted", "a=1", "b=deleted" },
        MergeCase { "IntoEmpty", "", "x=1", "x=1", "x=1" },
        MergeCase { "EmptyNewerCollapsesRepeats", "a=1; a=1", "", "a=1", "" },
        MergeCase { "ClientExample", "b=0; c=3", "a=1; b=2", "a=1; b=2; c=3", "a=1; b=2" },
        MergeCase { "NewerTrimmedAndSemicolonGetsBlank", " a=1 ", " b=2; ", "b=2; a=1", "b=2; " },
        MergeCase { "PairWithoutEquals", "flag", "flag; x=1", "flag; x=1", "flag; x=1" },
        MergeCase { "BothEmpty", "", "", "", "" }),
    [](const testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.label); });

// CookieName returns the trimmed text before the first "=", or the whole trimmed text when there
// is none; JoinDistinct splits at "; " and drops later repeats while keeping first-seen order.
class SmallCookieHelpersTable : public testing::TestWithParam<TextCase> { };
TEST_P(SmallCookieHelpersTable, Gives)
{
    EXPECT_EQ(http::CookieName(GetParam().a), GetParam().b);
    EXPECT_EQ(http::JoinDistinct(GetParam().a, "; "), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Http, SmallCookieHelpersTable,
    testing::Values(TextCase { "RepeatsRemoved", "a; b; a", "a; b; a", "", "a; b" },
        TextCase { "NameBeforeFirstEquals", " sid = x=y", "sid", "", " sid = x=y" },
        TextCase { "Empty", "", "", "", "" }),
    CaseName);

// Each pair is reduced to its trimmed name before comparing, so " b =2" matches "b" and a bare
// "flag" matches itself, while the whole pair "a=1" matches nothing.
TEST(HasCookieNamed, ComparesNamesNotPairs)
{
    const std::vector<Text> pairs { "a=1", " b =2", "flag" };
    EXPECT_TRUE(http::HasCookieNamed(pairs, "b"));
    EXPECT_TRUE(http::HasCookieNamed(pairs, "flag"));
    EXPECT_FALSE(http::HasCookieNamed(pairs, "a=1"));
    // An empty list has no names, so even an empty name is not found.
    EXPECT_FALSE(http::HasCookieNamed({}, ""));
}

// Leading and inner empty pieces are kept but one trailing empty piece is dropped, so ";a;;b"
// gives four pieces and "a;" gives one.
class SplitTextTable : public testing::TestWithParam<TextCase> { };
TEST_P(SplitTextTable, PiecesJoinedWithBar)
{
    EXPECT_EQ(http::JoinText(http::SplitText(GetParam().a, GetParam().b), "|"), GetParam().expected);
    // The joined text alone cannot tell no pieces from a single empty piece, as "" and ";" both
    // join to "", so the piece count is checked against c's length.
    EXPECT_EQ(http::SplitText(GetParam().a, GetParam().b).size(), GetParam().c.size());
}
// c holds one byte per expected piece, so that empty pieces are counted.
INSTANTIATE_TEST_SUITE_P(Http, SplitTextTable,
    testing::Values(TextCase { "LeadingAndInnerEmptyKept", ";a;;b", ";", "....", "|a||b" },
        TextCase { "TrailingEmptyDropped", "a;", ";", ".", "a" }, TextCase { "EmptyTextNoPieces", "", ";", "", "" },
        TextCase { "NoSeparator", "ab", ";", ".", "ab" }, TextCase { "OnlySeparator", ";", ";", ".", "" }),
    CaseName);

// An empty needle is found at the start position while that position is at most the text's length;
// one past the end gives NotFound.
TEST(FindText, EmptyWhatIsFoundUpToTheEndOnly)
{
    EXPECT_EQ(http::FindText("ab", "", 2), 2u);
    EXPECT_EQ(http::FindText("ab", "", 3), http::NotFound);
    EXPECT_EQ(http::FindText("", "", 1), http::NotFound);
}

// Case folding applies to ASCII letters only and never to a trail byte, so "\x81\x61" does not
// match "\x81\x41" even though the second bytes differ only in case.
TEST(FindText, IgnoringCaseFoldsAsciiOnlyAndNeverATrailByte)
{
    EXPECT_EQ(http::FindText("x-USER-agent:", "user-Agent:", 0, true), 2u);
    EXPECT_EQ(http::FindText(TrailA, "a", 0, true), http::NotFound);
    EXPECT_EQ(http::FindText("\x81\x61", "\x81\x41", 0, true), http::NotFound);
    // RemoveAll with case ignored removes both the "Cookie:" and the "cookie:" occurrence and
    // leaves the rest untouched.
    EXPECT_EQ(http::RemoveAll("Cookie: a; cookie:b", "cookie:", true), " a; b");
}

} // namespace
