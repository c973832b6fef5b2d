// SPDX-License-Identifier: MIT
#pragma once

#include "image/surface.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace image {

/// A native window, as the user interface names it (for example a widget's window id).
struct WindowId {
    std::uintptr_t value = 0;
};

/// The display's current mode.
struct DisplayMode {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 32;
};

/// The screen, window, clipboard and icon facilities that BitmapImage offers but cannot reach
/// itself, because image/ holds no user-interface library. The program installs one
/// implementation at start-up; until then every operation that needs it answers false.
/// Implementations are called on the thread that calls BitmapImage.
class DesktopAccess {
public:
    virtual ~DesktopAccess() = default;

    /// The display's size and bit count, or nothing when there is no display.
    virtual std::optional<DisplayMode> CurrentDisplayMode() = 0;

    /// The screen region at (x, y) of width x height, or nothing when it cannot be grabbed.
    virtual std::optional<Surface> GrabScreen(int x, int y, int width, int height) = 0;

    /// The client area of the window as drawn now; nothing when the window is minimised or
    /// hidden, or cannot be drawn.
    virtual std::optional<Surface> GrabWindowClient(WindowId window) = 0;

    /// The clipboard's picture, or nothing when it holds none.
    virtual std::optional<Surface> ClipboardPicture() = 0;

    /// Puts the picture on the clipboard; true when the clipboard took it.
    virtual bool SetClipboardPicture(const Surface& picture) = 0;

    /// The icon (a file path or theme name, UTF-8) drawn at width x height over white, or
    /// nothing when there is no such icon.
    virtual std::optional<Surface> DrawIcon(const std::string& icon, int width, int height) = 0;

    /// Paints the picture at the top-left corner of the window; true when it was painted.
    virtual bool PaintOnWindow(WindowId window, const Surface& picture) = 0;
};

/// Installs the implementation that BitmapImage uses from now on (null removes it). Meant to be
/// called once at start-up, before any picture operation runs.
void InstallDesktopAccess(std::shared_ptr<DesktopAccess> access);

/// The installed implementation, or null when none is installed.
std::shared_ptr<DesktopAccess> InstalledDesktopAccess();

} // namespace image
