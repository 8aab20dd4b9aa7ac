#include "ui/DesktopKeyGrabs.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

namespace parlor
{

DesktopKeyGrabs::DesktopKeyGrabs()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        QCoreApplication::instance()->installNativeEventFilter(this);
}

DesktopKeyGrabs& DesktopKeyGrabs::instance()
{
    // Made once the application object exists and left to the end of the process: the filter
    // must stay installed as long as windows may take keys.
    static DesktopKeyGrabs* grabs = new DesktopKeyGrabs;
    return *grabs;
}

bool DesktopKeyGrabs::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
        m_lastKeyTime = static_cast<const xcb_key_press_event_t*>(message)->time;
        return false;
    }
    if (type != XCB_FOCUS_OUT)
        return false;
    const auto* focusOut = static_cast<const xcb_focus_out_event_t*>(message);
    // A grab only: a real change of focus deactivates the window, which Qt reports itself; the
    // pointer kind is sent to windows that never had the keyboard.
    if (focusOut->mode == XCB_NOTIFY_MODE_GRAB && focusOut->detail != XCB_NOTIFY_DETAIL_POINTER)
        emit keyboardTaken(WId(focusOut->event), m_lastKeyTime);
    return false;
}

} // namespace parlor
