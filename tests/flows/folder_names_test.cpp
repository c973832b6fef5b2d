// SPDX-License-Identifier: MIT
// The names a download run leaves in its folder: songs whose titles a FAT memory stick refuses
// are saved under names it takes and found again by the next run, and what an earlier run left
// when it was killed is swept at the start, nothing else.
#include "flows/control_ops.h"
#include "flows/song_download_run.h"

#include "library/part_file.h"
#include "tests/support/memory_controls.h"
#include "tests/support/song_folder.h"
#include "tests/support/test_server.h"
#include "text/code_page.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using test_support::MemoryControls;
using test_support::TestServer;

struct ListedSong {
    std::string title; // UTF-8
    std::string shareId;
};

/// Makes this process's download folders refuse names as FAT does, for one scope.
class FatNameRules {
public:
    FatNameRules() { library::RefuseNamesAsFat(true); }
    ~FatNameRules() { library::RefuseNamesAsFat(false); }
    FatNameRules(const FatNameRules&) = delete;
    FatNameRules& operator=(const FatNameRules&) = delete;
};

class FolderNames : public testing::Test {
protected:
    void SetUp() override
    {
        name_ = testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = fs::temp_directory_path() / ("names-" + std::to_string(::getpid()) + "-" + name_);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string AudioTarget(const std::string& shareId) const { return "/names/" + name_ + "/" + shareId + ".m4a"; }
    static std::string AudioOf(const std::string& shareId) { return "audio bytes of " + shareId; }

    /// Runs a download of the songs into the folder and gives the rows' statuses.
    std::vector<std::string> Download(const std::vector<ListedSong>& songs)
    {
        auto& server = TestServer::Instance();
        MemoryControls controls(text::Utf8StringToText("uid-names"), folder_);
        for (const ListedSong& song : songs) {
            server.Script(AudioTarget(song.shareId), { .body = AudioOf(song.shareId) });
            const int row = controls.AppendSongRow();
            controls.SetSongCell(row, flows::TitleColumn, text::Utf8StringToText(song.title));
            controls.SetSongCell(row, flows::AddressColumn, server.HttpsUrl(AudioTarget(song.shareId)));
            controls.SetSongKey(row, { song.shareId, "uid-names" });
        }
        std::atomic<bool> cancel { false };
        flows::DownloadSongs(controls, folder_, cancel);
        std::vector<std::string> statuses;
        for (const flows::SongRow& row : controls.Rows())
            statuses.push_back(text::TextToUtf8(row[flows::StatusColumn]));
        return statuses;
    }

    /// Every entry of the folder but the index's files, name to bytes ("<dir>" for a folder).
    std::map<std::string, std::string> Entries() const
    {
        std::map<std::string, std::string> entries;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            const std::string name = entry.path().filename().string();
            if (test_support::IsIndexFile(name))
                continue;
            if (entry.is_directory()) {
                entries[name] = "<dir>";
                continue;
            }
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            entries[name] = bytes.str();
        }
        return entries;
    }

    std::size_t RequestsFor(const std::string& shareId) const
    {
        return TestServer::Instance().RequestsFor(AudioTarget(shareId)).size();
    }

    std::string name_;
    fs::path folder_;
};

// A FAT stick refuses '"', '?' and ':' in names. Each song is saved under its title with those
// characters blank, recorded under that name, and the next run finds it ("已下载") without a
// request: one file per song. A title FAT takes keeps its name; a song whose blanked name is
// taken by a file already there is numbered, and the file stays.
TEST_F(FolderNames, TitlesAFatFolderRefusesAreSavedUnderNamesItTakes)
{
    const FatNameRules fat;
    {
        std::ofstream(folder_ / "What .m4a") << "the user's own";
    }
    const std::vector<ListedSong> songs
        = { { "Say \"Hi\"", "sh-hi" }, { "What?", "sh-what" }, { "A:B", "sh-ab" }, { "Plain", "sh-plain" } };
    const std::map<std::string, std::string> saved = { { "Say  Hi .m4a", AudioOf("sh-hi") },
        { "What  (2).m4a", AudioOf("sh-what") }, { "What .m4a", "the user's own" }, { "A B.m4a", AudioOf("sh-ab") },
        { "Plain.m4a", AudioOf("sh-plain") } };

    EXPECT_EQ(Download(songs), std::vector<std::string>(4, "下载完成"));
    EXPECT_EQ(Entries(), saved);

    EXPECT_EQ(Download(songs), std::vector<std::string>(4, "已下载"));
    EXPECT_EQ(Entries(), saved);
    for (const ListedSong& song : songs)
        EXPECT_EQ(RequestsFor(song.shareId), 1u) << song.title;
}

// Every run starts by sweeping what a killed run left: this program's part files that have not
// changed for over an hour, on a file system with unnamed part files too (a kill between
// naming one and its rename leaves it). A younger part file may be another run's, still
// going; a user's hidden file and a folder of a part file's shape are not this program's.
TEST_F(FolderNames, ARunSweepsOnlyItsOwnStalePartFiles)
{
    const auto put = [this](const std::string& name) { std::ofstream(folder_ / name) << "left"; };
    put(".Old song.m4a.Ab12Cd.part");
    put(".Young song.m4a.Ef34Gh.part");
    put(".the user's notes");
    put(".notes.Ab12Cd.part.txt");
    fs::create_directory(folder_ / ".A folder.m4a.Ij56Kl.part");
    const auto now = fs::file_time_type::clock::now();
    for (const char* name : { ".Old song.m4a.Ab12Cd.part", ".the user's notes", ".notes.Ab12Cd.part.txt",
             ".A folder.m4a.Ij56Kl.part" })
        fs::last_write_time(folder_ / name, now - std::chrono::minutes(90));
    fs::last_write_time(folder_ / ".Young song.m4a.Ef34Gh.part", now - std::chrono::minutes(50));

    EXPECT_EQ(Download({ { "New", "sh-new" } }), std::vector<std::string> { "下载完成" });
    EXPECT_EQ(Entries(),
        (std::map<std::string, std::string> { { ".Young song.m4a.Ef34Gh.part", "left" },
            { ".the user's notes", "left" }, { ".notes.Ab12Cd.part.txt", "left" },
            { ".A folder.m4a.Ij56Kl.part", "<dir>" }, { "New.m4a", AudioOf("sh-new") } }));
}

} // namespace
