// SPDX-License-Identifier: MIT
// The song list as a person works in it: a long list that fits above the status bar, a run
// that it follows until the user scrolls elsewhere, and failed rows that stand out.
#include "gui/main_window.h"
#include "gui/qt_control_ops.h"

#include "test_support.h"

#include "text/code_page.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

namespace {

using gui::MainWindow;
using guitest::PumpUntil;

text::Text Gbk(const char* utf8)
{
    return text::Utf8StringToText(utf8);
}

class SongListTest : public testing::Test {
protected:
    void SetUp() override
    {
        window.show();
        PumpUntil([&] { return window.isVisible(); });
    }

    void TearDown() override { window.close(); }

    void AddRows(int count)
    {
        for (int i = 0; i < count; ++i) {
            const int row = controls.AppendSongRow();
            controls.SetSongCell(row, flows::SerialColumn, std::to_string(row + 1));
            controls.SetSongCell(row, flows::TitleColumn, "song " + std::to_string(row + 1));
            controls.SetSongCell(row, flows::AddressColumn, "https://audio.example.test/" + std::to_string(row));
            controls.SetSongCell(row, flows::StatusColumn, Gbk(flows::WaitingStatusUtf8));
        }
        QCoreApplication::processEvents();
    }

    QTableWidget& List() { return *window.SongList(); }

    // Where the list's viewport lies, in the window's coordinates.
    QRect ViewportInWindow()
    {
        QWidget* viewport = List().viewport();
        return QRect(viewport->mapTo(&window, QPoint(0, 0)), viewport->size());
    }

    // Whether a row lies wholly inside the viewport.
    bool RowFullyShown(int row)
    {
        const QRect cell = List().visualRect(List().model()->index(row, 0));
        return List().viewport()->rect().contains(cell);
    }

    MainWindow window;
    gui::QtControlOps controls { window, [](const QString&) {} };
};

TEST_F(SongListTest, FiveHundredRowsFitAboveTheStatusBar)
{
    AddRows(500);
    List().setFocus();
    QTest::keyClick(&List(), Qt::Key_End);
    QCoreApplication::processEvents();

    EXPECT_EQ(List().currentRow(), 499);
    EXPECT_TRUE(RowFullyShown(499));
    const int statusTop = window.StatusBar()->geometry().top();
    EXPECT_LE(ViewportInWindow().bottom(), statusTop - 1);
    // The sideways scroll bar, when the list shows one, is above the status bar too.
    const QScrollBar* sideways = List().horizontalScrollBar();
    if (sideways->isVisible()) {
        EXPECT_LE(sideways->mapTo(&window, QPoint(0, sideways->height() - 1)).y(), statusTop - 1);
    }

    // The largest serial number shows whole: its column is wide enough and lies in view.
    const QString serial = guitest::CellText(window, 499, flows::SerialColumn);
    ASSERT_EQ(serial, QStringLiteral("500"));
    const QRect serialCell = List().visualRect(List().model()->index(499, flows::SerialColumn));
    EXPECT_GE(serialCell.left(), 0);
    const QFontMetrics metrics(List().font());
    EXPECT_EQ(metrics.elidedText(serial, Qt::ElideRight, serialCell.width() - 8), serial);

    // Every column lies within the list, so the status column is reachable without scrolling.
    const QRect status = List().visualRect(List().model()->index(499, flows::StatusColumn));
    EXPECT_LE(status.right(), List().viewport()->width() - 1);
    EXPECT_EQ(List().horizontalScrollBar()->maximum(), 0);

    // Home goes back to the first row.
    QTest::keyClick(&List(), Qt::Key_Home);
    EXPECT_EQ(List().currentRow(), 0);
    EXPECT_TRUE(RowFullyShown(0));
}

TEST_F(SongListTest, WideningAColumnKeepsTheStatusColumnWithinTheList)
{
    AddRows(40);
    const int titleWidth = List().columnWidth(flows::TitleColumn);
    List().horizontalHeader()->resizeSection(flows::TitleColumn, titleWidth + 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(List().columnWidth(flows::TitleColumn), titleWidth + 200);
    const QRect status = List().visualRect(List().model()->index(0, flows::StatusColumn));
    EXPECT_LE(status.right(), List().viewport()->width() - 1);
    EXPECT_EQ(List().horizontalScrollBar()->maximum(), 0);
}

TEST_F(SongListTest, TheLinkColumnTakesTheRoomOfALargerWindow)
{
    AddRows(3);
    const int before = List().columnWidth(flows::AddressColumn);
    window.resize(MainWindow::ClientWidth + 300, MainWindow::ClientHeight + 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(List().columnWidth(flows::AddressColumn), before + 300);
    window.resize(MainWindow::ClientWidth, MainWindow::ClientHeight);
    QCoreApplication::processEvents();
    EXPECT_EQ(List().columnWidth(flows::AddressColumn), before);
}

// What the user does to the list between two finished rows.
struct ScrollCase {
    const char* name;
    std::function<void(QTableWidget&)> act;
    bool follows; // whether the next finished row is brought into view
};

void PrintTo(const ScrollCase& c, std::ostream* os)
{
    *os << c.name;
}

void Wheel(QTableWidget& list, int steps)
{
    const QPoint inside = list.viewport()->rect().center();
    QWheelEvent wheel(inside, list.viewport()->mapToGlobal(inside), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list.viewport(), &wheel);
}

void Key(QTableWidget& list, Qt::Key key)
{
    list.setFocus();
    QTest::keyClick(&list, key);
}

class FollowTest : public SongListTest, public testing::WithParamInterface<ScrollCase> { };

TEST_P(FollowTest, TheListFollowsUntilTheUserScrollsAway)
{
    const ScrollCase& c = GetParam();
    AddRows(500);
    window.FollowSongRow(200);
    ASSERT_TRUE(RowFullyShown(200));
    c.act(List());
    QCoreApplication::processEvents();
    const int userPlace = List().verticalScrollBar()->value();

    window.FollowSongRow(300);
    EXPECT_EQ(window.FollowsSongRows(), c.follows);
    if (c.follows) {
        EXPECT_TRUE(RowFullyShown(300));
    } else {
        EXPECT_EQ(List().verticalScrollBar()->value(), userPlace);
        EXPECT_FALSE(RowFullyShown(300));
    }
    // The same holds for the rows that finish after it.
    window.FollowSongRow(400);
    EXPECT_EQ(RowFullyShown(400), c.follows);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(ScrollActions, FollowTest, testing::Values(
    ScrollCase{"nothing", [](QTableWidget&) {}, true},
    ScrollCase{"wheel up", [](QTableWidget& l) { Wheel(l, 3); }, false},
    ScrollCase{"wheel down", [](QTableWidget& l) { Wheel(l, -3); }, false},
    ScrollCase{"bar dragged to the top", [](QTableWidget& l) { l.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum); }, false},
    ScrollCase{"page up key", [](QTableWidget& l) { l.setCurrentCell(200, 0); Key(l, Qt::Key_PageUp); }, false},
    ScrollCase{"wheel up, then the bar to the end", [](QTableWidget& l) {
        Wheel(l, 3);
        l.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum); }, true},
    ScrollCase{"page up, then the End key", [](QTableWidget& l) {
        l.setCurrentCell(200, 0); Key(l, Qt::Key_PageUp); Key(l, Qt::Key_End); }, true},
    ScrollCase{"wheel up, then wheel back down past the end", [](QTableWidget& l) {
        Wheel(l, 3);
        // A turn of the wheel scrolls at most a page; enough turns to pass the end.
        for (int turn = 0; turn < 200; ++turn) Wheel(l, -1); }, true}),
    [](const testing::TestParamInfo<ScrollCase>& info) { return "Case" + std::to_string(info.index); });
// clang-format on

// A status and whether its row stands out as failed.
struct OutcomeCase {
    const char* status; // UTF-8
    const char* tip; // UTF-8, the whole reason
    bool failed;
};

void PrintTo(const OutcomeCase& c, std::ostream* os)
{
    *os << c.status;
}

class RowOutcomeTest : public SongListTest, public testing::WithParamInterface<OutcomeCase> { };

TEST_P(RowOutcomeTest, FailedRowsStandOutWithTheirReason)
{
    const OutcomeCase& c = GetParam();
    AddRows(2);
    // A row that failed before, so that a later outcome must also undo the marking.
    controls.SetSongCellTip(0, flows::StatusColumn, Gbk("下载失败：连接被重置"));
    controls.SetSongCell(0, flows::StatusColumn, Gbk("下载失败"));
    controls.SetSongCellTip(0, flows::StatusColumn, Gbk(c.tip));
    controls.SetSongCell(0, flows::StatusColumn, Gbk(c.status));

    for (int column = 0; column < gui::SongColumnCount; ++column) {
        SCOPED_TRACE(column);
        const QTableWidgetItem* item = List().item(0, column);
        ASSERT_NE(item, nullptr);
        const QVariant foreground = item->data(Qt::ForegroundRole);
        if (c.failed) {
            EXPECT_EQ(foreground.value<QBrush>().color(), QColor::fromRgba(gui::FailedRowText));
            EXPECT_EQ(item->data(Qt::BackgroundRole).value<QBrush>().color(), QColor::fromRgba(gui::FailedRowBackground));
            // The status cell keeps the tip the run gave it; the others say why the row failed.
            EXPECT_EQ(item->toolTip(),
                QString::fromUtf8(column == flows::StatusColumn ? c.tip : *c.tip ? c.tip : c.status));
        } else {
            EXPECT_FALSE(foreground.isValid());
            EXPECT_FALSE(item->data(Qt::BackgroundRole).isValid());
            if (column != flows::StatusColumn) {
                EXPECT_TRUE(item->toolTip().isEmpty());
            }
        }
    }
    EXPECT_EQ(List().item(0, flows::StatusColumn)->icon().isNull(), !c.failed);
    // The row beside it is left as it was.
    EXPECT_FALSE(List().item(1, 0)->data(Qt::ForegroundRole).isValid());
    EXPECT_TRUE(List().item(1, flows::StatusColumn)->icon().isNull());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Statuses, RowOutcomeTest, testing::Values(
    OutcomeCase{"下载失败：超时", "下载失败：超时：30 秒内没有收到数据", true},
    OutcomeCase{"下载失败", "", true},
    OutcomeCase{"解析失败：页面里没有歌曲地址", "解析失败：页面里没有歌曲地址（第 2 页）", true},
    OutcomeCase{"下载完成", "", false},
    OutcomeCase{"已下载", "", false},
    OutcomeCase{"等待下载", "", false},
    OutcomeCase{"下载中 40%", "", false}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return "Case" + std::to_string(info.index); });
// clang-format on

} // namespace
