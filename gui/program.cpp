// SPDX-License-Identifier: MIT
#include "gui/program.h"

#include "flows/service_routines.h"
#include "gui/song_list_clicks.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTableWidget>

namespace gui {

void InstallUiFont()
{
    QFont font = QApplication::font();
    font.setFamilies(ControlFont(false).families());
    QApplication::setFont(font);
}

Program::Program(ProgramHooks hooks)
    : release_(std::move(hooks.release))
    , controls_(window_, std::move(hooks.showMessage))
    , defaultFolder_(hooks.defaultFolder ? std::move(*hooks.defaultFolder) : flows::DefaultFolderName())
    , handlers_(
          state_, controls_, workers_, hooks.routines ? std::move(*hooks.routines) : OwnRoutines(hooks.serviceHost))
    , windowHandlers_(window_, controls_, defaultFolder_, std::move(hooks.chooseFolder), std::move(hooks.openLink))
{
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
    QObject::connect(window_.QueryButton(), &QPushButton::clicked, &window_, [this] { handlers_.QueryUser(); });
    QObject::connect(window_.CollectButton(), &QPushButton::clicked, &window_, [this] { handlers_.StartCollection(); });
    QObject::connect(window_.DownloadButton(), &QPushButton::clicked, &window_, [this] { handlers_.StartDownload(); });
    QObject::connect(
        window_.BrowseButton(), &QPushButton::clicked, &window_, [this] { windowHandlers_.BrowseFolder(); });
    QObject::connect(
        window_.HelpButton(), &QPushButton::clicked, &window_, [this] { windowHandlers_.ShowHelpWindow(); });
    KeepSelectionOnEmptyRightClick(*window_.SongList());
    QObject::connect(&window_, &MainWindow::songListRightClicked, &window_,
        [this](const QPoint& pointer) { windowHandlers_.ShowListMenu(pointer); });
    QObject::connect(
        window_.OpenSongLinkAction(), &QAction::triggered, &window_, [this] { windowHandlers_.OpenSongLink(); });
    window_.SetCloseHandler([this] { Shutdown(); });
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
