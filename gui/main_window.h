// SPDX-License-Identifier: MIT
#pragma once

#include "flows/control_ops.h"

#include <QImage>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTableWidget;

namespace gui {

/// The program's one main window: the UID, nickname and folder boxes, the five buttons, the
/// avatar box, the song list, the status bar and the list menu. It opens with a 794 x 399
/// client area and may be made larger (never smaller): the controls above the list keep their
/// places, the list and the status bar take the extra room. It owns its widgets and nothing
/// else; what the controls do is bound from outside (Program). Each widget carries its layout
/// name as objectName.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    /// Width and height of the client area at the window's own (and smallest) size.
    static constexpr int ClientWidth = 794;
    static constexpr int ClientHeight = 399;
    /// The status bar's height; it lies along the client area's bottom edge.
    static constexpr int StatusBarHeight = 20;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    /// Called from closeEvent before the window closes; the program's shutdown goes here.
    void SetCloseHandler(std::function<void()> handler);

    /// Shows the window centred on its screen.
    void ShowCentred();

    // The controls, for binding their events and for the control seam; the window owns them.
    QLineEdit* UidBox() const { return uidBox_; }
    QLineEdit* NicknameBox() const { return nicknameBox_; }
    QLineEdit* FolderBox() const { return folderBox_; }
    QLabel* AvatarBox() const { return avatarBox_; }
    QPushButton* HelpButton() const { return helpButton_; }
    QPushButton* QueryButton() const { return queryButton_; }
    QPushButton* CollectButton() const { return collectButton_; }
    QPushButton* DownloadButton() const { return downloadButton_; }
    QPushButton* BrowseButton() const { return browseButton_; }
    /// "打开", above the browse button: opens the download folder on the desktop.
    QPushButton* OpenFolderButton() const { return openFolderButton_; }
    QTableWidget* SongList() const { return songList_; }
    QStatusBar* StatusBar() const { return statusBar_; }
    /// The label inside the status bar that holds its text.
    QLabel* StatusText() const { return statusText_; }
    QMenu* ListMenu() const { return listMenu_; }
    /// The run's progress bar at the status bar's right end; hidden while no run is under way.
    QProgressBar* RunProgressBar() const { return runProgress_; }

    /// Shows a download run's progress: the bar with songs, bytes, speed and time left, and
    /// the run's percentage in the window's title.
    void ShowRunProgress(const flows::RunProgress& progress);
    /// Shows that a collection runs: the bar moves without figures.
    void ShowCollectionRunning();
    /// The run has ended: the bar goes, the title is the program's name again.
    void EndRunProgress();
    /// The list menu's items, first to last. "打开音乐链接" comes first, as it always did; the
    /// others act on the selected row or on the whole list. Those with a key have it in the
    /// list too (Enter plays, Ctrl+C copies the link).
    QAction* OpenSongLinkAction() const { return openSongLinkAction_; }
    QAction* PlayAction() const { return playAction_; }
    QAction* OpenContainingFolderAction() const { return openContainingFolderAction_; }
    QAction* CopyTitleAction() const { return copyTitleAction_; }
    QAction* CopyLinkAction() const { return copyLinkAction_; }
    QAction* DownloadAgainAction() const { return downloadAgainAction_; }
    QAction* ClearListAction() const { return clearListAction_; }

    /// Scrolls the song list to a row that has just finished, as long as the list follows the
    /// run: it does until the user scrolls it elsewhere, and again once they scroll back to
    /// the end. A row that does not exist is left alone.
    void FollowSongRow(int row);
    /// Whether the song list follows the run (see FollowSongRow).
    bool FollowsSongRows() const { return followRows_; }
    /// Makes a row stand out when its status cell reads as a failure (colour, an icon and the
    /// reason as every cell's tip), and plain again when it no longer does.
    void ShowSongRowOutcome(int row);

signals:
    /// A right click anywhere in the song list, at a screen position.
    void songListRightClicked(const QPoint& screenPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void BuildSongList();
    void BuildListMenu();
    // Puts the list and the status bar into the client area's lower part.
    void PlaceLowerControls();
    // Keeps the columns within the list: the serial column as wide as its largest number
    // needs, the link column taking what the others leave.
    void FitSongColumns();
    // The list's own scrolling, which must not count as the user's.
    void ScrollListTo(int row);

    // Bytes received at moments of the last few seconds, for the speed.
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::int64_t>> byteSamples_;
    QProgressBar* runProgress_ = nullptr;
    bool followRows_ = true;
    bool scrollingList_ = false;
    bool fittingColumns_ = false;

    QImage background_;
    std::function<void()> closeHandler_;

    QLineEdit* uidBox_ = nullptr;
    QLineEdit* nicknameBox_ = nullptr;
    QLineEdit* folderBox_ = nullptr;
    QLabel* avatarBox_ = nullptr;
    QPushButton* helpButton_ = nullptr;
    QPushButton* queryButton_ = nullptr;
    QPushButton* collectButton_ = nullptr;
    QPushButton* downloadButton_ = nullptr;
    QPushButton* browseButton_ = nullptr;
    QPushButton* openFolderButton_ = nullptr;
    QTableWidget* songList_ = nullptr;
    QStatusBar* statusBar_ = nullptr;
    QLabel* statusText_ = nullptr;
    QMenu* listMenu_ = nullptr;
    QAction* openSongLinkAction_ = nullptr;
    QAction* playAction_ = nullptr;
    QAction* openContainingFolderAction_ = nullptr;
    QAction* copyTitleAction_ = nullptr;
    QAction* copyLinkAction_ = nullptr;
    QAction* downloadAgainAction_ = nullptr;
    QAction* clearListAction_ = nullptr;
};

/// The font of the controls that have a "14-px" font: characters 14 pixels high, bold or not,
/// with a CJK-capable face first in line so that Chinese never shows as empty boxes.
QFont ControlFont(bool bold);

/// The collect and download buttons' own captions (UTF-8).
inline constexpr const char* CollectCaption = QT_TRANSLATE_NOOP("SongSaver", "解析歌曲");
inline constexpr const char* DownloadCaption = QT_TRANSLATE_NOOP("SongSaver", "下载歌曲");

/// Pixels a song list row has beyond its text's line height, split above and below.
inline constexpr int SongRowPadding = 4;

/// The height of a song list row in the given font.
int SongRowHeight(const QFont& font);

/// The narrowest the link column gets when the window is small or another column is widened.
inline constexpr int MinLinkColumnWidth = 120;

/// The colours of a failed row: readable on each other and on the list's white.
inline constexpr QRgb FailedRowText = 0xFFA50E0E;
inline constexpr QRgb FailedRowBackground = 0xFFFDECEA;

/// The program's name, the window's title when no run is under way.
inline constexpr char ProgramTitle[] = "SongSaver";

/// How a download run's progress reads in its bar: "37/500 首 · 120.5/800.0 MB · 1.2 MB/s ·
/// 剩余 3:20"; the bytes, speed and time left only once they are known.
QString RunProgressLabel(const flows::RunProgress& progress, double bytesPerSecond);
/// The run's share done, 0 to 100: by bytes once a size is known, else by songs.
int RunPercent(const flows::RunProgress& progress);

/// The window's own palette: it paints a light picture behind its labels, so its colours are
/// pinned to a light set whatever the desktop's palette is.
QPalette WindowPalette();

/// Song list column widths and header texts (UTF-8), left to right.
inline constexpr int SongColumnCount = 4;
inline constexpr int SongColumnWidths[SongColumnCount] = { 80, 120, 430, 120 };
inline constexpr const char* SongColumnHeaders[SongColumnCount]
    = { QT_TRANSLATE_NOOP("SongSaver", "序号"), QT_TRANSLATE_NOOP("SongSaver", "歌曲名称"),
          QT_TRANSLATE_NOOP("SongSaver", "歌曲链接"), QT_TRANSLATE_NOOP("SongSaver", "下载状态") };

/// Alignment of a song list column (header and cells alike).
Qt::Alignment SongColumnAlignment(int column);

} // namespace gui
