#pragma once

#include "folder_index/folder_index.h"

#include <filesystem>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

#include "app/program.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTableWidget>

#include <atomic>
#include <memory>
#include <optional>

namespace apptest {

/// Whether a name in a download folder is the folder's index (or SQLite's files beside it)
/// rather than a song: listings of the songs leave it out.
inline bool IsIndexFile(const std::string& name)
{
    return name.starts_with(folder_index::IndexFileName);
}

/// Starts this test program again as a child that runs only the tests the filter names, with
/// this process's environment and the extra "NAME=value" entries. The child's pid; -1 when it
/// could not be started.
inline pid_t SpawnThisTestProgram(const std::string& filter, const std::vector<std::string>& extraEnvironment)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filterArgument = "--gtest_filter=" + filter;
    char* argv[] = { self.data(), filterArgument.data(), nullptr };
    pid_t child = -1;
    return ::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()) == 0 ? child : -1;
}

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
    explicit RecordingProgram(std::optional<app::HandlerRoutines> routines = std::nullopt)
    {
        app::ProgramHooks hooks;
        hooks.showMessage = [this](const QString& message) { messages.append(message); };
        hooks.release = [this](app::AppState& state) {
            ++releaseCount;
            app::ReleaseAppState(state);
        };
        hooks.routines = std::move(routines);
        program = std::make_unique<app::Program>(std::move(hooks));
    }

    QStringList messages;
    int releaseCount = 0;
    std::unique_ptr<app::Program> program;
};

/// A worker routine that marks its start and then waits for its cancel flag, the way a long
/// action waits on a stalled transfer.
struct CancelWaiter {
    std::atomic<bool> started { false };
    std::atomic<bool> sawCancel { false };

    app::WorkerRoutine Routine()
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
inline void LookUpAndWait(app::Program& program)
{
    program.Window().QueryButton()->click();
    PumpUntil([&] { return !program.Actions().LookupRunning(); });
}

/// Clicks the collect button and runs the event loop until the collection has ended and its
/// button is back (it comes back through a call into this thread after the worker ends).
inline void CollectAndWait(app::Program& program)
{
    program.Window().CollectButton()->click();
    PumpUntil([&] { return !program.Actions().CollectionRunning(); });
}

/// Clicks the download button and runs the event loop until the download has ended.
inline void DownloadAndWait(app::Program& program)
{
    program.Window().DownloadButton()->click();
    PumpUntil([&] { return !program.Actions().DownloadRunning(); });
}

/// The text of one cell of the song list; empty for a cell that does not exist.
inline QString CellText(app::MainWindow& window, int row, int column)
{
    const QTableWidgetItem* item = window.SongList()->item(row, column);
    return item == nullptr ? QString() : item->text();
}

} // namespace apptest
