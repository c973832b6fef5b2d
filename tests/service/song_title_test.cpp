// SPDX-License-Identifier: MIT
#include "service/song_title.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TitleCase {
    const char* name;
    std::string title;
    std::string cleaned;
};

void PrintTo(const TitleCase& c, std::ostream* os)
{
    *os << c.name;
}

class CleanTitle : public testing::TestWithParam<TitleCase> {};

// Each whole mark, one byte or two, becomes exactly one blank. For example, "AllFour" turns six
// bytes holding four marks into four blanks.
TEST_P(CleanTitle, ReplacesOnlyWholeMarks)
{
    EXPECT_EQ(service::CleanTitle(GetParam().title), GetParam().cleaned);
}

INSTANTIATE_TEST_SUITE_P(
    Service, CleanTitle,
    testing::Values(TitleCase{"AsciiColonAndFullWidthQuestion", "A:B\xA3\xBF", "A B "},
        TitleCase{"Unchanged", "plain title", "plain title"},
        TitleCase{"SlashesStay", "a/b\\c", "a/b\\c"},
        TitleCase{"FullWidthColon", "\xC7\xE0\xA3\xBA\xB4\xBA", "\xC7\xE0 \xB4\xBA"},
        // GBK trail bytes may be 0x3F ("?") or form A3 BA across two characters: neither is a mark.
        TitleCase{"QuestionByteInsideCharacterStays", "\x81\x3F" "x?", "\x81\x3F" "x "},
        TitleCase{"MarkBytesAcrossCharacters", "\xB0\xA3\xBA\xC0", "\xB0\xA3\xBA\xC0"},
        TitleCase{"AllFour", ":?\xA3\xBA\xA3\xBF", "    "},
        TitleCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.name); });

// Positions are 1-based and the result is -1 when there is no match. A start of 3 finds the "b" at
// 4, and a start past the end gives -1. An empty needle or an empty text also gives -1. Matching
// is case-sensitive unless the fourth argument is true.
TEST(FindText, PositionsAndEmptyTexts)
{
    EXPECT_EQ(service::FindText("abcb", "b"), 2);
    EXPECT_EQ(service::FindText("abcb", "b", 3), 4);
    EXPECT_EQ(service::FindText("abcb", "b", 5), -1);
    EXPECT_EQ(service::FindText("abcb", ""), -1);
    EXPECT_EQ(service::FindText("", "b"), -1);
    EXPECT_EQ(service::FindText("aBc", "b"), -1);
    EXPECT_EQ(service::FindText("aBc", "b", 1, true), 2);
}

} // namespace
