/*
 * Sends a power action to the remote computer and turns the outcome into a status text, a
 * reconnect or an error. The recovery deadline is set before the send starts, so code that reads
 * it meanwhile already sees the transition. The send itself runs in a detached task, and its
 * failure is judged against that deadline once it is known.
 */
#include "model/ViewerModel.h"

#include "connection/ViewerConnection.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"
#include "model/WindowLayout.h"

#include <QWindow>

namespace parlor
{

namespace
{

// A secure-attention switch takes the remote desktop away for seconds, a restart for minutes:
// inside these windows a lost direct path or a failed send is the transition, not a fault.
constexpr double cadRecoverySeconds = 45.0;
constexpr double restartRecoverySeconds = 180.0;

} // namespace

void ViewerModel::sendPowerCommand(const QString& action)
{
    if (!featureGateOpen())
        return;
    // "cad" and the two restarts move the deadline: a restart at uptime 1000 sets it to 1180. A
    // shutdown leaves it as it was.
    if (action == u"cad") {
        m_desktopTransitionRecoveryUntil = m_clock.uptimeSeconds() + cadRecoverySeconds;
        showLastingStatus(localized(QStringLiteral("power.switching_secure_screen")));
    } else if (action == u"restart" || action == u"safe_restart") {
        m_desktopTransitionRecoveryUntil = m_clock.uptimeSeconds() + restartRecoverySeconds;
    }
    // Code and action are copied into the task, since the caller's string may be gone before the
    // send ends.
    const QString code = m_session->sessionCode();
    startDetached<ViewerModel>(this, [code, action](QPointer<ViewerModel> self) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            co_await guarded(self, self->m_connection->sendPowerCommand(code, action));
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        if (!failure) {
            if (action == u"restart")
                self->showLastingStatus(self->localized(QStringLiteral("status.power_restarting")));
            else if (action == u"safe_restart")
                self->showLastingStatus(
                    self->localized(QStringLiteral("status.power_safe_mode_restart_preparing")));
            else if (action == u"shutdown")
                self->showLastingStatus(self->localized(QStringLiteral("status.power_shutting_down")));
            co_return;
        }
        // The deadline is read at the time of the failure. A "cad" sent at uptime 100 has the
        // deadline 145: failing at 130 it reconnects, failing at 150 it is presented as an error.
        if (action == u"cad" && self->m_clock.uptimeSeconds() < self->m_desktopTransitionRecoveryUntil) {
            diagLog(QStringLiteral("SESSION_RECOVERY"),
                QStringLiteral("cad_send_interrupted error=") + userErrorText(failure));
            self->scheduleDesktopTransitionReconnect();
            co_return;
        }
        self->presentError(failure);
    });
}

// --- window layouts --------------------------------------------------------------------------

// --- errors and alerts -----------------------------------------------------------------------

} // namespace parlor
