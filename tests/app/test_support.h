#pragma once

#include "app/program.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace apptest {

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

} // namespace apptest
