#include "app/close_signals.h"
#include "app/pending_events.h"
#include "app/program.h"
#include "app/qt_desktop_access.h"
#include "http/pending_events.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    app::InstallUiFont();
    // Picture operations that reach the screen, the clipboard or icons go through Qt.
    app::InstallQtDesktopAccess();
    // A page request made on this thread lets the window repaint while it waits.
    http::SetPendingEventsHandler(app::ProcessPendingEvents);
    // Start-up order: the state and its release at program end, then the window, then the
    // message loop until the window closes.
    app::Program program;
    program.Show();
    // A kill, Ctrl+C or a closed terminal closes the window like its close box does.
    app::CloseOnSignals closeOnSignals(program.Window());
    return application.exec();
}
