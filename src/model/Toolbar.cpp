/*
 * Starts a second copy of the program for a new connection and words the voice-call button by the
 * call's state.
 */
#include "model/ViewerModel.h"

#include "audio/VoiceCallController.h"
#include "connection/ViewerConnection.h"
#include "core/ParlorError.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"

#include <QFileInfo>

namespace parlor
{

namespace
{

// The model's own error: a second copy of the program cannot be opened.
ParlorError newConnectionUnavailable()
{
    return ParlorError(QStringLiteral("error.new_window_unavailable"));
}

} // namespace

void ViewerModel::openNewConnectionWindow()
{
    const QString executable = m_services.applicationExecutable();
    if (executable.isEmpty()) {
        m_alerts->presentError(newConnectionUnavailable());
        return;
    }
    QString error;
    if (m_services.startDetachedProcess(executable, { QStringLiteral("--new-connection") },
            QFileInfo(executable).absolutePath(), &error)) {
        diagLog(QStringLiteral("UI"), QStringLiteral("new_connection_window_started"));
        return;
    }
    // The system's reason goes only to the log; the user sees the same general error as for a
    // missing path.
    diagLog(QStringLiteral("UI"), QStringLiteral("new_connection_window_failed error=") + error);
    m_alerts->presentError(newConnectionUnavailable());
}

QString ViewerModel::voiceCallButtonTitle() const
{
    // Reads the member and not voiceCall(), which would create a controller just to word a button;
    // with none yet, the request title is shown.
    const bool active = m_currentVoiceCall && m_currentVoiceCall->state() == u"active";
    return localized(active ? QStringLiteral("Call_InProgressButton") : QStringLiteral("Call_Request"));
}

} // namespace parlor
