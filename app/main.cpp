#include "app/pending_events.h"
#include "app/program.h"
#include "app/service_host.h"
#include "app/service_routines.h"
#include "http/pending_events.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    app::InstallUiFont();
    // Start-up order: the state and its release at program end, then the window, then the
    // message loop until the window closes.
    // A page request made on this thread lets the window repaint while it waits.
    http::SetPendingEventsHandler(app::ProcessPendingEvents);
    app::ProgramHooks hooks;
    hooks.makeRoutines = [](app::AppState& state, app::ControlOps& controls) {
        return app::ServiceRoutines(state, controls, app::ServiceHost(), app::DefaultFolderName());
    };
    app::Program program(std::move(hooks));
    program.Show();
    return application.exec();
}
