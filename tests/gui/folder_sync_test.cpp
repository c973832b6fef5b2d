// SPDX-License-Identifier: MIT
// Coming back to the same folder: the folder's index lets a download skip what is saved, fetch
// what went missing, never replace another song or the user's own file, and tag what it saves.
// The real program against the recording test server, real folders, a real index.
#include "gui/program.h"
#include "flows/song_download_run.h"
#include "library/folder_index.h"
#include "library/sha256.h"
#include "tests/support/scripted_user.h"
#include "service/homepage.h"
#include "library/song_tags.h"
#include "test_support.h"
#include "tests/support/memory_controls.h"
#include "tests/support/test_server.h"
#include "text/code_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace scripted;
using test_support::TestServer;

constexpr int StatusColumn = 3;
const QString Done = QString::fromUtf8("下载完成");
const QString Failed = QString::fromUtf8("下载失败");
const QString Saved = QString::fromUtf8("已下载");

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

/// A real song: AAC in MP4, as the service sends them.
std::string RealSong()
{
    return ReadFile(fs::path(AUDIO_TEST_DATA_DIR) / "silence_3s.m4a");
}

/// Each song's bytes of the given size, by share id.
std::map<std::string, std::string> BodiesOf(const std::vector<Song>& songs, std::size_t size)
{
    std::map<std::string, std::string> bodies;
    for (const Song& song : songs)
        bodies[song.shareId] = SongBytes(song.shareId, size);
    return bodies;
}

std::string Sha256Of(const std::string& bytes)
{
    library::Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return hash.HexDigest();
}

/// One program bound to the test server with the program's own routines, so its downloads
/// use the folder's index and tag what they save.
class FolderSync : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        root_ = fs::temp_directory_path() / ("foldersync-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(root_);
        folder_ = root_ / "songs";
        fs::create_directories(folder_);
        uid_ = "sync-" + name;
        gui::ProgramHooks hooks;
        hooks.showMessage = [](const QString&) {};
        hooks.serviceHost = ServerHost();
        hooks.defaultFolder = folder_;
        program_ = std::make_unique<gui::Program>(std::move(hooks));
        Window().FolderBox()->setText(QString::fromStdString(folder_.string()));
    }
    void TearDown() override
    {
        program_.reset();
        fs::remove_all(root_);
    }

    gui::MainWindow& Window() { return program_->Window(); }
    QString Cell(int row, int column) { return guitest::CellText(Window(), row, column); }
    QString Status() { return Window().StatusText()->text(); }

    static std::string AudioTarget(const std::string& shareId) { return "/sync/audio/" + shareId; }

    /// Scripts a user of one page whose songs answer with the given bytes.
    void ScriptUser(const std::string& uid, const std::vector<Song>& songs,
        const std::map<std::string, std::string>& bodies, const std::string& nickname = "Fault Singer")
    {
        server_.Script("/sync/avatar.jpg", { .body = Avatar() });
        server_.Script(HomepageTarget(uid, 1),
            { .body = Wrapped(HomepageJson(
                  server_.HttpUrl("/sync/avatar.jpg"), static_cast<int>(songs.size()), songs, nickname)) });
        for (const Song& song : songs) {
            server_.Script("/play?s=" + song.shareId, { .body = PlayPage(server_.HttpUrl(AudioTarget(song.shareId))) });
            server_.Script(AudioTarget(song.shareId), { .body = bodies.at(song.shareId) });
        }
    }

    static std::string Avatar() { return ReadFile(fs::path(IMAGE_TEST_DATA_DIR) / "quadrants_64.jpg"); }

    void LookUpAndCollect(const std::string& uid)
    {
        Window().UidBox()->setText(QString::fromStdString(uid));
        guitest::LookUpAndWait(*program_);
        guitest::CollectAndWait(*program_);
    }
    void Download() { guitest::DownloadAndWait(*program_); }

    std::size_t AudioRequests(const std::string& shareId) const
    {
        return server_.RequestsFor(AudioTarget(shareId)).size();
    }

    std::vector<std::string> SongFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            if (!guitest::IsIndexFile(entry.path().filename().string()))
                names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TestServer& server_ = TestServer::Instance();
    fs::path root_;
    fs::path folder_;
    std::string uid_;
    std::unique_ptr<gui::Program> program_;
};

// The second download of the same songs makes no audio request at all; every row says the song
// is saved, the files stay as they were and the status bar counts them.
TEST_F(FolderSync, ASecondDownloadFetchesNothingAndEverySongShowsSaved)
{
    const std::vector<Song> songs { { "One", uid_ + "-1" }, { "Two", uid_ + "-2" }, { "Three", uid_ + "-3" } };
    std::map<std::string, std::string> bodies = BodiesOf(songs, 30000);
    ScriptUser(uid_, songs, bodies);
    LookUpAndCollect(uid_);
    Download();
    for (int row = 0; row < 3; ++row)
        ASSERT_EQ(Cell(row, StatusColumn), Done) << row;
    const auto before = fs::last_write_time(folder_ / "Two.m4a");

    Download();
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(Cell(row, StatusColumn), Saved) << row;
    for (const Song& song : songs) {
        EXPECT_EQ(AudioRequests(song.shareId), 1u) << song.title;
        EXPECT_EQ(ReadFile(folder_ / (song.title + ".m4a")), bodies[song.shareId]) << song.title;
    }
    EXPECT_EQ(fs::last_write_time(folder_ / "Two.m4a"), before);
    EXPECT_EQ(Status(), QString::fromUtf8("下载结束：成功 0，失败 0，已下载 3"));
}

// A saved file deleted is fetched again under its own name; one the user changed (cut, or given
// new tags) is the user's copy of the song and stays as it is; the others are not asked for.
TEST_F(FolderSync, OnlyDeletedFilesAreFetchedAgainAndChangedOnesAreKept)
{
    const std::vector<Song> songs { { "Kept", uid_ + "-k" }, { "Deleted", uid_ + "-d" }, { "Cut", uid_ + "-c" } };
    std::map<std::string, std::string> bodies = BodiesOf(songs, 30000);
    ScriptUser(uid_, songs, bodies);
    LookUpAndCollect(uid_);
    Download();
    fs::remove(folder_ / "Deleted.m4a");
    fs::resize_file(folder_ / "Cut.m4a", 100);

    const std::string cut = ReadFile(folder_ / "Cut.m4a");

    Download();
    EXPECT_EQ(Cell(0, StatusColumn), Saved);
    EXPECT_EQ(Cell(1, StatusColumn), Done);
    EXPECT_EQ(Cell(2, StatusColumn), Saved);
    EXPECT_EQ(AudioRequests(songs[0].shareId), 1u);
    EXPECT_EQ(AudioRequests(songs[1].shareId), 2u);
    EXPECT_EQ(AudioRequests(songs[2].shareId), 1u);
    EXPECT_EQ(SongFiles(), (std::vector<std::string> { "Cut.m4a", "Deleted.m4a", "Kept.m4a" }));
    EXPECT_EQ(ReadFile(folder_ / "Kept.m4a"), bodies[songs[0].shareId]);
    EXPECT_EQ(ReadFile(folder_ / "Deleted.m4a"), bodies[songs[1].shareId]);
    EXPECT_EQ(ReadFile(folder_ / "Cut.m4a"), cut);
    EXPECT_EQ(Status(), QString::fromUtf8("下载结束：成功 1，失败 0，已下载 2"));
}

// Files that are not this song's stay: another singer's song of the same title, and a file the
// user put there under a song's name. The new song takes the first free number, and the next
// download knows it under that name.
TEST_F(FolderSync, AnotherSongsFileOrTheUsersOwnIsNeverReplaced)
{
    const std::string otherUid = uid_ + "-other";
    const std::vector<Song> first { { "Same", uid_ + "-a" } };
    const std::vector<Song> second { { "Same", otherUid + "-b" }, { "Mine", otherUid + "-m" } };
    std::map<std::string, std::string> bodies = BodiesOf(first, 20000);
    bodies.merge(BodiesOf(second, 20000));
    ScriptUser(uid_, first, bodies, "Singer A");
    ScriptUser(otherUid, second, bodies, "Singer B");
    {
        std::ofstream(folder_ / "Mine.m4a", std::ios::binary) << "the user's own recording";
    }

    LookUpAndCollect(uid_);
    Download();
    Window().SongList()->setRowCount(0);
    LookUpAndCollect(otherUid);
    ASSERT_EQ(Window().SongList()->rowCount(), 2);
    Download();

    EXPECT_EQ(SongFiles(), (std::vector<std::string> { "Mine (2).m4a", "Mine.m4a", "Same (2).m4a", "Same.m4a" }));
    EXPECT_EQ(ReadFile(folder_ / "Same.m4a"), bodies[first[0].shareId]);
    EXPECT_EQ(ReadFile(folder_ / "Same (2).m4a"), bodies[second[0].shareId]);
    EXPECT_EQ(ReadFile(folder_ / "Mine.m4a"), "the user's own recording");
    EXPECT_EQ(ReadFile(folder_ / "Mine (2).m4a"), bodies[second[1].shareId]);

    Download();
    EXPECT_EQ(Cell(0, StatusColumn), Saved);
    EXPECT_EQ(Cell(1, StatusColumn), Saved);
    EXPECT_EQ(AudioRequests(second[1].shareId), 1u);
}

// What the index records matches the file as it is on disk, tags included, and a song that is
// no MP4 is kept exactly as it came.
TEST_F(FolderSync, SavedSongsCarryTheirTagsAndTheIndexHoldsTheirHash)
{
    const std::vector<Song> songs { { "Tagged Song", uid_ + "-t" }, { "Not MP4", uid_ + "-n" } };
    const std::map<std::string, std::string> bodies { { songs[0].shareId, RealSong() },
        { songs[1].shareId, "NOT AN MP4 FILE, just bytes" } };
    ScriptUser(uid_, songs, bodies, "Tag Singer");
    LookUpAndCollect(uid_);
    Download();
    ASSERT_EQ(Cell(0, StatusColumn), Done);
    ASSERT_EQ(Cell(1, StatusColumn), Done);

    const int fd = ::open((folder_ / "Tagged Song.m4a").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::optional<library::SongTagsRead> tags = library::ReadSongTags(fd);
    ::close(fd);
    ASSERT_TRUE(tags.has_value());
    EXPECT_EQ(tags->title, "Tagged Song");
    EXPECT_EQ(tags->artist, "Tag Singer");
    // The test server hands out its audio over plain http, which the comment says.
    EXPECT_EQ(tags->comment, service::PlayPageUrl(ServerHost(), songs[0].shareId) + "（音频经不加密的 http 取得）");
    EXPECT_EQ(tags->coverKind, library::CoverKind::Jpeg);
    EXPECT_TRUE(tags->cover == Avatar()) << "the cover is the avatar as the service sent it";
    EXPECT_EQ(ReadFile(folder_ / "Not MP4.m4a"), bodies.at(songs[1].shareId));

    const int folderFd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    const library::FolderIndex index = library::FolderIndex::Open(folderFd, folder_);
    for (const Song& song : songs) {
        const std::optional<library::SavedSong> saved = index.FindByShareId(song.shareId);
        ASSERT_TRUE(saved.has_value()) << song.title;
        const std::string onDisk = ReadFile(folder_ / saved->fileName);
        EXPECT_EQ(saved->uid, uid_);
        EXPECT_EQ(saved->size, onDisk.size()) << song.title;
        EXPECT_EQ(saved->sha256, Sha256Of(onDisk)) << song.title;
    }
    ::close(folderFd);
}

// What the parent of the kill test hands its child.
constexpr char KillFolderVariable[] = "SONGSAVER_TEST_KILL_FOLDER";
constexpr char KillAudioVariable[] = "SONGSAVER_TEST_KILL_AUDIO";
// The songs of the kill test: enough that four at a time take a while.
constexpr int KillSongs = 16;
// Kill moments are drawn from this span after the child starts: from before its first request
// to after its last song (a whole run takes about half a second).
constexpr int KillSpanMs = 800;
constexpr int KillRounds = 20;

std::string KillShareId(int song)
{
    return "kill-" + std::to_string(song);
}

/// Half of the songs are real MP4 (tagged, so the index holds the hash of the tagged file),
/// half are other bytes kept as they came; each arrives after its own pause.
std::string KillSongBody(int song)
{
    return song % 2 == 0 ? RealSong() : SongBytes(KillShareId(song), 40000 + 1000 * static_cast<std::size_t>(song));
}

// Run only as the child of the kill test: downloads the songs into the folder it is given until
// it ends or is killed.
TEST(FolderSyncChild, DownloadsTheSongsItIsGiven)
{
    const char* folder = std::getenv(KillFolderVariable);
    const char* audio = std::getenv(KillAudioVariable);
    if (folder == nullptr || audio == nullptr)
        GTEST_SKIP() << "the child of FolderSync.KilledAtAnyMomentTheIndexNamesOnlyWholeFiles";
    test_support::MemoryControls controls("killer", folder);
    for (int song = 0; song < KillSongs; ++song) {
        const int row = controls.AppendSongRow();
        controls.SetSongCell(row, flows::TitleColumn, "Song " + std::to_string(song));
        controls.SetSongCell(row, flows::AddressColumn, std::string(audio) + KillShareId(song));
        controls.SetSongKey(row, { .shareId = KillShareId(song), .uid = "killer" });
    }
    const std::atomic<bool> cancel { false };
    flows::DownloadSongs(controls, folder, cancel);
}

// SIGKILL at twenty seeded moments of a download: after each, every file the index names is
// whole (its size and SHA-256 as recorded); half of the saved files are then deleted, so the
// next round fetches them again. A last run saves every song.
TEST(FolderSyncKill, KilledAtAnyMomentTheIndexNamesOnlyWholeFiles)
{
    TestServer& server = TestServer::Instance();
    for (int song = 0; song < KillSongs; ++song)
        server.Script("/kill/audio/" + KillShareId(song), { .body = KillSongBody(song), .delayMs = 20 + 10 * song });
    const fs::path folder = fs::temp_directory_path() / ("foldersync-kill-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::vector<std::string> environment { std::string(KillFolderVariable) + "=" + folder.string(),
        std::string(KillAudioVariable) + "=" + server.HttpUrl("/kill/audio/") };

    // Files this test deleted: the index names them until a round fetches them again.
    std::set<std::string> deleted;
    const auto checkIndex = [&folder, &deleted](const std::string& when) {
        const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const library::FolderIndex index = library::FolderIndex::Open(folderFd, folder);
        std::vector<library::SavedSong> songs = index.Songs();
        ::close(folderFd);
        for (const library::SavedSong& song : songs) {
            if (deleted.count(song.fileName) != 0 && !fs::exists(folder / song.fileName))
                continue;
            const std::string onDisk = ReadFile(folder / song.fileName);
            EXPECT_EQ(onDisk.size(), song.size) << when << ": " << song.fileName;
            EXPECT_EQ(Sha256Of(onDisk), song.sha256) << when << ": " << song.fileName;
        }
        return songs;
    };

    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> moment(0, KillSpanMs);
    for (int round = 0; round < KillRounds; ++round) {
        const pid_t child = guitest::SpawnThisTestProgram("FolderSyncChild.*", environment);
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Half of what is saved goes, so that every round has songs to fetch.
        for (const library::SavedSong& song : checkIndex("after kill " + std::to_string(round))) {
            if (random() % 2 == 0 && fs::remove(folder / song.fileName))
                deleted.insert(song.fileName);
        }
    }

    const pid_t child = guitest::SpawnThisTestProgram("FolderSyncChild.*", environment);
    ASSERT_GT(child, 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::vector<library::SavedSong> saved = checkIndex("after the last run");
    std::set<std::string> shareIds;
    for (const library::SavedSong& song : saved)
        shareIds.insert(song.shareId);
    for (int song = 0; song < KillSongs; ++song)
        EXPECT_EQ(shareIds.count(KillShareId(song)), 1u) << "song " << song << " is saved";
    for (int song = 1; song < KillSongs; song += 2) {
        // The songs that are no MP4 are kept as they came.
        const auto found = std::find_if(saved.begin(), saved.end(),
            [&](const library::SavedSong& s) { return s.shareId == KillShareId(song); });
        if (found != saved.end()) {
            EXPECT_EQ(ReadFile(folder / found->fileName), KillSongBody(song)) << song;
        }
    }
    fs::remove_all(folder);
}

TEST(RunStatusTexts, CountTheRunsSongs)
{
    struct Case {
        flows::RunCounts counts;
        const char* progress;
        const char* end;
    };
    const Case cases[] {
        { { .rows = 500 }, "下载中 0/500", "下载结束：成功 0，失败 0，已下载 0" },
        { { .rows = 500, .done = 36, .failed = 1, .alreadySaved = 300 }, "下载中 337/500（失败 1，已下载 300）",
            "下载结束：成功 36，失败 1，已下载 300" },
        { { .rows = 3, .done = 2 }, "下载中 2/3", "下载结束：成功 2，失败 0，已下载 0" },
        { { .rows = 3, .alreadySaved = 3 }, "下载中 3/3（失败 0，已下载 3）", "下载结束：成功 0，失败 0，已下载 3" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::TextToUtf8(flows::RunProgressText(c.counts)), c.progress);
        EXPECT_EQ(text::TextToUtf8(flows::RunEndText(c.counts)), c.end);
    }
}

} // namespace
