// SPDX-License-Identifier: MIT
// The whole run at a glance: the progress bar's figures and the title's percentage while a
// run goes on, and a word to a user who looked away when a long run ends.
#include "gui/main_window.h"
#include "gui/program.h"

#include "test_support.h"
#include "text/code_page.h"

#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using flows::RunProgress;

// One row of the figures table: a run's progress, the speed measured so far, the label expected
// for them (in UTF-8) and the percentage expected.
struct LabelCase {
    const char* name;
    RunProgress progress;
    double bytesPerSecond;
    const char* label; // UTF-8
    int percent;
};

// Lets gtest name a failing case by its name rather than by a dump of the struct's bytes.
void PrintTo(const LabelCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunLabelTest : public testing::TestWithParam<LabelCase> { };

TEST_P(RunLabelTest, SaysSongsBytesSpeedAndTimeLeft)
{
    const LabelCase& c = GetParam();
    EXPECT_EQ(gui::RunProgressLabel(c.progress, c.bytesPerSecond), QString::fromUtf8(c.label));
    // Where bytes are known the percentage follows the bytes, not the songs: 3/10 songs with 5/20
    // MB gives 25, not 30, and 1/500 songs with 1/4001 MB gives 0.
    EXPECT_EQ(gui::RunPercent(c.progress), c.percent);
}

// The label's MB figures are in units of 1024 × 1024 bytes: 5 * MiB shows as 5.0. Time left is
// bytes left over speed: 15 MiB at 1.5 MiB/s is 10 s, shown as 0:10, and 4000 MiB at 1 MiB/s is
// 4000 s, shown as 1:06:40.
constexpr std::int64_t MiB = 1024 * 1024;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Figures, RunLabelTest, testing::Values(
    LabelCase{"start, nothing known", {.done = 0, .total = 500}, 0, "0/500 首", 0},
    LabelCase{"songs only, no size announced", {.done = 125, .total = 500}, 0, "125/500 首", 25},
    LabelCase{"bytes known, speed not yet", {.done = 3, .total = 10, .bytesDone = 5 * MiB, .bytesTotal = 20 * MiB}, 0,
        "3/10 首 · 5.0/20.0 MB", 25},
    LabelCase{"speed and time left", {.done = 3, .total = 10, .bytesDone = 5 * MiB, .bytesTotal = 20 * MiB}, 1.5 * MiB,
        "3/10 首 · 5.0/20.0 MB · 1.5 MB/s · 剩余 0:10", 25},
    LabelCase{"over an hour left", {.done = 1, .total = 500, .bytesDone = 1 * MiB, .bytesTotal = 4001 * MiB}, 1.0 * MiB,
        "1/500 首 · 1.0/4001.0 MB · 1.0 MB/s · 剩余 1:06:40", 0},
    LabelCase{"ended: no speed", {.done = 10, .total = 10, .bytesDone = 20 * MiB, .bytesTotal = 20 * MiB, .ended = true},
        2.0 * MiB, "10/10 首 · 20.0/20.0 MB", 100}),
    [](const testing::TestParamInfo<LabelCase>& info) { return "Case" + std::to_string(info.index); });
// clang-format on

TEST(RunAtAGlance, TheBarAndTheTitleFollowTheRunAndGoWithIt)
{
    gui::MainWindow window;
    EXPECT_TRUE(window.RunProgressBar()->isHidden());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("SongSaver"));

    // 3 of 12 MB puts the bar at 25 and prefixes the title with that percentage.
    window.ShowRunProgress({ .done = 2, .total = 8, .bytesDone = 3 * MiB, .bytesTotal = 12 * MiB });
    EXPECT_FALSE(window.RunProgressBar()->isHidden());
    EXPECT_EQ(window.RunProgressBar()->value(), 25);
    EXPECT_EQ(window.RunProgressBar()->format(), QString::fromUtf8("2/8 首 · 3.0/12.0 MB"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("25% - SongSaver"));
    // The bar sits in the status bar, beside its text.
    EXPECT_EQ(window.RunProgressBar()->parentWidget(), static_cast<QWidget*>(window.StatusBar()));

    // Ending the run hides the bar and gives the title back its bare name.
    window.EndRunProgress();
    EXPECT_TRUE(window.RunProgressBar()->isHidden());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("SongSaver"));
}

// A program whose download routine only sets the status bar, as a run's end does.
struct NotifyingProgram {
    // longRun is the duration a run must reach before its end is told; the routine below ends
    // almost at once.
    explicit NotifyingProgram(std::chrono::steady_clock::duration longRun)
    {
        gui::ProgramHooks hooks;
        hooks.showMessage = [](const QString&) {};
        // Records each notification so the test can count them and read their text.
        hooks.notify = [this](const QString& text) { told.append(text); };
        hooks.longRun = longRun;
        flows::HandlerRoutines routines;
        // Only sets the status text, as a finished run does; that text is what the notify hook is
        // expected to receive.
        routines.downloadSongs = [this](const std::atomic<bool>&) {
            program->Controls().SetStatusText(text::Utf8StringToText("下载结束：成功 3，失败 0，已下载 0"));
        };
        hooks.routines = std::move(routines);
        program = std::make_unique<gui::Program>(std::move(hooks));
        program->State().songTotal = 3;
    }

    QStringList told;
    std::unique_ptr<gui::Program> program;
};

TEST(RunAtAGlance, ALongRunsEndIsToldOnlyWhenTheWindowIsNotActive)
{
    struct Case {
        const char* name;
        std::chrono::steady_clock::duration longRun;
        bool active;
        bool told;
    };
    using std::chrono::hours;
    // A zero longRun makes any run long enough, and an hour makes this run short; only a long run
    // with an inactive window is told.
    const Case cases[] = {
        { "long run, window behind others", {}, false, true },
        { "long run, window active", {}, true, false },
        { "short run, window behind others", hours(1), false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotifyingProgram notifying(c.longRun);
        gui::MainWindow& window = notifying.program->Window();
        // A window that is never shown is never active, so only the active case shows it and waits
        // for activation.
        if (c.active) {
            notifying.program->Show();
            window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        }
        // Runs the download routine and waits until the run has ended and its end has been
        // handled.
        guitest::DownloadAndWait(*notifying.program);
        EXPECT_EQ(notifying.told.size(), c.told ? 1 : 0);
        if (c.told) {
            EXPECT_EQ(notifying.told.front(), QString::fromUtf8("下载结束：成功 3，失败 0，已下载 0"));
        }
        // The bar is gone with the run, and the title is the program's name again.
        EXPECT_TRUE(window.RunProgressBar()->isHidden());
        EXPECT_EQ(window.windowTitle(), QStringLiteral("SongSaver"));
    }
}

} // namespace
