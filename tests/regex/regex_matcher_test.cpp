// SPDX-License-Identifier: MIT
#include "regex/regex_matcher.h"

#include "text/code_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using regex::RegexMatcher;
using regex::SearchFailure;
using regex::SearchOptions;
using namespace std::string_literals;

/// The program's texts are GBK; this source file is UTF-8.
std::string G(std::string_view utf8)
{
    return text::Utf8StringToText(utf8);
}

const std::string PlayUrlPattern = R"~(playurl":"(.*?)")~";
const std::string CharsetPattern = R"(<meta.+?charset=[^\w]?([-\w]+))";

const std::string OnePlayPage = R"({"title":"歌","playurl":"http://songs.example.test/a.m4a","kid":1})";
const std::string TwoPlayPage
    = R"({"playurl":"http://songs.example.test/1.m4a"},{"playurl":"http://songs.example.test/2.m4a"})";

struct SearchCase {
    const char* name;
    std::string pattern; // UTF-8; converted to GBK unless raw
    std::string subject;
    SearchOptions options;
    bool searched; // what Search returns
    int matchCount;
    int subMatchCount;
    int matchIndex; // 1-based, as callers pass it
    int groupIndex; // 0: ask GetMatchText for the whole match
    std::string text; // expected text
    int position; // expected 0-based byte offset in the GBK subject
    bool raw = false; // pattern and subject are GBK bytes already
};

void PrintTo(const SearchCase& c, std::ostream* os)
{
    *os << c.name;
}

class Search : public testing::TestWithParam<SearchCase> { };

TEST_P(Search, AnswersAsExpected)
{
    const SearchCase& c = GetParam();
    const std::string pattern = c.raw ? c.pattern : G(c.pattern);
    const std::string subject = c.raw ? c.subject : G(c.subject);
    RegexMatcher matcher;
    EXPECT_EQ(matcher.Search(pattern, subject, c.options), c.searched);
    EXPECT_EQ(matcher.GetMatchCount(), c.matchCount);
    EXPECT_EQ(matcher.GetSubMatchCount(), c.subMatchCount);
    std::int32_t position = -99;
    const std::string found = c.groupIndex == 0 ? matcher.GetMatchText(c.matchIndex, &position)
                                                : matcher.GetSubMatchText(c.matchIndex, c.groupIndex, &position);
    EXPECT_EQ(found, c.raw ? c.text : G(c.text));
    EXPECT_EQ(position, c.position);
    // Asking without a position gives the same text.
    EXPECT_EQ(
        c.groupIndex == 0 ? matcher.GetMatchText(c.matchIndex) : matcher.GetSubMatchText(c.matchIndex, c.groupIndex),
        found);
}

constexpr SearchOptions Defaults {};
constexpr SearchOptions CaseSensitive { .caseSensitive = true };
constexpr SearchOptions SingleLine { .multiline = false };
constexpr SearchOptions FirstOnly { .global = false };
constexpr SearchOptions Placeholder { .quotePlaceholder = true };

INSTANTIATE_TEST_SUITE_P(RegexMatcher, Search,
    testing::Values(
        // Failures and misses.
        SearchCase { "InvalidPatternGivesFalseAndNothing", R"(playurl":"(.*?")", OnePlayPage, Defaults, false, 0, 0, 1,
            0, "", 0 },
        SearchCase { "NoMatchStillSearched", "abc", "xyz", Defaults, true, 0, 0, 1, 0, "", 0 },
        SearchCase { "NoMatchInEmptySubject", "abc", "", Defaults, true, 0, 0, 1, 0, "", -2 },
        SearchCase { "MatchIndexBeyondCount", PlayUrlPattern, TwoPlayPage, Defaults, true, 2, 1, 3, 0, "", 0 },
        SearchCase { "MatchIndexZero", PlayUrlPattern, TwoPlayPage, Defaults, true, 2, 1, 0, 0, "", 0 },
        SearchCase { "GroupIndexBeyondPattern", PlayUrlPattern, TwoPlayPage, Defaults, true, 2, 1, 1, 2, "", 0 },
        SearchCase { "SubjectEndsAtZeroByte", "c", "ab\0c"s, Defaults, true, 0, 0, 1, 0, "", 0 },

        // The play page: the whole first match runs to the quote that closes the address.
        SearchCase { "PlayPageWholeMatch", PlayUrlPattern, OnePlayPage, Defaults, true, 1, 1, 1, 0,
            R"(playurl":"http://songs.example.test/a.m4a")", 15 },
        SearchCase { "PlayPageAddressGroup", PlayUrlPattern, OnePlayPage, Defaults, true, 1, 1, 1, 1,
            "http://songs.example.test/a.m4a", 25 },
        SearchCase { "PlayPageTwiceFirstIsMatchOne", PlayUrlPattern, TwoPlayPage, Defaults, true, 2, 1, 1, 1,
            "http://songs.example.test/1.m4a", 12 },
        SearchCase { "PlayPageTwiceSecondIsMatchTwo", PlayUrlPattern, TwoPlayPage, Defaults, true, 2, 1, 2, 0,
            R"(playurl":"http://songs.example.test/2.m4a")", 48 },
        SearchCase {
            "PlayPageEmptyAddress", PlayUrlPattern, R"({"playurl":"","x":"y"})", Defaults, true, 1, 1, 1, 1, "", 12 },
        SearchCase { "CapitalsMatchByDefault", PlayUrlPattern, R"(PLAYURL":"a.m4a")", Defaults, true, 1, 1, 1, 0,
            R"(PLAYURL":"a.m4a")", 0 },
        SearchCase { "CapitalsMissedWhenCaseSensitive", PlayUrlPattern, R"(PLAYURL":"a.m4a")", CaseSensitive, true, 0,
            0, 1, 0, "", 0 },

        // The charset of a page's first bytes.
        SearchCase { "CharsetAfterQuote", CharsetPattern, R"(<head><meta charset="utf-8"><title>)", Defaults, true, 1,
            1, 1, 1, "utf-8", 21 },
        SearchCase { "CharsetInCapitals", CharsetPattern,
            R"(<META HTTP-EQUIV="Content-Type" CONTENT="text/html; CHARSET=GBK">)", Defaults, true, 1, 1, 1, 1, "GBK",
            60 },
        SearchCase { "CharsetInContentAttribute", CharsetPattern,
            R"(<meta http-equiv="Content-Type" content="text/html; charset=big5" />)", Defaults, true, 1, 1, 1, 1,
            "big5", 60 },
        SearchCase { "CharsetTagSplitAcrossLines", CharsetPattern,
            "<meta http-equiv=\"Content-Type\"\ncontent=\"text/html; charset=utf-8\">", Defaults, true, 0, 0, 1, 1, "",
            0 },

        // The "#引号" placeholder.
        SearchCase { "PlaceholderStandsForQuote", "#引号(.*?)#引号", "名字是\"小明\"。", Placeholder, true, 1, 1, 1, 1,
            "小明", 7 },
        SearchCase { "PlaceholderLiteralWhenOff", "#引号", "a#引号b", Defaults, true, 1, 0, 1, 0, "#引号", 1 },

        // Positions are byte offsets in the GBK subject.
        SearchCase { "PositionAfterAsciiText", "abc", "xxabc", Defaults, true, 1, 0, 1, 0, "abc", 2 },
        SearchCase { "PositionAfterChineseText", "abc", "中文abc", Defaults, true, 1, 0, 1, 0, "abc", 4 },
        SearchCase { "PositionOfRepeatedTextIsItsOwn", "b", "bb", Defaults, true, 2, 0, 2, 0, "b", 1 },
        SearchCase {
            "PositionOfGroupAfterFullWidthColon", "：(.+)$", "歌名：你好", Defaults, true, 1, 1, 1, 1, "你好", 6 },
        SearchCase { "UnsetGroupAtItsMatch", "中(x)?y", "a中y", Defaults, true, 1, 1, 1, 1, "", 1 },
        SearchCase { "PositionAfterInvalidGbkByte", "abc",
            "\xFF"
            "abc",
            Defaults, true, 1, 0, 1, 0, "abc", 1, true },

        // The dialect.
        SearchCase { "DotStopsAtLineFeed", "a.b", "a\nb", Defaults, true, 0, 0, 1, 0, "", 0 },
        SearchCase { "DotTakesCarriageReturn", "a.b", "a\rb", Defaults, true, 1, 0, 1, 0, "a\rb", 0 },
        SearchCase { "DotTakesOneChineseCharacter", "^..$", "中文", Defaults, true, 1, 0, 1, 0, "中文", 0 },
        SearchCase { "CaretAtLineStartWhenMultiline", "^b", "a\nb", Defaults, true, 1, 0, 1, 0, "b", 2 },
        SearchCase { "CaretAtSubjectStartOnly", "^b", "a\nb", SingleLine, true, 0, 0, 1, 0, "", 0 },
        SearchCase { "DollarAtLineEndWhenMultiline", "a$", "a\nb", Defaults, true, 1, 0, 1, 0, "a", 0 },
        SearchCase { "DollarAtVeryEndOnly", "a$", "a\n", SingleLine, true, 0, 0, 1, 0, "", 0 },
        SearchCase { "GlobalMatchesDoNotOverlap", "aa", "aaaaa", Defaults, true, 2, 0, 2, 0, "aa", 2 },
        SearchCase { "FirstMatchOnlyWithoutGlobal", "aa", "aaaaa", FirstOnly, true, 1, 0, 1, 0, "aa", 0 },
        SearchCase { "EmptyMatchesMoveOn", "x*", "ab", Defaults, true, 3, 0, 3, 0, "", 2 },
        SearchCase { "EmptyMatchAfterNonEmptyOne", "a*", "aab", Defaults, true, 3, 0, 2, 0, "", 2 },
        SearchCase { "WordClassIsAscii", "\\w+", "中abc_1文", Defaults, true, 1, 0, 1, 0, "abc_1", 2 },
        SearchCase { "IgnoreCaseFoldsGreek", "ω", "ΑΩ", Defaults, true, 1, 0, 1, 0, "Ω", 2 },
        SearchCase { "UnicodeEscape", "\\u6587", "中文", Defaults, true, 1, 0, 1, 0, "文", 2 },
        SearchCase { "ReferenceToUnsetGroupMatchesNothing", "(a)?\\1b", "b", Defaults, true, 1, 1, 1, 0, "b", 0 }));

struct ReplaceCase {
    const char* name;
    std::string pattern; // UTF-8
    std::string subject;
    SearchOptions options;
    std::string replacement;
    std::string expected;
};

void PrintTo(const ReplaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class Replace : public testing::TestWithParam<ReplaceCase> { };

TEST_P(Replace, GivesExpectedText)
{
    const ReplaceCase& c = GetParam();
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.Search(G(c.pattern), G(c.subject), c.options));
    EXPECT_EQ(matcher.ReplaceMatches(G(c.replacement)), G(c.expected));
}

INSTANTIATE_TEST_SUITE_P(RegexMatcher, Replace,
    testing::Values(ReplaceCase { "EveryMatchWhenGlobal", "歌", "歌一歌二", Defaults, "曲", "曲一曲二" },
        ReplaceCase { "FirstMatchWithoutGlobal", "歌", "歌一歌二", FirstOnly, "曲", "曲一歌二" },
        ReplaceCase { "NoMatchLeavesSubject", "x", "歌一", Defaults, "y", "歌一" },
        ReplaceCase { "GroupReferences", "(\\w+)@(\\w+)", "me@host 和 you@there", Defaults, "$2 at $1",
            "host at me 和 there at you" },
        ReplaceCase { "WholeMatchBeforeAfterAndDollar", "b", "abc", Defaults, "[$&|$`|$'|$$]", "a[b|a|c|$]c" },
        ReplaceCase { "UnknownReferencesStayAsWritten", "(b)", "abc", Defaults, "$0$2$x$", "a$0$2$x$c" },
        ReplaceCase { "TwoDigitsOnlyWhenThatGroupExists", "(b)", "abc", Defaults, "$10", "ab0c" },
        ReplaceCase { "UnsetGroupIsEmpty", "(x)?b", "abc", Defaults, "<$1>", "a<>c" },
        ReplaceCase { "EmptyMatchesEachReplaced", "x*", "ab", Defaults, "-", "-a-b-" },
        ReplaceCase { "CaseIgnoredByDefault", "playurl", "PlayUrl=1", Defaults, "src", "src=1" }));

class Matcher : public testing::Test {
protected:
    RegexMatcher matcher;
};

TEST_F(Matcher, AnswersEmptyBeforeAnySearch)
{
    std::int32_t position = 0;
    EXPECT_EQ(matcher.GetPattern(), "");
    EXPECT_EQ(matcher.GetMatchCount(), 0);
    EXPECT_EQ(matcher.GetSubMatchCount(), 0);
    EXPECT_EQ(matcher.GetMatchText(1, &position), "");
    EXPECT_EQ(position, -2);
    EXPECT_EQ(matcher.GetSubMatchText(1, 1), "");
    EXPECT_EQ(matcher.ReplaceMatches("x"), "");
    EXPECT_EQ(matcher.LastError().failure, SearchFailure::NoSearch);
}

TEST_F(Matcher, KeepsPatternAndCauseOfInvalidPattern)
{
    EXPECT_FALSE(matcher.Search("a(b", "ab"));
    EXPECT_EQ(matcher.GetPattern(), "a(b");
    EXPECT_EQ(matcher.LastError().failure, SearchFailure::InvalidPattern);
    EXPECT_EQ(matcher.LastError().patternOffset, 3u);
    EXPECT_FALSE(matcher.LastError().message.empty());
    EXPECT_EQ(matcher.ReplaceMatches("x"), "");
}

// The offset is in the pattern as written, though the engine compiles it with ^ and $ spelled out.
TEST_F(Matcher, InvalidPatternOffsetInPatternAsWritten)
{
    EXPECT_FALSE(matcher.Search("^a$)b", "ab"));
    EXPECT_EQ(matcher.LastError().failure, SearchFailure::InvalidPattern);
    EXPECT_EQ(matcher.LastError().patternOffset, 3u);
}

// Groups count from 1: index 0 names no group, not the whole match.
TEST_F(Matcher, GroupZeroIsNoGroup)
{
    ASSERT_TRUE(matcher.Search(PlayUrlPattern, TwoPlayPage));
    std::int32_t position = -1;
    EXPECT_EQ(matcher.GetSubMatchText(1, 0, &position), "");
    EXPECT_EQ(position, 0);
    EXPECT_EQ(matcher.GetSubMatchText(2, 0), "");
    EXPECT_EQ(matcher.GetSubMatchText(1, -1), "");
    EXPECT_EQ(matcher.GetSubMatchText(1, 1), "http://songs.example.test/1.m4a");
}

TEST_F(Matcher, PatternShowsQuotesForPlaceholders)
{
    ASSERT_TRUE(matcher.Search(G("#引号(.*?)#引号"), "\"a\"", Placeholder));
    EXPECT_EQ(matcher.GetPattern(), "\"(.*?)\"");
    EXPECT_EQ(matcher.LastError().failure, SearchFailure::None);
}

TEST_F(Matcher, NextSearchReplacesEverything)
{
    ASSERT_TRUE(matcher.Search(PlayUrlPattern, TwoPlayPage));
    std::int32_t position = 0;
    EXPECT_EQ(matcher.GetMatchText(2, &position), R"(playurl":"http://songs.example.test/2.m4a")");
    EXPECT_FALSE(matcher.Search("(", "abc"));
    EXPECT_EQ(matcher.GetMatchCount(), 0);
    EXPECT_EQ(matcher.GetMatchText(1, &position), "");
    EXPECT_EQ(position, 0);
    ASSERT_TRUE(matcher.Search("b", G("中b")));
    EXPECT_EQ(matcher.GetMatchText(1, &position), "b");
    EXPECT_EQ(position, 2);
}

TEST_F(Matcher, CopyAnswersAlikeAndOutlivesNextSearch)
{
    ASSERT_TRUE(matcher.Search(PlayUrlPattern, G("中" + TwoPlayPage)));
    const RegexMatcher copy = matcher.Copy();
    ASSERT_TRUE(matcher.Search("x", "y"));
    std::int32_t position = 0;
    EXPECT_EQ(copy.GetMatchCount(), 2);
    EXPECT_EQ(copy.GetPattern(), PlayUrlPattern);
    EXPECT_EQ(copy.GetSubMatchText(2, 1, &position), "http://songs.example.test/2.m4a");
    EXPECT_EQ(position, 60);
    EXPECT_EQ(
        copy.ReplaceMatches("$1"), G(R"(中{"http://songs.example.test/1.m4a},{"http://songs.example.test/2.m4a})"));
}

TEST_F(Matcher, PositionsAskedOutOfOrderStayExact)
{
    ASSERT_TRUE(matcher.Search("b", G("中b文b字b")));
    std::int32_t position = 0;
    matcher.GetMatchText(3, &position);
    EXPECT_EQ(position, 8);
    matcher.GetMatchText(1, &position);
    EXPECT_EQ(position, 2);
    matcher.GetMatchText(2, &position);
    EXPECT_EQ(position, 5);
}

// Every character its own match, over a subject many times longer than the stretch between two
// entries of the offset index, asked from the last match back and each group before its match.
TEST_F(Matcher, PositionsAskedBackwardsAcrossLongMixedText)
{
    std::string utf8;
    for (int i = 0; i < 300; ++i)
        utf8 += i % 3 == 0 ? "中a文bc" : "xy歌";
    const std::string subject = G(utf8);
    std::vector<std::size_t> starts; // byte offset of each character, from the GBK lead bytes
    for (std::size_t at = 0; at < subject.size(); at += static_cast<unsigned char>(subject[at]) >= 0x81 ? 2 : 1)
        starts.push_back(at);
    ASSERT_TRUE(matcher.Search("(.)", subject));
    ASSERT_EQ(matcher.GetMatchCount(), static_cast<std::int32_t>(starts.size()));
    for (auto i = static_cast<std::int32_t>(starts.size()); i >= 1; --i) {
        std::int32_t groupPosition = -1;
        std::int32_t matchPosition = -1;
        const std::string group = matcher.GetSubMatchText(i, 1, &groupPosition);
        matcher.GetMatchText(i, &matchPosition);
        ASSERT_EQ(groupPosition, static_cast<std::int32_t>(starts[static_cast<std::size_t>(i - 1)])) << "match " << i;
        ASSERT_EQ(matchPosition, groupPosition) << "match " << i;
        ASSERT_EQ(subject.compare(static_cast<std::size_t>(matchPosition), group.size(), group), 0) << "match " << i;
    }
}

// Nested quantifiers over a long run that fails at its end would backtrack for ages; the
// engine's limit ends the search as a failure with no matches.
TEST_F(Matcher, BacktrackingTrapEndsAsNoMatch)
{
    const std::string subject = std::string(64, 'a') + "!";
    EXPECT_FALSE(matcher.Search("(a+)+$", subject));
    EXPECT_EQ(matcher.LastError().failure, SearchFailure::LimitExceeded);
    EXPECT_EQ(matcher.GetMatchCount(), 0);
    EXPECT_EQ(matcher.GetMatchText(1), "");
    EXPECT_EQ(matcher.ReplaceMatches("x"), "");
}

TEST_F(Matcher, NestedQuantifierWithoutItsLastLetterFindsNothing)
{
    EXPECT_TRUE(matcher.Search("(a+)+b", std::string(30, 'a')));
    EXPECT_EQ(matcher.GetMatchCount(), 0);
}

// A limit hit at a later start position must not throw away what was found before it.
TEST_F(Matcher, LimitAfterMatchesKeepsThem)
{
    const std::string subject = "x1 x2 " + std::string(64, 'a') + "!";
    EXPECT_FALSE(matcher.Search("x(\\d)|(a+)+$", subject));
    EXPECT_EQ(matcher.LastError().failure, SearchFailure::LimitExceeded);
    ASSERT_EQ(matcher.GetMatchCount(), 2);
    std::int32_t position = 0;
    EXPECT_EQ(matcher.GetMatchText(2, &position), "x2");
    EXPECT_EQ(position, 3);
    EXPECT_EQ(matcher.GetSubMatchText(1, 1), "1");
    EXPECT_EQ(matcher.GetSubMatchCount(), 2);
    // A text with only the matches found so far replaced would pass for a finished one.
    EXPECT_EQ(matcher.ReplaceMatches("y"), "");
}

struct LongLineCase {
    const char* name;
    std::string pattern;
    std::string subject; // one line, no line feed
    std::size_t matchStart; // of the first match
    std::size_t matchLength;
};

void PrintTo(const LongLineCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string Repeat(const std::string& piece, std::size_t bytes)
{
    std::string result;
    while (result.size() < bytes)
        result += piece;
    return result;
}

class LongLine : public testing::TestWithParam<LongLineCase> { };

// Ordinary patterns over pages that are one long line: the engine's limits must grow with the
// subject so that they stop only runaway searches.
TEST_P(LongLine, IsSearchedToTheEnd)
{
    const LongLineCase& c = GetParam();
    RegexMatcher matcher;
    EXPECT_TRUE(matcher.Search(c.pattern, c.subject)) << matcher.LastError().message;
    EXPECT_EQ(matcher.LastError().failure, SearchFailure::None);
    ASSERT_GE(matcher.GetMatchCount(), 1);
    std::int32_t position = -1;
    EXPECT_EQ(matcher.GetMatchText(1, &position).size(), c.matchLength);
    EXPECT_EQ(position, static_cast<std::int32_t>(c.matchStart));
}

INSTANTIATE_TEST_SUITE_P(RegexMatcher, LongLine,
    testing::Values(
        // A repeated group keeps a backtracking frame per iteration.
        LongLineCase { "RepeatedGroupOver100KB", "(\\d,)+", Repeat("7,", 100'000), 0, 100'000 },
        LongLineCase { "NumberListOver240KB", "^(?:\\d+,)*\\d+$", Repeat("7,", 240'000) + "7", 0, 240'001 },
        // The greedy run goes to the line's end and backs off all the way to the "b".
        LongLineCase { "GreedyRunBacksOffOver1500KB", "a.*b", "ab" + std::string(1'500'000, 'x'), 0, 2 },
        // The lazy run walks the whole line to the closing quote.
        LongLineCase {
            "LazyRunToFarQuoteOver1200KB", "\"(.*?)\"", "\"" + std::string(1'200'000, 'x') + "\"", 0, 1'200'002 }));

struct ManyStartsCase {
    const char* name;
    std::string pattern;
    std::string piece; // repeated to fill the line
};

void PrintTo(const ManyStartsCase& c, std::ostream* os)
{
    *os << c.name;
}

class ManyStarts : public testing::TestWithParam<ManyStartsCase> { };

// A line of 1 MB holding the pattern's opening again and again but never its end: each start
// walks to the line's end, cheap on its own, about 10^11 steps together. The search's one
// budget refuses it; a budget per start position let it run for hours.
TEST_P(ManyStarts, OneLongLineIsRefusedAsALimit)
{
    const ManyStartsCase& c = GetParam();
    RegexMatcher matcher;
    EXPECT_FALSE(matcher.Search(c.pattern, Repeat(c.piece, 1'000'000)));
    EXPECT_EQ(matcher.LastError().failure, SearchFailure::LimitExceeded);
    EXPECT_EQ(matcher.ReplaceMatches("x"), "");
}

INSTANTIATE_TEST_SUITE_P(RegexMatcher, ManyStarts,
    // Each piece holds the "=" the engine looks for before it starts, so that it does start.
    testing::Values(ManyStartsCase { "CharsetOfMetaTagsWithOtherAttributes", CharsetPattern, "<meta a=" },
        ManyStartsCase { "CharsetOfMetaTagsWithACharsetWordButNoValue", CharsetPattern, "<meta charset =" }),
    [](const testing::TestParamInfo<ManyStartsCase>& info) { return std::string(info.param.name); });

} // namespace
