// SPDX-License-Identifier: MIT
#include "flows/handlers.h"

#include "test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using guitest::PumpUntil;
using guitest::RecordingProgram;

enum class Button { Query, Collect, Download };

// Maps a Button value to the window's own push button. The trailing nullptr is reached only by a
// value outside the three enumerators.
QPushButton* ButtonOf(gui::MainWindow& window, Button button)
{
    switch (button) {
    case Button::Query:
        return window.QueryButton();
    case Button::Collect:
        return window.CollectButton();
    case Button::Download:
        return window.DownloadButton();
    }
    return nullptr;
}

// Routines that only count their runs: a check that lets a click through shows up as a run.
struct CountingRoutines {
    // Atomic because the routines run on worker threads while the test thread reads the counts.
    std::atomic<int> lookUps { 0 };
    std::atomic<int> collections { 0 };
    std::atomic<int> downloads { 0 };

    // Returns the routines in the order lookup, collection, download. The lookup returns an empty
    // std::function, so there is no result to run once its worker ends. Each lambda captures this,
    // so the CountingRoutines must outlive the program that holds them.
    flows::HandlerRoutines Routines()
    {
        return { [this](const text::Text&, const std::atomic<bool>&) {
                    ++lookUps;
                    return std::function<void()>();
                },
            [this](const std::atomic<bool>&) { ++collections; }, [this](const std::atomic<bool>&) { ++downloads; } };
    }
};

// One click that a handler check must refuse. songTotal is written into the program state before
// the click, and message is the single message the click must show.
struct RefusalCase {
    const char* label;
    Button button;
    const char* uid;
    int songTotal;
    const char* message;
};

// Lets gtest print a case by its label instead of dumping the struct's bytes.
void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.label;
}

class ButtonRefusal : public testing::TestWithParam<RefusalCase> { };

// A refused click shows exactly its one message. It starts no thread and runs no routine, and it
// leaves pageCursor and pageCount at their initial 0.
TEST_P(ButtonRefusal, ShowsItsMessageAndStartsNothing)
{
    const RefusalCase& c = GetParam();
    CountingRoutines counts;
    RecordingProgram recorder(counts.Routines());
    gui::Program& program = *recorder.program;
    program.Window().UidBox()->setText(QString::fromUtf8(c.uid));
    program.State().songTotal = c.songTotal;

    ButtonOf(program.Window(), c.button)->click();

    EXPECT_EQ(recorder.messages, QStringList { QString::fromUtf8(c.message) });
    EXPECT_EQ(program.Threads().StartedCount(), 0u);
    EXPECT_EQ(counts.lookUps + counts.collections + counts.downloads, 0);
    EXPECT_EQ(program.State().pageCursor, 0);
    EXPECT_EQ(program.State().pageCount, 0);
}

// Query and Collect word the empty-UID message differently (only Collect ends in "！"). Collect
// checks the UID before the song total, so an empty UID with 7 songs still gets the UID message.
// Download never reads the UID box and checks only songTotal. The test names come from each label.
INSTANTIATE_TEST_SUITE_P(BeforeAnyQuery, ButtonRefusal,
    testing::Values(RefusalCase { "QueryWithEmptyUid", Button::Query, "", 0, "请输入UID" },
        RefusalCase { "CollectWithEmptyUid", Button::Collect, "", 0, "请输入UID！" },
        RefusalCase { "CollectWithEmptyUidEvenWithSongs", Button::Collect, "", 7, "请输入UID！" },
        RefusalCase { "CollectWithoutSongs", Button::Collect, "6a0f3c29e1", 0, "该用户没有歌曲或UID错误！" },
        RefusalCase { "DownloadWithoutSongs", Button::Download, "", 0, "该用户没有歌曲" },
        RefusalCase { "DownloadIgnoresUidBox", Button::Download, "6a0f3c29e1", 0, "该用户没有歌曲" }),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.label); });

// With default-constructed routines every check passes, yet no thread starts and no message
// appears. The query click still moves pageCursor from 0 to 1, and both other buttons stay enabled
// afterwards.
TEST(Handlers, PassedChecksWithEmptyRoutinesDoNothingMore)
{
    RecordingProgram recorder(flows::HandlerRoutines {});
    gui::Program& program = *recorder.program;
    program.Window().UidBox()->setText(QStringLiteral("6a0f3c29e1"));
    program.State().songTotal = 3;
    for (auto button : { Button::Query, Button::Collect, Button::Download })
        ButtonOf(program.Window(), button)->click();
    EXPECT_TRUE(recorder.messages.isEmpty());
    EXPECT_EQ(program.Threads().StartedCount(), 0u);
    EXPECT_EQ(program.State().pageCursor, 1);
    EXPECT_TRUE(program.Window().CollectButton()->isEnabled());
    EXPECT_TRUE(program.Window().DownloadButton()->isEnabled());
}

// A UID of only spaces is not refused by the query check. The click resets the cursor from 4 to 1,
// empties failedPages, zeroes resumePage and runs the lookup once.
TEST(Handlers, BlankUidPassesTheQueryCheckAndRestartsThePageCursor)
{
    CountingRoutines counts;
    RecordingProgram recorder(counts.Routines());
    gui::Program& program = *recorder.program;
    program.Window().UidBox()->setText(QStringLiteral("   "));
    program.State().pageCursor = 4;
    program.State().failedPages = { 2, 3 };
    program.State().resumePage = 3;
    program.State().resumeEntries = 5;
    program.Window().QueryButton()->click();
    PumpUntil([&] { return !program.Actions().LookupRunning(); });
    EXPECT_TRUE(recorder.messages.isEmpty());
    EXPECT_EQ(program.State().pageCursor, 1);
    EXPECT_TRUE(program.State().failedPages.empty());
    EXPECT_EQ(program.State().resumePage, 0);
    EXPECT_EQ(counts.lookUps, 1);
}

// A worker routine that holds until the test lets it go (or the program cancels it).
struct HeldRoutine {
    // started and release are waited on with C++20 atomic wait/notify; runs counts entries into
    // the routine.
    std::atomic<bool> started { false };
    std::atomic<bool> release { false };
    std::atomic<int> runs { 0 };

    flows::WorkerRoutine Routine()
    {
        // runs is incremented before started is set, so a test that wakes on started already sees
        // this run counted.
        return [this](const std::atomic<bool>& cancel) {
            ++runs;
            started = true;
            started.notify_all();
            // Polled: a stop or a close notifies the cancel flag, a release this flag.
            while (!release.load() && !cancel.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }
    // Lets the held routine return on its own, without the cancel flag.
    void Let()
    {
        release = true;
        release.notify_all();
    }
};

// Checks that the query button is enabled or not, and checks the caption and enabled state of the
// collect and download buttons.
void ExpectButtons(gui::MainWindow& window, bool query, const char* collect, bool collectEnabled, const char* download,
    bool downloadEnabled)
{
    EXPECT_EQ(window.QueryButton()->isEnabled(), query);
    EXPECT_EQ(window.CollectButton()->text(), QString::fromUtf8(collect));
    EXPECT_EQ(window.CollectButton()->isEnabled(), collectEnabled);
    EXPECT_EQ(window.DownloadButton()->text(), QString::fromUtf8(download));
    EXPECT_EQ(window.DownloadButton()->isEnabled(), downloadEnabled);
}

TEST(Handlers, ACollectionTurnsItsButtonIntoStopAndLocksQuery)
{
    HeldRoutine collection;
    CountingRoutines counts;
    auto routines = counts.Routines();
    routines.collectSongs = collection.Routine();
    RecordingProgram recorder(routines);
    gui::Program& program = *recorder.program;
    gui::MainWindow& window = program.Window();
    window.UidBox()->setText(QStringLiteral("6a0f3c29e1"));
    program.State().songTotal = 25;

    window.CollectButton()->click();
    // wait(false) blocks until started is no longer false, that is, until the worker has entered
    // the routine.
    collection.started.wait(false);
    EXPECT_TRUE(program.Actions().CollectionRunning());
    ExpectButtons(window, false, "停止解析", true, "下载歌曲", true);

    // A handler reached another way starts no lookup meanwhile.
    program.Actions().QueryUser();
    // A direct call to QueryUser while a collection runs neither runs the lookup nor moves the
    // page cursor off 0.
    EXPECT_EQ(counts.lookUps, 0);
    EXPECT_EQ(program.State().pageCursor, 0);

    // A download may run beside a collection.
    window.DownloadButton()->click();
    // The counting download returns at once, so this waits for it to be counted and for its worker
    // to end. Query stays locked throughout because the collection still runs.
    PumpUntil([&] { return counts.downloads.load() == 1 && !program.Actions().DownloadRunning(); });
    ExpectButtons(window, false, "停止解析", true, "下载歌曲", true);

    // The stop button ends the run; the captions come back once its worker has ended.
    window.CollectButton()->click();
    PumpUntil([&] { return !program.Actions().CollectionRunning(); });
    ExpectButtons(window, true, "解析歌曲", true, "下载歌曲", true);
    EXPECT_EQ(collection.runs, 1);
    // release was never set, so the worker ended through the cancel flag that the stop click
    // raised.
    EXPECT_FALSE(collection.release.load());
    EXPECT_TRUE(recorder.messages.isEmpty());

    // A run that ends by itself gives the buttons back too.
    collection.started = false;
    window.CollectButton()->click();
    collection.started.wait(false);
    collection.Let();
    PumpUntil([&] { return !program.Actions().CollectionRunning(); });
    ExpectButtons(window, true, "解析歌曲", true, "下载歌曲", true);
    EXPECT_EQ(collection.runs, 2);
    // Three threads in all: two collections and the one download.
    EXPECT_EQ(program.Threads().StartedCount(), 3u);
}

TEST(Handlers, AFailingRoutineStillGivesItsButtonsBack)
{
    flows::HandlerRoutines routines;
    // The exception is thrown on the worker thread; the handler must still restore the buttons.
    routines.collectSongs = [](const std::atomic<bool>&) { throw std::runtime_error("page did not parse"); };
    RecordingProgram recorder(routines);
    gui::Program& program = *recorder.program;
    program.Window().UidBox()->setText(QStringLiteral("6a0f3c29e1"));
    program.State().songTotal = 25;

    program.Window().CollectButton()->click();
    PumpUntil([&] { return !program.Actions().CollectionRunning(); });
    ExpectButtons(program.Window(), true, "解析歌曲", true, "下载歌曲", true);
    // Waits for the thrown-from worker to finish before the program is destroyed at scope end.
    PumpUntil([&] { return program.Threads().RunningCount() == 0; });
}

TEST(Handlers, ADownloadTurnsOnlyItsOwnButtonIntoStop)
{
    HeldRoutine download;
    CountingRoutines counts;
    auto routines = counts.Routines();
    routines.downloadSongs = download.Routine();
    RecordingProgram recorder(routines);
    gui::Program& program = *recorder.program;
    gui::MainWindow& window = program.Window();
    // The UID box stays empty, because the download check only looks at songTotal.
    program.State().songTotal = 1;

    window.DownloadButton()->click();
    download.started.wait(false);
    ExpectButtons(window, true, "解析歌曲", true, "停止下载", true);

    window.DownloadButton()->click();
    PumpUntil([&] { return !program.Actions().DownloadRunning(); });
    ExpectButtons(window, true, "解析歌曲", true, "下载歌曲", true);
    EXPECT_EQ(download.runs, 1);
    EXPECT_FALSE(download.release.load());
}

// A lookup whose worker holds as HeldRoutine does, and whose result shows a message.
struct HeldLookup : HeldRoutine {
    std::atomic<bool> workerEnded { false };
    std::vector<QString> seenUids;

    flows::LookupRoutine Routine(flows::ControlOps& controls)
    {
        return
            [this, &controls, hold = HeldRoutine::Routine()](const text::Text& uid, const std::atomic<bool>& cancel) {
                hold(cancel);
                workerEnded = true;
                return std::function<void()>([this, &controls, uid] {
                    seenUids.push_back(QString::fromStdString(uid));
                    controls.ShowMessage("found");
                });
            };
    }
};

TEST(Handlers, ALookupRunsOnAWorkerWithTheActionButtonsDisabled)
{
    HeldLookup lookup;
    HeldRoutine download;
    CountingRoutines counts;
    auto routines = counts.Routines();
    routines.downloadSongs = download.Routine();
    // The lookup's result needs the program's controls, which exist once the program does.
    std::unique_ptr<gui::Program> owned;
    routines.lookUpUser = [&](const text::Text& uid, const std::atomic<bool>& cancel) {
        return lookup.Routine(owned->Controls())(uid, cancel);
    };
    QStringList messages;
    gui::ProgramHooks hooks;
    hooks.showMessage = [&](const QString& message) { messages.append(message); };
    hooks.routines = routines;
    owned = std::make_unique<gui::Program>(std::move(hooks));
    gui::MainWindow& window = owned->Window();
    window.UidBox()->setText(QStringLiteral("6a0f3c29e1"));
    owned->State().songTotal = 3;

    window.QueryButton()->click();
    lookup.started.wait(false);
    EXPECT_TRUE(owned->Actions().LookupRunning());
    // While a lookup runs, all three action buttons are disabled and keep their normal captions.
    ExpectButtons(window, false, "解析歌曲", false, "下载歌曲", false);
    // The window goes on handling events: a timer fires while the worker waits.
    bool timerFired = false;
    // A zero-delay timer firing proves the event loop keeps running while the worker blocks.
    QTimer::singleShot(0, [&] { timerFired = true; });
    PumpUntil([&] { return timerFired; });
    // Handlers reached another way start nothing meanwhile; the UID read at the click counts.
    owned->Actions().QueryUser();
    owned->Actions().StartCollection();
    owned->Actions().StartDownload();
    // Changing the box after the click has no effect: seenUids below still holds the UID read at
    // the click.
    window.UidBox()->setText(QStringLiteral("other"));
    EXPECT_EQ(lookup.runs, 1);
    EXPECT_EQ(counts.collections + download.runs, 0);
    // A lookup that takes a while says so in the status bar, and the words go when it ends.
    PumpUntil([&] { return window.StatusText()->text() == QString::fromUtf8(flows::LookingUpStatusUtf8); });

    lookup.release = true;
    lookup.release.notify_all();
    PumpUntil([&] { return !owned->Actions().LookupRunning(); });
    EXPECT_EQ(window.StatusText()->text(), QString());
    // What the worker found is shown once it has ended.
    EXPECT_TRUE(lookup.workerEnded.load());
    EXPECT_EQ(messages, QStringList { QStringLiteral("found") });
    EXPECT_EQ(lookup.seenUids, std::vector<QString> { QStringLiteral("6a0f3c29e1") });
    ExpectButtons(window, true, "解析歌曲", true, "下载歌曲", true);

    // A download that runs when a lookup starts keeps its stop button.
    window.DownloadButton()->click();
    // The download starts first and the lookup second. The lookup disables collect and download,
    // but the running download's stop button stays enabled.
    download.started.wait(false);
    lookup.started = false;
    lookup.release = false;
    window.QueryButton()->click();
    lookup.started.wait(false);
    ExpectButtons(window, false, "解析歌曲", false, "停止下载", true);
    window.DownloadButton()->click();
    PumpUntil([&] { return !owned->Actions().DownloadRunning(); });
    // Once the download is stopped while the lookup still holds, the download button takes back
    // its caption but stays disabled.
    ExpectButtons(window, false, "解析歌曲", false, "下载歌曲", false);
    lookup.release = true;
    lookup.release.notify_all();
    PumpUntil([&] { return !owned->Actions().LookupRunning(); });
    ExpectButtons(window, true, "解析歌曲", true, "下载歌曲", true);
}

// Closing the window cancels the held worker and waits for it. That is why workerEnded is already
// true and no thread runs right after close(); processEvents then delivers anything still queued,
// and no message or UID may appear.
TEST(Handlers, AWorkerThatEndsAfterShutdownTellsNobody)
{
    HeldLookup lookup;
    std::unique_ptr<gui::Program> owned;
    QStringList messages;
    flows::HandlerRoutines routines;
    routines.lookUpUser = [&](const text::Text& uid, const std::atomic<bool>& cancel) {
        return lookup.Routine(owned->Controls())(uid, cancel);
    };
    gui::ProgramHooks hooks;
    hooks.showMessage = [&](const QString& message) { messages.append(message); };
    hooks.routines = routines;
    owned = std::make_unique<gui::Program>(std::move(hooks));
    owned->Window().UidBox()->setText(QStringLiteral("6a0f3c29e1"));
    owned->Window().QueryButton()->click();
    lookup.started.wait(false);
    // The close cancels the held worker; its result is never shown.
    owned->Window().close();
    EXPECT_TRUE(lookup.workerEnded.load());
    EXPECT_EQ(owned->Threads().RunningCount(), 0u);
    QCoreApplication::processEvents();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(lookup.seenUids.empty());
}

} // namespace
