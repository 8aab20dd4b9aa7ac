#pragma once

#include "model/ObservableProperty.h"
#include "model/SessionContext.h"

#include <QObject>

namespace parlor
{

class WindowLayout;
struct WindowLayoutSpec;

// The main window's layout for the screen it shows: the small sign-in window, the signed-in
// home, the whole visible area during support, and whether full screen is allowed.
class WindowLayoutController final : public QObject
{
    Q_OBJECT
    PARLOR_STATE(bool, windowAllowsFullScreen, setWindowAllowsFullScreen) = false;

public:
    WindowLayoutController(SessionContext session, QObject* parent);

    // The sign-in layout; nothing once signed in.
    Q_INVOKABLE void applyLoginWindowLayout();
    void applyMainWindowLayout();
    void applySupportWindowLayout();
    bool isMainWindowMaximized();
    WindowLayout& windowLayout();

private:
    void applyWindowLayout(const WindowLayoutSpec& spec);

    SessionContext m_session;
    WindowLayout* m_windowLayout = nullptr; // child, made on first use
};

} // namespace parlor
