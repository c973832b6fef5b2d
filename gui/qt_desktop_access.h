// SPDX-License-Identifier: MIT
#pragma once

#include "image/desktop_access.h"

namespace gui {

/// image::DesktopAccess over Qt: the primary screen, the widgets' own drawing, the
/// application's clipboard and QIcon. Screens, widgets and the clipboard belong to the
/// user-interface thread, so a call from any other thread answers nothing or false. Needs a
/// QApplication for as long as it is installed.
class QtDesktopAccess final : public image::DesktopAccess {
public:
    std::optional<image::DisplayMode> CurrentDisplayMode() override;
    std::optional<image::Surface> GrabScreen(int x, int y, int width, int height) override;
    std::optional<image::Surface> GrabWindowClient(image::WindowId window) override;
    std::optional<image::Surface> ClipboardPicture() override;
    bool SetClipboardPicture(const image::Surface& picture) override;
    std::optional<image::Surface> DrawIcon(const std::string& icon, int width, int height) override;
    bool PaintOnWindow(image::WindowId window, const image::Surface& picture) override;
};

/// Installs a QtDesktopAccess for image/ to use; the program does this once at start-up.
void InstallQtDesktopAccess();

} // namespace gui
