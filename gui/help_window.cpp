// SPDX-License-Identifier: MIT
#include "gui/help_window.h"

#include "flows/service_host.h"
#include "gui/png_picture.h"
#include "gui/qt_text.h"
#include "songsaver_version.h"

#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QScreen>

namespace gui {

namespace {

constexpr int PictureBoxX = 8;
constexpr int PictureBoxY = 16;
constexpr int PictureBoxWidth = 720;
constexpr int PictureBoxHeight = 392;
// On the blank page below the picture's note, clear of the address bar and the arrow.
constexpr int ServiceLineX = 330;
constexpr int ServiceLineY = 360;
constexpr int ServiceLineWidth = 398;
constexpr int ServiceLineHeight = 24;

// A widget filled with the button-face colour, as the window and its picture box are.
void FillWithButtonFace(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

} // namespace

HelpWindow::HelpWindow(QWidget* owner)
    : QDialog(owner,
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("HelpWindow"));
    // Set explicitly: with an empty caption and no icon the X11 window manager shows the
    // program's file name and the main window's icon, which says nothing about this window.
    setWindowTitle(Translated(HelpWindowCaption));
    setWindowIcon(QIcon(QPixmap::fromImage(LoadPngFile(QStringLiteral(":/pictures/icon.png")))));
    setWindowModality(Qt::ApplicationModal);
    setSizeGripEnabled(false);
    setFixedSize(ClientWidth, ClientHeight);
    FillWithButtonFace(this);

    pictureBox_ = new QLabel(this);
    pictureBox_->setObjectName(QString::fromUtf8("图片框1"));
    pictureBox_->setGeometry(PictureBoxX, PictureBoxY, PictureBoxWidth, PictureBoxHeight);
    pictureBox_->setFrameShape(QFrame::NoFrame);
    pictureBox_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pictureBox_->setScaledContents(false);
    FillWithButtonFace(pictureBox_);
    // The picture is far larger than the box: only its top-left part, where the UID is
    // marked, shows.
    const QImage picture = LoadPngFile(QStringLiteral(":/pictures/help.png"));
    if (!picture.isNull())
        pictureBox_->setPixmap(QPixmap::fromImage(picture));

    // Which service this copy of the program talks to is fixed when it is built; a sample
    // build must not pass for one that reaches a real service.
    serviceLine_ = new QLabel(this);
    serviceLine_->setObjectName(QString::fromUtf8("服务主机"));
    serviceLine_->setGeometry(ServiceLineX, ServiceLineY, ServiceLineWidth, ServiceLineHeight);
    serviceLine_->setText(Translated(QT_TRANSLATE_NOOP("SongSaver", "服务：")) + ToQString(flows::ServiceHost())
        + (SONGSAVER_SAMPLE_BUILD ? Translated(QT_TRANSLATE_NOOP("SongSaver", "（本机示例服务，不是真实服务）")) : QString()));
}

HelpWindow::~HelpWindow() = default;

void HelpWindow::OpenCentred()
{
    show();
    // The frame is known only once the window is shown; centre the window with its frame.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

} // namespace gui
