// SPDX-License-Identifier: MIT
#include "gui/window_handlers.h"

#include "gui/help_window.h"
#include "gui/qt_text.h"

#include <QDesktopServices>
#include <QFileDialog>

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
    FolderChooser chooseFolder, LinkOpener openLink)
    : owner_(owner)
    , controls_(controls)
    , defaultFolder_(std::move(defaultFolder))
    , chooseFolder_(chooseFolder ? std::move(chooseFolder) : FolderChooser(ChooseFolderInDialog))
    , openLink_(openLink ? std::move(openLink) : LinkOpener(OpenLinkOnDesktop))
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
