// SPDX-License-Identifier: MIT
#include "gui/program.h"

#include "flows/service_routines.h"
#include "flows/song_download_run.h"
#include "gui/qt_text.h"
#include "gui/song_list_clicks.h"
#include "service/share_address.h"
#include "text/code_page.h"

#include "flows/translations.h"

#include <QAction>
#include <QApplication>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>

namespace gui {

void InstallUiFont()
{
    QFont font = QApplication::font();
    font.setFamilies(ControlFont(false).families());
    QApplication::setFont(font);
}

void NotifyOnDesktop(QWidget& window, const QString& text)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages()) {
        QApplication::alert(&window);
        return;
    }
    // An icon of its own for the moment of the message, gone again afterwards.
    auto* tray = new QSystemTrayIcon(window.windowIcon(), &window);
    tray->show();
    constexpr int ShownMs = 10000;
    tray->showMessage(QString::fromUtf8(ProgramTitle), text, QSystemTrayIcon::Information, ShownMs);
    QObject::connect(tray, &QSystemTrayIcon::messageClicked, &window, [&window] {
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    QTimer::singleShot(ShownMs + 1000, tray, &QObject::deleteLater);
}

bool InstallWindowTranslations()
{
    return flows::InstallTranslations(QLocale(QLocale::Chinese, QLocale::China));
}

void KeepNoSettingsFiles()
{
    // Qt's folder dialog writes its history through QSettings in the native format (an INI
    // file on this system) when it closes. Every settings file is put where none can ever be
    // made: under a device rather than a folder, so QSettings does not even try a temporary
    // file to see whether the folder can be written. What is set is then kept in memory only.
    for (const QSettings::Format format : { QSettings::NativeFormat, QSettings::IniFormat })
        for (const QSettings::Scope scope : { QSettings::UserScope, QSettings::SystemScope })
            QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
}

Program::Program(ProgramHooks hooks)
    : release_(std::move(hooks.release))
    , serviceHost_(hooks.serviceHost)
    , notify_(std::move(hooks.notify))
    , longRun_(hooks.longRun)
    , controls_(window_, std::move(hooks.showMessage))
    , defaultFolder_(hooks.defaultFolder ? std::move(*hooks.defaultFolder) : flows::DefaultFolderName())
    , handlers_(
          state_, controls_, workers_, hooks.routines ? std::move(*hooks.routines) : OwnRoutines(hooks.serviceHost))
    , windowHandlers_(window_, controls_, defaultFolder_, std::move(hooks.chooseFolder), std::move(hooks.openLink),
          std::move(hooks.openFile))
{
    KeepNoSettingsFiles();
    // The user sees from the start where songs will go; the download uses the box's folder.
    controls_.SetFolderPath(defaultFolder_);
    BindEvents();
}

Program::~Program()
{
    Shutdown();
}

flows::HandlerRoutines Program::OwnRoutines(const text::Text& serviceHost)
{
    return flows::ServiceRoutines(state_, controls_, serviceHost, defaultFolder_);
}

void Program::BindEvents()
{
    MainWindow& w = window_;
    QObject::connect(w.QueryButton(), &QPushButton::clicked, &w, [this] { Query(); });
    QObject::connect(w.UidBox(), &QLineEdit::returnPressed, &w, [this] { Query(); });
    // A pasted address becomes its UID at once (text that arrives in one piece; typing keeps
    // the text as it is until the query).
    QObject::connect(w.UidBox(), &QLineEdit::textEdited, &w, [this](const QString& text) {
        if (text.size() > uidBoxLength_ + 1)
            TakeUidOutOfAddress();
        uidBoxLength_ = window_.UidBox()->text().size();
    });
    QObject::connect(w.UidBox(), &QLineEdit::textChanged, &w,
        [this](const QString& text) { uidBoxLength_ = text.size(); });
    QObject::connect(w.CollectButton(), &QPushButton::clicked, &w, [this] {
        TakeUidOutOfAddress();
        handlers_.StartCollection();
        if (handlers_.CollectionRunning())
            window_.ShowCollectionRunning();
    });
    handlers_.SetRunEndedHook([this](std::chrono::steady_clock::duration took) { RunEnded(took); });
    QObject::connect(w.DownloadButton(), &QPushButton::clicked, &w, [this] { handlers_.StartDownload(); });
    QObject::connect(w.BrowseButton(), &QPushButton::clicked, &w, [this] { windowHandlers_.BrowseFolder(); });
    QObject::connect(
        w.OpenFolderButton(), &QPushButton::clicked, &w, [this] { windowHandlers_.OpenDownloadFolder(); });
    QObject::connect(w.HelpButton(), &QPushButton::clicked, &w, [this] { windowHandlers_.ShowHelpWindow(); });
    KeepSelectionOnEmptyRightClick(*w.SongList());
    QObject::connect(&w, &MainWindow::songListRightClicked, &w,
        [this](const QPoint& pointer) { windowHandlers_.ShowListMenu(pointer); });
    QObject::connect(w.OpenSongLinkAction(), &QAction::triggered, &w, [this] { windowHandlers_.OpenSongLink(); });
    QObject::connect(w.PlayAction(), &QAction::triggered, &w, [this] { windowHandlers_.PlaySong(); });
    QObject::connect(w.OpenContainingFolderAction(), &QAction::triggered, &w,
        [this] { windowHandlers_.OpenContainingFolder(); });
    QObject::connect(w.CopyTitleAction(), &QAction::triggered, &w, [this] { windowHandlers_.CopySongTitle(); });
    QObject::connect(w.CopyLinkAction(), &QAction::triggered, &w, [this] { windowHandlers_.CopySongLink(); });
    QObject::connect(w.DownloadAgainAction(), &QAction::triggered, &w, [this] { DownloadAgain(); });
    QObject::connect(w.ClearListAction(), &QAction::triggered, &w, [this] { ClearList(); });
    QObject::connect(w.ListMenu(), &QMenu::aboutToShow, &w, [this] { RefreshListMenu(); });
    // Out of the menu the items stay usable, so that their keys work for whatever row is
    // selected by then; each checks its row itself.
    QObject::connect(w.ListMenu(), &QMenu::aboutToHide, &w, [this] {
        for (QAction* action : window_.ListMenu()->actions())
            action->setEnabled(true);
    });
    QObject::connect(w.SongList(), &QAbstractItemView::doubleClicked, &w, [this](const QModelIndex& index) {
        if (ReadsAsSaved(controls_.SongCell(index.row(), flows::StatusColumn)))
            windowHandlers_.PlaySong();
    });
    // After a query the next step is the collection; after a failed one, the UID again.
    handlers_.SetLookupEndedHook([this] {
        if (state_.songTotal > 0) {
            window_.CollectButton()->setFocus(Qt::OtherFocusReason);
        } else {
            window_.UidBox()->setFocus(Qt::OtherFocusReason);
            window_.UidBox()->selectAll();
        }
    });
    w.SetCloseHandler([this] { Shutdown(); });
}

void Program::RunEnded(std::chrono::steady_clock::duration took)
{
    // Two runs may overlap: the bar stays for the one still under way.
    if (!handlers_.DownloadRunning()) {
        window_.EndRunProgress();
        if (handlers_.CollectionRunning())
            window_.ShowCollectionRunning();
    }
    if (took < longRun_ || window_.isActiveWindow())
        return;
    const QString text = window_.StatusText()->text();
    if (notify_)
        notify_(text);
    else
        NotifyOnDesktop(window_, text);
}

void Program::TakeUidOutOfAddress()
{
    QLineEdit* box = window_.UidBox();
    const std::string typed = box->text().toStdString();
    const std::string uid = service::UidOfTyped(typed, serviceHost_);
    if (uid != typed)
        box->setText(QString::fromStdString(uid));
}

void Program::Query()
{
    TakeUidOutOfAddress();
    handlers_.QueryUser();
}

void Program::DownloadAgain()
{
    if (handlers_.DownloadRunning() || handlers_.LookupRunning())
        return;
    const text::Text failed = text::Utf8StringToText(flows::DownloadFailedStatusUtf8);
    const text::Text waiting = text::Utf8StringToText(flows::WaitingStatusUtf8);
    for (int row = 0; row < controls_.SongRowCount(); ++row) {
        if (!controls_.SongCell(row, flows::StatusColumn).starts_with(failed))
            continue;
        controls_.SetSongCellTip(row, flows::StatusColumn, {});
        controls_.SetSongCell(row, flows::StatusColumn, waiting);
    }
    handlers_.StartDownload();
}

void Program::ClearList()
{
    if (handlers_.LookupRunning() || handlers_.CollectionRunning() || handlers_.DownloadRunning())
        return;
    window_.SongList()->setRowCount(0);
    // The songs listed so far are gone from the list: the next collection lists them again.
    flows::RestartCollection(state_);
    controls_.SetStatusText({});
}

void Program::RefreshListMenu()
{
    const int row = controls_.FirstSelectedSongRow();
    const bool selected = row >= 0;
    const text::Text status = controls_.SongCell(row, flows::StatusColumn);
    const bool busy = handlers_.LookupRunning() || handlers_.CollectionRunning() || handlers_.DownloadRunning();
    window_.PlayAction()->setEnabled(selected && ReadsAsSaved(status));
    window_.OpenContainingFolderAction()->setEnabled(selected);
    window_.CopyTitleAction()->setEnabled(selected);
    window_.CopyLinkAction()->setEnabled(selected);
    window_.DownloadAgainAction()->setEnabled(
        selected && !handlers_.DownloadRunning() && !handlers_.LookupRunning() && !ReadsAsSaved(status)
        && !status.starts_with(text::Utf8StringToText(flows::CollectFailedStatusUtf8)));
    window_.ClearListAction()->setEnabled(controls_.SongRowCount() > 0 && !busy);
}

void Program::Show()
{
    window_.ShowCentred();
}

void Program::Shutdown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    controls_.BeginShutdown();
    workers_.CancelAndJoin([this] { controls_.ServePendingCalls(); });
    if (release_)
        release_(state_);
}

} // namespace gui
