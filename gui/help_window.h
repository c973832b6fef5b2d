// SPDX-License-Identifier: MIT
#pragma once

#include "gui/main_window.h"

#include <QDialog>

class QLabel;

namespace gui {

/// The help window's caption (UTF-8): the help button's, since it answers that question.
inline constexpr const char* HelpWindowCaption = QT_TRANSLATE_NOOP("SongSaver", "如何获取UID");

/// The window that shows where a user's UID is found: one picture of a browser's address bar
/// with the UID framed, shown unscaled from its top-left corner. Caption HelpWindowCaption and
/// the program's icon, fixed size, centred on the screen, modal for the whole application; a line
/// on the picture's blank part names the service host. It has no
/// handlers of its own; its close box closes it.
class HelpWindow : public QDialog {
    Q_OBJECT

public:
    /// The same outer size and frame as the main window, so the same client area.
    static constexpr int ClientWidth = MainWindow::ClientWidth;
    static constexpr int ClientHeight = MainWindow::ClientHeight;

    /// The owner is the window it stays above (the main window); it may be null.
    explicit HelpWindow(QWidget* owner = nullptr);
    ~HelpWindow() override;

    /// Shows the window, modal for the whole application, centred on its screen; returns at
    /// once. The caller keeps ownership.
    void OpenCentred();

    /// The picture box "图片框1".
    QLabel* PictureBox() const { return pictureBox_; }

    /// The line "服务主机" that names the service host the program talks to.
    QLabel* ServiceLine() const { return serviceLine_; }

private:
    QLabel* pictureBox_ = nullptr;
    QLabel* serviceLine_ = nullptr;
};

} // namespace gui
