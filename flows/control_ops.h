// SPDX-License-Identifier: MIT
#pragma once

#include "text/byte_set.h"

#include <QtGlobal>

#include <cstdint>
#include <filesystem>
#include <functional>

namespace flows {

/// The song list's columns: serial number, cleaned title, stream address, download status.
inline constexpr int SerialColumn = 0;
inline constexpr int TitleColumn = 1;
inline constexpr int AddressColumn = 2;
inline constexpr int StatusColumn = 3;

/// Status text of a song that waits for its download: listed, or stopped before its end.
inline constexpr char WaitingStatusUtf8[] = "等待下载";
/// A song whose play page could not be read: "解析失败：<reason>".
inline constexpr char CollectFailedStatusUtf8[] = "解析失败";

/// What one of the collect and download buttons offers: its own action, a stop of the action
/// that runs (with the caption "停止解析" or "停止下载"), or nothing while a lookup runs.
enum class ActionButtonMode { Start, Stop, Disabled };

/// The captions of the collect and download buttons while their action runs (UTF-8).
inline constexpr const char* StopCollectionCaption = QT_TRANSLATE_NOOP("SongSaver", "停止解析");
inline constexpr const char* StopDownloadCaption = QT_TRANSLATE_NOOP("SongSaver", "停止下载");

/// The state of the three action buttons at one moment.
struct ActionButtons {
    bool queryEnabled = true;
    ActionButtonMode collect = ActionButtonMode::Start;
    ActionButtonMode download = ActionButtonMode::Start;

    bool operator==(const ActionButtons&) const = default;
};

/// How far a download run is, for a progress bar and the window's title.
struct RunProgress {
    /// Songs that ended (saved, failed, found saved or passed by) and the run's songs.
    int done = 0;
    int total = 0;
    /// Bytes received so far over all the run's transfers, and the bytes the run expects: the
    /// sizes its songs announced, and for the songs not begun yet the average of those; 0 while
    /// no size is known.
    std::int64_t bytesDone = 0;
    std::int64_t bytesTotal = 0;
    /// The run's last report: it has ended, whichever way.
    bool ended = false;

    bool operator==(const RunProgress&) const = default;
};

/// Every operation that handlers and workers perform on MainWindow's controls, and the one
/// way they show a message. Texts are GBK program text; the folder box holds a native path
/// so that a folder whose name GBK cannot hold still works.
///
/// Which song of the service a row of the list is.
struct SongKey {
    text::Text shareId;
    /// The singer's UID.
    text::Text uid;
    /// The title as the service sent it, before it was cleaned for the list and the file name:
    /// the tag keeps it. Empty when unknown (the list's title then serves).
    text::Text sentTitle {};

    bool operator==(const SongKey&) const = default;
};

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
    /// Keeps with a row, unseen, which song it is: its share id and its singer's UID.
    virtual void SetSongKey(int row, const SongKey& key) = 0;
    /// What SetSongKey kept with the row; empty for a row without one or that does not exist.
    virtual SongKey SongKeyOf(int row) = 0;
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

    /// Sets what the query, collect and download buttons offer, captions included.
    virtual void SetActionButtons(const ActionButtons& buttons) = 0;

    /// Shows a message and returns when the user has dismissed it.
    virtual void ShowMessage(const text::Text& message) = 0;

    /// Runs call on the user-interface thread later, after the calls queued before it, and
    /// returns at once; from the user-interface thread too. Once the program shuts down the
    /// call is dropped: a worker ending then has nobody left to tell.
    virtual void Post(std::function<void()> call) = 0;

    /// Sets what a cell says in full when its text is a shortening (a failed song's whole
    /// reason); empty: nothing more. Shown when a pointer rests on the cell.
    virtual void SetSongCellTip(int row, int column, const text::Text& tip)
    {
        (void)row;
        (void)column;
        (void)tip;
    }

    /// Tells the name in the download folder that the row's song is saved under, just before
    /// its status says it was saved. Only a front end that reports each file (the command
    /// line's --json) needs it.
    virtual void SetSongFile(int row, const std::string& fileName)
    {
        (void)row;
        (void)fileName;
    }

    /// Shows how far a download run is; called often while it runs (at most a few times a
    /// second) and once more when it has ended.
    virtual void ShowRunProgress(const RunProgress& progress) { (void)progress; }

    /// Whether the program has begun to shut down: a message the shutdown cut short returns
    /// into a state that is being released, which the caller must then leave alone.
    virtual bool ShuttingDown() const { return false; }
};

} // namespace flows
