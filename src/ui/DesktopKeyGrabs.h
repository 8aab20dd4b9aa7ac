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
    // The keyboard was taken from the native window `window` while it had the focus, after the key
    // event of X server time `afterKeyTime` (0 when none came before). Qt hands key events on
    // later than the X events around them, so the key that started the grab may reach the window
    // after this: a key event of a later time is the first one from after the grab.
    void keyboardTaken(WId window, quint64 afterKeyTime);

private:
    DesktopKeyGrabs();

    quint64 m_lastKeyTime = 0;
};

} // namespace parlor
