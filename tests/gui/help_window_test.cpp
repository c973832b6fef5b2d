// SPDX-License-Identifier: MIT
// HelpWindow's settings, and the help button opening it over a main window that then takes no
// input until it is closed.
#define QTEST_QPA_MOUSE_HANDLING

#include "gui/help_window.h"
#include "gui/png_picture.h"
#include "gui/program.h"
#include "songsaver_version.h"

#include "test_support.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using gui::HelpWindow;

TEST(HelpWindowTest, IsAFixedModalWindowWithItsOwnCaptionAndIcon)
{
    HelpWindow window;
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("如何获取UID"));
    EXPECT_EQ(window.size(), QSize(gui::MainWindow::ClientWidth, gui::MainWindow::ClientHeight));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window.windowModality(), Qt::ApplicationModal);
    // Set on the window itself, so the window system shows neither the program's file name
    // nor the owner's icon in their place.
    EXPECT_TRUE(window.testAttribute(Qt::WA_SetWindowIcon));
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_EQ(window.palette().color(QPalette::Window), window.palette().color(QPalette::Button));
    window.show();
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_EQ(window.windowHandle()->title(), QString::fromUtf8("如何获取UID"));
    EXPECT_FALSE(window.windowHandle()->icon().isNull());
}

TEST(HelpWindowTest, PictureBoxShowsTheTopLeftOfTheHelpPictureUnscaled)
{
    HelpWindow window;
    const QLabel* box = window.findChild<QLabel*>(QString::fromUtf8("图片框1"));
    ASSERT_EQ(box, window.PictureBox());
    EXPECT_EQ(box->geometry(), QRect(8, 16, 720, 392));
    EXPECT_EQ(box->frameShape(), QFrame::NoFrame);
    EXPECT_TRUE(box->autoFillBackground());
    EXPECT_EQ(box->palette().color(QPalette::Window), box->palette().color(QPalette::Button));

    const QImage picture = gui::LoadPngFile(QStringLiteral(":/pictures/help.png"));
    ASSERT_EQ(picture.size(), QSize(1366, 736));
    ASSERT_EQ(box->pixmap().size(), picture.size()) << "kept at its own size";
    QImage expected(box->size(), QImage::Format_ARGB32);
    {
        QPainter painter(&expected);
        painter.fillRect(expected.rect(), box->palette().color(QPalette::Button));
        painter.drawImage(QPoint(0, 0), picture);
    }
    const QImage shown = const_cast<QLabel*>(box)->grab().toImage();
    ASSERT_EQ(shown.size(), box->size());
    // Corners and the middle of what shows; blending may round a channel by one step.
    constexpr int RoundingSteps = 2;
    for (const QPoint point :
        { QPoint(0, 0), QPoint(719, 0), QPoint(0, 391), QPoint(719, 391), QPoint(360, 196), QPoint(123, 45) }) {
        const QRgb want = expected.pixel(point);
        const QRgb got = shown.pixel(point);
        EXPECT_LE(std::abs(qRed(want) - qRed(got)), RoundingSteps) << point.x() << "," << point.y();
        EXPECT_LE(std::abs(qGreen(want) - qGreen(got)), RoundingSteps) << point.x() << "," << point.y();
        EXPECT_LE(std::abs(qBlue(want) - qBlue(got)), RoundingSteps) << point.x() << "," << point.y();
    }
}

// The window names the service host this build talks to, on the picture's blank page, inside
// the client area and clear of the address bar with the framed UID and of the red note.
TEST(HelpWindowTest, NamesTheServiceHostWithoutCoveringTheUidHint)
{
    HelpWindow window;
    const QLabel* line = window.findChild<QLabel*>(QString::fromUtf8("服务主机"));
    ASSERT_EQ(line, window.ServiceLine());
    QString expected = QString::fromUtf8("服务：") + QStringLiteral(EXPECTED_SERVICE_HOST);
#if SONGSAVER_SAMPLE_BUILD
    expected += QString::fromUtf8("（本机示例服务，不是真实服务）");
#endif
    EXPECT_EQ(line->text(), expected);
    EXPECT_TRUE(window.rect().contains(line->geometry()));
    EXPECT_LE(line->sizeHint().width(), line->width()) << "the text is cut off";
    // In window coordinates: the address bar with the framed UID, and the red note below it.
    for (const QRect hint : { QRect(8, 16, 720, 80), QRect(330, 180, 398, 60) })
        EXPECT_FALSE(line->geometry().intersects(hint)) << hint.x() << "," << hint.y();
}

TEST(HelpWindowTest, HelpButtonOpensItCentredAndTheMainWindowWaitsUntilItCloses)
{
    guitest::RecordingProgram recording { flows::HandlerRoutines {} };
    gui::MainWindow& main = recording.program->Window();
    main.ShowCentred();

    main.HelpButton()->click();
    QPointer<HelpWindow> help = main.findChild<HelpWindow*>();
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), help.data());
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_EQ(help->frameGeometry().center() - screenCentre, QPoint(0, 0));

    // The query button with an empty UID box answers with a message, when it gets the click.
    QTest::mouseClick(main.QueryButton(), Qt::LeftButton);
    EXPECT_TRUE(recording.messages.isEmpty()) << "the main window took a click while the help window was open";

    help->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(help) << "a closed help window is deleted";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    QTest::mouseClick(main.QueryButton(), Qt::LeftButton);
    EXPECT_EQ(recording.messages.size(), 1);
    recording.program->Shutdown();
}

} // namespace
