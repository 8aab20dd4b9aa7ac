/*
 * Connects the viewer model to its window layout: the fixed layouts and the maximised query all go
 * through one WindowLayout, made at first use, which reaches back into the model through hooks.
 */
#include "model/ViewerModel.h"

#include "connection/ViewerConnection.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"
#include "model/Relocalization.h"
#include "model/WindowLayout.h"

#include <QDir>
#include <QWindow>

namespace parlor
{

void ViewerModel::applyLoginWindowLayout()
{
    // A late request for the sign-in layout must not resize the window of a user who is already
    // signed in.
    if (m_isAuthenticated)
        return;
    applyWindowLayout(WindowLayouts::login);
}

void ViewerModel::applyMainWindowLayout()
{
    applyWindowLayout(WindowLayouts::signedIn);
}

void ViewerModel::applySupportWindowLayout()
{
    windowLayout().applySupportWindowLayout();
}

void ViewerModel::applyWindowLayout(const WindowLayoutSpec& spec)
{
    windowLayout().layoutMainWindow(
        spec.allowsFullScreen, spec.width, spec.height, spec.minimumWidth, spec.minimumHeight);
}

WindowLayout& ViewerModel::windowLayout()
{
    if (!m_windowLayout) {
        // The hooks look up the window and the support state at each call, so neither has to be
        // settled when the layout is made. They capture the model's bare pointer and must not run
        // after it is gone.
        WindowLayout::Hooks hooks;
        hooks.findMainWindow = [] { return findMainViewerWindow(); };
        hooks.isSupportActive = [this] { return m_isSupportActive; };
        hooks.setFullScreenAllowed = [this](bool allowed) { setWindowAllowsFullScreen(allowed); };
        m_windowLayout = new WindowLayout(m_clock, std::move(hooks), this);
    }
    return *m_windowLayout;
}

bool ViewerModel::isMainWindowMaximized()
{
    return windowLayout().isMainWindowMaximized();
}

} // namespace parlor
