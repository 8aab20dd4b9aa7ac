/*
 * Computes where the main window goes and applies it, and finds that window and tells whether it
 * fills its screen. The placement itself is pure arithmetic on rectangles, apart from any window.
 */
#include "model/MainWindowLayout.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <cmath>

namespace parlor
{

QRect placeWindowFrame(const QRect& currentFrame, const QSize& size, const std::optional<QRect>& visibleFrame)
{
    // Floating point keeps half pixels until the final rounding. A frame at 100,100 of 800 x 600
    // has its centre at 500,400; a size of 490 x 485 then starts at 255,158.
    const QPointF centre = QRectF(currentFrame).center();
    QRect placed(QPoint(int(std::lround(centre.x() - size.width() / 2.0)),
                     int(std::lround(centre.y() - size.height() / 2.0))),
        size);
    // Only the position changes, never the size: 1100 x 760 on a visible frame of 1024 x 700 at
    // 0,0 starts at -38,-30 and overhangs evenly.
    if (visibleFrame && !visibleFrame->contains(placed)) {
        const QPointF visibleCentre = QRectF(*visibleFrame).center();
        placed.moveTopLeft(QPoint(int(std::lround(visibleCentre.x() - size.width() / 2.0)),
            int(std::lround(visibleCentre.y() - size.height() / 2.0))));
    }
    return placed;
}

QWindow* findMainViewerWindow()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return nullptr;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow* window : windows) {
        if (window->isVisible() && window->title() == u"Parlorvine Viewer")
            return window;
    }
    // May still be null, when no window of the program has the focus.
    return QGuiApplication::focusWindow();
}

bool isWindowMaximized(const QWindow* window)
{
    if (!window || !window->screen())
        return false;
    if (window->visibility() == QWindow::Maximized)
        return true;
    // A window can fill the screen without being in the maximised state. A difference of 1 pixel
    // passes, 2 does not.
    const QRect frame = window->frameGeometry();
    const QRect visible = window->screen()->availableGeometry();
    return std::abs(frame.x() - visible.x()) < 2 && std::abs(frame.y() - visible.y()) < 2
        && std::abs(frame.width() - visible.width()) < 2 && std::abs(frame.height() - visible.height()) < 2;
}

void applyWindowFrame(QWindow& window, const WindowLayoutSpec& spec)
{
    // A window without a screen is measured against the primary one; with neither, it stays
    // centred on its old place.
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    std::optional<QRect> visible;
    if (screen)
        visible = screen->availableGeometry();
    const QRect placed = placeWindowFrame(window.frameGeometry(), QSize(spec.width, spec.height), visible);
    window.setGeometry(placed);
    window.setMinimumSize(QSize(spec.minimumWidth, spec.minimumHeight));
}

} // namespace parlor
