/*
 * Tests the main window's button handlers on a Program built by RecordingProgram, where messages
 * go into a list and the worker routines are swapped for ones that count their runs or hold until
 * released. The parameterized cases check that each refused click shows exactly one message and
 * starts no thread, routine or page change. The other tests check which buttons lock while a
 * collection or download worker runs, and that a second click or a direct handler call adds no
 * run. They also check that a throwing routine still gets its buttons back. PumpUntil runs the
 * event loop so the test can see the buttons re-enabled on the user-interface thread.
 */
#include "app/handlers.h"

#include "test_support.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

using apptest::PumpUntil;
using apptest::RecordingProgram;

enum class Button { Query, Collect, Download };

// The trailing nullptr is reached only for a value outside the three enumerators.
QPushButton* ButtonOf(app::MainWindow& window, Button button)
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
    // Atomic because the collection and download routines run on worker threads (the thread counts
    // below show it).
    std::atomic<int> lookUps { 0 };
    std::atomic<int> collections { 0 };
    std::atomic<int> downloads { 0 };

    app::HandlerRoutines Routines()
    {
        // The three lambdas follow the order of HandlerRoutines' members: look-up, collection,
        // download. They capture this, so CountingRoutines must outlive the program; each test
        // declares it before the recorder so it is destroyed after.
        return { [this] { ++lookUps; }, [this](const std::atomic<bool>&) { ++collections; },
            [this](const std::atomic<bool>&) { ++downloads; } };
    }
};

// uid goes into the UID box and songTotal into the state before the click; message is the only
// text the recorder should hold afterwards.
struct RefusalCase {
    const char* label;
    Button button;
    const char* uid;
    int songTotal;
    const char* message;
};

// Gives gtest the label to print instead of the struct's raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.label;
}

class ButtonRefusal : public testing::TestWithParam<RefusalCase> { };

TEST_P(ButtonRefusal, ShowsItsMessageAndStartsNothing)
{
    const RefusalCase& c = GetParam();
    CountingRoutines counts;
    RecordingProgram recorder(counts.Routines());
    app::Program& program = *recorder.program;
    // fromUtf8 because the expected messages and inputs are UTF-8 literals.
    program.Window().UidBox()->setText(QString::fromUtf8(c.uid));
    program.State().songTotal = c.songTotal;

    ButtonOf(program.Window(), c.button)->click();

    EXPECT_EQ(recorder.messages, QStringList { QString::fromUtf8(c.message) });
    EXPECT_EQ(program.Threads().StartedCount(), 0u);
    EXPECT_EQ(counts.lookUps + counts.collections + counts.downloads, 0);
    // A query that passes its check sets pageCursor to 1 (see the tests below), so 0 here also
    // shows the refused handler left the paging state alone.
    EXPECT_EQ(program.State().pageCursor, 0);
    EXPECT_EQ(program.State().pageCount, 0);
}

// The collect button checks the UID before the song total, so an empty box wins even with 7 songs.
// The download button checks only the song total and ignores the box. The query message has no "！"
// while collect's does, so each button's text is exact. The name generator uses each label as the
// test's suffix.
INSTANTIATE_TEST_SUITE_P(BeforeAnyQuery, ButtonRefusal,
    testing::Values(RefusalCase { "QueryWithEmptyUid", Button::Query, "", 0, "请输入UID" },
        RefusalCase { "CollectWithEmptyUid", Button::Collect, "", 0, "请输入UID！" },
        RefusalCase { "CollectWithEmptyUidEvenWithSongs", Button::Collect, "", 7, "请输入UID！" },
        RefusalCase { "CollectWithoutSongs", Button::Collect, "6a0f3c29e1", 0, "该用户没有歌曲或UID错误！" },
        RefusalCase { "DownloadWithoutSongs", Button::Download, "", 0, "该用户没有歌曲" },
        RefusalCase { "DownloadIgnoresUidBox", Button::Download, "6a0f3c29e1", 0, "该用户没有歌曲" }),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.label); });

TEST(Handlers, PassedChecksWithEmptyRoutinesDoNothingMore)
{
    // An empty HandlerRoutines, unlike nullopt, replaces the program's own work with empty
    // functions. The test shows no thread starts for them.
    RecordingProgram recorder(app::HandlerRoutines {});
    app::Program& program = *recorder.program;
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

TEST(Handlers, BlankUidPassesTheQueryCheckAndRestartsThePageCursor)
{
    CountingRoutines counts;
    RecordingProgram recorder(counts.Routines());
    app::Program& program = *recorder.program;
    // Only an empty box is refused: three blanks pass the query check. The cursor then goes from 4
    // back to 1.
    program.Window().UidBox()->setText(QStringLiteral("   "));
    program.State().pageCursor = 4;
    program.Window().QueryButton()->click();
    EXPECT_TRUE(recorder.messages.isEmpty());
    EXPECT_EQ(program.State().pageCursor, 1);
    EXPECT_EQ(counts.lookUps, 1);
}

// A worker routine that holds until the test lets it go (or the program cancels it).
struct HeldRoutine {
    std::atomic<bool> started { false };
    std::atomic<bool> release { false };
    std::atomic<int> runs { 0 };

    app::WorkerRoutine Routine()
    {
        // The loop exits once the test calls Let or the program sets the cancel flag. started is
        // stored and notified first so a test blocked in started.wait sees the worker running.
        return [this](const std::atomic<bool>& cancel) {
            ++runs;
            started = true;
            started.notify_all();
            while (!release.load() && !cancel.load())
                release.wait(false);
        };
    }
    void Let()
    {
        // Stores before notifying, so a worker woken by the notify finds release true and leaves
        // its loop.
        release = true;
        release.notify_all();
    }
};

TEST(Handlers, CollectionLocksQueryAndCollectUntilItsWorkerEnds)
{
    HeldRoutine collection;
    CountingRoutines counts;
    auto routines = counts.Routines();
    routines.collectSongs = collection.Routine();
    RecordingProgram recorder(routines);
    app::Program& program = *recorder.program;
    app::MainWindow& window = program.Window();
    window.UidBox()->setText(QStringLiteral("6a0f3c29e1"));
    program.State().songTotal = 25;

    window.CollectButton()->click();
    // Blocks the test thread until the worker is inside its loop, so the button states below are
    // read while the collection runs.
    collection.started.wait(false);
    EXPECT_TRUE(program.Actions().CollectionRunning());
    EXPECT_FALSE(window.CollectButton()->isEnabled());
    EXPECT_FALSE(window.QueryButton()->isEnabled());
    EXPECT_TRUE(window.DownloadButton()->isEnabled());

    // Neither a disabled button nor a handler reached another way starts a second run.
    window.CollectButton()->click();
    // Calling the handlers directly gets past a disabled button. runs staying 1, lookUps staying 0
    // and pageCursor staying 0 show each handler refuses on its own, before any of its work.
    program.Actions().StartCollection();
    program.Actions().QueryUser();
    EXPECT_EQ(collection.runs, 1);
    EXPECT_EQ(counts.lookUps, 0);
    EXPECT_EQ(program.State().pageCursor, 0);

    // A download may run beside a collection.
    window.DownloadButton()->click();
    // The download worker ends at once, but its button comes back only after the event loop runs,
    // so both conditions are waited for.
    PumpUntil([&] { return counts.downloads.load() == 1 && window.DownloadButton()->isEnabled(); });

    collection.Let();
    // Same for the collect button: it comes back only after the worker ends and events are pumped.
    PumpUntil([&] { return window.CollectButton()->isEnabled(); });
    EXPECT_TRUE(window.QueryButton()->isEnabled());
    EXPECT_FALSE(program.Actions().CollectionRunning());
    EXPECT_TRUE(recorder.messages.isEmpty());

    window.CollectButton()->click();
    collection.started.wait(false);
    PumpUntil([&] { return window.CollectButton()->isEnabled(); });
    EXPECT_EQ(collection.runs, 2);
    // 3 threads: the two collections and the one download.
    EXPECT_EQ(program.Threads().StartedCount(), 3u);
}

TEST(Handlers, AFailingRoutineStillGivesItsButtonsBack)
{
    app::HandlerRoutines routines;
    routines.collectSongs = [](const std::atomic<bool>&) { throw std::runtime_error("page did not parse"); };
    RecordingProgram recorder(routines);
    app::Program& program = *recorder.program;
    program.Window().UidBox()->setText(QStringLiteral("6a0f3c29e1"));
    program.State().songTotal = 25;

    program.Window().CollectButton()->click();
    // First the running flag clears, then the button comes back through the event loop. Pumping
    // until no thread runs lets the worker end before the program is destroyed.
    PumpUntil([&] { return !program.Actions().CollectionRunning(); });
    PumpUntil([&] { return program.Window().CollectButton()->isEnabled(); });
    EXPECT_TRUE(program.Window().QueryButton()->isEnabled());
    PumpUntil([&] { return program.Threads().RunningCount() == 0; });
}

TEST(Handlers, DownloadLocksOnlyTheDownloadButton)
{
    HeldRoutine download;
    CountingRoutines counts;
    auto routines = counts.Routines();
    routines.downloadSongs = download.Routine();
    RecordingProgram recorder(routines);
    app::Program& program = *recorder.program;
    app::MainWindow& window = program.Window();
    // The UID box stays empty: the download checks only songTotal, so 1 song is enough.
    program.State().songTotal = 1;

    window.DownloadButton()->click();
    download.started.wait(false);
    EXPECT_FALSE(window.DownloadButton()->isEnabled());
    EXPECT_TRUE(window.CollectButton()->isEnabled());
    EXPECT_TRUE(window.QueryButton()->isEnabled());
    // A direct call while the download runs adds no second run.
    program.Actions().StartDownload();
    EXPECT_EQ(download.runs, 1);

    download.Let();
    PumpUntil([&] { return window.DownloadButton()->isEnabled(); });
    EXPECT_FALSE(program.Actions().DownloadRunning());
}

} // namespace
