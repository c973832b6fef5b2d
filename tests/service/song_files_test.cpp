/*
 * Checks that SongFileNamer turns GBK titles into distinct UTF-8 file names ending in ".m4a". One
 * namer handles all the titles of a case in order, so each name it hands out counts as taken for
 * the titles after it. The cases cover the counter inserted before the extension, slashes and
 * backslashes turned into blanks, a fixed word for titles with no visible name, bad bytes, and
 * cutting long titles at a character boundary.
 */
#include "service/song_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct NamingCase {
    const char* name;
    std::vector<std::string> titles; // GBK, in row order
    std::vector<std::string> files;  // UTF-8
};

void PrintTo(const NamingCase& c, std::ostream* os)
{
    *os << c.name;
}

class SongFileNames : public testing::TestWithParam<NamingCase> {};

TEST_P(SongFileNames, AreDistinctAndStayInTheFolder)
{
    // A fresh namer per case, so only names handed out within the case count as taken.
    service::SongFileNamer namer;
    std::vector<std::string> files;
    for (const std::string& title : GetParam().titles)
        files.push_back(namer.NameFor(title));
    EXPECT_EQ(files, GetParam().files);
}

INSTANTIATE_TEST_SUITE_P(
    Service, SongFileNames,
    testing::Values(NamingCase{"Plain", {"song"}, {"song.m4a"}},
        NamingCase{"ChineseIsUtf8", {"\xD6\xD0"}, {"\xE4\xB8\xAD.m4a"}},
        NamingCase{"EqualTitlesGetCounter", {"x", "x", "x"}, {"x.m4a", "x1.m4a", "x2.m4a"}},
        NamingCase{"CounterSkipsARealName", {"x", "x", "x1"}, {"x.m4a", "x1.m4a", "x12.m4a"}},
        NamingCase{"RealNameFirst", {"x1", "x", "x"}, {"x1.m4a", "x.m4a", "x2.m4a"}},
        NamingCase{"SlashesBecomeBlanks", {"a/b", "a b", "..\\..\\x"}, {"a b.m4a", "a b1.m4a", ".. .. x.m4a"}},
        NamingCase{"TrailByteLikeBackslashIsKept", {"\xD5\\\xDF\xBE"}, {"\xE8\xAA\xA0\xE5\x91\x94.m4a"}},
        // A title with no visible name would give a hidden file: such songs get a word instead.
        NamingCase{"NoVisibleTitleGetsAWord", {"", ".", "..", "....."},
            {"\xE6\xAD\x8C\xE6\x9B\xB2.m4a", "\xE6\xAD\x8C\xE6\x9B\xB2" "1.m4a",
                "\xE6\xAD\x8C\xE6\x9B\xB2" "2.m4a", "\xE6\xAD\x8C\xE6\x9B\xB2" "3.m4a"}},
        NamingCase{"TheWordMeetsARealTitle", {"\xB8\xE8\xC7\xFA", ".", "a."},
            {"\xE6\xAD\x8C\xE6\x9B\xB2.m4a", "\xE6\xAD\x8C\xE6\x9B\xB2" "1.m4a", "a..m4a"}},
        NamingCase{"DotsInsideStay", {". .", "a..b"}, {". ..m4a", "a..b.m4a"}},
        NamingCase{"BadGbkByteStillNames", {"a\xFF"}, {"a\xEF\xBF\xBD.m4a"}}),
    [](const testing::TestParamInfo<NamingCase>& info) { return std::string(info.param.name); });

TEST(SongFileNames, LongTitlesAreCutAtACharacterKeepingExtensionAndCounter)
{
    // The title is built so that it is cut. The counter must still fit before the extension.
    std::string title;
    for (int i = 0; i < 150; ++i)
        title += "\xD6\xD0"; // 150 characters, 450 bytes in UTF-8
    service::SongFileNamer namer;
    const std::string first = namer.NameFor(title);
    const std::string second = namer.NameFor(title);
    EXPECT_LE(first.size(), service::MaxFileNameBytes);
    EXPECT_LE(second.size(), service::MaxFileNameBytes);
    EXPECT_EQ(first.substr(first.size() - 4), ".m4a");
    EXPECT_EQ(second.substr(second.size() - 5), "1.m4a");
    // Each character takes 3 bytes and ".m4a" takes 4, so a name cut between characters has size
    // 3n + 4, which leaves remainder 1 when divided by 3.
    EXPECT_EQ(first.size() % 3, 4 % 3) << "cut inside a character";
    EXPECT_NE(first, second);
}

} // namespace
