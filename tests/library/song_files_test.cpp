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
        NamingCase{"AGapInTheFolderIsUsed", {"x", "x"}, {"x (2).m4a", "x (4).m4a"}, {"x.m4a", "x (3).m4a"}},
        // Control characters from a title would make a name that shows differently from what
        // it is (a line break in a listing, an ESC sequence that repaints a terminal): blanks.
        NamingCase{"ControlCharactersBecomeBlanks", {"a\nb", "a\tb\rc", "\x1b[31mred", "del\x7f", "\x01\x1f"},
            {"a b.m4a", "a b c.m4a", " [31mred.m4a", "del .m4a", "  .m4a"}, {}},
        NamingCase{"ControlsNextToChineseKeepTheCharacters", {"\xD6\xD0\n\xB8\xE8"},
            {"\xE4\xB8\xAD \xE6\xAD\x8C.m4a"}, {}},
        // Blanked controls are the title's name, so equal titles after blanking are numbered.
        NamingCase{"BlankedControlsMeetEqualTitles", {"a b", "a\tb"}, {"a b.m4a", "a b (2).m4a"}, {}}),
    [](const testing::TestParamInfo<NamingCase>& info) { return std::string(info.param.name); });

struct BlankingCase {
    const char* name;
    std::string utf8;
    std::string blanked;
};

void PrintTo(const BlankingCase& c, std::ostream* os)
{
    *os << c.name;
}

class InvisibleCharacters : public testing::TestWithParam<BlankingCase> {};

// Titles are GBK, which holds none of the direction characters today; the blanking works on
// the UTF-8 name, so it holds whatever the conversion gives.
TEST_P(InvisibleCharacters, BecomeOneBlankEach)
{
    EXPECT_EQ(library::BlankInvisibleCharacters(GetParam().utf8), GetParam().blanked);
}

INSTANTIATE_TEST_SUITE_P(Utf8, InvisibleCharacters,
    testing::Values(BlankingCase{"C0", "a\x01\x0a\x1b\x1f" "b", "a    b"},
        BlankingCase{"Delete", "\x7f", " "},
        BlankingCase{"C1", "a\xC2\x80\xC2\x85\xC2\x9F" "b", "a   b"},
        BlankingCase{"RightToLeftOverride", "song\xE2\x80\xAE" "a4m.exe", "song a4m.exe"},
        BlankingCase{"EmbeddingsAndIsolates",
            "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
            "        "},
        BlankingCase{"Marks", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "   "},
        // Neighbours of the blanked ranges are ordinary characters and stay.
        BlankingCase{"NeighboursStay", "\xC2\xA0\xC2\x7F\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B",
            "\xC2\xA0\xC2 \xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B"},
        BlankingCase{"ChineseAndSpacesStay", "\xE4\xB8\xAD \xE6\xAD\x8C", "\xE4\xB8\xAD \xE6\xAD\x8C"},
        // A sequence cut at the end is kept as it came, never read past the end.
        BlankingCase{"CutSequenceAtTheEnd", "a\xE2\x80", "a\xE2\x80"}),
    [](const testing::TestParamInfo<BlankingCase>& info) { return std::string(info.param.name); });

struct FatNamingCase {
    const char* name;
    std::string title; // GBK
    std::string file;  // UTF-8, the name for a file system that refuses FAT's characters
};

void PrintTo(const FatNamingCase& c, std::ostream* os)
{
    *os << c.name;
}

class FatSafeNames : public testing::TestWithParam<FatNamingCase> {};

TEST_P(FatSafeNames, HoldNoCharacterFatRefuses)
{
    library::SongFileNamer namer;
    const std::string file = namer.NameFor(GetParam().title, library::NameCharacters::FatSafe);
    EXPECT_EQ(file, GetParam().file);
    EXPECT_FALSE(library::HasFatRefusedCharacter(file));
    EXPECT_EQ(library::SongFileNamer::PlainNameFor(GetParam().title, library::NameCharacters::FatSafe), file);
}

INSTANTIATE_TEST_SUITE_P(Titles, FatSafeNames,
    testing::Values(FatNamingCase{"Quotes", "Say \"Hi\"", "Say  Hi .m4a"},
        FatNamingCase{"EveryRefused", "a*b\"c<d>e|f?g:h\\i", "a b c d e f g h i.m4a"},
        FatNamingCase{"ControlsToo", "a:\tb", "a  b.m4a"},
        // 0x5C inside a GBK character is no backslash and stays part of the character.
        FatNamingCase{"TrailByteLikeBackslash", "\xD5\\?", "\xE8\xAA\xA0 .m4a"},
        FatNamingCase{"NothingRefused", "\xD6\xD0 x", "\xE4\xB8\xAD x.m4a"}),
    [](const testing::TestParamInfo<FatNamingCase>& info) { return std::string(info.param.name); });

// Any characters: what a Linux file system takes stays (only "/" and "\\" cannot).
TEST(SongFileNames, FatsCharactersStayWhereTheFolderTakesThem)
{
    library::SongFileNamer namer;
    EXPECT_EQ(namer.NameFor("Say \"Hi\"? a:b*<c>|"), "Say \"Hi\"? a:b*<c>|.m4a");
    EXPECT_TRUE(library::HasFatRefusedCharacter("Say \"Hi\".m4a"));
}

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
