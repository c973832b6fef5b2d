#pragma once

#include "text/byte_set.h"

#include <filesystem>

namespace app {

/// The song list's columns: serial number, cleaned title, stream address, download status.
inline constexpr int SerialColumn = 0;
inline constexpr int TitleColumn = 1;
inline constexpr int AddressColumn = 2;
inline constexpr int StatusColumn = 3;

/// Every operation that handlers and workers perform on MainWindow's controls, and the one
/// way they show a message. Texts are GBK program text; the folder box holds a native path
/// so that a folder whose name GBK cannot hold still works.
///
/// Any thread may call these. An implementation carries each call out on the user-interface
/// thread and waits for it; once the program shuts down, calls from other threads return at
/// once with the neutral value named here (empty text or path, 0, -1, nothing done).
/// Rows and columns count from 0.
class ControlOps {
public:
    virtual ~ControlOps() = default;

    /// The UID box's whole text.
    virtual text::Text UidText() = 0;
    /// The folder box's whole text as a path; empty when the box is empty.
    virtual std::filesystem::path FolderPath() = 0;
    /// Replaces the folder box's text.
    virtual void SetFolderPath(const std::filesystem::path& folder) = 0;
    /// Replaces the nickname box's text.
    virtual void SetNicknameText(const text::Text& nickname) = 0;
    /// Replaces the avatar box's picture by the picture in the bytes of a BMP file, drawn at
    /// its own size from the top-left corner. Bytes that hold no BMP picture leave the box
    /// without a picture.
    virtual void SetAvatarPicture(const text::ByteSet& bmpFile) = 0;

    /// The number of rows of the song list.
    virtual int SongRowCount() = 0;
    /// Appends an empty row at the end of the song list; gives its index (-1 when none was added).
    virtual int AppendSongRow() = 0;
    /// The text of one cell; empty for a cell that does not exist.
    virtual text::Text SongCell(int row, int column) = 0;
    /// Replaces the text of one cell; a cell that does not exist is left alone.
    virtual void SetSongCell(int row, int column, const text::Text& cellText) = 0;
    /// The first row whose cell in the given column holds exactly the given text, or -1.
    virtual int FindSongRow(int column, const text::Text& cellText) = 0;
    /// The number of selected rows.
    virtual int SelectedSongRowCount() = 0;
    /// The index of the first selected row, or -1 when none is selected.
    virtual int FirstSelectedSongRow() = 0;
    /// Scrolls the song list so that the row is in view; nothing for a row that does not exist.
    virtual void ScrollSongRowIntoView(int row) = 0;

    /// Replaces the status bar's text.
    virtual void SetStatusText(const text::Text& status) = 0;
    /// Pops up the list menu with its top-left corner at a screen position; returns at once.
    virtual void PopUpListMenu(int screenX, int screenY) = 0;

    /// Enables or disables the query and collect buttons (disabled while a collection runs).
    virtual void SetCollectionControlsEnabled(bool enabled) = 0;
    /// Enables or disables the download button (disabled while a download runs).
    virtual void SetDownloadControlsEnabled(bool enabled) = 0;

    /// Shows a message and returns when the user has dismissed it.
    virtual void ShowMessage(const text::Text& message) = 0;
};

} // namespace app
