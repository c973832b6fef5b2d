// SPDX-License-Identifier: MIT
#include "library/folder_index.h"

#include "tests/library/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace library {
namespace {

using testing::HashOf;
using testing::ReadFile;
using testing::TempFolder;

/// Songs of the pretend run.
constexpr int SongCount = 16;
/// Rounds a killable child goes through before it stops by itself; each round after the first
/// deletes every song's file, as a user may, and saves it again with new bytes, so most records
/// replace a row the index holds.
constexpr int KillableRounds = 200;
/// How many times a run is killed, each at a moment drawn from a fixed seed.
constexpr int Kills = 20;

std::string ShareIdOf(int song)
{
    return "sh-" + std::to_string(song);
}

std::string NameOf(int song)
{
    return "歌 " + std::to_string(song) + ".m4a";
}

/// Bytes of a song in one round of one process: sizes differ, so a replaced file differs.
std::string ContentOf(int song, int round, pid_t process)
{
    std::mt19937 random(static_cast<unsigned>(song * 1'000'003 + round * 7919 + process));
    std::string bytes(1024 + random() % (64 * 1024), '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

/// Saves one song in one round: a part file written in pieces and hashed on the way, flushed,
/// then handed to RecordWhile, whose place renames it. A song is saved again only once its file
/// is gone: a file at its name is kept. False when the song was not recorded.
bool SaveSong(FolderIndex& index, int folderFd, int song, int round)
{
    if (round > 0)
        ::unlinkat(folderFd, NameOf(song).c_str(), 0);
    const std::string bytes = ContentOf(song, round, ::getpid());
    const std::string part = ".part-" + std::to_string(song);
    const int fd = ::openat(folderFd, part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    Sha256 hash;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const std::size_t piece = std::min<std::size_t>(4096, bytes.size() - written);
        if (::write(fd, bytes.data() + written, piece) != static_cast<ssize_t>(piece)) {
            ::close(fd);
            return false;
        }
        hash.Update(bytes.data() + written, piece);
        written += piece;
    }
    // The bytes reach the disk before the record, as a download's part file does.
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        return false;
    const SavedSong saved { ShareIdOf(song), "uid-55", NameOf(song), bytes.size(), hash.HexDigest(),
        static_cast<std::int64_t>(::time(nullptr)) };
    const auto place = [&] { return ::renameat(folderFd, part.c_str(), folderFd, saved.fileName.c_str()) == 0; };
    return index.RecordWhile(saved, place) == RecordResult::Recorded;
}

/// What a download run does with each song, on threads threads: skip it when saved, else save
/// it. Round 0 is the real run; later rounds download every song again. Several threads record
/// at the same moment (they meet before each record), so their rows share commits. Returns 0
/// when every song of every round was recorded.
int RunDownloads(int folderFd, int rounds, int threads = 1)
{
    FolderIndex index = FolderIndex::Open(folderFd);
    if (!index.IsOpen())
        return 3;
    std::atomic<bool> failed { false };
    std::barrier meet(threads);
    const auto run = [&](int first) {
        for (int round = 0; round < rounds && !failed; ++round) {
            for (int song = first; song < SongCount; song += threads) {
                if (round == 0) {
                    const auto saved = index.FindByShareId(ShareIdOf(song));
                    if (saved && StillSaved(folderFd, *saved))
                        continue;
                }
                if (threads > 1)
                    meet.arrive_and_wait();
                if (!SaveSong(index, folderFd, song, round)) {
                    failed = true;
                    // The others must not wait at the meeting for this one.
                    meet.arrive_and_drop();
                    return;
                }
            }
        }
        meet.arrive_and_drop();
    };
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t)
        workers.emplace_back(run, t);
    run(0);
    for (auto& worker : workers)
        worker.join();
    return failed ? 5 : 0;
}

std::int64_t RawRowCount(const std::filesystem::path& indexPath)
{
    sqlite3* db = nullptr;
    std::int64_t count = -1;
    if (sqlite3_open_v2(indexPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM songs", -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

/// Every row of the index names a complete file: its size and its SHA-256 match. With
/// deletedAllowed, a row may name no file (one the run had deleted when it was killed).
void ExpectEveryNamedFileComplete(const TempFolder& folder, const FolderIndex& index, bool deletedAllowed = false)
{
    const auto songs = index.Songs();
    EXPECT_EQ(RawRowCount(folder / IndexFileName), static_cast<std::int64_t>(songs.size()));
    for (const SavedSong& song : songs) {
        if (deletedAllowed && !std::filesystem::exists(folder / song.fileName))
            continue;
        const std::string bytes = ReadFile(folder / song.fileName);
        EXPECT_EQ(bytes.size(), song.size) << song.fileName;
        EXPECT_EQ(HashOf(bytes), song.sha256) << song.fileName;
    }
}

/// One thread, each song its own commit; four, whose songs share commits.
class CrashTest : public ::testing::TestWithParam<int> { };

TEST_P(CrashTest, AKilledRunLeavesEveryFileTheIndexNamesCompleteAndALaterRunCompletesTheRest)
{
    const int threads = GetParam();
    TempFolder folder;
    std::mt19937 moments(20261213);
    std::uniform_int_distribution<long> microseconds(500, 60'000);
    for (int kill = 0; kill < Kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(RunDownloads(folder.Fd(), KillableRounds, threads));
        const long wait = microseconds(moments);
        const timespec pause { 0, wait * 1000 };
        ::nanosleep(&pause, nullptr);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that finished all its rounds before the kill would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before its kill at " << wait << " µs";

        FolderIndex index = FolderIndex::Open(folder.Fd());
        ASSERT_TRUE(index.IsOpen());
        EXPECT_NE(index.Outcome(), OpenOutcome::Rebuilt);
        ExpectEveryNamedFileComplete(folder, index, true);
    }

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(RunDownloads(folder.Fd(), 1, threads));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    FolderIndex index = FolderIndex::Open(folder.Fd());
    EXPECT_EQ(index.Outcome(), OpenOutcome::Opened);
    ExpectEveryNamedFileComplete(folder, index);
    for (int song = 0; song < SongCount; ++song) {
        const auto saved = index.FindByShareId(ShareIdOf(song));
        ASSERT_TRUE(saved) << song;
        EXPECT_EQ(saved->fileName, NameOf(song));
        EXPECT_TRUE(StillSaved(folder.Fd(), *saved));
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, CrashTest, ::testing::Values(1, 4),
    [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

} // namespace
} // namespace library
