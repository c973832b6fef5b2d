// SPDX-License-Identifier: MIT
#include "gui/main_window.h"
#include "gui/png_picture.h"

#include "test_support.h"

#include <QAction>
#include <QApplication>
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

#include <gtest/gtest.h>

#include <iostream>
#include <map>

namespace {

using gui::MainWindow;
using guitest::PumpUntil;

// One row of the layout table below. Geometry is in the window's client coordinates, because each
// control's parent must be the window itself.
struct ControlCase {
    const char* name; // objectName, the control's layout name
    const char* className; // Qt class that plays the control's kind
    QRect geometry; // client coordinates
    const char* text; // UTF-8
    // When this is zero, neither the pixel size nor bold is checked. The font must then equal the
    // application font for that widget's class.
    int fontPixels; // 0: the default GUI font
    bool bold;
    bool enabled;
    // Compared with the Qt::TabFocus bit of the focus policy only, so ClickFocus or WheelFocus
    // bits do not matter.
    bool tabStop;
};

// gtest finds this overload by argument-dependent lookup and prints only the layout name in
// failure messages, not the whole struct.
void PrintTo(const ControlCase& c, std::ostream* os)
{
    *os << c.name;
}

// Only labels, line edits and push buttons carry text here. Every other class yields an empty
// string, so the table's "" matches the list and the status bar.
QString TextOf(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->text();
    if (const auto* button = qobject_cast<const QPushButton*>(widget))
        return button->text();
    return {};
}

// Each test gets a freshly built window that stays hidden unless the test shows it.
class MainWindowTest : public testing::Test {
protected:
    MainWindow window;
};

class MainWindowControl : public MainWindowTest, public testing::WithParamInterface<ControlCase> { };

TEST_P(MainWindowControl, HasItsKindPlaceTextAndSettings)
{
    const ControlCase& c = GetParam();
    // findChild searches the whole tree, so the parent check below is what pins each control as a
    // direct child.
    const auto* widget = window.findChild<QWidget*>(QString::fromUtf8(c.name));
    ASSERT_NE(widget, nullptr);
    EXPECT_STREQ(widget->metaObject()->className(), c.className);
    EXPECT_EQ(widget->parentWidget(), &window);
    EXPECT_EQ(widget->geometry(), c.geometry);
    EXPECT_EQ(TextOf(widget), QString::fromUtf8(c.text));
    if (c.fontPixels != 0) {
        EXPECT_EQ(widget->font().pixelSize(), c.fontPixels);
        EXPECT_EQ(widget->font().bold(), c.bold);
    } else {
        // QApplication::font(widget) gives the font for that widget's class, which may differ from
        // the plain application font.
        EXPECT_EQ(widget->font(), QApplication::font(widget));
    }
    EXPECT_EQ(widget->isEnabled(), c.enabled);
    EXPECT_EQ((widget->focusPolicy() & Qt::TabFocus) != 0, c.tabStop);
    // isHidden rather than isVisible, because the window is never shown here and isVisible would
    // be false for every child.
    EXPECT_FALSE(widget->isHidden());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Layout, MainWindowControl, testing::Values(
    ControlCase{"标签2",           "QLabel",       {26, 8, 80, 32},    "请输入uid:", 14, true,  true,  false},
    ControlCase{"编辑框1_uid",      "QLineEdit",    {136, 10, 208, 32}, "",          14, false, true,  true},
    ControlCase{"按钮1",           "QPushButton",  {360, 8, 80, 32},   "如何获取UID", 0,  false, true,  true},
    ControlCase{"按钮2_查询用户",    "QPushButton",  {472, 8, 80, 32},   "查询用户",    0,  false, true,  true},
    ControlCase{"标签3",           "QLabel",       {584, 24, 80, 32},  "下载目录：",  0,  false, true,  false},
    ControlCase{"图片框1",          "QLabel",       {25, 47, 56, 56},   "",          0,  false, true,  false},
    ControlCase{"标签1",           "QLabel",       {89, 62, 32, 24},   "用户:",      14, false, true,  false},
    ControlCase{"编辑框1_用户名称",  "QLineEdit",    {137, 57, 207, 32}, "",          14, false, false, false},
    ControlCase{"按钮1_解析歌曲",    "QPushButton",  {360, 56, 80, 32},  "解析歌曲",    0,  false, true,  true},
    ControlCase{"按钮2_下载",       "QPushButton",  {472, 56, 80, 32},  "下载歌曲",    0,  false, true,  true},
    ControlCase{"编辑框1",          "QLineEdit",    {584, 64, 144, 24}, "",          0,  false, true,  true},
    ControlCase{"浏览",            "QPushButton",  {728, 62, 64, 26},  "浏览",       0,  false, true,  true},
    // The list ends where the status bar begins, so that its last row and scroll bar show.
    ControlCase{"超级列表框1",       "QTableWidget", {20, 104, 756, 275}, "",         14, false, true,  true},
    ControlCase{"状态条1",          "QStatusBar",   {0, 379, 794, 20},  "",          0,  false, true,  false}),
    [](const testing::TestParamInfo<ControlCase>& info) { return "Control" + std::to_string(info.index); });
// clang-format on

TEST_F(MainWindowTest, EditBoxesKeepTheirRoles)
{
    // The UID box takes input. The folder box only shows the chosen path, and the nickname box is
    // disabled and out of the focus chain.
    EXPECT_FALSE(window.UidBox()->isReadOnly());
    EXPECT_TRUE(window.UidBox()->hasFrame());
    EXPECT_TRUE(window.FolderBox()->isReadOnly());
    EXPECT_TRUE(window.FolderBox()->hasFrame());
    EXPECT_FALSE(window.NicknameBox()->isEnabled());
    EXPECT_EQ(window.NicknameBox()->focusPolicy(), Qt::NoFocus);
    // The folder box's and the list's selection stay visible without the focus.
    for (const QWidget* widget :
        { static_cast<QWidget*>(window.FolderBox()), static_cast<QWidget*>(window.SongList()) })
        EXPECT_EQ(widget->palette().color(QPalette::Inactive, QPalette::Highlight),
            widget->palette().color(QPalette::Active, QPalette::Highlight));
}

TEST_F(MainWindowTest, AvatarBoxIsAnUnscaledPictureOnWhite)
{
    const QLabel* avatar = window.AvatarBox();
    EXPECT_EQ(avatar->frameShape(), QFrame::Box);
    EXPECT_EQ(avatar->lineWidth(), 1);
    EXPECT_FALSE(avatar->hasScaledContents());
    EXPECT_EQ(avatar->alignment(), Qt::AlignLeft | Qt::AlignTop);
    EXPECT_TRUE(avatar->autoFillBackground());
    EXPECT_EQ(avatar->palette().color(QPalette::Window), QColor(Qt::white));
    // No avatar is loaded yet, so the label holds no pixmap until one is set.
    EXPECT_TRUE(avatar->pixmap().isNull());
}

TEST_F(MainWindowTest, SongListIsAReportWithFourFixedColumns)
{
    const QTableWidget* list = window.SongList();
    // The list starts empty; rows come only from later filling.
    EXPECT_EQ(list->rowCount(), 0);
    ASSERT_EQ(list->columnCount(), 4);
    struct Column {
        const char* header;
        int width;
        Qt::Alignment alignment;
    };
    const Column columns[] = {
        { "序号", 80, Qt::AlignLeft | Qt::AlignVCenter },
        { "歌曲名称", 120, Qt::AlignHCenter | Qt::AlignVCenter },
        { "歌曲链接", 430, Qt::AlignHCenter | Qt::AlignVCenter },
        { "下载状态", 120, Qt::AlignHCenter | Qt::AlignVCenter },
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto* header = list->horizontalHeaderItem(i);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->text(), QString::fromUtf8(columns[i].header));
        // textAlignment returns an int, so it is wrapped to compare flag sets.
        EXPECT_EQ(Qt::Alignment(header->textAlignment()), columns[i].alignment);
        EXPECT_EQ(list->columnWidth(i), columns[i].width);
    }
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_TRUE(list->showGrid());
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(list->isSortingEnabled());
    // Unclickable headers, together with sorting off, keep the row order as filled.
    EXPECT_FALSE(list->horizontalHeader()->sectionsClickable());
    EXPECT_FALSE(list->verticalHeader()->isVisible());
    EXPECT_EQ(list->palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(list->palette().color(QPalette::Text), QColor(Qt::black));
    EXPECT_EQ(list->contextMenuPolicy(), Qt::CustomContextMenu);
}

// The window is shown so the viewport gets its real height after the header and frame are laid
// out.
TEST_F(MainWindowTest, SongListShowsAsManyRowsAsAReportListOfItsSize)
{
    QTableWidget* list = window.SongList();
    window.show();
    // Forty rows are more than fit, so every row height checked is a uniform default and the
    // viewport is fully covered. For example, a 250-pixel viewport with 20-pixel rows gives 12.5
    // rows, inside the accepted range.
    list->setRowCount(40);
    const int rowHeight = list->rowHeight(0);
    EXPECT_EQ(rowHeight, QFontMetrics(list->font()).height() + gui::SongRowPadding);
    for (int row = 1; row < 40; ++row)
        ASSERT_EQ(list->rowHeight(row), rowHeight) << row;
    // As a report list of this height shows above the status bar: twelve or thirteen rows.
    const double rowsInHeight = static_cast<double>(list->viewport()->height()) / rowHeight;
    EXPECT_GE(rowsInHeight, 12.0) << "row height " << rowHeight;
    EXPECT_LT(rowsInHeight, 14.0) << "row height " << rowHeight;
    // Printed so that the measured figures show in the test log even when the range check passes.
    std::cout << "song list: " << rowsInHeight << " rows of " << rowHeight << " px\n";
}

TEST_F(MainWindowTest, StatusBarIsOneEmptyAreaWithoutGrip)
{
    const QStatusBar* bar = window.StatusBar();
    EXPECT_FALSE(bar->isSizeGripEnabled());
    // QRect::bottom is top plus height minus one. The table's status bar row gives 379 + 20 - 1 =
    // 398.
    EXPECT_EQ(bar->geometry().bottom(), MainWindow::ClientHeight - 1);
    EXPECT_EQ(bar->geometry().width(), MainWindow::ClientWidth);
    EXPECT_TRUE(window.StatusText()->text().isEmpty());
    EXPECT_EQ(window.StatusText()->parentWidget(), bar);
}

TEST_F(MainWindowTest, ListMenuOpensSongsLinkFirstThenTheRowsOtherActions)
{
    const QMenu* menu = window.ListMenu();
    EXPECT_EQ(menu->title(), QString::fromUtf8("超级列表框右键菜单"));
    QStringList items;
    // Separators are written as "-" so the joined string shows the grouping as well as the order.
    for (const QAction* action : menu->actions())
        items << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(items.join(QLatin1Char('|')),
        QString::fromUtf8("打开音乐链接|播放|打开所在文件夹|-|复制标题|复制链接|-|重新下载|清空列表"));
    EXPECT_EQ(menu->actions().front(), window.OpenSongLinkAction());
    EXPECT_TRUE(window.OpenSongLinkAction()->isEnabled());
    // The keys a desktop has for them, usable in the list without the menu.
    EXPECT_EQ(window.PlayAction()->shortcuts(),
        (QList<QKeySequence> { QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter) }));
    EXPECT_EQ(window.CopyLinkAction()->shortcut(), QKeySequence(QKeySequence::Copy));
    // Being among the list's own actions lets their shortcuts reach it without the menu.
    EXPECT_TRUE(window.SongList()->actions().contains(window.PlayAction()));
    EXPECT_TRUE(window.SongList()->actions().contains(window.CopyLinkAction()));
    EXPECT_FALSE(menu->isVisible());
}

TEST_F(MainWindowTest, OpenFolderButtonSitsAboveBrowseInTheFreeRoom)
{
    const QPushButton* open = window.OpenFolderButton();
    EXPECT_EQ(open->objectName(), QString::fromUtf8("打开"));
    EXPECT_EQ(open->text(), QString::fromUtf8("打开"));
    // The 26-pixel height ends at y 58, above the browse button's top at 62. The x of 728 lies
    // right of the 下载目录 label, which ends at 664.
    EXPECT_EQ(open->geometry(), QRect(728, 32, 64, 26));
    // It covers none of the controls that were there before.
    for (const QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child != open && child->isVisibleTo(&window) && child != window.StatusBar()) {
            EXPECT_FALSE(child->geometry().intersects(open->geometry())) << child->objectName().toStdString();
        }
}

TEST_F(MainWindowTest, WindowOpensAtItsOwnSizeAndOnlyGrows)
{
    EXPECT_EQ(window.size(), QSize(MainWindow::ClientWidth, MainWindow::ClientHeight));
    EXPECT_EQ(window.minimumSize(), QSize(MainWindow::ClientWidth, MainWindow::ClientHeight));
    // No real upper bound; only the minimum holds the window at its client size.
    EXPECT_GT(window.maximumSize().width(), 4000);
    EXPECT_GT(window.maximumSize().height(), 4000);
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(window.windowIcon().isNull());
    // A 32 by 32 pixmap can be had, matching the icon resource's own size.
    EXPECT_EQ(window.windowIcon().pixmap(32, 32).size(), QSize(32, 32));
}

TEST_F(MainWindowTest, ALargerWindowGivesItsRoomToTheListAndTheStatusBar)
{
    window.show();
    // Each direct child's geometry, other than the list and the status bar, is keyed by object
    // name before any resize. The map works because QString orders with operator<.
    std::map<QString, QRect> above;
    for (const QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child != window.SongList() && child != window.StatusBar())
            above[child->objectName()] = child->geometry();
    struct Size {
        int width, height;
    };
    // Larger both ways, then back to the window's own size, then a maximised window.
    for (const Size size : { Size { 1200, 800 }, Size { 900, 399 }, Size { 794, 399 } }) {
        SCOPED_TRACE(size.width);
        window.resize(size.width, size.height);
        // At 1200 by 800 this gives a 1162 by 676 list at (20, 104). It ends at y 780, where the
        // 20-pixel status bar begins. At 794 by 399 it gives the table's 756 by 275.
        EXPECT_EQ(window.SongList()->geometry(), QRect(20, 104, size.width - 38, size.height - 124));
        EXPECT_EQ(window.StatusBar()->geometry(), QRect(0, size.height - 20, size.width, 20));
        for (const QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (above.count(child->objectName()) != 0) {
                EXPECT_EQ(child->geometry(), above[child->objectName()]) << child->objectName().toStdString();
            }
    }
    window.showMaximized();
    // Maximising may complete asynchronously on the offscreen platform, so either the state flag
    // or a wider window ends the wait.
    PumpUntil([&] { return window.isMaximized() || window.width() > MainWindow::ClientWidth; });
    EXPECT_EQ(window.StatusBar()->geometry().bottom(), window.height() - 1);
    // After maximising, the list still ends exactly one pixel above the status bar's top.
    EXPECT_EQ(window.SongList()->geometry().bottom(), window.StatusBar()->geometry().top() - 1);
    window.close();
}

TEST_F(MainWindowTest, OpensCentredOnTheScreen)
{
    // The check is on the frame geometry against the primary screen's available area, so any title
    // bar height counts in the centring.
    window.ShowCentred();
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    const QPoint offset = window.frameGeometry().center() - screenCentre;
    EXPECT_EQ(offset, QPoint(0, 0)) << offset.x() << "," << offset.y();
    window.close();
}

TEST_F(MainWindowTest, BackgroundPictureIsDrawnOnceFromTheTopLeft)
{
    // Grabbing renders the hidden widget as it would paint.
    const QImage shown = window.grab().toImage();
    QImage expected(window.size(), QImage::Format_ARGB32);
    {
        QPainter painter(&expected);
        painter.fillRect(expected.rect(), window.palette().color(QPalette::Button));
        // The background resource is 800 by 450, larger than the window, so only its top-left part
        // falls inside the expected image.
        painter.drawImage(QPoint(0, 0), gui::LoadPngFile(QStringLiteral(":/pictures/background.png")));
    }
    // Points that no control covers show the picture's own pixels there, unscaled and
    // unshifted; blending may round a channel by one step.
    constexpr int RoundingSteps = 2;
    // Each point lies clear of every control. (700, 5) is above the download-folder label and
    // right of the query button. (5, 300) is left of the list at x 20. (790, 100) is right of the
    // list's edge at 776 and below the browse button's 88. (10, 20) is left of the UID label at
    // 26.
    for (const QPoint point : { QPoint(700, 5), QPoint(5, 300), QPoint(790, 100), QPoint(10, 20) }) {
        const QColor got = shown.pixelColor(point), want = expected.pixelColor(point);
        // The summed difference over three channels must stay within two.
        EXPECT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green())
                + std::abs(got.blue() - want.blue()),
            RoundingSteps)
            << point.x() << "," << point.y();
    }
    // The picture's wash differs from a plain button-face fill, so the check above means something.
    EXPECT_NE(expected.pixelColor(700, 5), window.palette().color(QPalette::Button));
}

TEST_F(MainWindowTest, RightClickInSongListReportsScreenPosition)
{
    QPoint reported;
    QObject::connect(&window, &MainWindow::songListRightClicked, [&](const QPoint& p) { reported = p; });
    const QPoint inside(30, 40);
    // Emitting the table's own signal with viewport coordinates skips a real mouse event. The
    // window must map the point through the viewport, not the table, to match.
    emit window.SongList()->customContextMenuRequested(inside);
    EXPECT_EQ(reported, window.SongList()->viewport()->mapToGlobal(inside));
}

} // namespace
