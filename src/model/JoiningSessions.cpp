#include "model/ViewerModel.h"

#include "audio/VoiceCallController.h"
#include "connection/ViewerConnection.h"
#include "core/ParlorError.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"
#include "model/WindowLayout.h"

#include <QFileInfo>
#include <QWindow>

namespace parlor
{

void ViewerModel::promptForSessionCode()
{
    if (!m_signIn->isAuthenticated() || m_isBusy)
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
        m_alerts->setErrorMessage(localized(QStringLiteral("session.invalid_six_digit_code")));
        m_alerts->setShowsError(true);
        return;
    }
    startDetached<ViewerModel>(this, [digits](QPointer<ViewerModel> self) -> QCoro::Task<void> {
        if (self->m_isBusy)
            co_return;
        self->setIsBusy(true);
        if (self->m_session->isSessionConnected() && self->hasSixCharacterCode()) {
            // Alone in the session: nobody is left to keep it, so it ends for everyone.
            const bool leaveOnly
                = self->m_session->joinedAsParticipant() || self->m_session->participantCount() >= 2;
            co_await guarded(self,
                self->announceEndAndTearDown(leaveOnly,
                    QStringLiteral("join_another_cleanup_send_failed leaveOnly=")
                        + (leaveOnly ? QStringLiteral("true") : QStringLiteral("false"))));
        }
        self->m_session->setSessionCode(digits);
        self->m_session->setIsSessionEnded(false);
        self->m_session->setStatusText(self->localized(QStringLiteral("legacy.2e1ab5335e450a83")));
        self->setIsBusy(false);
        co_await self->connectToSessionTask(false);
    });
}

} // namespace parlor
