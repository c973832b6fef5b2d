// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStatusBar;
class QTableWidget;

namespace gui {

/// The program's one main window: the UID, nickname and folder boxes, the five buttons, the
/// avatar box, the song list, the status bar and the list menu, at fixed places on a fixed
/// 794 x 399 client area. It owns its widgets and nothing else; what the controls do is bound
/// from outside (Program). Each widget carries its layout name as objectName.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    /// Width and height of the client area; the status bar's place fixes them.
    static constexpr int ClientWidth = 794;
    static constexpr int ClientHeight = 399;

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
    QTableWidget* SongList() const { return songList_; }
    QStatusBar* StatusBar() const { return statusBar_; }
    /// The label inside the status bar that holds its text.
    QLabel* StatusText() const { return statusText_; }
    QMenu* ListMenu() const { return listMenu_; }
    /// The list menu's one item, "打开音乐链接".
    QAction* OpenSongLinkAction() const { return openSongLinkAction_; }

signals:
    /// A right click anywhere in the song list, at a screen position.
    void songListRightClicked(const QPoint& screenPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void BuildSongList();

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
    QTableWidget* songList_ = nullptr;
    QStatusBar* statusBar_ = nullptr;
    QLabel* statusText_ = nullptr;
    QMenu* listMenu_ = nullptr;
    QAction* openSongLinkAction_ = nullptr;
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

/// Song list column widths and header texts (UTF-8), left to right.
inline constexpr int SongColumnCount = 4;
inline constexpr int SongColumnWidths[SongColumnCount] = { 80, 120, 430, 120 };
inline constexpr const char* SongColumnHeaders[SongColumnCount]
    = { QT_TRANSLATE_NOOP("SongSaver", "序号"), QT_TRANSLATE_NOOP("SongSaver", "歌曲名称"),
          QT_TRANSLATE_NOOP("SongSaver", "歌曲链接"), QT_TRANSLATE_NOOP("SongSaver", "下载状态") };

/// Alignment of a song list column (header and cells alike).
Qt::Alignment SongColumnAlignment(int column);

} // namespace gui
