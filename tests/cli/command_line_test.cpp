// SPDX-License-Identifier: MIT
#include "cli/command_line.h"
#include "cli/stop_signals.h"

#include "library/folder_index.h"
#include "tests/gui/test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/sample_service.h"
#include "tests/support/song_folder.h"

#include <QLineEdit>

#include "tests/support/scripted_user.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

/// The sample service, started once for this test program on a free port.
test_support::SampleService& Service()
{
    static test_support::SampleService service(SAMPLE_SERVICE);
    return service;
}

/// Song files in a folder: every name but the index's.
std::vector<std::string> SongFiles(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!test_support::IsIndexFile(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class CommandLineRun : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = fs::temp_directory_path() / ("cli-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(folder_);
        out_ = std::tmpfile();
        err_ = std::tmpfile();
    }
    void TearDown() override
    {
        std::fclose(out_);
        std::fclose(err_);
        fs::remove_all(folder_);
    }

    int Run(const std::string& uid, std::optional<fs::path> folder, const std::string& host = Service().Host())
    {
        cli::RunOptions options;
        options.targets = { uid };
        options.folder = std::move(folder);
        cli::RunSetting setting;
        setting.host = host;
        setting.defaultFolder = folder_ / "default";
        setting.output = cli::ConsoleControls::Output::Lines;
        setting.out = out_;
        setting.err = err_;
        setting.retries = retries_;
        std::atomic<bool> cancel { false };
        return cli::RunCommandLine(options, setting, cancel);
    }
    static std::string Read(std::FILE* file)
    {
        std::fflush(file);
        std::rewind(file);
        std::string text;
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
            text.push_back(static_cast<char>(c));
        return text;
    }

    fs::path folder_;
    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;
    const service::RetryPolicy* retries_ = nullptr;
};

struct RunCase {
    const char* uid;
    int status;
    std::size_t files;
    std::string message;
};

TEST_F(CommandLineRun, ExitStatusTellsHowTheRunEnded)
{
    const RunCase cases[] = {
        // Every song saved.
        { "demo10", cli::AllSaved, 10, "" },
        // One song of demo25 has no address on its play page: it fails, named with its reason
        // also when quiet, the rest are saved.
        { "demo25", cli::SomeFailed, 24,
            "songsaver: 消失的旋律：解析失败：播放页没有音频地址（https://" + Service().Host()
                + "/play?s=d25s17）\nsongsaver: 1 首歌曲未能保存，原因见上\n" },
        // A page listing 1000 songs gives 100 rows: 900 songs are not saved, which is a failure.
        { "demo1000", cli::SomeFailed, 100,
            "songsaver: 900 首歌曲未能列出：第2页，解析完成（超出每页100首上限，900首未收录）\n" },
        // A user without songs has nothing left to save.
        { "demo0", cli::AllSaved, 0, "songsaver: 该用户没有歌曲\n" },
        // An unknown user is a bad request, with the window's two messages.
        { "nosuchuser", cli::BadRequest, 0, "songsaver: uid输入错误，请重新输入！\nsongsaver: 该用户没有歌曲\n" },
    };
    for (const RunCase& c : cases) {
        const fs::path folder = folder_ / c.uid;
        std::rewind(err_);
        ASSERT_EQ(::ftruncate(::fileno(err_), 0), 0);
        EXPECT_EQ(Run(c.uid, folder), c.status) << c.uid;
        EXPECT_EQ(SongFiles(folder).size(), c.files) << c.uid;
        EXPECT_EQ(Read(err_), c.message) << c.uid;
    }
}

TEST_F(CommandLineRun, AServiceThatDoesNotAnswerIsAFailureNotAWrongUid)
{
    service::RetryPolicy quick;
    quick.pauses.assign(3, std::chrono::milliseconds(0));
    retries_ = &quick;
    // Nothing listens on port 1 of loopback.
    EXPECT_EQ(Run("demo10", folder_, "127.0.0.1:1"), cli::SomeFailed);
    EXPECT_EQ(Read(err_), "songsaver: 无法连接服务：连接被拒绝（127.0.0.1:1）\n");
    // The folder was made before the lookup; nothing came into it.
    EXPECT_EQ(SongFiles(folder_), std::vector<std::string> {});
}

// A service that answers every try of the lookup with 503 is busy, not a wrong UID: a script
// reading status 2 would give up on a good UID.
TEST_F(CommandLineRun, ALookupThatStaysBusyIsAFailureNotAWrongUid)
{
    auto& server = test_support::TestServer::Instance();
    server.Script(scripted::HomepageTarget("busyuser", 1), { .status = 503, .reason = "Service Unavailable" });
    service::RetryPolicy quick;
    quick.pauses.assign(3, std::chrono::milliseconds(0));
    retries_ = &quick;
    const std::string host = "127.0.0.1:" + std::to_string(server.HttpsPort());
    EXPECT_EQ(Run("busyuser", folder_, host), cli::SomeFailed);
    EXPECT_EQ(Read(err_), "songsaver: 服务繁忙：HTTP 503（" + host + "）\n");
    EXPECT_EQ(server.RequestsFor(scripted::HomepageTarget("busyuser", 1)).size(), 4u);
}

TEST_F(CommandLineRun, ASecondRunFindsEverySongSavedAndFetchesNothing)
{
    ASSERT_EQ(Run("demo10", folder_), cli::AllSaved);
    const auto first = SongFiles(folder_);
    ASSERT_EQ(first.size(), 10u);
    std::rewind(out_);
    ASSERT_EQ(::ftruncate(::fileno(out_), 0), 0);

    EXPECT_EQ(Run("demo10", folder_), cli::AllSaved);
    EXPECT_EQ(SongFiles(folder_), first);
    EXPECT_NE(Read(out_).find("下载结束：成功 0，失败 0，已下载 10"), std::string::npos) << Read(out_);
}

// What each of two runs into one folder asks the service, counted at the recording server: the
// first asks for page 1 once (the lookup's serves the collection), and the second, finding
// every song saved whole, asks for the lookup and the pages alone.
TEST_F(CommandLineRun, ASecondRunAsksForThePagesAlone)
{
    auto& server = test_support::TestServer::Instance();
    const std::string uid = "cli-rerun";
    const std::string avatar = "/cli-rerun/avatar.jpg";
    constexpr int Songs = 15;
    std::vector<scripted::Song> pages[2];
    for (int n = 1; n <= Songs; ++n) {
        const std::string shareId = uid + "-" + std::to_string(n);
        const std::string audio = "/cli-rerun/audio/" + shareId;
        server.Script(audio, { .body = "audio " + scripted::SongBytes(shareId, 2000) });
        server.Script("/play?s=" + shareId, { .body = scripted::PlayPage(server.HttpsUrl(audio)) });
        pages[n <= 10 ? 0 : 1].push_back({ "Rerun " + std::to_string(n), shareId });
    }
    for (int page = 1; page <= 2; ++page)
        server.Script(scripted::HomepageTarget(uid, page),
            { .body = scripted::Wrapped(scripted::HomepageJson(server.HttpsUrl(avatar), Songs, pages[page - 1])) });
    const std::string host = "127.0.0.1:" + std::to_string(server.HttpsPort());
    // The targets asked for since before; play pages and songs by their kind alone.
    const auto askedSince = [&server](std::size_t before) {
        std::multiset<std::string> asked;
        const auto requests = server.Requests();
        for (std::size_t i = before; i < requests.size(); ++i) {
            const std::string target = requests[i].Target();
            if (target.starts_with("/play"))
                asked.insert("/play");
            else if (target.starts_with("/cli-rerun/audio/"))
                asked.insert("audio");
            else
                asked.insert(target);
        }
        return asked;
    };
    std::multiset<std::string> pageRequests { scripted::HomepageTarget(uid, 1), scripted::HomepageTarget(uid, 2),
        avatar };

    std::size_t before = server.Requests().size();
    ASSERT_EQ(Run(uid, folder_, host), cli::AllSaved);
    std::multiset<std::string> first = pageRequests;
    for (int n = 1; n <= Songs; ++n) {
        first.insert("/play");
        first.insert("audio");
    }
    EXPECT_EQ(askedSince(before), first);
    ASSERT_EQ(SongFiles(folder_).size(), static_cast<std::size_t>(Songs));

    before = server.Requests().size();
    EXPECT_EQ(Run(uid, folder_, host), cli::AllSaved);
    EXPECT_EQ(askedSince(before), pageRequests);
    EXPECT_EQ(SongFiles(folder_).size(), static_cast<std::size_t>(Songs));
}

TEST_F(CommandLineRun, WithoutAFolderTheSongsGoToTheDefaultFolder)
{
    EXPECT_EQ(Run("demo10", std::nullopt), cli::AllSaved);
    EXPECT_EQ(SongFiles(folder_ / "default").size(), 10u);
    EXPECT_NE(Read(out_).find("保存在：" + (folder_ / "default").string()), std::string::npos);
}

TEST_F(CommandLineRun, TheWindowAndTheCommandLineShareTheFoldersIndex)
{
    // The window saves demo10's songs first, through its buttons.
    gui::ProgramHooks hooks;
    hooks.showMessage = [](const QString&) { };
    hooks.serviceHost = Service().Host();
    hooks.defaultFolder = folder_;
    {
        gui::Program program(std::move(hooks));
        program.Window().UidBox()->setText(QStringLiteral("demo10"));
        guitest::LookUpAndWait(program);
        guitest::CollectAndWait(program);
        guitest::DownloadAndWait(program);
    }
    const auto saved = SongFiles(folder_);
    ASSERT_EQ(saved.size(), 10u);

    // The command line then finds every one of them by the index, and names nothing twice.
    EXPECT_EQ(Run("demo10", folder_), cli::AllSaved);
    EXPECT_EQ(SongFiles(folder_), saved);
    EXPECT_NE(Read(out_).find("已下载 10"), std::string::npos) << Read(out_);
}

// The child of the test below: a real command-line run with the program's signal handling,
// against the service and into the folder the parent names.
constexpr char HostVariable[] = "SONGSAVER_CLI_TEST_HOST";
constexpr char FolderVariable[] = "SONGSAVER_CLI_TEST_FOLDER";

TEST(CommandLineChild, RunsUntilASignalStopsIt)
{
    const char* host = std::getenv(HostVariable);
    const char* folder = std::getenv(FolderVariable);
    if (host == nullptr || folder == nullptr)
        GTEST_SKIP() << "the child of CommandLineSignals.CtrlCStopsCleanly";
    cli::Invocation invocation;
    invocation.mode = cli::Invocation::Mode::Run;
    const char* uid = std::getenv("SONGSAVER_CLI_TEST_UID");
    invocation.run.targets = { uid != nullptr ? uid : "demobig" };
    invocation.run.folder = fs::path(folder);
    // A child whose output is a pipe prints each status as a line; the others only errors.
    invocation.run.quiet = uid == nullptr;
    std::_Exit(cli::RunInvocation(invocation, host, fs::path(folder) / "unused"));
}

TEST(CommandLineSignals, CtrlCStopsCleanlyWithStatus130)
{
    // A slow service (a 4 MiB song takes about four seconds), so that Ctrl+C comes in the
    // middle of the songs.
    test_support::SampleService slow(SAMPLE_SERVICE, "--rate 1048576");
    const fs::path folder = fs::temp_directory_path() / ("cli-signals-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    const pid_t child = test_support::SpawnThisTestProgram("CommandLineChild.*",
        { std::string(HostVariable) + "=" + slow.Host(), std::string(FolderVariable) + "=" + folder.string() });
    ASSERT_GT(child, 0);

    // A part file is an unnamed file in the folder: once the child holds one open, a song is on
    // its way.
    const auto partFileOpen = [&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", error)) {
            const std::string target = fs::read_symlink(entry.path(), error).string();
            if (target.starts_with(folder.string() + "/") && target.ends_with("(deleted)"))
                return true;
        }
        return false;
    };
    int status = 0;
    bool ended = false;
    // Some songs saved and the next ones on their way: the index then has rows to be right about.
    const auto songSaved = [&] {
        for (const std::string& name : SongFiles(folder)) {
            if (name.ends_with(".m4a"))
                return true;
        }
        return false;
    };
    while (!(songSaved() && partFileOpen()) && !ended) {
        ended = ::waitpid(child, &status, WNOHANG) == child;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(ended) << "the child ended before it was stopped: " << status;
    ::kill(child, SIGINT);
    ::waitpid(child, &status, 0);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == cli::Interrupted) << status;
    // No part file is left, and the index names only whole files that are there.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    {
        const library::FolderIndex index = library::FolderIndex::Open(folderFd, folder);
        std::vector<std::string> recorded;
        for (const library::SavedSong& song : index.Songs()) {
            recorded.push_back(song.fileName);
            EXPECT_EQ(fs::file_size(folder / song.fileName), song.size) << song.fileName;
        }
        std::sort(recorded.begin(), recorded.end());
        EXPECT_FALSE(recorded.empty());
        EXPECT_EQ(SongFiles(folder), recorded);
    }
    ::close(folderFd);
    fs::remove_all(folder);
}

// `songsaver --uid demo500 | head -3`: the reader goes away while songs are being saved. The
// run notices the failed write and stops as cleanly as after Ctrl+C (no part file, the index
// right), with the status a pipeline expects, instead of being killed in the middle of a song.
TEST(CommandLineSignals, AClosedOutputStopsTheRunCleanly)
{
    test_support::SampleService slow(SAMPLE_SERVICE, "--rate 1048576");
    const fs::path folder = fs::temp_directory_path() / ("cli-pipe-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t child = test_support::SpawnThisTestProgram("CommandLineChild.*",
        { std::string(HostVariable) + "=" + slow.Host(), std::string(FolderVariable) + "=" + folder.string(),
            "SONGSAVER_CLI_TEST_UID=demo500" },
        pipeFds[1]);
    ::close(pipeFds[1]);
    ASSERT_GT(child, 0);

    // Read as `head` would, until the download has begun, then go away.
    std::FILE* reader = ::fdopen(pipeFds[0], "r");
    ASSERT_NE(reader, nullptr);
    char line[4096];
    bool downloading = false;
    while (!downloading && std::fgets(line, sizeof line, reader) != nullptr)
        downloading = std::string(line).starts_with("下载中");
    std::fclose(reader);
    ASSERT_TRUE(downloading);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == cli::OutputClosed) << status;
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    {
        const library::FolderIndex index = library::FolderIndex::Open(folderFd, folder);
        std::vector<std::string> recorded;
        for (const library::SavedSong& song : index.Songs()) {
            recorded.push_back(song.fileName);
            EXPECT_EQ(fs::file_size(folder / song.fileName), song.size) << song.fileName;
        }
        std::sort(recorded.begin(), recorded.end());
        EXPECT_EQ(SongFiles(folder), recorded);
        EXPECT_LT(recorded.size(), 500u);
    }
    ::close(folderFd);
    fs::remove_all(folder);
}

} // namespace
