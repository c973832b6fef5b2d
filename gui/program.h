// SPDX-License-Identifier: MIT
#pragma once

#include "flows/app_state.h"
#include "flows/handlers.h"
#include "gui/main_window.h"
#include "gui/qt_control_ops.h"
#include "flows/service_host.h"
#include "gui/window_handlers.h"
#include "flows/worker.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QSystemTrayIcon;

namespace gui {

/// What a Program is started with. The defaults are the real program's; tests replace the
/// message presenter, the release step and the routines.
struct ProgramHooks {
    /// Run once at program end, after every worker has ended.
    std::function<void(flows::AppState&)> release = flows::ReleaseAppState;
    /// How messages are shown; empty means ShowMessageBox.
    QtControlOps::MessagePresenter showMessage;
    /// The work behind the action buttons; left out, the program's own (OwnRoutines).
    std::optional<flows::HandlerRoutines> routines;
    /// The service host the program's own routines talk to.
    text::Text serviceHost = flows::ServiceHost();
    /// Where the program's own download goes when the folder box is empty, and what a
    /// cancelled folder choice puts into the folder box; left out, DefaultFolderName().
    std::optional<std::filesystem::path> defaultFolder;
    /// The folder chooser behind the browse button; empty means ChooseFolderInDialog.
    FolderChooser chooseFolder;
    /// How a song's address is handed to the desktop; empty means OpenLinkOnDesktop.
    LinkOpener openLink;
    /// How a saved song or a folder is handed to the desktop; empty means OpenFileOnDesktop.
    FileOpener openFile;
    /// How the end of a long run is told while the window is not active; empty means
    /// NotifyOnDesktop.
    std::function<void(const QString& text)> notify;
    /// A run at least this long is told at its end when the window is not active.
    std::chrono::steady_clock::duration longRun = std::chrono::seconds(10);
};

/// Tells the user something through the desktop's notifications (the system tray's message),
/// or, without a tray, by asking the desktop to draw attention to the window.
void NotifyOnDesktop(QWidget& window, const QString& text);

/// The whole program: the state, the main window, the control seam, the handlers and the
/// workers, created in start-up order and bound together. Needs a QApplication.
///
/// Closing the main window shuts the program down: workers are told to stop, calls they make
/// into the window stop waiting, the workers are joined while the calls already waiting are
/// carried out, and then the state is released, exactly once.
class Program {
public:
    explicit Program(ProgramHooks hooks = {});
    /// Shuts down first if the window was never closed.
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    /// Shows the main window centred on the screen.
    void Show();
    /// The shutdown described above; later calls do nothing.
    void Shutdown();

    /// The query button and Enter in the UID box: an address of the service there is first
    /// replaced by the UID it carries, then the lookup runs.
    void Query();
    /// Replaces an address of the service in the UID box by the UID it carries; any other text
    /// is left as typed.
    void TakeUidOutOfAddress();
    /// "重新下载": rows that failed wait again, and a download starts (the run fetches every
    /// row the folder does not hold yet). Nothing while a download runs.
    void DownloadAgain();
    /// "清空列表": removes every row, and the next collection lists the user's songs from the
    /// start again. Nothing while a lookup, collection or download runs.
    void ClearList();
    /// Sets which list menu items can be used for the selected row and the running work.
    void RefreshListMenu();

    // The parts of the program, which live as long as it does.
    flows::AppState& State() { return state_; }
    MainWindow& Window() { return window_; }
    flows::ControlOps& Controls() { return controls_; }
    flows::Handlers& Actions() { return handlers_; }
    WindowHandlers& WindowActions() { return windowHandlers_; }
    flows::Workers& Threads() { return workers_; }

private:
    void BindEvents();
    // A collection or download has ended after took; tells a user who looked away.
    void RunEnded(std::chrono::steady_clock::duration took);
    // The program's own lookup, collection and download, bound to this program's state and
    // controls (its members exist by the time the handlers are made).
    flows::HandlerRoutines OwnRoutines(const text::Text& serviceHost);

    flows::AppState state_;
    std::function<void(flows::AppState&)> release_;
    text::Text serviceHost_;
    std::function<void(const QString&)> notify_;
    std::chrono::steady_clock::duration longRun_;
    // The UID box's length before the last edit, to tell a paste from a typed character.
    qsizetype uidBoxLength_ = 0;
    bool shutDown_ = false;
    flows::Workers workers_;
    MainWindow window_;
    QtControlOps controls_;
    std::filesystem::path defaultFolder_;
    flows::Handlers handlers_;
    WindowHandlers windowHandlers_;
};

/// Gives the application a CJK-capable default font so that no Chinese text shows as boxes.
void InstallUiFont();

/// Loads Qt's own Chinese texts (buttons, menus, dialogs), whatever the locale says: the
/// window's own texts are Chinese, and Qt's should not be English beside them. True when Qt's
/// translation was found. Needs a QApplication.
bool InstallWindowTranslations();

/// Makes every QSettings of the process keep nothing on disk: the program keeps no settings
/// (only the folder index), yet Qt's folder dialog writes its history into the user's
/// configuration folder when it closes. Safe to call more than once; Program calls it.
void KeepNoSettingsFiles();

} // namespace gui
