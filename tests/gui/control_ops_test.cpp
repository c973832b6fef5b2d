// SPDX-License-Identifier: MIT
#include "flows/control_ops.h"

#include "test_support.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace {

using guitest::PumpUntil;
using guitest::RecordingProgram;
using namespace std::string_literals;

// 中文 in GBK.
const text::Text ChineseGbk = "\xd6\xd0\xce\xc4";

// Builds a solid-colour BMP file in memory through Qt's own BMP writer, so SetAvatarPicture is fed
// a real file of the given size rather than hand-made bytes.
text::ByteSet BmpFile(QSize size, QColor colour)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "BMP");
    return text::ByteSet(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Runs the operations both on the user-interface thread and from a worker, which must see
// the same controls through the same seam.
class ControlOpsTest : public testing::TestWithParam<bool> {
protected:
    // With the parameter false the operations run directly on the user-interface thread; with true
    // they run on a worker started through the program's threads, while this thread pumps events
    // until the worker sets done, so any call the worker hands to the user-interface thread can be
    // carried out meanwhile.
    void Run(const std::function<void(flows::ControlOps&)>& operations)
    {
        flows::ControlOps& controls = program().Controls();
        if (!GetParam()) {
            operations(controls);
            return;
        }
        // Atomic because the worker writes it and the user-interface thread reads it in PumpUntil.
        std::atomic<bool> done { false };
        // The lambda captures locals by reference; they outlive the worker only because PumpUntil
        // below waits for done.
        ASSERT_TRUE(program().Threads().StartWorker([&](const std::atomic<bool>&) {
            operations(controls);
            done = true;
        }));
        PumpUntil([&] { return done.load(); });
    }
    gui::Program& program() { return *recorder.program; }
    gui::MainWindow& window() { return program().Window(); }

    // Built with default routines; its messages list records what the presenter was asked to show.
    RecordingProgram recorder;
};

// UidText turns the box's screen text into GBK, and the setters turn GBK back into screen text,
// from either thread.
TEST_P(ControlOpsTest, TextBoxesConvertBetweenGbkAndTheScreen)
{
    window().UidBox()->setText(QString::fromUtf8("中文 uid"));
    text::Text uid;
    Run([&](flows::ControlOps& c) {
        uid = c.UidText();
        c.SetNicknameText(ChineseGbk);
        // The literal is split so that "1" is not swallowed into the hex escape: "\xda1" would be
        // read as a single escape.
        c.SetStatusText("\xb5\xda"
                        "1"
                        "\xd2\xb3"); // 第1页
    });
    EXPECT_EQ(uid, ChineseGbk + " uid");
    EXPECT_EQ(window().NicknameBox()->text(), QString::fromUtf8("中文"));
    EXPECT_EQ(window().StatusText()->text(), QString::fromUtf8("第1页"));
}

TEST_P(ControlOpsTest, FolderBoxKeepsNamesGbkCannotHold)
{
    // An emoji and Hangul, which GBK has no codes for, so the round trip shows the folder path is
    // not carried through GBK.
    const std::filesystem::path folder = "/tmp/歌曲 \xf0\x9f\x8e\xb5 한국";
    std::filesystem::path readBack;
    Run([&](flows::ControlOps& c) {
        c.SetFolderPath(folder);
        readBack = c.FolderPath();
    });
    EXPECT_EQ(readBack, folder);
    EXPECT_EQ(window().FolderBox()->text(), QString::fromUtf8("/tmp/歌曲 \xf0\x9f\x8e\xb5 한국"));
}

TEST_P(ControlOpsTest, SongRowsAreAppendedFilledFoundAndReadBack)
{
    // Starting values lie outside every result the calls can give, so a call that never ran shows
    // as a mismatch.
    int first = -2, second = -2, count = -1, found = -2, missing = -2;
    text::Text title, outside;
    Run([&](flows::ControlOps& c) {
        first = c.AppendSongRow();
        second = c.AppendSongRow();
        c.SetSongCell(first, 1, "a:b");
        c.SetSongCell(second, 0, "2");
        c.SetSongCell(second, 1, ChineseGbk);
        // A row past the end and a column past the last are ignored: the count stays 2 and reading
        // them gives empty text.
        c.SetSongCell(5, 1, "no such row");
        c.SetSongCell(0, 4, "no such column");
        c.ScrollSongRowIntoView(second);
        // A row of -1 is accepted without failing.
        c.ScrollSongRowIntoView(-1);
        count = c.SongRowCount();
        title = c.SongCell(second, 1);
        outside = c.SongCell(-1, 0) + c.SongCell(0, 9) + c.SongCell(2, 0);
        found = c.FindSongRow(1, ChineseGbk);
        missing = c.FindSongRow(1, "absent") + c.FindSongRow(7, "a:b");
    });
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(title, ChineseGbk);
    EXPECT_EQ(outside, "");
    EXPECT_EQ(found, 1);
    // FindSongRow gives -1 for no match, and both lookups miss, one by text and one by column: -1
    // + -1 = -2.
    EXPECT_EQ(missing, -2);
    const QTableWidget* list = window().SongList();
    EXPECT_EQ(list->item(1, 1)->text(), QString::fromUtf8("中文"));
    // Each cell takes its column's alignment when it is filled.
    EXPECT_EQ(Qt::Alignment(list->item(1, 1)->textAlignment()), gui::SongColumnAlignment(1));
    EXPECT_EQ(Qt::Alignment(list->item(1, 0)->textAlignment()), gui::SongColumnAlignment(0));
}

TEST_P(ControlOpsTest, SelectionIsReportedAsCountAndFirstRow)
{
    // Rows are appended directly beforehand; only the selection queries go through Run.
    for (int i = 0; i < 3; ++i)
        program().Controls().AppendSongRow();
    int noneCount = -1, noneFirst = 0, count = -1, firstRow = -2;
    Run([&](flows::ControlOps& c) {
        noneCount = c.SelectedSongRowCount();
        noneFirst = c.FirstSelectedSongRow();
    });
    window().SongList()->selectRow(2);
    Run([&](flows::ControlOps& c) {
        count = c.SelectedSongRowCount();
        firstRow = c.FirstSelectedSongRow();
    });
    // With nothing selected the count is 0 and the first row is -1.
    EXPECT_EQ(noneCount, 0);
    EXPECT_EQ(noneFirst, -1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(firstRow, 2);
}

// A decodable BMP is shown at its own size, a 1 x 1 file included; bytes that start with "BM" but
// do not decode clear the picture instead of keeping the last one.
TEST_P(ControlOpsTest, AvatarShowsABmpFileAtItsOwnSizeAndDropsAnythingElse)
{
    Run([&](flows::ControlOps& c) { c.SetAvatarPicture(BmpFile({ 56, 56 }, Qt::red)); });
    QPixmap shown = window().AvatarBox()->pixmap();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), QSize(56, 56));
    EXPECT_EQ(shown.toImage().pixelColor(10, 10), QColor(Qt::red));

    Run([&](flows::ControlOps& c) { c.SetAvatarPicture(BmpFile({ 1, 1 }, Qt::black)); });
    EXPECT_EQ(window().AvatarBox()->pixmap().size(), QSize(1, 1));

    Run([&](flows::ControlOps& c) { c.SetAvatarPicture(text::ByteSet::FromBytes("BM not a picture")); });
    EXPECT_TRUE(window().AvatarBox()->pixmap().isNull());
}

TEST_P(ControlOpsTest, MessagesGoThroughThePresenter)
{
    // The GBK text is converted before it reaches the presenter hook, which records it as screen
    // text.
    Run([&](flows::ControlOps& c) { c.ShowMessage("\xd0\xc5\xcf\xa2"); }); // 信息
    EXPECT_EQ(recorder.messages, QStringList { QString::fromUtf8("信息") });
}

TEST_P(ControlOpsTest, ActionButtonsShowTheirModeWithCaptions)
{
    using Mode = flows::ActionButtonMode;
    struct Case {
        flows::ActionButtons buttons;
        bool collectEnabled;
        const char* collectCaption;
        bool downloadEnabled;
        const char* downloadCaption;
    };
    // Each case: a mode of Disabled greys the button under its start caption, Start enables it
    // under that caption, and Stop enables it under its stop caption; for example { false, Stop,
    // Start } gives an enabled "停止解析" and an enabled "下载歌曲", and query follows queryEnabled
    // directly.
    const Case cases[] = {
        { { false, Mode::Disabled, Mode::Disabled }, false, "解析歌曲", false, "下载歌曲" },
        { { false, Mode::Stop, Mode::Start }, true, "停止解析", true, "下载歌曲" },
        { { true, Mode::Start, Mode::Stop }, true, "解析歌曲", true, "停止下载" },
        { { false, Mode::Stop, Mode::Stop }, true, "停止解析", true, "停止下载" },
        { { false, Mode::Disabled, Mode::Stop }, false, "解析歌曲", true, "停止下载" },
        { { true, Mode::Start, Mode::Start }, true, "解析歌曲", true, "下载歌曲" },
    };
    for (const Case& c : cases) {
        Run([&](flows::ControlOps& controls) { controls.SetActionButtons(c.buttons); });
        EXPECT_EQ(window().QueryButton()->isEnabled(), c.buttons.queryEnabled);
        EXPECT_EQ(window().CollectButton()->isEnabled(), c.collectEnabled);
        EXPECT_EQ(window().CollectButton()->text(), QString::fromUtf8(c.collectCaption));
        EXPECT_EQ(window().DownloadButton()->isEnabled(), c.downloadEnabled);
        EXPECT_EQ(window().DownloadButton()->text(), QString::fromUtf8(c.downloadCaption));
        // Help and browse stay enabled whatever the modes are.
        EXPECT_TRUE(window().HelpButton()->isEnabled());
        EXPECT_TRUE(window().BrowseButton()->isEnabled());
    }
}

TEST_P(ControlOpsTest, APostedCallRunsLaterOnTheUserInterfaceThreadInOrder)
{
    QStringList ran;
    bool allOnUiThread = true;
    Run([&](flows::ControlOps& c) {
        for (const char* name : { "first", "second" })
            c.Post([&, name] {
                // Compared with the window's thread, which is the user-interface thread, for the
                // calls posted from either thread.
                allOnUiThread = allOnUiThread && QThread::currentThread() == window().thread();
                ran.append(QString::fromUtf8(name));
            });
    });
    // Posted from the user-interface thread itself, nothing has run yet: the call waits for
    // the event loop.
    if (!GetParam()) {
        EXPECT_TRUE(ran.isEmpty());
    }
    PumpUntil([&] { return ran.size() == 2; });
    EXPECT_EQ(ran, (QStringList { QStringLiteral("first"), QStringLiteral("second") }));
    EXPECT_TRUE(allOnUiThread);
}

TEST(ControlOpsPost, CallsPostedBeforeOrAfterShutdownAreDropped)
{
    RecordingProgram recorder;
    gui::Program& program = *recorder.program;
    bool ran = false;
    // One call is posted before Shutdown and one after; processEvents runs twice so any queued
    // call has had its turn.
    program.Controls().Post([&] { ran = true; });
    program.Shutdown();
    program.Controls().Post([&] { ran = true; });
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST(ControlOpsHandoff, AMessageShownForOneWorkerLetsAnotherWorkersCallsThrough)
{
    // The box's own event loop must carry out calls of other workers while the first worker
    // still waits for the box, or two workers would hold each other up until it is dismissed.
    std::atomic<bool> otherDone { false };
    bool sawOtherWhileShown = false;
    gui::ProgramHooks hooks;
    gui::Program* program = nullptr;
    // Runs while the first worker is still waiting inside ShowMessage; it starts a second worker
    // and waits here until that worker's SetStatusText has been carried out.
    hooks.showMessage = [&](const QString&) {
        program->Threads().StartWorker([&](const std::atomic<bool>&) {
            program->Controls().SetStatusText("other");
            otherDone = true;
        });
        PumpUntil([&] { return otherDone.load(); });
        sawOtherWhileShown = program->Window().StatusText()->text() == QStringLiteral("other");
    };
    // Empty routines: only the message hook and the workers are exercised.
    hooks.routines = flows::HandlerRoutines();
    gui::Program owned(std::move(hooks));
    program = &owned;
    std::atomic<bool> shown { false };
    ASSERT_TRUE(owned.Threads().StartWorker([&](const std::atomic<bool>&) {
        owned.Controls().ShowMessage("first");
        shown = true;
    }));
    // shown is set only after ShowMessage returns, which needs the hook above to have returned
    // first.
    PumpUntil([&] { return shown.load(); });
    EXPECT_TRUE(sawOtherWhileShown);
}

// The box belongs to the window: modal for it, so it cannot be minimised or lost alone while
// the window ignores every click; wide enough that its caption is not cut to "…".
TEST(ShowMessageBox, IsAWindowModalBoxOfTheWindowWithOnlyOkAndItsWholeCaption)
{
    // Filled in from inside the timer callback, because ShowMessageBox does not return until the
    // box is dismissed.
    struct Seen {
        bool found = false;
        QString caption, text;
        QMessageBox::Icon icon = QMessageBox::Warning;
        QMessageBox::StandardButtons buttons;
        Qt::WindowModality modality = Qt::NonModal;
        const QWidget* parent = nullptr;
        int width = 0;
        int captionWidth = 0;
    } seen;
    QWidget owner;
    owner.show();
    // Looks at the box once it is up, then dismisses it as a person would.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        seen = { true, box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->windowModality(),
            box->parentWidget(), box->width(), box->fontMetrics().horizontalAdvance(box->windowTitle()) };
        // Clicking OK is what lets ShowMessageBox return to the test.
        box->button(QMessageBox::Ok)->click();
    });
    // The caption checked below, "信息：", comes from ShowMessageBox itself; only the message text is
    // passed in.
    gui::ShowMessageBox(&owner, QString::fromUtf8("请输入UID"));
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.caption, QString::fromUtf8("信息："));
    EXPECT_EQ(seen.text, QString::fromUtf8("请输入UID"));
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(seen.modality, Qt::WindowModal);
    EXPECT_EQ(seen.parent, &owner);
    // The title bar's buttons take room beside the caption.
    EXPECT_GT(seen.width, seen.captionWidth + 100);
}

// CloseMessageBoxes, called from within the open box's event loop, makes ShowMessageBox return
// without any click.
TEST(ShowMessageBox, CloseMessageBoxesLetsAnOpenBoxReturn)
{
    QWidget owner;
    owner.show();
    bool closed = false;
    QTimer::singleShot(0, [&] {
        closed = QApplication::activeModalWidget() != nullptr;
        gui::CloseMessageBoxes();
    });
    gui::ShowMessageBox(&owner, QString::fromUtf8("该用户没有歌曲"));
    EXPECT_TRUE(closed);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Runs every ControlOpsTest case twice, once with false and once with true, naming them OnUiThread
// and FromWorker.
INSTANTIATE_TEST_SUITE_P(Seam, ControlOpsTest, testing::Bool(),
    [](const testing::TestParamInfo<bool>& info) { return info.param ? "FromWorker" : "OnUiThread"; });

} // namespace
