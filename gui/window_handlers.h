// SPDX-License-Identifier: MIT
#pragma once

#include "flows/control_ops.h"

#include <QPoint>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <optional>

class QWidget;

namespace gui {

/// The folder chooser's caption (UTF-8).
inline constexpr const char* FolderPrompt = QT_TRANSLATE_NOOP("SongSaver", "请选择保存文件夹:");

/// Asks the user for a folder in a modal dialog owned by owner, with prompt as its caption,
/// opening at startFolder; the chosen folder, or nothing when the user cancels or picks nothing
/// on the file system.
using FolderChooser = std::function<std::optional<std::filesystem::path>(
    QWidget* owner, const QString& prompt, const std::filesystem::path& startFolder)>;

/// Hands an address to the desktop's default handler; what the desktop answers is not looked at.
using LinkOpener = std::function<void(const QUrl& address)>;

/// The program's folder chooser: QFileDialog::getExistingDirectory, modal for the whole
/// application. Nothing when cancelled.
std::optional<std::filesystem::path> ChooseFolderInDialog(
    QWidget* owner, const QString& prompt, const std::filesystem::path& startFolder);

/// Where the folder chooser opens for a folder box holding boxFolder: that folder, or the
/// default folder when the box is empty; the nearest of its parents that exists when the
/// folder itself does not (yet), since a dialog cannot open at a missing folder.
std::filesystem::path ChooserStartFolder(
    const std::filesystem::path& boxFolder, const std::filesystem::path& defaultFolder);

/// The program's link opener: QDesktopServices::openUrl.
void OpenLinkOnDesktop(const QUrl& address);

/// The address as a URL that may go to the desktop: an absolute http or https address with a
/// host. Nothing for any other scheme (file:, javascript:, a program's own scheme), for an
/// empty text and for a text that is no valid URL: a song list cell comes from a server, and
/// must never open a local file or start a program.
std::optional<QUrl> WebAddress(const QString& address);

/// The main window's handlers that need no network: the browse and help buttons, the song
/// list's right click and the list menu's "打开音乐链接". The user-interface thread calls them.
class WindowHandlers {
public:
    /// owner (the main window) and controls must outlive this object. defaultFolder is what a
    /// cancelled folder choice writes into the folder box. Empty hooks mean the program's own
    /// (ChooseFolderInDialog, OpenLinkOnDesktop).
    WindowHandlers(QWidget& owner, flows::ControlOps& controls, std::filesystem::path defaultFolder,
        FolderChooser chooseFolder = {}, LinkOpener openLink = {});

    /// The browse button: the chooser opens at ChooserStartFolder; the chosen folder goes into
    /// the folder box; a cancelled choice puts the default folder there instead, without
    /// creating it.
    void BrowseFolder();
    /// The help button: opens HelpWindow over the owner, modal for the whole application, and
    /// returns at once; the window deletes itself when closed.
    void ShowHelpWindow();
    /// A right click in the song list at a screen position: with at least one selected row,
    /// pops up the list menu just right of and below the pointer; otherwise nothing.
    void ShowListMenu(const QPoint& pointer);
    /// The list menu's item: opens the first selected row's address when it is a web address
    /// (see WebAddress); nothing with no selected row.
    void OpenSongLink();

private:
    QWidget& owner_;
    flows::ControlOps& controls_;
    std::filesystem::path defaultFolder_;
    FolderChooser chooseFolder_;
    LinkOpener openLink_;
};

} // namespace gui
