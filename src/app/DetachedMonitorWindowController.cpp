/*
 * Gives one monitor of the streamed desktop a local window of its own. forModel turns the model
 * into callbacks and a placement; the constructor then builds the QML window around a
 * DetachedMonitorView and puts it where detachedMonitorWindowFrame says. Changes of frame size and
 * screen information end in the view's refresh, while input, files and the closing of the window
 * travel from QML through the view to the callbacks or the controller.
 */
#include "DetachedMonitorWindowController.h"

#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/Localization.h"
#include "model/ScreenLayout.h"
#include "model/ViewerModel.h"
#include "model/WindowLayout.h"
#include "ui/ScreenRules.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

#include <cmath>

namespace parlor
{

namespace
{

// Wayland leaves the placing of windows to the compositor: the position a window asks for is not
// taken.
bool windowPositionsAreIgnored()
{
    return QGuiApplication::platformName().startsWith(QLatin1StringView("wayland"));
}

} // namespace

// Only the right and bottom are clipped: in a 1920 x 1080 frame a monitor at streamX 1280 with
// streamWidth 1280 keeps min(1920 - 1280, 1280) = 640 columns. A negative origin gives nothing,
// not a shortened rectangle.
std::optional<QRect> monitorImageRect(QSize frame, const MonitorInfoPayload& monitor)
{
    if (frame.isEmpty() || !isPlausibleMonitor(monitor) || monitor.streamWidth < 1
        || monitor.streamHeight < 1)
        return std::nullopt;
    const qint64 width = std::min<qint64>(frame.width() - monitor.streamX, monitor.streamWidth);
    const qint64 height = std::min<qint64>(frame.height() - monitor.streamY, monitor.streamHeight);
    if (monitor.streamX < 0 || monitor.streamY < 0 || width < 1 || height < 1
        || monitor.streamX >= frame.width() || monitor.streamY >= frame.height())
        return std::nullopt;
    return QRect(int(monitor.streamX), int(monitor.streamY), int(width), int(height));
}

// Take one 1920 x 1080 screen at the origin, holding the main window, and a count of 3: no screen
// is free, so the grid has ceil(sqrt(3)) = 2 columns and (3 + 2 - 1) / 2 = 2 rows. Ordinal 2
// becomes cell 2, which is column 0 of row 1: the part starts at (0, 540) and measures 960 x 540.
QRect detachedMonitorWindowFrame(
    const QList<QRect>& screens, const DetachedWindowPlacement& placement, bool maximize, QSize size)
{
    if (screens.isEmpty())
        return {};
    const QPoint mainCentre = placement.mainWindowFrame.center();
    qsizetype mainScreen = -1;
    if (placement.mainWindowFrame.isValid()) {
        for (qsizetype i = 0; i < screens.size() && mainScreen < 0; ++i) {
            if (screens[i].contains(mainCentre))
                mainScreen = i;
        }
    }
    QList<QRect> free;
    for (qsizetype i = 0; i < screens.size(); ++i) {
        if (i != mainScreen)
            free.append(screens[i]);
    }
    // With no screen found for the main window, the loop above added them all, so the one about to
    // be shared has to leave the list again.
    if (mainScreen < 0)
        free.removeFirst(); // the first screen is the shared one
    const QRect shared = screens[mainScreen < 0 ? 0 : mainScreen];
    const auto centredIn = [&](const QRect& part) {
        if (maximize)
            return part;
        return QRect(QPoint(part.x() + (part.width() - size.width()) / 2,
                         part.y() + (part.height() - size.height()) / 2),
            size);
    };
    const int ordinal = std::max(0, placement.ordinal);
    if (ordinal < free.size())
        return centredIn(free[ordinal]);
    // At least 1, so the divisions below never divide by zero. An ordinal beyond count is held to
    // the last cell, where it overlaps another window instead of falling outside the grid.
    const int sharing = std::max(1, placement.count - int(free.size()));
    const int cell = std::min(ordinal - int(free.size()), sharing - 1);
    const int columns = int(std::ceil(std::sqrt(double(sharing))));
    const int rows = (sharing + columns - 1) / columns;
    const int column = cell % columns;
    const int row = cell / columns;
    // Each edge is worked out from the whole width or height, not by adding up a rounded cell
    // size, so neighbours meet without gaps: 100 wide in 3 columns gives edges 0, 33, 66 and 100.
    const int left = shared.left() + shared.width() * column / columns;
    const int right = shared.left() + shared.width() * (column + 1) / columns;
    const int top = shared.top() + shared.height() * row / rows;
    const int bottom = shared.top() + shared.height() * (row + 1) / rows;
    // A QRect made from two points includes both, hence the 1 taken off; without it neighbouring
    // cells would overlap by a pixel.
    return centredIn(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
}

DetachedMonitorView::DetachedMonitorView(
    MonitorViewSources sources, MonitorInfoPayload monitor, QObject* parent)
    : QObject(parent)
    , m_sources(std::move(sources))
    , m_createdWith(monitor)
{
    if (m_sources.mailbox)
        connect(m_sources.mailbox, &FrameMailbox::frameSizeChanged, this, &DetachedMonitorView::refresh);
    // The mailbox may hold a frame already, whose size need not be signalled again; reading it now
    // gives the QML bindings their image from the start.
    refresh();
}

QString DetachedMonitorView::localized(const QString& key) const
{
    return m_sources.localize ? m_sources.localize(key) : key;
}

QString DetachedMonitorView::title() const
{
    return Localization::format(localized(QStringLiteral("monitor.title")), { m_createdWith.index + 1 });
}

MonitorInfoPayload DetachedMonitorView::monitor() const
{
    if (m_sources.screenInfo) {
        if (const std::optional<ScreenInfoPayload> screen = m_sources.screenInfo()) {
            for (const MonitorInfoPayload& current : screen->monitors) {
                if (current.index == m_createdWith.index)
                    return current;
            }
        }
    }
    return m_createdWith;
}

// Without a mailbox the size is an invalid QSize, which monitorImageRect turns into no image. An
// unchanged rectangle emits nothing, which spares the bindings when only another monitor changed.
void DetachedMonitorView::refresh()
{
    const QSize frame = m_sources.mailbox ? m_sources.mailbox->peek().size : QSize();
    const std::optional<QRect> rect = monitorImageRect(frame, monitor());
    if (rect == m_rect)
        return;
    m_rect = rect;
    emit imageChanged();
}

void DetachedMonitorView::forwardInput(const InputPayload& payload)
{
    if (m_sources.sendMonitorInput)
        m_sources.sendMonitorInput(payload, monitor());
}

void DetachedMonitorView::sendPastedFiles(const QList<QUrl>& urls)
{
    if (m_sources.sendPastedFiles)
        m_sources.sendPastedFiles(urls);
}

void DetachedMonitorView::sendDroppedFiles(const QList<QUrl>& urls, QPointF point)
{
    if (!m_sources.sendDroppedFiles)
        return;
    const std::optional<ScreenInfoPayload> screen
        = m_sources.screenInfo ? m_sources.screenInfo() : std::optional<ScreenInfoPayload>();
    m_sources.sendDroppedFiles(urls, desktopPointOfMonitor(point, monitor(), screen));
}

std::unique_ptr<DetachedMonitorWindowController> DetachedMonitorWindowController::forModel(
    QQmlEngine& engine, ViewerModel& model, const MonitorInfoPayload& monitor, bool maximize)
{
    // The callbacks outlast this call and may outlast the model: once it is gone they report no
    // screen information and drop input and files.
    QPointer<ViewerModel> session(&model);
    MonitorViewSources sources;
    sources.mailbox = model.frameMailbox();
    sources.screenInfo
        = [session] { return session ? session->monitors()->drawingScreenInfo() : std::nullopt; };
    sources.sendMonitorInput = [session](const InputPayload& input, const MonitorInfoPayload& shown) {
        if (session)
            session->input()->sendMonitorInput(input, shown);
    };
    sources.sendPastedFiles = [session](const QList<QUrl>& urls) {
        if (session)
            session->fileTransfer()->sendPastedFiles(urls);
    };
    sources.sendDroppedFiles = [session](const QList<QUrl>& urls, QPointF point) {
        if (session)
            session->fileTransfer()->sendDroppedFiles(urls, point.x(), point.y());
    };
    sources.localize = [](const QString& key) { return Localization::text(key); };
    // The windows open one per further monitor, in the order of the screen information.
    DetachedWindowPlacement placement;
    // Counts the windows already open, so this one must not be in the model's list yet. With
    // monitors 0, 1 and 2, of which 0 is the primary, count becomes 2 and the second window opened
    // has ordinal 1.
    placement.ordinal = int(model.monitors()->detachedMonitorWindows().size());
    placement.count = 0;
    const std::optional<MonitorInfoPayload> primary = model.monitors()->primaryMonitor();
    if (const std::optional<ScreenInfoPayload> screen = model.monitors()->drawingScreenInfo()) {
        for (const MonitorInfoPayload& each : screen->monitors)
            placement.count += primary && each.index == primary->index ? 0 : 1;
    }
    placement.count = std::max(placement.count, placement.ordinal + 1);
    if (QWindow* main = findMainViewerWindow()) {
        // Where the compositor places windows, the main window's position is only Qt's guess, which
        // follows the screen the window shows on some time after that changed: the screen is what
        // is known of where the window stands.
        placement.mainWindowFrame = windowPositionsAreIgnored() && main->screen()
            ? main->screen()->availableGeometry()
            : main->geometry();
    }
    auto controller = std::make_unique<DetachedMonitorWindowController>(
        engine, std::move(sources), monitor, maximize, placement);
    DetachedMonitorView* view = controller->m_view.get();
    controller->m_screenInfoWatch = QObject::connect(
        model.monitors(), &MonitorsController::drawingScreenInfoChanged, view, [view] { view->refresh(); });
    return controller;
}

// The view is made first because QML receives it as an initial property, before the bindings are
// evaluated. If the window cannot be created, m_window stays null, and showWindow and close do the
// base class's part alone.
DetachedMonitorWindowController::DetachedMonitorWindowController(QQmlEngine& engine,
    MonitorViewSources sources, const MonitorInfoPayload& monitor, bool maximize,
    const DetachedWindowPlacement& placement)
    : DetachedMonitorWindow(monitor, maximize)
    , m_view(std::make_unique<DetachedMonitorView>(std::move(sources), monitor))
{
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/parlorvine-app/DetachedMonitorWindow.qml")));
    QObject* created = component.createWithInitialProperties({
        { QStringLiteral("monitorView"), QVariant::fromValue<QObject*>(m_view.get()) },
    });
    m_window = qobject_cast<QQuickWindow*>(created);
    if (!m_window) {
        diagLog(QStringLiteral("MONITOR"), QStringLiteral("window_failed error=") + component.errorString());
        delete created;
        return;
    }
    // Keeps the QML engine's garbage collector from deleting the window; the destructor does that.
    QQmlEngine::setObjectOwnership(m_window, QQmlEngine::CppOwnership);
    // The user closing the window: the model hears it once and drops this controller.
    QObject::connect(m_view.get(), &DetachedMonitorView::closing, m_view.get(),
        [this] { DetachedMonitorWindow::close(); });
    QList<QRect> screens;
    for (QScreen* screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    const QRect frame = detachedMonitorWindowFrame(screens, placement, maximize, m_window->size());
    if (!frame.isValid())
        return;
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (screen)
        m_window->setScreen(screen);
    m_window->setGeometry(frame);
    // Where the compositor places windows itself, a window goes where the user works (the main
    // window's screen) whatever position it asks for; the one way onto another screen is to fill
    // it, as a full-screen window names the screen it fills. A window of its own size meant for a
    // free screen is better filling that screen than covering the main window.
    const QScreen* mainScreen = placement.mainWindowFrame.isValid()
        ? QGuiApplication::screenAt(placement.mainWindowFrame.center())
        : nullptr;
    m_fullScreen = windowPositionsAreIgnored() && screen && screen != mainScreen;
}

DetachedMonitorWindowController::~DetachedMonitorWindowController()
{
    if (m_window) {
        // Closed by its owner: no second report.
        QObject::disconnect(m_view.get(), &DetachedMonitorView::closing, nullptr, nullptr);
        // The controller can be dropped from inside the window's own closing handler, so the
        // deletion waits for the event loop.
        m_window->deleteLater();
    }
}

void DetachedMonitorWindowController::showWindow()
{
    DetachedMonitorWindow::showWindow();
    if (m_window) {
        if (m_fullScreen)
            m_window->showFullScreen();
        else
            m_window->show();
        m_window->raise();
    }
}

// The view's signal is cut before hiding, so nothing signalled on the way enters the base class's
// close a second time.
void DetachedMonitorWindowController::close()
{
    if (isClosed())
        return;
    if (m_window) {
        QObject::disconnect(m_view.get(), &DetachedMonitorView::closing, nullptr, nullptr);
        m_window->hide();
    }
    DetachedMonitorWindow::close();
}

} // namespace parlor
