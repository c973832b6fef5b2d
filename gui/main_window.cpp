// SPDX-License-Identifier: MIT
#include "gui/main_window.h"

#include "gui/png_picture.h"
#include "gui/qt_text.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTableWidget>

namespace gui {

namespace {

// Text of the 14-px font, in pixels; it fixes glyph height whatever the screen's resolution.
constexpr int ControlFontPixels = 14;

// Faces that hold the program's Chinese texts, first found first used.
const QStringList CjkFamilies = { QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
    QStringLiteral("Droid Sans Fallback") };

void PlaceAt(QWidget* widget, const char* name, int x, int y, int width, int height)
{
    widget->setObjectName(QString::fromUtf8(name));
    widget->setGeometry(x, y, width, height);
}

// A selection drawn the same with and without the focus, so it stays visible.
void KeepSelectionVisible(QWidget* widget)
{
    QPalette palette = widget->palette();
    for (auto role : { QPalette::Highlight, QPalette::HighlightedText })
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    widget->setPalette(palette);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h)
{
    auto* label = new QLabel(Translated(text), parent);
    PlaceAt(label, name, x, y, w, h);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h)
{
    auto* button = new QPushButton(Translated(text), parent);
    PlaceAt(button, name, x, y, w, h);
    button->setAutoDefault(false);
    return button;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int x, int y, int w, int h)
{
    auto* edit = new QLineEdit(parent);
    PlaceAt(edit, name, x, y, w, h);
    return edit;
}

} // namespace

int SongRowHeight(const QFont& font)
{
    return QFontMetrics(font).height() + SongRowPadding;
}

QFont ControlFont(bool bold)
{
    QFont font = QApplication::font();
    QStringList families = CjkFamilies;
    families.append(font.families());
    font.setFamilies(families);
    font.setPixelSize(ControlFontPixels);
    font.setBold(bold);
    return font;
}

Qt::Alignment SongColumnAlignment(int column)
{
    return (column == 0 ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter;
}

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent,
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , background_(LoadPngFile(QStringLiteral(":/pictures/background.png")))
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("SongSaver"));
    setWindowIcon(QIcon(QPixmap::fromImage(LoadPngFile(QStringLiteral(":/pictures/icon.png")))));
    setFixedSize(ClientWidth, ClientHeight);
    BuildControls();
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildControls()
{
    auto* uidPrompt = MakeLabel(this, "标签2", QT_TRANSLATE_NOOP("SongSaver", "请输入uid:"), 26, 8, 80, 32);
    uidPrompt->setFont(ControlFont(true));

    uidBox_ = MakeEdit(this, "编辑框1_uid", 136, 10, 208, 32);
    uidBox_->setFont(ControlFont(false));

    helpButton_ = MakeButton(this, "按钮1", QT_TRANSLATE_NOOP("SongSaver", "如何获取UID"), 360, 8, 80, 32);
    queryButton_ = MakeButton(this, "按钮2_查询用户", QT_TRANSLATE_NOOP("SongSaver", "查询用户"), 472, 8, 80, 32);
    MakeLabel(this, "标签3", QT_TRANSLATE_NOOP("SongSaver", "下载目录："), 584, 24, 80, 32);

    avatarBox_ = new QLabel(this);
    PlaceAt(avatarBox_, "图片框1", 25, 47, 56, 56);
    avatarBox_->setFrameShape(QFrame::Box);
    avatarBox_->setLineWidth(1);
    avatarBox_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    avatarBox_->setScaledContents(false);
    avatarBox_->setAutoFillBackground(true);
    QPalette avatarPalette = avatarBox_->palette();
    avatarPalette.setColor(QPalette::Window, Qt::white);
    avatarBox_->setPalette(avatarPalette);

    auto* userLabel = MakeLabel(this, "标签1", QT_TRANSLATE_NOOP("SongSaver", "用户:"), 89, 62, 32, 24);
    userLabel->setFont(ControlFont(false));

    nicknameBox_ = MakeEdit(this, "编辑框1_用户名称", 137, 57, 207, 32);
    nicknameBox_->setFont(ControlFont(false));
    nicknameBox_->setEnabled(false);
    nicknameBox_->setFocusPolicy(Qt::NoFocus);

    collectButton_ = MakeButton(this, "按钮1_解析歌曲", CollectCaption, 360, 56, 80, 32);
    downloadButton_ = MakeButton(this, "按钮2_下载", DownloadCaption, 472, 56, 80, 32);

    folderBox_ = MakeEdit(this, "编辑框1", 584, 64, 144, 24);
    folderBox_->setReadOnly(true);
    KeepSelectionVisible(folderBox_);

    browseButton_ = MakeButton(this, "浏览", QT_TRANSLATE_NOOP("SongSaver", "浏览"), 728, 62, 64, 26);

    BuildSongList();

    statusBar_ = new QStatusBar(this);
    PlaceAt(statusBar_, "状态条1", 0, 379, ClientWidth, 20);
    statusBar_->setSizeGripEnabled(false);
    // The song list runs on under the status bar; the bar covers its bottom edge.
    statusBar_->setAutoFillBackground(true);
    statusBar_->raise();
    // A label rather than showMessage(): a temporary message is wiped by any status tip,
    // such as the one a hovered menu item sends.
    statusText_ = new QLabel(statusBar_);
    statusText_->setObjectName(QStringLiteral("状态条1_文本"));
    statusBar_->addWidget(statusText_, 1);

    listMenu_ = new QMenu(Translated(QT_TRANSLATE_NOOP("SongSaver", "超级列表框右键菜单")), this);
    listMenu_->setObjectName(QString::fromUtf8("超级列表框右键菜单"));
    openSongLinkAction_ = listMenu_->addAction(Translated(QT_TRANSLATE_NOOP("SongSaver", "打开音乐链接")));
    openSongLinkAction_->setObjectName(QString::fromUtf8("打开音乐链接"));
}

void MainWindow::BuildSongList()
{
    songList_ = new QTableWidget(0, SongColumnCount, this);
    PlaceAt(songList_, "超级列表框1", 20, 104, 756, 296);
    songList_->setFont(ControlFont(false));
    songList_->setFrameShape(QFrame::StyledPanel);
    songList_->setShowGrid(true);
    songList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    songList_->setSelectionMode(QAbstractItemView::SingleSelection);
    songList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    songList_->setSortingEnabled(false);
    songList_->setMouseTracking(false);
    songList_->verticalHeader()->setVisible(false);
    // Rows as high as a report list's: the text's line height and a little air, so that the
    // list shows thirteen or fourteen rows rather than the style's roomy default of eight.
    songList_->verticalHeader()->setMinimumSectionSize(1);
    songList_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    songList_->verticalHeader()->setDefaultSectionSize(SongRowHeight(songList_->font()));
    songList_->setWordWrap(false);
    KeepSelectionVisible(songList_);

    QPalette listPalette = songList_->palette();
    listPalette.setColor(QPalette::Base, Qt::white);
    listPalette.setColor(QPalette::Text, Qt::black);
    songList_->setPalette(listPalette);

    auto* header = songList_->horizontalHeader();
    header->setSectionsClickable(false);
    header->setSortIndicatorShown(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    for (int column = 0; column < SongColumnCount; ++column) {
        auto* item = new QTableWidgetItem(Translated(SongColumnHeaders[column]));
        item->setTextAlignment(SongColumnAlignment(column));
        songList_->setHorizontalHeaderItem(column, item);
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        songList_->setColumnWidth(column, SongColumnWidths[column]);
    }

    songList_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(songList_, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& position) { emit songListRightClicked(songList_->viewport()->mapToGlobal(position)); });
}

void MainWindow::SetCloseHandler(std::function<void()> handler)
{
    closeHandler_ = std::move(handler);
}

void MainWindow::ShowCentred()
{
    show();
    // The frame is known only once the window is shown; centre the window with its frame.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void MainWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    // Drawn once from the top-left corner: the picture is larger than the client area, so
    // tiling would never show a second copy; it is simply cut off at the right and bottom.
    if (!background_.isNull())
        painter.drawImage(QPoint(0, 0), background_);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (closeHandler_)
        closeHandler_();
    event->accept();
}

} // namespace gui
