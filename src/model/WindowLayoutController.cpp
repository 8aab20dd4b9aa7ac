/*
 * Picks the window size for each stage of the session and passes it to a WindowLayout, which does
 * the sizing. That helper reaches back through hooks to find the window, ask whether support is
 * still active and publish whether full screen is allowed.
 */
#include "model/WindowLayoutController.h"

#include "model/WindowLayout.h"

namespace parlor
{

WindowLayoutController::WindowLayoutController(SessionContext session, QObject* parent)
    : QObject(parent)
    , m_session(session)
{
}

void WindowLayoutController::applyLoginWindowLayout()
{
    // A late call after sign-in must not put the window back to the sign-in size.
    if (m_session.isAuthenticated())
        return;
    applyWindowLayout(WindowLayouts::login);
}

void WindowLayoutController::applyMainWindowLayout()
{
    applyWindowLayout(WindowLayouts::signedIn);
}

void WindowLayoutController::applySupportWindowLayout()
{
    windowLayout().applySupportWindowLayout();
}

void WindowLayoutController::applyWindowLayout(const WindowLayoutSpec& spec)
{
    windowLayout().layoutMainWindow(
        spec.allowsFullScreen, spec.width, spec.height, spec.minimumWidth, spec.minimumHeight);
}

WindowLayout& WindowLayoutController::windowLayout()
{
    if (!m_windowLayout) {
        WindowLayout::Hooks hooks;
        hooks.findMainWindow = [] { return findMainViewerWindow(); };
        hooks.isSupportActive = [this] { return m_session.isSupportActive(); };
        hooks.setFullScreenAllowed = [this](bool allowed) { setWindowAllowsFullScreen(allowed); };
        // Parented to this controller, which deletes it, so the `this` held by the hooks needs no
        // separate release.
        m_windowLayout = new WindowLayout(m_session.clock(), std::move(hooks), this);
    }
    return *m_windowLayout;
}

bool WindowLayoutController::isMainWindowMaximized()
{
    return windowLayout().isMainWindowMaximized();
}

} // namespace parlor
