#include "model/WindowLayout.h"

#include "core/Clock.h"
#include "diagnostics/ViewerDiagnosticLog.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <cmath>

namespace parlor
{

namespace
{

// A Wayland compositor places and sizes windows itself: on a tiling one the area a window gets is
// its tile, which a title bar may make smaller than the screen's visible area. There the program
// asks for the maximised state and takes the size the compositor answers with.
bool compositorSizesWindows()
{
    return QGuiApplication::platformName().startsWith(u"wayland");
}

} // namespace

QRect placeWindowFrame(const QRect& currentFrame, const QSize& size, const std::optional<QRect>& visibleFrame)
{
    const QPointF centre = QRectF(currentFrame).center();
    QRect placed(QPoint(int(std::lround(centre.x() - size.width() / 2.0)),
                     int(std::lround(centre.y() - size.height() / 2.0))),
        size);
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
    return QGuiApplication::focusWindow();
}

bool fillsVisibleFrame(const QRect& frame, const QRect& visible)
{
    const auto near = [](int a, int b) { return std::abs(a - b) < 2; };
    return near(frame.x(), visible.x()) && near(frame.bottom(), visible.bottom())
        && near(frame.width(), visible.width()) && near(frame.height(), visible.height());
}

bool isWindowMaximized(const QWindow* window)
{
    if (!window || !window->screen())
        return false;
    if (window->visibility() == QWindow::Maximized)
        return true;
    return fillsVisibleFrame(window->frameGeometry(), window->screen()->availableGeometry());
}

WindowLayout::WindowLayout(Clock& clock, Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_hooks(std::move(hooks))
{
}

WindowLayout::~WindowLayout() = default;

void WindowLayout::setFrame(QWindow& window, const QRect& frame)
{
    const QMargins margins = window.frameMargins();
    window.setGeometry(frame.marginsRemoved(margins));
}

void WindowLayout::layoutMainWindow(
    bool fullScreenAllowed, int width, int height, int minimumWidth, int minimumHeight)
{
    QWindow* window = m_hooks.findMainWindow();
    if (!window)
        return;
    if (window->visibility() == QWindow::FullScreen) {
        window->showNormal();
        m_retryTimer = m_clock.schedule(fullScreenExitDelaySeconds,
            [this, fullScreenAllowed, width, height, minimumWidth, minimumHeight] {
                layoutMainWindow(fullScreenAllowed, width, height, minimumWidth, minimumHeight);
            });
        return;
    }
    m_retryTimer.reset();
    m_hooks.setFullScreenAllowed(fullScreenAllowed);
    // The support layout's maximised state would keep the size asked for below from applying.
    if (compositorSizesWindows() && window->visibility() == QWindow::Maximized)
        window->showNormal();
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    std::optional<QRect> visible;
    if (screen)
        visible = screen->availableGeometry();
    // The layout's size is the window's own area; its decorations come on top, and the whole
    // frame is what has to fit on the screen.
    const QMargins margins = window->frameMargins();
    const QSize frameSize = QSize(width, height).grownBy(margins);
    setFrame(*window, placeWindowFrame(window->frameGeometry(), frameSize, visible));
    window->setMinimumSize(QSize(minimumWidth, minimumHeight));
}

void WindowLayout::applySupportWindowLayout()
{
    QWindow* window = m_hooks.findMainWindow();
    if (!window)
        return;
    maximizeMainWindow(*window, true);
    const QPointer<QWindow> held(window);
    m_supportTimer = m_clock.schedule(supportRepeatDelaySeconds, [this, held] {
        if (held && m_hooks.isSupportActive())
            maximizeMainWindow(*held, false);
    });
}

void WindowLayout::maximizeMainWindow(QWindow& window, bool animate)
{
    // Qt moves windows without animation; `animate` only tells the two log lines apart.
    Q_UNUSED(animate);
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect visible = screen->availableGeometry();
    m_hooks.setFullScreenAllowed(true);
    window.setMinimumSize(QSize(supportMinimumWidth, supportMinimumHeight));
    if (compositorSizesWindows())
        window.showMaximized();
    else
        setFrame(window, visible);
    const QRect frame = window.frameGeometry();
    diagLog(QStringLiteral("WINDOW"),
        QStringLiteral("connected_maximized frame=%1x%2 screen=%3x%4")
            .arg(frame.width())
            .arg(frame.height())
            .arg(visible.width())
            .arg(visible.height()));
}

bool WindowLayout::isMainWindowMaximized() const
{
    return isWindowMaximized(m_hooks.findMainWindow());
}

} // namespace parlor
