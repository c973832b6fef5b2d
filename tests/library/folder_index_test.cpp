// SPDX-License-Identifier: MIT
#include "library/folder_index.h"

#include "tests/library/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace library {
namespace {

using testing::HashOf;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

/// A song whose file content is bytes, saved under name.
SavedSong SongOf(const std::string& shareId, const std::string& name, const std::string& bytes)
{
    return SavedSong { shareId, "uid-7301", name, bytes.size(), HashOf(bytes), 1'760'000'000 };
}

/// Writes bytes under a temporary name and returns the place step that renames it to name,
/// as a download puts its finished part file in place.
std::function<bool()> PlaceStep(const TempFolder& folder, const std::string& name, const std::string& bytes)
{
    const std::string temporary = ".part-" + name;
    WriteFile(folder / temporary, bytes);
    return [&folder, temporary, name] {
        return ::renameat(folder.Fd(), temporary.c_str(), folder.Fd(), name.c_str()) == 0;
    };
}

TEST(FolderIndexTest, CreatesAnIndexInAnEmptyFolderAndFindsWhatItRecords)
{
    TempFolder folder;
    FolderIndex index = FolderIndex::Open(folder.Fd());
    ASSERT_TRUE(index.IsOpen());
    EXPECT_EQ(index.Outcome(), OpenOutcome::Created);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / IndexFileName));

    const SavedSong song = SongOf("sh-0001", "晴天.m4a", "first song bytes");
    EXPECT_EQ(index.RecordWhile(song, PlaceStep(folder, song.fileName, "first song bytes")), RecordResult::Recorded);
    EXPECT_EQ(ReadFile(folder / song.fileName), "first song bytes");
    EXPECT_EQ(index.FindByShareId("sh-0001"), song);
    EXPECT_EQ(index.FindByFileName("晴天.m4a"), song);
    EXPECT_FALSE(index.FindByShareId("sh-0002"));
    EXPECT_FALSE(index.FindByFileName("other.m4a"));
    EXPECT_EQ(index.Songs(), std::vector<SavedSong> { song });
}

TEST(FolderIndexTest, AReopenedIndexStillHoldsItsSongs)
{
    TempFolder folder;
    const SavedSong first = SongOf("sh-0001", "a.m4a", "aaaa");
    const SavedSong second = SongOf("sh-0002", "b.m4a", "bbbbbb");
    {
        FolderIndex index = FolderIndex::Open(folder.Fd());
        ASSERT_EQ(index.RecordWhile(first, PlaceStep(folder, "a.m4a", "aaaa")), RecordResult::Recorded);
        ASSERT_EQ(index.RecordWhile(second, PlaceStep(folder, "b.m4a", "bbbbbb")), RecordResult::Recorded);
    }
    FolderIndex again = FolderIndex::Open(folder.Fd());
    ASSERT_TRUE(again.IsOpen());
    EXPECT_EQ(again.Outcome(), OpenOutcome::Opened);
    EXPECT_EQ(again.FindByShareId("sh-0001"), first);
    EXPECT_EQ(again.FindByShareId("sh-0002"), second);
}

TEST(FolderIndexTest, TheFolderIsFoundThroughItsDescriptorAfterARename)
{
    TempFolder folder;
    const std::filesystem::path inside = folder / "songs";
    const std::filesystem::path renamed = folder / "songs-renamed";
    std::filesystem::create_directory(inside);
    const int fd = ::open(inside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::filesystem::rename(inside, renamed);
    // A new folder now stands at the old path; the index must not go there.
    std::filesystem::create_directory(inside);

    FolderIndex index = FolderIndex::Open(fd, inside);
    EXPECT_TRUE(index.IsOpen());
    EXPECT_TRUE(std::filesystem::exists(renamed / IndexFileName));
    EXPECT_FALSE(std::filesystem::exists(inside / IndexFileName));
    ::close(fd);
}

// A new download of a song replaces the rows it displaces: the song's earlier row (it was
// saved under another name) and the row of another song that had this file name.
TEST(FolderIndexTest, ARecordReplacesTheRowsOfTheSameShareIdAndOfTheSameFileName)
{
    struct Case {
        const char* what;
        SavedSong earlier;
        SavedSong later;
        std::vector<std::string> goneShareIds;
        std::vector<std::string> goneNames;
    };
    const std::vector<Case> cases = {
        { "same share id, same name", SongOf("sh-1", "x.m4a", "old"), SongOf("sh-1", "x.m4a", "newer"), {}, {} },
        { "same share id, new name", SongOf("sh-1", "x.m4a", "old"), SongOf("sh-1", "y.m4a", "newer"), {},
            { "x.m4a" } },
        { "other share id, same name", SongOf("sh-1", "x.m4a", "old"), SongOf("sh-2", "x.m4a", "newer"), { "sh-1" },
            {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        FolderIndex index = FolderIndex::Open(folder.Fd());
        ASSERT_EQ(index.RecordWhile(c.earlier, PlaceStep(folder, c.earlier.fileName, "old")), RecordResult::Recorded);
        ASSERT_EQ(index.RecordWhile(c.later, PlaceStep(folder, c.later.fileName, "newer")), RecordResult::Recorded);
        EXPECT_EQ(index.FindByShareId(c.later.shareId), c.later);
        EXPECT_EQ(index.FindByFileName(c.later.fileName), c.later);
        for (const std::string& gone : c.goneShareIds)
            EXPECT_FALSE(index.FindByShareId(gone)) << gone;
        for (const std::string& gone : c.goneNames)
            EXPECT_FALSE(index.FindByFileName(gone)) << gone;
        EXPECT_EQ(index.Songs().size(), 1u);
    }
}

TEST(FolderIndexTest, AFailedOrThrowingPlaceLeavesTheIndexAsItWas)
{
    struct Case {
        const char* what;
        bool throws;
    };
    for (const Case c : { Case { "place returns false", false }, Case { "place throws", true } }) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        FolderIndex index = FolderIndex::Open(folder.Fd());
        const SavedSong kept = SongOf("sh-1", "x.m4a", "kept bytes");
        ASSERT_EQ(index.RecordWhile(kept, PlaceStep(folder, "x.m4a", "kept bytes")), RecordResult::Recorded);

        // The new song would displace the kept one's row (same name) and has its own share id.
        const SavedSong failing = SongOf("sh-2", "x.m4a", "never placed");
        const auto place = [&]() -> bool {
            if (c.throws)
                throw std::runtime_error("disk went away");
            return false;
        };
        if (c.throws)
            EXPECT_THROW(index.RecordWhile(failing, place), std::runtime_error);
        else
            EXPECT_EQ(index.RecordWhile(failing, place), RecordResult::NotPlaced);

        EXPECT_FALSE(index.FindByShareId("sh-2"));
        EXPECT_EQ(index.FindByFileName("x.m4a"), kept);
        EXPECT_EQ(index.FindByShareId("sh-1"), kept);
        // The index still works afterwards.
        const SavedSong next = SongOf("sh-3", "z.m4a", "zz");
        EXPECT_EQ(index.RecordWhile(next, PlaceStep(folder, "z.m4a", "zz")), RecordResult::Recorded);
        EXPECT_EQ(FolderIndex::Open(folder.Fd()).FindByFileName("x.m4a"), kept);
    }
}

TEST(FolderIndexTest, WithoutAnIndexOrWithAnUnbelievableSongPlaceStillRunsAndNothingIsRecorded)
{
    TempFolder folder;
    FolderIndex closed;
    EXPECT_FALSE(closed.IsOpen());
    EXPECT_EQ(
        closed.RecordWhile(SongOf("sh-1", "a.m4a", "a"), PlaceStep(folder, "a.m4a", "a")), RecordResult::PlacedOnly);
    EXPECT_TRUE(std::filesystem::exists(folder / "a.m4a"));
    EXPECT_EQ(closed.RecordWhile(SongOf("sh-1", "a.m4a", "a"), [] { return false; }), RecordResult::NotPlaced);
    EXPECT_FALSE(closed.FindByShareId("sh-1"));
    EXPECT_TRUE(closed.Songs().empty());

    FolderIndex index = FolderIndex::Open(folder.Fd());
    SavedSong badHash = SongOf("sh-2", "b.m4a", "b");
    badHash.sha256 = "not a hash";
    SavedSong badName = SongOf("sh-3", "../c.m4a", "c");
    SavedSong ownIndex = SongOf("sh-4", std::string(IndexFileName) + "-wal", "d");
    for (const SavedSong& song : { badHash, badName, ownIndex }) {
        SCOPED_TRACE(song.fileName);
        bool ran = false;
        EXPECT_EQ(index.RecordWhile(song, [&] { return ran = true; }), RecordResult::PlacedOnly);
        EXPECT_TRUE(ran);
        EXPECT_FALSE(index.FindByShareId(song.shareId));
    }
}

TEST(FolderIndexTest, SeveralThreadsRecordThroughOneIndex)
{
    TempFolder folder;
    FolderIndex index = FolderIndex::Open(folder.Fd());
    constexpr int Threads = 4;
    constexpr int SongsEach = 25;
    std::vector<std::thread> threads;
    std::atomic<int> recorded { 0 };
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < SongsEach; ++i) {
                const std::string id = "sh-" + std::to_string(t) + "-" + std::to_string(i);
                const std::string bytes = "bytes of " + id;
                const SavedSong song = SongOf(id, id + ".m4a", bytes);
                if (index.RecordWhile(song, [] { return true; }) == RecordResult::Recorded)
                    ++recorded;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(recorded.load(), Threads * SongsEach);
    EXPECT_EQ(index.Songs().size(), static_cast<std::size_t>(Threads * SongsEach));
}

TEST(StillSavedTest, OnlyARegularFileOfTheRecordedSizeCounts)
{
    struct Case {
        const char* what;
        void (*change)(const TempFolder&);
        bool expected;
    };
    const std::vector<Case> cases = {
        { "unchanged", [](const TempFolder&) {}, true },
        { "same size, other bytes", [](const TempFolder& f) { WriteFile(f / "song.m4a", "54321"); }, true },
        { "grown", [](const TempFolder& f) { WriteFile(f / "song.m4a", "123456"); }, false },
        { "shrunk", [](const TempFolder& f) { WriteFile(f / "song.m4a", "1234"); }, false },
        { "deleted", [](const TempFolder& f) { std::filesystem::remove(f / "song.m4a"); }, false },
        { "a directory in its place",
            [](const TempFolder& f) {
                std::filesystem::remove(f / "song.m4a");
                std::filesystem::create_directory(f / "song.m4a");
            },
            false },
        { "a link to a file of the right size in its place",
            [](const TempFolder& f) {
                WriteFile(f / "elsewhere", "12345");
                std::filesystem::remove(f / "song.m4a");
                std::filesystem::create_symlink("elsewhere", f / "song.m4a");
            },
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        WriteFile(folder / "song.m4a", "12345");
        c.change(folder);
        EXPECT_EQ(StillSaved(folder.Fd(), SongOf("sh-1", "song.m4a", "12345")), c.expected);
    }
}

TEST(StillSavedTest, ANameThatLeavesTheFolderIsNeverChecked)
{
    TempFolder folder;
    std::filesystem::create_directory(folder / "inner");
    WriteFile(folder / "outside.m4a", "12345");
    const int inner = ::open((folder / "inner").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(inner, 0);
    EXPECT_FALSE(StillSaved(inner, SongOf("sh-1", "../outside.m4a", "12345")));
    EXPECT_FALSE(StillSaved(-1, SongOf("sh-1", "outside.m4a", "12345")));
    ::close(inner);
}

TEST(SavedSongTest, PlainFileNames)
{
    struct Case {
        std::string name;
        bool plain;
    };
    const std::vector<Case> cases = {
        { "歌1.m4a", true },
        { "title (2).m4a", true },
        { ".hidden.m4a", true },
        { std::string(MaxFileNameBytes, 'a'), true },
        { std::string(MaxFileNameBytes + 1, 'a'), false },
        { "", false },
        { ".", false },
        { "..", false },
        { "a/b", false },
        { "../x", false },
        { std::string("a\0b", 3), false },
        { "\xff\xfe.m4a", false },
        { "\xc0\xaf.m4a", false },
        { "\xed\xa0\x80.m4a", false },
        { "\xe6\xad", false },
        { IndexFileName, false },
        { std::string(IndexFileName) + "-wal", false },
        { std::string(IndexFileName) + "-shm", false },
        { std::string(IndexFileName) + SetAsideSuffix, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPlainFileName(c.name), c.plain) << '"' << c.name << '"';
}

} // namespace
} // namespace library
