// SPDX-License-Identifier: MIT
#include "library/folder_index.h"

#include "tests/library/temp_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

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
// A record takes the place of rows whose file is gone (the song's own earlier row, another
// song's row naming the file name); a row for the same song whose file is still there means the
// song is saved already (by another program meanwhile): nothing is placed.
TEST(FolderIndexTest, ARecordReplacesRowsWhoseFileIsGoneAndNeverASavedSong)
{
    struct Case {
        const char* what;
        SavedSong earlier;
        bool earlierFileRemoved;
        SavedSong later;
        RecordResult expected;
        std::vector<std::string> goneShareIds;
        std::vector<std::string> goneNames;
    };
    const std::vector<Case> cases = {
        { "same share id, file still there", SongOf("sh-1", "x.m4a", "old"), false, SongOf("sh-1", "y.m4a", "newer"),
            RecordResult::SavedElsewhere, {}, { "y.m4a" } },
        { "same share id, file gone, same name", SongOf("sh-1", "x.m4a", "old"), true,
            SongOf("sh-1", "x.m4a", "newer"), RecordResult::Recorded, {}, {} },
        { "same share id, file gone, new name", SongOf("sh-1", "x.m4a", "old"), true,
            SongOf("sh-1", "y.m4a", "newer"), RecordResult::Recorded, {}, { "x.m4a" } },
        { "other share id, same name, file gone", SongOf("sh-1", "x.m4a", "old"), true,
            SongOf("sh-2", "x.m4a", "newer"), RecordResult::Recorded, { "sh-1" }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        FolderIndex index = FolderIndex::Open(folder.Fd());
        ASSERT_EQ(index.RecordWhile(c.earlier, PlaceStep(folder, c.earlier.fileName, "old")), RecordResult::Recorded);
        if (c.earlierFileRemoved)
            std::filesystem::remove(folder / c.earlier.fileName);
        bool placed = false;
        const auto place = PlaceStep(folder, c.later.fileName, "newer");
        EXPECT_EQ(index.RecordWhile(c.later, [&] { return placed = place(); }), c.expected);
        EXPECT_EQ(placed, c.expected == RecordResult::Recorded);
        const SavedSong& kept = c.expected == RecordResult::Recorded ? c.later : c.earlier;
        EXPECT_EQ(index.FindByShareId(kept.shareId), kept);
        EXPECT_EQ(index.FindByFileName(kept.fileName), kept);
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

// Whatever is at a saved song's name counts as the song: the file as placed, or one the user
// changed or put there since, which is kept and never replaced. Only a missing file is fetched
// again.
TEST(StillSavedTest, AnythingAtTheRecordedNameCountsAndOnlyThePlacedFileIsAsPlaced)
{
    struct Case {
        const char* what;
        void (*change)(const TempFolder&);
        SavedState expected;
    };
    const std::vector<Case> cases = {
        { "unchanged", [](const TempFolder&) {}, SavedState::AsPlaced },
        { "same size, other bytes (tags edited)",
            [](const TempFolder& f) {
                WriteFile(f / "song.m4a.new", "54321");
                std::filesystem::rename(f / "song.m4a.new", f / "song.m4a");
            },
            SavedState::Changed },
        { "grown", [](const TempFolder& f) { WriteFile(f / "song.m4a", "123456"); }, SavedState::Changed },
        { "shrunk", [](const TempFolder& f) { WriteFile(f / "song.m4a", "1234"); }, SavedState::Changed },
        { "deleted", [](const TempFolder& f) { std::filesystem::remove(f / "song.m4a"); }, SavedState::Missing },
        { "a directory in its place",
            [](const TempFolder& f) {
                std::filesystem::remove(f / "song.m4a");
                std::filesystem::create_directory(f / "song.m4a");
            },
            SavedState::Changed },
        { "a link to a file of the right size in its place",
            [](const TempFolder& f) {
                WriteFile(f / "elsewhere", "12345");
                std::filesystem::remove(f / "song.m4a");
                std::filesystem::create_symlink("elsewhere", f / "song.m4a");
            },
            SavedState::Changed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        WriteFile(folder / "song.m4a", "12345");
        struct stat placed { };
        ASSERT_EQ(::fstatat(folder.Fd(), "song.m4a", &placed, 0), 0);
        SavedSong song = SongOf("sh-1", "song.m4a", "12345");
        song.modifiedNs = ModifiedNs(placed);
        song.inode = placed.st_ino;
        c.change(folder);
        EXPECT_EQ(CheckSaved(folder.Fd(), song), c.expected);
        EXPECT_EQ(StillSaved(folder.Fd(), song), c.expected != SavedState::Missing);
    }
}

// A row of the first layout recorded no modification time or inode: a regular file of its
// recorded size is the file as placed, as far as the row can tell; anything else at its name
// is still the song, kept by the user.
TEST(StillSavedTest, AFirstLayoutRowIsAsPlacedByItsSize)
{
    struct Case {
        const char* what;
        void (*change)(const TempFolder&);
        SavedState expected;
    };
    const std::vector<Case> cases = {
        { "unchanged", [](const TempFolder&) {}, SavedState::AsPlaced },
        { "grown", [](const TempFolder& f) { WriteFile(f / "song.m4a", "123456"); }, SavedState::Changed },
        { "shrunk", [](const TempFolder& f) { WriteFile(f / "song.m4a", "1234"); }, SavedState::Changed },
        { "deleted", [](const TempFolder& f) { std::filesystem::remove(f / "song.m4a"); }, SavedState::Missing },
        { "a link to a file of the right size in its place",
            [](const TempFolder& f) {
                WriteFile(f / "elsewhere", "12345");
                std::filesystem::remove(f / "song.m4a");
                std::filesystem::create_symlink("elsewhere", f / "song.m4a");
            },
            SavedState::Changed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        WriteFile(folder / "song.m4a", "12345");
        const SavedSong song = SongOf("sh-1", "song.m4a", "12345");
        ASSERT_EQ(song.modifiedNs, 0);
        ASSERT_EQ(song.inode, 0u);
        c.change(folder);
        EXPECT_EQ(CheckSaved(folder.Fd(), song), c.expected);
    }
}

// FindWhole gives a recorded song only while its file is the one placed; the index opened by
// OpenExisting looks at the folder through its own descriptor.
TEST(FolderIndexTest, FindWholeGivesASongOnlyWhileItsFileIsAsPlaced)
{
    struct Case {
        const char* what;
        void (*change)(const TempFolder&);
        bool whole;
    };
    const std::vector<Case> cases = {
        { "unchanged", [](const TempFolder&) {}, true },
        { "grown", [](const TempFolder& f) { WriteFile(f / "song.m4a", "song bytes and more"); }, false },
        { "same size, other bytes (tags edited)",
            [](const TempFolder& f) {
                WriteFile(f / "song.m4a.new", "other byte");
                std::filesystem::rename(f / "song.m4a.new", f / "song.m4a");
            },
            false },
        { "deleted", [](const TempFolder& f) { std::filesystem::remove(f / "song.m4a"); }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        // The file as a download leaves it, recorded with its modification time and inode.
        WriteFile(folder / "song.m4a", "song bytes");
        struct stat placed { };
        ASSERT_EQ(::fstatat(folder.Fd(), "song.m4a", &placed, AT_SYMLINK_NOFOLLOW), 0);
        SavedSong song = SongOf("sh-whole", "song.m4a", "song bytes");
        song.address = "https://audio.example.test/whole.m4a";
        song.modifiedNs = ModifiedNs(placed);
        song.inode = placed.st_ino;
        ASSERT_EQ(FolderIndex::Open(folder.Fd()).RecordWhile(song, [] { return true; }), RecordResult::Recorded);
        c.change(folder);
        const FolderIndex index = FolderIndex::OpenExisting(folder.Path());
        ASSERT_TRUE(index.IsOpen());
        EXPECT_EQ(index.FindWhole("sh-whole"), c.whole ? std::optional(song) : std::nullopt);
        EXPECT_TRUE(index.FindByShareId("sh-whole").has_value()) << "the row itself stays";
        EXPECT_FALSE(index.FindWhole("sh-other"));
    }
}

// OpenExisting makes nothing: a folder that does not exist stays missing, one without an index
// gets none, and a path that names no folder here is no index.
TEST(FolderIndexTest, OpenExistingOpensOnlyAnIndexThatIsThere)
{
    TempFolder folder;
    std::filesystem::create_directory(folder / "empty");
    std::filesystem::create_directory(folder / "indexed");
    {
        const int fd = ::open((folder / "indexed").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(FolderIndex::Open(fd).IsOpen());
        ::close(fd);
    }
    WriteFile(folder / "a file", "not a folder");
    struct Case {
        const char* what;
        std::filesystem::path path;
        bool open;
    };
    const Case cases[] = {
        { "a folder with an index", folder / "indexed", true },
        { "a folder without one", folder / "empty", false },
        { "a folder that does not exist", folder / "missing" / "deeper", false },
        { "a file", folder / "a file", false },
        { "a relative path", std::filesystem::path("indexed"), false },
        { "no path", std::filesystem::path(), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FolderIndex index = FolderIndex::OpenExisting(c.path);
        EXPECT_EQ(index.IsOpen(), c.open);
        EXPECT_EQ(index.Outcome() == OpenOutcome::Unusable, !c.open);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
    EXPECT_FALSE(std::filesystem::exists(folder / "empty" / IndexFileName));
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

// An index of the first layout (no modification time, inode or address) is brought up to the
// current one when opened, its rows kept; read-only, it is read as it is.
TEST(FolderIndexTest, AnIndexOfTheFirstLayoutIsMigratedWithItsRows)
{
    TempFolder folder;
    WriteFile(folder / "old.m4a", "1234");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((folder / IndexFileName).c_str(), &db), SQLITE_OK);
        const std::string sql = "CREATE TABLE songs (share_id TEXT NOT NULL PRIMARY KEY, uid TEXT NOT NULL,"
                                " file_name TEXT NOT NULL UNIQUE, size INTEGER NOT NULL, sha256 TEXT NOT NULL,"
                                " saved_at INTEGER NOT NULL);"
                                " INSERT INTO songs VALUES ('sh-old', 'uid-1', 'old.m4a', 4, '"
            + HashOf("1234") + "', 5); PRAGMA user_version = 1";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const SavedSong old { "sh-old", "uid-1", "old.m4a", 4, HashOf("1234"), 5 };
    {
        FolderIndex index = FolderIndex::Open(folder.Fd());
        EXPECT_EQ(index.Outcome(), OpenOutcome::Opened);
        EXPECT_EQ(index.FindByShareId("sh-old"), old);
        EXPECT_TRUE(StillSaved(folder.Fd(), *index.FindByShareId("sh-old")));
        SavedSong song = SongOf("sh-new", "new.m4a", "5678");
        song.address = "https://audio.example.test/new.m4a";
        song.plainHttp = true;
        song.inode = 77;
        song.modifiedNs = 1'760'000'000'123'456'789;
        EXPECT_EQ(index.RecordWhile(song, [] { return true; }), RecordResult::Recorded);
        EXPECT_EQ(index.FindByShareId("sh-new"), song);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / IndexFileName).c_str(), &db), SQLITE_OK);
    sqlite3_stmt* version = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(version, 0), SchemaVersion);
    sqlite3_finalize(version);
    sqlite3_close(db);
    EXPECT_EQ(FolderIndex::Open(folder.Fd()).Outcome(), OpenOutcome::Opened);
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
    for (const Case& c : cases) {
        EXPECT_EQ(IsPlainFileName(c.name), c.plain) << '"' << c.name << '"';
        // A song's file is a plain name that ends in ".m4a", the only names this program gives.
        EXPECT_EQ(IsSongFileName(c.name), c.plain && c.name.ends_with(".m4a")) << '"' << c.name << '"';
    }
    for (const char* notASong : { "notes.txt", ".m4a", "song.m4a.part", "song.M4A" })
        EXPECT_FALSE(IsSongFileName(notASong)) << notASong;
}

} // namespace
} // namespace library
