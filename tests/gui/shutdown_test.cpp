// SPDX-License-Identifier: MIT
#include "test_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using guitest::PumpUntil;
using guitest::RecordingProgram;

// Bounds the seam-calling worker: far more rounds than any test waits for.
constexpr int MaxSeamRounds = 1'000'000;

TEST(Shutdown, ClosingTheWindowEndsTheProgramAndReleasesStateOnce)
{
    RecordingProgram recorder;
    gui::Program& program = *recorder.program;
    program.State().homepageText = "{\"data\":{}}";
    program.Show();
    QTimer::singleShot(0, &program.Window(), &QWidget::close);

    EXPECT_EQ(QApplication::exec(), 0);

    EXPECT_EQ(recorder.releaseCount, 1);
    EXPECT_TRUE(program.State().homepageText.empty());
    program.Shutdown();
    recorder.program.reset();
    EXPECT_EQ(recorder.releaseCount, 1);
}

TEST(Shutdown, ProgramNeverClosedStillReleasesOnceAtTheEnd)
{
    RecordingProgram recorder;
    recorder.program.reset();
    EXPECT_EQ(recorder.releaseCount, 1);
}

TEST(Shutdown, ClosingStopsAWorkerThatWaitsForCancel)
{
    guitest::CancelWaiter collection;
    flows::HandlerRoutines routines;
    routines.collectSongs = collection.Routine();
    RecordingProgram recorder(routines);
    gui::Program& program = *recorder.program;
    program.Window().UidBox()->setText(QStringLiteral("6a0f3c29e1"));
    program.State().songTotal = 25;
    program.Show();
    program.Window().CollectButton()->click();
    collection.started.wait(false);

    program.Window().close();

    EXPECT_TRUE(collection.sawCancel);
    EXPECT_EQ(program.Threads().RunningCount(), 0u);
    EXPECT_EQ(recorder.releaseCount, 1);
    // The worker's last act, giving the buttons back, found the window closing and returned.
    EXPECT_TRUE(recorder.messages.isEmpty());
}

TEST(Shutdown, ClosingWhileAWorkerIsInTheMiddleOfControlCalls)
{
    std::atomic<int> rounds { 0 };
    std::atomic<int> rowAfterCancel { 0 };
    flows::ControlOps* controls = nullptr;
    flows::HandlerRoutines routines;
    routines.downloadSongs = [&](const std::atomic<bool>& cancel) {
        // Each round waits on the user-interface thread twice; the window closes during one.
        for (int i = 0; i < MaxSeamRounds && !cancel.load(); ++i) {
            const int row = controls->AppendSongRow();
            controls->SetSongCell(row, 3, "\xb5\xc8\xb4\xfd\xcf\xc2\xd4\xd8"); // 等待下载 in GBK
            ++rounds;
        }
        // Too late for the window: these must return at once, showing and adding nothing.
        controls->ShowMessage("late");
        rowAfterCancel = controls->AppendSongRow();
    };
    RecordingProgram recorder(routines);
    gui::Program& program = *recorder.program;
    controls = &program.Controls();
    program.State().songTotal = 1;
    program.Show();
    program.Window().DownloadButton()->click();
    PumpUntil([&] { return rounds.load() >= 3; });

    program.Window().close();

    EXPECT_EQ(program.Threads().RunningCount(), 0u);
    EXPECT_EQ(recorder.releaseCount, 1);
    EXPECT_EQ(rowAfterCancel, -1);
    EXPECT_TRUE(recorder.messages.isEmpty());
    // Every row but the last got its cell; the last one's cell may have come after the close.
    const QTableWidget* list = program.Window().SongList();
    ASSERT_GE(list->rowCount(), 3);
    for (int row = 0; row + 1 < list->rowCount(); ++row)
        EXPECT_EQ(list->item(row, 3)->text(), QString::fromUtf8("等待下载")) << row;
}

TEST(Shutdown, ClosingRightAsAWorkerCallsIntoTheWindow)
{
    // The close lands before, during or after the posting of the worker's call: every
    // order must end without either side waiting for the other.
    std::atomic<bool> aboutToCall { false };
    flows::ControlOps* controls = nullptr;
    flows::HandlerRoutines routines;
    routines.collectSongs = [&](const std::atomic<bool>&) {
        aboutToCall = true;
        aboutToCall.notify_all();
        controls->SetStatusText("x");
    };
    RecordingProgram recorder(routines);
    gui::Program& program = *recorder.program;
    controls = &program.Controls();
    program.Window().UidBox()->setText(QStringLiteral("6a0f3c29e1"));
    program.State().songTotal = 25;
    program.Window().CollectButton()->click();
    aboutToCall.wait(false);

    program.Window().close();

    EXPECT_EQ(program.Threads().RunningCount(), 0u);
    EXPECT_EQ(recorder.releaseCount, 1);
}

} // namespace
