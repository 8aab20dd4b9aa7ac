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
    if (action == u"cad") {
        m_desktopTransitionRecoveryUntil = m_clock.uptimeSeconds() + cadRecoverySeconds;
        setStatusText(localized(QStringLiteral("power.switching_secure_screen")));
    } else if (action == u"restart" || action == u"safe_restart") {
        m_desktopTransitionRecoveryUntil = m_clock.uptimeSeconds() + restartRecoverySeconds;
    }
    const QString code = m_sessionCode;
    startDetached<ViewerModel>(this, [code, action](QPointer<ViewerModel> self) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            co_await guarded(self, self->m_connection->sendPowerCommand(code, action));
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        if (!failure) {
            if (action == u"restart")
                self->setStatusText(self->localized(QStringLiteral("status.power_restarting")));
            else if (action == u"safe_restart")
                self->setStatusText(
                    self->localized(QStringLiteral("status.power_safe_mode_restart_preparing")));
            else if (action == u"shutdown")
                self->setStatusText(self->localized(QStringLiteral("status.power_shutting_down")));
            co_return;
        }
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

void ViewerModel::applyLoginWindowLayout()
{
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

// --- errors and alerts -----------------------------------------------------------------------

void ViewerModel::presentError(const std::exception& error)
{
    presentErrorMessage(userErrorText(error));
}

void ViewerModel::presentError(const std::exception_ptr& error)
{
    presentErrorMessage(userErrorText(error));
}

void ViewerModel::presentErrorMessage(const QString& message)
{
    setErrorMessage(message);
    setStatusText(localized(QStringLiteral("legacy.e2e851f9e6f23c9b")));
    setShowsError(true);
}

QCoro::Task<bool> ViewerModel::presentModalAlert(ModelAlert alert)
{
    const ModelAlertAnswer answer = co_await m_alerts->present(std::move(alert));
    co_return answer.button == 1;
}

void ViewerModel::promptForSessionCode()
{
    if (!m_isAuthenticated || m_isBusy)
        return;
    ModelAlert alert;
    alert.style = QStringLiteral("informational");
    alert.messageText = localized(QStringLiteral("legacy.2d87f1b8680a4629"));
    alert.informativeText = localized(QStringLiteral("legacy.cd3acd44b21ca791"));
    alert.hasTextField = true;
    alert.textFieldPlaceholder = QStringLiteral("000 000");
    alert.buttons = { localized(QStringLiteral("legacy.cdb10d9f23b894a6")),
        localized(QStringLiteral("legacy.61a9de83590f666c")) };
    const OneShot<ModelAlertAnswer> reply = m_alerts->present(std::move(alert));
    startDetached<ViewerModel>(this, [reply](QPointer<ViewerModel> self) -> QCoro::Task<void> {
        const ModelAlertAnswer answer = co_await guarded(self, reply);
        self->joinSessionWithCode(answer);
    });
}

void ViewerModel::joinSessionWithCode(const ModelAlertAnswer& answer)
{
    if (answer.button != 0)
        return;
    // Session codes are ASCII digits; whatever else the platform calls a number ("½", "Ⅻ", the
    // digits of other scripts) is left out rather than passed to the server. Blanks and dashes
    // between the pairs fall away; digits after the sixth are not part of the code.
    QString digits;
    for (const QChar c : answer.fieldText) {
        if (c >= u'0' && c <= u'9' && digits.size() < 6)
            digits.append(c);
    }
    if (digits.size() < 6) {
        setErrorMessage(localized(QStringLiteral("session.invalid_six_digit_code")));
        setShowsError(true);
        return;
    }
    startDetached<ViewerModel>(this, [digits](QPointer<ViewerModel> self) -> QCoro::Task<void> {
        if (self->m_isBusy)
            co_return;
        self->setIsBusy(true);
        if (self->m_isSessionConnected && self->hasSixCharacterCode()) {
            // Alone in the session: nobody is left to keep it, so it ends for everyone.
            const bool leaveOnly = self->m_joinedAsParticipant || self->m_participantCount >= 2;
            co_await guarded(self,
                self->announceEndAndTearDown(leaveOnly,
                    QStringLiteral("join_another_cleanup_send_failed leaveOnly=")
                        + (leaveOnly ? QStringLiteral("true") : QStringLiteral("false"))));
        }
        self->setSessionCode(digits);
        self->setIsSessionEnded(false);
        self->setStatusText(self->localized(QStringLiteral("legacy.2e1ab5335e450a83")));
        self->setIsBusy(false);
        co_await self->connectToSessionTask(false);
    });
}

void ViewerModel::answerParticipantJoinRequest(bool approve)
{
    const QString requestId = std::exchange(m_pendingParticipantJoinRequestId, QString());
    setShowsParticipantJoinRequest(false);
    if (requestId.isEmpty() || !hasSixCharacterCode())
        return;
    const QString code = m_sessionCode;
    startDetached<ViewerModel>(
        this, [code, requestId, approve](QPointer<ViewerModel> self) -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                co_await self->m_connection->sendJoinDecision(code, requestId, approve);
            } catch (...) {
                failure = std::current_exception();
            }
            if (self && failure)
                self->presentError(failure);
        });
}

} // namespace parlor
