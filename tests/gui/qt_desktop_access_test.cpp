// SPDX-License-Identifier: MIT
// image/'s picture operations that reach the desktop, once the program's Qt implementation is
// installed: the clipboard, icons and a shown window's client area on the offscreen platform.
#include "gui/main_window.h"
#include "gui/qt_desktop_access.h"
#include "image/bitmap_image.h"

#include "test_support.h"

#include <QImage>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <string>

namespace {

using image::BitmapImage;
using image::RgbColour;

// The Qt implementation is installed before each test and replaced with nullptr afterwards, so
// tests outside this fixture run without it.
class QtDesktopAccessTest : public testing::Test {
protected:
    void SetUp() override { gui::InstallQtDesktopAccess(); }
    void TearDown() override { image::InstallDesktopAccess(nullptr); }
};

TEST_F(QtDesktopAccessTest, ClipboardRoundTrip)
{
    BitmapImage image;
    // Created at 24 bits and pasted back at 32, so the round trip also crosses bit depths.
    ASSERT_TRUE(image.Create(3, 2, 24));
    // The last column of the last row is marked; a picture with flipped rows would show it at (2,
    // 0) instead.
    image.WritePixel(2, 1, RgbColour(9, 8, 7));
    ASSERT_TRUE(image.CopyToClipboard());
    BitmapImage pasted;
    ASSERT_TRUE(pasted.LoadFromClipboard(32));
    EXPECT_EQ(pasted.Width(), 3);
    EXPECT_EQ(pasted.Height(), 2);
    EXPECT_EQ(pasted.ReadPixel(2, 1), RgbColour(9, 8, 7));
}

TEST_F(QtDesktopAccessTest, IconFilesAreDrawnAtTheSizeAskedFor)
{
    BitmapImage image;
    // The 32 by 32 icon is asked for at 48 by 40, so it must be drawn at a size and aspect it does
    // not have.
    ASSERT_TRUE(image.LoadFromIcon(std::string(RESOURCES_DIR) + "/icon.png", 48, 40, 24));
    EXPECT_EQ(image.Width(), 48);
    EXPECT_EQ(image.Height(), 40);
    EXPECT_FALSE(image.LoadFromIcon(std::string(RESOURCES_DIR) + "/no-such-icon.png", 16, 16, 24));
    EXPECT_FALSE(image.LoadFromIcon("", 16, 16, 24));
}

TEST_F(QtDesktopAccessTest, ShownWindowsCanBeCapturedAndPaintedOn)
{
    gui::MainWindow window;
    const image::WindowId id { std::uintptr_t(window.winId()) };
    BitmapImage image;
    // winId already gives the window a handle, yet capturing fails until it is shown.
    EXPECT_FALSE(image.CaptureWindow(id, 0, 0)) << "hidden";
    window.ShowCentred();
    ASSERT_TRUE(image.CaptureWindow(id, 0, 0));
    EXPECT_EQ(image.Width(), gui::MainWindow::ClientWidth);
    EXPECT_EQ(image.Height(), gui::MainWindow::ClientHeight);
    // Painted straight onto what the window shows, as the screen then gives it back.
    guitest::PumpUntil([&] { return window.windowHandle()->isExposed(); });
    window.repaint();
    ASSERT_TRUE(image.Create(2, 2, 24));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            image.WritePixel(x, y, RgbColour(250, 0, 5));
    ASSERT_TRUE(image.DrawToWindow(id));
    // The 2 by 2 picture covers (0, 0) to (1, 1) of this 3 by 3 grab, so (1, 1) must show it and
    // (2, 2) must not.
    const QImage shown = window.screen()->grabWindow(window.winId(), 0, 0, 3, 3).toImage();
    ASSERT_EQ(shown.size(), QSize(3, 3));
    EXPECT_EQ(shown.pixel(1, 1), qRgb(250, 0, 5));
    EXPECT_NE(shown.pixel(2, 2), qRgb(250, 0, 5)) << "only the picture's own size";
    EXPECT_FALSE(image.CaptureWindow(image::WindowId { 0 }, 0, 0)) << "no such window";
    window.close();
}

} // namespace
