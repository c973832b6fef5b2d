// SPDX-License-Identifier: MIT
#include "gui/window_handlers.h"

#include "gui/help_window.h"
#include "gui/qt_text.h"

#include "flows/song_download_run.h"
#include "library/folder_index.h"
#include "text/code_page.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>

#include <fcntl.h>
#include <unistd.h>

namespace gui {

namespace {

// The menu opens this far right of and below the pointer, so that the pointer does not rest
// on the first item when the right button that opened it is released.
constexpr int ListMenuOffset = 3;

} // namespace

std::optional<std::filesystem::path> ChooseFolderInDialog(
    QWidget* owner, const QString& prompt, const std::filesystem::path& startFolder)
{
    const QString folder = QFileDialog::getExistingDirectory(owner, prompt, FromPath(startFolder));
    if (folder.isEmpty())
        return std::nullopt;
    return ToPath(folder);
}

void OpenLinkOnDesktop(const QUrl& address)
{
    QDesktopServices::openUrl(address);
}

void OpenFileOnDesktop(const std::filesystem::path& file)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(FromPath(file)));
}

bool ReadsAsSaved(const text::Text& status)
{
    return status == text::Utf8StringToText(flows::DownloadDoneStatusUtf8)
        || status == text::Utf8StringToText(flows::AlreadySavedStatusUtf8);
}

std::optional<QUrl> WebAddress(const QString& address)
{
    if (address.isEmpty())
        return std::nullopt;
    // Tolerant, as a browser's address bar is: a blank or a Chinese name in the path is
    // encoded rather than refused. What matters for safety is the scheme, checked below.
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    // QUrl keeps schemes in lower case, so "HTTPS:" compares equal here.
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return std::nullopt;
    return url;
}

WindowHandlers::WindowHandlers(QWidget& owner, flows::ControlOps& controls, std::filesystem::path defaultFolder,
    FolderChooser chooseFolder, LinkOpener openLink, FileOpener openFile)
    : owner_(owner)
    , controls_(controls)
    , defaultFolder_(std::move(defaultFolder))
    , chooseFolder_(chooseFolder ? std::move(chooseFolder) : FolderChooser(ChooseFolderInDialog))
    , openLink_(openLink ? std::move(openLink) : LinkOpener(OpenLinkOnDesktop))
    , openFile_(openFile ? std::move(openFile) : FileOpener(OpenFileOnDesktop))
{
}

std::filesystem::path ChooserStartFolder(
    const std::filesystem::path& boxFolder, const std::filesystem::path& defaultFolder)
{
    std::filesystem::path folder = (boxFolder.empty() ? defaultFolder : boxFolder).lexically_normal();
    std::error_code error;
    while (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        if (folder == folder.parent_path())
            return {};
        folder = folder.parent_path();
    }
    return folder;
}

void WindowHandlers::BrowseFolder()
{
    const std::optional<std::filesystem::path> chosen = chooseFolder_(
        &owner_, Translated(FolderPrompt), ChooserStartFolder(controls_.FolderPath(), defaultFolder_));
    controls_.SetFolderPath(chosen && !chosen->empty() ? *chosen : defaultFolder_);
}

void WindowHandlers::ShowHelpWindow()
{
    auto* window = new HelpWindow(&owner_);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->OpenCentred();
}

void WindowHandlers::ShowListMenu(const QPoint& pointer)
{
    if (controls_.SelectedSongRowCount() < 1)
        return;
    controls_.PopUpListMenu(pointer.x() + ListMenuOffset, pointer.y() + ListMenuOffset);
}

void WindowHandlers::OpenSongLink()
{
    // With no selected row the row is -1, whose cell reads as an empty text.
    const int row = controls_.FirstSelectedSongRow();
    if (const std::optional<QUrl> address = WebAddress(ToQString(controls_.SongCell(row, flows::AddressColumn))))
        openLink_(*address);
}

} // namespace gui

namespace gui {

namespace {

// The name the folder's index records for a song, when the folder has an index that knows it.
// An index is only read here: a folder without one is not given one by a click.
std::optional<std::string> RecordedFileName(const std::filesystem::path& folder, const text::Text& shareId)
{
    std::error_code error;
    if (shareId.empty() || !std::filesystem::is_regular_file(folder / library::IndexFileName, error))
        return std::nullopt;
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return std::nullopt;
    const library::FolderIndex index = library::FolderIndex::Open(folderFd, folder);
    close(folderFd);
    const std::optional<library::SavedSong> song = index.FindByShareId(shareId);
    if (!song)
        return std::nullopt;
    return song->fileName;
}

} // namespace

std::filesystem::path WindowHandlers::DownloadFolder()
{
    const std::filesystem::path box = controls_.FolderPath();
    return box.empty() ? defaultFolder_ : box;
}

std::optional<std::filesystem::path> WindowHandlers::SavedFileOf(int row)
{
    if (!ReadsAsSaved(controls_.SongCell(row, flows::StatusColumn)))
        return std::nullopt;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::absolute(DownloadFolder(), error);
    const std::optional<std::string> recorded = RecordedFileName(folder, controls_.SongKeyOf(row).shareId);
    // The index names the file as the song was placed, whatever its title cleaned to; without
    // one the title's own name is what an earlier version of the program saved.
    const std::filesystem::path file = recorded
        ? folder / std::filesystem::path(*recorded)
        : folder / std::filesystem::path(text::TextToUtf8(controls_.SongCell(row, flows::TitleColumn)) + ".m4a");
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    return file;
}

void WindowHandlers::PlaySong()
{
    if (const std::optional<std::filesystem::path> file = SavedFileOf(controls_.FirstSelectedSongRow()))
        openFile_(*file);
}

void WindowHandlers::OpenContainingFolder()
{
    const int row = controls_.FirstSelectedSongRow();
    if (row < 0)
        return;
    if (const std::optional<std::filesystem::path> file = SavedFileOf(row)) {
        openFile_(file->parent_path());
        return;
    }
    OpenDownloadFolder();
}

void WindowHandlers::OpenDownloadFolder()
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::absolute(DownloadFolder(), error);
    // The folder the next download fills; opening it before the first one shows it empty
    // rather than failing.
    std::filesystem::create_directories(folder, error);
    if (std::filesystem::is_directory(folder, error))
        openFile_(folder);
}

void WindowHandlers::CopySongTitle()
{
    const int row = controls_.FirstSelectedSongRow();
    if (row >= 0)
        QGuiApplication::clipboard()->setText(ToQString(controls_.SongCell(row, flows::TitleColumn)));
}

void WindowHandlers::CopySongLink()
{
    const int row = controls_.FirstSelectedSongRow();
    if (row >= 0)
        QGuiApplication::clipboard()->setText(ToQString(controls_.SongCell(row, flows::AddressColumn)));
}

} // namespace gui
