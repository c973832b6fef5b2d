// SPDX-License-Identifier: MIT
#pragma once

#include "gui/program.h"
#include "tests/support/child_process.h"
#include "tests/support/song_folder.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTableWidget>

#include <atomic>
#include <memory>
#include <optional>

namespace guitest {

using test_support::IsIndexFile;
using test_support::SpawnThisTestProgram;

// How long one turn of PumpUntil may wait for events: a slice, not a limit on the test.
inline constexpr int PumpSliceMs = 10;

/// Runs the user-interface thread's event loop until the condition holds.
template <typename Condition> void PumpUntil(Condition condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::AllEvents, PumpSliceMs);
}

/// A Program whose messages are recorded instead of shown, and whose release is counted;
/// with routines left out it does the program's own work behind the buttons.
struct RecordingProgram {
    explicit RecordingProgram(std::optional<flows::HandlerRoutines> routines = std::nullopt)
    {
        gui::ProgramHooks hooks;
        hooks.showMessage = [this](const QString& message) { messages.append(message); };
        hooks.release = [this](flows::AppState& state) {
            ++releaseCount;
            flows::ReleaseAppState(state);
        };
        hooks.routines = std::move(routines);
        program = std::make_unique<gui::Program>(std::move(hooks));
    }

    QStringList messages;
    int releaseCount = 0;
    std::unique_ptr<gui::Program> program;
};

/// A worker routine that marks its start and then waits for its cancel flag, the way a long
/// action waits on a stalled transfer.
struct CancelWaiter {
    std::atomic<bool> started { false };
    std::atomic<bool> sawCancel { false };

    flows::WorkerRoutine Routine()
    {
        return [this](const std::atomic<bool>& cancel) {
            started = true;
            started.notify_all();
            cancel.wait(false);
            sawCancel = true;
        };
    }
};

/// Clicks the query button and runs the event loop until the lookup has ended: its worker,
/// and the showing of what it found, which the user-interface thread does afterwards.
inline void LookUpAndWait(gui::Program& program)
{
    program.Window().QueryButton()->click();
    PumpUntil([&] { return !program.Actions().LookupRunning(); });
}

/// Clicks the collect button and runs the event loop until the collection has ended and its
/// button is back (it comes back through a call into this thread after the worker ends).
inline void CollectAndWait(gui::Program& program)
{
    program.Window().CollectButton()->click();
    PumpUntil([&] { return !program.Actions().CollectionRunning(); });
}

/// Clicks the download button and runs the event loop until the download has ended.
inline void DownloadAndWait(gui::Program& program)
{
    program.Window().DownloadButton()->click();
    PumpUntil([&] { return !program.Actions().DownloadRunning(); });
}

/// The text of one cell of the song list; empty for a cell that does not exist.
inline QString CellText(gui::MainWindow& window, int row, int column)
{
    const QTableWidgetItem* item = window.SongList()->item(row, column);
    return item == nullptr ? QString() : item->text();
}

} // namespace guitest
