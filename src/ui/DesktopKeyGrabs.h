#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QWindow>

namespace parlor
{

// Tells when the desktop took a key from one of our windows: on X11 a window manager's or
// launcher's key binding grabs the keyboard, which the focused window hears as a focus-out of
// the grab kind, while Qt keeps the window active. Wayland compositors tell their clients
// nothing of the bindings they take, so there it never fires.
class DesktopKeyGrabs final : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // The one watch of the process; on X11 it listens from its first use on.
    static DesktopKeyGrabs& instance();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    // The keyboard was taken from the native window `window` while it had the focus.
    void keyboardTaken(WId window);

private:
    DesktopKeyGrabs();
};

} // namespace parlor
