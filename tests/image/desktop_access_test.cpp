// SPDX-License-Identifier: MIT
#include "image/bitmap_image.h"
#include "image/desktop_access.h"

#include <gtest/gtest.h>

#include <map>

namespace image {
namespace {

/// A desktop held in memory: one screen picture, windows by id, a clipboard and icons. It
/// stands where the program installs its user-interface implementation.
class MemoryDesktop : public DesktopAccess {
public:
    std::optional<DisplayMode> CurrentDisplayMode() override
    {
        return DisplayMode { screen.width, screen.height, screen.bitsPerPixel };
    }

    // Grabbed pixel (i, j) is screen pixel (x + i, y + j), copied row by row with no clipping
    // here; for x = 1, y = 1 the first pixel is screen index 1 * 4 + 1, value 6.
    std::optional<Surface> GrabScreen(int x, int y, int width, int height) override
    {
        // Casting to std::size_t before multiplying keeps the pixel count from being computed in
        // int.
        Surface grabbed { width, height, screen.bitsPerPixel, PixelArray(std::size_t(width) * height) };
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i)
                grabbed.colours[std::size_t(j * width + i)] = screen.At(x + i, y + j);
        return grabbed;
    }

    // An id missing from windows gives nullopt, the answer that the test at 112 treats as a
    // hidden, minimised or unknown window.
    std::optional<Surface> GrabWindowClient(WindowId window) override
    {
        const auto found = windows.find(window.value);
        if (found == windows.end())
            return std::nullopt;
        return found->second;
    }

    // Stays nullopt until SetClipboardPicture stores a copy, so a fresh desktop has an empty
    // clipboard.
    std::optional<Surface> ClipboardPicture() override { return clipboard; }

    bool SetClipboardPicture(const Surface& picture) override
    {
        clipboard = picture;
        return true;
    }

    // Only "songsaver" draws: a solid blue surface at the requested size, always at 32 bits.
    std::optional<Surface> DrawIcon(const std::string& icon, int width, int height) override
    {
        if (icon != "songsaver")
            return std::nullopt;
        return Surface { width, height, 32, PixelArray(std::size_t(width) * height, RgbColour(0, 0, 255)) };
    }

    // The picture is recorded even for an unknown window, but success is reported only when the
    // window is in windows.
    bool PaintOnWindow(WindowId window, const Surface& picture) override
    {
        painted[window.value] = picture;
        return windows.count(window.value) != 0;
    }

    // A 4 x 3 screen whose values run 1 to 12 in row order, so a value read back gives its
    // position: y * 4 + x + 1.
    Surface screen { 4, 3, 32, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } };
    // Window 7 has a 3 x 2 client area with values 21 to 26 in row order.
    std::map<std::uintptr_t, Surface> windows { { 7, Surface { 3, 2, 32, { 21, 22, 23, 24, 25, 26 } } } };
    std::optional<Surface> clipboard;
    std::map<std::uintptr_t, Surface> painted;
};

/// Installs a MemoryDesktop for one test and removes it afterwards.
class DesktopAccessTest : public testing::Test {
protected:
    void SetUp() override { InstallDesktopAccess(desktop); }
    // Installing nullptr afterwards leaves no desktop behind for the next test, which
    // DesktopAccessAbsentTest asserts on entry.
    void TearDown() override { InstallDesktopAccess(nullptr); }

    std::shared_ptr<MemoryDesktop> desktop = std::make_shared<MemoryDesktop>();
};

TEST(DesktopAccessAbsentTest, EveryDesktopOperationAnswersFalse)
{
    ASSERT_EQ(InstalledDesktopAccess(), nullptr);
    BitmapImage image;
    EXPECT_FALSE(image.CaptureScreen(0, 0));
    EXPECT_FALSE(image.CaptureWindow(WindowId { 7 }, 0, 0));
    EXPECT_FALSE(image.LoadFromClipboard());
    EXPECT_FALSE(image.LoadFromIcon("songsaver"));
    // Create needs no desktop, so the two calls after it have a picture and can fail only for the
    // missing desktop.
    ASSERT_TRUE(image.Create(2, 2, 24));
    EXPECT_FALSE(image.CopyToClipboard());
    EXPECT_FALSE(image.DrawToWindow(WindowId { 7 }));
}

TEST_F(DesktopAccessTest, CaptureScreenReachesToTheEdgeByDefault)
{
    BitmapImage image;
    ASSERT_TRUE(image.CaptureScreen(1, 1));
    EXPECT_EQ(image.Width(), 3);
    EXPECT_EQ(image.Height(), 2);
    EXPECT_EQ(image.BitCount(), 32);
    // Capture (0, 0) is screen (1, 1), value 6; capture (2, 1) is screen (3, 2), value 2 * 4 + 3 +
    // 1 = 12.
    EXPECT_EQ(image.ReadPixel(0, 0), 6u);
    EXPECT_EQ(image.ReadPixel(2, 1), 12u);
    ASSERT_TRUE(image.CaptureScreen(0, 0, 2, 1, 24));
    EXPECT_EQ(image.BitCount(), 24);
    EXPECT_EQ(image.ReadPixel(1, 0), 2u);
    EXPECT_FALSE(image.CaptureScreen(0, 0, 2, 1, 5));
    // At x = 4, the screen's width, no columns remain.
    EXPECT_FALSE(image.CaptureScreen(4, 0)) << "nothing left of the display";
}

TEST_F(DesktopAccessTest, CaptureWindowTakesARegionOfTheClientArea)
{
    BitmapImage image;
    // Starting at column 1 leaves 2 x 2 of the 3 x 2 client; capture (1, 1) is client (2, 1),
    // index 5, value 26.
    ASSERT_TRUE(image.CaptureWindow(WindowId { 7 }, 1, 0));
    EXPECT_EQ(image.Width(), 2);
    EXPECT_EQ(image.Height(), 2);
    EXPECT_EQ(image.BitCount(), 24);
    EXPECT_EQ(image.ReadPixel(1, 1), 26u);
    EXPECT_FALSE(image.CaptureWindow(WindowId { 8 }, 0, 0)) << "hidden, minimised or unknown";
    // A failed capture leaves the image empty.
    EXPECT_EQ(image.Width(), 0);
}

TEST_F(DesktopAccessTest, ClipboardRoundTrip)
{
    BitmapImage image;
    EXPECT_FALSE(image.LoadFromClipboard()) << "empty clipboard";
    ASSERT_TRUE(image.Create(2, 1, 24));
    image.WritePixel(1, 0, RgbColour(9, 8, 7));
    ASSERT_TRUE(image.CopyToClipboard());
    BitmapImage pasted;
    // The 24-bit picture comes back at 32 bits with its colours unchanged.
    ASSERT_TRUE(pasted.LoadFromClipboard(32));
    EXPECT_EQ(pasted.BitCount(), 32);
    EXPECT_EQ(pasted.ReadPixel(1, 0), RgbColour(9, 8, 7));
}

TEST_F(DesktopAccessTest, IconsAndWindowPainting)
{
    BitmapImage image;
    ASSERT_TRUE(image.LoadFromIcon("songsaver", 16, 16, 24));
    EXPECT_EQ(image.Width(), 16);
    EXPECT_EQ(image.ReadPixel(15, 15), RgbColour(0, 0, 255));
    EXPECT_FALSE(image.LoadFromIcon("no such icon"));
    ASSERT_TRUE(image.LoadFromIcon("songsaver", 16, 16, 24));
    EXPECT_TRUE(image.DrawToWindow(WindowId { 7 }));
    // painted[7] holds what DrawToWindow sent: the 16 x 16 icon.
    EXPECT_EQ(desktop->painted[7].width, 16);
}

} // namespace
} // namespace image
