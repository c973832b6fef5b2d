/*
 * Builds the program from its window, controls, workers and handlers, wires the three buttons and
 * the close box, and shuts down once. Routines given in the hooks replace the service-backed ones.
 * Shutdown stops the controls serving other threads, cancels and joins the workers, then releases
 * the state.
 */
#include "app/program.h"

#include "app/service_routines.h"

#include <QApplication>
#include <QPushButton>

namespace app {

void InstallUiFont()
{
    QFont font = QApplication::font();
    // Only the control font's families are taken; the application font's size and other settings
    // stay.
    font.setFamilies(ControlFont(false).families());
    QApplication::setFont(font);
}

Program::Program(ProgramHooks hooks)
    : release_(std::move(hooks.release))
    , controls_(window_, std::move(hooks.showMessage))
    , handlers_(state_, controls_, workers_,
          hooks.routines ? std::move(*hooks.routines) : OwnRoutines(hooks.serviceHost, hooks.defaultFolder))
{
    BindEvents();
}

Program::~Program()
{
    Shutdown();
}

HandlerRoutines Program::OwnRoutines(
    const text::Text& serviceHost, const std::optional<std::filesystem::path>& defaultFolder)
{
    return ServiceRoutines(state_, controls_, serviceHost, defaultFolder ? *defaultFolder : DefaultFolderName());
}

void Program::BindEvents()
{
    QObject::connect(window_.QueryButton(), &QPushButton::clicked, &window_, [this] { handlers_.QueryUser(); });
    QObject::connect(window_.CollectButton(), &QPushButton::clicked, &window_, [this] { handlers_.StartCollection(); });
    QObject::connect(window_.DownloadButton(), &QPushButton::clicked, &window_, [this] { handlers_.StartDownload(); });
    window_.SetCloseHandler([this] { Shutdown(); });
}

void Program::Show()
{
    window_.ShowCentred();
}

void Program::Shutdown()
{
    // Both the close handler and the destructor call this; the flag makes the second call return.
    if (shutDown_)
        return;
    shutDown_ = true;
    controls_.BeginShutdown();
    // Control calls still pending from workers are served while joining, so a worker blocked in
    // one can end.
    workers_.CancelAndJoin([this] { controls_.ServePendingCalls(); });
    if (release_)
        release_(state_);
}

} // namespace app
