// SPDX-License-Identifier: MIT
#include "cli/arguments.h"
#include "cli/command_line.h"
#include "flows/app_state.h"
#include "flows/pending_events.h"
#include "flows/service_host.h"
#include "flows/translations.h"
#include "gui/close_signals.h"
#include "gui/program.h"
#include "gui/qt_desktop_access.h"
#include "http/pending_events.h"
#include "songsaver_version.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#include <malloc.h>
#include <sys/resource.h>

namespace {

void NameApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("SongSaver"));
    QCoreApplication::setOrganizationName(QStringLiteral("SongSaver"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SONGSAVER_VERSION));
}

QStringList ArgumentsAfterName(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// While the window's application starts, Qt's own words about a display it cannot reach are
// held back, and its fatal end (an abort, status 134) becomes one line and status 1.
void StartupMessages(QtMsgType type, const QMessageLogContext&, const QString&)
{
    if (type != QtFatalMsg)
        return;
    const QString line = QCoreApplication::translate("SongSaver",
        "songsaver: 没有可用的显示，无法打开窗口；在终端里请用 --uid 运行命令行模式（见 songsaver --help）");
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::_Exit(1);
}

int RunWindow(int argc, char* argv[])
{
    const QtMessageHandler earlier = qInstallMessageHandler(StartupMessages);
    QApplication application(argc, argv);
    qInstallMessageHandler(earlier);
    NameApplication();
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.SongSaver"));
    gui::InstallWindowTranslations();
    gui::InstallUiFont();
    // Picture operations that reach the screen, the clipboard or icons go through Qt.
    gui::InstallQtDesktopAccess();
    // A page request made on this thread lets the window repaint while it waits.
    http::SetPendingEventsHandler(flows::ProcessPendingEvents);
    // Start-up order: the state and its release at program end, then the window, then the
    // message loop until the window closes.
    gui::Program program;
    program.Show();
    // A kill, Ctrl+C or a closed terminal closes the window like its close box does.
    gui::CloseOnSignals closeOnSignals(program.Window());
    return application.exec();
}

} // namespace

// A low soft limit on open files (`ulimit -n 32`, some service managers) would fail songs for
// no reason a user can see; the hard limit is what the system lets this program have.
void RaiseOpenFileLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int main(int argc, char* argv[])
{
    // glibc reserves 64 MiB of address space for each further malloc arena, one per busy thread
    // up to eight per core: under an address-space limit (ulimit -v, a small container) the
    // reservations alone exhaust it and allocations fail. Two arenas keep the download threads
    // from queueing on one lock; before any thread exists, so that none makes an arena of its own.
    ::mallopt(M_ARENA_MAX, 2);
    RaiseOpenFileLimit();
    const cli::Invocation invocation = cli::ReadArguments(ArgumentsAfterName(argc, argv));
    if (invocation.mode == cli::Invocation::Mode::Window)
        return RunWindow(argc, argv);
    // The command line needs no display: no QApplication, only the core of Qt.
    QCoreApplication application(argc, argv);
    NameApplication();
    flows::InstallTranslations();
    // Read again now that the translations are in, so that argument errors are in the user's
    // language too.
    return cli::RunInvocation(
        cli::ReadArguments(ArgumentsAfterName(argc, argv)), flows::ServiceHost(), flows::DefaultFolderName());
}
