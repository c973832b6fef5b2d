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

/// Hands a local file or folder to the desktop, which opens it with its default application
/// (a song with the user's player, a folder with the file manager).
using FileOpener = std::function<void(const std::filesystem::path& file)>;

/// The program's file opener: QDesktopServices::openUrl with a file URL.
void OpenFileOnDesktop(const std::filesystem::path& file);

/// Whether a status cell says its row's song is in the download folder ("下载完成", "已下载").
bool ReadsAsSaved(const text::Text& status);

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
        FolderChooser chooseFolder = {}, LinkOpener openLink = {}, FileOpener openFile = {});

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

    /// The folder songs go to: the folder box's, or the default folder when the box is empty.
    std::filesystem::path DownloadFolder();
    /// The file a row's song was saved as, when the row says it is saved and the file is there:
    /// the name the download folder's index records for the song, else its title with ".m4a".
    std::optional<std::filesystem::path> SavedFileOf(int row);
    /// "播放" (and Enter, and a double click on a saved row): opens the first selected row's
    /// saved file with the desktop's default application; nothing for a row not saved.
    void PlaySong();
    /// "打开所在文件夹": opens the folder that holds the selected row's file, the download
    /// folder for a row not saved yet; nothing with no row selected.
    void OpenContainingFolder();
    /// The "打开" button: opens the download folder, made first when it is not there yet.
    void OpenDownloadFolder();
    /// "复制标题", "复制链接": the selected row's title or address onto the clipboard.
    void CopySongTitle();
    void CopySongLink();

private:
    QWidget& owner_;
    flows::ControlOps& controls_;
    std::filesystem::path defaultFolder_;
    FolderChooser chooseFolder_;
    LinkOpener openLink_;
    FileOpener openFile_;
};

} // namespace gui
