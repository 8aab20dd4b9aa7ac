/*
 * Sends a power action over the session's connection and reports how it went through the session's
 * status and error calls. The transition deadline is not kept here but written and read through
 * the hooks, so a value set elsewhere during the send counts too. Work before the send runs at
 * once in the caller; the send and everything after it run in a detached task.
 */
#include "model/PowerController.h"

#include "connection/ViewerConnection.h"
#include "core/Clock.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"
#include "model/Localization.h"

namespace parlor
{

namespace
{

// A secure-attention switch takes the remote desktop away for seconds, a restart for minutes:
// inside these windows a lost direct path or a failed send is the transition, not a fault.
constexpr double cadRecoverySeconds = 45.0;
constexpr double restartRecoverySeconds = 180.0;

} // namespace

// The hooks are called without a test for an empty function, so the creator must set the three of
// them.
PowerController::PowerController(SessionContext session, Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_hooks(std::move(hooks))
{
}

PowerController::~PowerController() = default;

void PowerController::sendPowerCommand(const QString& action)
{
    // With the gate closed the call leaves no trace: no deadline, no status, no message.
    if (!m_session.featureGateOpen())
        return;
    if (action == u"cad") {
        m_hooks.setDesktopTransitionRecoveryUntil(m_session.clock().uptimeSeconds() + cadRecoverySeconds);
        m_session.showStatus(Localization::text(QStringLiteral("power.switching_secure_screen")));
    } else if (action == u"restart" || action == u"safe_restart") {
        m_hooks.setDesktopTransitionRecoveryUntil(m_session.clock().uptimeSeconds() + restartRecoverySeconds);
    }
    // The session code is read now, so the command goes to the session in which it was asked for,
    // even if the task goes on later.
    const QString code = m_session.sessionCode();
    startDetached<PowerController>(this, [code, action](QPointer<PowerController> self) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            co_await guarded(self, self->m_session.connection().sendPowerCommand(code, action));
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        if (!failure) {
            if (action == u"restart")
                self->m_session.showStatus(Localization::text(QStringLiteral("status.power_restarting")));
            else if (action == u"safe_restart")
                self->m_session.showStatus(
                    Localization::text(QStringLiteral("status.power_safe_mode_restart_preparing")));
            else if (action == u"shutdown")
                self->m_session.showStatus(Localization::text(QStringLiteral("status.power_shutting_down")));
            co_return;
        }
        // Only "cad" turns a failure into a reconnect, and only before the deadline. Failed
        // restarts and shutdowns are presented as errors.
        if (action == u"cad"
            && self->m_session.clock().uptimeSeconds() < self->m_hooks.desktopTransitionRecoveryUntil()) {
            diagLog(QStringLiteral("SESSION_RECOVERY"),
                QStringLiteral("cad_send_interrupted error=") + userErrorText(failure));
            self->m_hooks.scheduleDesktopTransitionReconnect();
            co_return;
        }
        self->m_session.presentError(failure);
    });
}

} // namespace parlor
