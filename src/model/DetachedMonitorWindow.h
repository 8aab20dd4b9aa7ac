#pragma once

#include "protocol/ScreenInfoPayload.h"

#include <functional>

namespace parlor
{

// A window that shows one further monitor of the remote screen. The application shell makes
// the real window; the model only opens, orders and closes it. `onClose` (set by the model)
// is called with the monitor index when the window closes, by the user or by `close`.
class DetachedMonitorWindow
{
public:
    explicit DetachedMonitorWindow(MonitorInfoPayload monitor, bool maximize)
        : m_monitor(monitor)
        , m_maximize(maximize)
    {
    }
    virtual ~DetachedMonitorWindow() = default;

    virtual void showWindow() { m_shown = true; }
    virtual void close()
    {
        if (m_closed)
            return;
        m_closed = true;
        if (onClose)
            onClose(m_monitor.index);
    }

    const MonitorInfoPayload& monitor() const { return m_monitor; }
    bool isMaximized() const { return m_maximize; }
    bool isShown() const { return m_shown && !m_closed; }
    bool isClosed() const { return m_closed; }

    std::function<void(qint64 monitorIndex)> onClose;

private:
    MonitorInfoPayload m_monitor;
    bool m_maximize = false;
    bool m_shown = false;
    bool m_closed = false;
};

} // namespace parlor
