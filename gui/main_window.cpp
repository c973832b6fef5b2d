// SPDX-License-Identifier: MIT
#include "gui/main_window.h"

#include "flows/control_ops.h"
#include "flows/song_download_run.h"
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
#include <QProgressBar>
#include <QPushButton>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>

#include <algorithm>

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

// Enter and Return press a focused button, as Space does: outside a dialog Qt leaves them to
// default buttons, which this window has none of.
class PressOnEnter final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<const QKeyEvent*>(event);
        auto* button = qobject_cast<QPushButton*>(watched);
        if (button == nullptr || key->modifiers() != Qt::NoModifier
            || (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter))
            return false;
        if (button->isEnabled())
            button->click();
        return true;
    }
};

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h)
{
    auto* button = new QPushButton(Translated(text), parent);
    PlaceAt(button, name, x, y, w, h);
    button->setAutoDefault(false);
    static PressOnEnter* const pressOnEnter = new PressOnEnter(QCoreApplication::instance());
    button->installEventFilter(pressOnEnter);
    return button;
}

// The top of the song list; everything above it keeps its place whatever the window's size.
constexpr int SongListTop = 104;
constexpr int SongListLeft = 20;
// The list's margin on the right at every size, as at the window's own size (794 - 776).
constexpr int SongListRightMargin = 18;

// A cell's text needs this much room beyond its glyphs: the item's margins on both sides.
int CellTextRoom(const QWidget& list, const QString& text)
{
    const int margin = list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1;
    return QFontMetrics(list.font()).horizontalAdvance(text) + 2 * margin + 2;
}

bool ReadsAsFailure(const QString& status)
{
    return status.startsWith(QString::fromUtf8(flows::DownloadFailedStatusUtf8))
        || status.startsWith(QString::fromUtf8(flows::CollectFailedStatusUtf8));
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

namespace {

QString Megabytes(std::int64_t bytes)
{
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1);
}

QString Duration(std::int64_t seconds)
{
    const auto two = [](std::int64_t value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3").arg(seconds / 3600).arg(two(seconds / 60 % 60)).arg(two(seconds % 60));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(two(seconds % 60));
}

// How far back the speed looks: long enough to smooth songs' starts and ends.
constexpr std::chrono::seconds SpeedWindow { 5 };

} // namespace

QString RunProgressLabel(const flows::RunProgress& progress, double bytesPerSecond)
{
    QStringList parts;
    parts << Translated(QT_TRANSLATE_NOOP("SongSaver", "%1/%2 首")).arg(progress.done).arg(progress.total);
    if (progress.bytesTotal > 0)
        parts << QStringLiteral("%1/%2 MB").arg(Megabytes(progress.bytesDone), Megabytes(progress.bytesTotal));
    if (bytesPerSecond > 0 && !progress.ended) {
        parts << QStringLiteral("%1 MB/s").arg(bytesPerSecond / (1024.0 * 1024.0), 0, 'f', 1);
        if (progress.bytesTotal > progress.bytesDone) {
            const auto left = static_cast<std::int64_t>(
                static_cast<double>(progress.bytesTotal - progress.bytesDone) / bytesPerSecond + 0.5);
            parts << Translated(QT_TRANSLATE_NOOP("SongSaver", "剩余 %1")).arg(Duration(left));
        }
    }
    return parts.join(QStringLiteral(" · "));
}

int RunPercent(const flows::RunProgress& progress)
{
    if (progress.bytesTotal > 0)
        return static_cast<int>(std::clamp<std::int64_t>(progress.bytesDone * 100 / progress.bytesTotal, 0, 100));
    if (progress.total > 0)
        return std::clamp(progress.done * 100 / progress.total, 0, 100);
    return 0;
}

void MainWindow::ShowRunProgress(const flows::RunProgress& progress)
{
    const auto now = std::chrono::steady_clock::now();
    byteSamples_.emplace_back(now, progress.bytesDone);
    while (byteSamples_.size() > 2 && now - byteSamples_.front().first > SpeedWindow)
        byteSamples_.pop_front();
    double speed = 0;
    const auto span = std::chrono::duration<double>(now - byteSamples_.front().first).count();
    if (span > 0.5)
        speed = static_cast<double>(progress.bytesDone - byteSamples_.front().second) / span;
    const int percent = RunPercent(progress);
    runProgress_->setRange(0, 100);
    runProgress_->setValue(percent);
    runProgress_->setFormat(RunProgressLabel(progress, speed));
    runProgress_->show();
    setWindowTitle(QStringLiteral("%1% - %2").arg(percent).arg(QString::fromUtf8(ProgramTitle)));
}

void MainWindow::ShowCollectionRunning()
{
    // A busy bar: the collection's figures are its status text.
    runProgress_->setRange(0, 0);
    runProgress_->setFormat(QString());
    runProgress_->show();
}

void MainWindow::EndRunProgress()
{
    byteSamples_.clear();
    runProgress_->hide();
    runProgress_->setRange(0, 100);
    runProgress_->reset();
    setWindowTitle(QString::fromUtf8(ProgramTitle));
}

QPalette WindowPalette()
{
    QPalette palette;
    const auto set = [&palette](QPalette::ColorRole role, QColor active, QColor disabled) {
        palette.setColor(QPalette::Active, role, active);
        palette.setColor(QPalette::Inactive, role, active);
        palette.setColor(QPalette::Disabled, role, disabled);
    };
    const QColor face(0xF0, 0xF0, 0xF0);
    // Greyed texts stay dark enough to read (6.5:1 on the face colour), unlike the usual pale grey.
    const QColor greyed(0x55, 0x55, 0x55);
    set(QPalette::Window, face, face);
    set(QPalette::WindowText, Qt::black, greyed);
    set(QPalette::Base, Qt::white, face);
    set(QPalette::AlternateBase, QColor(0xF7, 0xF7, 0xF7), face);
    set(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE1), QColor(0xFF, 0xFF, 0xE1));
    set(QPalette::ToolTipText, Qt::black, Qt::black);
    set(QPalette::PlaceholderText, QColor(0x5F, 0x5F, 0x5F), greyed);
    set(QPalette::Text, Qt::black, greyed);
    set(QPalette::Button, face, face);
    set(QPalette::ButtonText, Qt::black, greyed);
    set(QPalette::BrightText, Qt::white, Qt::white);
    set(QPalette::Light, Qt::white, Qt::white);
    set(QPalette::Midlight, QColor(0xE3, 0xE3, 0xE3), QColor(0xE3, 0xE3, 0xE3));
    set(QPalette::Mid, QColor(0xA0, 0xA0, 0xA0), QColor(0xA0, 0xA0, 0xA0));
    set(QPalette::Dark, QColor(0x80, 0x80, 0x80), QColor(0x80, 0x80, 0x80));
    set(QPalette::Shadow, QColor(0x69, 0x69, 0x69), QColor(0x69, 0x69, 0x69));
    set(QPalette::Highlight, QColor(0x00, 0x63, 0xB1), QColor(0x91, 0x91, 0x91));
    set(QPalette::HighlightedText, Qt::white, Qt::black);
    set(QPalette::Link, QColor(0x06, 0x45, 0xAD), QColor(0x06, 0x45, 0xAD));
    set(QPalette::LinkVisited, QColor(0x6B, 0x2F, 0xA0), QColor(0x6B, 0x2F, 0xA0));
    return palette;
}

Qt::Alignment SongColumnAlignment(int column)
{
    return (column == 0 ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter;
}

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent,
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint)
    , background_(LoadPngFile(QStringLiteral(":/pictures/background.png")))
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QString::fromUtf8(ProgramTitle));
    setWindowIcon(QIcon(QPixmap::fromImage(LoadPngFile(QStringLiteral(":/pictures/icon.png")))));
    setPalette(WindowPalette());
    setMinimumSize(ClientWidth, ClientHeight);
    resize(ClientWidth, ClientHeight);
    BuildControls();
    PlaceLowerControls();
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
    // In the free room right of the folder label, just above the browse button.
    openFolderButton_ = MakeButton(this, "打开", QT_TRANSLATE_NOOP("SongSaver", "打开"), 728, 32, 64, 26);
    openFolderButton_->setToolTip(Translated(QT_TRANSLATE_NOOP("SongSaver", "打开下载目录")));

    BuildSongList();

    statusBar_ = new QStatusBar(this);
    statusBar_->setObjectName(QString::fromUtf8("状态条1"));
    statusBar_->setSizeGripEnabled(false);
    statusBar_->setAutoFillBackground(true);
    // A label rather than showMessage(): a temporary message is wiped by any status tip,
    // such as the one a hovered menu item sends.
    statusText_ = new QLabel(statusBar_);
    statusText_->setObjectName(QStringLiteral("状态条1_文本"));
    statusBar_->addWidget(statusText_, 1);
    runProgress_ = new QProgressBar(statusBar_);
    runProgress_->setObjectName(QStringLiteral("状态条1_进度"));
    runProgress_->setRange(0, 1000);
    runProgress_->setTextVisible(true);
    runProgress_->setFixedWidth(380);
    runProgress_->setMaximumHeight(StatusBarHeight - 2);
    runProgress_->setFont(statusBar_->font());
    runProgress_->hide();
    statusBar_->addPermanentWidget(runProgress_);

    BuildListMenu();
}

void MainWindow::BuildListMenu()
{
    listMenu_ = new QMenu(Translated(QT_TRANSLATE_NOOP("SongSaver", "超级列表框右键菜单")), this);
    listMenu_->setObjectName(QString::fromUtf8("超级列表框右键菜单"));
    const auto add = [this](const char* text, QKeySequence key = {}) {
        QAction* action = listMenu_->addAction(Translated(text));
        action->setObjectName(QString::fromUtf8(text));
        if (!key.isEmpty()) {
            // Also an action of the list itself, so that the key works while it has the focus.
            action->setShortcut(key);
            action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            songList_->addAction(action);
        }
        return action;
    };
    openSongLinkAction_ = add(QT_TRANSLATE_NOOP("SongSaver", "打开音乐链接"));
    playAction_ = add(QT_TRANSLATE_NOOP("SongSaver", "播放"), QKeySequence(Qt::Key_Return));
    // The keypad's Enter plays too.
    playAction_->setShortcuts({ QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter) });
    openContainingFolderAction_ = add(QT_TRANSLATE_NOOP("SongSaver", "打开所在文件夹"));
    listMenu_->addSeparator();
    copyTitleAction_ = add(QT_TRANSLATE_NOOP("SongSaver", "复制标题"));
    copyLinkAction_ = add(QT_TRANSLATE_NOOP("SongSaver", "复制链接"), QKeySequence::Copy);
    listMenu_->addSeparator();
    downloadAgainAction_ = add(QT_TRANSLATE_NOOP("SongSaver", "重新下载"));
    clearListAction_ = add(QT_TRANSLATE_NOOP("SongSaver", "清空列表"));
}

void MainWindow::BuildSongList()
{
    songList_ = new QTableWidget(0, SongColumnCount, this);
    songList_->setObjectName(QString::fromUtf8("超级列表框1"));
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
        // The link column takes whatever room the others leave (FitSongColumns), so the user
        // widens the others; the status column then stays within the list.
        header->setSectionResizeMode(
            column, column == flows::AddressColumn ? QHeaderView::Fixed : QHeaderView::Interactive);
        songList_->setColumnWidth(column, SongColumnWidths[column]);
    }
    connect(header, &QHeaderView::sectionResized, this, [this] { FitSongColumns(); });
    connect(songList_->model(), &QAbstractItemModel::rowsInserted, this, [this] { FitSongColumns(); });
    connect(songList_->model(), &QAbstractItemModel::rowsRemoved, this, [this] { FitSongColumns(); });
    // The list follows the run until the user scrolls it elsewhere (wheel, bar, keys alike),
    // and again once they are back at the end.
    connect(songList_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!scrollingList_)
            followRows_ = value >= songList_->verticalScrollBar()->maximum();
    });
    songList_->viewport()->installEventFilter(this);
    songList_->installEventFilter(this);

    songList_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(songList_, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& position) { emit songListRightClicked(songList_->viewport()->mapToGlobal(position)); });
}

void MainWindow::PlaceLowerControls()
{
    const int listHeight = height() - StatusBarHeight - SongListTop;
    songList_->setGeometry(SongListLeft, SongListTop, width() - SongListLeft - SongListRightMargin, listHeight);
    statusBar_->setGeometry(0, height() - StatusBarHeight, width(), StatusBarHeight);
}

void MainWindow::FitSongColumns()
{
    // Widths set here resize sections, which calls back in.
    if (fittingColumns_)
        return;
    fittingColumns_ = true;
    const int serialWidth = CellTextRoom(*songList_, QString::number(std::max(songList_->rowCount(), 1)));
    if (songList_->columnWidth(flows::SerialColumn) < serialWidth)
        songList_->setColumnWidth(flows::SerialColumn, serialWidth);
    // At the window's own size, with no scroll bar, the columns' own widths leave the list a
    // few pixels to spare; the link column takes the rest of the room beyond that.
    int ownWidths = 0;
    for (const int width : SongColumnWidths)
        ownWidths += width;
    const int ownListWidth = ClientWidth - SongListLeft - SongListRightMargin;
    const int spare = std::max(0, ownListWidth - 2 * songList_->frameWidth() - ownWidths);
    int others = 0;
    for (int column = 0; column < SongColumnCount; ++column)
        if (column != flows::AddressColumn)
            others += songList_->columnWidth(column);
    songList_->setColumnWidth(
        flows::AddressColumn, std::max(MinLinkColumnWidth, songList_->viewport()->width() - others - spare));
    fittingColumns_ = false;
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PlaceLowerControls();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Home and End go to the first and last row, as in a report list, rather than to the
    // first and last column of the current row, which a list of whole rows does not show.
    if (watched == songList_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Home || key->key() == Qt::Key_End)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            QKeyEvent rowKey(QEvent::KeyPress, key->key(), Qt::ControlModifier, key->text());
            QCoreApplication::sendEvent(songList_, &rowKey);
            return true;
        }
    }
    // The viewport narrows when the vertical scroll bar appears and widens with the window.
    if (watched == songList_->viewport() && event->type() == QEvent::Resize)
        FitSongColumns();
    return QWidget::eventFilter(watched, event);
}

void MainWindow::ScrollListTo(int row)
{
    scrollingList_ = true;
    songList_->scrollTo(songList_->model()->index(row, 0));
    scrollingList_ = false;
}

void MainWindow::FollowSongRow(int row)
{
    if (followRows_ && row >= 0 && row < songList_->rowCount())
        ScrollListTo(row);
}

void MainWindow::ShowSongRowOutcome(int row)
{
    if (row < 0 || row >= songList_->rowCount())
        return;
    const QTableWidgetItem* status = songList_->item(row, flows::StatusColumn);
    const bool failed = status != nullptr && ReadsAsFailure(status->text());
    const QString reason = !failed ? QString() : status->toolTip().isEmpty() ? status->text() : status->toolTip();
    for (int column = 0; column < SongColumnCount; ++column) {
        QTableWidgetItem* item = songList_->item(row, column);
        if (item == nullptr)
            continue;
        item->setData(Qt::ForegroundRole, failed ? QVariant(QBrush(QColor::fromRgba(FailedRowText))) : QVariant());
        item->setData(
            Qt::BackgroundRole, failed ? QVariant(QBrush(QColor::fromRgba(FailedRowBackground))) : QVariant());
        if (column != flows::StatusColumn)
            item->setToolTip(reason);
    }
    if (auto* item = songList_->item(row, flows::StatusColumn))
        item->setIcon(failed ? style()->standardIcon(QStyle::SP_MessageBoxWarning) : QIcon());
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
    // Drawn once from the top-left corner: at the window's own size the picture is larger than
    // the client area and is cut off at the right and bottom; a larger window shows the plain
    // face colour beyond it rather than a second, misaligned copy.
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
