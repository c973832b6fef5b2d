// SPDX-License-Identifier: MIT
// The signals that end a program from outside close the window instead, so the clean shutdown
// runs: in this process for each signal, and in a child process killed in the middle of a
// real download.
#include "gui/close_signals.h"
#include "flows/song_download_run.h"

#include "test_support.h"
#include "tests/support/test_server.h"
#include "text/code_page.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using guitest::PumpUntil;
using guitest::RecordingProgram;

// What the parent test hands the child driver.
constexpr char FolderVariable[] = "SONGSAVER_TEST_SIGNAL_FOLDER";
constexpr char AddressVariable[] = "SONGSAVER_TEST_SIGNAL_ADDRESS";

TEST(CloseSignals, EachSignalClosesTheWindowThroughTheCleanShutdown)
{
    for (const int signalNumber : gui::CloseOnSignals::Signals) {
        struct sigaction before { };
        ::sigaction(signalNumber, nullptr, &before);
        guitest::CancelWaiter download;
        flows::HandlerRoutines routines;
        routines.downloadSongs = download.Routine();
        RecordingProgram recorder(routines);
        gui::Program& program = *recorder.program;
        program.State().songTotal = 1;
        program.Show();
        {
            gui::CloseOnSignals closeOnSignals(program.Window());
            program.Window().DownloadButton()->click();
            download.started.wait(false);

            ASSERT_EQ(::raise(signalNumber), 0);
            PumpUntil([&] { return recorder.releaseCount > 0; });

            EXPECT_TRUE(download.sawCancel) << strsignal(signalNumber);
            EXPECT_EQ(program.Threads().RunningCount(), 0u) << strsignal(signalNumber);
            EXPECT_FALSE(program.Window().isVisible()) << strsignal(signalNumber);
        }
        struct sigaction after { };
        ::sigaction(signalNumber, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler) << "the earlier handler is back";
        EXPECT_EQ(recorder.releaseCount, 1);
    }
}

// A kill while a message waits for its OK: the box goes, the window closes and the shutdown
// runs, instead of the process waiting for a click nobody will make. What showed the message
// (a lookup's end) touches nothing afterwards: the state is released by then.
TEST(CloseSignals, ASignalWhileAMessageIsUpClosesTheBoxAndTheProgram)
{
    flows::HandlerRoutines routines;
    std::atomic<bool> touchedAfterShutdown { false };
    gui::Program* shown = nullptr;
    routines.lookUpUser = [&](const text::Text&, const std::atomic<bool>&) {
        return std::function<void()>([&] {
            shown->Controls().ShowMessage("uid");
            if (!shown->Controls().ShuttingDown())
                touchedAfterShutdown = true;
        });
    };
    int releases = 0;
    gui::ProgramHooks hooks;
    hooks.routines = routines;
    hooks.release = [&](flows::AppState& state) {
        ++releases;
        flows::ReleaseAppState(state);
    };
    gui::Program program(std::move(hooks));
    shown = &program;
    program.Show();
    gui::CloseOnSignals closeOnSignals(program.Window());
    // Once the box is up, a kill arrives.
    QTimer boxWatch;
    QObject::connect(&boxWatch, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget() != nullptr) {
            boxWatch.stop();
            ::raise(SIGTERM);
        }
    });
    boxWatch.start(guitest::PumpSliceMs);
    program.Window().UidBox()->setText("demo");
    program.Window().QueryButton()->click();
    PumpUntil([&] { return releases > 0 && !program.Actions().LookupRunning(); });

    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(program.Window().isVisible());
    EXPECT_FALSE(touchedAfterShutdown.load());
    EXPECT_EQ(releases, 1);
}

// Run only as the child of the test below: the real download of one song into the folder it is
// given, with the program's signal handling, until a signal closes the window.
TEST(CloseSignalsChild, DownloadsUntilASignalClosesTheWindow)
{
    const char* folder = std::getenv(FolderVariable);
    const char* address = std::getenv(AddressVariable);
    if (folder == nullptr || address == nullptr)
        GTEST_SKIP() << "the child of CloseSignals.TerminatedMidDownloadLeavesNoFileWithAName";
    gui::Program* program = nullptr;
    flows::HandlerRoutines routines;
    routines.downloadSongs = [&program, folder](const std::atomic<bool>& cancel) {
        flows::DownloadSongs(program->Controls(), folder, cancel);
    };
    RecordingProgram recorder(routines);
    program = recorder.program.get();
    program->State().songTotal = 1;
    program->Window().FolderBox()->setText(QString::fromUtf8(folder));
    const int row = program->Controls().AppendSongRow();
    program->Controls().SetSongCell(row, flows::TitleColumn, "song");
    program->Controls().SetSongCell(row, flows::AddressColumn, address);
    program->Show();
    gui::CloseOnSignals closeOnSignals(program->Window());
    program->Window().DownloadButton()->click();
    QApplication::exec();
    EXPECT_EQ(recorder.releaseCount, 1);
}

TEST(CloseSignals, TerminatedMidDownloadLeavesNoFileWithAName)
{
    auto& server = test_support::TestServer::Instance();
    const std::string target = "/signals/stalled.m4a";
    server.Script(target, { .body = std::string(100000, 'x'), .stallAfter = 1000 });
    const fs::path folder = fs::temp_directory_path() / ("closesignals-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "song.m4a") << "the user's file";

    const pid_t child = guitest::SpawnThisTestProgram("CloseSignalsChild.*",
        { std::string(FolderVariable) + "=" + folder.string(),
            std::string(AddressVariable) + "=" + server.HttpUrl(target) });
    ASSERT_GT(child, 0);

    // The part file is made before the request goes out, so once the server has the request
    // the child is in the middle of the song.
    while (server.RequestsFor(target).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(guitest::PumpSliceMs));
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::ifstream in(folder / "song.m4a", std::ios::binary);
    std::ostringstream kept;
    kept << in.rdbuf();
    fs::remove_all(folder);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended by the signal, not by a close";
    EXPECT_EQ(names, std::vector<std::string> { "song.m4a" });
    EXPECT_EQ(kept.str(), "the user's file");
}

} // namespace
