#pragma once

#include "model/DrawingController.h"
#include "model/ObservableProperty.h"
#include "model/SessionContext.h"
#include "protocol/ScreenInfoPayload.h"

#include <QObject>
#include <QPointF>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>

namespace parlor
{

class DetachedMonitorWindow;

namespace test
{
class MonitorsTestSeam;
}

// The remote computer's monitors: the layout of the streamed desktop the agent last reported
// (`drawingScreenInfo`), which of them is the primary one, where a point of the main view lies
// on them, and the windows of the further monitors when they are detached from the main view
// (one per monitor, by index; `detachedMonitorCount` of them).
class MonitorsController final : public QObject
{
    Q_OBJECT
    PARLOR_STATE(std::optional<ScreenInfoPayload>, drawingScreenInfo, setDrawingScreenInfo);
    PARLOR_QML_STATE(int, detachedMonitorCount, setDetachedMonitorCount) = 0;

public:
    MonitorsController(SessionContext session, QObject* parent);
    ~MonitorsController() override;

    // A "screen_info" message's layout: a layout no screen has is refused whole (false) and the
    // last plausible one stays; else it is the layout from now on, and the windows of monitors it
    // no longer lists close.
    bool applyScreenInfo(const std::optional<ScreenInfoPayload>& screen);
    // No layout known: the session that reported it is over.
    void forgetScreenInfo() { setDrawingScreenInfo(std::nullopt); }

    // The primary monitor, else the first of the smallest index; none without a layout.
    std::optional<MonitorInfoPayload> primaryMonitor() const;
    // Where a point of a monitor (normalised to it) lies in the main view, normalised to it.
    QPointF mainViewPoint(qint64 monitorIndex, double x, double y) const;

    // --- where a point of the main view lies on the remote monitors ----------------------------
    std::optional<MonitorPoint> monitorLocation(double x, double y, std::optional<qint64> on = {}) const;
    QVariant monitorLocationValue(double x, double y) const;

    // --- detached windows ---------------------------------------------------------------------
    // Opens a window for every monitor but the primary one, or closes them when they are open.
    Q_INVOKABLE void toggleDetachedMonitorWindows();
    void closeDetachedMonitorWindows();
    void detachedMonitorWindowDidClose(qint64 monitorIndex);
    const std::map<qint64, std::unique_ptr<DetachedMonitorWindow>>& detachedMonitorWindows() const
    {
        return m_detachedMonitorWindows;
    }

private:
    friend class test::MonitorsTestSeam;

    SessionContext m_session;
    std::map<qint64, std::unique_ptr<DetachedMonitorWindow>> m_detachedMonitorWindows;
    qint64 m_refusedScreenLayouts = 0; // "screen_info" messages refused, for the sparse log line
};

} // namespace parlor
