/*
 * Keeps the last accepted layout of the remote monitors and maps points between the main view and
 * single monitors in both directions. It also owns the windows of detached monitors, keyed by
 * monitor index. While at least one is open, the main view counts as the primary monitor alone,
 * which switches both mappings to a shortcut. Windows report their closing through `onClose`, so
 * code that closes them first takes them out of the map and so keeps the callback from changing a
 * container being walked.
 */
#include "model/MonitorsController.h"

#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedMonitorWindow.h"
#include "model/ScreenLayout.h"
#include "model/ViewerModelServices.h"
#include "model/WindowLayout.h"

#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace parlor
{

namespace
{

// A monitor that is not on the main view while monitors are detached: outside of it.
constexpr QPointF offMainView { -10, -10 };

} // namespace

MonitorsController::MonitorsController(SessionContext session, QObject* parent)
    : QObject(parent)
    , m_session(session)
{
}

// The QPointer inside each `onClose` is cleared by the QObject destructor, which runs after the
// members are destroyed. It would still look valid while the windows are being destroyed, so the
// callbacks are removed here.
MonitorsController::~MonitorsController()
{
    // Windows report their closing to this controller; nothing is left to report to.
    for (auto& [index, window] : m_detachedMonitorWindows)
        window->onClose = nullptr;
}

bool MonitorsController::applyScreenInfo(const std::optional<ScreenInfoPayload>& screenInfo)
{
    // A layout no screen has is refused whole; the last plausible one stays.
    if (screenInfo && !isPlausibleScreenLayout(*screenInfo)) {
        const qint64 count = ++m_refusedScreenLayouts;
        // Logs the first ten refusals, then each hundredth: 10, 100, 200.
        if (count <= 10 || count % 100 == 0)
            diagLog(QStringLiteral("SCREEN"), QStringLiteral("screen_info_refused count=%1").arg(count));
        return false;
    }
    // An empty layout skips the plausibility check and is stored as well; it leaves the detached
    // windows as they are.
    setDrawingScreenInfo(screenInfo);
    if (!screenInfo)
        return true;
    QSet<qint64> listed;
    for (const MonitorInfoPayload& monitor : screenInfo->monitors)
        listed.insert(monitor.index);
    // Windows are moved out before any is closed: `close` can lead back to
    // detachedMonitorWindowDidClose, which erases from the map this loop is iterating.
    std::vector<std::unique_ptr<DetachedMonitorWindow>> vanished;
    for (auto it = m_detachedMonitorWindows.begin(); it != m_detachedMonitorWindows.end();) {
        if (listed.contains(it->first)) {
            ++it;
            continue;
        }
        vanished.push_back(std::move(it->second));
        it = m_detachedMonitorWindows.erase(it);
    }
    for (const std::unique_ptr<DetachedMonitorWindow>& window : vanished)
        window->close();
    // The close callbacks may have set this count already; storing an equal value notifies nobody.
    setDetachedMonitorCount(int(m_detachedMonitorWindows.size()));
    return true;
}

std::optional<MonitorInfoPayload> MonitorsController::primaryMonitor() const
{
    if (!m_drawingScreenInfo || m_drawingScreenInfo->monitors.isEmpty())
        return std::nullopt;
    const QList<MonitorInfoPayload>& monitors = m_drawingScreenInfo->monitors;
    // The first monitor flagged as primary wins if several are.
    for (const MonitorInfoPayload& monitor : monitors) {
        if (monitor.primary)
            return monitor;
    }
    // The first of the smallest index: min_element keeps the earlier one of equal elements.
    return *std::min_element(monitors.begin(), monitors.end(),
        [](const MonitorInfoPayload& a, const MonitorInfoPayload& b) { return a.index < b.index; });
}

// The reverse of monitorLocation. On a 3840x1080 desktop with a 1920-wide monitor at streamX 1920,
// x = 0.5 on that monitor gives (960 + 1920) / 3840 = 0.75. Without a usable layout, or for an
// index it does not list, the point comes back unchanged.
QPointF MonitorsController::mainViewPoint(qint64 monitorIndex, double x, double y) const
{
    if (m_detachedMonitorCount >= 1) {
        if (const std::optional<MonitorInfoPayload> primary = primaryMonitor())
            return monitorIndex == primary->index ? QPointF(x, y) : offMainView;
    }
    if (!m_drawingScreenInfo)
        return { x, y };
    const ScreenInfoPayload& screen = *m_drawingScreenInfo;
    if (screen.width < 1 || screen.height < 1 || screen.monitors.isEmpty())
        return { x, y };
    for (const MonitorInfoPayload& monitor : screen.monitors) {
        if (monitor.index == monitorIndex) {
            return { (x * double(monitor.streamWidth) + double(monitor.streamX)) / double(screen.width),
                (y * double(monitor.streamHeight) + double(monitor.streamY)) / double(screen.height) };
        }
    }
    return { x, y };
}

void MonitorsController::toggleDetachedMonitorWindows()
{
    if (!m_drawingScreenInfo || m_drawingScreenInfo->monitors.size() < 2)
        return;
    if (!m_detachedMonitorWindows.empty()) {
        closeDetachedMonitorWindows();
        return;
    }
    // The loop walks its own copy of the list, so a layout arriving while windows are being shown
    // cannot invalidate it.
    const QList<MonitorInfoPayload> monitors = m_drawingScreenInfo->monitors;
    // Dereferencing is valid because the check above guarantees at least two monitors, and
    // primaryMonitor falls back to the smallest index when none is flagged.
    const qint64 primaryIndex = primaryMonitor()->index;
    QWindow* mainWindow = findMainViewerWindow();
    const QPointer<MonitorsController> self(this);
    for (const MonitorInfoPayload& monitor : monitors) {
        if (monitor.index == primaryIndex)
            continue;
        std::unique_ptr<DetachedMonitorWindow> window
            = m_session.services().makeDetachedMonitorWindow(monitor, isWindowMaximized(mainWindow));
        // The guarded pointer turns the callback into a no-op once the controller is gone.
        window->onClose = [self](qint64 index) {
            if (self)
                self->detachedMonitorWindowDidClose(index);
        };
        window->showWindow();
        m_detachedMonitorWindows[monitor.index] = std::move(window);
    }
    // The new windows were shown after the main one, so it is asked to come back to the front and
    // take the focus.
    if (mainWindow) {
        mainWindow->raise();
        mainWindow->requestActivate();
    }
    // Set once after the loop, so observers see a single change, and the mappings switch to the
    // primary monitor when the windows are in the map.
    setDetachedMonitorCount(int(m_detachedMonitorWindows.size()));
    diagLog(
        QStringLiteral("MONITOR"), QStringLiteral("detached_opened count=%1").arg(m_detachedMonitorCount));
}

void MonitorsController::closeDetachedMonitorWindows()
{
    // Emptying the member first means a callback from `close` finds no entry and sets the count to
    // 0 again, which notifies nobody. The windows live in the local map until this function
    // returns.
    std::map<qint64, std::unique_ptr<DetachedMonitorWindow>> windows
        = std::exchange(m_detachedMonitorWindows, {});
    setDetachedMonitorCount(0);
    if (windows.empty())
        return;
    for (auto& [index, window] : windows)
        window->close();
    diagLog(QStringLiteral("MONITOR"), QStringLiteral("detached_closed count=%1").arg(windows.size()));
}

void MonitorsController::detachedMonitorWindowDidClose(qint64 monitorIndex)
{
    // The window is closing itself; it is destroyed on a later turn, after its own close returns.
    if (const auto found = m_detachedMonitorWindows.find(monitorIndex);
        found != m_detachedMonitorWindows.end()) {
        // The shared pointer makes the lambda copyable; the window is destroyed when the timer
        // lets go of the lambda.
        std::shared_ptr<DetachedMonitorWindow> closing(std::move(found->second));
        m_detachedMonitorWindows.erase(found);
        QTimer::singleShot(0, [closing] {});
    }
    setDetachedMonitorCount(int(m_detachedMonitorWindows.size()));
}

std::optional<MonitorPoint> MonitorsController::monitorLocation(
    double x, double y, std::optional<qint64> on) const
{
    if (m_detachedMonitorCount >= 1) {
        if (const std::optional<MonitorInfoPayload> primary = primaryMonitor())
            return MonitorPoint { primary->index, x, y };
    }
    // Without a usable layout the point is passed through unchanged as belonging to monitor 0.
    if (!m_drawingScreenInfo || m_drawingScreenInfo->width < 1 || m_drawingScreenInfo->height < 1
        || m_drawingScreenInfo->monitors.isEmpty())
        return MonitorPoint { 0, x, y };
    const double px = x * double(m_drawingScreenInfo->width);
    const double py = y * double(m_drawingScreenInfo->height);
    // Both edges are inclusive, so a point on the border of two adjoining monitors goes to the one
    // listed first.
    for (const MonitorInfoPayload& monitor : m_drawingScreenInfo->monitors) {
        // Accepted layouts are within bounds; the sums are taken in floating point all the same.
        const bool inside = double(monitor.streamX) <= px
            && px <= double(monitor.streamX) + double(monitor.streamWidth) && double(monitor.streamY) <= py
            && py <= double(monitor.streamY) + double(monitor.streamHeight);
        if (!inside)
            continue;
        // A monitor without area can still contain a point on its edge; returning here avoids
        // dividing by zero.
        if (monitor.streamWidth < 1 || monitor.streamHeight < 1)
            return std::nullopt;
        if (on && *on != monitor.index) {
            for (const MonitorInfoPayload& kept : m_drawingScreenInfo->monitors) {
                if (kept.index != *on || kept.streamWidth < 1 || kept.streamHeight < 1)
                    continue;
                // With `on` naming a 1920x1080 monitor at 0,0, the stream point 960,1560 gives x =
                // 0.5, and y = 1.44 is clamped to 1.
                return MonitorPoint { kept.index,
                    std::clamp((px - double(kept.streamX)) / double(kept.streamWidth), 0.0, 1.0),
                    std::clamp((py - double(kept.streamY)) / double(kept.streamHeight), 0.0, 1.0) };
            }
        }
        return MonitorPoint { monitor.index, (px - double(monitor.streamX)) / double(monitor.streamWidth),
            (py - double(monitor.streamY)) / double(monitor.streamHeight) };
    }
    // The point lies in a gap: on a 1920x2080 desktop whose lower monitor is 1280 wide at streamX
    // 0, px = 1440 beside it belongs to no monitor.
    return std::nullopt;
}

QVariant MonitorsController::monitorLocationValue(double x, double y) const
{
    // No monitor is named here, so nothing is clamped, and a point in a gap yields an invalid
    // QVariant.
    const std::optional<MonitorPoint> location = monitorLocation(x, y);
    if (!location)
        return {};
    return QVariantMap { { QStringLiteral("monitorIndex"), location->monitorIndex },
        { QStringLiteral("x"), location->x }, { QStringLiteral("y"), location->y } };
}

} // namespace parlor
