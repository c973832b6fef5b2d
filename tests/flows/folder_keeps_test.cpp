// SPDX-License-Identifier: MIT
// What a download run keeps in its folder: one file per song however often the song is listed
// or however many runs save it at once, a user's file at a song's name kept as that song, and a
// whole file whose record was lost adopted instead of saved again as a numbered copy.
#include "flows/control_ops.h"
#include "flows/song_download_run.h"

#include "library/folder_index.h"
#include "tests/support/memory_controls.h"
#include "tests/support/song_folder.h"
#include "tests/support/test_server.h"
#include "text/code_page.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using test_support::MemoryControls;
using test_support::TestServer;

struct ListedSong {
    std::string title;
    std::string shareId;
};

class FolderKeeps : public testing::Test {
protected:
    void SetUp() override
    {
        name_ = testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = fs::temp_directory_path() / ("keeps-" + std::to_string(::getpid()) + "-" + name_);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string AudioTarget(const std::string& shareId) const { return "/keeps/" + name_ + "/" + shareId + ".m4a"; }
    static std::string AudioOf(const std::string& shareId) { return "audio bytes of " + shareId; }

    /// Runs a download of the songs into the folder and gives the rows' statuses.
    std::vector<std::string> Download(const std::vector<ListedSong>& songs)
    {
        auto& server = TestServer::Instance();
        MemoryControls controls(text::Utf8StringToText("uid-keeps"), folder_);
        for (const ListedSong& song : songs) {
            server.Script(AudioTarget(song.shareId), { .body = AudioOf(song.shareId) });
            const int row = controls.AppendSongRow();
            controls.SetSongCell(row, flows::TitleColumn, text::Utf8StringToText(song.title));
            controls.SetSongCell(row, flows::AddressColumn, server.HttpsUrl(AudioTarget(song.shareId)));
            controls.SetSongKey(row, { song.shareId, "uid-keeps" });
        }
        std::atomic<bool> cancel { false };
        flows::DownloadSongs(controls, folder_, cancel);
        std::vector<std::string> statuses;
        for (const flows::SongRow& row : controls.Rows())
            statuses.push_back(text::TextToUtf8(row[flows::StatusColumn]));
        return statuses;
    }

    /// The songs' files in the folder, name to bytes (the index's own files left out).
    std::map<std::string, std::string> Files() const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            const std::string name = entry.path().filename().string();
            if (test_support::IsIndexFile(name))
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            files[name] = bytes.str();
        }
        return files;
    }

    std::size_t RequestsFor(const std::string& shareId) const
    {
        return TestServer::Instance().RequestsFor(AudioTarget(shareId)).size();
    }

    std::string name_;
    fs::path folder_;
};

TEST_F(FolderKeeps, ASongListedTwiceInOneRunIsSavedOnce)
{
    const std::vector<std::string> statuses
        = Download({ { "Twice", "sh-twice" }, { "Once", "sh-once" }, { "Twice", "sh-twice" } });

    EXPECT_EQ(statuses, (std::vector<std::string> { "下载完成", "下载完成", "已下载" }));
    EXPECT_EQ(Files(),
        (std::map<std::string, std::string> { { "Twice.m4a", AudioOf("sh-twice") }, { "Once.m4a", AudioOf("sh-once") } }));
    EXPECT_EQ(RequestsFor("sh-twice"), 1u);
}

// A file at a saved song's name that is no longer the one the program placed (its tags edited,
// another file or a link put there) is the user's: it counts as the song and stays untouched.
// Only a missing file is fetched again.
TEST_F(FolderKeeps, AUsersFileAtASongsNameIsKeptAsThatSong)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        std::string status;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        { "same size, other bytes",
            [](const fs::path& file) {
                std::string bytes = AudioOf("sh-mine");
                bytes[0] = 'A';
                std::ofstream(file.string() + ".new", std::ios::binary) << bytes;
                fs::rename(file.string() + ".new", file);
            },
            "已下载", 1 },
        { "other size (tags edited)",
            [](const fs::path& file) { std::ofstream(file, std::ios::binary | std::ios::app) << " with my tags"; },
            "已下载", 1 },
        { "replaced by a link",
            [](const fs::path& file) {
                std::ofstream(file.parent_path() / "elsewhere.bin") << "mine";
                fs::remove(file);
                fs::create_symlink("elsewhere.bin", file);
            },
            "已下载", 1 },
        { "deleted", [](const fs::path& file) { fs::remove(file); }, "下载完成", 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        TestServer::Instance().Clear();
        ASSERT_EQ(Download({ { "Mine", "sh-mine" } }), std::vector<std::string> { "下载完成" });
        const fs::path file = folder_ / "Mine.m4a";
        c.change(file);
        const std::map<std::string, std::string> before = Files();

        EXPECT_EQ(Download({ { "Mine", "sh-mine" } }), std::vector<std::string> { c.status });
        EXPECT_EQ(RequestsFor("sh-mine"), c.requests);
        if (c.status == "已下载")
            EXPECT_EQ(Files(), before);
        else
            EXPECT_EQ(Files(), (std::map<std::string, std::string> { { "Mine.m4a", AudioOf("sh-mine") } }));
    }
}

// The index lost its row (it was removed, or could not be written when the song was saved): the
// song comes again, finds its own bytes under its name and adopts that file rather than saving
// "Lost (2).m4a".
TEST_F(FolderKeeps, AWholeFileWithoutItsRowIsAdoptedNotCopied)
{
    ASSERT_EQ(Download({ { "Lost", "sh-lost" } }), std::vector<std::string> { "下载完成" });
    for (const auto& entry : fs::directory_iterator(folder_)) {
        if (test_support::IsIndexFile(entry.path().filename().string()))
            fs::remove(entry.path());
    }

    EXPECT_EQ(Download({ { "Lost", "sh-lost" } }), std::vector<std::string> { "已下载" });
    EXPECT_EQ(Files(), (std::map<std::string, std::string> { { "Lost.m4a", AudioOf("sh-lost") } }));
    EXPECT_EQ(Download({ { "Lost", "sh-lost" } }), std::vector<std::string> { "已下载" });
    EXPECT_EQ(RequestsFor("sh-lost"), 2u);
}

// Two programs saving the same user into one folder at once (each with its own run and its own
// connection to the index): every song ends in one file.
TEST_F(FolderKeeps, TwoRunsSavingOneUserIntoOneFolderSaveEachSongOnce)
{
    std::vector<ListedSong> songs;
    for (int i = 1; i <= 12; ++i)
        songs.push_back({ "Song " + std::to_string(i), "sh-both-" + std::to_string(i) });
    std::vector<std::string> first;
    std::vector<std::string> second;
    std::thread one([&] { first = Download(songs); });
    std::thread two([&] { second = Download(songs); });
    one.join();
    two.join();

    const std::map<std::string, std::string> files = Files();
    EXPECT_EQ(files.size(), songs.size());
    for (const ListedSong& song : songs)
        EXPECT_EQ(files.count(song.title + ".m4a"), 1u) << song.title;
    for (std::size_t i = 0; i < songs.size(); ++i) {
        EXPECT_TRUE(first[i] == "下载完成" || first[i] == "已下载") << first[i];
        EXPECT_TRUE(second[i] == "下载完成" || second[i] == "已下载") << second[i];
    }
}

// A folder the user may no longer write (a read-only mount, a shared folder) that holds every
// song: its index is read as it is, and the run says the songs are saved, not that they failed.
// The run is a child that has given up the capabilities that let root write anywhere.
TEST_F(FolderKeeps, AReadOnlyFolderHoldingEverySongSaysTheyAreSaved)
{
    const std::vector<ListedSong> songs { { "Kept 1", "sh-ro-1" }, { "Kept 2", "sh-ro-2" } };
    ASSERT_EQ(Download(songs), (std::vector<std::string> { "下载完成", "下载完成" }));
    const std::map<std::string, std::string> before = Files();
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);

    const pid_t child = ::fork();
    if (child == 0) {
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
        if (::syscall(SYS_capget, &header, data) != 0)
            ::_exit(2);
        for (int capability : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER })
            data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
        if (::syscall(SYS_capset, &header, data) != 0)
            ::_exit(2);
        const bool saved = Download(songs) == std::vector<std::string> { "已下载", "已下载" };
        ::_exit(saved ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    fs::permissions(folder_, fs::perms::owner_all);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Files(), before);
}

} // namespace
