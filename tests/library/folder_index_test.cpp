// SPDX-License-Identifier: MIT
#include "library/folder_index.h"

#include "library/disk_sync.h"
#include "tests/library/temp_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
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

/// A door a thread waits at until another opens it.
class Gate {
public:
    void Open()
    {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

/// Counts the flushes of the folder and the index's commits while it lives.
class SyncCounter {
public:
    SyncCounter()
    {
        ObserveSyncs([this](SyncTarget target) {
            const std::lock_guard lock(mutex_);
            ++counts_[target];
        });
    }
    ~SyncCounter() { ObserveSyncs({}); }
    SyncCounter(const SyncCounter&) = delete;
    SyncCounter& operator=(const SyncCounter&) = delete;

    int operator[](SyncTarget target)
    {
        const std::lock_guard lock(mutex_);
        return counts_[target];
    }

private:
    std::mutex mutex_;
    std::map<SyncTarget, int> counts_;
};

/// Records first, whose place holds the writer until the returned gate opens, and once it is
/// held, records each of the others on threads of their own; waits until they all wait for the
/// writer, opens the gate and joins. The others thus reach the writer together, in one commit.
void RecordBehindAHeldWriter(FolderIndex& index, const SavedSong& first, const std::function<bool()>& firstPlace,
    const std::vector<std::function<void()>>& others)
{
    Gate held;
    Gate release;
    std::thread writer([&] {
        EXPECT_EQ(index.RecordWhile(first,
                      [&] {
                          held.Open();
                          release.Wait();
                          return firstPlace();
                      }),
            RecordResult::Recorded);
    });
    held.Wait();
    std::vector<std::thread> threads;
    for (const auto& other : others)
        threads.emplace_back(other);
    while (index.PendingRecords() < others.size())
        std::this_thread::yield();
    release.Open();
    writer.join();
    for (auto& thread : threads)
        thread.join();
}

// Songs that reach the index while a commit is on its way share the next one: one flush of the
// folder and one commit for all of them, every row naming its own whole file.
TEST(GroupCommitTest, SongsRecordedTogetherShareOneFolderFlushAndOneCommit)
{
    TempFolder folder;
    FolderIndex index = FolderIndex::Open(folder.Fd());
    ASSERT_TRUE(index.IsOpen());
    SyncCounter syncs;
    constexpr int Waiting = 5;
    std::vector<SavedSong> songs;
    std::vector<std::function<bool()>> places;
    for (int i = 0; i <= Waiting; ++i) {
        const std::string bytes = "bytes of song " + std::to_string(i) + std::string(i * 100, 'x');
        songs.push_back(SongOf("sh-" + std::to_string(i), "歌 " + std::to_string(i) + ".m4a", bytes));
        places.push_back(PlaceStep(folder, songs.back().fileName, bytes));
    }
    std::vector<RecordResult> results(Waiting + 1, RecordResult::NotPlaced);
    std::vector<std::function<void()>> others;
    for (int i = 1; i <= Waiting; ++i)
        others.push_back([&, i] { results[i] = index.RecordWhile(songs[i], places[i]); });
    RecordBehindAHeldWriter(index, songs[0], places[0], others);

    for (int i = 1; i <= Waiting; ++i)
        EXPECT_EQ(results[i], RecordResult::Recorded) << i;
    EXPECT_EQ(syncs[SyncTarget::Folder], 2);
    EXPECT_EQ(syncs[SyncTarget::IndexCommit], 2);
    FolderIndex reopened = FolderIndex::Open(folder.Fd());
    EXPECT_EQ(reopened.Songs().size(), songs.size());
    for (const SavedSong& song : songs) {
        EXPECT_EQ(reopened.FindByShareId(song.shareId), song);
        const std::string bytes = ReadFile(folder / song.fileName);
        EXPECT_EQ(bytes.size(), song.size);
        EXPECT_EQ(HashOf(bytes), song.sha256);
    }
}

// A song announced while a commit is about to begin (its file still being finished) is waited
// for and shares that commit; a commit waits for no song that was not announced, nor for one
// whose token went without a record.
TEST(GroupCommitTest, ACommitWaitsForAnAnnouncedSongToJoinIt)
{
    TempFolder folder;
    FolderIndex index = FolderIndex::Open(folder.Fd());
    // However slow the machine, the songs meet.
    index.SetCommitWait(std::chrono::hours(1));
    SyncCounter syncs;
    const SavedSong first = SongOf("sh-1", "1.m4a", "one");
    const SavedSong second = SongOf("sh-2", "2.m4a", "two");
    const auto placeFirst = PlaceStep(folder, first.fileName, "one");
    const auto placeSecond = PlaceStep(folder, second.fileName, "two");
    RecordResult firstResult = RecordResult::NotPlaced;
    {
        FolderIndex::SongAhead secondAhead = index.AnnounceSong();
        std::thread writer([&] {
            const FolderIndex::SongAhead ahead = index.AnnounceSong();
            firstResult = index.RecordWhile(first, placeFirst);
        });
        // The first song waits for the announced second one to join its commit.
        while (index.PendingRecords() < 1)
            std::this_thread::yield();
        EXPECT_EQ(index.RecordWhile(second, placeSecond), RecordResult::Recorded);
        writer.join();
    }
    EXPECT_EQ(firstResult, RecordResult::Recorded);
    EXPECT_EQ(syncs[SyncTarget::Folder], 1);

    // A token that goes without its song's record releases the waiting commit.
    const SavedSong third = SongOf("sh-3", "3.m4a", "three");
    const auto placeThird = PlaceStep(folder, third.fileName, "three");
    std::optional<FolderIndex::SongAhead> dropped = index.AnnounceSong();
    std::thread writer([&] {
        const FolderIndex::SongAhead ahead = index.AnnounceSong();
        EXPECT_EQ(index.RecordWhile(third, placeThird), RecordResult::Recorded);
    });
    while (index.PendingRecords() < 1)
        std::this_thread::yield();
    dropped.reset();
    writer.join();
    EXPECT_EQ(syncs[SyncTarget::Folder], 2);
    // Unannounced, a song waits for no one.
    EXPECT_EQ(index.RecordWhile(SongOf("sh-4", "4.m4a", "four"), PlaceStep(folder, "4.m4a", "four")),
        RecordResult::Recorded);
    EXPECT_EQ(index.Songs().size(), 4u);
}

// Each song of a shared commit ends as it would alone: one whose place fails takes back only its
// own row (and puts back the one it had forgotten), one whose place throws has the exception
// thrown to its own caller, one saved meanwhile is not placed, and the others are recorded.
TEST(GroupCommitTest, EachSongOfASharedCommitGetsItsOwnResult)
{
    TempFolder folder;
    FolderIndex index = FolderIndex::Open(folder.Fd());
    // Saved before: its file is still there, so a record for its share id finds it saved.
    const SavedSong savedBefore = SongOf("sh-saved", "saved.m4a", "saved bytes");
    ASSERT_EQ(index.RecordWhile(savedBefore, PlaceStep(folder, "saved.m4a", "saved bytes")), RecordResult::Recorded);
    // Its file is gone: a record for its name forgets it, and puts it back when it is not placed.
    const SavedSong gone = SongOf("sh-gone", "gone.m4a", "gone bytes");
    ASSERT_EQ(index.RecordWhile(gone, PlaceStep(folder, "gone.m4a", "gone bytes")), RecordResult::Recorded);
    std::filesystem::remove(folder / "gone.m4a");

    enum class Place { Renames, Fails, Throws };
    struct Case {
        const char* what;
        SavedSong song;
        Place place;
        RecordResult expected;
    };
    const std::vector<Case> cases = {
        { "placed", SongOf("sh-a", "a.m4a", "aaa"), Place::Renames, RecordResult::Recorded },
        { "place fails, over a forgotten row", SongOf("sh-b", "gone.m4a", "bbb"), Place::Fails,
            RecordResult::NotPlaced },
        { "place throws", SongOf("sh-c", "c.m4a", "ccc"), Place::Throws, RecordResult::NotPlaced },
        { "saved meanwhile", SongOf("sh-saved", "saved 1.m4a", "ddd"), Place::Renames,
            RecordResult::SavedElsewhere },
        { "placed after the others", SongOf("sh-e", "e.m4a", "eeeee"), Place::Renames, RecordResult::Recorded },
        { "not believable, never queued", SongOf("sh-f", "../f.m4a", "f"), Place::Fails, RecordResult::NotPlaced },
    };
    SyncCounter syncs;
    std::vector<RecordResult> results(cases.size(), RecordResult::PlacedOnly);
    std::vector<bool> threw(cases.size(), false);
    std::vector<bool> ran(cases.size(), false);
    std::vector<std::function<bool()>> places;
    for (const Case& c : cases)
        places.push_back(c.place == Place::Renames ? PlaceStep(folder, c.song.fileName, "x") : std::function<bool()>());
    std::vector<std::function<void()>> others;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        others.push_back([&, i] {
            const Case& c = cases[i];
            try {
                results[i] = index.RecordWhile(c.song, [&, i]() -> bool {
                    ran[i] = true;
                    if (c.place == Place::Throws)
                        throw std::runtime_error("disk went away");
                    return c.place == Place::Renames && places[i]();
                });
            } catch (const std::runtime_error&) {
                threw[i] = true;
            }
        });
    }
    // The unbelievable song never waits for the writer: one fewer to wait for.
    std::vector<std::function<void()>> queued(others.begin(), others.end() - 1);
    const SavedSong first = SongOf("sh-first", "first.m4a", "x");
    RecordBehindAHeldWriter(index, first, PlaceStep(folder, "first.m4a", "x"), queued);
    others.back()();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(threw[i], c.place == Place::Throws);
        if (c.place != Place::Throws) {
            EXPECT_EQ(results[i], c.expected);
        }
        EXPECT_EQ(ran[i], c.expected != RecordResult::SavedElsewhere);
        if (c.expected == RecordResult::Recorded) {
            EXPECT_EQ(index.FindByShareId(c.song.shareId), c.song);
        } else if (c.song.shareId != "sh-saved") {
            EXPECT_FALSE(index.FindByShareId(c.song.shareId));
        }
    }
    EXPECT_EQ(index.FindByShareId("sh-saved"), savedBefore);
    EXPECT_EQ(index.FindByShareId("sh-gone"), gone);
    EXPECT_EQ(syncs[SyncTarget::Folder], 2);
    // Nothing is left in a transaction: the next song is recorded, and a fresh look agrees.
    EXPECT_EQ(index.RecordWhile(SongOf("sh-z", "z.m4a", "zz"), PlaceStep(folder, "z.m4a", "zz")), RecordResult::Recorded);
    FolderIndex reopened = FolderIndex::Open(folder.Fd());
    EXPECT_EQ(reopened.Songs().size(), 6u);
    EXPECT_EQ(reopened.FindByShareId("sh-gone"), gone);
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
