// SPDX-License-Identifier: MIT
#include "library/song_files.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct NamingCase {
    const char* name;
    std::vector<std::string> titles; // GBK, in row order
    std::vector<std::string> files;  // UTF-8
    std::set<std::string> inFolder;  // names the folder holds before the run
};

void PrintTo(const NamingCase& c, std::ostream* os)
{
    *os << c.name;
}

class SongFileNames : public testing::TestWithParam<NamingCase> {};

TEST_P(SongFileNames, AreDistinctAndStayInTheFolder)
{
    const std::set<std::string> inFolder = GetParam().inFolder;
    library::SongFileNamer namer([&inFolder](const std::string& name) { return inFolder.count(name) != 0; });
    std::vector<std::string> files;
    for (const std::string& title : GetParam().titles)
        files.push_back(namer.NameFor(title));
    EXPECT_EQ(files, GetParam().files);
}

INSTANTIATE_TEST_SUITE_P(
    Service, SongFileNames,
    testing::Values(NamingCase{"Plain", {"song"}, {"song.m4a"}, {}},
        NamingCase{"ChineseIsUtf8", {"\xD6\xD0"}, {"\xE4\xB8\xAD.m4a"}, {}},
        NamingCase{"EqualTitlesAreNumbered", {"x", "x", "x"}, {"x.m4a", "x (2).m4a", "x (3).m4a"}, {}},
        // A number never runs into the title: "\xB8\xE8" twice, then "\xB8\xE8" "1" and "\xB8\xE8" "13".
        NamingCase{"NumbersNeverMeetRealTitles", {"\xB8\xE8", "\xB8\xE8", "\xB8\xE8" "1", "\xB8\xE8" "13"},
            {"\xE6\xAD\x8C.m4a", "\xE6\xAD\x8C (2).m4a", "\xE6\xAD\x8C" "1.m4a", "\xE6\xAD\x8C" "13.m4a"}, {}},
        NamingCase{"ANumberedTitleIsNumberedAgain", {"x", "x", "x (2)"}, {"x.m4a", "x (2).m4a", "x (2) (2).m4a"}, {}},
        NamingCase{"RealNameFirst", {"x (2)", "x", "x"}, {"x (2).m4a", "x.m4a", "x (3).m4a"}, {}},
        NamingCase{"SlashesBecomeBlanks", {"a/b", "a b", "..\\..\\x"}, {"a b.m4a", "a b (2).m4a", ".. .. x.m4a"}, {}},
        NamingCase{"TrailByteLikeBackslashIsKept", {"\xD5\\\xDF\xBE"}, {"\xE8\xAA\xA0\xE5\x91\x94.m4a"}, {}},
        // A title with no visible name would give a hidden file: such songs get a word instead.
        NamingCase{"NoVisibleTitleGetsAWord", {"", ".", "..", "....."},
            {"\xE6\xAD\x8C\xE6\x9B\xB2.m4a", "\xE6\xAD\x8C\xE6\x9B\xB2 (2).m4a",
                "\xE6\xAD\x8C\xE6\x9B\xB2 (3).m4a", "\xE6\xAD\x8C\xE6\x9B\xB2 (4).m4a"}, {}},
        NamingCase{"TheWordMeetsARealTitle", {"\xB8\xE8\xC7\xFA", ".", "a."},
            {"\xE6\xAD\x8C\xE6\x9B\xB2.m4a", "\xE6\xAD\x8C\xE6\x9B\xB2 (2).m4a", "a..m4a"}, {}},
        NamingCase{"DotsInsideStay", {". .", "a..b"}, {". ..m4a", "a..b.m4a"}, {}},
        NamingCase{"BadGbkByteStillNames", {"a\xFF"}, {"a\xEF\xBF\xBD.m4a"}, {}},
        // Files already in the folder (another singer's song, the user's own file) are never
        // named again: the song takes the first free number.
        NamingCase{"NamesInTheFolderAreSkipped", {"x", "x", "y"}, {"x (3).m4a", "x (4).m4a", "y (2).m4a"},
            {"x.m4a", "x (2).m4a", "y.m4a"}},
        NamingCase{"AGapInTheFolderIsUsed", {"x", "x"}, {"x (2).m4a", "x (4).m4a"}, {"x.m4a", "x (3).m4a"}}),
    [](const testing::TestParamInfo<NamingCase>& info) { return std::string(info.param.name); });

TEST(SongFileNames, LongTitlesAreCutAtACharacterKeepingExtensionAndNumber)
{
    std::string title;
    for (int i = 0; i < 150; ++i)
        title += "\xD6\xD0"; // 150 characters, 450 bytes in UTF-8
    library::SongFileNamer namer;
    const std::string first = namer.NameFor(title);
    const std::string second = namer.NameFor(title);
    EXPECT_LE(first.size(), library::MaxFileNameBytes);
    EXPECT_LE(second.size(), library::MaxFileNameBytes);
    EXPECT_EQ(first.substr(first.size() - 4), ".m4a");
    EXPECT_EQ(second.substr(second.size() - 8), " (2).m4a");
    EXPECT_EQ(first.size() % 3, 4 % 3) << "cut inside a character";
    EXPECT_NE(first, second);
}

// A folder that answers "taken" for every name must not hold the run for ever.
TEST(SongFileNames, AFolderThatHoldsEveryNameEndsTheSearch)
{
    library::SongFileNamer namer([](const std::string&) { return true; });
    EXPECT_EQ(namer.NameFor("x"), "x (" + std::to_string(library::MaxSongNumber) + ").m4a");
}

} // namespace
