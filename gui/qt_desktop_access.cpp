// SPDX-License-Identifier: MIT
#include "gui/qt_desktop_access.h"

#include "image/picture_limits.h"

#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <memory>

namespace gui {

namespace {

// Screens, widgets and the clipboard may only be used on the thread that runs the application.
bool OnUiThread()
{
    // Without an application there is no user-interface thread to compare with, and a null primary
    // screen fails the check too, so every caller past it may use primaryScreen() without testing
    // it again.
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread()
        && QGuiApplication::primaryScreen() != nullptr;
}

int DisplayDepth()
{
    // The 32 fallback only applies with no primary screen, which OnUiThread already rules out for
    // each caller in this file.
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->depth() : 32;
}

// The picture laid over white, as the platform's bitmaps hold no transparency.
std::optional<image::Surface> SurfaceFromImage(const QImage& picture, int bitsPerPixel)
{
    // Null images and sizes that image::IsAcceptedPictureSize refuses fail here, before any canvas
    // or colour buffer is allocated.
    if (picture.isNull() || !image::IsAcceptedPictureSize(picture.width(), picture.height()))
        return std::nullopt;
    // Painting onto an opaque white RGB32 canvas blends away alpha: a black pixel at alpha 128
    // comes out as a mid grey of about (127, 127, 127).
    QImage opaque(picture.size(), QImage::Format_RGB32);
    opaque.fill(Qt::white);
    {
        // The painter is scoped so it ends before the scan lines are read below.
        QPainter painter(&opaque);
        painter.drawImage(QPoint(0, 0), picture);
    }
    image::Surface surface;
    surface.width = opaque.width();
    surface.height = opaque.height();
    surface.bitsPerPixel = bitsPerPixel;
    // The product is taken in size_t so it cannot overflow int; 640 by 480 reserves 307200
    // colours, filled row by row from the top.
    surface.colours.reserve(std::size_t(surface.width) * std::size_t(surface.height));
    for (int y = 0; y < opaque.height(); ++y) {
        // Format_RGB32 keeps each pixel as one 32-bit QRgb, so a scan line reads as width QRgb
        // values.
        const auto* line = reinterpret_cast<const QRgb*>(opaque.constScanLine(y));
        for (int x = 0; x < opaque.width(); ++x)
            surface.colours.push_back(image::RgbColour(
                std::uint8_t(qRed(line[x])), std::uint8_t(qGreen(line[x])), std::uint8_t(qBlue(line[x]))));
    }
    return surface;
}

QImage ImageFromSurface(const image::Surface& surface)
{
    // A null QImage is the failure signal; SetClipboardPicture and PaintOnWindow both test isNull
    // on it.
    if (!surface.IsValid() || !image::IsAcceptedPictureSize(surface.width, surface.height))
        return QImage();
    QImage picture(surface.width, surface.height, QImage::Format_RGB32);
    for (int y = 0; y < surface.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < surface.width; ++x) {
            const image::Colour colour = surface.At(x, y);
            // qRgb always sets full alpha, so the image is opaque whatever the surface holds.
            line[x] = qRgb(image::RedOf(colour), image::GreenOf(colour), image::BlueOf(colour));
        }
    }
    return picture;
}

// The widget behind a window id, when it is shown and not minimised.
QWidget* ShownWidget(image::WindowId window)
{
    // QWidget::find only knows this application's widgets, so the id of any other window gives
    // null.
    QWidget* widget = QWidget::find(WId(window.value));
    if (!widget || !widget->isVisible() || widget->window()->isMinimized())
        return nullptr;
    return widget;
}

} // namespace

std::optional<image::DisplayMode> QtDesktopAccess::CurrentDisplayMode()
{
    if (!OnUiThread())
        return std::nullopt;
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Only the primary screen is reported, in its logical geometry.
    return image::DisplayMode { screen->geometry().width(), screen->geometry().height(), screen->depth() };
}

std::optional<image::Surface> QtDesktopAccess::GrabScreen(int x, int y, int width, int height)
{
    if (!OnUiThread() || !image::IsAcceptedPictureSize(width, height))
        return std::nullopt;
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect wanted(x, y, width, height);
    // The request is clipped to the screen: on a 1920 by 1080 screen, (1800, 1000, 200, 200) keeps
    // (1800, 1000, 120, 80), drawn at offset (0, 0); (-50, -50, 100, 100) keeps (0, 0, 50, 50),
    // drawn at offset (50, 50).
    const QRect shown = wanted.intersected(screen->geometry());
    // What lies off the screen reads as black, as a copy from outside a device's area does.
    QImage region(width, height, QImage::Format_RGB32);
    region.fill(Qt::black);
    if (!shown.isEmpty()) {
        const QPixmap grabbed = screen->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height());
        // A failed grab fails the whole call rather than returning an all-black picture.
        if (grabbed.isNull())
            return std::nullopt;
        QPainter painter(&region);
        painter.drawPixmap(shown.topLeft() - wanted.topLeft(), grabbed);
    }
    return SurfaceFromImage(region, screen->depth());
}

std::optional<image::Surface> QtDesktopAccess::GrabWindowClient(image::WindowId window)
{
    if (!OnUiThread())
        return std::nullopt;
    QWidget* widget = ShownWidget(window);
    if (!widget)
        return std::nullopt;
    // grab() renders the widget through its own painting rather than reading the screen, so
    // windows lying over it do not appear in the result.
    return SurfaceFromImage(widget->grab().toImage(), DisplayDepth());
}

std::optional<image::Surface> QtDesktopAccess::ClipboardPicture()
{
    if (!OnUiThread())
        return std::nullopt;
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return std::nullopt;
    // A clipboard without an image gives a null QImage, which SurfaceFromImage turns into nothing.
    return SurfaceFromImage(clipboard->image(), DisplayDepth());
}

bool QtDesktopAccess::SetClipboardPicture(const image::Surface& picture)
{
    if (!OnUiThread())
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QImage copy = ImageFromSurface(picture);
    if (!clipboard || copy.isNull())
        return false;
    clipboard->setImage(copy);
    // Success is read back from the clipboard rather than assumed from setImage.
    return !clipboard->image().isNull();
}

std::optional<image::Surface> QtDesktopAccess::DrawIcon(const std::string& icon, int width, int height)
{
    if (!OnUiThread() || icon.empty() || !image::IsAcceptedPictureSize(width, height))
        return std::nullopt;
    const QString name = QString::fromStdString(icon);
    // A name that exists as a file is loaded as an icon file; any other name is looked up in the
    // current icon theme.
    const QIcon found = QFileInfo::exists(name) ? QIcon(name) : QIcon::fromTheme(name);
    const QPixmap drawn = found.isNull() ? QPixmap() : found.pixmap(QSize(width, height));
    if (drawn.isNull())
        return std::nullopt;
    // Stretched to the size asked for, as an icon drawn into a given rectangle is.
    QImage canvas(width, height, QImage::Format_ARGB32);
    // Corners the icon leaves transparent stay so here and turn white in SurfaceFromImage.
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // QIcon may hand back a pixmap smaller than asked, so it is stretched to the full
        // rectangle, smoothly because of the hint above.
        painter.drawPixmap(QRect(0, 0, width, height), drawn);
    }
    return SurfaceFromImage(canvas, DisplayDepth());
}

bool QtDesktopAccess::PaintOnWindow(image::WindowId window, const image::Surface& picture)
{
    if (!OnUiThread())
        return false;
    QWidget* widget = ShownWidget(window);
    const QImage drawn = ImageFromSurface(picture);
    if (!widget || drawn.isNull())
        return false;
    QWidget* topLevel = widget->window();
    QBackingStore* store = topLevel->backingStore();
    // Flushing needs a widget with its own native window; a non-native child uses the nearest
    // native parent.
    QWidget* nativeWidget = widget->windowHandle() ? widget : widget->nativeParentWidget();
    // A window that has not been drawn yet has nothing to paint on.
    if (!store || store->size().isEmpty() || !nativeWidget || !nativeWidget->windowHandle())
        return false;
    // Drawn straight into what the window shows, like painting on its device context: the
    // next repaint of that area covers it again.
    const QPoint origin = widget->mapTo(topLevel, QPoint(0, 0));
    // The region is the picture clipped to the widget, in top-level coordinates: a widget at (10,
    // 20) of 100 by 50 with a 200 by 30 picture gives (10, 20, 100, 30).
    const QRegion region = QRect(origin, drawn.size()).intersected(QRect(origin, widget->size()));
    store->beginPaint(region);
    bool painted = false;
    {
        QPainter painter;
        if (painter.begin(store->paintDevice())) {
            painter.setClipRegion(region);
            painter.drawImage(origin, drawn);
            painted = true;
        }
    }
    // endPaint sits outside the painter's test so that it always pairs with beginPaint, even when
    // begin failed.
    store->endPaint();
    if (!painted)
        return false;
    const QPoint nativeOrigin = nativeWidget->mapTo(topLevel, QPoint(0, 0));
    // flush wants the region relative to the native widget, hence the shift by its origin; for the
    // top level itself that origin is (0, 0) and the region is unchanged.
    store->flush(region.translated(-nativeOrigin), nativeWidget->windowHandle(), nativeOrigin);
    return true;
}

void InstallQtDesktopAccess()
{
    // The instance is handed over shared, so it lives as long as image/ keeps it.
    image::InstallDesktopAccess(std::make_shared<QtDesktopAccess>());
}

} // namespace gui
